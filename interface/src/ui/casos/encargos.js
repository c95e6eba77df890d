// The tray of process steps that only this person's computer can do. The desktop pulls the list, reserves a
// step before touching it, runs it with the local agent under the usual policy and confirmations, uploads
// what the run itself produced to the case file and reports a typed result; the gateway decides what follows.
import { aJson } from './procesos.js';
import { limpiar as limpiarProducidos, leerParaEntrega } from '../comun/deliverables.js';
import { invoke } from '../../platform/index.js';

export const NO_DISPONIBLE = 'Ese encargo ya no está disponible.';
export const EN_CURSO = 'Ese encargo ya está en curso.';
export const FALTAN_PACKS = (packs) =>
  `Este paso necesita en tu equipo: ${packs}. Actualiza ZOVA Desktop o pide a tu organización que lo conceda; el encargo queda esperando.`;
export const SUBIDA_FALLIDA = (nombre) => `No se pudo subir «${nombre}» al expediente del caso.`;
export const APLAZADO = 'Encargo aplazado: sigue esperándote.';
export const REPORTADO = 'Encargo reportado. El proceso continúa en el servidor.';
export const FALLO = 'El encargo falló: ';
export const TODOS = (n) => `Ejecutar los ${n} en mi equipo`;
export const A_LA_VEZ = (n) => (n > 1 ? `Hasta ${n} a la vez, como permite tu organización.` : 'Uno detrás de otro, como pide tu organización.');
export const REPORTADOS = 'Encargos reportados. Los procesos continúan en el servidor.';
export const FALLARON = (k, n, e) => `${k} de ${n} encargos fallaron: ${e}`;
export const APLAZADOS = 'Algunos encargos quedaron aplazados: siguen esperándote.';
export const EJECUTANDO = 'Ejecutando…';
export const AGENTE_AUSENTE = (nombre) =>
  `Este paso es de «${nombre}» y ese agente no está disponible en este equipo. Pide que te lo aprueben (o revisa tu conexión) y vuelve a reclamar el encargo.`;
export const MAX_SUBIDAS = 5;
const MAX_CHIPS = 8;
const MAX_BRIEF = 240;

const enc = encodeURIComponent;
const textoDe = (e) => (e && typeof e.message === 'string' && e.message) || String(e || 'error');
const nombreDe = (ruta) => String(ruta).split(/[\\/]/).filter(Boolean).pop() || String(ruta);

// The fields of the step that the process's conditions read: the last fenced block that holds a JSON object.
export function campos(texto) {
  const t = typeof texto === 'string' ? texto : '';
  const bloques = [...t.matchAll(/```(?:json)?[ \t]*\r?\n([\s\S]*?)```/gi)].map((m) => m[1]);
  for (let i = bloques.length - 1; i >= 0; i--) {
    try {
      const v = JSON.parse(bloques[i]);
      if (v && typeof v === 'object' && !Array.isArray(v)) return v;
    } catch { /* the previous block may be the one */ }
  }
  return {};
}

// Packs the step suggests for this computer that this computer does not have (null list: nothing judged).
export function packsQueFaltan(paso, propios) {
  if (!Array.isArray(propios)) return [];
  const faltan = [];
  for (const c of Array.isArray(paso?.capacidades_sugeridas) ? paso.capacidades_sugeridas : []) {
    if (!c || c.superficie !== 'desktop' || typeof c.herramienta !== 'string') continue;
    const pack = c.herramienta.split('.')[0];
    if (pack && !propios.includes(pack) && !faltan.includes(pack)) faltan.push(pack);
  }
  return faltan;
}

// The files one run produced on this computer, as its own tools reported writing them. Each run (each
// lane of a fan-out) has its own, so one lane never uploads another's documents.
export function createRegistroProducidos() {
  const rutas = [];
  return {
    anotar(ruta) {
      if (typeof ruta === 'string' && ruta.startsWith('/') && !rutas.includes(ruta)) rutas.push(ruta);
    },
    lista: () => [...rutas],
  };
}

// The step's agent is the one that works on it: the mission froze it for the step.
export async function prepararAgente(paso, agentes) {
  const id = paso?.agent_id;
  if (id === undefined || id === null || id === '') return { ok: true, cambiado: false };
  const igual = (a) => a && String(a.id) === String(id);
  if (igual(agentes?.actual)) return { ok: true, cambiado: false };
  const esta = () => (Array.isArray(agentes?.lista) ? agentes.lista : []).some(igual);
  if (!esta()) {
    try { await agentes?.cargar?.(); } catch { /* the list stays as it was */ }
  }
  if (!esta()) return { aplazar: AGENTE_AUSENTE(paso.agent || 'otro agente') };
  await agentes.elegir(id);
  return { ok: true, cambiado: true };
}

// A step's card, built as elements: every value from the gateway lands as text.
function tarjeta(doc, p, movil, enCurso) {
  const el = (tag, clase, texto) => {
    const n = doc.createElement(tag);
    if (clase) n.className = clase;
    if (texto !== undefined) n.textContent = texto;
    return n;
  };
  const caja = el('div', 'encargo');
  caja.dataset.step = String(p.step_id ?? '');
  caja.appendChild(el('div', 'encargo-titulo', String(p.title ?? '')));
  caja.appendChild(el('div', 'encargo-mision', String(p.mission_title ?? '') + (p.external_ref ? ` · ${p.external_ref}` : '')));
  const brief = String(p.brief ?? '').slice(0, MAX_BRIEF);
  if (brief) caja.appendChild(el('div', 'encargo-brief', brief));
  const caps = Array.isArray(p.capacidades_sugeridas) ? p.capacidades_sugeridas.filter(Boolean) : [];
  if (caps.length) {
    const fila = el('div', 'encargo-caps');
    fila.setAttribute('role', 'list');
    fila.setAttribute('aria-label', 'Capacidades sugeridas');
    for (const c of caps.slice(0, MAX_CHIPS)) {
      const chip = el('span', 'cap-chip' + (c.riesgo && c.riesgo !== 'safe' ? ' cap-riesgo' : ''), String(c.nombre || c.key || ''));
      chip.setAttribute('role', 'listitem');
      chip.title = `${c.herramienta ?? ''} · ${c.riesgo ?? ''}`;
      fila.appendChild(chip);
    }
    if (caps.length > MAX_CHIPS) fila.appendChild(el('span', 'cap-chip', `+${caps.length - MAX_CHIPS}`));
    caja.appendChild(fila);
  }
  const acciones = el('div', 'encargo-acciones');
  const boton = movil
    ? el('button', 'primary encargo-mandar', 'Mandar a mi escritorio')
    : el('button', 'primary encargo-run', enCurso ? EJECUTANDO : 'Ejecutar en mi equipo');
  boton.type = 'button';
  if (!movil && enCurso) boton.disabled = true;
  acciones.appendChild(boton);
  caja.appendChild(acciones);
  return caja;
}

export function createEncargos({
  transport, onEjecutar, onAviso = () => {}, onCambio = () => {}, doc = null, crearOrquestador = null,
  maxTareas = () => 1, capacidadesDelEquipo = null, leerArchivo = (ruta) => leerParaEntrega(ruta, invoke),
  esMovil = null, alMandarAlEscritorio = null, turnoEnCurso = () => false,
  panelId = 'encargosPanel', listaId = 'encargosList', botonId = 'encargosBtn', cerrarId = 'encargosClose',
} = {}) {
  let pendientes = [];
  let error = null;
  const enVuelo = new Set();
  let automatico = false;
  let lote = false;
  let listaCableada = null;
  let movil = null;
  const $ = (id) => (doc ? doc.getElementById(id) : null);
  const aviso = (tipo, t) => { try { onAviso(tipo, t); } catch { /* no status line */ } };
  const cambio = () => { try { onCambio(pendientes.length); } catch { /* painting only */ } };
  const esTelefono = () => {
    if (movil === null) { try { movil = !!(typeof esMovil === 'function' && esMovil()); } catch { movil = false; } }
    return movil;
  };
  const post = async (ruta, cuerpo) => aJson(await transport.authed(ruta, { method: 'POST', body: JSON.stringify(cuerpo ?? {}) }));

  async function recargar() {
    try {
      const j = await aJson(await transport.authed('/api/v1/runtime/missions/pending', { method: 'GET' }));
      pendientes = j && Array.isArray(j.pasos) ? j.pasos.filter((p) => p && typeof p === 'object') : [];
      error = null;
    } catch (e) {
      pendientes = [];
      error = textoDe(e);
    }
    return pendientes;
  }

  async function refrescar() {
    await recargar();
    if (esVisible()) pintar();
    cambio();
    return pendientes;
  }

  async function entregarDocumentos(paso, registro) {
    if (!paso.mission_id) return;
    for (const ruta of registro.lista().slice(0, MAX_SUBIDAS)) {
      try {
        const b64 = await leerArchivo(ruta);
        if (!b64) continue;
        await post(`/api/v1/runtime/missions/${enc(paso.mission_id)}/documentos`, { nombre: nombreDe(ruta), contenido_b64: b64 });
      } catch {
        aviso('warn', SUBIDA_FALLIDA(nombreDe(ruta)));
      }
    }
  }

  async function ejecutar(stepId, { carril = false } = {}) {
    const paso = pendientes.find((p) => String(p.step_id) === String(stepId));
    if (!paso) throw new Error(NO_DISPONIBLE);
    const id = String(paso.step_id);
    if (enVuelo.has(id)) throw new Error(EN_CURSO);
    let propios;
    try { propios = typeof capacidadesDelEquipo === 'function' ? capacidadesDelEquipo() : null; } catch { propios = null; }
    const faltan = packsQueFaltan(paso, propios);
    if (faltan.length) {
      aviso('warn', FALTAN_PACKS(faltan.join(', ')));
      return { aplazado: true, faltan };
    }
    enVuelo.add(id);
    // Its card says it runs, whichever road started it (its button, every step at once, by itself).
    if (esVisible()) pintar();
    try {
      await post(`/api/v1/runtime/missions/steps/${enc(id)}/claim`, {});
      limpiarProducidos();
      const registro = createRegistroProducidos();
      let r;
      try {
        r = await onEjecutar(paso, { registro, carril });
      } catch (e) {
        try {
          await post(`/api/v1/runtime/missions/steps/${enc(id)}/result`, { ok: false, error: textoDe(e) });
        } catch { /* the run's own error is the one the person needs */ }
        throw e;
      }
      r = r && typeof r === 'object' ? r : {};
      if (r.aplazado) {
        try { await post(`/api/v1/runtime/missions/steps/${enc(id)}/release`, {}); } catch { /* it expires on the server */ }
        return r;
      }
      // Uploaded before the report: a case must never continue elsewhere without its document.
      await entregarDocumentos(paso, registro);
      const resumen = typeof r.resumen === 'string' ? r.resumen : '';
      const propio = r.output && typeof r.output === 'object' ? r.output : {};
      const fallo = r.ok === false;
      await post(`/api/v1/runtime/missions/steps/${enc(id)}/result`, {
        ok: !fallo, output: { summary: resumen, ...campos(resumen), ...propio }, error: fallo ? (r.error || 'sin detalle') : null,
      });
      pendientes = pendientes.filter((p) => String(p.step_id) !== id);
      return r;
    } finally {
      enVuelo.delete(id);
      cambio();
    }
  }

  const ejecutarAhora = (stepId, opciones) => ejecutar(stepId, opciones);

  // A step that starts by itself: one at a time, and only while no turn runs (the person's typed turn and
  // the step's turn would share the chat). `alEmpezar` marks it started only when it really starts.
  async function ejecutarAutomatico(stepId, { alEmpezar = () => {} } = {}) {
    let ocupado;
    try { ocupado = automatico || enVuelo.size > 0 || !!turnoEnCurso(); } catch { ocupado = true; }
    if (ocupado) return { ocupado: true };
    automatico = true;
    try {
      const paso = pendientes.find((p) => String(p.step_id) === String(stepId));
      if (!paso) throw new Error(NO_DISPONIBLE);
      try { alEmpezar(paso); } catch { /* the caller's bookkeeping only */ }
      return await ejecutar(stepId);
    } finally {
      automatico = false;
    }
  }

  function limiteDeTareas() {
    try { return Math.max(1, Math.floor(Number(maxTareas())) || 1); } catch { return 1; }
  }

  async function ejecutarVarios(ids) {
    const vistos = new Set();
    const lista = [];
    for (const i of Array.isArray(ids) ? ids : []) {
      const k = String(i);
      if (vistos.has(k) || !pendientes.some((p) => String(p.step_id) === k)) continue;
      vistos.add(k);
      lista.push(k);
    }
    if (!lista.length) return { ok: true, carriles: [] };
    const limite = limiteDeTareas();
    if (typeof crearOrquestador !== 'function' || limite < 2 || lista.length < 2) {
      const carriles = [];
      for (const id of lista) {
        try {
          const r = await ejecutar(id);
          carriles.push({ id, estado: r && r.aplazado ? 'aplazado' : r && r.ok === false ? 'error' : 'ok', error: r && r.ok === false ? (r.error || null) : null });
        } catch (e) {
          carriles.push({ id, estado: 'error', error: textoDe(e) });
        }
      }
      return { ok: !carriles.some((c) => c.estado === 'error'), carriles, serie: true };
    }
    const etiqueta = (id) => {
      const p = pendientes.find((x) => String(x.step_id) === id);
      return (p && (p.title || p.step_key)) || id;
    };
    const orq = crearOrquestador({
      maxTareas: limite,
      // Each lane's start and end shows on its card.
      onCambio: () => { if (esVisible()) pintar(); },
      // Every lane runs its own turn: `carril` asks the runner for a mission client of its own.
      crearCarril: (id) => ({ id, etiqueta: etiqueta(id), ejecutar: () => ejecutar(id, { carril: true }) }),
    });
    const r = await orq.ejecutar(lista);
    try {
      await post('/api/v1/runtime/missions/carga', {
        pico_local: Math.min(limite, lista.length), espera_recurso_s: (r && r.espera_recurso_s) || 0,
      });
    } catch { /* a load report is only a measure */ }
    return r;
  }

  // ---- the panel ----

  function esVisible() {
    const p = $(panelId);
    return !!(p && !p.hidden);
  }

  function pintar(el = $(listaId)) {
    if (!el) return;
    const d = el.ownerDocument || doc;
    if (!pendientes.length) {
      const p = d.createElement('p');
      p.className = 'encargos-vacio';
      p.textContent = error ? `No se pudo consultar tus encargos: ${error}` : 'No tienes encargos pendientes.';
      el.replaceChildren(p);
      return;
    }
    const m = esTelefono();
    const tarjetas = pendientes.map((p) => tarjeta(d, p, m, enVuelo.has(String(p.step_id))));
    if (m || pendientes.length < 2) {
      el.replaceChildren(...tarjetas);
      return;
    }
    // Several steps: all of them at once, as many side by side as the policy allows.
    const barra = d.createElement('div');
    barra.className = 'encargos-lote';
    const todos = d.createElement('button');
    todos.type = 'button';
    todos.className = 'primary encargos-todos';
    todos.textContent = lote ? EJECUTANDO : TODOS(pendientes.length);
    todos.disabled = lote || enVuelo.size > 0;
    const nota = d.createElement('span');
    nota.className = 'encargos-lote-nota';
    nota.textContent = A_LA_VEZ(limiteDeTareas());
    barra.append(todos, nota);
    el.replaceChildren(barra, ...tarjetas);
  }

  async function alPulsarTodos() {
    const ids = pendientes.map((p) => String(p.step_id));
    lote = true;
    pintar();
    try {
      const r = (await ejecutarVarios(ids)) || {};
      const carriles = Array.isArray(r.carriles) ? r.carriles : [];
      const fallidos = carriles.filter((c) => c.estado === 'error');
      if (!carriles.length && r.ok === false) aviso('warn', r.error || FALLO);
      else if (fallidos.length) aviso('warn', FALLARON(fallidos.length, carriles.length, fallidos[0].error || 'sin detalle'));
      else if (carriles.some((c) => c.estado === 'aplazado')) aviso('warn', APLAZADOS);
      else aviso('ok', REPORTADOS);
    } catch (e) {
      aviso('warn', FALLO + textoDe(e));
    } finally {
      lote = false;
    }
    pintar();
    cambio();
  }

  async function alPulsarEjecutar(boton, id) {
    boton.disabled = true;
    boton.textContent = 'Ejecutando…';
    try {
      const r = await ejecutar(id);
      if (r && r.aplazado) {
        boton.disabled = false;
        boton.textContent = 'Ejecutar en mi equipo';
        aviso('warn', APLAZADO);
      } else {
        aviso('ok', REPORTADO);
      }
    } catch (e) {
      aviso('warn', FALLO + textoDe(e));
    }
    pintar();
    cambio();
  }

  function clic(e) {
    const t = e && e.target;
    if (!t || typeof t.closest !== 'function') return;
    const tarjetaEl = t.closest('.encargo');
    if (!tarjetaEl) return;
    const id = tarjetaEl.dataset.step;
    if (t.closest('.encargo-mandar')) {
      const paso = pendientes.find((p) => String(p.step_id) === id) || null;
      if (typeof alMandarAlEscritorio === 'function') alMandarAlEscritorio(id, paso);
      else doc?.dispatchEvent?.(new doc.defaultView.CustomEvent('zova:mandar-al-escritorio', { detail: { stepId: id, encargo: paso } }));
      return;
    }
    const boton = t.closest('.encargo-run');
    if (boton && !boton.disabled) alPulsarEjecutar(boton, id).catch(() => {});
  }

  function clicLista(e) {
    const t = e && e.target;
    const todos = t && typeof t.closest === 'function' ? t.closest('.encargos-todos') : null;
    if (todos) {
      if (!todos.disabled && !lote) alPulsarTodos().catch(() => {});
      return;
    }
    clic(e);
  }

  function montar() {
    const el = $(listaId);
    if (!el || listaCableada === el) return;
    el.addEventListener('click', clicLista);
    listaCableada = el;
  }

  function abrir() {
    montar();
    const p = $(panelId);
    if (p) p.hidden = false;
    pintar();
    return refrescar();
  }

  function cerrar() {
    const p = $(panelId);
    if (p) p.hidden = true;
  }

  function tecla(e) {
    if (e && e.key === 'Escape' && esVisible()) {
      e.preventDefault?.();
      cerrar();
      return true;
    }
    return false;
  }

  $(botonId)?.addEventListener('click', () => { if (esVisible()) cerrar(); else abrir().catch(() => {}); });
  $(cerrarId)?.addEventListener('click', () => cerrar());

  return {
    recargar, ejecutar, ejecutarVarios, ejecutarAhora, ejecutarAutomatico, pintar, refrescar, montar, campos, abrir, cerrar,
    tecla,
    get visible() { return esVisible(); },
    badge: () => (pendientes.length ? String(pendientes.length) : ''),
    get enVuelo() { return new Set(enVuelo); },
    get pendientes() { return pendientes; },
    get error() { return error; },
  };
}
