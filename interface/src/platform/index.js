// The one place where the interface calls native commands; the bridge itself lives in puente.js.
import { shell, hayShell, hayComando, hayPuente, invoke, textoDeFallo } from './puente.js';

export {
  NO_DISPONIBLE, hayShell, LISTA_COMANDOS, PUENTES, usarComandos, hayComando, hayPuente, cargarComandos, invoke, textoDeFallo,
} from './puente.js';

export const SECRETOS = ['access', 'refresh', 'rag.llave'];

export const BOVEDA = {
  escritorio: {
    get: 'secret_get', set: 'secret_set', del: 'secret_del', check: 'vault_check',
    arg: (k) => ({ key: k }), argSet: (k, v) => ({ key: k, value: String(v) }),
  },
  movil: {
    get: 'plugin:zova-movil|boveda_get', set: 'plugin:zova-movil|boveda_set',
    del: 'plugin:zova-movil|boveda_del', check: 'plugin:zova-movil|boveda_check',
    arg: (k) => ({ clave: k }), argSet: (k, v) => ({ clave: k, valor: String(v) }),
  },
};

const PREFIJO_STORE = 'zova.rt.';
const PREFIJO_CACHE = 'zova.rt.cache.';

async function invokeOr(cmd, args, fallback) {
  try {
    return await invoke(cmd, args);
  } catch {
    return fallback;
  }
}

// Essential calls: the native failure reaches the caller as an Error carrying its text.
async function invokeEsencial(cmd, args) {
  try {
    return await invoke(cmd, args);
  } catch (e) {
    throw e instanceof Error ? e : new Error(textoDeFallo(e));
  }
}

function localStorageSeguro() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null;
  }
}

export function createCache() {
  if (!hayShell()) {
    return {
      async get(n) {
        try { return localStorageSeguro()?.getItem(PREFIJO_CACHE + n) ?? null; } catch { return null; }
      },
      async set(n, v) {
        try { localStorageSeguro()?.setItem(PREFIJO_CACHE + n, String(v)); } catch { /* private mode */ }
      },
    };
  }
  return {
    async get(n) {
      const r = await invokeOr('cache_get', { nombre: n }, null);
      return r === undefined ? null : r;
    },
    async set(n, v) {
      await invokeOr('cache_set', { nombre: n, contenido: String(v) }, null);
    },
  };
}

export function createStore() {
  if (!hayShell()) {
    const ls = () => localStorageSeguro();
    return {
      secure: false,
      async check() { return { ok: true }; },
      async get(k) { try { return ls()?.getItem(PREFIJO_STORE + k) ?? null; } catch { return null; } },
      async set(k, v) { try { ls()?.setItem(PREFIJO_STORE + k, String(v)); } catch { /* private mode */ } },
      async del(k) { try { ls()?.removeItem(PREFIJO_STORE + k); } catch { /* private mode */ } },
    };
  }
  const cache = createCache();
  const boveda = async () => BOVEDA[(await platform.clase()) || 'escritorio'] || BOVEDA.escritorio;
  return {
    secure: true,
    async check() {
      try {
        const b = await boveda();
        await invoke(b.check, {});
        return { ok: true };
      } catch (e) {
        return { ok: false, message: textoDeFallo(e) };
      }
    },
    async get(k) {
      if (!SECRETOS.includes(k)) return cache.get(k);
      const b = await boveda();
      const r = await invokeEsencial(b.get, b.arg(k));
      return r === undefined || r === null ? null : r;
    },
    async set(k, v) {
      if (!SECRETOS.includes(k)) return cache.set(k, String(v));
      const b = await boveda();
      await invokeEsencial(b.set, b.argSet(k, v));
    },
    async del(k) {
      if (!SECRETOS.includes(k)) return cache.set(k, '');
      const b = await boveda();
      await invokeEsencial(b.del, b.arg(k));
    },
  };
}

export async function elegirCarpeta(titulo) {
  if (!hayShell()) return null;
  return (await invokeOr('elegir_carpeta', { titulo: titulo || null }, null)) ?? null;
}

export async function elegirArchivo(titulo) {
  if (!hayShell()) return null;
  return (await invokeOr('elegir_archivo', { titulo: titulo || null }, null)) ?? null;
}

export async function localeInfo() {
  if (!hayShell()) return null;
  return (await invokeOr('locale_info', {}, null)) ?? null;
}

// Glob of the file search: only * and ? are wild, every other character literal, case ignored.
export function patronDeBusqueda(texto) {
  let re = '';
  for (const c of String(texto)) {
    if (c === '*') re += '.*';
    else if (c === '?') re += '.';
    else re += c.replace(/[.+^${}()|[\]\\]/g, '\\$&');
  }
  return new RegExp('^' + re + '$', 'i');
}

let cargarLector = () => import('../lector/index.js');
// Tests replace the reading ladder, which lives in another area and loads on demand.
export function usarLector(f) { cargarLector = f; }

export function createFsApi() {
  if (!hayPuente('fs')) return null;
  const e = invokeEsencial;
  return {
    list: (path) => e('fs_list', { path }),
    stat: (path) => e('fs_stat', { path }),
    async read(path, maxChars = 20000, ocr = null) {
      const r = await e('fs_read', { path, maxBytes: Math.max(Math.floor(maxChars * 4), 200000) });
      if (r && r.text !== null && r.text !== undefined) {
        return {
          kind: 'text', text: r.text.slice(0, maxChars),
          truncated: !!r.truncated || r.text.length > maxChars, bytes: r.bytes,
        };
      }
      let b64 = (r && r.b64) || '';
      let truncado = !!(r && r.truncated);
      if (truncado) {
        // A cut zip cannot be opened: documents are always read whole for extraction.
        const todo = await e('fs_read', { path, maxBytes: 20000000 });
        if (todo && todo.b64) {
          b64 = todo.b64;
          truncado = !!todo.truncated;
        }
      }
      const lector = await cargarLector();
      return lector.leerDocumento({ b64, path, maxChars, ocr, truncado });
    },
    async search(path, pattern) {
      const r = await e('fs_list', { path });
      const re = patronDeBusqueda(pattern);
      const lista = Array.isArray(r) ? r : (r && (r.entries || r.entradas)) || [];
      const out = [];
      for (const en of lista) {
        const nombre = en && (en.name ?? en.nombre);
        const carpeta = en && (en.is_dir ?? en.isDir ?? en.dir ?? en.carpeta);
        if (typeof nombre === 'string' && !carpeta && re.test(nombre)) out.push(path + '/' + nombre);
      }
      return out;
    },
    write: (path, content) => e('fs_write', { path, content }),
    writeB64: (path, b64) => e('fs_write_b64', { path, b64 }),
    move: (path, to) => e('fs_move', { path, to }),
    remove: (path) => e('fs_remove', { path }),
  };
}

export function createOcrApi() {
  if (!hayPuente('ocr')) return null;
  return {
    leer(path, info = {}) {
      const i = info || {};
      const op = i.op || (i.motivo === 'imagen' ? 'imagen' : 'pdf');
      const n = typeof i.paginas === 'boolean' ? NaN : Number(i.paginas);
      const paginas = Number.isFinite(n) ? n : 0;
      return invokeEsencial('doc_ocr', { path, op, forzarOcr: !!i.forzar, paginas });
    },
    estado: () => invokeEsencial('doc_ocr_estado', {}),
  };
}

export function createShellApi() {
  if (!hayPuente('shell')) return null;
  return {
    exec: ({ command, cwd, timeout_s } = {}) =>
      invokeEsencial('shell_exec', { command, cwd: cwd || null, timeoutS: timeout_s || 120 }),
  };
}

export function createGitApi() {
  if (!hayPuente('git')) return null;
  return { exec: (op, args) => invokeEsencial('git_exec', { op, args }) };
}

export function createOfficeApi() {
  if (!hayPuente('office')) return null;
  return {
    async available() {
      try {
        const r = (await invoke('office_available', {})) || {};
        return { apps: Array.isArray(r.apps) ? r.apps : [], reason: r.reason ?? null, bridge: r.bridge ?? null };
      } catch (e) {
        return { apps: [], reason: textoDeFallo(e), bridge: 'error' };
      }
    },
    exec: (op, args) => invokeEsencial('office_exec', { op, args }),
  };
}

export function createMcpApi() {
  if (!hayPuente('mcp')) return null;
  const e = invokeEsencial;
  return {
    installBegin: (key) => e('mcp_install_begin', { key }),
    installChunk: (key, b64) => e('mcp_install_chunk', { key, b64 }),
    installFinish: (key, sha256, version) =>
      e('mcp_install_finish', { key, sha256Esperado: sha256, version: version || null }),
    start: (key) => e('mcp_start', { key }),
    call: (key, mensaje, timeoutS) => e('mcp_call', { key, mensaje, timeoutS: timeoutS || 30 }),
    stop: (key) => e('mcp_stop', { key }),
    remove: (key) => e('mcp_remove', { key }),
    status: () => e('mcp_status', {}),
  };
}

export function createAddinsApi() {
  if (!hayPuente('addins')) return null;
  return {
    status: () => invokeEsencial('addins_status', {}),
    install: (hosts, manifiestos) => invokeEsencial('addins_install', { hosts, manifiestos }),
    remove: (hosts) => invokeEsencial('addins_remove', { hosts }),
  };
}

export function createOoxmlApi() {
  if (!hayPuente('ooxml')) return null;
  const e = invokeEsencial;
  return {
    docx: (spec, path, plantillaPath = null) => e('ooxml_docx', { spec, path, plantillaPath }),
    xlsx: (spec, path, plantillaPath = null) => e('ooxml_xlsx', { spec, path, plantillaPath }),
    pptx: (spec, path, plantillaPath = null) => e('ooxml_pptx', { spec, path, plantillaPath }),
    fabricarSobre: (formato, modo, contenido, destino, basePath = null, opciones = null) =>
      e('fabricar_sobre', { formato, modo, contenido, destino, basePath, opciones }),
    baseAsegurar: (clave, url, token, ext) => e('base_asegurar', { clave, url, token, ext }),
    leerDocx: (path) => e('ooxml_docx_leer', { path }),
    hojasXlsx: (path) => e('ooxml_xlsx_hojas', { path }),
    leerXlsx: (path, hoja, desde, hasta) => e('ooxml_xlsx_leer', { path, hoja, desde, hasta }),
    buscarXlsx: (path, texto, hoja, exacto) => e('ooxml_xlsx_buscar', { path, texto, hoja, exacto }),
  };
}

export function createVozApi() {
  if (!hayPuente('voz')) return null;
  return {
    estado: () => invokeEsencial('voz_estado', {}),
    iniciar: () => invokeEsencial('voz_iniciar', {}),
    detener: () => invokeEsencial('voz_detener', {}),
    cancelar: () => invokeEsencial('voz_cancelar', {}),
  };
}

function esWindows() {
  const nav = globalThis.navigator;
  const t = nav ? `${nav.platform || ''} ${nav.userAgent || ''}` : '';
  return /win/i.test(t) && !/darwin/i.test(t);
}

export function createAudioApi() {
  if (!hayPuente('audio')) return null;
  return {
    async guardar(clave, b64) { await invokeOr('audio_guardar', { clave, b64 }, null); },
    async leer(clave) {
      const r = await invokeOr('audio_leer', { clave }, null);
      return r || null;
    },
    async reproducir(clave, volumen) {
      try {
        const r = await invoke('audio_reproducir', { clave, volumen });
        return r === null || r === undefined || r === '' ? true : r;
      } catch {
        return false;
      }
    },
    alTerminar: (cb) => platform.on('zova://audio-fin', cb),
    async parar() { await invokeOr('audio_parar', {}, null); },
    url(clave) {
      if (!clave) return null;
      return esWindows() ? `http://zovavoz.localhost/${clave}.mp3` : `zovavoz://localhost/${clave}.mp3`;
    },
  };
}

export function createSysApi() {
  if (!hayPuente('sys')) return null;
  return {
    activeContext: () => invokeEsencial('active_app_context', {}),
    open: (path) => invokeEsencial('open_external', { url: path }),
    clipboardRead: () => invokeEsencial('clipboard_read', {}),
    clipboardWrite: (text) => invokeEsencial('clipboard_write', { text }),
  };
}

export { createNavegadorApi } from './navegador.js';

// Signed documents travel as the gateway's own text: re-serialising an object changes numbers such as
// 1.0, -0 or large integers and would break genuine signatures. An object is therefore refused.
function textoFirmado(v) {
  if (v === null || v === undefined) return null;
  return typeof v === 'string' ? v : undefined;
}

let claseResuelta = null;
let claseEnCurso = null;

// Tests start each case from a fresh page.
export function _olvidarClase() { claseResuelta = null; claseEnCurso = null; }

export const CONTRATO_MINIMO = Object.freeze({ protocol: 1, policy_schema: 1, policy_keys: 0 });

export const platform = {
  hayShell,
  async activeContext() {
    if (!hayShell()) return null;
    return (await invokeOr('active_app_context', {}, null)) ?? null;
  },
  async hostInfo() {
    if (!hayShell()) return null;
    return (await invokeOr('host_info', {}, null)) ?? null;
  },
  clase() {
    if (claseResuelta) return Promise.resolve(claseResuelta);
    if (!claseEnCurso) {
      claseEnCurso = (async () => {
        let c = 'escritorio';
        if (hayShell()) {
          const h = await invokeOr('host_info', {}, null);
          if (h && (h.platform === 'ios' || h.platform === 'android')) c = 'movil';
        }
        claseResuelta = c;
        return c;
      })();
    }
    return claseEnCurso;
  },
  claseConocida: () => claseResuelta,
  async homeDir() {
    const h = await platform.hostInfo();
    return (h && h.home) || null;
  },
  async osLabel() {
    if (!hayShell()) return 'navegador (desarrollo)';
    const h = await invokeOr('host_info', {}, null);
    if (!h) return 'escritorio';
    return `${h.pretty_name || h.platform} — ${h.hostname}`;
  },
  async daemonStatus() {
    if (!hayShell()) return { connected: false, dev: true };
    return (await invokeOr('daemon_status', {}, null)) || { connected: false };
  },
  on(evento, handler) {
    const s = shell();
    if (!s || !s.event || typeof s.event.listen !== 'function') return () => {};
    let quitar = null;
    let terminado = false;
    Promise.resolve()
      .then(() => s.event.listen(evento, (ev) => handler(ev && typeof ev === 'object' ? ev.payload : undefined)))
      .then((un) => {
        // Ended before it was established: remove it as soon as it exists, so it never lingers.
        if (terminado) { try { un && un(); } catch { /* ignored */ } } else quitar = un;
      })
      .catch(() => {});
    return () => {
      if (terminado) return;
      terminado = true;
      if (quitar) { try { quitar(); } catch { /* ignored */ } quitar = null; }
    };
  },
  emit(evento, payload) {
    const s = shell();
    if (!s || !s.event || typeof s.event.emit !== 'function') return;
    try { Promise.resolve(s.event.emit(evento, payload)).catch(() => {}); } catch { /* ignored */ }
  },
  // doc and cert are the gateway's raw JSON texts (see transport.policy).
  async verifyPolicy(doc, signature, cert = null) {
    if (!hayShell()) return false;
    const d = textoFirmado(doc);
    const c = textoFirmado(cert);
    if (typeof d !== 'string' || c === undefined) return false;
    return (await invokeOr('verify_policy', { doc: d, signature, cert: c }, false)) === true;
  },
  async policyKeyPresent() {
    if (!hayShell()) return false;
    return (await invokeOr('policy_key_present', {}, false)) === true;
  },
  async agentContract() {
    if (!hayShell()) return { ...CONTRATO_MINIMO };
    try {
      return (await invoke('agent_contract', {})) || {};
    } catch {
      return { ...CONTRATO_MINIMO };
    }
  },
  async updateCheck(deviceId) {
    if (!hayShell()) return { disponible: false };
    const r = await invokeEsencial('update_check', { deviceId: deviceId || null });
    return r || { disponible: false };
  },
  async updateInstall(deviceId) {
    if (!hayShell()) throw new Error('La actualización automática solo existe en la aplicación instalada.');
    return invokeEsencial('update_install', { deviceId: deviceId || null });
  },
  async devicePubkey() {
    if (!hayShell()) return null;
    return invokeEsencial('device_key', {});
  },
  async signEvent(eventHash) {
    if (!hayShell()) return null;
    return (await invokeOr('sign_event', { eventHash }, null)) || null;
  },
  async notifyDone(resumen) {
    if (!hayShell()) return false;
    const t = resumen === undefined || resumen === null ? '' : String(resumen);
    return (await invokeOr('notify_done', { resumen: t || 'Listo' }, false)) === true;
  },
  async setBusy(busy) {
    if (!hayShell()) return;
    await invokeOr('set_busy', { busy: !!busy }, null);
  },
  web: {
    fetch: (url, maxBytes) =>
      invokeEsencial('web_fetch', { url: url === undefined || url === null ? '' : String(url), maxBytes: maxBytes || null }),
  },
  async hideWindow() {
    if (!hayShell()) return;
    await invokeOr('hide_window', {}, null);
  },
  async cierrePreferencia() {
    if (!hayShell()) return 'bandeja';
    return (await invokeOr('cierre_preferencia', {}, null)) || 'bandeja';
  },
  // {disponible, motivo}: whether a tray icon can be shown on this desktop at all.
  async bandejaDisponible() {
    if (!hayComando('bandeja_disponible')) return { disponible: true, motivo: null };
    const r = await invokeOr('bandeja_disponible', {}, null);
    return r && r.disponible === false ? { disponible: false, motivo: r.motivo ? String(r.motivo) : null } : { disponible: true, motivo: null };
  },
  async cierrePreferenciaSet(valor) {
    if (!hayShell()) return;
    await invokeEsencial('cierre_preferencia_set', { valor });
  },
  async ventanaPanel(abierto, ancho, aplicado) {
    const neutro = { modo: 'superpuesto', aplicado: 0 };
    if (!hayShell()) return neutro;
    const a = typeof ancho === 'number' && Number.isFinite(ancho) && ancho !== 0 ? ancho : 400;
    const ap = typeof aplicado === 'number' && Number.isFinite(aplicado) ? aplicado : 0;
    return (await invokeOr('ventana_panel', { abierto: !!abierto, ancho: a, aplicado: ap }, null)) || neutro;
  },
  async openExternal(url) {
    if (hayShell()) {
      try { await invoke('open_external', { url }); return; } catch { /* fall back to a tab */ }
    }
    try { globalThis.open?.(url, '_blank', 'noopener'); } catch { /* nothing else to try */ }
  },
};
