// The settings modal: a frame that features register sections into, so adding one never touches the frame.
import { nodo } from '../comun/comun.js';
import { svgDeTrazos } from '../../core/logos-apps.js';

export const FALLO_SECCION = 'Esta sección no se pudo cargar: ';

const motivo = (e) => (e && e.message ? e.message : String(e));

// doc: the window document (overlay "ajustes", menu "ajustesNav", body "ajustesSec", close "ajustesCerrar").
export function createAjustes({ doc }) {
  const $ = (id) => doc.getElementById(id);
  const secciones = [];
  let activa = null;
  let previo = null;

  const overlay = () => $('ajustes');
  const visible = () => { const o = overlay(); return !!(o && !o.hidden); };
  const seccion = (id) => secciones.find((s) => s.id === id) || null;

  function pintarMenu() {
    const nav = $('ajustesNav');
    if (!nav) return;
    nav.replaceChildren();
    for (const s of secciones) {
      const b = nodo(doc, 'button', 'ajustes-tab' + (s.id === activa ? ' actual' : ''));
      b.type = 'button';
      b.setAttribute('aria-current', s.id === activa ? 'true' : 'false');
      b.dataset.seccion = s.id;
      if (s.icono.length) {
        const marco = nodo(doc, 'span', 'ajustes-ico');
        marco.appendChild(svgDeTrazos(doc, s.icono, { clase: 'ajustes-svg', ancho: '1.6', px: 24 }));
        b.appendChild(marco);
      }
      b.appendChild(nodo(doc, 'span', 'ajustes-tab-titulo', s.titulo));
      b.addEventListener('click', () => mostrar(s.id));
      nav.appendChild(b);
    }
  }

  async function pintarSeccion() {
    const cuerpo = $('ajustesSec');
    const s = seccion(activa);
    if (!cuerpo || !s) return;
    cuerpo.replaceChildren();
    const cabeza = nodo(doc, 'div', 'ajustes-cabeza');
    cabeza.appendChild(nodo(doc, 'strong', 'ajustes-titulo', s.titulo));
    if (s.descripcion) cabeza.appendChild(nodo(doc, 'p', 'ajustes-desc', s.descripcion));
    const cont = nodo(doc, 'div', 'ajustes-cont');
    cuerpo.append(cabeza, cont);
    try {
      await s.render(cont);
    } catch (e) {
      cont.appendChild(nodo(doc, 'p', 'ajustes-error', FALLO_SECCION + motivo(e)));
    }
  }

  function registrar({ id, titulo, icono, descripcion, render } = {}) {
    if (!id || typeof render !== 'function') throw new Error('sección sin id o sin render');
    if (seccion(id)) throw new Error(`sección duplicada: ${id}`);
    secciones.push({
      id: String(id), titulo: titulo ? String(titulo) : String(id), render,
      icono: Array.isArray(icono) ? icono.filter((d) => typeof d === 'string' && d) : [],
      descripcion: descripcion ? String(descripcion) : '',
    });
    if (secciones.length === 1) activa = secciones[0].id;
    if (visible()) pintarMenu();
    return api;
  }

  function mostrar(id) {
    if (!seccion(id)) return Promise.resolve();
    activa = id;
    pintarMenu();
    return pintarSeccion();
  }

  function repintar() {
    return visible() ? pintarSeccion() : Promise.resolve();
  }

  function abrir(id) {
    const o = overlay();
    if (!o) return Promise.resolve();
    // Opening again while open keeps the element focused before the first opening.
    if (!visible()) previo = doc.activeElement || null;
    o.hidden = false;
    if (seccion(id)) activa = id;
    pintarMenu();
    const fin = pintarSeccion();
    const tab = $('ajustesNav')?.querySelector('.ajustes-tab.actual');
    if (tab && typeof tab.focus === 'function') tab.focus();
    return fin;
  }

  function cerrar() {
    const o = overlay();
    if (o) o.hidden = true;
    const p = previo;
    previo = null;
    if (p && p.isConnected && typeof p.focus === 'function') { try { p.focus(); } catch { /* gone meanwhile */ } }
  }

  function alternar(id) {
    if (visible()) { cerrar(); return Promise.resolve(); }
    return abrir(id);
  }

  function tecla(e) {
    if (!e) return false;
    if ((e.metaKey || e.ctrlKey) && e.key === ',') {
      e.preventDefault?.();
      alternar().catch(() => {});
      return true;
    }
    if (e.key === 'Escape' && visible()) { cerrar(); return true; }
    return false;
  }

  $('ajustesCerrar')?.addEventListener('click', () => cerrar());
  overlay()?.addEventListener('click', (e) => { if (e.target === overlay()) cerrar(); });

  const api = {
    registrar, mostrar, repintar, abrir, cerrar, alternar, tecla,
    get visible() { return visible(); },
    get activa() { return activa; },
    get secciones() { return secciones.map((s) => s.id); },
  };
  return api;
}
