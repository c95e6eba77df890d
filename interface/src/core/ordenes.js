// Orders the person's phone leaves for this desktop. Nothing is pushed: the heartbeat says how many wait and
// which beat period the server wants; this module fetches them, runs them with the computer's usual
// capabilities and acknowledges every one, done or failed, with its reason.

export const RITMO_INICIAL_MS = 60000;
export const SIN_EJECUTOR = 'este equipo no conoce esa orden';
export const OCUPADO = 'el equipo está ocupado';
export const ACUSE_FALLIDO = 'No se pudo confirmar una orden de tu teléfono.';
export const DESCONECTADO = 'Tu teléfono ya no puede mandar sobre este equipo.';
export const DESCONEXION_FALLIDA = 'No se pudo desconectar el mando.';
export const DETENIDA = 'el turno se detuvo';
export const NOTA_TELEFONO = 'Desde tu teléfono';
// The band hides when the phone has not pinged for about a minute (it renews every 30 s).
export const BANDA_SIN_PING_MS = 65000;
const MAX_TERMINADAS = 200;
// Stop and ping answer at once, even while a long order runs in the serial queue.
const LARGAS = new Set(['turno', 'ejecutar_encargo']);

const enc = encodeURIComponent;
const textoDe = (e) => String((e && e.message) || e || 'error').slice(0, 160);
const dosCifras = (n) => String(n).padStart(2, '0');

// The period the server asks for, in ms, or null when it must change nothing: absent, zero or below zero
// (a client never speeds up on an odd field); a value that is not a number means the default minute.
export function ritmoPedido(valor) {
  if (valor === undefined || valor === null || valor === 0) return null;
  const n = typeof valor === 'number' ? valor : NaN;
  if (Number.isFinite(n) && n <= 0) return null;
  const s = Number.isFinite(n) ? n : 60;
  return Math.max(5, Math.min(300, s)) * 1000;
}

export function createOrdenes({
  transport, doc = null, onAviso = () => {}, ejecutores = {}, timers = globalThis, ahora = () => Date.now(),
} = {}) {
  const enVuelo = new Set();
  const encoladas = new Set();
  // id → {cuerpo, acusada}: an order runs once; one whose acknowledgement failed is acknowledged again.
  const terminadas = new Map();
  let pidiendo = false;
  let ritmoMs = RITMO_INICIAL_MS;
  let retemporizar = null;
  let cola = Promise.resolve();
  let detenciones = 0; // stops run so far: a long order queued before one of them never starts
  let banda = { el: null, desde: null, ultimo: 0, timer: null, equipo: null };

  const aviso = (tipo, t) => { try { onAviso(tipo, t); } catch { /* no status line */ } };

  async function pedir(path, opciones) {
    const res = await transport.authed(path, opciones);
    if (!res.ok) throw new Error(String(res.status));
    if (res.status === 204) return null;
    const t = await res.text();
    return t ? JSON.parse(t) : null;
  }

  function recibir(r) {
    const latido = r && typeof r === 'object' ? r : {};
    const ms = ritmoPedido(latido.siguiente_latido_s);
    if (retemporizar && ms !== null && ms !== ritmoMs) {
      ritmoMs = ms;
      try { retemporizar(ms); } catch { /* the heartbeat keeps its period */ }
    }
    const n = Number(latido.ordenes);
    const anunciadas = Number.isFinite(n) && n > 0 ? n : 0;
    if (anunciadas > 0) recoger().catch(() => {});
    return anunciadas;
  }

  async function recoger() {
    if (pidiendo) return [];
    pidiendo = true;
    let lista;
    try {
      const j = await pedir('/api/v1/runtime/ordenes', { method: 'GET' });
      lista = j && Array.isArray(j.ordenes) ? j.ordenes : [];
    } catch {
      pidiendo = false;
      return [];
    }
    try {
      // In the order given: a stop then a new request is a sequence. Long orders wait their turn in one
      // queue; a stop or a ping behind them is not held up by it.
      for (const o of lista) {
        if (o && LARGAS.has(o.verbo)) {
          // Listed again while it waits or runs: it is already on its way.
          if (encoladas.has(o.id) || enVuelo.has(o.id)) continue;
          const pedida = detenciones;
          encoladas.add(o.id);
          cola = cola.then(() => {
            encoladas.delete(o.id);
            return ejecutar(o, { detenidaSi: () => detenciones > pedida });
          }).catch(() => {});
        } else {
          if (o && o.verbo === 'detener') detenciones++;
          await ejecutar(o);
        }
      }
    } finally {
      pidiendo = false;
    }
    return lista;
  }

  async function acusar(id, cuerpo) {
    try {
      await pedir(`/api/v1/runtime/ordenes/${enc(id)}/acuse`, { method: 'POST', body: JSON.stringify(cuerpo) });
      const t = terminadas.get(id);
      if (t) t.acusada = true;
    } catch {
      aviso('warn', ACUSE_FALLIDO);
    }
  }

  async function ejecutar(orden, { detenidaSi = () => false } = {}) {
    const o = orden && typeof orden === 'object' ? orden : {};
    const id = o.id;
    if (id === undefined || id === null || id === '' || enVuelo.has(id)) return;
    // Ran already, its acknowledgement was lost: acknowledge again, never run it twice.
    const hecha = terminadas.get(id);
    if (hecha) {
      if (hecha.acusada) return;
      enVuelo.add(id);
      try { await acusar(id, hecha.cuerpo); } finally { enVuelo.delete(id); }
      return;
    }
    enVuelo.add(id);
    let cuerpo;
    try {
      const f = Object.hasOwn(ejecutores, o.verbo) ? ejecutores[o.verbo] : null;
      if (detenidaSi()) {
        cuerpo = { ok: false, resultado: {}, motivo: DETENIDA };
      } else if (typeof f !== 'function') {
        cuerpo = { ok: false, resultado: {}, motivo: SIN_EJECUTOR };
      } else {
        try {
          const r = await f(o.carga && typeof o.carga === 'object' ? o.carga : {}, o);
          const resultado = r && typeof r === 'object' ? r : {};
          const motivo = resultado.motivo;
          cuerpo = { ok: resultado.ok !== false, resultado, motivo: motivo === undefined || motivo === '' ? null : motivo };
        } catch (e) {
          cuerpo = { ok: false, resultado: {}, motivo: textoDe(e) };
        }
      }
      terminadas.set(id, { cuerpo, acusada: false });
      if (terminadas.size > MAX_TERMINADAS) terminadas.delete(terminadas.keys().next().value);
    } finally {
      enVuelo.delete(id);
    }
    await acusar(id, cuerpo);
  }

  // ---- the band above the composer ----

  function elBanda() {
    if (!doc) return null;
    if (banda.el && banda.el.isConnected) return banda.el;
    let el = doc.getElementById('ordBanda');
    if (!el) {
      el = doc.createElement('div');
      el.id = 'ordBanda';
      el.className = 'ord-banda';
      el.hidden = true;
      const texto = doc.createElement('span');
      texto.className = 'ord-banda-texto';
      const boton = doc.createElement('button');
      boton.type = 'button';
      boton.id = 'ordDesconectar';
      boton.className = 'ghost';
      boton.textContent = 'Desconectar';
      boton.addEventListener('click', () => { desconectar().catch(() => {}); });
      el.append(texto, boton);
      const form = doc.getElementById('composer');
      if (form && form.parentNode) form.parentNode.insertBefore(el, form);
      else doc.body.appendChild(el);
    }
    banda.el = el;
    return el;
  }

  function ocultarBanda() {
    if (banda.timer !== null) { timers.clearTimeout(banda.timer); banda.timer = null; }
    banda.desde = null;
    if (banda.el) banda.el.hidden = true;
  }

  function vigilarBanda() {
    if (banda.timer !== null) timers.clearTimeout(banda.timer);
    banda.timer = timers.setTimeout(() => {
      banda.timer = null;
      if (ahora() - banda.ultimo >= BANDA_SIN_PING_MS) ocultarBanda();
      else vigilarBanda();
    }, BANDA_SIN_PING_MS);
  }

  function pintarBanda(equipo, desde) {
    const el = elBanda();
    if (!el) return;
    banda.equipo = equipo;
    if (desde === null || desde === undefined) { ocultarBanda(); return; }
    const t = Date.parse(desde);
    if (!Number.isFinite(t)) return;
    banda.ultimo = ahora();
    // The phone renews its ping every 30 s: the band keeps the time it first connected.
    if (banda.desde === null) banda.desde = t;
    const d = new Date(banda.desde);
    el.querySelector('.ord-banda-texto').textContent =
      `Tu teléfono está conectado a este equipo desde las ${dosCifras(d.getHours())}:${dosCifras(d.getMinutes())}.`;
    el.hidden = false;
    vigilarBanda();
  }

  async function desconectar() {
    try {
      await pedir(`/api/v1/runtime/mis-equipos/${enc(banda.equipo ?? '')}/desconectar`, { method: 'POST', body: '{}' });
    } catch {
      aviso('warn', DESCONEXION_FALLIDA);
      return false;
    }
    aviso('ok', DESCONECTADO);
    ocultarBanda();
    return true;
  }

  return {
    recibir, recoger, ejecutar, banda: pintarBanda, desconectar,
    conRitmo(f) { retemporizar = typeof f === 'function' ? f : null; },
    // Resolves when the long orders queued so far have ended (and their acknowledgements were sent).
    inactivo: () => cola,
    get ritmoMs() { return ritmoMs; },
    get enVuelo() { return new Set(enVuelo); },
    get conectadoDesde() { return banda.desde; },
  };
}

// The executors by verb. `ocupado` tells whether a turn runs now (typed here, or another order).
export function ejecutoresDe({
  mission, agent, encargos = null, ui = null, alConectar = null, ocupado = () => false, version = () => null,
  ahora = () => Date.now(), marcarOcupado = null,
} = {}) {
  const sinFallo = (f) => { try { return f(); } catch { return undefined; } };
  return {
    async ping(carga, orden) {
      const id = orden && orden.id;
      try { await alConectar?.(id ? new Date(ahora()).toISOString() : null); } catch { /* the band is only a hint */ }
      let v;
      try { v = version() ?? null; } catch { v = null; }
      return { ok: true, version: v };
    },
    async detener() {
      sinFallo(() => agent?.stop?.());
      sinFallo(() => mission?.stop?.());
      sinFallo(() => ui?.abortPending?.());
      return { ok: true };
    },
    async turno(carga) {
      const texto = typeof carga?.texto === 'string' ? carga.texto.trim() : '';
      if (!texto) return { ok: false, motivo: 'sin texto' };
      if (ocupado()) return { ok: false, motivo: OCUPADO };
      const sesion = carga.session_id ? String(carga.session_id) : null;
      if (sesion) sinFallo(() => mission.resume(sesion));
      sinFallo(() => ui?.note?.(NOTA_TELEFONO));
      const tools = Array.isArray(agent?.declaredTools) ? agent.declaredTools : [];
      let r;
      sinFallo(() => marcarOcupado?.(true));
      try {
        // Confirmations of this turn go to the dialog at the desk, as for a typed one.
        r = tools.length ? await mission.send(texto, { tools }) : await agent.send(texto);
      } finally {
        sinFallo(() => marcarOcupado?.(false));
      }
      r = r && typeof r === 'object' ? r : {};
      if (r.aborted) return { ok: false, motivo: DETENIDA };
      const ok = r.ok === true;
      return {
        ok,
        resumen: String(r.text ?? '').slice(0, 2000),
        session_id: mission?.sessionId || sesion || null,
        motivo: ok ? null : (r.error || 'el turno no se pudo completar'),
      };
    },
    async ejecutar_encargo(carga) {
      const paso = carga?.step_id;
      if (paso === undefined || paso === null || paso === '') return { ok: false, motivo: 'sin encargo' };
      if (ocupado()) return { ok: false, motivo: OCUPADO };
      if (!encargos || typeof encargos.ejecutarAhora !== 'function') throw new Error(SIN_EJECUTOR);
      const r = (await encargos.ejecutarAhora(paso)) || {};
      if (r.aplazado) return { ok: false, motivo: 'el encargo se aplazó' };
      return { ...r, ok: r.ok !== false };
    },
  };
}
