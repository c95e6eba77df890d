// Draws the product's own images (the bird, its sprite sheets, the tray's file icons) as parametric SVG and
// encodes them. Needs rsvg-convert (librsvg2-bin) and cwebp (webp). Run from interface/: node tools/assets.mjs
import { writeFileSync, mkdirSync, rmSync, mkdtempSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { MARCAS } from '../src/core/logos-apps.js';

const AZUL = '#2f5bea';
const AZUL_OSCURO = '#2246c4';
const CLARO = '#dbe4ff';

// The bird on a 100 × 100 grid, centred at (50, 55); `ala` is the wing angle in degrees.
function ave(ala, { dy = 0, escala = 1, inclina = 0 } = {}) {
  return `<g transform="translate(50 ${55 + dy}) rotate(${inclina}) scale(${escala}) translate(-50 -55)">
  <path d="M22 58 L8 50 L12 62 L6 70 L24 64 Z" fill="${AZUL_OSCURO}"/>
  <ellipse cx="46" cy="60" rx="26" ry="18" fill="${AZUL}"/>
  <ellipse cx="50" cy="66" rx="16" ry="9" fill="${CLARO}"/>
  <circle cx="70" cy="42" r="13" fill="${AZUL}"/>
  <path d="M81 40 L94 44 L81 48 Z" fill="#f5a524"/>
  <circle cx="73" cy="39" r="3.2" fill="#ffffff"/>
  <circle cx="74" cy="39" r="1.6" fill="#0d1220"/>
  <g transform="rotate(${ala} 44 52)">
    <path d="M44 52 C34 30 18 24 10 26 C18 36 26 48 44 58 Z" fill="${AZUL_OSCURO}"/>
  </g>
</g>`;
}

function hoja(frames, px, dibujo) {
  let cuerpo = '';
  for (let i = 0; i < frames; i += 1) {
    cuerpo += `<g transform="translate(${i * px} 0) scale(${px / 100})">${dibujo(i)}</g>`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${frames * px}" height="${px}" viewBox="0 0 ${frames * px} ${px}">${cuerpo}</svg>`;
}

function codificar(svg, destino, tmp) {
  const fuente = join(tmp, 'h.svg');
  const png = join(tmp, 'h.png');
  writeFileSync(fuente, svg);
  execFileSync('rsvg-convert', ['-o', png, fuente]);
  if (destino.endsWith('.webp')) execFileSync('cwebp', ['-quiet', '-q', '70', '-alpha_q', '60', '-m', '6', png, '-o', destino]);
  else execFileSync('cp', [png, destino]);
}

const tmp = mkdtempSync(join(tmpdir(), 'zova-assets-'));
mkdirSync('vivo', { recursive: true });
mkdirSync('iconos', { recursive: true });

// Flapping bird: 17 poses forth and back (ping-pong already in the frames).
const AVE_N = 34;
const aleteo = (i) => {
  const mitad = AVE_N / 2;
  const t = i < mitad ? i / (mitad - 1) : (AVE_N - 1 - i) / (mitad - 1);
  return -40 + 80 * t;
};
codificar(hoja(AVE_N, 220, (i) => ave(aleteo(i))), 'vivo/ave.webp', tmp);
writeFileSync('vivo/ave.json', JSON.stringify({ fotogramas: AVE_N, fps: 12, px: 220, pingpong: true, origen: 'tools/assets.mjs' }, null, 2) + '\n');

// Take-off and landing: the figure at rest fills 0.668 of the frame, leaving room to rise. The sheet
// moves on its own compositing layer, and a layer wider than 8192 px (a common texture limit) is drawn
// squeezed or not at all: 36 frames of 220 px stay below it.
const ARR_N = 36;
const ARR_PX = 220;
const REPOSO = 0.668;
codificar(hoja(ARR_N, ARR_PX, (i) => {
  const t = i / (ARR_N - 1);
  const sube = Math.sin(Math.PI * t);
  return ave(-40 + 80 * (0.5 + 0.5 * Math.sin(t * Math.PI * 6)), { dy: -14 * sube, escala: REPOSO, inclina: -8 * sube });
}), 'vivo/arranque.webp', tmp);
writeFileSync('vivo/arranque.json', JSON.stringify({ fotogramas: ARR_N, fps: 18, px: ARR_PX, reposo: REPOSO, origen: 'tools/assets.mjs' }, null, 2) + '\n');

// The product logo: the bird at rest, 256 px.
codificar(`<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 100 100">${ave(0)}</svg>`, 'logo.png', tmp);

// Tray icons: the Office ones are our monograms in each application's colour; pdf and documento are neutral.
function monogramaSvg(clave) {
  const m = MARCAS[clave];
  const paths = m.paths.map((p) => `<path d="${p.d}" fill="${m.claro}"${p.evenodd ? ' fill-rule="evenodd"' : ''}/>`).join('');
  // The letters are holes in the tile: white paper behind them keeps them readable on a dark tray.
  return `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><rect x="3" y="3" width="18" height="18" rx="3.5" fill="#ffffff"/>${paths}</svg>\n`;
}
writeFileSync('iconos/word.svg', monogramaSvg('word'));
writeFileSync('iconos/excel.svg', monogramaSvg('excel'));
writeFileSync('iconos/powerpoint.svg', monogramaSvg('powerpoint'));
const hojaNeutra = (extra) => `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="#6b7488" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"><path d="M6 3h8l5 5v11a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z" fill="#ffffff"/><path d="M14 3v5h5"/>${extra}</svg>\n`;
writeFileSync('iconos/pdf.svg', hojaNeutra('<path d="M8 17v-4h1.5a1.2 1.2 0 0 1 0 2.4H8"/><path d="M12 13v4h1a2 2 0 0 0 0-4z"/><path d="M17 13h-2v4M15 15h1.6"/>'));
writeFileSync('iconos/documento.svg', hojaNeutra('<path d="M8 13h8"/><path d="M8 17h6"/>'));

rmSync(tmp, { recursive: true, force: true });
console.log('assets written');
