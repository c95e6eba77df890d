import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join, resolve } from 'node:path';
import { ventana, INDEX } from './ui-fixture.js';

const RAIZ = dirname(fileURLToPath(INDEX));
const html = readFileSync(INDEX, 'utf8');
const { win } = ventana({ conIndex: false });
const doc = new win.DOMParser().parseFromString(html, 'text/html');

test('the head: language, viewport, theme colours, policy, title and the cascade of sheets', () => {
  assert.equal(doc.documentElement.getAttribute('lang'), 'es');
  assert.ok(doc.querySelector('meta[charset="utf-8"]'));
  assert.equal(doc.querySelector('meta[name="viewport"]').getAttribute('content'), 'width=device-width, initial-scale=1, viewport-fit=cover');
  assert.deepEqual(Array.from(doc.querySelectorAll('meta[name="theme-color"]')).map((m) => [m.getAttribute('media'), m.getAttribute('content')]), [
    ['(prefers-color-scheme: light)', '#fbfbfd'], ['(prefers-color-scheme: dark)', '#0b0d13'],
  ]);
  assert.equal(doc.querySelector('meta[http-equiv="Content-Security-Policy"]').getAttribute('content'),
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; media-src 'self' zovavoz: blob:; "
    + "connect-src 'self' https: wss:; frame-src 'none'; object-src 'none'");
  assert.equal(doc.title, 'ZOVA');
  assert.deepEqual(Array.from(doc.querySelectorAll('link[rel="stylesheet"]')).map((l) => l.getAttribute('href')), [
    'src/styles.css', 'src/panel.css', 'src/tablero.css', 'src/casos.css', 'src/decisiones.css', 'src/encargos.css', 'src/servidores.css', 'src/movil-servidores.css',
    'src/vivo.css', 'src/movil.css', 'src/movil-pantallas.css', 'src/movil-movimiento.css',
  ]);
  const scripts = Array.from(doc.querySelectorAll('script'));
  assert.deepEqual(scripts.map((s) => [s.getAttribute('type'), s.getAttribute('src'), s.textContent.trim()]), [
    [null, 'src/boot/tema-inicial.js', ''], ['module', 'src/app.js', ''],
  ]);
});

test('nothing in the markup carries a style attribute, an inline handler or an inline style sheet', () => {
  assert.equal(doc.querySelectorAll('style, [style]').length, 0);
  for (const el of doc.querySelectorAll('*')) {
    for (const a of Array.from(el.attributes)) assert.doesNotMatch(a.name, /^on/i, `${el.tagName}#${el.id} ${a.name}`);
  }
  assert.doesNotMatch(html, /javascript:/i);
});

// Follows static imports from the module script so every module the window loads is checked.
function modulosDesde(inicio) {
  const vistos = new Set();
  const pendientes = [inicio];
  while (pendientes.length) {
    const archivo = pendientes.pop();
    if (vistos.has(archivo)) continue;
    vistos.add(archivo);
    assert.ok(existsSync(archivo), `missing module ${archivo}`);
    const fuente = readFileSync(archivo, 'utf8');
    for (const m of fuente.matchAll(/^\s*(?:import|export)\s[^;]*?from\s+['"](\.[^'"]+)['"]/gm)) pendientes.push(resolve(dirname(archivo), m[1]));
  }
  return vistos;
}

test('every sheet, module and image the document references exists', () => {
  const referencias = [
    ...Array.from(doc.querySelectorAll('link[href]')).map((l) => l.getAttribute('href')),
    ...Array.from(doc.querySelectorAll('script[src]')).map((s) => s.getAttribute('src')),
    ...Array.from(doc.querySelectorAll('img[src]')).map((i) => i.getAttribute('src')),
  ];
  assert.ok(referencias.length >= 13);
  for (const r of referencias) assert.ok(existsSync(join(RAIZ, r)), `missing ${r}`);
  const modulos = modulosDesde(join(RAIZ, 'src/app.js'));
  assert.ok(modulos.has(join(RAIZ, 'src/ui/chat/dom.js')));
  assert.ok(modulos.has(join(RAIZ, 'src/ui/comun/markdown.js')));
});

test('assets named by the chat modules exist; the sheets match their descriptions and are WebP with alpha', () => {
  for (const f of ['logo.png', 'iconos/word.svg', 'iconos/excel.svg', 'iconos/powerpoint.svg', 'iconos/pdf.svg', 'iconos/documento.svg',
    'src/core/LOGOS.md']) assert.ok(existsSync(join(RAIZ, f)), f);
  const png = readFileSync(join(RAIZ, 'logo.png'));
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [256, 256]);
  const esperadas = { ave: { fotogramas: 34, fps: 12, px: 220, pingpong: true }, arranque: { fotogramas: 36, fps: 18, px: 220, reposo: 0.668 } };
  for (const [nombre, campos] of Object.entries(esperadas)) {
    const d = JSON.parse(readFileSync(join(RAIZ, 'vivo', nombre + '.json'), 'utf8'));
    for (const [k, v] of Object.entries(campos)) assert.equal(d[k], v, `${nombre}.${k}`);
    const w = readFileSync(join(RAIZ, 'vivo', nombre + '.webp'));
    assert.equal(w.toString('ascii', 0, 4), 'RIFF');
    assert.equal(w.toString('ascii', 8, 16), 'WEBPVP8X');
    assert.ok(w[20] & 0x10, `${nombre}.webp carries alpha`);
    const ancho = w.readUIntLE(24, 3) + 1;
    const alto = w.readUIntLE(27, 3) + 1;
    assert.deepEqual([ancho, alto], [d.fotogramas * d.px, d.px], nombre);
    // Wider than the smallest common texture limit, a moving sheet is drawn squeezed or not at all.
    assert.ok(ancho <= 8192, `${nombre}.webp is ${ancho} px wide`);
    assert.ok(w.length < 200_000, `${nombre}.webp stays small`);
  }
});

test('the regions the modules look up exist once each, hidden at load but the pane frame', () => {
  const ids = Array.from(doc.querySelectorAll('[id]')).map((e) => e.id);
  assert.equal(new Set(ids).size, ids.length, 'ids are unique');
  const requeridos = [
    'shell', 'shellIcon', 'shellTitle', 'shellMsg', 'login', 'loginForm', 'email', 'password', 'verClave', 'baseUrl', 'loginErr', 'loginBtn',
    'loginMsBtn', 'taller', 'tablero', 'tabCuenta', 'tabNuevo', 'tabHist', 'tabSonido', 'tabPlegar', 'tabLista', 'casoVista', 'casoHilo',
    'casoHist', 'main', 'agPanel', 'agTirador', 'agTitulo', 'agCerrar', 'agCandidatos', 'agCuerpo', 'servidoresPanel', 'servidoresCerrar',
    'servidoresFlota', 'servidoresAbiertas', 'servidoresLista', 'servidoresFicha', 'modal', 'modalTitle', 'modalText', 'modalPreview',
    'modalDangerRow', 'modalDangerChk', 'modalCancel', 'modalAlways', 'modalAll', 'modalOk', 'nps', 'npsScale', 'npsComment', 'npsSkip',
    'ajustes', 'ajustesTitulo', 'ajustesCerrar', 'ajustesNav', 'ajustesSec', 'cfgPanel', 'cfgBody', 'proyPanel', 'proyClose', 'proyNuevo',
    'proyList', 'encargosPanel', 'encargosClose', 'encargosList', 'procesosPanel', 'procesosClose', 'procesosList', 'decVisor',
    'miEquipoPanel', 'miEquipoClose', 'miEquipoList', 'decisionesPanel', 'decisionesClose', 'decisionesList', 'histPanel', 'histClose',
    'histQ', 'histOffline', 'histList', 'logPanel', 'logSummary', 'logList', 'logClose', 'otp', 'otpCode', 'otpCancel', 'otpOk',
    'brandMark', 'agBtn', 'agCara', 'agNombre', 'proyBtn', 'proyNombre', 'cost', 'actChip', 'callar', 'newChat', 'hist', 'miEquipoBtn',
    'decisionesBtn', 'decisionesBadge', 'servidoresBtn', 'encargosBtn', 'encargosBadge', 'procesosBtn', 'cuentaBtn', 'avatarIni',
    'cuentaMenu', 'who', 'org', 'cfg', 'myLog', 'theme', 'logout', 'status', 'actBarra', 'chat', 'composer', 'input', 'mic', 'send', 'stop',
  ];
  for (const id of requeridos) assert.ok(doc.getElementById(id), `#${id}`);
  assert.equal(doc.getElementById('taller').hidden, false);
  for (const id of ['shell', 'login', 'main', 'tablero', 'casoVista', 'agPanel', 'servidoresPanel', 'modal', 'nps', 'ajustes', 'cfgPanel',
    'proyPanel', 'encargosPanel', 'procesosPanel', 'decVisor', 'miEquipoPanel', 'decisionesPanel', 'histPanel', 'logPanel', 'otp']) {
    assert.equal(doc.getElementById(id).hidden, true, `#${id} is hidden at load`);
  }
  for (const id of ['agBtn', 'cost', 'actChip', 'callar', 'miEquipoBtn', 'decisionesBtn', 'servidoresBtn', 'encargosBtn', 'procesosBtn', 'mic', 'stop']) {
    assert.equal(doc.getElementById(id).hidden, true, `#${id} is born hidden`);
  }
  for (const id of ['main', 'agPanel', 'tablero', 'casoVista', 'servidoresPanel']) {
    assert.equal(doc.getElementById(id).parentElement.id, 'taller', `#${id} sits in the two-column frame`);
  }
  const chat = doc.getElementById('chat');
  assert.equal(chat.getAttribute('aria-live'), 'polite');
  assert.equal(chat.childNodes.length, 0, 'the empty state can paint into it');
  assert.equal(doc.getElementById('input').getAttribute('placeholder'), '¿Qué necesitas hacer en tu equipo?');
  assert.equal(doc.getElementById('send').textContent, '➤');
  assert.equal(doc.getElementById('stop').textContent, '■');
  assert.equal(doc.getElementById('modalAlways').title, 'Cambia la autonomía a «actuar sin preguntar»');
  // Header buttons draw line icons that take the text colour, not emoji.
  for (const id of ['newChat', 'hist', 'miEquipoBtn', 'decisionesBtn', 'servidoresBtn', 'encargosBtn', 'procesosBtn', 'callar']) {
    assert.ok(doc.getElementById(id).querySelector('svg'), `#${id}`);
  }
});

test('no markup string in the chat modules carries a style attribute, an inline handler or raw HTML injection', () => {
  const carpeta = join(RAIZ, 'src/ui');
  const prohibidos = [
    [/innerHTML|outerHTML|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser/, 'markup parsing'],
    [/\bstyle\s*=\s*\\?["']/i, 'style attribute in markup'],
    [/setAttribute\(\s*['"]style['"]/, 'style attribute'],
    [/\.cssText\b/, 'style text'],
    [/<[a-z][^>]*\son[a-z]+\s*=/i, 'inline handler in markup'],
    [/setAttribute\(\s*['"]on[a-z]+['"]/i, 'inline handler attribute'],
    [/\beval\(|new Function\(/, 'code from text'],
  ];
  const archivos = readdirSync(carpeta, { recursive: true }).filter((f) => f.endsWith('.js'));
  assert.ok(archivos.length >= 50);
  // The cases surfaces build escaped markup; marcado.js is their one sink, which parses it inert and drops
  // anything live (its own test below): the only file allowed to parse markup.
  for (const f of archivos) {
    const fuente = readFileSync(join(carpeta, f), 'utf8');
    for (const [re, que] of prohibidos) {
      if (f === join('comun', 'marcado.js') && que === 'markup parsing') continue;
      assert.doesNotMatch(fuente, re, `${f}: ${que}`);
    }
  }
});

test('the style sheets fetch nothing remote and animate no layout property', () => {
  for (const f of ['src/styles.css', 'src/panel.css', 'src/vivo.css']) {
    const css = readFileSync(join(RAIZ, f), 'utf8');
    assert.doesNotMatch(css, /@import|url\(\s*['"]?(https?:)?\/\//i, f);
    assert.doesNotMatch(css, /transition:\s*(width|height|top|left|margin|padding)/, f);
    for (const m of css.matchAll(/@keyframes\s+([\w-]+)\s*\{/g)) {
      let nivel = 1;
      let i = m.index + m[0].length;
      while (nivel > 0 && i < css.length) nivel += css[i] === '{' ? 1 : css[i] === '}' ? -1 : 0, i += 1;
      const cuerpo = css.slice(m.index + m[0].length, i);
      assert.doesNotMatch(cuerpo, /\b(width|height|top|left|right|bottom|margin|padding)\s*:/, `${f}: @keyframes ${m[1]} animates layout`);
    }
  }
  const tokens = readFileSync(join(RAIZ, 'src/styles.css'), 'utf8');
  assert.match(tokens, /:root\[data-tema="oscuro"\][^{]*\{[^}]*--card: #151a25/);
  assert.match(tokens, /prefers-reduced-motion: reduce[\s\S]*animation-duration: \.001ms/);
});

// Flat list of {selector, cuerpo} for every plain rule of a sheet (rules inside @media included, keyframes left out).
function reglasDe(css) {
  let limpio = css.replace(/\/\*[\s\S]*?\*\//g, '');
  limpio = limpio.replace(/@keyframes[^{]*\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g, '');
  return Array.from(limpio.matchAll(/([^{}]+)\{([^{}]*)\}/g), (m) => ({
    selector: m[1].replace(/^[\s\S]*@media[^{]*$/, '').trim(),
    cuerpo: m[2],
  }));
}
const HOJA = readFileSync(join(RAIZ, 'src/styles.css'), 'utf8');
const REGLAS = [...reglasDe(HOJA), ...reglasDe(readFileSync(join(RAIZ, 'src/panel.css'), 'utf8'))];
const RAICES = new Set([':root', ':root[data-tema="oscuro"]']);

test('colours live only in the root tokens; the rest of the sheet names them', () => {
  for (const { selector, cuerpo } of REGLAS) {
    if (RAICES.has(selector)) continue;
    assert.doesNotMatch(cuerpo, /#[0-9a-f]{3,8}\b|\brgba?\(|\bhsla?\(|:\s*(white|black)\b/i, selector);
  }
});

test('every surface that paints a background also sets its text colour', () => {
  // Marks, bars and rules that carry no text.
  const sinTexto = new Set(['.work-dot', '.work-dot.waiting', '.work-dot.writing', '.tray-bar, .tray-prog', '.tray-bar-fill, .tray-prog-fill',
    '.md-hr', '.msg.streaming > :last-child::after']);
  const pintan = REGLAS.filter(({ cuerpo }) => /(^|[;\s])background(-color)?\s*:(?!\s*(transparent|none|inherit))/.test(cuerpo));
  assert.ok(pintan.length > 30);
  for (const { selector, cuerpo } of pintan) {
    if (sinTexto.has(selector)) continue;
    assert.match(cuerpo, /(^|[;\s])color\s*:/, `${selector} paints a background without a text colour`);
  }
});

test('only transform and opacity ever transition', () => {
  for (const { selector, cuerpo } of REGLAS) {
    for (const m of cuerpo.matchAll(/transition(-property)?\s*:\s*([^;]+)/g)) {
      for (const parte of m[2].split(',')) {
        assert.match(parte.trim(), /^(transform|opacity)\b/, `${selector}: ${parte.trim()}`);
      }
    }
  }
});

test('entrances: what rises, slides or fades, how far and how fast', () => {
  const cuadros = {};
  for (const m of HOJA.matchAll(/@keyframes\s+([\w-]+)\s*\{\s*from\s*\{([^}]*)\}/g)) cuadros[m[1]] = m[2].trim();
  const casos = [
    ['.chat > *', 'var(--normal) var(--ease)', 'translateY(6px)'],
    ['.tray', '240ms var(--ease-spring)', 'translateY(14px) scale(.97)'],
    ['.nps', '240ms var(--ease-spring)', 'translateY(14px) scale(.97)'],
    ['.lateral', '200ms var(--ease)', 'translateX(-14px)'],
    ['.ag-panel', 'var(--normal) var(--ease)', 'translateX(10px)'],
    ['.modal', 'var(--fast) var(--ease)', 'opacity: 0'],
    ['.modal-card', 'var(--fast) var(--ease)', 'translateY(8px)'],
  ];
  for (const [selector, tiempo, desde] of casos) {
    const regla = REGLAS.find((r) => r.selector === selector && /animation\s*:/.test(r.cuerpo));
    assert.ok(regla, `${selector} has an entrance`);
    const [, nombre, resto] = /animation\s*:\s*([\w-]+)\s+([^;]+)/.exec(regla.cuerpo);
    assert.ok(resto.startsWith(tiempo), `${selector}: ${resto}`);
    assert.ok(cuadros[nombre]?.includes(desde), `${selector}: @keyframes ${nombre} starts from ${cuadros[nombre]}`);
  }
});

test('layout constants of the chat window', () => {
  const casos = [
    ['.chat', /padding: 18px 16px 8px/], ['.chat', /gap: 12px/],
    ['.msg', /max-width: 88%/], ['.msg', /white-space: pre-wrap/], ['.msg.error', /max-width: 92%/],
    ['.composer textarea', /max-height: 160px/],
    ['.lateral', /width: 320px/], ['.lateral', /max-width: 88%/], ['.lateral', /left: 0/],
    ['.modal-card', /width: 480px/], ['.modal-card', /max-width: 94%/], ['.modal-preview', /max-height: 170px/],
    ['.tray', /right: 14px/], ['.tray', /bottom: calc\(76px \+ var\(--sobre-pregunta, 0px\)\)/], ['.tray', /width: 360px/], ['.tray', /max-width: calc\(100% - 28px\)/],
    ['.tray.collapsed', /width: 300px/], ['.tray-body', /max-height: 292px/],
    // The status line once shrank to nothing under a long chat: only the chat column gives up height.
    ['.chat-pane > :not(.chat)', /flex: none/],
    ['html, body', /font: 14px\/1\.6 var\(--font\)/],
  ];
  for (const [selector, re] of casos) {
    const reglas = REGLAS.filter((r) => r.selector === selector);
    assert.ok(reglas.some((r) => re.test(r.cuerpo)), `${selector} ${re}`);
  }
});
