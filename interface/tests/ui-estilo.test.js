// Text of the main window must stay readable in both themes: contrast ratios computed from the style
// sheet's own tokens and the rules that use them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { Window } from 'happy-dom';
import { createTema } from '../src/boot/tema.js';

// The desktop's sheets in the window's cascade order; the tokens are the first sheet's.
const HOJAS = ['styles.css', 'panel.css', 'tablero.css', 'casos.css', 'decisiones.css', 'encargos.css', 'servidores.css'];
const leerHoja = (n) => readFileSync(new URL(`../src/${n}`, import.meta.url), 'utf8');
const css = HOJAS.map(leerHoja).join('\n').replace(/\/\*[\s\S]*?\*\//g, '');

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

const OSCURO = ':root[data-tema="oscuro"]';
const claro = tokens(bloque(':root {'));
const oscuro = { ...claro, ...tokens(bloque(OSCURO + ' {')) };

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
  const mezcla = /^color-mix\(in srgb,\s*(.+?)\s+(\d+(?:\.\d+)?)%,\s*transparent\)$/.exec(v);
  if (mezcla) {
    const c = color(mezcla[1], t);
    return [c[0], c[1], c[2], (c[3] * Number(mezcla[2])) / 100];
  }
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
  // Warning and success text: the darker shade of the state's hue, never the state colour itself.
  ['.tono-ok', ['var(--card)']],
  ['.tono-warn', ['var(--card)']],
  ['.tono-err', ['var(--card)']],
  ['.ajustes-cont .hist-meta.tono-warn', ['var(--card)']],
  ['.hist-offline', ['var(--card)']],
  ['.proy-motivo', ['var(--card)']],
  ['.proy-msg.nota', ['var(--card)']],
  ['.ej-aviso', ['var(--card)']],
  ['.fx-req.ok .fx-req-m', ['var(--card)']],
  ['.fx-req.parado .fx-req-m', ['var(--card)']],
  ['.fx-accion.aviso', ['regla']],
  ['.work-act.ok .work-mark', ['var(--card)']],
  ['.act-error', ['var(--bg)']],
  ['.log-mark', ['var(--card-2)', 'var(--card)']],
  ['.log-row.err .log-mark', ['var(--card-2)', 'var(--card)']],
  ['.log-cuando', ['var(--card-2)', 'var(--card)']],
  ['.eq-aviso', ['var(--card)']],
  ['.cs-vs.peor', ['var(--bg)']],
  ['.primario', ['regla']],
  ['.primary', ['regla']],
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

// Text whose colour follows a state: the state's rules set custom properties the text's rule reads.
// [the text's rule, the rules that set its properties (outer first), where it sits]
const EN_ESTADO = [
  ...['', '.e-running ', '.e-error ', '.transito '].map((e) => ['.srv-pildora', [e + '.srv-pildora'], ['regla', 'var(--card)']]),
  ...['.est-te-espera', '.est-vivo', '.est-en-cola', '.est-pausado', '.est-otra-persona', '.est-fallo', '.est-terminado',
    '.tab-fila.fr-atrasada', '.tab-fila.fr-critica'].map((e) => ['.tab-reloj', ['.tab-fila', e], ['var(--card)']]),
];

function propias(selector) {
  const d = regla(selector);
  return Object.fromEntries(Object.entries(d).filter(([k]) => k.startsWith('--')));
}

test('small text coloured by a state reaches 4.5:1 in every state and both themes', () => {
  const fallos = [];
  for (const [nombre, tema] of [['claro', claro], ['oscuro', oscuro]]) {
    for (const [selector, estados, capas] of EN_ESTADO) {
      const r = regla(selector);
      // The element's own rule first; the state rules are more specific or later, so theirs win.
      const t = { ...tema, ...propias(selector) };
      for (const e of estados) if (e !== selector) Object.assign(t, propias(e));
      const capasReales = capas.flatMap((c) => (c === 'regla' ? [r.background] : [c]));
      const valor = razon(color(r.color, t), fondo(capasReales, t));
      const quien = estados.at(-1).endsWith(selector) ? estados.at(-1) : `${estados.at(-1)} ${selector}`;
      if (valor < 4.5) fallos.push(`${nombre} ${quien}: ${valor.toFixed(2)}:1`);
    }
  }
  assert.deepEqual(fallos, []);
});

// Every rule of the window's sheets as [selector, declarations, whether it sits inside an at-rule].
function reglasConContexto(texto) {
  const out = [];
  let profundidad = 0;
  let dentro = [];
  for (const m of texto.matchAll(/([^{}]*)([{}])/g)) {
    if (m[2] === '{') {
      const cabecera = m[1].trim();
      dentro.push(cabecera.startsWith('@'));
      profundidad++;
      const fin = texto.indexOf('}', m.index + m[0].length);
      const cuerpo = texto.slice(m.index + m[0].length, fin);
      if (!cabecera.startsWith('@') && !cuerpo.includes('{')) out.push([cabecera, cuerpo, dentro.slice(0, -1).some(Boolean)]);
    } else {
      profundidad--;
      dentro = dentro.slice(0, profundidad);
    }
  }
  return out;
}

test('the dark palette is written once, under the settled theme, and nothing else sets its tokens', () => {
  const todas = readdirSync(new URL('../src/', import.meta.url)).filter((n) => n.endsWith('.css') && n !== 'terminal.css')
    .map(leerHoja).join('\n').replace(/\/\*[\s\S]*?\*\//g, '');
  const reglas = reglasConContexto(todas);
  const delOscuro = Object.keys(tokens(bloque(OSCURO + ' {')));
  assert.ok(delOscuro.length >= 25, 'the dark block holds the palette: ' + delOscuro.length);
  for (const t of delOscuro) {
    const donde = reglas.filter(([, cuerpo]) => new RegExp(`(^|[;\\s])${t}\\s*:`).test(cuerpo))
      .map(([sel, , enAt]) => (enAt ? '@… ' : '') + sel);
    assert.deepEqual(donde, [':root', OSCURO], t);
  }
  assert.doesNotMatch(todas, /prefers-color-scheme/, 'the system\'s preference reaches the sheets only through data-tema');
  // The person's raw choice says nothing when it is "system": a dark look keyed on it misses a dark system.
  assert.doesNotMatch(todas, /data-theme/, 'dark looks key on the settled data-tema');
});

// The page's own script, run in a window whose system preference the test sets and changes.
function paginaConTema(sistemaOscuro) {
  const win = new Window();
  const doc = win.document;
  const hoja = doc.createElement('style');
  hoja.textContent = leerHoja('styles.css');
  doc.head.appendChild(hoja);
  const oyentes = [];
  const consulta = { matches: sistemaOscuro, addEventListener: (tipo, f) => { if (tipo === 'change') oyentes.push(f); } };
  const codigo = readFileSync(new URL('../src/boot/tema-inicial.js', import.meta.url), 'utf8');
  new Function('window', codigo)({ document: doc, matchMedia: (q) => (q === '(prefers-color-scheme: dark)' ? consulta : null), MutationObserver: win.MutationObserver });
  const tema = createTema({ doc, cache: { get: async () => null, set: async () => {} }, platform: { emit() {} }, setStatus() {} });
  return {
    doc,
    tema,
    sistema(oscuro) { consulta.matches = oscuro; for (const f of oyentes) f({ matches: oscuro }); },
    async leido() {
      await Promise.resolve();
      return [doc.documentElement.getAttribute('data-tema'), win.getComputedStyle(doc.documentElement).getPropertyValue('--bg').trim()];
    },
  };
}

const FONDO = { claro: '#fbfbfd', oscuro: '#0b0d13' };

test('the page wears the dark palette exactly when the person chose dark, or chose the system and it is dark', async () => {
  // [the person's choice ('' = the system's), the system dark, the palette]
  for (const [eleccion, sistemaOscuro, esperado] of [
    ['', false, 'claro'], ['', true, 'oscuro'],
    ['light', false, 'claro'], ['light', true, 'claro'],
    ['dark', false, 'oscuro'], ['dark', true, 'oscuro'],
  ]) {
    const p = paginaConTema(sistemaOscuro);
    p.tema.applyTheme(eleccion);
    assert.deepEqual(await p.leido(), [esperado, FONDO[esperado]], `${eleccion || 'system'}, system ${sistemaOscuro ? 'dark' : 'light'}`);
  }
});

test('the palette follows the system while the choice is the system\'s, and the choice whenever it changes', async () => {
  const p = paginaConTema(true);
  // Settled before any module runs: the first paint already wears the system's palette.
  assert.equal(p.doc.documentElement.getAttribute('data-tema'), 'oscuro');
  const pasos = [
    [() => p.sistema(false), 'claro'],
    [() => p.sistema(true), 'oscuro'],
    [() => p.tema.applyTheme('light'), 'claro'],
    [() => p.sistema(false), 'claro'],
    [() => p.tema.applyTheme('dark'), 'oscuro'],
    [() => p.tema.applyTheme(''), 'claro'],
    [() => p.sistema(true), 'oscuro'],
  ];
  for (const [i, [paso, esperado]] of pasos.entries()) {
    paso();
    assert.deepEqual(await p.leido(), [esperado, FONDO[esperado]], `step ${i + 1}`);
  }
});

test('the page runs its theme script before its style sheets and modules, as a plain blocking script', () => {
  const html = readFileSync(new URL('../index.html', import.meta.url), 'utf8');
  const cabeza = html.slice(0, html.indexOf('</head>'));
  const etiqueta = /<script\b([^>]*)\bsrc="src\/boot\/tema-inicial\.js"([^>]*)>/.exec(cabeza);
  assert.ok(etiqueta, 'the head loads src/boot/tema-inicial.js');
  assert.doesNotMatch(etiqueta[1] + etiqueta[2], /\b(type|defer|async)\b/, 'neither a module nor deferred');
  const antes = cabeza.slice(0, etiqueta.index);
  assert.doesNotMatch(antes, /<link\b[^>]*stylesheet|<script\b/, 'nothing styled or scripted comes first');
});

// The sheet as the window applies it, on a small piece of the window's own markup.
function conHoja(html) {
  const win = new Window();
  const doc = win.document;
  const hoja = doc.createElement('style');
  hoja.textContent = HOJAS.map(leerHoja).join('\n');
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
  // Placed by the chat's layout: between the chat column's edges, with the tray standing on it.
  assert.match(regla('.nps').left, /^var\(--capa-izq\b/);
  assert.match(regla('.nps').right, /^var\(--capa-der\b/);
  assert.match(regla('.tray').bottom, /^calc\(76px \+ var\(--sobre-pregunta\b/);
});

test('the entry screens lie over the working area, which is positioned and comes later in the page', () => {
  const entrada = Number(regla('.pantalla')['z-index']);
  assert.ok(entrada > 0, 'a stacking level above the positioned work area');
  assert.ok(entrada < Number(regla('.modal')['z-index']), 'under the one-time code dialog');
});

// Every class the interface puts on a button, read from the modules' own source: markup strings, the element
// helpers and the class names set after createElement('button').
function clasesDeBotones() {
  const raiz = new URL('../src/', import.meta.url);
  const archivos = [];
  const recorrer = (dir) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const u = new URL(e.name + (e.isDirectory() ? '/' : ''), dir);
      if (e.isDirectory()) recorrer(u);
      else if (e.name.endsWith('.js')) archivos.push(u);
    }
  };
  recorrer(raiz);
  archivos.push(new URL('../index.html', import.meta.url));
  const clases = new Map();
  const anotar = (valor, donde) => {
    // An interpolated part adds the classes of its quoted literals; a class built from a value is skipped.
    const literales = [...valor.matchAll(/\$\{([^}]*)\}/g)].flatMap((m) => [...m[1].matchAll(/'([^']*)'/g)].map((x) => x[1]));
    const fijo = valor.replace(/\S*\$\{[^}]*\}\S*/g, (t) => t.replace(/\$\{[^}]*\}/g, ' ').replace(/\S*-\s*$/, ''));
    for (const c of [fijo, ...literales].join(' ').split(/\s+/).filter((x) => /^[a-zA-Z][\w-]*$/.test(x))) {
      if (!clases.has(c)) clases.set(c, new Set());
      clases.get(c).add(donde);
    }
  };
  for (const u of archivos) {
    const t = readFileSync(u, 'utf8');
    const donde = u.pathname.split('/interface/')[1];
    for (const m of t.matchAll(/<button\b[^>]*?\bclass="([^"]*)"/g)) anotar(m[1], donde);
    for (const m of t.matchAll(/\b\w+\(\s*(?:doc,\s*|d,\s*)?'button',\s*(?:'([^']*)'|`([^`]*)`)/g)) anotar(m[1] ?? m[2], donde);
    for (const m of t.matchAll(/h\(\s*'button',\s*\{[^}]*?class:\s*'([^']*)'/g)) anotar(m[1], donde);
    for (const m of t.matchAll(/(\w+)\s*=\s*\w+\.createElement\('button'\);((?:\n[^\n]*){1,4})/g)) {
      const c = new RegExp(`\\b${m[1]}\\.className\\s*=\\s*(?:'([^']*)'|\`([^\`]*)\`)`).exec(m[2]);
      if (c) anotar(c[1] ?? c[2], donde);
    }
  }
  return clases;
}

test('every class the interface sets on a button is defined by some style sheet', () => {
  const hojas = readdirSync(new URL('../src/', import.meta.url)).filter((n) => n.endsWith('.css'))
    .map(leerHoja).join('\n').replace(/\/\*[\s\S]*?\*\//g, '');
  const definidas = new Set([...hojas.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map((m) => m[1]));
  const usadas = clasesDeBotones();
  // The reading itself must see the kinds of buttons it is there for.
  for (const c of ['primary', 'primario', 'pequeno', 'ghost', 'proc-resolver', 'cs-filtro', 'actual', 'eq-fila', 'hist-accion', 'tray-compartir']) {
    assert.ok(usadas.has(c), 'the reading missed ' + c);
  }
  const sinEstilo = [...usadas].filter(([c]) => !definidas.has(c)).map(([c, d]) => `${c} (${[...d].join(', ')})`);
  assert.deepEqual(sinEstilo, []);
});

test('the primary buttons of every module look like the sign-in\'s, small ones are smaller, and a rejected access reads in the warning colour', () => {
  const { estilo } = conHoja('<button class="primario">Entrar</button><button class="primary">Confirmar</button>'
    + '<button class="primario pequeno">Guardar</button>'
    + '<div class="ajustes-cont"><div class="hist-meta conex-estado tono-warn">Rechazado</div><div class="hist-meta conex-estado">Guardado</div></div>'
    + '<div class="status warn">x</div>');
  for (const p of ['backgroundColor', 'color', 'borderRadius']) assert.equal(estilo('.primary')[p], estilo('.primario')[p], p);
  assert.notEqual(estilo('.pequeno').fontSize, estilo('.primary').fontSize);
  assert.equal(estilo('.tono-warn').color, estilo('.status').color);
  assert.notEqual(estilo('.conex-estado:not(.tono-warn)').color, estilo('.status').color);
  assert.equal(estilo('.status').whiteSpace, 'pre-line', 'a system text can sit on its own line');
});

test('a focused button shows where the keyboard is, also when a script put it there in a dialog', () => {
  const reglas = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].filter(([, sel, cuerpo]) => /outline:\s*2px solid/.test(cuerpo) && /:focus/.test(sel));
  const selectores = reglas.flatMap(([, sel]) => sel.split(/,(?![^(]*\))/).map((x) => x.trim()));
  assert.ok(selectores.some((x) => /^:is\([^)]*\bbutton\b[^)]*\):focus-visible$/.test(x)), 'every button: ' + selectores.join(' | '));
  assert.ok(selectores.some((x) => /^:is\([^)]*\.modal\b[^)]*\) button:focus$/.test(x)), 'the dialogs\' buttons: ' + selectores.join(' | '));
});
