// The one client of the organisation's gateway: sign-in, token rotation, contract headers,
// device-access errors and the two streamed turns.
import { SessionExpired, DeviceRevoked, DeviceSinAcceso, CODIGOS_SIN_ACCESO } from './errores.js';
import { createSSEParser, createTurnAccumulator, SSE_DONE } from './protocol.js';
import { appDeClase } from './cuerpo.js';
import { textoFirmable } from './json-crudo.js';
import { base64DeBytes, bytesDeB64 } from '../comun/base64.js';

export { SessionExpired, DeviceRevoked, DeviceSinAcceso } from './errores.js';

export const SESION_EXPIRO = 'Tu sesión expiró. Vuelve a iniciar sesión.';
export const SESION_BOVEDA =
  'Tu sesión no se pudo guardar en este equipo: la bóveda del sistema aceptó el token pero no lo devuelve. Reporta este mensaje a tu administrador.';
export const BASE_INSEGURA =
  'La dirección del gateway debe empezar por https:// (sin cifrar solo se admite 127.0.0.1, ::1 o localhost, para desarrollo).';

const LOOPBACK = new Set(['127.0.0.1', '[::1]', 'localhost']);

// The password and the tokens must never travel in clear text.
export function baseAdmitida(base) {
  let u;
  try {
    u = new URL(base);
  } catch {
    return false;
  }
  if (u.protocol === 'https:') return true;
  return u.protocol === 'http:' && LOOPBACK.has(u.hostname);
}

const valorDe = (v) => (typeof v === 'function' ? v() : v);

async function leerJson(res) {
  try {
    return JSON.parse(await res.text());
  } catch {
    return undefined;
  }
}

export function nombreDeDisposicion(cd) {
  if (!cd) return null;
  let m = /filename\*\s*=\s*(?:UTF-8'[^']*')?("?)([^";]+)\1/i.exec(cd);
  if (!m) m = /filename\s*=\s*("?)([^";]+)\1/i.exec(cd);
  if (!m) return null;
  try {
    return decodeURIComponent(m[2].trim());
  } catch {
    return m[2].trim();
  }
}

export function createTransport({
  baseUrl, store, clase = 'escritorio', contrato = null, fetchImpl = null,
  dormir = (ms) => new Promise((r) => setTimeout(r, ms)), ahora = () => Date.now(),
} = {}) {
  const f = (u, o) => (fetchImpl || globalThis.fetch)(u, o);
  let rotacion = null;

  function base() {
    return String(valorDe(baseUrl) ?? '').replace(/\/+$/, '');
  }
  function destino(path) {
    const b = base();
    if (!baseAdmitida(b)) throw new Error(BASE_INSEGURA);
    return b + path;
  }

  async function leerStore(k) {
    const v = await store.get(k);
    return v === '' ? null : v;
  }

  async function cabeceras(extra, { sinAuth = false, sinDevice = false } = {}) {
    const h = { 'Content-Type': 'application/json' };
    if (!sinAuth) {
      const t = await leerStore('access');
      if (t) h.Authorization = 'Bearer ' + t;
    }
    if (!sinDevice) {
      const d = await leerStore('device_id');
      if (d) h['X-ZOVA-Device'] = String(d);
    }
    const c = valorDe(contrato);
    if (c) {
      h['X-ZOVA-Agent-Version'] = c.version === undefined || c.version === null ? '' : String(c.version);
      h['X-ZOVA-Protocol'] = String(c.protocol ?? 1);
      h['X-ZOVA-Policy-Schema'] = String(c.policy_schema ?? 1);
    }
    for (const [k, v] of Object.entries(extra || {})) {
      if (v === null) {
        for (const kk of Object.keys(h)) if (kk.toLowerCase() === k.toLowerCase()) delete h[kk];
      } else h[k] = v;
    }
    return h;
  }

  function refresh() {
    if (rotacion) return rotacion;
    rotacion = (async () => {
      const rt = await leerStore('refresh');
      if (!rt) return false;
      const res = await f(destino('/api/v1/auth/refresh'), {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ refresh_token: rt }),
      });
      if (!res.ok) {
        const j = await leerJson(res);
        const d = j && j.detail;
        if (d && typeof d === 'object' && !Array.isArray(d) && d.code === 'device_revoked') {
          throw new DeviceRevoked(d.message || 'Equipo revocado');
        }
        return false;
      }
      const j = await leerJson(res);
      if (!j || typeof j.access_token !== 'string') return false;
      if (typeof j.refresh_token === 'string') await store.set('refresh', j.refresh_token);
      await store.set('access', j.access_token);
      return true;
    })().finally(() => {
      rotacion = null;
    });
    return rotacion;
  }

  // A 401 for a token that has already been replaced needs no rotation of its own: the
  // rotation that replaced it happened while this request was on its way.
  async function renovar(enviado) {
    const actual = await leerStore('access');
    if (actual && enviado && 'Bearer ' + actual !== enviado) return true;
    return refresh();
  }

  async function authed(path, options = {}) {
    const { headers: extra, ...resto } = options;
    let h = await cabeceras(extra);
    let res = await f(destino(path), { ...resto, headers: h });
    if (res.status === 401) {
      if (await renovar(h.Authorization)) {
        h = await cabeceras(extra);
        res = await f(destino(path), { ...resto, headers: h });
      } else {
        throw new SessionExpired(h.Authorization ? SESION_EXPIRO : SESION_BOVEDA);
      }
    }
    if (res.status === 403) {
      const j = await leerJson(res.clone());
      const d = j && j.detail;
      if (d && typeof d === 'object' && !Array.isArray(d) && CODIGOS_SIN_ACCESO.includes(d.code)) {
        throw new DeviceSinAcceso(d);
      }
    }
    return res;
  }

  async function errText(res) {
    const j = await leerJson(res);
    const d = j && typeof j === 'object' ? j.detail : undefined;
    if (typeof d === 'string') return d;
    if (Array.isArray(d)) return d.map((x) => (x && x.msg) || '').join(', ');
    if (d && typeof d === 'object') {
      if (d.code === 'device_revoked') throw new DeviceRevoked(d.message || 'Equipo revocado');
      if (typeof d.message === 'string') return d.message;
    }
    return 'Error ' + res.status;
  }

  async function detalleError(res) {
    const j = await leerJson(res);
    const d = j && typeof j === 'object' ? j.detail : undefined;
    if (typeof d === 'string') return { code: null, message: d };
    if (Array.isArray(d)) return { code: null, message: d.map((x) => (x && x.msg) || '').join(', ') };
    if (d && typeof d === 'object') return { code: d.code ?? null, message: d.message ?? null };
    return { code: null, message: null };
  }

  async function llamar(path, options = {}) {
    const res = await authed(path, options);
    if (!res.ok) throw new Error(await errText(res));
    if (res.status === 204) return null;
    const t = await res.text();
    return t ? JSON.parse(t) : null;
  }
  const get = (p) => llamar(p, { method: 'GET' });
  const post = (p, b) => llamar(p, { method: 'POST', body: JSON.stringify(b ?? {}) });
  const patch = (p, b) => llamar(p, { method: 'PATCH', body: JSON.stringify(b ?? {}) });
  const enc = encodeURIComponent;

  async function guardarTokens(r) {
    if (typeof r.access_token === 'string') await store.set('access', r.access_token);
    if (typeof r.refresh_token === 'string') await store.set('refresh', r.refresh_token);
  }

  async function login(email, password, askOtp) {
    const body = JSON.stringify({ email, password });
    let h = await cabeceras(null, { sinAuth: true });
    let res = await f(destino('/api/v1/auth/login'), { method: 'POST', headers: h, body });
    if (!res.ok) {
      const d = await detalleError(res);
      if (res.status === 403 && d.code === 'device_not_yours') {
        // Enrolled by another account: forget the id; enrolment recognises the machine by its key.
        await store.del('device_id');
        h = await cabeceras(null, { sinAuth: true, sinDevice: true });
        res = await f(destino('/api/v1/auth/login'), { method: 'POST', headers: h, body });
        if (!res.ok) throw new Error(await errText(res));
      } else if (d.code === 'device_revoked') {
        throw new DeviceRevoked(d.message || 'Equipo revocado');
      } else {
        throw new Error(d.message || 'Error ' + res.status);
      }
    }
    let r = (await leerJson(res)) || {};
    if (r.otp_required) {
      const code = askOtp ? await askOtp(r) : null;
      if (!code) throw new Error('Inicio de sesión cancelado.');
      res = await f(destino('/api/v1/auth/login/otp'), {
        method: 'POST', headers: h, body: JSON.stringify({ preauth_token: r.preauth_token, code }),
      });
      if (!res.ok) throw new Error(await errText(res));
      r = (await leerJson(res)) || {};
    }
    await guardarTokens(r);
    return r;
  }

  async function loginConMicrosoft(email, abrir) {
    const json = { 'Content-Type': 'application/json' };
    const res = await f(destino('/api/v1/auth/sso/desktop/start'), {
      method: 'POST', headers: json, body: JSON.stringify({ email }),
    });
    if (!res.ok) throw new Error('Tu organización no tiene inicio de sesión con Microsoft activo.');
    const r = (await leerJson(res)) || {};
    if (abrir) await abrir(r.url);
    const exp = Number(r.expira_en_s);
    const limite = ahora() + (exp > 0 ? Math.min(exp, 600) : 600) * 1000;
    while (ahora() < limite) {
      await dormir(2000);
      let p;
      try {
        p = await f(destino('/api/v1/auth/sso/desktop/poll'), {
          method: 'POST', headers: json, body: JSON.stringify({ codigo: r.codigo }),
        });
      } catch {
        continue;
      }
      if (p.status === 404) throw new Error('La vinculación venció. Intenta de nuevo.');
      if (p.status === 409) throw new Error('Tu organización exige además el código de ZOVA: entra con tu contraseña.');
      if (!p.ok) continue;
      const b = await leerJson(p);
      if (b && b.access_token) {
        await guardarTokens(b);
        return b;
      }
    }
    throw new Error('El inicio de sesión con Microsoft no se completó.');
  }

  async function enroll({ platform, hostname, osVersion, appVersion, pubkey, otpToken } = {}) {
    const body = { platform, hostname, os_version: osVersion, app_version: appVersion, pubkey };
    if (otpToken) body.otp_token = otpToken;
    const res = await authed('/api/v1/runtime/enroll', { method: 'POST', body: JSON.stringify(body) });
    const j = await leerJson(res);
    if (res.ok) return { ok: true, device: j };
    const d = j && j.detail && typeof j.detail === 'object' ? j.detail : {};
    if (d.otp_required) return { ok: false, code: 'otp_required', purpose: d.purpose };
    return { ok: false, code: d.code || 'error', message: d.message || 'Error ' + res.status };
  }

  async function* leerStream(res, signal, pararEnDone) {
    const parser = createSSEParser();
    const reader = res.body.getReader();
    let terminado = false;
    try {
      for (;;) {
        if (signal && signal.aborted) throw signal.reason || new DOMException('Aborted', 'AbortError');
        const { value, done } = await reader.read();
        if (done) terminado = true;
        for (const ev of done ? parser.end() : parser.push(value)) {
          if (ev === SSE_DONE && pararEnDone) return;
          yield ev;
        }
        if (done) return;
      }
    } finally {
      if (!terminado) reader.cancel().catch(() => {});
    }
  }

  async function* missionTurn(payload, { signal, mision } = {}) {
    const extra = { 'X-ZOVA-Origin': 'runtime', 'X-ZOVA-Feature': 'mission', Accept: 'text/event-stream' };
    if (mision && mision.id) {
      extra['X-ZOVA-Mission'] = String(mision.id);
      extra['X-ZOVA-Mission-Step'] = mision.step === undefined || mision.step === null ? '' : String(mision.step);
    }
    const body = JSON.stringify(payload);
    let h = await cabeceras(extra);
    let res = await f(destino('/api/v1/runtime/chat'), { method: 'POST', headers: h, body, signal });
    if (res.status === 401) {
      if (!(await renovar(h.Authorization))) throw new SessionExpired(SESION_EXPIRO);
      h = await cabeceras(extra);
      res = await f(destino('/api/v1/runtime/chat'), { method: 'POST', headers: h, body, signal });
    }
    if (!res.ok) throw new Error(await errText(res));
    yield* leerStream(res, signal, true);
  }

  async function chatTurn({ model, messages, tools, temperature, signal, attachments, feature, action, onToken } = {}) {
    const b = {
      model, app: appDeClase(valorDe(clase)), messages,
      temperature: temperature === undefined || temperature === null ? 0.3 : temperature, stream: true,
    };
    if (Array.isArray(tools) && tools.length) b.tools = tools;
    if (Array.isArray(attachments) && attachments.length) b.attachments = attachments;
    const extra = { 'X-ZOVA-Origin': 'runtime' };
    if (feature) extra['X-ZOVA-Feature'] = feature;
    if (action) extra['X-ZOVA-Action'] = action;
    const body = JSON.stringify(b);
    let h = await cabeceras(extra);
    let res = await f(destino('/api/v1/chat/completions'), { method: 'POST', headers: h, body, signal });
    if (res.status === 401) {
      if (!(await renovar(h.Authorization))) throw new SessionExpired(SESION_EXPIRO);
      h = await cabeceras(extra);
      res = await f(destino('/api/v1/chat/completions'), { method: 'POST', headers: h, body, signal });
    }
    if (!res.ok) throw new Error(await errText(res));
    const ct = res.headers.get('content-type') || '';
    if (!ct.includes('text/event-stream')) {
      const j = await leerJson(res);
      if (!j || !j.message) throw new Error('Respuesta inesperada del gateway.');
      const message = j.message;
      if (Array.isArray(j.citations) && j.citations.length) message.citations = j.citations;
      if (message.content && onToken) onToken(message.content, message.content);
      return { message, usage: j.usage ?? null };
    }
    const acc = createTurnAccumulator();
    let usage = null;
    for await (const ch of leerStream(res, signal, false)) {
      if (ch === SSE_DONE) continue;
      const pieza = acc.feed(ch);
      if (pieza !== null && onToken) onToken(acc.content, pieza);
      if (ch && ch.usage) usage = ch.usage;
    }
    return { message: acc.message, usage };
  }

  async function bytesDe(res) {
    return new Uint8Array(await res.arrayBuffer());
  }

  const t = {
    base, authed, refresh, errText, detalleError, login, loginConMicrosoft, enroll, missionTurn, chatTurn,
    me: () => get('/api/v1/auth/me'),
    async otpRequest(purpose) {
      try {
        const res = await authed('/api/v1/auth/otp/request', { method: 'POST', body: JSON.stringify({ purpose }) });
        return res.ok;
      } catch (e) {
        if (e instanceof SessionExpired || e instanceof DeviceRevoked || e instanceof DeviceSinAcceso) throw e;
        return false;
      }
    },
    async otpVerify(purpose, code) {
      const res = await authed('/api/v1/auth/otp/verify', { method: 'POST', body: JSON.stringify({ purpose, code }) });
      if (!res.ok) return null;
      const j = await leerJson(res);
      return (j && j.otp_token) || null;
    },
    async heartbeat(deviceId, payload) {
      try {
        const res = await authed('/api/v1/runtime/heartbeat/' + deviceId, {
          method: 'POST', body: JSON.stringify(payload || {}),
        });
        if (!res.ok) return null;
        const j = await leerJson(res);
        return j === undefined ? null : j;
      } catch (e) {
        if (e instanceof SessionExpired || e instanceof DeviceRevoked || e instanceof DeviceSinAcceso) throw e;
        return null;
      }
    },
    // The signed members are handed on as the gateway wrote them (policyText, certText): the native
    // verifier must see the exact bytes that were signed.
    async policy() {
      const res = await authed('/api/v1/runtime/policy', { method: 'GET' });
      if (!res.ok) throw new Error(await errText(res));
      const texto = await res.text();
      const j = JSON.parse(texto);
      const pt = textoFirmable(texto, 'policy');
      const ct = textoFirmable(texto, 'cert');
      return {
        policy: j.policy, signature: j.signature, pubkey: j.pubkey, cert: j.cert,
        policyText: typeof pt === 'string' ? pt : null,
        certText: typeof ct === 'string' ? ct : null,
        certAmbiguo: ct === undefined,
      };
    },
    mcpManifest: () => get('/api/v1/mcp/desktop-manifest'),
    async mcpArtifact(url) {
      const b = base();
      const abs = String(url).startsWith('http') ? String(url) : b + (String(url).startsWith('/') ? '' : '/') + url;
      // Compared as the addresses the request will really reach: "/base/../other" is not under "/base/".
      let ruta = null;
      try {
        const raiz = new URL(b + '/');
        const u = new URL(abs);
        const sinFragmento = u.origin + u.pathname + u.search;
        if (u.origin === raiz.origin && !u.username && !u.password && u.pathname.startsWith(raiz.pathname)) {
          ruta = sinFragmento.slice(raiz.origin.length + raiz.pathname.length - 1);
        }
      } catch { ruta = null; }
      if (ruta === null) throw new Error('artefacto MCP fuera de la plataforma: rechazado');
      const res = await authed(ruta, { method: 'GET' });
      if (!res.ok) throw new Error(await errText(res));
      return bytesDe(res);
    },
    proyectos: (deviceId) => get('/api/v1/runtime/projects' + (deviceId ? '?device_id=' + enc(deviceId) : '')),
    crearProyecto: (nombre, objetivo) => post('/api/v1/runtime/projects', { nombre, objetivo }),
    editarProyecto: (id, cambios) => patch('/api/v1/runtime/projects/' + enc(id), cambios),
    agregarRuta: (pid, rol, ruta, { deviceId, home } = {}) =>
      post(`/api/v1/runtime/projects/${enc(pid)}/paths`, { rol, ruta, device_id: deviceId ?? null, home: home ?? null }),
    async quitarRuta(pid, rutaId) {
      await llamar(`/api/v1/runtime/projects/${enc(pid)}/paths/${enc(rutaId)}`, { method: 'DELETE' });
      return true;
    },
    moverConversacion: (sid, pid) =>
      post(`/api/v1/runtime/sessions/${enc(sid)}/project`, { runtime_project_id: pid ?? null }),
    vozConfig: () => get('/api/v1/runtime/voz/config'),
    vozTranscribir(wavB64, segundos, proyectoId) {
      const fd = new FormData();
      fd.append('audio', new Blob([bytesDeB64(wavB64)], { type: 'audio/wav' }), 'dictado.wav');
      fd.append('segundos', String(segundos || 0));
      if (proyectoId) fd.append('runtime_project_id', String(proyectoId));
      return llamar('/api/v1/runtime/voz/transcribir', { method: 'POST', body: fd, headers: { 'Content-Type': null } });
    },
    vozNarrar: (texto, voz, sessionId, velocidad, { tipo, parte } = {}) =>
      post('/api/v1/runtime/voz/narrar', {
        texto, voz, session_id: sessionId ?? null, velocidad: velocidad ?? null, tipo: tipo || 'mensaje', parte: parte || 0,
      }),
    espaciosDisponibles: () => get('/api/v1/runtime/rag-spaces'),
    adjuntarEspacio: (pid, rid) => post(`/api/v1/runtime/projects/${enc(pid)}/sources`, { rag_space_id: rid }),
    async soltarEspacio(pid, rid) {
      await llamar(`/api/v1/runtime/projects/${enc(pid)}/sources/${enc(rid)}`, { method: 'DELETE' });
      return true;
    },
    usoProyecto: (pid, dias = 30) => get(`/api/v1/runtime/projects/${enc(pid)}/usage?dias=${enc(dias)}`),
    sessions: (limite = 30, q) =>
      get(`/api/v1/runtime/sessions?limite=${enc(limite)}` + (q ? '&q=' + enc(q) : '')),
    renameSession: (id, title) => patch('/api/v1/runtime/sessions/' + enc(id), { title }),
    branchSession: (id) => post(`/api/v1/runtime/sessions/${enc(id)}/branch`, {}),
    session: (id) => get('/api/v1/runtime/sessions/' + enc(id)),
    consumoEncargo: (sid) => get(`/api/v1/runtime/sessions/${enc(sid)}/consumo`),
    brand: (kit) => get('/api/v1/runtime/brand' + (kit ? '?kit=' + enc(kit) : '')),
    async plantillaUrl(kitId, kind) {
      // The token is handed to the native download: only over an admitted base.
      const url = destino(`/api/v1/brand-kits/${kitId}/templates/${kind}`);
      return { url, token: (await leerStore('access')) || '' };
    },
    async brandTemplate(kitId, kind) {
      const res = await authed(`/api/v1/brand-kits/${kitId}/templates/${kind}`, { method: 'GET' });
      if (res.status === 404) return null;
      if (!res.ok) throw new Error(`el servidor no entregó la plantilla (HTTP ${res.status})`);
      return base64DeBytes(await bytesDe(res));
    },
    agentesDisponibles: () => get('/api/v1/runtime/agents'),
    fichaAgente: (id) => get(`/api/v1/runtime/agents/${enc(id)}/ficha`),
    async imagenComoDato(ruta) {
      const r = String(ruta);
      const abs = r.startsWith('http') ? r : destino(r.startsWith('/') ? r : '/' + r);
      const res = await f(abs, { headers: { Accept: 'image/*' } });
      if (!res.ok) throw new Error('imagen ' + res.status);
      let bytes;
      try {
        bytes = await bytesDe(res);
      } catch {
        throw new Error('no se pudo leer la imagen');
      }
      if (bytes.length > 1500000) throw new Error('imagen demasiado grande');
      const tipo = (res.headers.get('content-type') || 'image/png').split(';')[0].trim();
      return `data:${tipo};base64,${base64DeBytes(bytes)}`;
    },
    trabajoDoc: (id) => get('/api/v1/docs/jobs/' + enc(id)),
    async archivoDoc(id) {
      const res = await authed(`/api/v1/docs/jobs/${enc(id)}/file`, { method: 'GET' });
      if (!res.ok) throw new Error(await errText(res));
      const nombre = nombreDeDisposicion(res.headers.get('content-disposition'));
      return { b64: base64DeBytes(await bytesDe(res)), nombre };
    },
  };
  return t;
}
