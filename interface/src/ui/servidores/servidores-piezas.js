// Small drawing pieces of the servers surface and the terminals. Each piece is built as a small tree of
// {tag, attrs, hijos} (text children are plain strings), answered as markup text by `marcado` (every value,
// attributes included, through `escapar`) and turned into document nodes by `aNodo` without any markup parsing.
import { escapar } from '../../comun/html.js';

export const GRADIENTES = Object.freeze([
  ['#3b82f6', '#8b5cf6'], ['#10b981', '#06b6d4'], ['#f59e0b', '#f43f5e'], ['#8b5cf6', '#ec4899'],
  ['#06b6d4', '#3b82f6'], ['#f43f5e', '#f59e0b'], ['#14b8a6', '#3b82f6'], ['#a855f7', '#6366f1'],
]);

export const ROLES = Object.freeze([
  ['host', 'La máquina'], ['dev', 'Entorno de trabajo'], ['db', 'Base de datos'], ['app', 'Aplicación publicada'],
]);


export function h(tag, attrs, ...hijos) {
  return { tag, attrs: attrs || {}, hijos: hijos.flat(Infinity).filter((x) => x !== null && x !== undefined && x !== false && x !== '') };
}

const VACIOS = new Set(['circle', 'line', 'polyline', 'path', 'input', 'br']);
export function marcado(n) {
  if (n === null || n === undefined || n === false) return '';
  if (Array.isArray(n)) return n.map(marcado).join('');
  if (typeof n !== 'object') return escapar(n);
  const attrs = Object.entries(n.attrs)
    .filter(([, v]) => v !== null && v !== undefined && v !== false)
    .map(([k, v]) => (v === true ? ` ${escapar(k)}` : ` ${escapar(k)}="${escapar(v)}"`)).join('');
  if (VACIOS.has(n.tag) && n.hijos.length === 0) return `<${n.tag}${attrs}/>`;
  return `<${n.tag}${attrs}>${n.hijos.map(marcado).join('')}</${n.tag}>`;
}

const SVG = 'http://www.w3.org/2000/svg';
export function aNodo(doc, n, enSvg = false) {
  if (Array.isArray(n)) {
    const f = doc.createDocumentFragment();
    for (const x of n) f.appendChild(aNodo(doc, x, enSvg));
    return f;
  }
  if (n === null || n === undefined || n === false) return doc.createTextNode('');
  if (typeof n !== 'object') return doc.createTextNode(String(n));
  const svg = enSvg || n.tag === 'svg';
  const el = svg ? doc.createElementNS(SVG, n.tag) : doc.createElement(n.tag);
  for (const [k, v] of Object.entries(n.attrs)) {
    if (v === null || v === undefined || v === false) continue;
    el.setAttribute(k, v === true ? '' : String(v));
  }
  for (const x of n.hijos) el.appendChild(aNodo(doc, x, svg));
  return el;
}

export function gradienteDe(nombre) {
  const s = String(nombre ?? '');
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return GRADIENTES[h % 8];
}

// By code points, so a name that starts with an emoji or an astral letter never yields half a pair.
export function monograma(nombre) {
  const limpio = String(nombre ?? '').trim();
  const palabras = limpio.split(/\s+/).filter(Boolean);
  const letras = palabras.length >= 2
    ? [[...palabras[0]][0], [...palabras[1]][0]]
    : [...limpio].slice(0, 2);
  return letras.join('').toUpperCase();
}

// The gradient is drawn by the style sheet's class for its index (g0 to g7): no inline style.
export function avatarNodo(nombre, clase = 'srv-mono') {
  const g = GRADIENTES.indexOf(gradienteDe(nombre));
  return h('span', { class: `${clase} g${g}`, 'aria-hidden': 'true' }, monograma(nombre));
}
export const avatar = (nombre, clase) => marcado(avatarNodo(nombre, clase));

const finito = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));

export function tono(p) {
  if (!finito(p)) return '';
  const v = Number(p);
  return v >= 90 ? 'alto' : v >= 75 ? 'medio' : '';
}

const coma = (n, d) => n.toFixed(d).replace('.', ',');

export function anilloNodo(p, { tam = 44, etiqueta = '' } = {}) {
  const r = (tam - 5) / 2;
  const circ = 2 * Math.PI * r;
  const hay = finito(p);
  const v = hay ? Math.min(100, Math.max(0, Number(p))) : 0;
  const offset = hay ? circ * (1 - v / 100) : circ;
  const n = Math.round(v);
  const c = tam / 2;
  return h('svg', {
    class: ['srv-anillo', tono(hay ? v : null)].filter(Boolean).join(' '), width: tam, height: tam,
    viewBox: `0 0 ${tam} ${tam}`, role: 'img', 'aria-label': hay ? `${etiqueta} ${n} por ciento` : `${etiqueta} sin dato`,
  },
  h('circle', { class: 'pista', cx: c, cy: c, r, 'stroke-width': 5, fill: 'none' }),
  h('circle', {
    class: 'arco', cx: c, cy: c, r, 'stroke-width': 5, fill: 'none', 'stroke-dasharray': circ.toFixed(3),
    'stroke-dashoffset': offset.toFixed(3), transform: `rotate(-90 ${c} ${c})`,
  }),
  h('text', {
    x: '50%', y: '50%', 'text-anchor': 'middle', 'dominant-baseline': 'central', 'font-size': (0.29 * tam).toFixed(1),
    class: hay ? null : 'sincifra',
  }, hay ? String(n) : '—'));
}
export const anillo = (p, o) => marcado(anilloNodo(p, o));

export function chispaNodo(puntos, { ancho = 300, alto = 26, umbral = 90 } = {}) {
  const vals = (Array.isArray(puntos) ? puntos : []).filter(finito).map(Number);
  if (vals.length < 2) return null;
  const max = Math.max(100, ...vals);
  const n = vals.length;
  const f = (x) => Number(x.toFixed(2));
  const xy = vals.map((v, i) => [f((i / (n - 1)) * ancho), f(alto - (v / max) * (alto - 2) - 1)]);
  const yU = alto - (umbral / max) * (alto - 2) - 1;
  const [ux, uy] = xy[n - 1];
  return h('svg', { class: 'srv-chispa', viewBox: `0 0 ${ancho} ${alto}`, preserveAspectRatio: 'none', role: 'img', 'aria-label': 'última hora' },
    h('path', { class: 'area', d: `M0,${alto} L` + xy.map(([x, y]) => `${x},${y}`).join(' L') + ` L${ancho},${alto} Z` }),
    yU >= 0 && yU <= alto ? h('line', { class: 'umbral', x1: 0, x2: ancho, y1: f(yU), y2: f(yU) }) : null,
    h('polyline', { class: 'linea', points: xy.map(([x, y]) => `${x},${y}`).join(' '), fill: 'none', 'vector-effect': 'non-scaling-stroke' }),
    h('circle', { class: 'punta', cx: ux, cy: uy, r: 2 }));
}
export const chispa = (p, o) => marcado(chispaNodo(p, o));

const UNIDADES = ['B', 'KB', 'MB', 'GB', 'TB'];

export function bytes(n, decimales = 1) {
  let v = Number(n);
  if (!Number.isFinite(v)) return '';
  let u = 0;
  while (Math.abs(v) >= 1024 && u < UNIDADES.length - 1) { v /= 1024; u++; }
  const d = u === 0 || Math.abs(v) >= 100 ? 0 : decimales;
  return `${coma(v, d)} ${UNIDADES[u]}`;
}

export function deTotal(usado, total) {
  const a = Number(usado);
  const t = Number(total);
  if (!finito(usado) || !finito(total) || !(t > 0)) return '';
  let u = 0;
  let escalado = t;
  while (escalado >= 1024 && u < UNIDADES.length - 1) { escalado /= 1024; u++; }
  const div = 1024 ** u;
  const d = escalado >= 100 ? 0 : 1;
  return `${coma(a / div, d)} / ${coma(t / div, d)} ${UNIDADES[u]}`;
}

export function tasa(bps) {
  const v = Number(bps);
  if (!Number.isFinite(v)) return '';
  if (v < 1024) return `${Math.round(v)} B/s`;
  return bytes(v, 0) + '/s';
}

export function frescura(seg) {
  if (!finito(seg)) return { texto: 'sin señal', clase: 'muerta' };
  const s = Number(seg);
  if (s < 75) return { texto: `hace ${Math.max(1, Math.round(s))} s`, clase: '' };
  if (s < 600) return { texto: `hace ${Math.round(s / 60)} min`, clase: 'vieja' };
  if (s < 86400) return { texto: `hace ${Math.round(s / 3600)} h`, clase: 'muerta' };
  return { texto: 'sin señal', clase: 'muerta' };
}

export function desde(fecha, ahora = Date.now()) {
  if (!fecha) return '';
  const t = Date.parse(String(fecha));
  if (!Number.isFinite(t)) return '';
  return frescura(Math.max(0, (ahora - t) / 1000)).texto;
}

// Percentages and figures as the cards and the detail panel write them.
export const porcentaje = (v) => (finito(v) ? coma(Number(v), 1) + ' %' : '—');
export const usoDisco = (r) => {
  const u = Number(r && r.disk_used_bytes);
  const t = Number(r && r.disk_total_bytes);
  return Number.isFinite(u) && t > 0 ? (u / t) * 100 : null;
};
