import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import {
  gradienteDe, monograma, avatar, tono, anillo, chispa, bytes, deTotal, tasa, frescura, desde, GRADIENTES, aNodo, anilloNodo, h, marcado,
} from '../src/ui/servidores/servidores-piezas.js';
import { escapar } from '../src/comun/html.js';

test('the HTML escaper replaces the five characters and reads null as empty', () => {
  assert.equal(escapar(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(escapar(null), '');
  assert.equal(escapar(undefined), '');
  assert.equal(escapar(0), '0');
});

test('monograms: initials of two words, else the first two characters, by code points', () => {
  for (const [n, m] of [['mi servidor web', 'MS'], ['api', 'AP'], ['  x  ', 'X'], ['', ''], ['😀😁 web', '😀W'], ['😀😁', '😀😁'], ['𝒳y', '𝒳Y']]) {
    assert.equal(monograma(n), m, n);
  }
});

test('the gradient follows the name alone and uses the 31-multiplier hash', () => {
  assert.equal(gradienteDe('api'), gradienteDe('api'));
  let hh = 0;
  for (const c of 'producción') hh = (hh * 31 + c.charCodeAt(0)) >>> 0;
  assert.equal(gradienteDe('producción'), GRADIENTES[hh % 8]);
  // A long name overflows 32 bits many times: the pair must still be one of the eight.
  assert.ok(GRADIENTES.includes(gradienteDe('x'.repeat(500))));
});

test('a name with markup is text everywhere, attributes included', () => {
  const malo = '"><img src=x onerror=alert(1)>';
  const a = avatar(malo, 'c" onclick="x');
  assert.doesNotMatch(a, /<img|onclick="x"/);
  assert.match(a, /class="c&quot; onclick=&quot;x g\d"/);
  const r = anillo(50, { etiqueta: malo });
  assert.doesNotMatch(r, /<img/);
  const doc = new Window().document;
  const nodo = aNodo(doc, h('div', { title: malo }, malo));
  assert.equal(nodo.textContent, malo);
  assert.equal(nodo.getAttribute('title'), malo);
  assert.equal(nodo.querySelector('img'), null);
});

test('tones and rings: missing values are never drawn as zero', () => {
  assert.deepEqual([tono(95), tono(80), tono(10), tono(NaN), tono(null), tono('')], ['alto', 'medio', '', '', '', '']);
  const vacio = anillo(null, { etiqueta: 'CPU' });
  assert.match(vacio, /aria-label="CPU sin dato"/);
  assert.match(vacio, /class="sincifra">—</);
  const [, da, off] = /stroke-dasharray="([\d.]+)" stroke-dashoffset="([\d.]+)"/.exec(vacio);
  assert.equal(da, off);
  const lleno = anillo(120, { etiqueta: 'CPU', tam: 72 });
  assert.match(lleno, /class="srv-anillo alto"/);
  assert.match(lleno, />100</);
  assert.match(lleno, /stroke-dashoffset="0.000"/);
  assert.match(lleno, /font-size="20.9"/);
  assert.match(anillo(80), /class="srv-anillo medio"/);
  assert.match(anillo(0, { etiqueta: 'RAM' }), /aria-label="RAM 0 por ciento"/);
});

test('the ring becomes SVG nodes in the SVG namespace', () => {
  const doc = new Window().document;
  const svg = aNodo(doc, anilloNodo(40));
  assert.equal(svg.namespaceURI, 'http://www.w3.org/2000/svg');
  assert.equal(svg.querySelector('circle.arco').namespaceURI, 'http://www.w3.org/2000/svg');
});

test('the sparkline needs two finite points and scales to the highest above 100', () => {
  assert.equal(chispa([5]), '');
  assert.equal(chispa([5, NaN, null]), '');
  const s = chispa([0, 100]);
  assert.match(s, /points="0,25 300,1"/);
  assert.match(s, /class="umbral"/);
  assert.match(s, /aria-label="última hora"/);
  assert.match(chispa([0, 200]), /points="0,25 300,1"/);
  // With a 1000 % peak the 90 % line sits low but still inside the box.
  assert.match(chispa([0, 1000], { umbral: 90 }), /class="umbral"/);
  assert.doesNotMatch(chispa([0, 50], { umbral: 200 }), /class="umbral"/);
});

test('byte, rate and share texts', () => {
  const casos = [
    [bytes(1536), '1,5 KB'], [bytes(512), '512 B'], [bytes(150 * 1024), '150 KB'], [bytes(1024 ** 5 * 2), '2048 TB'],
    [bytes('x'), ''], [deTotal(3865470566, 8482560409), '3,6 / 7,9 GB'], [deTotal(1, 0), ''], [deTotal(null, 5), ''],
    [deTotal(200 * 1024 ** 3, 500 * 1024 ** 3), '200 / 500 GB'], [tasa(500), '500 B/s'], [tasa(2048), '2 KB/s'],
  ];
  for (const [a, b] of casos) assert.equal(a, b);
});

test('freshness steps and the text since a date', () => {
  const casos = [[0, 'hace 1 s', ''], [74, 'hace 74 s', ''], [75, 'hace 1 min', 'vieja'], [3599, 'hace 1 h', 'muerta'],
    [null, 'sin señal', 'muerta'], ['', 'sin señal', 'muerta'], [86400, 'sin señal', 'muerta'], ['12', 'hace 12 s', '']];
  for (const [s, texto, clase] of casos) assert.deepEqual(frescura(s), { texto, clase }, String(s));
  const ahora = Date.parse('2026-12-14T10:00:00Z');
  assert.equal(desde('2026-12-14T09:59:30Z', ahora), 'hace 30 s');
  assert.equal(desde('no es fecha', ahora), '');
  assert.equal(desde(null, ahora), '');
});

test('markup of a tree closes empty SVG shapes and skips absent attributes', () => {
  assert.equal(marcado(h('svg', {}, h('circle', { r: 2, class: null }))), '<svg><circle r="2"/></svg>');
});
