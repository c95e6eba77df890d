// "ZOVA Desktop" on the phone: which of the person's desktops is being entered, whether it answers now, and
// only then the orders. The last heartbeat is context; only an acknowledged ping opens the door, and the
// server refuses every other verb without one.
import { createEspejo } from './espejo.js';

export const PING_MS = 30000;
export const ESPERA_PING_MS = 12000;
export const SONDEO_PING_MS = 800;
export const SEGUIR_MS = 3000;
export const LLAMADA_MS = 15000;
export const LLAMADAS = 4;
export const FRESCO_MS = 300000;
export const TEXTO_ESTADO = Object.freeze({
  responde: 'Responde ahora', late: 'Está encendido, pero aún no contesta', sin_senal: 'Sin señal',
});
export const NO_RESPONDE = 'Tu escritorio no está respondiendo.';
export const DEJO_DE_RESPONDER = 'Tu escritorio dejó de responder.';
export const SIN_RESPUESTA = 'Tu escritorio dejó de responder: vuelve a entrar.';
export const NADA_MANDADO = 'No se mandó nada.';
export const CONFIRMA_MANDAR = 'Mandar esto a tu equipo';
export const ESCRIBE = 'Escribe qué quieres pedirle.';

const enc = encodeURIComponent;
const FINAL_NO = new Set(['pendiente', 'entregada']);

export function estadoDe(equipo, { ahora = Date.now() } = {}) {
  if (!equipo) return 'sin_senal';
  if (equipo.vinculo) return 'responde';
  const t = Date.parse(equipo.ultimo_latido);
  return Number.isFinite(t) && ahora - t < FRESCO_MS ? 'late' : 'sin_senal';
}

export function desdeElLatido(iso, ahora = Date.now()) {
  const t = Date.parse(iso);
  if (!iso || !Number.isFinite(t)) return 'nunca ha latido';
  const s = Math.round(Math.max(0, ahora - t) / 1000);
  if (s < 90) return `último latido hace ${s} s`;
  const m = Math.round(s / 60);
  if (m < 60) return `último latido hace ${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return `último latido hace ${h} h`;
  return `último latido hace ${Math.floor(h / 24)} d`;
}

// One row of the list, as an element: disabled when the desktop has no signal.
export function tarjetaEquipo(equipo, ahora, doc = globalThis.document) {
  const e = equipo || {};
  const estado = estadoDe(e, { ahora });
  const b = doc.createElement('button');
  b.type = 'button';
  b.className = `eq-fila eq-${estado}`;
  b.dataset.equipo = String(e.id ?? '');
  b.disabled = estado === 'sin_senal';
  const linea = (clase, t) => { const s = doc.createElement('span'); s.className = clase; s.textContent = t; return s; };
  b.append(linea('eq-nombre', String(e.nombre || 'Equipo')), linea('eq-plataforma', `${e.plataforma ?? ''} · ${e.version || 'sin versión'}`),
    linea('eq-estado', TEXTO_ESTADO[estado]), linea('eq-latido', desdeElLatido(e.ultimo_latido, ahora)));
  return b;
}

async function leer(transport, path, opciones) {
  const res = await transport.authed(path, opciones);
  if (res.status === 204) return null;
  let j;
  try { const t = await res.text(); j = t ? JSON.parse(t) : null; } catch { j = null; }
  if (!res.ok) {
    const d = j && typeof j === 'object' ? j.detail : undefined;
    const m = d && typeof d === 'object' ? (d.message || null) : (typeof d === 'string' ? d : null);
    const err = new Error(m || `Error ${res.status}`);
    err.code = d && typeof d === 'object' ? (d.code ?? null) : null;
    throw err;
  }
  return j;
}

export function createMiEquipo({
  transport, doc = null, onAviso = () => {}, pedirBiometria = null, confirmar = null, timers = globalThis,
  ahora = () => Date.now(), listaId = 'miEquipoList', panelId = 'miEquipoPanel', deviceId = () => null,
} = {}) {
  let equipos = [];
  let elegido = null;
  let estado = null;
  let comprobando = false;
  let llamando = 0;
  let orden = null;
  let texto = '';
  let encargo = null;
  let armado = false; // "Mandar" pressed once: the question is on screen
  // Every choice, leave or failure turns the page: whatever an older await brings back is dropped.
  let llamada = 0;
  let renovacion = null;
  let seguimiento = null;
  const $ = (id) => (doc ? doc.getElementById(id) : null);
  const aviso = (tipo, t) => { try { onAviso(tipo, t); } catch { /* no status line */ } };
  const dormir = (ms) => new Promise((r) => { timers.setTimeout(r, ms); });
  const get = (p) => leer(transport, p, { method: 'GET' });
  const post = (p, b) => leer(transport, p, { method: 'POST', body: JSON.stringify(b ?? {}) });
  const espejo = createEspejo({ transport, doc, timers, onCambio: () => pintar() });
  const actual = () => equipos.find((e) => String(e.id) === String(elegido)) || null;

  async function listar() {
    const j = await get('/api/v1/runtime/mis-equipos');
    return (Array.isArray(j?.equipos) ? j.equipos : []).filter((e) => e && e.mando);
  }

  // Only lists: at start-up nobody reads the list yet, and asking would make every desktop beat fast.
  async function cargar() {
    equipos = await listar();
    return equipos;
  }

  // A desktop learns it should beat fast only at its next heartbeat: ask the others while the person reads
  // the list. This device never asks itself.
  async function despertar() {
    let propio = null;
    try { propio = deviceId(); } catch { propio = null; }
    const otros = equipos.filter((e) => propio === null || propio === undefined || String(e.id) !== String(propio));
    await Promise.all(otros.map((e) => post(`/api/v1/runtime/mis-equipos/${enc(e.id)}/atento`, {}).catch(() => {})));
  }

  // Follows a ping until it is done, or ends otherwise, or 12 s pass; null when the page turned meanwhile.
  async function esperarPing(id, n) {
    const limite = ahora() + ESPERA_PING_MS;
    while (ahora() < limite) {
      await dormir(SONDEO_PING_MS);
      if (n !== llamada) return null;
      const j = await get(`/api/v1/runtime/ordenes/${enc(id)}`);
      if (n !== llamada) return null;
      const e = j?.orden?.estado;
      if (e === 'hecha') return 'hecha';
      if (!FINAL_NO.has(e)) return 'otro';
    }
    return 'tiempo';
  }

  function pararRenovacion() {
    if (renovacion !== null) timers.clearTimeout(renovacion);
    renovacion = null;
  }

  function programarRenovacion(n) {
    pararRenovacion();
    renovacion = timers.setTimeout(() => { renovacion = null; renovar(n).catch(() => {}); }, PING_MS);
  }

  async function renovar(n) {
    if (n !== llamada || estado !== 'responde') return;
    let r;
    try {
      const j = await post('/api/v1/runtime/ordenes', { equipo_id: elegido, verbo: 'ping' });
      if (n !== llamada) return;
      // Polled like the first ping: a desktop that answers at its next beat is not gone.
      r = await esperarPing(j?.orden?.id, n);
    } catch {
      r = 'fallo';
    }
    if (r === null || n !== llamada) return;
    if (r === 'hecha') { programarRenovacion(n); return; }
    estado = 'sin_senal';
    aviso('warn', DEJO_DE_RESPONDER);
    pintar();
  }

  async function comprobar(id) {
    const n = ++llamada;
    pararRenovacion();
    elegido = id;
    estado = 'late';
    comprobando = true;
    llamando = 0;
    pintar();
    try {
      await post(`/api/v1/runtime/mis-equipos/${enc(id)}/atento`, {}).catch(() => {});
      if (n !== llamada) return;
      if (!actual()?.escuchando) {
        for (let i = 1; i <= LLAMADAS; i++) {
          try {
            const lista = await listar();
            if (n !== llamada) return;
            if (lista.length) equipos = lista;
          } catch { /* the list stays as it was */ }
          if (actual()?.escuchando) break;
          llamando = (LLAMADA_MS / 1000) * i;
          pintar();
          await dormir(LLAMADA_MS);
          if (n !== llamada) return;
        }
      }
      const j = await post('/api/v1/runtime/ordenes', { equipo_id: id, verbo: 'ping' });
      if (n !== llamada) return;
      const r = await esperarPing(j?.orden?.id, n);
      if (r === null) return;
      if (r === 'hecha') {
        estado = 'responde';
        const e = actual();
        if (e) e.vinculo = true;
        programarRenovacion(n);
        return;
      }
      estado = estadoDe(actual(), { ahora: ahora() });
    } catch (e) {
      if (n !== llamada) return;
      aviso('warn', (e && e.message) || 'No se pudo hablar con ese equipo.');
      estado = 'sin_senal';
    } finally {
      if (n === llamada) {
        comprobando = false;
        llamando = 0;
        pintar();
      }
    }
  }

  function pararSeguimiento() {
    if (seguimiento !== null) timers.clearTimeout(seguimiento);
    seguimiento = null;
  }

  function seguir(n) {
    pararSeguimiento();
    seguimiento = timers.setTimeout(async () => {
      seguimiento = null;
      let j;
      try { j = await get(`/api/v1/runtime/ordenes/${enc(orden?.id)}`); } catch { j = null; }
      if (n !== llamada || !orden) return;
      const o = j?.orden;
      if (!o || FINAL_NO.has(o.estado)) { seguir(n); return; }
      orden = o;
      const sid = o.resultado?.session_id;
      if (sid && sid !== espejo.sesion) await espejo.abrir(sid).catch(() => 0);
      else await espejo.refrescar().catch(() => 0);
      if (n !== llamada) return;
      espejo.mirar({ vivo: false });
      pintar();
    }, SEGUIR_MS);
  }

  // dialogo: the question was already on screen and answered here (the second press of "Mandar").
  async function mandar(verbo, carga = {}, { dialogo = false } = {}) {
    const n = llamada;
    if (!elegido || estado !== 'responde') { aviso('warn', NO_RESPONDE); return null; }
    let confirmadoCon = null;
    if (verbo === 'turno') {
      let r;
      if (typeof pedirBiometria === 'function') {
        try { r = await pedirBiometria(CONFIRMA_MANDAR); } catch { r = undefined; }
      }
      if (r === false) { aviso('warn', NADA_MANDADO); return null; }
      if (r === true) confirmadoCon = 'biometria';
      else if (dialogo) confirmadoCon = 'dialogo';
      else {
        // "dialogo" is recorded only when a dialog was really shown.
        let si;
        try { si = typeof confirmar === 'function' && (await confirmar(CONFIRMA_MANDAR)) === true; } catch { si = false; }
        if (!si) { aviso('warn', NADA_MANDADO); return null; }
        confirmadoCon = 'dialogo';
      }
      if (n !== llamada) return null;
    }
    const c = { ...(carga || {}) };
    if (verbo === 'turno' && espejo.sesion) c.session_id = espejo.sesion;
    const cuerpo = { equipo_id: elegido, verbo, carga: c };
    if (confirmadoCon) cuerpo.confirmado_con = confirmadoCon;
    try {
      const j = await post('/api/v1/runtime/ordenes', cuerpo);
      if (n !== llamada) return null;
      orden = j?.orden || { verbo, estado: 'pendiente' };
      if (verbo === 'turno') espejo.mirar({ vivo: true });
      seguir(n);
      pintar();
      return orden;
    } catch (e) {
      if (n !== llamada) return null;
      if (e && e.code === 'escritorio_sin_respuesta') {
        estado = 'sin_senal';
        pararRenovacion();
        aviso('warn', SIN_RESPUESTA);
      } else {
        aviso('warn', (e && e.message) || 'No se pudo mandar la orden.');
      }
      pintar();
      return null;
    }
  }

  function salir() {
    llamada++;
    pararRenovacion();
    pararSeguimiento();
    espejo.parar();
    elegido = null;
    estado = null;
    orden = null;
    comprobando = false;
    llamando = 0;
    armado = false;
    pintar();
  }

  async function mirarHilo(id) {
    const n = llamada;
    const s = await espejo.sesionDe(id);
    if (n !== llamada) return;
    await espejo.abrir(s);
    if (n !== llamada) return;
    espejo.mirar({ vivo: false });
    pintar();
  }

  // ---- screens ----

  function pintar(el = $(listaId)) {
    if (!el) return;
    const d = el.ownerDocument || doc;
    const nodo = (tag, clase, t, id) => {
      const x = d.createElement(tag);
      if (clase) x.className = clase;
      if (t !== undefined) x.textContent = t;
      if (id) x.id = id;
      if (tag === 'button') x.type = 'button';
      return x;
    };
    const ahoraMs = ahora();
    const e = actual();
    if (!elegido) {
      if (!equipos.length) { el.replaceChildren(nodo('p', 'eq-vacio', 'No tienes ningún escritorio enrolado.')); return; }
      el.replaceChildren(nodo('p', 'eq-intro', 'Aquí actúas sobre tu escritorio. Lo que se decide o se consulta no lo necesita: eso está en tu teléfono.'),
        ...equipos.map((x) => tarjetaEquipo(x, ahoraMs, d)));
      return;
    }
    const nombre = String(e?.nombre || 'Equipo');
    if (comprobando || estado !== 'responde') {
      const partes = [nodo('button', 'ghost', '‹ Mis equipos', 'eqVolver'), nodo('h3', 'eq-titulo', nombre),
        nodo('p', 'eq-plataforma', `${e?.plataforma ?? ''} · ${e?.version || 'sin versión'}`),
        nodo('p', 'eq-latido', desdeElLatido(e?.ultimo_latido, ahoraMs)),
        nodo('p', 'eq-estado', comprobando ? 'Llamando a tu equipo…' + (llamando ? ` (${llamando} s)` : '') : TEXTO_ESTADO[estado] || TEXTO_ESTADO.sin_senal)];
      if (estado !== 'responde') partes.push(nodo('p', 'eq-aviso', 'No puedes mandar hasta que tu equipo responda. Compruébalo: tiene que estar encendido y con ZOVA abierto.'));
      const entrar = nodo('button', 'primary', 'Entrar a este equipo', 'eqEntrar');
      entrar.disabled = estado !== 'responde';
      partes.push(entrar);
      el.replaceChildren(...partes);
      return;
    }
    const partes = [nodo('button', 'ghost', '‹ Salir del equipo', 'eqSalir'),
      nodo('div', 'eq-banda', `ZOVA Desktop · ${nombre} · ${desdeElLatido(e?.ultimo_latido, ahoraMs)} · ${TEXTO_ESTADO.responde}`),
      nodo('p', 'eq-nota', 'Esto lo ejecuta ese equipo, no tu teléfono.')];
    const rotulo = nodo('label', 'eq-rotulo', 'Pídele algo a tu agente en ese equipo');
    rotulo.htmlFor = 'eqTexto';
    const area = nodo('textarea', 'eq-campo', undefined, 'eqTexto');
    area.value = texto;
    area.rows = 3;
    const botones = nodo('div', 'eq-botones');
    botones.append(nodo('button', 'primary', armado ? '¿Mandar esto a tu equipo? Pulsa otra vez' : 'Mandar', 'eqMandar'),
      nodo('button', 'ghost', 'Detener lo que esté haciendo', 'eqDetener'));
    partes.push(rotulo, area, botones);
    if (encargo) {
      const caja = nodo('div', 'eq-encargo');
      caja.append(nodo('p', '', 'Traes un encargo del proceso' + (encargo.titulo ? `: ${encargo.titulo}` : '') + '.'),
        nodo('button', 'primary', 'Ejecutarlo en este equipo', 'eqEncargo'));
      partes.push(caja);
    }
    if (orden) {
      partes.push(nodo('p', 'eq-orden', `${orden.verbo} · ${orden.estado}` + (orden.motivo ? ` · ${orden.motivo}` : '')));
      if (orden.resultado?.resumen) partes.push(nodo('p', 'eq-resumen', String(orden.resultado.resumen)));
    }
    const caja = nodo('div', 'eq-espejo', undefined, 'eqEspejo');
    espejo.pintarEn(caja);
    partes.push(caja);
    el.replaceChildren(...partes);
  }

  function clic(ev) {
    const t = ev?.target;
    if (!t || typeof t.closest !== 'function') return;
    if (t.closest('#eqVolver') || t.closest('#eqSalir')) { salir(); return; }
    if (t.closest('#eqEntrar')) { pintar(); mirarHilo(elegido).catch(() => {}); return; }
    if (t.closest('#eqMandar')) {
      const v = texto.trim();
      if (!v) { aviso('warn', ESCRIBE); return; }
      if (!armado && typeof pedirBiometria !== 'function') { armado = true; pintar(); return; }
      armado = false;
      texto = '';
      mandar('turno', { texto: v }, { dialogo: true }).catch(() => {});
      pintar();
      return;
    }
    if (t.closest('#eqDetener')) { mandar('detener').catch(() => {}); return; }
    if (t.closest('#eqEncargo') && encargo) {
      const paso = encargo;
      mandar('ejecutar_encargo', { step_id: paso.step_id }).then((o) => { if (o && encargo === paso) { encargo = null; pintar(); } }).catch(() => {});
      return;
    }
    const fila = t.closest('.eq-fila');
    if (fila && !fila.disabled) comprobar(fila.dataset.equipo).catch(() => {});
  }

  function entrada(ev) {
    if (ev?.target?.id === 'eqTexto') {
      texto = String(ev.target.value ?? '');
      if (armado) { armado = false; pintar(); }
    }
  }

  function apuntarEncargo(stepId, paso) {
    encargo = { step_id: stepId, titulo: paso?.title || paso?.titulo || '' };
    pintar();
  }

  async function mostrar(visible) {
    const p = $(panelId);
    if (p) p.hidden = !visible;
    if (!visible) { salir(); return; }
    try { await cargar(); } catch { /* the list stays as it was */ }
    pintar();
    await despertar();
  }

  return {
    cargar, comprobar, mandar, salir, pintar, clic, entrada, mostrar, mirarHilo, espejo, apuntarEncargo,
    get estado() { return estado; },
    get equipos() { return equipos; },
    get elegido() { return elegido; },
    get orden() { return orden; },
    get encargo() { return encargo; },
    get comprobando() { return comprobando; },
  };
}
