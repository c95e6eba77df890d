// Past conversations: grouped by day, searched by title at once and by content after a pause, renamed in
// place and branched. Nothing is deleted: the list is the record of what the agent did.
import { nodo } from '../comun/comun.js';
import { svgDeTrazos } from '../../core/logos-apps.js';

// A branch drawn in the text colour: no font of the window has a glyph for it.
const RAMA = ['M7 4v16', 'M17 5a2 2 0 1 0 0 4a2 2 0 1 0 0-4z', 'M17 9c0 5-10 4-10 9'];

export const HIST = Object.freeze({
  cargando: 'Cargando…',
  sinCoincidencias: 'Ninguna conversación coincide con esa búsqueda.',
  vacio: 'Todavía no hay conversaciones. La primera aparecerá aquí.',
  noSeTrajo: 'No se pudieron traer tus conversaciones: ',
  sinTitulo: 'Sin título',
  renombrar: 'Renombrar',
  variante: 'Empezar una nueva a partir de esta',
  noRenombro: 'No se pudo renombrar: ',
  varianteCreada: (t) => `Variante creada: «${t}». La original queda intacta.`,
  noVariante: 'No se pudo crear la variante: ',
});
export const GRUPOS = Object.freeze(['Hoy', 'Ayer', 'Esta semana', 'Antes']);
export const ESPERA_BUSQUEDA_MS = 350;
export const LIMITE = 60;
export const LIMITE_BUSQUEDA = 30;
export const GUARDADAS = 40;
const CLAVE_CACHE = 'historial';

const txt = (v) => (v === undefined || v === null ? '' : String(v));

export function tipoDeTool(tool) {
  const t = txt(tool).toLowerCase();
  if (t.includes('docx') || t.includes('word')) return 'docx';
  if (t.includes('xlsx') || t.includes('excel')) return 'xlsx';
  if (t.includes('pptx') || t.includes('ppt')) return 'pptx';
  return 'file';
}

const fechaDe = (s) => {
  const f = new Date(s && (s.updated_at || s.created_at));
  return Number.isNaN(f.getTime()) ? null : f;
};

// Calendar days, built from the local date parts: a day with a clock change is not 24 hours long.
export function agrupar(sesiones, ahora = Date.now()) {
  const hoy = new Date(ahora);
  const medianoche = (dias) => new Date(hoy.getFullYear(), hoy.getMonth(), hoy.getDate() - dias).getTime();
  const [t0, ayer, semana] = [medianoche(0), medianoche(1), medianoche(7)];
  const grupos = new Map(GRUPOS.map((g) => [g, []]));
  for (const s of Array.isArray(sesiones) ? sesiones : []) {
    const f = fechaDe(s);
    const t = f ? f.getTime() : -Infinity;
    grupos.get(t >= t0 ? 'Hoy' : t >= ayer ? 'Ayer' : t >= semana ? 'Esta semana' : 'Antes').push(s);
  }
  return GRUPOS.filter((g) => grupos.get(g).length).map((g) => ({ titulo: g, sesiones: grupos.get(g) }));
}

export function cuando(iso, ahora = Date.now()) {
  const f = new Date(iso);
  if (!iso || Number.isNaN(f.getTime())) return '';
  const m = Math.round((ahora - f.getTime()) / 60000);
  if (m < 1) return 'ahora';
  if (m < 60) return `hace ${m} min`;
  const h = Math.round(m / 60);
  if (h < 24) return `hace ${h} h`;
  return f.toLocaleDateString('es-CO', { day: 'numeric', month: 'short' });
}

export const normaliza = (s) => txt(s).toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');

export function filtrar(sesiones, q) {
  const lista = Array.isArray(sesiones) ? sesiones : [];
  const palabras = normaliza(q).split(/\s+/).filter(Boolean);
  if (!palabras.length) return lista.slice();
  return lista.filter((s) => {
    const donde = normaliza(s && s.title) + ' ' + normaliza(s && s.fragmento);
    return palabras.every((w) => donde.includes(w));
  });
}

export function fusionar(locales, remotas) {
  const out = (Array.isArray(locales) ? locales : []).map((s) => ({ ...s }));
  const porId = new Map(out.map((s) => [String(s.id), s]));
  for (const r of Array.isArray(remotas) ? remotas : []) {
    if (!r || typeof r !== 'object') continue;
    const ya = porId.get(String(r.id));
    if (ya) { if (!ya.fragmento && r.fragmento) ya.fragmento = r.fragmento; continue; }
    out.push(r);
    porId.set(String(r.id), r);
  }
  return out;
}

// The light copy kept for offline use: no messages (reading one is audited by the gateway).
export function copiaLigera(lista) {
  return (Array.isArray(lista) ? lista : []).slice(0, GUARDADAS).map((s) => ({
    id: s.id, title: s.title, turns: s.turns, total_cost_usd: s.total_cost_usd, updated_at: s.updated_at, created_at: s.created_at,
    entregables: (Array.isArray(s.entregables) ? s.entregables : []).slice(0, 4).map((e) => ({ tool: e && e.tool, nombre: e && e.nombre })),
  }));
}

// dueno(): who the list belongs to (server and user); a copy saved for someone else is never shown.
export function createHistory({ doc, transport, cache = null, onOpen = null, onAviso = null, dueno = () => '', timers = globalThis, ahora = () => Date.now() }) {
  const $ = (id) => doc.getElementById(id);
  const el = (tag, clase, texto) => nodo(doc, tag, clase, texto);
  let visible = false;
  let cargadas = [];
  let cargado = false;
  let deCache = false;
  let actual = null;
  let ultimaQ = '';
  let espera = null;
  let marcado = -1;
  let filas = [];
  let mostradas = [];

  const avisar = (k, t) => { try { onAviso && onAviso(k, t); } catch { /* no status line */ } };
  const abrirSesion = (s) => { try { const r = onOpen && onOpen(s); if (r && r.catch) r.catch(() => {}); } catch { /* reported by the opener */ } };
  const duenoActual = () => { try { return txt(dueno()); } catch { return ''; } };

  function linea(texto) {
    const l = $('histList');
    if (l) l.replaceChildren(el('div', 'hist-linea', texto));
    filas = [];
    mostradas = [];
    marcado = -1;
  }

  function renombrarEnSitio(s, tituloEl) {
    const original = txt(s.title);
    const campo = el('input', 'hist-renombrar');
    campo.type = 'text';
    campo.value = original;
    tituloEl.replaceChildren(campo);
    let hecho = false;
    const restaurar = () => { tituloEl.textContent = original || HIST.sinTitulo; };
    const terminar = async (guardar) => {
      if (hecho) return;
      hecho = true;
      const nuevo = campo.value.trim();
      if (!guardar || !nuevo || nuevo === original) { restaurar(); return; }
      try {
        const r = await transport.renameSession(s.id, nuevo);
        s.title = r && typeof r.title === 'string' ? r.title : nuevo;
        tituloEl.textContent = s.title || HIST.sinTitulo;
      } catch (e) {
        restaurar();
        avisar('warn', HIST.noRenombro + txt(e && e.message));
      }
    };
    campo.addEventListener('keydown', (e) => {
      e.stopPropagation();
      if (e.key === 'Enter') { e.preventDefault(); terminar(true); } else if (e.key === 'Escape') { e.preventDefault(); terminar(false); }
    });
    campo.addEventListener('click', (e) => e.stopPropagation());
    campo.addEventListener('blur', () => { terminar(true); });
    campo.focus?.();
    campo.select?.();
  }

  async function variante(s) {
    try {
      const r = await transport.branchSession(s.id);
      avisar('ok', HIST.varianteCreada(txt(r && r.title)));
      await abrir();
    } catch (e) {
      avisar('warn', HIST.noVariante + txt(e && e.message));
    }
  }

  function filaDe(s) {
    const fila = el('div', 'hist-fila');
    const b = el('button', 'hist-item' + (actual !== null && String(s.id) === String(actual) ? ' actual' : ''));
    b.type = 'button';
    b.setAttribute('role', 'option');
    b.dataset.id = txt(s.id);
    const titulo = el('span', 'hist-titulo', txt(s.title) || HIST.sinTitulo);
    const meta = el('span', 'hist-meta');
    for (const e of (Array.isArray(s.entregables) ? s.entregables : []).slice(0, 4)) {
      const i = el('span', 'hist-doc ' + tipoDeTool(e && e.tool));
      i.title = txt(e && e.nombre);
      meta.appendChild(i);
    }
    const n = Number(s.turns) || 0;
    meta.appendChild(el('span', 'hist-cuando', cuando(s.updated_at || s.created_at, ahora()) + (n ? ` · ${n} turnos` : '')));
    b.append(titulo, meta);
    if (s.fragmento) b.appendChild(el('span', 'hist-frag', txt(s.fragmento)));
    b.addEventListener('click', () => abrirSesion(s));
    const acciones = el('span', 'hist-acciones');
    const ren = el('button', 'hist-accion', '✎');
    ren.type = 'button';
    ren.title = HIST.renombrar;
    ren.setAttribute('aria-label', HIST.renombrar);
    ren.addEventListener('click', (e) => { e.stopPropagation(); renombrarEnSitio(s, titulo); });
    const ram = el('button', 'hist-accion');
    ram.type = 'button';
    ram.appendChild(svgDeTrazos(doc, RAMA, { clase: 'hist-accion-ico', ancho: '1.8' }));
    ram.title = HIST.variante;
    ram.setAttribute('aria-label', HIST.variante);
    ram.addEventListener('click', (e) => { e.stopPropagation(); variante(s); });
    acciones.append(ren, ram);
    fila.append(b, acciones);
    return { fila, boton: b };
  }

  function pintarLista(lista) {
    const l = $('histList');
    if (!l) return;
    l.replaceChildren();
    filas = [];
    mostradas = [];
    marcado = -1;
    if (!lista.length) {
      l.appendChild(el('div', 'hist-linea', cargado && cargadas.length ? HIST.sinCoincidencias : HIST.vacio));
      return;
    }
    for (const g of agrupar(lista, ahora())) {
      const grupo = el('div', 'hist-grupo');
      grupo.setAttribute('role', 'listbox');
      grupo.setAttribute('aria-label', g.titulo);
      grupo.appendChild(el('div', 'hist-grupo-t', g.titulo));
      for (const s of g.sesiones) {
        const { fila, boton } = filaDe(s);
        grupo.appendChild(fila);
        filas.push(boton);
        mostradas.push(s);
      }
      l.appendChild(grupo);
    }
  }

  async function leerCopia() {
    try {
      const crudo = cache ? await cache.get(CLAVE_CACHE) : null;
      const j = crudo ? JSON.parse(crudo) : null;
      if (!j || typeof j !== 'object' || Array.isArray(j) || j.dueno !== duenoActual() || !Array.isArray(j.lista)) return [];
      return j.lista.filter((s) => s && typeof s === 'object');
    } catch {
      return [];
    }
  }

  async function abrir() {
    visible = true;
    const panel = $('histPanel');
    if (panel) panel.hidden = false;
    linea(HIST.cargando);
    const q = $('histQ');
    try {
      const r = await transport.sessions(LIMITE);
      cargadas = Array.isArray(r) ? r.filter((s) => s && typeof s === 'object') : [];
      cargado = true;
      deCache = false;
      const off = $('histOffline');
      if (off) off.hidden = true;
      try { if (cache) await cache.set(CLAVE_CACHE, JSON.stringify({ dueno: duenoActual(), lista: copiaLigera(cargadas) })); } catch { /* offline copy is optional */ }
    } catch (e) {
      const copia = await leerCopia();
      if (!copia.length) { linea(HIST.noSeTrajo + txt(e && e.message)); return; }
      cargadas = copia;
      cargado = true;
      deCache = true;
      const off = $('histOffline');
      if (off) off.hidden = false;
    }
    pintarLista(filtrar(cargadas, ultimaQ));
    q?.focus?.();
  }

  function cerrar() {
    visible = false;
    detener();
    const panel = $('histPanel');
    if (panel) panel.hidden = true;
  }

  function detener() {
    if (espera !== null) { try { timers.clearTimeout(espera); } catch { /* gone */ } espera = null; }
  }

  function buscar(q) {
    const consulta = txt(q);
    ultimaQ = consulta;
    detener();
    pintarLista(filtrar(cargadas, consulta));
    const termino = consulta.trim();
    if (termino.length < 3 || deCache) return;
    espera = timers.setTimeout(async () => {
      espera = null;
      let remotas;
      try { remotas = await transport.sessions(LIMITE_BUSQUEDA, termino); } catch { return; }
      if (consulta !== ultimaQ) return;
      pintarLista(fusionar(filtrar(cargadas, consulta), Array.isArray(remotas) ? remotas : []));
    }, ESPERA_BUSQUEDA_MS);
  }

  function marcar(i) {
    filas.forEach((b, j) => b.classList.toggle('marcado', j === i));
    marcado = i;
    try { filas[i]?.scrollIntoView?.({ block: 'nearest' }); } catch { /* a nicety */ }
  }

  function tecla(e) {
    if (!visible) return false;
    const n = filas.length;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault?.();
      if (!n) return true;
      if (marcado < 0) marcar(e.key === 'ArrowDown' ? 0 : n - 1);
      else marcar((marcado + (e.key === 'ArrowDown' ? 1 : -1) + n) % n);
      return true;
    }
    if (e.key === 'Enter') {
      if (!n) return false;
      e.preventDefault?.();
      abrirSesion(mostradas[marcado >= 0 ? marcado : 0]);
      return true;
    }
    if (e.key === 'Escape') { cerrar(); return true; }
    return false;
  }

  function marcarActual(id) {
    actual = id === null || id === undefined ? null : String(id);
    for (const b of filas) b.classList.toggle('actual', actual !== null && b.dataset.id === actual);
  }

  function montar() {
    $('histQ')?.addEventListener('input', (e) => buscar(e.target.value));
  }

  return {
    get visible() { return visible; },
    marcarActual, abrir, cerrar, tecla, buscar, detener, montar,
  };
}
