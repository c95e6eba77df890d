// The phone body: the same screens adapted to a phone (sheets, a drawer for navigation, a composer the
// keyboard never covers, a status capsule, placeholders, pull to refresh). On this desktop program it stays
// inactive; `esMovil` is the one test of the body in the whole interface and matches the phone style sheets.
import { platform, createOcrApi } from '../../platform/index.js';
import { createOcrApiMovil, createCamaraApi, createDocumentoApi, createBiometriaApi } from '../../platform-movil.js';
import { adoptarComoHoja, estaVisible } from './hoja.js';
import {
  GESTO, cajonPasa, enBordeDelCajon, traslacionCajon, arrastreCajonAbierto, senalRefresco, refrescoPasa,
  alturaTeclado, cambioDeTeclado, tecladoArriba,
} from './gestos.js';
import { montarTema, montarHaptica, montarEntregables, montarCerrojo, montarActualizacion } from './movil-nativo.js';

export { adoptarComoHoja } from './hoja.js';
export { montarTema, montarHaptica, montarEntregables, montarCerrojo, montarActualizacion } from './movil-nativo.js';

export const CONSULTA_MOVIL = '(pointer: coarse)';
export const PLACEHOLDER_MOVIL = '¿Qué necesitas?';

export function esMovil({ win, clase } = {}) {
  if (clase === 'movil') return true;
  try { return !!win?.matchMedia?.(CONSULTA_MOVIL)?.matches; } catch { return false; }
}

export function apisDelCuerpo(clase) {
  const c = clase || platform.claseConocida() || 'escritorio';
  if (c === 'movil') {
    return { ocrApi: createOcrApiMovil(), camaraApi: createCamaraApi(), documentoApi: createDocumentoApi(), biometria: createBiometriaApi() };
  }
  return { ocrApi: createOcrApi(), camaraApi: null, documentoApi: null, biometria: null };
}

export const HOJAS = Object.freeze([
  ['proyPanel', false, 'proyClose'],
  ['encargosPanel', false, 'encargosClose'],
  ['decisionesPanel', false, 'decisionesClose'],
  ['miEquipoPanel', false, 'miEquipoClose'],
  ['procesosPanel', false, 'procesosClose'],
  ['agPanel', false, 'agCerrar'],
  ['cuentaMenu', false, 'cuentaBtn'],
  ['ajustes', true, 'ajustesCerrar'],
  ['logPanel', true, 'logClose'],
  ['otp', true, 'otpCancel'],
  ['modal', true, null],
].map(([id, interior, cierra]) => Object.freeze({ id, interior, cierra })));

export const DESTINOS = Object.freeze([
  { id: 'decisiones', etiqueta: 'Decisiones', pulsa: 'decisionesBtn', insignia: 'decisionesBadge', segmento: null },
  { id: 'encargos', etiqueta: 'Encargos', pulsa: 'encargosBtn', insignia: 'encargosBadge', segmento: null },
  { id: 'procesos', etiqueta: 'Procesos', pulsa: 'procesosBtn', insignia: null, segmento: null },
  { id: 'proyectos', etiqueta: 'Proyectos', pulsa: 'proyBtn', insignia: null, segmento: null },
  { id: 'miequipo', etiqueta: 'ZOVA Desktop', pulsa: 'miEquipoBtn', insignia: null, segmento: 'desktop' },
  { id: 'servidores', etiqueta: 'Servidores', pulsa: 'servidoresBtn', insignia: null, segmento: 'desktop' },
].map((d) => Object.freeze(d)));

const observar = (win, nodo, f, op) => {
  const MO = win?.MutationObserver || globalThis.MutationObserver;
  if (!MO || !nodo) return null;
  const o = new MO(f);
  o.observe(nodo, op);
  return o;
};
const pulsar = (doc, id) => { try { doc.getElementById(id)?.click(); } catch { /* the surface cleans up itself */ } };

export function cimientos({ doc }) {
  doc.documentElement.classList.add('movil');
  const input = doc.getElementById('input');
  if (input) {
    input.autofocus = false;
    input.removeAttribute('autofocus');
    try { input.blur(); } catch { /* not focusable */ }
    input.placeholder = PLACEHOLDER_MOVIL;
  }
}

// Every surface of the table that exists and has a closing control becomes a sheet.
export function adoptarPaneles({ doc, timers }) {
  const adoptadas = [];
  for (const h of HOJAS) {
    const el = doc.getElementById(h.id);
    if (!el || !h.cierra || !doc.getElementById(h.cierra)) continue;
    const destino = h.interior ? el.querySelector('.modal') || el : el;
    const asa = adoptarComoHoja(destino, {
      doc, timers, alCerrar: () => pulsar(doc, h.cierra),
    });
    if (asa) adoptadas.push(h.id);
  }
  return adoptadas;
}

export function createCajon({ doc, win, onDestino = null, timers = globalThis, ahora = () => Date.now() }) {
  const $ = (id) => doc.getElementById(id);
  const panel = $('histPanel');
  const boton = $('hist');
  if (!panel || !boton) return null;
  const raiz = doc.documentElement;
  const velo = doc.createElement('div');
  velo.className = 'cajon-velo';
  velo.hidden = true;
  doc.body.appendChild(velo);
  const abierto = () => estaVisible(panel);
  const cerrar = () => { if (abierto()) pulsar(doc, 'histClose'); };
  const abrir = () => { if (!abierto()) pulsar(doc, 'hist'); };
  velo.addEventListener('click', cerrar);

  const ir = (id, pulsa) => {
    cerrar();
    timers.setTimeout(() => pulsar(doc, pulsa), GESTO.cajonPulsarMs);
    try { onDestino?.(id); } catch { /* a report never breaks navigation */ }
  };
  const lista = doc.createElement('nav');
  lista.className = 'cajon-destinos';
  const botones = new Map();
  for (const d of DESTINOS) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'cajon-destino';
    b.dataset.destino = d.id;
    if (d.segmento) b.dataset.segmento = d.segmento;
    const icono = doc.createElement('span');
    icono.className = 'cajon-icono';
    icono.setAttribute('aria-hidden', 'true');
    const nombre = doc.createElement('span');
    nombre.textContent = d.etiqueta;
    b.append(icono, nombre);
    if (d.insignia) {
      const ins = doc.createElement('span');
      ins.className = 'cajon-insignia';
      ins.hidden = true;
      b.appendChild(ins);
    }
    b.addEventListener('click', () => ir(d.id, d.pulsa));
    botones.set(d.id, b);
    lista.appendChild(b);
  }
  const busca = panel.querySelector('input[type="search"], .hist-buscar, #histSearch');
  if (busca && busca.parentNode) busca.parentNode.insertBefore(lista, busca);
  else panel.insertBefore(lista, panel.firstChild);

  const cuenta = doc.createElement('button');
  cuenta.type = 'button';
  cuenta.className = 'cajon-cuenta';
  const avatar = doc.createElement('span');
  avatar.className = 'cajon-avatar';
  const nombre = doc.createElement('span');
  nombre.className = 'cajon-nombre';
  const org = doc.createElement('span');
  org.className = 'cajon-org';
  cuenta.append(avatar, nombre, org);
  cuenta.addEventListener('click', () => ir('cuenta', 'cuentaBtn'));
  const pie = panel.querySelector('.panel-pie, footer');
  if (pie) panel.insertBefore(cuenta, pie); else panel.appendChild(cuenta);

  const texto = (id) => ($(id)?.textContent || '').trim();
  // Writes only what changed: the panel is watched, and a write of the same text is still a change.
  const poner = (el, t) => { if (el.textContent !== t) el.textContent = t; };
  const marcar = (el, clase, si) => { if (el.classList.contains(clase) !== si) el.classList.toggle(clase, si); };
  function espejo() {
    poner(avatar, texto('avatarIni') || '·');
    poner(nombre, texto('who'));
    poner(org, texto('org'));
    for (const d of DESTINOS) {
      const b = botones.get(d.id);
      const fuente = $(d.pulsa);
      marcar(b, 'oculto', !!fuente && !estaVisible(fuente));
      if (d.insignia) {
        const ins = b.querySelector('.cajon-insignia');
        poner(ins, texto(d.insignia));
        if (ins.hidden !== !ins.textContent) ins.hidden = !ins.textContent;
      }
    }
    marcar(boton, 'con-aviso', !!texto('encargosBadge'));
    const a = abierto();
    if (velo.hidden !== !a) velo.hidden = !a;
    marcar(raiz, 'con-cajon', a);
  }
  const op = { attributes: true, attributeFilter: ['hidden', 'class'], childList: true, characterData: true, subtree: true };
  for (const id of ['avatarIni', 'who', 'org', 'histPanel', ...DESTINOS.flatMap((d) => [d.pulsa, d.insignia].filter(Boolean))]) {
    observar(win, $(id), espejo, op);
  }
  espejo();

  // Opening from the edge: a strip takes the gesture so horizontal scrolling elsewhere keeps working.
  const borde = doc.createElement('div');
  borde.className = 'cajon-borde';
  doc.body.appendChild(borde);
  let tiron = null;
  const ancho = () => panel.getBoundingClientRect?.().width || GESTO.cajonAncho;
  borde.addEventListener('pointerdown', (e) => {
    if (abierto() || !enBordeDelCajon(e.clientX ?? 0) || !estaVisible($('main'))) return;
    tiron = { x: e.clientX ?? 0, t: ahora(), w: ancho() };
    panel.hidden = false;
    panel.classList.add('cajon-tiron');
    panel.style.setProperty('--cajon-x', traslacionCajon(tiron.w, 0) + 'px');
    velo.hidden = false;
  });
  borde.addEventListener('pointermove', (e) => {
    if (!tiron) return;
    const dx = (e.clientX ?? 0) - tiron.x;
    panel.style.setProperty('--cajon-x', traslacionCajon(tiron.w, dx) + 'px');
    velo.style.setProperty('--velo', String(Math.max(0, Math.min(1, dx / tiron.w))));
  });
  const soltarBorde = (e) => {
    if (!tiron) return;
    const dx = (e.clientX ?? 0) - tiron.x;
    const pasa = cajonPasa(dx, ahora() - tiron.t);
    tiron = null;
    panel.hidden = true;
    panel.classList.remove('cajon-tiron');
    panel.style.removeProperty('--cajon-x');
    velo.style.removeProperty('--velo');
    if (pasa) abrir(); else velo.hidden = true;
  };
  borde.addEventListener('pointerup', soltarBorde);
  borde.addEventListener('pointercancel', soltarBorde);

  // Closing by pulling the open panel leftwards.
  let arrastre = null;
  panel.addEventListener('pointerdown', (e) => {
    if (!abierto() || (e.target?.closest && e.target.closest('button, input, a, [role="option"]'))) return;
    arrastre = { x: e.clientX ?? 0, t: ahora() };
  });
  panel.addEventListener('pointermove', (e) => {
    if (arrastre) panel.style.setProperty('--cajon-x', arrastreCajonAbierto((e.clientX ?? 0) - arrastre.x) + 'px');
  });
  const soltarPanel = (e) => {
    if (!arrastre) return;
    const dx = (e.clientX ?? 0) - arrastre.x;
    const pasa = cajonPasa(-dx, ahora() - arrastre.t);
    arrastre = null;
    panel.style.removeProperty('--cajon-x');
    if (dx < 0 && pasa) cerrar();
  };
  panel.addEventListener('pointerup', soltarPanel);
  panel.addEventListener('pointercancel', soltarPanel);

  return { abrir, cerrar, espejo, abierto, destinos: () => DESTINOS.map((d) => d.id) };
}

export function montarCompositor({ doc, win }) {
  const comp = doc.getElementById('composer');
  if (!comp) return null;
  const medir = () => {
    const h = Math.round(comp.getBoundingClientRect?.().height || comp.offsetHeight || 0);
    doc.documentElement.style.setProperty('--compositor', h + 'px');
  };
  medir();
  const RO = win?.ResizeObserver || globalThis.ResizeObserver;
  if (RO) new RO(medir).observe(comp);
  doc.getElementById('input')?.addEventListener('input', medir);
  return { medir };
}

export function createTecladoEnPantalla({ win, doc, onCambio = null }) {
  let alto = 0;
  const raiz = doc.documentElement;
  function medir() {
    const h = alturaTeclado(win?.innerHeight ?? 0, win?.visualViewport || null);
    if (h === null || !cambioDeTeclado(alto, h)) return alto;
    alto = h;
    raiz.style.setProperty('--tecl', h + 'px');
    try { onCambio?.(h); } catch { /* ignored */ }
    return alto;
  }
  return {
    montar() {
      const vv = win?.visualViewport;
      if (!vv) return () => {};
      medir();
      vv.addEventListener('resize', medir);
      vv.addEventListener('scroll', medir);
      return () => { vv.removeEventListener('resize', medir); vv.removeEventListener('scroll', medir); };
    },
    medir,
    alto: () => alto,
  };
}

export function montarTeclado({ doc, win }) {
  const t = createTecladoEnPantalla({ win, doc, onCambio: (h) => doc.documentElement.classList.toggle('teclado', tecladoArriba(h)) });
  t.montar();
  return t;
}

// A line that says what needs dealing with ("warn", "err") stays; anything else retires after a while.
export function montarEstado({ doc, win, timers = globalThis, ms = GESTO.capsulaMs }) {
  const el = doc.getElementById('status');
  if (!el) return null;
  let firma = null;
  let t = null;
  const clase = () => el.className.split(/\s+/).filter((c) => c && c !== 'se-va').join(' ');
  const revisar = () => {
    const f = el.textContent.trim() + '|' + clase();
    if (f === firma) return;
    firma = f;
    if (t !== null) { timers.clearTimeout(t); t = null; }
    el.classList.remove('se-va');
    if (!el.textContent.trim() || /\b(warn|err)\b/.test(clase())) return;
    t = timers.setTimeout(() => { t = null; el.classList.add('se-va'); }, ms);
  };
  el.addEventListener('click', () => el.classList.add('se-va'));
  observar(win, el, revisar, { attributes: true, attributeFilter: ['class'], childList: true, characterData: true, subtree: true });
  revisar();
  return { revisar };
}

export const ESQUELETOS = Object.freeze([['histPanel', 'histList'], ['encargosPanel', 'encargosList'], ['procesosPanel', 'procesosList'], ['proyPanel', 'proyList']]);

export function montarEsqueletos({ doc, win, timers = globalThis }) {
  const montados = [];
  for (const [p, l] of ESQUELETOS) {
    const panel = doc.getElementById(p);
    const lista = doc.getElementById(l);
    if (!panel || !lista) continue;
    let bloque = null;
    let t = null;
    const quitar = () => {
      if (t !== null) { timers.clearTimeout(t); t = null; }
      bloque?.remove();
      bloque = null;
    };
    const poner = () => {
      if (bloque || !estaVisible(panel) || lista.children.length) return;
      bloque = doc.createElement('div');
      bloque.className = 'esqueleto';
      bloque.setAttribute('aria-hidden', 'true');
      for (let i = 0; i < GESTO.esqueletoFilas; i++) bloque.appendChild(doc.createElement('span'));
      lista.appendChild(bloque);
      t = timers.setTimeout(quitar, GESTO.esqueletoMs);
    };
    observar(win, panel, poner, { attributes: true, attributeFilter: ['hidden', 'class'] });
    observar(win, lista, () => {
      if (bloque && [...lista.children].some((c) => c !== bloque)) quitar();
    }, { childList: true });
    poner();
    montados.push(l);
  }
  return montados;
}

export function montarTirarParaRefrescar({ doc, refrescar = {}, ahora = () => Date.now() }) {
  const cableadas = [];
  for (const [id, f] of [['histList', refrescar.historial], ['encargosList', refrescar.encargos]]) {
    const lista = doc.getElementById(id);
    if (!lista || typeof f !== 'function') continue;
    const senal = doc.createElement('div');
    senal.className = 'ptr';
    senal.setAttribute('aria-hidden', 'true');
    const logo = doc.createElement('img');
    logo.src = './logo.png';
    logo.alt = '';
    senal.appendChild(logo);
    lista.parentNode.insertBefore(senal, lista);
    let inicio = null;
    let dist = 0;
    lista.addEventListener('pointerdown', (e) => {
      inicio = (lista.scrollTop || 0) <= 0 ? { y: e.clientY ?? 0, t: ahora() } : null;
      dist = 0;
    });
    lista.addEventListener('pointermove', (e) => {
      if (!inicio) return;
      dist = (e.clientY ?? 0) - inicio.y;
      if (dist < 0) { inicio = null; dist = 0; senal.style.removeProperty('--ptr-op'); return; }
      const s = senalRefresco(dist);
      senal.style.setProperty('--ptr-op', String(s.opacidad));
      senal.style.setProperty('--ptr-y', s.bajada + 'px');
    });
    const soltar = async () => {
      if (!inicio) return;
      inicio = null;
      senal.style.removeProperty('--ptr-op');
      senal.style.removeProperty('--ptr-y');
      if (!refrescoPasa(dist)) return;
      senal.classList.add('cargando');
      try { await f(); } catch { /* the list keeps what it had */ }
      senal.classList.remove('cargando');
    };
    lista.addEventListener('pointerup', () => { soltar().catch(() => {}); });
    lista.addEventListener('pointercancel', () => { inicio = null; });
    cableadas.push(id);
  }
  return cableadas;
}

export function montarMovil({ doc, win, refrescar = {}, refrescos = null, cerrojo = {}, timers = globalThis, setStatus = null } = {}) {
  cimientos({ doc });
  const hojas = adoptarPaneles({ doc, timers });
  const cajon = createCajon({ doc, win, timers });
  const top = doc.querySelector('.top');
  const hist = doc.getElementById('hist');
  if (top && hist && top.firstElementChild !== hist) top.insertBefore(hist, top.firstChild);
  const cabeza = doc.querySelector('#histPanel .panel-head');
  if (cabeza && !cabeza.querySelector('.cajon-logo')) {
    const logo = doc.createElement('img');
    logo.className = 'cajon-logo';
    logo.src = './logo.png';
    logo.alt = '';
    cabeza.insertBefore(logo, cabeza.firstChild);
  }
  const compositor = montarCompositor({ doc, win });
  const teclado = montarTeclado({ doc, win });
  const estado = montarEstado({ doc, win, timers });
  const esqueletos = montarEsqueletos({ doc, win, timers });
  const refresco = montarTirarParaRefrescar({ doc, refrescar: refrescos || refrescar });
  const tema = montarTema({ doc, win });
  const haptica = montarHaptica({ doc, win });
  const entregables = montarEntregables({ doc, win, setStatus });
  const actualizacion = montarActualizacion({ doc, win });
  const lock = montarCerrojo({ doc, modo: cerrojo.modo, haySesion: !!cerrojo.haySesion }).catch(() => null);
  return { hojas, cajon, compositor, teclado, estado, esqueletos, refresco, tema, haptica, entregables, actualizacion, cerrojo: lock };
}
