// A fake organisation gateway for the interface's tests and for end-to-end runs of the real app.
// Plain HTTP on 127.0.0.1 (random port) by default, or TLS with a certificate passed in.
//
//   import { crearGatewayFalso } from './gateway-falso.js';
//   const gw = await crearGatewayFalso();            // gw.url, gw.log, gw.cerrar()
//   node interface/tests/gateway-falso.js --port N [--tls-cert f --tls-key f]   (prints the port)
//   From another process: POST /_falso/config {mision, modelo, ledger, politicaTexto, …} and GET /_falso/estado.
//
// Everything the tests steer is a plain member of the returned object (see the defaults below).
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import crypto from 'node:crypto';
import { fileURLToPath } from 'node:url';
import { servirEspejo } from './espejo-falso.js';
import { servirKelvo } from './kelvo-falso.js';
import { rechazar } from './ws-falso.js';

const espera = (ms) => new Promise((r) => setTimeout(r, ms));
const aleatorio = (p) => p + crypto.randomBytes(12).toString('hex');

// Stream text of a list of events: one "data:" line per event, a blank line after each, then [DONE].
export function textoSSE(eventos, { crlf = false, done = true } = {}) {
  const nl = crlf ? '\r\n' : '\n';
  let t = '';
  for (const ev of eventos) t += 'data: ' + (typeof ev === 'string' ? ev : JSON.stringify(ev)) + nl + nl;
  if (done) t += 'data: [DONE]' + nl + nl;
  return t;
}

// Cuts a buffer at the given byte offsets.
export function cortarEn(texto, cortes) {
  const b = Buffer.from(texto, 'utf8');
  const out = [];
  let prev = 0;
  for (const c of [...cortes].sort((a, b2) => a - b2)) {
    out.push(b.subarray(prev, c));
    prev = c;
  }
  out.push(b.subarray(prev));
  return out.filter((x) => x.length);
}

const CONFIGURABLES = ['usuarios', 'accesoDispositivo', 'loginDispositivo', 'refreshRevocado', 'retrasoRefresh', 'sso', 'enrolOtp',
  'politicaTexto', 'mision', 'modelo', 'ledger', 'sesiones', 'proyectos', 'agentes', 'fichas', 'consumos', 'imagenes',
  'mcpManifiesto', 'casos', 'portales', 'vozConfig', 'vozNarracion', 'vozTranscripcion', 'latido'];

// What a dictation upload carried: the WAV inside the multipart body (rate, channels, samples and their
// loudness as RMS of full scale) and the seconds the client declared. Null when no WAV is in it.
export function leerDictado(crudo) {
  const b = Buffer.isBuffer(crudo) ? crudo : Buffer.from(crudo || '');
  const i = b.indexOf('RIFF');
  if (i < 0 || b.length < i + 12 || b.toString('latin1', i + 8, i + 12) !== 'WAVE') return null;
  let p = i + 12;
  let fmt = null;
  let datos = null;
  while (p + 8 <= b.length && !datos) {
    const id = b.toString('latin1', p, p + 4);
    const n = b.readUInt32LE(p + 4);
    if (id === 'fmt ') fmt = { canales: b.readUInt16LE(p + 10), tasa: b.readUInt32LE(p + 12), bits: b.readUInt16LE(p + 22) };
    if (id === 'data') datos = b.subarray(p + 8, Math.min(b.length, p + 8 + n));
    p += 8 + n + (n % 2);
  }
  if (!fmt || !datos || fmt.bits !== 16) return null;
  const muestras = Math.floor(datos.length / 2);
  let suma = 0;
  for (let k = 0; k < muestras; k++) suma += (datos.readInt16LE(2 * k) / 32768) ** 2;
  const seg = /name="segundos"\r\n\r\n([^\r]*)\r\n/.exec(b.toString('latin1'));
  return { ...fmt, muestras, rms: muestras ? Math.sqrt(suma / muestras) : 0, segundos: seg ? Number(seg[1]) : null };
}

// control false leaves out the steering routes (/_falso/…): a gateway a person runs must not be steerable by
// any other local user.
export async function crearGatewayFalso({ tls = null, port = 0, host = '127.0.0.1', control = true } = {}) {
  const gw = {
    log: [],
    usuarios: { 'ana@ejemplo.com': { password: 'secreta', otp: null, perfil: { full_name: 'Ana Pérez', email: 'ana@ejemplo.com' } } },
    // device id → the code every authenticated route answers 403 with (device_pending, …)
    accesoDispositivo: {},
    // device id → code the sign-in answers 403 with (device_not_yours, device_revoked)
    loginDispositivo: {},
    refreshRevocado: false, // the refresh answers device_revoked
    accesos: new Set(),
    refrescos: new Set(),
    refrescosUsados: new Set(),
    rotaciones: 0,
    reutilizaciones: 0,
    retrasoRefresh: 0,
    preauth: new Map(),
    sso: { habilitado: true, expira_en_s: 120, pollsHastaTokens: 1, polls: 0, estadoPoll: null },
    enrolOtp: false,
    dispositivos: new Map(),
    otpTokens: new Set(),
    politicaTexto: null, // the raw body of GET /api/v1/runtime/policy
    mcpManifiesto: { aprobados: [], bloqueados: [] }, // the desktop manifest of local tool servers
    vozConfig: null, // answer of GET /api/v1/runtime/voz/config; null: 404
    vozNarracion: null, // answer of POST /api/v1/runtime/voz/narrar ({audio_b64, texto}); null: 404
    vozTranscripcion: null, // answer of POST /api/v1/runtime/voz/transcribir ({texto}); null: 404
    dictados: [], // what each transcription upload carried (leerDictado)
    latido: null, // answer of the heartbeat (object, or fn (body, path)); null: {ok, tunnel, update}
    // The mission: a list of legs, or a function (n, body, req) → leg. A leg is a list of events or
    // {eventos, crlf, cortes (byte offsets), trozos (fn text → chunks), abortarTras (chunks), pausa (ms), status, detail, crudo}.
    mision: [],
    misionLegs: 0,
    // The model route: a list of replies or a function (n, body) → reply {texto, tool_calls, usage, json, status}
    modelo: [],
    modeloLlamadas: 0,
    eventosRecibidos: [],
    lotes: [],
    // body of POST /runtime/events → {accepted, duplicates, rejected}; default accepts everything new
    ledger: null,
    rutas: new Map(), // "METHOD /path" → handler(req, body, res) for anything else
    // History, projects and agents: plain data the routes below serve and change.
    sesiones: [], // SesionResumen plus {mensajes, plan, entregables, pendiente} of GET /sessions/{id}
    proyectos: [], // Proyecto (rutas carry a device_id when declared from a device)
    agentes: { agents: [], zova: null, clase: 'escritorio', sugerido: null },
    fichas: {}, // agent id → ficha
    consumos: {}, // session id → ConsumoEncargo
    imagenes: {}, // path → {tipo, b64}
    // The organisation's cases: rows of the missions lists, details by id, playbooks; resolutions are recorded.
    casos: { missions: [], detalles: {}, playbooks: [], resoluciones: [] },
    kelvo: null, // the cloud development servers (servirKelvo); null: their routes answer 404
  };

  function emitirTokens() {
    const access = aleatorio('acc-');
    const refresh = aleatorio('ref-');
    gw.accesos.add(access);
    gw.refrescos.add(refresh);
    return { access_token: access, refresh_token: refresh, token_type: 'bearer' };
  }
  gw.emitirTokens = emitirTokens;
  // Every access token held now answers 401 from here on.
  gw.expirarAccesos = () => gw.accesos.clear();
  gw.peticiones = (path) => gw.log.filter((e) => e.path === path || e.path.split('?')[0] === path);

  function enviarJson(res, status, cuerpo, headers = {}) {
    const t = cuerpo === undefined ? '' : typeof cuerpo === 'string' ? cuerpo : JSON.stringify(cuerpo);
    res.writeHead(status, { 'Content-Type': 'application/json', ...headers });
    res.end(t);
  }

  function autenticado(req) {
    const a = req.headers.authorization || '';
    return a.startsWith('Bearer ') && gw.accesos.has(a.slice(7));
  }

  // A pause that ends early when the client goes away, so no timer outlives the connection.
  function pausaOCierre(res, ms) {
    return new Promise((r) => {
      if (res.destroyed) return r();
      const fin = () => { clearTimeout(t); res.off('close', fin); r(); };
      const t = setTimeout(fin, ms);
      res.on('close', fin);
    });
  }

  async function escribirTrozos(res, trozos, { pausa = 2, abortarTras = null } = {}) {
    let n = 0;
    for (const t of trozos) {
      if (res.destroyed) return;
      if (abortarTras !== null && n >= abortarTras) {
        res.socket && res.socket.destroy();
        return;
      }
      res.write(t);
      n++;
      await pausaOCierre(res, pausa);
    }
    if (abortarTras !== null && n >= abortarTras) {
      res.socket && res.socket.destroy();
      return;
    }
    res.end();
  }

  async function servirStream(res, leg) {
    const spec = Array.isArray(leg) ? { eventos: leg } : leg || { eventos: [] };
    if (spec.status && spec.status !== 200) return enviarJson(res, spec.status, { detail: spec.detail ?? 'fallo' });
    res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache' });
    const texto = spec.crudo ?? textoSSE(spec.eventos || [], { crlf: spec.crlf, done: spec.done !== false });
    let trozos;
    if (spec.trozos) trozos = spec.trozos(texto);
    else if (spec.cortes) trozos = cortarEn(texto, spec.cortes);
    else trozos = [Buffer.from(texto, 'utf8')];
    await escribirTrozos(res, trozos, { pausa: spec.pausa ?? 2, abortarTras: spec.abortarTras ?? null });
  }

  async function manejar(req, res, cuerpoTexto, crudo) {
    const url = new URL(req.url, 'http://x');
    const path = url.pathname;
    let body = null;
    try { body = cuerpoTexto ? JSON.parse(cuerpoTexto) : null; } catch { body = cuerpoTexto; }
    gw.log.push({ method: req.method, path: req.url, headers: { ...req.headers }, body });
    const clave = `${req.method} ${path}`;
    const device = req.headers['x-zova-device'];

    if (clave === 'POST /api/v1/auth/login') {
      const code = device && gw.loginDispositivo[device];
      if (code) return enviarJson(res, 403, { detail: { code, message: code === 'device_revoked' ? 'Equipo dado de baja' : 'Este equipo es de otra cuenta' } });
      const u = body && gw.usuarios[body.email];
      if (!u || u.password !== body.password) return enviarJson(res, 401, { detail: 'Credenciales inválidas' });
      if (u.otp) {
        const pre = aleatorio('pre-');
        gw.preauth.set(pre, body.email);
        return enviarJson(res, 200, { otp_required: true, preauth_token: pre });
      }
      return enviarJson(res, 200, emitirTokens());
    }
    if (clave === 'POST /api/v1/auth/login/otp') {
      const email = body && gw.preauth.get(body.preauth_token);
      if (!email || gw.usuarios[email].otp !== body.code) return enviarJson(res, 400, { detail: 'Código incorrecto' });
      gw.preauth.delete(body.preauth_token);
      return enviarJson(res, 200, emitirTokens());
    }
    if (clave === 'POST /api/v1/auth/refresh') {
      if (gw.retrasoRefresh) await espera(gw.retrasoRefresh);
      if (gw.refreshRevocado) return enviarJson(res, 401, { detail: { code: 'device_revoked', message: 'Equipo revocado por la consola' } });
      const rt = body && body.refresh_token;
      if (gw.refrescosUsados.has(rt)) {
        // Reuse is theft: the whole family goes.
        gw.reutilizaciones++;
        gw.accesos.clear();
        gw.refrescos.clear();
        return enviarJson(res, 401, { detail: 'refresh reutilizado' });
      }
      if (!gw.refrescos.has(rt)) return enviarJson(res, 401, { detail: 'refresh inválido' });
      gw.refrescos.delete(rt);
      gw.refrescosUsados.add(rt);
      gw.rotaciones++;
      return enviarJson(res, 200, emitirTokens());
    }
    if (clave === 'POST /api/v1/auth/sso/desktop/start') {
      if (!gw.sso.habilitado) return enviarJson(res, 404, { detail: 'sso no activo' });
      return enviarJson(res, 200, { codigo: 'cod-sso', url: 'https://login.ejemplo/autorizar', expira_en_s: gw.sso.expira_en_s });
    }
    if (clave === 'POST /api/v1/auth/sso/desktop/poll') {
      gw.sso.polls++;
      if (gw.sso.estadoPoll) return enviarJson(res, gw.sso.estadoPoll, { detail: 'x' });
      if (gw.sso.polls < gw.sso.pollsHastaTokens) return enviarJson(res, 200, { pendiente: true });
      return enviarJson(res, 200, emitirTokens());
    }

    // Steering from another process (end-to-end runs): plain data only.
    if (control && clave === 'POST /_falso/config') {
      for (const k of CONFIGURABLES) if (body && k in body) gw[k] = body[k];
      if (body && 'casos' in body) gw.casosCambiados = Date.now();
      // The spaces' mirror routes from plain data: {lista, manifiestos (id → manifest or status), capacidad}.
      if (body && body.espejo) gw.espejo = servirEspejo(gw, body.espejo);
      // The cloud development servers and their terminal socket, from plain data (kelvo-falso.js).
      if (body && body.kelvo) gw.kelvo = servirKelvo(gw, body.kelvo);
      if (body && body.reiniciarContadores) { gw.misionLegs = 0; gw.modeloLlamadas = 0; gw.log.length = 0; }
      return enviarJson(res, 200, { ok: true });
    }
    if (control && clave === 'GET /_falso/estado') {
      return enviarJson(res, 200, {
        log: gw.log, rotaciones: gw.rotaciones, reutilizaciones: gw.reutilizaciones, misionLegs: gw.misionLegs,
        modeloLlamadas: gw.modeloLlamadas, eventosRecibidos: gw.eventosRecibidos, lotes: gw.lotes, dictados: gw.dictados,
        kelvo: gw.kelvo ? gw.kelvo.estado() : null,
      });
    }

    const ruta = gw.rutas.get(clave);
    if (ruta && ruta.publica) return ruta(req, body, res, url);
    const imagen = req.method === 'GET' && gw.imagenes[path];
    if (imagen) {
      res.writeHead(200, { 'Content-Type': imagen.tipo || 'image/png' });
      return res.end(Buffer.from(imagen.b64, 'base64'));
    }

    // Everything below needs a valid bearer token and an admitted device.
    if (!autenticado(req)) return enviarJson(res, 401, { detail: 'token inválido o vencido' });
    const codigo = device && gw.accesoDispositivo[device];
    if (codigo && clave !== 'POST /api/v1/runtime/enroll') {
      return enviarJson(res, 403, {
        detail: { code: codigo, message: 'Tu equipo espera aprobación', presentado_como: device, desde: '2026-12-01T10:00:00Z' },
      });
    }
    if (ruta) return ruta(req, body, res, url);
    if (gw.kelvo && path.startsWith('/api/v1/kelvo/')) return gw.kelvo.servir(req, body, res, url);

    if (clave === 'GET /api/v1/auth/me') return enviarJson(res, 200, gw.usuarios['ana@ejemplo.com'].perfil);
    if (clave === 'POST /api/v1/auth/otp/request') return enviarJson(res, 200, { ok: true });
    if (clave === 'POST /api/v1/auth/otp/verify') {
      if (body && body.code === '123456') {
        const t = aleatorio('otp-');
        gw.otpTokens.add(t);
        return enviarJson(res, 200, { otp_token: t });
      }
      return enviarJson(res, 400, { detail: 'Código incorrecto' });
    }
    if (clave === 'POST /api/v1/runtime/enroll') {
      if (gw.enrolOtp && !(body && gw.otpTokens.has(body.otp_token))) {
        return enviarJson(res, 403, { detail: { otp_required: true, purpose: 'device_enroll' } });
      }
      let d = [...gw.dispositivos.values()].find((x) => x.pubkey === body.pubkey);
      if (!d) {
        d = { id: 'dev-' + (gw.dispositivos.size + 1), pubkey: body.pubkey, status: 'active' };
        gw.dispositivos.set(d.id, d);
      }
      Object.assign(d, { hostname: body.hostname, platform: body.platform });
      return enviarJson(res, 200, d);
    }
    if (req.method === 'POST' && path.startsWith('/api/v1/runtime/heartbeat/')) {
      const r = typeof gw.latido === 'function' ? gw.latido(body, path) : gw.latido;
      return enviarJson(res, 200, r || { ok: true, tunnel: null, update: null });
    }
    if (clave === 'GET /api/v1/mcp/desktop-manifest') return enviarJson(res, 200, gw.mcpManifiesto);
    if (clave === 'GET /api/v1/runtime/voz/config') {
      return gw.vozConfig === null ? enviarJson(res, 404, { detail: 'sin voz' }) : enviarJson(res, 200, gw.vozConfig);
    }
    if (clave === 'POST /api/v1/runtime/voz/narrar') {
      return gw.vozNarracion === null ? enviarJson(res, 404, { detail: 'sin voz' }) : enviarJson(res, 200, gw.vozNarracion);
    }
    if (clave === 'POST /api/v1/runtime/voz/transcribir') {
      if (gw.vozTranscripcion === null) return enviarJson(res, 404, { detail: 'sin voz' });
      gw.dictados.push(leerDictado(crudo));
      return enviarJson(res, 200, gw.vozTranscripcion);
    }
    if (clave === 'GET /api/v1/runtime/policy') {
      if (gw.politicaTexto === null) return enviarJson(res, 404, { detail: 'sin política' });
      return enviarJson(res, 200, gw.politicaTexto);
    }
    if (clave === 'POST /api/v1/runtime/events') {
      const eventos = (body && body.events) || [];
      gw.lotes.push(eventos.length);
      let r;
      if (typeof gw.ledger === 'function') r = gw.ledger(body);
      else if (gw.ledger) r = gw.ledger;
      else {
        const vistos = new Set(gw.eventosRecibidos.map((e) => e.event_id));
        const nuevos = eventos.filter((e) => !vistos.has(e.event_id));
        r = { accepted: nuevos.length, duplicates: eventos.length - nuevos.length, rejected: [] };
      }
      if (r && r.status) return enviarJson(res, r.status, { detail: 'no' });
      const rech = new Set((r && r.rejected) || []);
      for (const e of eventos) if (!rech.has(e.event_id)) gw.eventosRecibidos.push(e);
      return enviarJson(res, 200, r);
    }
    // Decisions waiting for the person, with their details (key "{mission}/{step}"); reservations always granted.
    if (path.startsWith('/api/v1/runtime/decisiones')) {
      const c = gw.casos || {};
      if (clave === 'GET /api/v1/runtime/decisiones') return enviarJson(res, 200, { decisiones: c.decisiones || [] });
      const m = /^\/api\/v1\/runtime\/decisiones\/([^/]+)\/([^/]+)(?:\/(reservar|soltar))?$/.exec(path);
      const d = m && (c.detallesDecision || {})[`${decodeURIComponent(m[1])}/${decodeURIComponent(m[2])}`];
      if (d && m[3] && req.method === 'POST') return enviarJson(res, 200, { ok: true });
      if (d && req.method === 'GET') return enviarJson(res, 200, d);
      return enviarJson(res, 404, { detail: 'decisión no encontrada' });
    }
    if (path.startsWith('/api/v1/runtime/missions') || clave === 'GET /api/v1/runtime/playbooks') {
      const c = gw.casos || {};
      if (clave === 'GET /api/v1/runtime/playbooks') return enviarJson(res, 200, { playbooks: c.playbooks || [] });
      if (clave === 'GET /api/v1/runtime/missions/pending') return enviarJson(res, 200, { pasos: c.pasos || [] });
      if (clave === 'GET /api/v1/runtime/missions/cambios') {
        const desde = Date.parse(url.searchParams.get('since') || '');
        if (gw.casosCambiados && !(desde >= gw.casosCambiados)) return enviarJson(res, 200, { cambiadas: (c.missions || []).map((m) => m.id) });
        return enviarJson(res, 204);
      }
      if (clave === 'GET /api/v1/runtime/missions') {
        const e = url.searchParams.get('estado');
        const filas = c.missions || [];
        const vivas = (m) => !['done', 'failed', 'canceled', 'expired'].includes(m.status);
        const lista = e === 'running' || e === 'vivas' ? filas.filter(vivas) : e === 'cerradas' ? filas.filter((m) => !vivas(m)) : filas;
        return enviarJson(res, 200, { missions: lista, ahora: new Date().toISOString(), jornada: c.jornada ?? null });
      }
      // Steps for this computer: reservations granted, results take the step off the pending list; every
      // call is kept in `pasosVistos` (with its step headers), loads in `cargas`, documents in `documentos`.
      const paso = /^\/api\/v1\/runtime\/missions\/steps\/([^/]+)\/(claim|release|result)$/.exec(path);
      if (paso && req.method === 'POST') {
        const id = decodeURIComponent(paso[1]);
        (c.pasosVistos ||= []).push({ paso: id, que: paso[2], body });
        if (paso[2] === 'result') c.pasos = (c.pasos || []).filter((x) => String(x.step_id) !== id);
        return enviarJson(res, 200, { ok: true });
      }
      if (clave === 'POST /api/v1/runtime/missions/carga') {
        (c.cargas ||= []).push(body);
        return enviarJson(res, 200, { ok: true });
      }
      const subida = /^\/api\/v1\/runtime\/missions\/([^/]+)\/documentos$/.exec(path);
      if (subida && req.method === 'POST') {
        (c.documentos ||= []).push({ mission: decodeURIComponent(subida[1]), nombre: body && body.nombre });
        return enviarJson(res, 200, { ok: true });
      }
      const m = /^\/api\/v1\/runtime\/missions\/([^/]+)(?:\/(metricas)|\/steps\/([^/]+)\/resolve)?$/.exec(path);
      if (m && req.method === 'POST' && m[3]) {
        (c.resoluciones ||= []).push({ mission: decodeURIComponent(m[1]), step: decodeURIComponent(m[3]), ...body });
        return enviarJson(res, 200, { ok: true });
      }
      const d = m && (c.detalles || {})[decodeURIComponent(m[1])];
      if (d && m[2]) return enviarJson(res, 200, d.metricas || { totales: null });
      if (d) return enviarJson(res, 200, d);
      return enviarJson(res, 404, { detail: 'caso no encontrado' });
    }
    if (clave === 'POST /api/v1/runtime/chat') {
      const n = gw.misionLegs++;
      const leg = typeof gw.mision === 'function' ? await gw.mision(n, body, req) : gw.mision[n];
      return servirStream(res, leg || { eventos: [{ type: 'delta', text: 'fin' }] });
    }
    if (clave === 'POST /api/v1/chat/completions') {
      const n = gw.modeloLlamadas++;
      const r = (typeof gw.modelo === 'function' ? await gw.modelo(n, body, req) : gw.modelo[n]) || { texto: 'ok' };
      if (r.status) return enviarJson(res, r.status, { detail: r.detail ?? 'fallo del modelo' });
      if (r.json) return enviarJson(res, 200, r.json);
      const chunks = [];
      const t = r.texto || '';
      for (let i = 0; i < t.length; i += 5) chunks.push({ choices: [{ delta: { content: t.slice(i, i + 5) } }] });
      (r.tool_calls || []).forEach((tc, i) => {
        chunks.push({ choices: [{ delta: { tool_calls: [{ index: i, id: tc.id, type: 'function', function: { name: tc.name, arguments: '' } }] } }] });
        chunks.push({ choices: [{ delta: { tool_calls: [{ index: i, function: { arguments: JSON.stringify(tc.arguments ?? {}) } }] } }] });
      });
      if (r.usage) chunks.push({ choices: [], usage: r.usage });
      return servirStream(res, { eventos: chunks, pausa: 0 });
    }
    const r = rutasDeTrabajo(req.method, path, url, body);
    if (r) return enviarJson(res, r[0], r[1]);
    return enviarJson(res, 404, { detail: 'ruta desconocida: ' + clave });
  }

  // Conversations, projects and agents, answered from the plain data above.
  function rutasDeTrabajo(metodo, path, url, body) {
    // The person's portal accesses (settings, "Conexiones").
    if (metodo === 'GET' && path === '/api/v1/portales/mis-accesos') return [200, { portales: gw.portales || [] }];
    if (metodo === 'POST' && path === '/api/v1/portales/cerrar-sesiones') return [200, { servidor: 1, equipo: [] }];
    const partes = path.split('/').slice(1).map(decodeURIComponent);
    if (partes[0] !== 'api' || partes[2] !== 'runtime') return null;
    const [, , , recurso, id, sub, subId] = partes;
    const resumen = (x) => {
      const resto = { ...x };
      for (const k of ['mensajes', 'plan', 'pendiente']) delete resto[k];
      return resto;
    };
    if (recurso === 'sessions') {
      if (metodo === 'GET' && !id) {
        const limite = Number(url.searchParams.get('limite')) || 30;
        const q = (url.searchParams.get('q') || '').toLowerCase();
        const lista = q
          ? gw.sesiones.filter((x) => (x.mensajes || []).some((m) => String(m.content).toLowerCase().includes(q)))
            .map((x) => ({ ...resumen(x), fragmento: (x.mensajes || []).find((m) => String(m.content).toLowerCase().includes(q)).content }))
          : gw.sesiones.map(resumen);
        return [200, lista.slice(0, limite)];
      }
      if (metodo === 'GET' && sub === 'consumo') return gw.consumos[id] ? [200, gw.consumos[id]] : [404, { detail: 'sin consumo' }];
      const ses = gw.sesiones.find((x) => String(x.id) === id);
      if (!ses) return [404, { detail: 'Esa conversación no existe.' }];
      if (metodo === 'GET' && !sub) return [200, ses];
      if (metodo === 'PATCH' && !sub) { ses.title = String(body && body.title); return [200, resumen(ses)]; }
      if (metodo === 'POST' && sub === 'branch') {
        const nueva = { ...ses, id: ses.id + '-v' + gw.sesiones.length, title: ses.title + ' (variante)', updated_at: new Date().toISOString() };
        gw.sesiones.unshift(nueva);
        return [200, resumen(nueva)];
      }
      return null;
    }
    if (recurso === 'projects') {
      const conRutas = (p, dev) => ({ ...p, rutas: (p.rutas || []).filter((r) => !r.device_id || r.device_id === dev) });
      if (metodo === 'GET' && !id) return [200, gw.proyectos.map((p) => conRutas(p, url.searchParams.get('device_id')))];
      if (metodo === 'POST' && !id) {
        const p = { id: 'proy-' + (gw.proyectos.length + 1), nombre: String(body && body.nombre), objetivo: String((body && body.objetivo) || ''), chats: 0, total_cost_usd: 0, rutas: [] };
        gw.proyectos.push(p);
        return [200, p];
      }
      const p = gw.proyectos.find((x) => String(x.id) === id);
      if (!p) return [404, { detail: 'Ese proyecto no existe.' }];
      if (metodo === 'PATCH' && !sub) { if (body && 'objetivo' in body) p.objetivo = body.objetivo; return [200, p]; }
      if (metodo === 'POST' && sub === 'paths') {
        const ruta = String(body && body.ruta);
        const fuera = !ruta.startsWith('~/') && !(body.home && ruta.startsWith(body.home));
        const r = { id: 'ruta-' + ((p.rutas || []).length + 1), rol: body.rol, ruta, estado: fuera ? 'fuera_de_politica' : 'ok',
          motivo: fuera ? 'La política solo admite carpetas de tu carpeta personal.' : null, device_id: body.device_id || null };
        p.rutas = [...(p.rutas || []), r];
        return [200, { estado: r.estado, motivo: r.motivo, aviso: null }];
      }
      if (metodo === 'DELETE' && sub === 'paths') { p.rutas = (p.rutas || []).filter((r) => r.id !== subId); return [204, undefined]; }
      if (metodo === 'GET' && sub === 'usage') {
        return [200, { proyecto: { nombre: p.nombre }, total_cost_usd: p.total_cost_usd || 0, periodo_dias: Number(url.searchParams.get('dias')) || 30,
          turnos: 0, entregables: 0, coste_por_entregable: null, por_conocimiento: [], presupuesto: null }];
      }
      return null;
    }
    if (recurso === 'agents') {
      if (metodo === 'GET' && !id) return [200, gw.agentes];
      if (metodo === 'GET' && sub === 'ficha') return gw.fichas[id] ? [200, { ficha: gw.fichas[id] }] : [404, { detail: 'sin ficha' }];
    }
    return null;
  }

  const oyente = (req, res) => {
    const partes = [];
    req.on('data', (c) => partes.push(c));
    req.on('end', () => {
      const crudo = Buffer.concat(partes);
      manejar(req, res, crudo.toString('utf8'), crudo).catch((e) => {
        try { enviarJson(res, 500, { detail: String(e && e.message) }); } catch { /* socket gone */ }
      });
    });
  };
  const server = tls ? https.createServer({ cert: tls.cert, key: tls.key }, oyente) : http.createServer(oyente);
  const sockets = new Set();
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  server.on('secureConnection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  // Socket upgrades: only the servers' terminal speaks WebSocket here.
  server.on('upgrade', (req, sock) => {
    if (!(gw.kelvo && gw.kelvo.actualizar(req, sock))) rechazar(sock, 404, 'Not Found');
  });
  // A port already taken rejects here instead of crashing the process.
  await new Promise((r, j) => {
    server.once('error', j);
    server.listen(port, host, () => { server.off('error', j); r(); });
  });
  gw.port = server.address().port;
  gw.url = `${tls ? 'https' : 'http'}://${host}:${gw.port}`;
  gw.cerrar = () => new Promise((r) => {
    for (const s of sockets) s.destroy();
    server.close(() => r());
  });
  return gw;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === fs.realpathSync(process.argv[1])) {
  const arg = (n) => {
    const i = process.argv.indexOf(n);
    return i >= 0 ? process.argv[i + 1] : null;
  };
  const cert = arg('--tls-cert');
  const key = arg('--tls-key');
  const tls = cert && key ? { cert: fs.readFileSync(cert), key: fs.readFileSync(key) } : null;
  const gw = await crearGatewayFalso({ tls, port: Number(arg('--port') || 0) });
  process.stdout.write(gw.port + '\n');
  const fin = () => gw.cerrar().then(() => process.exit(0));
  process.on('SIGTERM', fin);
  process.on('SIGINT', fin);
}
