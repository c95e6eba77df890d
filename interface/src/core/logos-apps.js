// Application logos as inline vector images, built element by element from constant tables.
// The server only names a key; an unknown key paints nothing. Provenance of the outlines: LOGOS.md.

import { CONTORNOS } from './logos-contornos.js';

const SVG_NS = 'http://www.w3.org/2000/svg';

// 5 × 7 block letters for the monograms of the brands the vendored icon set does not carry.
const LETRAS = {
  W: ['1...1', '1...1', '1...1', '1.1.1', '1.1.1', '11.11', '1...1'],
  X: ['1...1', '1...1', '.1.1.', '..1..', '.1.1.', '1...1', '1...1'],
  P: ['1111.', '1...1', '1...1', '1111.', '1....', '1....', '1....'],
  O: ['.111.', '1...1', '1...1', '1...1', '1...1', '1...1', '.111.'],
  M: ['1...1', '11.11', '1.1.1', '1.1.1', '1...1', '1...1', '1...1'],
  D: ['1111.', '1...1', '1...1', '1...1', '1...1', '1...1', '1111.'],
  B: ['1111.', '1...1', '1...1', '1111.', '1...1', '1...1', '1111.'],
  S: ['.1111', '1....', '1....', '.111.', '....1', '....1', '1111.'],
  C: ['.1111', '1....', '1....', '1....', '1....', '1....', '.1111'],
};

// A rounded tile with the letter cut out (even-odd fill), on the 24 × 24 grid.
function monograma(letra) {
  const tile = 'M6.5 2h11A4.5 4.5 0 0 1 22 6.5v11a4.5 4.5 0 0 1-4.5 4.5h-11A4.5 4.5 0 0 1 2 17.5v-11A4.5 4.5 0 0 1 6.5 2z';
  let huecos = '';
  LETRAS[letra].forEach((fila, y) => {
    const re = /1+/g;
    let m;
    while ((m = re.exec(fila)) !== null) {
      const x0 = 7 + m.index * 2;
      const ancho = m[0].length * 2;
      huecos += `M${x0} ${5 + y * 2}h${ancho}v2h-${ancho}z`;
    }
  });
  return { d: tile + huecos, evenodd: true };
}

function marca(paths, claro, oscuro) {
  return Object.freeze({ paths, claro, oscuro });
}

const simple = (clave) => [{ d: CONTORNOS[clave], evenodd: false }];

export const MARCAS = Object.freeze({
  word: marca([monograma('W')], '#2B579A', '#6F98D7'),
  excel: marca([monograma('X')], '#217346', '#70D69E'),
  powerpoint: marca([monograma('P')], '#AE4428', '#DD816A'),
  outlook: marca([monograma('O')], '#0078D4', '#47AFFF'),
  microsoft365: marca([monograma('M')], '#D53A01', '#FE7948'),
  onedrive: marca([monograma('D')], '#0078D4', '#47AFFF'),
  powerbi: marca([monograma('B')], '#CBA70B', '#F5D751'),
  chrome: marca(simple('chrome'), '#0C54CA', '#518FF5'),
  googledrive: marca(simple('googledrive'), '#0C54CA', '#518FF5'),
  notion: marca(simple('notion'), '#000000', '#A3A3A3'),
  slack: marca([monograma('S')], '#4A154B', '#D570D7'),
  salesforce: marca([monograma('S')], '#009AD6', '#47CBFF'),
  hubspot: marca(simple('hubspot'), '#D62B00', '#FF7A59'),
  canva: marca([monograma('C')], '#00C4CC', '#47F8FF'),
  whatsapp: marca(simple('whatsapp'), '#20B658', '#63E493'),
  n8n: marca(simple('n8n'), '#C0163F', '#EC5B7D'),
  odoo: marca(simple('odoo'), '#714B67', '#B691AC'),
  docker: marca(simple('docker'), '#1077C6', '#55AEF1'),
  git: marca(simple('git'), '#C82C0F', '#F26D54'),
});

// The product's own stroke glyphs for capabilities that belong to no brand.
export const CASA = Object.freeze({
  archivos: ['M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z'],
  portapapeles: ['M9 3.5h6v3H9z', 'M9 5H7a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2h-2', 'M9 12h6', 'M9 16h4'],
  aplicaciones: ['M3 6a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v12a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z', 'M3 9h18', 'M6 6.5h.01', 'M8.5 6.5h.01'],
  web: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M3 12h18', 'M12 3c2.5 2.5 3.8 5.5 3.8 9s-1.3 6.5-3.8 9c-2.5-2.5-3.8-5.5-3.8-9S9.5 5.5 12 3z'],
  datos: ['M5 6c0-1.7 3.1-3 7-3s7 1.3 7 3-3.1 3-7 3-7-1.3-7-3z', 'M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6', 'M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3'],
  taller: ['M6 3h8l5 5v11a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z', 'M14 3v5h5', 'M8 13h8', 'M8 17h6'],
  conocimiento: ['M4 5a2 2 0 0 1 2-2h13v15H6a2 2 0 0 0-2 2z', 'M4 20a2 2 0 0 0 2 2h13v-4', 'M8 7h7'],
});

const propia = (tabla, clave) => typeof clave === 'string' && Object.prototype.hasOwnProperty.call(tabla, clave);

export function hayLogo(app) {
  return propia(MARCAS, app) || propia(CASA, app);
}

export function coloresDe(app) {
  return propia(MARCAS, app) ? { claro: MARCAS[app].claro, oscuro: MARCAS[app].oscuro } : null;
}

// The 24 × 24 canvas every logo and icon is drawn on, hidden from screen readers.
function lienzo(doc, clase, px) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  if (px !== null) {
    svg.setAttribute('width', String(px));
    svg.setAttribute('height', String(px));
  }
  svg.setAttribute('class', clase);
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  return svg;
}

// A line drawing in the current text colour: the house glyphs here and the chat's icons.
export function svgDeTrazos(doc, trazos, { clase, ancho, px = null }) {
  const svg = lienzo(doc, clase, px);
  for (const d of trazos) {
    const path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    path.setAttribute('fill', 'none');
    path.setAttribute('stroke', 'currentColor');
    path.setAttribute('stroke-width', ancho);
    path.setAttribute('stroke-linecap', 'round');
    path.setAttribute('stroke-linejoin', 'round');
    svg.appendChild(path);
  }
  return svg;
}

export function logoDe(doc, key, { px = 18 } = {}) {
  if (!doc || !hayLogo(key)) return null;
  if (!propia(MARCAS, key)) return svgDeTrazos(doc, CASA[key], { clase: 'logo-app logo-casa', ancho: '1.7', px });
  const m = MARCAS[key];
  const svg = lienzo(doc, 'logo-app logo-marca', px);
  // Both colours travel with the image; the style sheet picks one per theme through --logo-c.
  svg.style.setProperty('--logo-claro', m.claro);
  svg.style.setProperty('--logo-oscuro', m.oscuro);
  for (const p of m.paths) {
    const path = doc.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', p.d);
    if (p.evenodd) path.setAttribute('fill-rule', 'evenodd');
    path.style.setProperty('fill', 'var(--logo-c)');
    svg.appendChild(path);
  }
  return svg;
}
