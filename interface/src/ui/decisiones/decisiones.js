// "Decisiones": the open human gates waiting for this person, each resolved on the server. A decision is
// reserved while it is open, renewed while it is shown and released on closing, so two people looking at the
// same gate know it at once and a put-away screen never blocks a process.
import {
  tarjetaDecision, faltantes, plantillaNota, TEXTO_RECHAZO, avisoResolucion, confirmarResolucion, cuerpoResolucion,
  pideSegundaPulsacion,
  NO_CONFIRMADA,
} from '../casos/decision.js';
import { escapar } from '../../comun/html.js';
import { aJson } from '../casos/procesos.js';
import { pintarMarcado } from '../comun/marcado.js';
import { base64DeBytes } from '../../comun/base64.js';

export const RENUEVA_MS = 60000;
export const REFRESCO_MS = 15000;
export const VIGIA_MS = 20000;
export const OTRA_PERSONA = 'Otra persona está resolviendo esta decisión ahora mismo.';
export const ULTIMA_PAGINA = 'Esa era la última página.';
export const NO_SE_VE = 'Este documento no se puede ver aquí. Bájalo desde el caso.';
export const VACIA = 'Ningún proceso te está esperando.';

const enc = encodeURIComponent;
const clave = (d) => `${d?.mission_id}:${d?.step_key}`;

export function espera(segundos) {
  const s = Number(segundos);
  if (!Number.isFinite(s) || s < 60) return 'ahora mismo';
  const m = Math.round(s / 60);
  if (m < 60) return `hace ${m} min`;
  const h = Math.floor(m / 60);
  if (h < 24) return `hace ${h} h`;
  return `hace ${Math.floor(h / 24)} d`;
}

export function tarde(d) {
  const o = Number(d?.objetivo_s);
  const w = Number(d?.esperando_s);
  return Number.isFinite(o) && o > 0 && Number.isFinite(w) && w > o;
}

export function fila(d) {
  const ajena = d?.lease?.reservada && !d?.lease?.mia ? ' · alguien la está resolviendo' : '';
  const ref = d?.external_ref ? `<span class="chip dec-ref">${escapar(d.external_ref)}</span>` : '';
  return `<div class="dec-fila${tarde(d) ? ' dec-tarde' : ''}" data-mission="${escapar(d?.mission_id)}" data-step="${escapar(d?.step_key)}">`
    + `<button type="button" class="dec-abrir">${ref}<span class="dec-titulo">${escapar(d?.title)}</span>`
    + `<span class="dec-mision">${escapar(d?.mission_title)}</span>`
    + `<span class="dec-espera">${escapar(espera(d?.esperando_s) + ajena)}</span></button></div>`;
}

export function createDecisiones({
  transport, doc = null, onAviso = () => {}, onCambio = () => {}, panelId = 'decisionesPanel', listaId = 'decisionesList',
  pedirBiometria = null, haptica = null, timers = globalThis,
} = {}) {
  let primera = true;
  let lista = [];
  let abierta = null; // {missionId, stepKey}
  let detalle = null;
  let nota = '';
  let armada = null; // the resolution whose second press is awaited
  let enviando = false;
  let timerLista = null;
  let timerReserva = null;
  let verDocumento = null;
  // Numbered: an older answer neither stores nor schedules; an await goes on only for the same open item.
  let nLista = 0;
  let nAbrir = 0;
  const $ = (id) => (doc ? doc.getElementById(id) : null);
  const aviso = (tipo, t) => { try { onAviso(tipo, t); } catch { /* no status line */ } };
  const pedir = async (ruta, opciones = { method: 'GET' }) => aJson(await transport.authed(ruta, opciones));
  const post = (ruta, cuerpo) => pedir(ruta, { method: 'POST', body: JSON.stringify(cuerpo ?? {}) });
  const base = (a) => `/api/v1/runtime/decisiones/${enc(a.missionId)}/${enc(a.stepKey)}`;

  async function refrescar() {
    const n = ++nLista;
    let j;
    try { j = await pedir('/api/v1/runtime/decisiones'); } catch { return lista; }
    if (n !== nLista) return lista;
    const nueva = Array.isArray(j?.decisiones) ? j.decisiones.filter((d) => d && typeof d === 'object') : [];
    const antes = new Set(lista.map(clave));
    const nuevas = nueva.filter((d) => !antes.has(clave(d)));
    if (nuevas.length && !primera) {
      const d = nuevas[0];
      aviso('ok', nuevas.length > 1 ? `${nuevas.length} casos esperan tu decisión.`
        : 'Un caso espera tu decisión' + `: ${d.external_ref || d.mission_title || ''}` + (d.title ? ` · ${d.title}` : ''));
      try { haptica?.('decision.aparece'); } catch { /* a phone gesture only */ }
    }
    primera = false;
    lista = nueva;
    try { onCambio(lista.length); } catch { /* painting only */ }
    if (!abierta) pintar();
    return lista;
  }

  function pararRenovacion() {
    if (timerReserva !== null) timers.clearInterval(timerReserva);
    timerReserva = null;
  }

  async function abrir(missionId, stepKey) {
    if (abierta) cerrar();
    const n = ++nAbrir;
    const a = { missionId, stepKey };
    abierta = a;
    detalle = null;
    nota = '';
    armada = null;
    pintar();
    let d;
    try {
      d = await pedir(base(a));
    } catch (e) {
      if (n !== nAbrir) return;
      aviso('warn', (e && e.message) || 'No se pudo abrir la decisión.');
      abierta = null;
      pintar();
      return;
    }
    if (n !== nAbrir) return;
    detalle = d && typeof d === 'object' ? d : {};
    nota = plantillaNota(faltantes(detalle.evidencia));
    pintar();
    try {
      await post(`${base(a)}/reservar`, {});
    } catch {
      if (n === nAbrir) aviso('warn', OTRA_PERSONA);
      return;
    }
    // Closed while the reservation was being taken: give it back at once.
    if (n !== nAbrir) { post(`${base(a)}/soltar`, {}).catch(() => {}); return; }
    pararRenovacion();
    timerReserva = timers.setInterval(() => {
      if (n === nAbrir) post(`${base(a)}/reservar`, {}).catch(() => {});
    }, RENUEVA_MS);
  }

  function cerrar() {
    pararRenovacion();
    nAbrir++;
    const a = abierta;
    abierta = null;
    detalle = null;
    armada = null;
    pintar();
    // A failed release expires on the server in 120 s.
    if (a) post(`${base(a)}/soltar`, {}).catch(() => {});
  }

  async function resolver(res) {
    if (enviando || !abierta || !detalle) return;
    if (armada !== res) {
      armada = null;
      if (pideSegundaPulsacion(res, detalle, { biometria: typeof pedirBiometria === 'function' })) { armada = res; pintar(); return; }
    }
    const n = nAbrir;
    const a = abierta;
    const c = await confirmarResolucion({ resolucion: res, compuerta: detalle, pedirBiometria, confirmada: armada === res });
    if (n !== nAbrir) return;
    // The prompt answered nothing: the question goes on screen, in the button.
    if (c.armar) { armada = res; pintar(); return; }
    if (!c.ok) { aviso('warn', NO_CONFIRMADA); return; }
    enviando = true;
    pintar();
    try {
      await post(`/api/v1/runtime/missions/${enc(a.missionId)}/steps/${enc(a.stepKey)}/resolve`, cuerpoResolucion(res, nota, c.confirmadoCon));
      aviso('ok', avisoResolucion(res));
      pararRenovacion();
      if (n === nAbrir) {
        nAbrir++;
        abierta = null;
        detalle = null;
        armada = null;
      }
      refrescar().catch(() => {});
    } catch (e) {
      aviso('warn', (e && e.message) || 'No se pudo registrar la decisión.');
    } finally {
      enviando = false;
      pintar();
    }
  }

  function hoja() {
    const partes = ['<button type="button" id="decVolver" class="ghost">‹ Decisiones</button>'];
    if (!detalle) return partes.concat('<p class="dec-abriendo">Abriendo…</p>').join('');
    const w = { ...detalle, es_encargo: false };
    if (armada === 'rechazar') w.etiquetas = { ...(detalle.etiquetas || {}), rechazar: TEXTO_RECHAZO };
    partes.push(tarjetaDecision(w, { prefijo: 'dec', contexto: true, armada: armada === 'rechazar' ? null : armada }));
    const docs = (Array.isArray(detalle.documentos) ? detalle.documentos : []).filter((x) => x && x.se_puede_ver);
    if (docs.length) {
      partes.push('<div class="dec-docs"><p class="dec-docs-t">Documentos del caso</p>');
      for (const x of docs) {
        const pags = Number(x.paginas) > 0 ? ` · ${Number(x.paginas)} pág.` : '';
        partes.push(`<button type="button" class="ghost dec-doc" data-nombre="${escapar(x.nombre)}">📄 ${escapar(x.nombre)}${pags}</button>`);
      }
      partes.push('</div>');
    }
    return partes.join('');
  }

  function pintar(el = $(listaId)) {
    if (!el) return;
    if (!abierta) {
      pintarMarcado(el, lista.length ? lista.map(fila).join('') : `<p class="dec-vacia">${VACIA}</p>`);
      return;
    }
    pintarMarcado(el, hoja());
    const campo = el.querySelector('#decNota');
    if (campo) campo.value = nota;
    if (enviando) for (const b of el.querySelectorAll('.proc-resolver, .dec-res')) b.disabled = true;
  }

  function clic(ev) {
    const t = ev?.target;
    if (!t || typeof t.closest !== 'function') return;
    if (t.closest('#decVolver')) { cerrar(); return; }
    const res = t.closest('.proc-resolver, .dec-res');
    if (res) { resolver(res.dataset.res).catch(() => {}); return; }
    const docu = t.closest('.dec-doc');
    if (docu && abierta && verDocumento) { verDocumento(abierta.missionId, docu.dataset.nombre); return; }
    const f = t.closest('.dec-fila');
    if (f && !abierta) abrir(f.dataset.mission, f.dataset.step).catch(() => {});
  }

  function entrada(ev) {
    if (ev?.target?.id === 'decNota') nota = String(ev.target.value ?? '');
  }

  function mostrar(visible) {
    const p = $(panelId);
    if (p) p.hidden = !visible;
    if (timerLista !== null) timers.clearInterval(timerLista);
    timerLista = null;
    if (visible) {
      refrescar().catch(() => {});
      timerLista = timers.setInterval(() => { if (!abierta) refrescar().catch(() => {}); }, REFRESCO_MS);
    } else if (abierta) {
      cerrar();
    }
  }

  return {
    refrescar, abrir, cerrar, resolver, pintar, clic, entrada, mostrar,
    badge: () => (lista.length ? String(lista.length) : ''),
    cuantas: () => lista.length,
    verDocumentoCon(f) { verDocumento = typeof f === 'function' ? f : null; },
    get abierta() { return abierta; },
    get nota() { return nota; },
    get lista() { return lista; },
    get rechazando() { return armada === 'rechazar'; },
    get armada() { return armada; },
  };
}

// The page-image viewer of a case's documents, full window. Pages arrive as data: URLs (the window's policy
// admits no blob: images), fetched with the session.
export function createVisor({ transport, doc }) {
  let actual = null; // {missionId, nombre, pagina}
  let n = 0;
  const el = () => doc?.getElementById('decVisor') || null;

  async function imagen(missionId, nombre, pagina) {
    const res = await transport.authed(`/api/v1/runtime/missions/${enc(missionId)}/documentos/${enc(nombre)}/pagina/${pagina}`, { method: 'GET' });
    if (!res.ok) throw new Error('página ' + res.status);
    const bytes = new Uint8Array(await res.arrayBuffer());
    const tipo = (res.headers.get('content-type') || 'image/png').split(';')[0].trim();
    if (!tipo.startsWith('image/')) throw new Error('no es una imagen');
    return `data:${tipo};base64,${base64DeBytes(bytes)}`;
  }

  function marco(texto) {
    const v = el();
    if (!v || !actual) return null;
    const d = v.ownerDocument;
    const nodo = (tag, clase, t, id) => { const x = d.createElement(tag); if (clase) x.className = clase; if (t !== undefined) x.textContent = t; if (id) x.id = id; if (tag === 'button') x.type = 'button'; return x; };
    const barra = nodo('div', 'visor-barra');
    barra.append(nodo('button', 'ghost', '‹ Volver', 'decVisorCerrar'), nodo('span', 'visor-nombre', actual.nombre), nodo('span', 'visor-pag', `pág. ${actual.pagina}`));
    const lienzo = nodo('div', 'visor-lienzo', texto);
    const pie = nodo('div', 'visor-pie');
    const ant = nodo('button', 'ghost', 'Anterior', 'decVisorAnt');
    ant.disabled = actual.pagina <= 1;
    pie.append(ant, nodo('button', 'ghost', 'Siguiente', 'decVisorSig'));
    v.replaceChildren(barra, lienzo, pie);
    v.hidden = false;
    return lienzo;
  }

  async function ir(pagina) {
    if (!actual) return;
    const k = ++n;
    const previa = actual.pagina;
    actual.pagina = pagina;
    marco('Cargando…');
    let url;
    try {
      url = await imagen(actual.missionId, actual.nombre, pagina);
    } catch {
      if (k !== n || !actual) return;
      // A page that fails is the end of the document, not an error.
      if (pagina > 1) { actual.pagina = previa; marco(ULTIMA_PAGINA); } else marco(NO_SE_VE);
      return;
    }
    if (k !== n || !actual) return;
    const lienzo = marco('');
    if (!lienzo) return;
    const img = lienzo.ownerDocument.createElement('img');
    img.alt = `${actual.nombre}, página ${pagina}`;
    img.src = url;
    lienzo.replaceChildren(img);
  }

  function abrir(missionId, nombre) {
    actual = { missionId, nombre: String(nombre ?? ''), pagina: 1 };
    return ir(1);
  }

  function cerrar() {
    n++;
    actual = null;
    const v = el();
    if (v) { v.hidden = true; v.replaceChildren(); }
  }

  function clic(ev) {
    const t = ev?.target;
    if (!t || typeof t.closest !== 'function' || !actual) return;
    if (t.closest('#decVisorCerrar')) cerrar();
    else if (t.closest('#decVisorSig')) ir(actual.pagina + 1).catch(() => {});
    else if (t.closest('#decVisorAnt') && actual.pagina > 1) ir(actual.pagina - 1).catch(() => {});
  }

  el()?.addEventListener('click', clic);
  return { abrir, cerrar, ir, clic, get actual() { return actual; } };
}
