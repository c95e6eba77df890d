// Text of the main window must stay readable in both themes: contrast ratios computed from the style
// sheet's own tokens and the rules that use them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Window } from 'happy-dom';

const css = readFileSync(new URL('../src/styles.css', import.meta.url), 'utf8').replace(/\/\*[\s\S]*?\*\//g, '');

function bloque(cabecera) {
  const i = css.indexOf(cabecera);
  assert.ok(i >= 0, cabecera);
  const a = css.indexOf('{', i);
  return css.slice(a + 1, css.indexOf('}', a));
}

function tokens(texto) {
  const t = {};
  for (const m of texto.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)) t[m[1]] = m[2].trim();
  return t;
}

const claro = tokens(bloque(':root {'));
const oscuro = { ...claro, ...tokens(bloque(':root[data-theme="dark"] {')) };
// The system's dark preference must give the same values as the forced dark theme.
const oscuroSistema = { ...claro, ...tokens(bloque(':root:not([data-theme="light"]) {')) };

// The declarations of every rule whose selector list holds exactly `selector`, later ones winning.
function regla(selector) {
  let d = null;
  for (const m of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (m[1].split(',').map((s) => s.trim()).includes(selector)) {
      d = d || {};
      for (const x of m[2].matchAll(/([\w-]+)\s*:\s*([^;]+)/g)) d[x[1]] = x[2].trim();
    }
  }
  if (!d) throw new Error('sin regla para ' + selector);
  return d;
}

function color(valor, t) {
  const v = valor.trim();
  const ref = /^var\((--[\w-]+)\)$/.exec(v);
  if (ref) {
    assert.ok(t[ref[1]], 'token ' + ref[1]);
    return color(t[ref[1]], t);
  }
  const h = /^#([0-9a-f]{6})$/i.exec(v);
  if (h) return [0, 2, 4].map((i) => parseInt(h[1].slice(i, i + 2), 16)).concat(1);
  const r = /^rgba?\(([^)]+)\)$/.exec(v);
  if (r) {
    const p = r[1].split(',').map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  }
  throw new Error('color no leído: ' + v);
}

// Layers from the top one down to an opaque surface.
function fondo(capas, t) {
  let abajo = color(capas[capas.length - 1], t);
  for (let i = capas.length - 2; i >= 0; i--) {
    const c = color(capas[i], t);
    abajo = [0, 1, 2].map((k) => c[k] * c[3] + abajo[k] * (1 - c[3])).concat(1);
  }
  return abajo;
}

const lum = (c) => {
  const [r, g, b] = c.slice(0, 3).map((x) => {
    const s = x / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const razon = (a, b) => {
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};

// [the text's rule, where it sits (layers over the surface, top first; 'regla' = the rule's own background)]
const CASOS = [
  ['.status.ok', ['var(--bg)']],
  ['.status.warn', ['var(--bg)']],
  ['.tray-aqui', ['regla', 'var(--card)']],
  ['.tray-row.done .tray-state', ['var(--card)']],
  ['.tray-row.error .tray-state', ['var(--card)']],
  ['.err-what', ['var(--err-wash)', 'var(--bg)']],
  ['.login-err', ['var(--card)']],
  ['::placeholder', ['var(--card)']],
  ['::placeholder', ['var(--bg-soft)']],
  ['.stop', ['regla']],
  ['.send', ['regla']],
  ['.badge', ['regla']],
  ['.cost', ['var(--card)']],
  ['.nota', ['var(--bg)']],
];

test('small text reaches 4.5:1 against its background in both themes', () => {
  const fallos = [];
  for (const [nombre, t] of [['claro', claro], ['oscuro', oscuro]]) {
    for (const [selector, capas] of CASOS) {
      const r = regla(selector);
      const capasReales = capas.flatMap((c) => (c === 'regla' ? [r.background] : [c]));
      const valor = razon(color(r.color, t), fondo(capasReales, t));
      if (valor < 4.5) fallos.push(`${nombre} ${selector}: ${valor.toFixed(2)}:1`);
    }
  }
  assert.deepEqual(fallos, []);
});

test('the dark theme is the same whether the system asks for it or the person forces it', () => {
  for (const k of Object.keys(oscuro)) assert.equal(oscuroSistema[k], oscuro[k], k);
});

// The sheet as the window applies it, on a small piece of the window's own markup.
function conHoja(html) {
  const win = new Window();
  const doc = win.document;
  const hoja = doc.createElement('style');
  hoja.textContent = readFileSync(new URL('../src/styles.css', import.meta.url), 'utf8');
  doc.head.appendChild(hoja);
  doc.body.innerHTML = html;
  return { doc, estilo: (sel) => win.getComputedStyle(doc.querySelector(sel)) };
}

test('"Retomar" looks like the primary button, whatever the card\'s plain buttons say', () => {
  const { estilo } = conHoja('<div class="retomar"><div class="retomar-botones"><button class="retomar-si">Retomar</button>'
    + '<button class="retomar-no">Empezar de cero</button></div></div><button class="primario">Entrar</button>');
  assert.equal(estilo('.retomar-si').backgroundColor, estilo('.primario').backgroundColor);
  assert.equal(estilo('.retomar-si').color, estilo('.primario').color);
  assert.notEqual(estilo('.retomar-no').backgroundColor, estilo('.primario').backgroundColor);
});

test('access screens and the one-time code use the sign-in card\'s type and buttons', () => {
  const { estilo } = conHoja('<section id="shell" class="pantalla"><div class="pantalla-card"><div id="shellIcon" class="pantalla-icono">🚫</div>'
    + '<h1 id="shellTitle">Aparato no reconocido</h1><p id="shellMsg">x</p><button id="shellReintentar" class="primario">Presentar</button></div></section>'
    + '<div id="otp" class="modal"><div class="modal-card"><input id="otpCode" type="text"></div></div>');
  assert.equal(estilo('#shellTitle').fontSize, '17px');
  assert.equal(estilo('#shellIcon').fontSize, '40px');
  const boton = estilo('#shellReintentar');
  assert.equal(boton.borderRadius, '9px');
  assert.ok(['0px', ''].includes(boton.borderWidth) || boton.borderStyle === 'none', 'no bevel: ' + boton.borderStyle);
  assert.equal(estilo('#shellMsg').whiteSpace, 'pre-line');
  assert.equal(estilo('#otpCode').borderRadius, '9px');
});

test('the letters of the document icons sit on white paper, so they show on a dark tray', () => {
  for (const nombre of ['word', 'excel', 'powerpoint', 'pdf', 'documento']) {
    const svg = readFileSync(new URL(`../iconos/${nombre}.svg`, import.meta.url), 'utf8');
    const primero = /<svg[^>]*>\s*<(\w+)([^>]*)>/.exec(svg);
    assert.ok(primero && /fill="#fff(fff)?"/i.test(primero[2]), `${nombre}: the first shape is white paper`);
  }
});

test('the satisfaction question floats over the chat but under every side column and dialog', () => {
  const nivel = (sel) => Number(regla(sel)['z-index']);
  const nps = nivel('.nps');
  assert.ok(nps > nivel('.tray'), 'over the deliverables tray');
  for (const encima of ['.lateral', '.modal']) assert.ok(nps < nivel(encima), `under ${encima}`);
});

test('the entry screens lie over the working area, which is positioned and comes later in the page', () => {
  const entrada = Number(regla('.pantalla')['z-index']);
  assert.ok(entrada > 0, 'a stacking level above the positioned work area');
  assert.ok(entrada < Number(regla('.modal')['z-index']), 'under the one-time code dialog');
});
