import { test } from 'node:test';
import assert from 'node:assert/strict';
import { renderMarkdown, inline, partirError, realzarMarkdown } from '../src/ui/comun/markdown.js';
import { ventana } from './ui-fixture.js';

const { doc } = ventana({ conIndex: false });

function pintar(texto) {
  const refs = [];
  const el = doc.createElement('div');
  renderMarkdown(doc, el, texto, (r) => refs.push(r));
  return { el, refs };
}

// A compact picture of the rendered tree: tag.class for elements, quoted text for text nodes.
function forma(nodo) {
  if (nodo.nodeType === 3) return JSON.stringify(nodo.textContent);
  const clase = nodo.className ? '.' + String(nodo.className).split(' ').join('.') : '';
  const hijos = Array.from(nodo.childNodes).map(forma);
  return nodo.tagName.toLowerCase() + clase + (hijos.length ? '(' + hijos.join(' ') + ')' : '');
}
const formaDe = (texto) => Array.from(pintar(texto).el.childNodes).map(forma).join(' ');

test('blocks and inline marks render as the expected elements', () => {
  const casos = [
    ['hola', 'div.md-p("hola")'],
    ['# Uno\n#### Cuatro', 'div.md-h.md-h1("Uno") div.md-h.md-h4("Cuatro")'],
    ['##### cinco', 'div.md-p("##### cinco")'],
    ['*hola*', 'div.md-p(em("hola"))'],
    ['**hola**', 'div.md-p(strong("hola"))'],
    ['2*3*4', 'div.md-p("2*3*4")'],
    ['`a*b*c`', 'div.md-p(code.md-code("a*b*c"))'],
    ['**negrita con `code` y *cursiva* fin**', 'div.md-p(strong("negrita con " code.md-code("code") " y " em("cursiva") " fin"))'],
    ['**a *b***', 'div.md-p(strong("a *b") "*")'],
    ['``', 'div.md-p("``")'],
    ['a **** b', 'div.md-p("a **** b")'],
    ['****', 'div.md-hr'],
    ['`sin cerrar', 'div.md-p("`sin cerrar")'],
    ['**sin cerrar', 'div.md-p("**sin cerrar")'],
    ['- a\n- b', 'ul.md-list(li("a") li("b"))'],
    ['1. a\n2) b', 'ol.md-list(li("a") li("b"))'],
    ['> uno\n> dos', 'div.md-quote("uno\\ndos")'],
    ['---', 'div.md-hr'],
    ['* * *', 'div.md-hr'],
    ['línea uno\nlínea dos\n\notro', 'div.md-p("línea uno\\nlínea dos") div.md-p("otro")'],
    ['texto\n- item', 'div.md-p("texto") ul.md-list(li("item"))'],
    ['  ## indentado', 'div.md-p("  ## indentado")'],
  ];
  for (const [md, esperado] of casos) assert.equal(formaDe(md), esperado, JSON.stringify(md));
});

test('hostile input never becomes markup, a script or a live link', () => {
  const casos = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[mira](javascript:alert(1))',
    '[x](  JAVASCRIPT:alert(1))',
    '[x](data:text/html,<b>hi</b>)',
    '| <b>a</b> | b |\n|---|---|\n| <i onclick=x>1</i> | 2 |',
    '```html\n<iframe src=//evil></iframe>\n```',
    '**<svg onload=alert(1)>**',
  ];
  for (const md of casos) {
    const { el } = pintar(md);
    assert.equal(el.querySelectorAll('script, img, iframe, svg, a, b, i').length, 0, md);
    for (const n of el.querySelectorAll('*')) {
      for (const a of Array.from(n.attributes)) assert.ok(['class', 'type', 'title', 'data-lang'].includes(a.name), `${md}: ${a.name}`);
    }
    assert.equal(el.querySelectorAll('.md-link').length, 0, md);
  }
  assert.equal(pintar('[mira](javascript:alert(1))').el.textContent, 'mira (javascript:alert(1))');
  assert.equal(pintar('<script>alert(1)</script>').el.textContent, '<script>alert(1)</script>');
});

test('http, https and mailto links are buttons that hand the address to onRef', () => {
  const { el, refs } = pintar('ver [sitio](https://ejemplo.org/a?b=1) o [](mailto:ana@ejemplo.org) o [x](HTTP://e.org)');
  const botones = el.querySelectorAll('button.md-link');
  assert.deepEqual(Array.from(botones).map((b) => [b.type, b.textContent, b.title]), [
    ['button', 'sitio', 'https://ejemplo.org/a?b=1'],
    ['button', 'mailto:ana@ejemplo.org', 'mailto:ana@ejemplo.org'],
    ['button', 'x', 'HTTP://e.org'],
  ]);
  botones[0].click();
  assert.deepEqual(refs, ['https://ejemplo.org/a?b=1']);
});

test('reference chips', () => {
  const { el, refs } = pintar('Texto [[ref:informe.docx]] fin');
  assert.equal(formaDe('Texto [[ref:informe.docx]] fin'), 'div.md-p("Texto " button.ref-chip("informe.docx") " fin")');
  const chip = el.querySelector('.ref-chip');
  assert.equal(chip.title, 'Abrir informe.docx');
  chip.click();
  assert.deepEqual(refs, ['informe.docx']);
});

test('an unclosed fence draws the rest as code until the closing fence arrives', () => {
  assert.equal(formaDe('antes\n```js\nlet a = 1;\nmás'), 'div.md-p("antes") pre.md-pre(code("let a = 1;\\nmás"))');
  assert.equal(pintar('```js\nx\n').el.querySelector('code').getAttribute('data-lang'), 'js');
  assert.equal(formaDe('```\nx\n```\ndespués'), 'pre.md-pre(code("x")) div.md-p("después")');
  assert.equal(pintar('```\n<b>x</b>\n```').el.querySelector('code').textContent, '<b>x</b>');
});

test('a fence line with text after the language is paragraph text, and rendering ends', () => {
  assert.equal(formaDe('```c++\nint a;'), 'div.md-p("```c++\\nint a;")');
});

test('tables need a separator line', () => {
  const { el } = pintar('| a | b |\n|---|---|\n| 1 | **2** |\nfin');
  const tabla = el.querySelector('div.md-tablewrap > table.md-table');
  assert.ok(tabla);
  assert.deepEqual(Array.from(tabla.querySelectorAll('thead th')).map((c) => c.textContent), ['a', 'b']);
  assert.equal(tabla.querySelectorAll('tbody tr').length, 1);
  assert.ok(tabla.querySelector('tbody td strong'));
  assert.equal(el.lastChild.className, 'md-p');
  assert.equal(formaDe('| a | b |\nsin separador'), 'div.md-p("| a | b |\\nsin separador")');
  assert.equal(formaDe('texto\n| a |\n| :-- |\n| 1 |'), 'div.md-p("texto") div.md-tablewrap(table.md-table(thead(tr(th("a"))) tbody(tr(td("1")))))');
});

test('rendering again replaces the content (streaming re-renders the whole text)', () => {
  const el = doc.createElement('div');
  renderMarkdown(doc, el, 'uno', null);
  renderMarkdown(doc, el, 'uno dos', null);
  assert.equal(el.childNodes.length, 1);
  assert.equal(el.textContent, 'uno dos');
  renderMarkdown(doc, el, null, null);
  assert.equal(el.childNodes.length, 0);
});

test('long hostile-looking input finishes in linear time', () => {
  const md = '*'.repeat(20000) + '['.repeat(20000) + '`'.repeat(3) + '\n'.repeat(2000);
  const { el } = pintar(md);
  assert.ok(el.textContent.length > 0);
});

test('inline tokens', () => {
  assert.deepEqual(inline('a `b` **c** *d* [e](https://f)'), [
    { t: 'text', v: 'a ' }, { t: 'code', v: 'b' }, { t: 'text', v: ' ' }, { t: 'bold', v: 'c' }, { t: 'text', v: ' ' },
    { t: 'italic', v: 'd' }, { t: 'text', v: ' ' }, { t: 'link', v: 'e', url: 'https://f' },
  ]);
  assert.deepEqual(inline('* no es cursiva *'), [{ t: 'text', v: '* no es cursiva *' }]);
  assert.deepEqual(inline('[a] (b)'), [{ t: 'text', v: '[a] (b)' }]);
});

test('partirError splits what happened from how to resolve it', () => {
  const casos = [
    ['No se pudo guardar: la carpeta no existe', 'No se pudo guardar.', 'la carpeta no existe'],
    ['  Sin conexión. Revisa la red.  ', 'Sin conexión.', 'Revisa la red.'],
    ['Mensaje sin signos', 'Mensaje sin signos', null],
    ['Termina en punto.', 'Termina en punto.', null],
    ['x'.repeat(170) + '. resto', 'x'.repeat(170) + '. resto', null],
    ['Primera línea:\nsegunda', 'Primera línea.', 'segunda'],
  ];
  for (const [m, que, como] of casos) assert.deepEqual(partirError(m), { que, comoResolver: como }, m);
});

test('realzarMarkdown replaces escaped sources under a root', () => {
  const root = doc.createElement('div');
  const pre = doc.createElement('pre');
  pre.className = 'md-fuente';
  pre.textContent = '**hola** <script>x</script>';
  root.appendChild(pre);
  root.appendChild(doc.createElement('pre'));
  assert.equal(realzarMarkdown(doc, root, null), 1);
  const body = root.querySelector('div.md-body');
  assert.ok(body.querySelector('strong'));
  assert.equal(root.querySelectorAll('script').length, 0);
  assert.equal(realzarMarkdown(null, root), 0);
  assert.equal(realzarMarkdown(doc, null), 0);
});
