import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createTray } from '../src/ui/chat/tray.js';
import { ventana, relojFalso } from './ui-fixture.js';

function montar() {
  const { doc } = ventana();
  const reloj = relojFalso();
  const abiertos = [];
  const tray = createTray({ doc, onOpen: (p) => abiertos.push(p), timers: reloj });
  const $ = (sel) => doc.querySelector(sel);
  return { doc, reloj, tray, abiertos, $ };
}

test('a row goes queued → generating → error → generating → done on the same element', () => {
  const { tray, $, doc } = montar();
  assert.equal(tray.visible, false);
  tray.announce([{ id: 'plan:p:1', kind: 'docx', name: 'Propuesta', state: 'queued' }]);
  assert.equal(tray.visible, true);
  const raiz = $('#main > .tray');
  assert.ok(raiz, 'the tray hangs from the chat pane');
  assert.equal(raiz.getAttribute('role'), 'status');
  assert.ok(raiz.classList.contains('collapsed'));
  const fila = $('.tray-row');
  assert.equal(fila.className, 'tray-row queued');
  assert.equal(fila.querySelector('.tray-state').textContent, 'En cola');

  tray.adopt('d:docx:propuesta.docx', { kind: 'docx', name: 'propuesta.docx', state: 'generating', detalle: null });
  assert.equal(tray.items.length, 1, 'the announced row was adopted, not duplicated');
  assert.equal(tray.items[0].id, 'd:docx:propuesta.docx');
  assert.equal($('.tray-row'), fila);
  assert.equal(fila.className, 'tray-row generating');
  assert.equal(fila.querySelector('.tray-ico').getAttribute('src'), './iconos/word.svg');
  assert.equal(fila.querySelector('.tray-prog').hidden, false);
  assert.equal(fila.querySelector('.tray-prog').classList.contains('exact'), false, 'no invented percentage');

  tray.fail('d:docx:propuesta.docx', 'x'.repeat(200));
  assert.equal(fila.className, 'tray-row error');
  assert.equal(fila.querySelector('.tray-state').textContent.length, 120);
  assert.equal($('.tray-title').textContent, 'Terminado con incidencias');

  tray.adopt('d:docx:propuesta.docx', { kind: 'docx', state: 'generating' });
  assert.equal(fila.querySelector('.tray-state').textContent, 'Generando el archivo…', 'the error detail is cleared on retry');
  tray.done('d:docx:propuesta.docx', { path: '/home/ana/Documents/propuesta.docx', detalle: 'Con identidad' });
  assert.equal(fila.className, 'tray-row done');
  assert.equal(fila.title, 'Abrir /home/ana/Documents/propuesta.docx');
  assert.equal(fila.dataset.ruta, '/home/ana/Documents/propuesta.docx');
  assert.equal(fila.querySelector('.tray-aqui').hidden, false);
  assert.equal(doc.querySelectorAll('.tray-row').length, 1);
});

test('the header counts, titles and says where the documents were made', () => {
  const { tray, $ } = montar();
  tray.upsert('a', { kind: 'xlsx', state: 'generating' });
  assert.equal($('.tray-count').hidden, true, 'no count for a single row');
  assert.equal($('.tray-title').textContent, 'Preparando tu documento');
  assert.ok($('.tray-bar').classList.contains('indeterminada'));
  tray.upsert('b', { kind: 'pptx', state: 'generating', total: 4, hechos: 1 });
  const prog = $('.tray-row:nth-child(2) .tray-prog');
  assert.ok(prog.classList.contains('exact'));
  assert.equal(prog.style.getPropertyValue('--pct'), '25%');
  assert.equal($('.tray-title').textContent, 'Preparando tus documentos');
  assert.equal($('.tray-count').textContent, '0 de 2');
  tray.done('a', {});
  assert.equal($('.tray-count').textContent, '1 de 2');
  assert.equal($('.tray-bar').style.getPropertyValue('--pct'), '50%');
  assert.equal($('.tray-bar').classList.contains('indeterminada'), false);
  assert.equal($('.tray-foot').hidden, true, 'nothing is said while a row is in progress');
  assert.equal($('.tray').classList.contains('listo'), false);
  tray.done('b', {});
  assert.equal($('.tray-title').textContent, 'Tus documentos están listos');
  assert.equal($('.tray-foot').textContent, '2 documentos hechos en tu equipo — el servidor no intervino.');
  assert.ok($('.tray').classList.contains('listo'));
});

test('a single local document ends the tray 12 s later unless a row arrives in between', () => {
  const { tray, reloj, $ } = montar();
  tray.upsert('a', { state: 'generating' });
  tray.done('a', { path: '/x/a.docx' });
  assert.equal($('.tray-title').textContent, 'Tu documento está listo');
  assert.equal($('.tray-foot').textContent, 'Hecho en tu equipo — el servidor no intervino.');
  reloj.avanzar(11000);
  tray.upsert('b', { state: 'generating' });
  reloj.avanzar(5000);
  assert.equal(tray.visible, true, 'the new row cancelled the clear');
  tray.done('b', {});
  reloj.avanzar(11999);
  assert.equal(tray.visible, true);
  reloj.avanzar(1);
  assert.equal(tray.visible, false);
  assert.equal(tray.items.length, 0);
});

test('a failure keeps the tray up: one done and one failed', () => {
  const { tray, reloj, $ } = montar();
  tray.upsert('a', { state: 'done' });
  tray.fail('b');
  assert.equal($('.tray-title').textContent, 'Terminado con incidencias');
  assert.equal($('.tray-count').textContent, '1 de 2');
  assert.equal($('.tray-row.error .tray-state').textContent, 'Falló');
  reloj.avanzar(60000);
  assert.equal(tray.visible, true);
});

test('a plan that arrives after the real call adds no queued row of that kind', () => {
  const { tray } = montar();
  tray.adopt('d:docx:a.docx', { kind: 'docx', state: 'generating' });
  tray.announce([
    { id: 'plan:p:1', kind: 'docx', name: 'Propuesta', state: 'queued' },
    { id: 'plan:p:2', kind: 'xlsx', name: 'Cobro', state: 'queued' },
  ]);
  assert.deepEqual(tray.items.map((f) => f.id), ['d:docx:a.docx', 'plan:p:2']);
});

test('finish removes rows nobody started; an empty tray goes away', () => {
  const { tray } = montar();
  tray.announce([{ id: 'plan:p:1', kind: 'docx', state: 'queued' }, { id: 'plan:p:2', kind: 'pptx', state: 'queued' }]);
  tray.adopt('d:pptx:x.pptx', { kind: 'pptx', state: 'generating' });
  tray.done('d:pptx:x.pptx', {});
  tray.finish();
  assert.deepEqual(tray.items.map((f) => f.id), ['d:pptx:x.pptx']);
  tray.clear();
  tray.announce([{ id: 'plan:p:9', kind: 'docx', state: 'queued' }]);
  tray.finish();
  assert.equal(tray.visible, false);
});

test('only a done row with a path opens, and a failing opener is swallowed', () => {
  const { doc } = ventana();
  const abiertos = [];
  let falla = false;
  const tray = createTray({ doc, onOpen: (p) => { if (falla) throw new Error('no'); abiertos.push(p); }, timers: relojFalso() });
  tray.upsert('a', { state: 'generating', path: '/x/a.docx' });
  tray.upsert('b', { state: 'done' });
  const [a, b] = doc.querySelectorAll('.tray-row');
  a.click();
  b.click();
  assert.deepEqual(abiertos, []);
  assert.equal(a.getAttribute('title'), null);
  tray.done('a', {});
  a.click();
  assert.deepEqual(abiertos, ['/x/a.docx']);
  falla = true;
  assert.doesNotThrow(() => a.click());
});

test('after clear the next row brings up a collapsed tray that one click expands', () => {
  const { tray, doc } = montar();
  tray.upsert('a', {});
  doc.querySelector('.tray-head').click();
  assert.equal(doc.querySelector('.tray').classList.contains('collapsed'), false);
  tray.clear();
  assert.equal(doc.querySelector('.tray'), null);
  tray.upsert('b', { name: '<img src=x onerror=alert(1)>' });
  const nueva = doc.querySelector('.tray');
  assert.ok(nueva.classList.contains('collapsed'));
  assert.equal(doc.querySelectorAll('.tray img').length, 2, 'the name is text, not an image');
  doc.querySelector('.tray-head').click();
  assert.equal(nueva.classList.contains('collapsed'), false);
});

test('unknown kinds get the generic icon; members answer null instead of throwing', () => {
  const { tray, doc } = montar();
  tray.upsert('a', { kind: 'rar' });
  assert.equal(doc.querySelector('.tray-ico').getAttribute('src'), './iconos/documento.svg');
  assert.equal(tray.upsert(null, {}), null);
  const roto = createTray({ doc: null });
  assert.equal(roto.upsert('x', {}), null);
  assert.doesNotThrow(() => roto.finish());
});
