// The terminal of a cloud development server, shared by the desktop window and the phone sheet: a single-use
// ticket, a secure WebSocket to the address it gives, the emulator, reconnection after cuts, one driver at a time.
import { createKelvo } from '../../core/kelvo-api.js';
import { createTransport } from '../../core/transport.js';
import { DEFAULT_BASE } from '../../core/gateway.js';
import { createStore, platform } from '../../platform/index.js';
import { seguir, temaDeOpenCode } from './terminal-tema.js';
import { conControl } from './terminal-teclas.js';

export const ESPERAS_S = Object.freeze([1, 2, 4, 8, 15]);
export const SIN_EMULADOR = 'no cargó el emulador de terminal (vendor/xterm)';
export const TEXTOS = Object.freeze({
  volviendo: 'Volviendo a tu terminal…',
  preparando: 'Preparando Open Code…',
  conectada: 'Conectada',
  retomada: 'Conectada (retomaste tu sesión)',
  sinPermiso: 'Tu organización no habilitó la terminal',
  sinConexion: 'Sin conexión',
  cortada: 'Se perdió el enlace; volviendo…',
  terminada: 'Terminada',
  insegura: 'La terminal respondió una dirección sin cifrar; no se conecta',
});
export const LINEA_PERDIDA = '\r\n\x1b[33m[ZOVA] Tu sesión anterior ya no estaba.\x1b[0m\r\n';
export const lineaCerrada = (motivo) => `\r\n\x1b[90m[ZOVA] ${motivo || 'la terminal se cerró'}.\x1b[0m\r\n`;
export const FUENTES = '"Cascadia Mono", "JetBrains Mono", Menlo, Consolas, monospace';

// Session and device errors of the gateway client end the retries: retrying cannot mend them.
const FATALES = new Set(['SessionExpired', 'DeviceRevoked', 'DeviceSinAcceso']);

// The socket address: the ticket's wss: address with the terminal's size and options; never the ticket.
export function direccionDeSocket(wsUrl, { cols = 80, rows = 24, sesion = '', retomar = '', equipo = '', plataforma = 'escritorio' } = {}) {
  const u = typeof wsUrl === 'string' ? wsUrl : '';
  let p;
  try { p = new URL(u); } catch { return null; }
  if (p.protocol !== 'wss:' || p.search || p.hash || u.includes('?') || u.includes('#')) return null;
  const enc = encodeURIComponent;
  let s = `${u}?cols=${enc(String(cols))}&rows=${enc(String(rows))}`;
  if (sesion) s += '&sesion=' + enc(sesion);
  if (retomar) s += '&retomar=' + enc(retomar);
  if (equipo) s += '&equipo=' + enc(equipo);
  return s + '&plataforma=' + enc(plataforma);
}

// Links in the server's output are untrusted: only web and mail addresses, and only through the system opener.
export function enlaceAdmitido(uri) {
  return typeof uri === 'string' && /^(https?:\/\/|mailto:)/i.test(uri.trim());
}

// The name this device gives itself to the terminal service; the servers list compares against the same one.
// A computer is named by its host name (the name it enrolled with), which tells apart two computers of the
// same system; the browser's platform text would name every Linux computer "Linux x86_64".
export function nombreDeEquipo({ win = globalThis.window, movil = false, host = null } = {}) {
  const nav = (win && win.navigator) || {};
  if (movil) return /iPhone/.test(String(nav.userAgent || '')) ? 'tu iPhone' : 'tu teléfono';
  const nombre = host && typeof host.hostname === 'string' ? host.hostname.trim() : '';
  return nombre || 'Mi PC';
}

// The same name, asking the native side for the host name (`hostInfo` answers host_info, or null).
export async function nombreDeEsteEquipo({ win = globalThis.window, movil = false, hostInfo = () => platform.hostInfo() } = {}) {
  if (movil) return nombreDeEquipo({ win, movil });
  let host;
  try { host = await hostInfo(); } catch { host = null; }
  return nombreDeEquipo({ win, host });
}

export function createTerminal(o = {}) {
  const doc = o.doc || globalThis.document;
  const win = o.win || (doc && doc.defaultView) || globalThis.window;
  const envId = o.envId;
  const plataforma = o.plataforma === 'movil' ? 'movil' : 'escritorio';
  const timers = o.timers || globalThis;
  const WS = o.WebSocket || globalThis.WebSocket;
  const abrirExterno = o.abrirExterno || ((u) => platform.openExternal(u));
  const on = o.on === undefined ? (n, f) => platform.on(n, f) : o.on;
  const avisar = (fn, ...a) => { try { if (typeof fn === 'function') fn(...a); } catch { /* the shell's own trouble */ } };
  const teclas = typeof o.teclas === 'function' ? o.teclas : () => null;

  let store = o.store || null;
  let api = o.api || null;
  let term = o.term || null;
  let fit = null;
  let ws = null;
  let generacion = 0;
  let sesion = '';
  let intentos = 0;
  let parado = false;
  let reloj = null;
  let tema = null;
  let guardada = false;
  let pararTema = null;
  let pegando = false;
  let modo = 'nueva'; // nueva | conectando | viva | cortada | parada
  const quitar = [];

  const estado = (texto, clase) => avisar(o.alEstado, texto, clase);
  const abierto = () => !!ws && ws.readyState === 1;

  function soltarSocket() {
    const s = ws;
    ws = null;
    if (!s) return;
    s.onopen = null; s.onmessage = null; s.onclose = null; s.onerror = null;
    try { s.close(); } catch { /* already closed */ }
  }

  function cancelarReloj() {
    if (reloj !== null) { timers.clearTimeout(reloj); reloj = null; }
  }

  function programar() {
    cancelarReloj();
    modo = 'cortada';
    const espera = ESPERAS_S[Math.min(intentos, ESPERAS_S.length - 1)];
    intentos += 1;
    reloj = timers.setTimeout(() => {
      reloj = null;
      if (!parado) conectar();
    }, espera * 1000);
  }

  function parar(texto, clase) {
    parado = true;
    modo = 'parada';
    cancelarReloj();
    estado(texto, clase);
  }

  async function tokens() {
    try { return `${await store.get('access')}|${await store.get('refresh')}`; } catch { return null; }
  }

  // Another window may have rotated the token pair meanwhile: then the expiry was ours only, and one more try fixes it.
  async function pedirBoleto() {
    const t = temaDeOpenCode(tema, win);
    const antes = store ? await tokens() : null;
    try {
      return await api.boletoDeTerminal(envId, t);
    } catch (e) {
      if (!(e && e.name === 'SessionExpired') || !store) throw e;
      const despues = await tokens();
      if (despues === null || despues === antes) throw e;
      return api.boletoDeTerminal(envId, t);
    }
  }

  function enviarBytes(texto) {
    if (!abierto()) return false;
    try { ws.send(new TextEncoder().encode(texto)); return true; } catch { return false; }
  }
  function enviarControl(obj) {
    if (!abierto()) return false;
    try { ws.send(JSON.stringify(obj)); return true; } catch { return false; }
  }

  function control(texto) {
    let m;
    try { m = JSON.parse(texto); } catch { return; }
    if (!m || typeof m !== 'object') return;
    if (m.t === 'abierta') {
      if (typeof m.sesion === 'string' && m.sesion) sesion = m.sesion;
      intentos = 0;
      modo = 'viva';
      estado(m.reenganche ? TEXTOS.retomada : TEXTOS.conectada, 'viva');
    } else if (m.t === 'perdida') {
      sesion = '';
      try { term?.write(LINEA_PERDIDA); } catch { /* emulator gone */ }
      avisar(o.alPerdida);
    } else if (m.t === 'tomada') {
      const por = typeof m.por === 'string' && m.por ? m.por : 'otro equipo';
      parar(`Sigue en ${por}`, 'cortada');
      avisar(o.alTomada, por);
    } else if (m.t === 'cerrada') {
      parar(TEXTOS.terminada, 'muerta');
      try { term?.write(lineaCerrada(typeof m.motivo === 'string' ? m.motivo : '')); } catch { /* emulator gone */ }
    }
  }

  async function conectar(retomar = '') {
    soltarSocket();
    cancelarReloj();
    const gen = ++generacion;
    modo = 'conectando';
    estado(sesion ? TEXTOS.volviendo : TEXTOS.preparando, 'cortada');
    let boleto;
    try {
      boleto = await pedirBoleto();
    } catch (e) {
      if (gen !== generacion) return;
      if (e && FATALES.has(e.name)) { parar(e.message, 'muerta'); return; }
      if (e && e.status === 403) { parar(TEXTOS.sinPermiso, 'muerta'); return; }
      estado(TEXTOS.sinConexion, 'muerta');
      programar();
      return;
    }
    if (gen !== generacion || parado) return;
    avisar(o.alAbrir, boleto);
    const b = boleto && typeof boleto === 'object' ? boleto : {};
    const url = direccionDeSocket(b.ws_url, {
      cols: term?.cols || 80, rows: term?.rows || 24, sesion, retomar, equipo: o.equipo || '', plataforma,
    });
    if (!url) { parar(TEXTOS.insegura, 'muerta'); return; }
    let s;
    try {
      s = new WS(url, [String(b.subprotocolo ?? ''), String(b.boleto ?? '')]);
    } catch {
      // A ticket that is not a valid protocol token makes the constructor throw: a new ticket may do.
      estado(TEXTOS.sinConexion, 'muerta');
      programar();
      return;
    }
    s.binaryType = 'arraybuffer';
    ws = s;
    s.onopen = () => {
      if (gen !== generacion) return;
      estado(TEXTOS.conectada, 'viva');
    };
    s.onmessage = (ev) => {
      if (gen !== generacion) return;
      const d = ev && ev.data;
      if (typeof d === 'string') control(d);
      else if (d) {
        // Bytes, not text: the emulator's decoder keeps a character cut between two frames.
        try { term?.write(d instanceof Uint8Array ? d : new Uint8Array(d)); } catch { /* emulator gone */ }
      }
    };
    s.onclose = () => {
      if (gen !== generacion || ws !== s) return;
      ws = null;
      if (parado) return;
      estado(TEXTOS.cortada, 'cortada');
      programar();
    };
    s.onerror = () => {};
  }

  function ajustar() {
    try { fit?.fit(); } catch { /* not laid out yet */ }
  }

  function crearEmulador() {
    const T = o.Terminal || globalThis.Terminal;
    if (typeof T !== 'function') throw new Error(SIN_EMULADOR);
    term = new T({
      fontSize: plataforma === 'movil' ? 12 : 13, cursorBlink: true, scrollback: o.scrollback ?? 5000,
      fontFamily: FUENTES, theme: { background: '#0a0a0a', foreground: '#eeeeee' },
      linkHandler: { activate: (_e, uri) => { if (enlaceAdmitido(uri)) Promise.resolve(abrirExterno(uri.trim())).catch(() => {}); } },
    });
    const F = o.FitAddon || globalThis.FitAddon?.FitAddon;
    if (typeof F === 'function') {
      fit = new F();
      try { term.loadAddon(fit); } catch { fit = null; }
    }
    term.open(o.contenedor);
    ajustar();
  }

  async function montar() {
    if (!term) crearEmulador();
    if (!api) {
      store = store || createStore();
      let base;
      try { base = await store.get('base_url'); } catch { base = null; }
      // No contract headers here: the terminal's requests carry the bearer token and the device only.
      const transport = createTransport({ baseUrl: base || o.baseDefecto || DEFAULT_BASE, store, clase: plataforma, contrato: null });
      api = createKelvo({ transport });
    }
    pararTema = seguir((paleta, ajuste) => {
      tema = ajuste;
      try { term.options.theme = paleta; } catch { /* emulator gone */ }
    }, store || o.store, doc, { on, win });
    await pararTema.listo;
    const d1 = term.onData((d) => {
      let x = d;
      const k = teclas();
      if (!pegando && k && k.ctrlFijo && typeof x === 'string' && [...x].length === 1) {
        x = conControl(x);
        try { k.soltarCtrl(); } catch { /* key bar gone */ }
      }
      enviarBytes(x);
    });
    const d2 = term.onResize(({ cols, rows }) => { enviarControl({ t: 'resize', cols, rows }); });
    quitar.push(() => d1?.dispose?.(), () => d2?.dispose?.());
    if (win && win.addEventListener) {
      win.addEventListener('resize', ajustar);
      quitar.push(() => win.removeEventListener('resize', ajustar));
    }
    await conectar();
  }

  return {
    montar,
    ajustar,
    get sesion() { return sesion; },
    get conectada() { return !!ws && (ws.readyState === 0 || ws.readyState === 1); },
    // Only after a cut is reconnecting right: a taken or finished session waits for the person.
    get cortada() { return !parado && modo === 'cortada'; },
    get term() { return term; },
    get guardada() { return guardada; },
    teclear: (texto) => enviarBytes(String(texto ?? '')),
    // Through the emulator, so a program that asked for bracketed paste receives the lines as one paste.
    pegar(texto) {
      if (!term || !texto) return;
      pegando = true;
      try { term.paste(String(texto)); } finally { pegando = false; }
    },
    reconectar({ retomar = '' } = {}) {
      parado = false;
      cancelarReloj();
      intentos = 0;
      return conectar(retomar);
    },
    retomarConversacion() {
      sesion = '';
      parado = false;
      cancelarReloj();
      intentos = 0;
      return conectar('ultima');
    },
    guardarParaElOtroCuerpo() {
      const ok = enviarControl({ t: 'guardar' });
      if (ok) guardada = true;
      return ok;
    },
    detener() {
      parado = true;
      modo = 'parada';
      generacion += 1;
      cancelarReloj();
      try { pararTema?.(); } catch { /* ignored */ }
      while (quitar.length) { try { quitar.pop()(); } catch { /* ignored */ } }
      soltarSocket();
      try { term?.dispose(); } catch { /* already gone */ }
    },
  };
}
