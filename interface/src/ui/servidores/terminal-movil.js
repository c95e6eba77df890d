// The phone's terminal: a full-screen sheet around the terminal component, with a key bar, reconnection after
// a cut when the application comes back, and a one-time hint to turn the phone sideways.
import { createStore } from '../../platform/index.js';
import { createTerminal, nombreDeEquipo } from './terminal-componente.js';
import { montarTeclas } from './terminal-teclas.js';
import { h, aNodo, avatarNodo } from './servidores-piezas.js';

export const SIN_CARGAR = 'No se pudo cargar la terminal';
export const LINEA_GIRAR = '\r\n\x1b[90m[ZOVA] Gira el teléfono para trabajar con el doble de ancho.\x1b[0m\r\n';
export const CLAVE_GIRAR = 'term_girar_visto';
export const OCULTAR_MS = 220;
const ARCHIVOS = [['link', './vendor/xterm/xterm.css'], ['script', '../vendor/xterm/xterm.js'], ['script', '../vendor/xterm/addon-fit.js']];

// Loads the emulator once; a failure is reported and the next call tries again.
const cargas = new WeakMap();
export function cargarXterm(doc) {
  const win = doc.defaultView || globalThis;
  if (typeof win.Terminal === 'function') return Promise.resolve();
  const previa = cargas.get(doc);
  if (previa) return previa;
  const p = (async () => {
    for (const [tipo, url] of ARCHIVOS) {
      await new Promise((ok, mal) => {
        const el = doc.createElement(tipo);
        if (tipo === 'link') { el.rel = 'stylesheet'; el.href = url; } else { el.src = url; el.async = false; }
        el.addEventListener('load', () => ok());
        el.addEventListener('error', () => mal(new Error(`no se pudo cargar ${url}`)));
        (tipo === 'link' ? doc.head : doc.body).appendChild(el);
      });
    }
  })();
  cargas.set(doc, p);
  p.catch(() => { if (cargas.get(doc) === p) cargas.delete(doc); });
  return p;
}

// Options: doc, store, haptica, api, cargar (doc) → promise, and what the component takes (tests).
export function montarTerminalMovil(o = {}) {
  const doc = o.doc || globalThis.document;
  const win = doc.defaultView || globalThis.window;
  const store = o.store || createStore();
  const timers = o.timers || win || globalThis;
  const cargar = o.cargar || cargarXterm;
  const haptica = o.haptica || null;
  let hoja = null;
  let comp = null;
  let teclas = null;
  let abriendo = null;
  let ocultar = null;
  const $ = (id) => doc.getElementById(id);

  const estado = (texto, clase) => {
    const t = $('tmTexto');
    if (t) t.textContent = String(texto ?? '');
    const p = $('tmPunto');
    if (p) p.className = 'term-punto' + (clase ? ' ' + clase : '');
  };

  function construir() {
    if (hoja) return;
    hoja = aNodo(doc, h('section', { id: 'tmHoja', class: 'tm-hoja', 'aria-label': 'Terminal del servidor', hidden: true },
      h('header', { class: 'tm-barra' },
        h('span', { id: 'tmMono', class: 'srv-mono' }),
        h('div', { class: 'term-titulos' }, h('span', { id: 'tmNombre', class: 'term-nombre' }, 'Terminal'), h('span', { id: 'tmDonde', class: 'term-donde' })),
        h('span', { id: 'tmModelo', class: 'term-modelo', hidden: true }),
        h('span', { id: 'tmEstado', class: 'term-estado' }, h('span', { id: 'tmPunto', class: 'term-punto' }), h('span', { id: 'tmTexto' }, 'Conectando…')),
        h('button', { id: 'tmCerrar', type: 'button', class: 'term-btn', 'aria-label': 'Cerrar la terminal' }, '✕')),
      h('div', { id: 'tmLienzo', class: 'tm-lienzo' }),
      h('div', { id: 'tmAviso', class: 'tm-aviso', hidden: true }),
      h('div', { id: 'tmTeclas', class: 'tm-teclas' })));
    doc.body.appendChild(hoja);
    $('tmCerrar').addEventListener('click', () => { cerrar().catch(() => {}); });
  }

  function aviso(titulo, texto, boton, accion) {
    const caja = $('tmAviso');
    const lienzo = $('tmLienzo');
    caja.replaceChildren(aNodo(doc, [h('strong', {}, titulo), h('p', {}, texto), h('button', { type: 'button', class: 'tm-aviso-btn' }, boton)]));
    caja.hidden = false;
    if (lienzo) lienzo.hidden = true;
    let hecho = false;
    caja.querySelector('button').addEventListener('click', () => {
      if (hecho) return;
      hecho = true;
      caja.hidden = true;
      caja.replaceChildren();
      if (lienzo) lienzo.hidden = false;
      accion();
    });
  }

  function mostrar() {
    if (ocultar !== null) { timers.clearTimeout(ocultar); ocultar = null; }
    hoja.hidden = false;
    const raf = win.requestAnimationFrame ? (f) => win.requestAnimationFrame(f) : (f) => timers.setTimeout(f, 0);
    raf(() => raf(() => hoja.classList.add('abierta')));
  }

  // Only after a cut: a session taken by another device or finished by the server waits for the person.
  function alVolver() {
    if (doc.visibilityState && doc.visibilityState !== 'visible') return;
    if (comp && !comp.conectada && comp.cortada) {
      Promise.resolve(comp.reconectar()).catch(() => {});
      try { haptica?.ligera?.(); } catch { /* the body may not vibrate */ }
    }
  }

  async function abrirDe(env) {
    const id = String((env && env.id) ?? '');
    const nombre = (env && env.name) || 'servidor';
    construir();
    try {
      await cargar(doc);
    } catch (e) {
      mostrar();
      estado(SIN_CARGAR, 'muerta');
      aviso('No se pudo abrir la terminal', `Falta el emulador de terminal en esta versión de la aplicación (${(e && e.message) || e}).`, 'Cerrar', () => { cerrar().catch(() => {}); });
      return;
    }
    const mono = aNodo(doc, avatarNodo(nombre));
    mono.id = 'tmMono';
    $('tmMono')?.replaceWith(mono);
    $('tmNombre').textContent = nombre;
    mostrar();
    comp = createTerminal({
      doc, win, contenedor: $('tmLienzo'), envId: id, nombre, plataforma: 'movil', scrollback: 3000,
      equipo: nombreDeEquipo({ win, movil: true }), teclas: () => teclas, store: o.store || store,
      api: o.api, term: o.term, Terminal: o.Terminal, FitAddon: o.FitAddon, WebSocket: o.WebSocket, timers: o.timers, on: o.on,
      alEstado: estado,
      alAbrir(b) {
        const m = $('tmModelo');
        if (!b || !b.modelo || !m) return;
        const n = Array.isArray(b.modelos) ? b.modelos.length : 0;
        m.textContent = `Open Code · ${n}`;
        m.title = `${n} modelos de ZOVA · por defecto ${b.modelo}`;
        m.hidden = false;
      },
      alTomada(por) {
        aviso('Sigue en tu otro equipo', `Esta terminal la tomó ${por}. Puedes recuperarla aquí.`, 'Recuperar aquí', () => { Promise.resolve(comp?.reconectar()).catch(() => {}); });
      },
      alPerdida() {
        aviso('Tu sesión anterior terminó', 'El proceso ya no está, pero la conversación con Open Code sigue guardada en el servidor.', 'Retomar la conversación',
          () => { Promise.resolve(comp?.retomarConversacion()).catch(() => {}); });
      },
    });
    teclas = montarTeclas({ doc, contenedor: $('tmTeclas'), terminal: comp, haptica, portapapeles: o.portapapeles });
    doc.addEventListener('visibilitychange', alVolver);
    try {
      await comp.montar();
    } catch (e) {
      estado('No se pudo abrir', 'muerta');
      aviso('No se pudo abrir la terminal', (e && e.message) || String(e), 'Reintentar', () => {
        // Closing and opening again: the new opening cancels the pending hide of the closing sheet.
        cerrar().then(() => abrir(env)).catch(() => {});
      });
      return;
    }
    await girar();
  }

  async function girar() {
    try {
      const w = win.innerWidth || 0;
      const alto = win.innerHeight || 0;
      if (w > alto) return;
      if ((await store.get(CLAVE_GIRAR)) === '1') return;
      comp?.term?.write(LINEA_GIRAR);
      await store.set(CLAVE_GIRAR, '1');
    } catch { /* the hint may show again */ }
  }

  // One sheet and one component whatever is tapped: a second tap while opening waits for the same opening.
  function abrir(env) {
    if (abriendo) return abriendo;
    if (comp) {
      mostrar();
      if (!comp.conectada && comp.cortada) Promise.resolve(comp.reconectar()).catch(() => {});
      return Promise.resolve();
    }
    abriendo = abrirDe(env).finally(() => { abriendo = null; });
    return abriendo;
  }

  async function cerrar({ guardar = false } = {}) {
    if (guardar && comp) { try { comp.guardarParaElOtroCuerpo(); } catch { /* best effort */ } }
    doc.removeEventListener('visibilitychange', alVolver);
    try { comp?.detener(); } catch { /* already stopped */ }
    comp = null;
    teclas = null;
    if (!hoja) return;
    $('tmLienzo')?.replaceChildren();
    $('tmTeclas')?.replaceChildren();
    const caja = $('tmAviso');
    if (caja) { caja.hidden = true; caja.replaceChildren(); }
    const lienzo = $('tmLienzo');
    if (lienzo) lienzo.hidden = false;
    const m = $('tmModelo');
    if (m) { m.hidden = true; m.textContent = ''; m.title = ''; }
    hoja.classList.remove('abierta');
    if (ocultar !== null) timers.clearTimeout(ocultar);
    ocultar = timers.setTimeout(() => { ocultar = null; if (hoja) hoja.hidden = true; }, OCULTAR_MS);
  }

  return {
    abrir, cerrar,
    get abierta() { return !!comp; },
    get componente() { return comp; },
  };
}
