// The servers surface as the composition root mounts it: a column beside the chat on the desktop (an overlay
// when the screen cannot take it), a sheet on the phone; polled only while open and visible.
import { createKelvo } from '../../core/kelvo-api.js';
import { esCampoDeTexto } from '../comun/comun.js';
import { createServidores } from './servidores.js';
import { createFicha } from './servidores-ficha.js';
import { nombreDeEquipo, nombreDeEsteEquipo } from './terminal-componente.js';
import { abrirVentanaDeTerminal } from './terminal.js';

export const LATIDO_MS = 5000;
export const LATIDO_MOVIL_MS = 10000;
export const VIVO_MS = 10000;
export const VIVO_MOVIL_MS = 15000;
export const ANCHO = 360;
export const ANCHO_FICHA = 760;

export const AVISOS = Object.freeze({
  servidor_caido: 'Un servidor tuyo dejó de responder.',
  servidor_memoria: 'Un servidor tuyo se está quedando sin memoria.',
  servidor_disco: 'Un servidor tuyo se está quedando sin disco.',
  servidor_cpu: 'Un servidor tuyo lleva rato al límite de CPU.',
  servidor_inestable: 'Un servidor tuyo se está reiniciando solo.',
});
export const avisoDeServidor = (tipo) => (typeof tipo === 'string' && tipo.startsWith('servidor_')
  ? (Object.hasOwn(AVISOS, tipo) ? AVISOS[tipo] : 'Un servidor tuyo necesita que lo mires.') : null);

export function urlWeb(base, id) {
  return `${String(base ?? '').replace(/\/+$/, '')}/kelvo?env=${encodeURIComponent(String(id ?? ''))}`;
}

function esMovilPorDefecto(win) {
  try { return !!(win && win.matchMedia && win.matchMedia('(pointer: coarse)').matches); } catch { return false; }
}

// Options: transport, platform, doc, win, onAviso (kind, text), api, movil, timers, confirmar (the window's plain
// confirmation: {desc, etiqueta} → true or {ok}), abrirVentana, hostInfo,
// abrirHoja (env id, name) for the phone's terminal sheet, avisoPendiente () → the phone's pending notice
// ({aviso, n, permiso} or null; the composition root gives the phone body's shared mailbox).
export function montarServidores(o = {}) {
  const doc = o.doc || globalThis.document;
  const win = o.win || (doc && doc.defaultView) || globalThis.window;
  const timers = o.timers || win || globalThis;
  const platform = o.platform || {};
  const movil = typeof o.movil === 'boolean' ? o.movil : esMovilPorDefecto(win);
  const api = o.api || createKelvo({ transport: o.transport });
  const aviso = (k, t) => { try { o.onAviso?.(k, t); } catch { /* status line only */ } };
  const $ = (id) => doc.getElementById(id);
  let iniciado = false;
  let abierto = false;
  let aplicado = 0;
  let sobrepuesto = false;
  let latido = null;
  let vivo = null;
  // This device's name as its terminals announce it; the host name arrives with the start.
  let esteEquipo = nombreDeEquipo({ win, movil });

  const ficha = createFicha({
    doc, api, onAviso: aviso, alTerminal: (id) => pantalla.terminal(id),
    alWeb: (id) => Promise.resolve(platform.openExternal?.(urlWeb(o.transport?.base?.() ?? '', id))).catch(() => {}),
  });
  const abrirVentana = o.abrirVentana || ((id, nombre) => abrirVentanaDeTerminal(id, nombre));
  // The phone's sheet and its module are loaded on first use only.
  let hoja = null;
  const abrirHoja = o.abrirHoja || (async (id, nombre) => {
    if (!hoja) {
      const { montarTerminalMovil } = await import('./terminal-movil.js');
      // No client handed on: the sheet's component builds its own, without the contract headers.
      hoja = montarTerminalMovil({ doc, store: o.store, haptica: o.haptica });
    }
    return hoja.abrir({ id, name: nombre });
  });
  const pantalla = createServidores({
    doc, api, ficha, onAviso: aviso,
    esteEquipo: () => esteEquipo,
    confirmar: async (texto) => {
      // Only the window's own plain confirmation asks, its yes labelled as the action; without one, nothing is switched off.
      if (typeof o.confirmar !== 'function') return false;
      const r = await o.confirmar({ desc: texto, etiqueta: 'Apagar' });
      return r && typeof r === 'object' ? r.ok === true : r === true;
    },
    abrirTerminal: (id, nombre) => {
      if (movil) return abrirHoja(id, nombre);
      return abrirVentana(id, nombre);
    },
    alAncho: () => { ajustarAncho().catch(() => {}); },
  });
  pantalla.alCambiar((n) => { const b = $('servidoresBtn'); if (b) b.hidden = !(iniciado && n > 0); });
  if (movil) ficha.compacta = true;

  const visible = () => !doc.visibilityState || doc.visibilityState === 'visible';

  function modoSobrepuesto(si) {
    sobrepuesto = !!si;
    $('servidoresPanel')?.classList.toggle('sobrepuesto', sobrepuesto);
    ficha.compacta = movil || sobrepuesto;
  }

  async function pedirColumna(ancho) {
    let r;
    try { r = await platform.ventanaPanel?.(true, ancho, aplicado); } catch { r = null; }
    if (r && r.modo === 'columna') {
      aplicado = typeof r.aplicado === 'number' && Number.isFinite(r.aplicado) ? r.aplicado : ancho;
      modoSobrepuesto(false);
    } else modoSobrepuesto(true);
  }

  async function ajustarAncho() {
    const panel = $('servidoresPanel');
    panel?.classList.toggle('con-ficha', ficha.abierta);
    if (!abierto || sobrepuesto || movil) return;
    await pedirColumna(ficha.abierta ? ANCHO_FICHA : ANCHO);
  }

  function pararRelojes() {
    if (latido !== null) { timers.clearInterval(latido); latido = null; }
    if (vivo !== null) { timers.clearInterval(vivo); vivo = null; }
  }

  async function abrir() {
    if (!iniciado) return;
    if (abierto) return;
    abierto = true;
    const panel = $('servidoresPanel');
    if (panel) { panel.hidden = false; panel.classList.remove('con-ficha'); }
    if (movil) ficha.compacta = true;
    else await pedirColumna(ANCHO);
    if (!abierto) return;
    pararRelojes();
    latido = timers.setInterval(() => { if (abierto && visible()) pantalla.refrescar().catch(() => {}); }, movil ? LATIDO_MOVIL_MS : LATIDO_MS);
    vivo = timers.setInterval(() => { if (abierto && visible()) ficha.refrescar().catch(() => {}); }, movil ? VIVO_MOVIL_MS : VIVO_MS);
    await pantalla.refrescar();
    // Opened from its header button or its shortcut, the keys must reach the surface: Escape and the arrows
    // act only while the focus is inside it.
    if (abierto && panel && !panel.contains(doc.activeElement) && !pantalla.enfocar()) $('servidoresCerrar')?.focus();
  }

  async function cerrar() {
    if (!abierto) return;
    abierto = false;
    pararRelojes();
    await pantalla.seleccionar(null).catch(() => {});
    const panel = $('servidoresPanel');
    if (panel) { panel.hidden = true; panel.classList.remove('con-ficha'); }
    modoSobrepuesto(false);
    const devolver = aplicado;
    aplicado = 0;
    if (!movil && devolver) {
      try { await platform.ventanaPanel?.(false, devolver, devolver); } catch { /* the window keeps its size */ }
    }
  }

  // Only once the product is known to be on: the notice is taken when read, and a closed surface could not show it.
  async function mirarAviso() {
    if (!movil || !iniciado || typeof o.avisoPendiente !== 'function') return;
    try {
      const a = await o.avisoPendiente();
      const t = avisoDeServidor(a && a.aviso);
      if (!t) return;
      if (!abierto) await abrir();
      aviso('warn', t);
    } catch { /* notices are best effort */ }
  }

  function alVisibilidad() {
    if (!visible()) return;
    if (abierto) pantalla.refrescar().catch(() => {});
    mirarAviso();
  }

  let cableado = false;
  function cablear() {
    if (cableado) return;
    cableado = true;
    $('servidoresBtn')?.addEventListener('click', () => { (abierto ? cerrar() : abrir()).catch(() => {}); });
    $('servidoresCerrar')?.addEventListener('click', () => { cerrar().catch(() => {}); });
    $('servidoresLista')?.addEventListener('click', (e) => pantalla.clic(e));
    $('servidoresLista')?.addEventListener('keydown', (e) => {
      // A focused card acts as a button.
      if ((e.key === 'Enter' || e.key === ' ') && e.target?.classList?.contains('srv-tarjeta')) {
        e.preventDefault();
        pantalla.seleccionar(e.target.getAttribute('data-id')).catch(() => {});
      }
    });
    $('servidoresAbiertas')?.addEventListener('click', (e) => pantalla.clicAbiertas(e));
    doc.addEventListener('visibilitychange', alVisibilidad);
  }

  // Started in the background: the sign-in sequence never waits on this product's gateway.
  let arranque = Promise.resolve();
  function arrancar() {
    cablear();
    arranque = (async () => {
      try {
        const nombre = nombreDeEsteEquipo({ win, movil, ...(o.hostInfo ? { hostInfo: o.hostInfo } : {}) });
        if (!(await pantalla.arrancarCatalogo())) return;
        esteEquipo = await nombre;
        iniciado = true;
        await pantalla.refrescar({ abierto: false });
        // A notice tapped while the application was closed: no visibility change will come for it.
        await mirarAviso();
      } catch { /* without the product the button stays hidden */ }
    })();
  }

  function detener() {
    iniciado = false;
    const b = $('servidoresBtn');
    if (b) b.hidden = true;
    cerrar().catch(() => {});
  }

  function tecla(e) {
    const mod = e.metaKey || e.ctrlKey;
    if (mod && e.shiftKey && !e.altKey && (e.key === 'S' || e.key === 's')) {
      if (!iniciado) return false;
      e.preventDefault?.();
      (abierto ? cerrar() : abrir()).catch(() => {});
      return true;
    }
    if (!abierto) return false;
    // Only keys meant for the surface: the focus inside it and not in a field (Enter in the composer sends).
    const panel = $('servidoresPanel');
    if (!panel || !e.target || !panel.contains(e.target) || esCampoDeTexto(e.target)) return false;
    if (e.key === 'Escape') {
      e.preventDefault?.();
      if (ficha.abierta) pantalla.seleccionar(null).catch(() => {});
      else cerrar().catch(() => {});
      return true;
    }
    return pantalla.tecla(e);
  }

  return {
    arrancar, abrir, cerrar, refrescar: () => pantalla.refrescar(), tecla, pantalla, ficha, detener,
    get abierto() { return abierto; },
    get arranque() { return arranque; },
    get sobrepuesto() { return sobrepuesto; },
    get aplicado() { return aplicado; },
  };
}
