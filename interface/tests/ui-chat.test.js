import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createUI, veredicto, capasDelChat } from '../src/ui/chat/dom.js';
import { limpiar } from '../src/ui/comun/deliverables.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';
import { ESPACIOS } from '../src/ui/ajustes/espacios.js';

function montar(extra = {}) {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  const registro = { stop: 0, abiertos: [], refs: [], seguidos: [] };
  const ui = createUI({
    doc,
    timers: reloj,
    now: reloj.now,
    onStop: () => { registro.stop += 1; },
    onOpenFile: (p) => registro.abiertos.push(p),
    onNavigateRef: (r) => registro.refs.push(r),
    onSeguirDoc: (ev, partes) => registro.seguidos.push([ev, partes]),
    ...extra,
  });
  const $ = (id) => doc.getElementById(id);
  return { doc, win, reloj, ui, registro, $ };
}

const visible = (el) => !el.hidden && !el.classList.contains('hidden');

test('a scripted turn: stream, actions, a deliverable retried into another folder, an error and the summary', () => {
  limpiar();
  const { ui, reloj, registro, $, doc } = montar();
  ui.setBusy(true);
  assert.equal(visible($('send')), false);
  assert.equal(visible($('stop')), true);
  assert.equal($('input').disabled, false, 'the person can always type during a turn');

  ui.userMessage('Hazme **la** propuesta <script>alert(1)</script>');
  const user = doc.querySelector('#chat > .msg.user');
  assert.ok(user.querySelector('strong'));
  assert.equal(doc.querySelectorAll('#chat script').length, 0);

  ui.workBegin();
  assert.ok($('brandMark').classList.contains('busy'));
  const card = doc.querySelector('#chat > .work');
  assert.equal(card.querySelector('.work-status').textContent, 'Pensando…');
  assert.equal(card.querySelector('.work-time').textContent, '0s');
  reloj.avanzar(3000);
  assert.equal(card.querySelector('.work-time').textContent, '3s');

  ui.phase('ejecutando', 'Leyendo tu carpeta');
  assert.equal(card.querySelector('.work-status').textContent, 'Leyendo tu carpeta');
  const leer = ui.action('Leer carpeta');
  reloj.avanzar(1500);
  leer.ok();
  const fila = card.querySelector('.work-act');
  assert.equal(fila.className, 'work-act ok');
  assert.equal(fila.querySelector('.work-mark').textContent, '✓');
  assert.equal(fila.querySelector('.work-t').textContent, '1.5 s');

  ui.phase('generando', 'Propuesta.docx');
  assert.equal(card.querySelector('.work-dot').className, 'work-dot writing');
  const id = ui.deliverableStart('office.docx_create', { path: '/prohibida/Propuesta.docx', bloques: [1, 2] });
  assert.equal(id, 'd:docx:propuesta.docx');
  assert.equal(doc.querySelector('.tray-row .tray-state').textContent, 'Generando — 2 secciones');
  const escribir = ui.action('Crear Propuesta.docx');
  escribir.error('«/prohibida» está fuera de las carpetas que tu organización autorizó');
  ui.deliverableEnd(id, false, { ok: false, error: '«/prohibida» está fuera' });
  assert.equal(doc.querySelector('.tray-row').className, 'tray-row error');

  const id2 = ui.deliverableStart('office.docx_create', { path: '/home/ana/Documents/Propuesta.docx' });
  assert.equal(id2, id, 'a retry into another folder updates the same row');
  ui.deliverableEnd(id2, true, {
    ok: true, path: '/home/ana/Documents/Propuesta.docx', hecho_en: 'equipo',
    conservado: { base: 'marca', logo_pagina1: true }, avisos: ['La fuente no está instalada'],
  });
  assert.equal(doc.querySelectorAll('.tray-row').length, 1);
  assert.equal(doc.querySelector('.tray-row').className, 'tray-row done');
  assert.equal(doc.querySelector('.tray-row .tray-state').textContent, 'Con identidad · La fuente no está instalada');
  const enlace = doc.querySelector('#chat > .file-link');
  const boton = enlace.querySelector('button');
  assert.equal(boton.textContent, '📄 Propuesta.docx');
  assert.equal(boton.title, '/home/ana/Documents/Propuesta.docx');
  assert.equal(enlace.textContent.endsWith('en tu equipo'), true);
  boton.click();
  assert.deepEqual(registro.abiertos, ['/home/ana/Documents/Propuesta.docx']);

  ui.workSawToken();
  assert.equal(card.querySelector('.work-status').textContent, 'Escribiendo la respuesta…');
  ui.assistantStream('Listo, ');
  const burbuja = doc.querySelector('#chat > .msg.assistant.streaming');
  assert.ok(burbuja);
  ui.assistantStream('Listo, aquí está [[ref:Propuesta.docx]]');
  assert.equal(doc.querySelectorAll('#chat > .msg.assistant').length, 1, 'one bubble re-rendered, not appended');
  assert.equal(ui.assistantDone('Listo, aquí está [[ref:Propuesta.docx]]'), 1);
  assert.equal(burbuja.classList.contains('streaming'), false);
  assert.equal(burbuja.dataset.msg, '1');
  burbuja.querySelector('.ref-chip').click();
  assert.deepEqual(registro.refs, ['Propuesta.docx']);

  ui.error('No se pudo guardar: la carpeta no existe');
  const err = doc.querySelector('#chat > .msg.error');
  assert.equal(err.querySelector('.err-what').textContent, 'No se pudo guardar.');
  assert.equal(err.querySelector('.err-how').textContent, 'la carpeta no existe');

  reloj.avanzar(400);
  ui.workEnd();
  assert.equal($('brandMark').classList.contains('busy'), false);
  assert.ok(card.classList.contains('done'));
  assert.equal(card.querySelector('.work-dot'), null);
  assert.equal(card.querySelector('.work-status').textContent, '⚠ Trabajó 5s · 2 acciones · 1 con error');
  assert.equal(card.querySelector('.work-body').hidden, true);
  card.querySelector('.work-head').click();
  assert.equal(card.querySelector('.work-body').hidden, false);
  assert.equal(card.querySelector('.work-time').textContent, '▾');
  assert.ok(doc.querySelector('.tray').classList.contains('listo'));
  ui.setBusy(false);
  assert.equal(visible($('send')), true);
  assert.equal(visible($('stop')), false);
  assert.equal(reloj.pendientes(), 0 + 1, 'only the tray auto-clear remains; the card timer is gone');
});

test('time waiting for the person does not count, and the question resolves with the first answer', async () => {
  const { ui, reloj, doc } = montar();
  ui.workBegin();
  ui.action('x').ok();
  reloj.avanzar(2000);
  ui.workPause();
  ui.phase('esperando_usuario');
  assert.equal(doc.querySelector('.work-status').textContent, 'Esperando tu respuesta');
  assert.equal(doc.querySelector('.work-dot').className, 'work-dot waiting');
  const respuesta = ui.askUser({ question: '¿Formato?', options: ['A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'] });
  const ask = doc.querySelector('#chat > .ask');
  const opciones = ask.querySelectorAll('.ask-opt');
  assert.equal(opciones.length, 6);
  reloj.avanzar(60000);
  assert.equal(doc.querySelector('.work-time').textContent, '2s', 'the clock is stopped while waiting');
  opciones[1].click();
  opciones[2].click();
  assert.equal(await respuesta, 'B');
  assert.ok(opciones[1].classList.contains('chosen'));
  assert.equal(opciones[2].classList.contains('chosen'), false);
  assert.ok(ask.classList.contains('answered'));
  assert.ok(Array.from(opciones).every((b) => b.disabled));
  assert.equal(ui._abortHooks.length, 0);
  ui.phase('ejecutando');
  reloj.avanzar(1000);
  ui.workEnd();
  assert.equal(doc.querySelector('.work-status').textContent, '✔ Trabajó 3s · 1 acción');
});

test('a free answer: Enter sends it trimmed, blank is ignored', async () => {
  const { ui, doc, win } = montar();
  const p = ui.askUser({ options: ['Sí'], allow_other: true });
  const ask = doc.querySelector('.ask');
  assert.equal(ask.querySelector('.ask-q').textContent, '¿Cómo prefieres continuar?');
  const campo = ask.querySelector('input');
  assert.equal(campo.placeholder, 'Otra respuesta…');
  campo.value = '   ';
  ask.querySelector('.ask-ok').click();
  assert.equal(ask.classList.contains('answered'), false);
  campo.value = '  en PDF  ';
  campo.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter' }));
  assert.equal(await p, 'en PDF');
});

test('authorisation keeps the keyboard: focus on its first button, Tab stays inside, Escape refuses', async () => {
  const { ui, $, doc, win } = montar();
  $('input').focus();
  const abierta = ui.confirm({ desc: 'Enviar', askMode: false });
  assert.equal(doc.activeElement, $('modalCancel'));
  const tab = (shiftKey = false) => doc.activeElement.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Tab', shiftKey, bubbles: true, cancelable: true }));
  const vistos = new Set();
  for (let i = 0; i < 8; i++) { tab(); vistos.add(doc.activeElement.id); }
  tab(true);
  assert.ok($('modal').contains(doc.activeElement));
  assert.deepEqual([...vistos].sort(), ['modalAll', 'modalCancel', 'modalDangerChk', 'modalOk']);
  let ventana = 0;
  doc.addEventListener('keydown', () => { ventana++; });
  doc.activeElement.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.deepEqual(await abierta, { ok: false });
  assert.equal(ventana, 0, 'the window\'s own Escape (stop) never sees it');
  assert.equal(visible($('modal')), false);
  assert.equal(doc.activeElement, $('input'), 'the focus goes back where it was');
});

test('authorisation: accepted, refused, everything with the box, always, and one request at a time', async () => {
  const { ui, $ } = montar();
  const peligrosa = ui.confirm({ title: 'Borrar archivos', desc: 'Se borran 3 archivos', reason: 'Acción destructiva.', preview: 'a.txt\nb.txt', dangerous: true, askMode: false });
  const segunda = ui.confirm({ desc: 'Sobrescribir', askMode: true });
  assert.equal(visible($('modal')), true);
  assert.equal($('modalTitle').textContent, 'Borrar archivos');
  assert.equal($('modalText').textContent, 'Se borran 3 archivos\n\nAcción destructiva.');
  assert.equal(visible($('modalPreview')), true);
  assert.equal($('modalPreview').textContent, 'Vista previa de lo afectado:\na.txt\nb.txt');
  assert.equal(visible($('modalDangerRow')), false, 'a dangerous request never shows the box');
  assert.equal($('modalAll').textContent, 'Permitir todo (incluye esta clase)');
  assert.equal(visible($('modalAlways')), false);
  $('modalAll').click();
  assert.deepEqual(await peligrosa, { ok: true, all: true, includeDangerous: true });

  // The second request was waiting behind the first and is shown now.
  assert.equal(visible($('modal')), true);
  assert.equal($('modalTitle').textContent, 'Confirmar acción');
  assert.equal(visible($('modalPreview')), false);
  assert.equal($('modalPreview').textContent, '');
  assert.equal(visible($('modalDangerRow')), true);
  assert.equal($('modalDangerChk').checked, false);
  assert.equal($('modalAll').textContent, 'Permitir todo en esta tarea');
  assert.equal(visible($('modalAlways')), true);
  $('modalCancel').click();
  assert.deepEqual(await segunda, { ok: false });
  assert.equal(visible($('modal')), false);
  assert.equal($('modalOk').onclick, null, 'handlers are cleared when the modal closes');

  const conCaja = ui.confirm({ desc: 'Enviar', askMode: false });
  $('modalDangerChk').checked = true;
  $('modalAll').click();
  assert.deepEqual(await conCaja, { ok: true, all: true, includeDangerous: true });
  const reabierta = ui.confirm({});
  assert.equal($('modalDangerChk').checked, false, 'the box is unchecked at every opening');
  $('modalOk').click();
  assert.deepEqual(await reabierta, { ok: true });
  const siempre = ui.confirm({ askMode: true });
  $('modalAlways').click();
  assert.deepEqual(await siempre, { ok: true, all: true, includeDangerous: false, always: true });
});

test('a plain confirmation with its own label offers only that yes and Cancelar; the next authorisation gets its buttons back', async () => {
  const { ui, $ } = montar();
  const quitar = ui.confirm({ title: ESPACIOS.confirmar.titulo, desc: ESPACIOS.confirmar.texto, etiqueta: ESPACIOS.confirmar.confirmar });
  assert.equal($('modalOk').textContent, 'Quitar');
  assert.deepEqual(['modalAll', 'modalAlways', 'modalDangerRow'].filter((id) => visible($(id))), []);
  assert.equal(visible($('modalCancel')), true);
  $('modalOk').click();
  assert.deepEqual(await quitar, { ok: true });
  const herramienta = ui.confirm({ desc: 'Enviar', askMode: true });
  assert.equal($('modalOk').textContent, 'Permitir');
  assert.deepEqual(['modalAll', 'modalAlways', 'modalDangerRow'].filter((id) => !visible($(id))), []);
  $('modalCancel').click();
  assert.deepEqual(await herramienta, { ok: false });
});

test('stop: pending questions answer null, open and queued authorisations are refused, then onStop', async () => {
  const visto = [];
  const { ui, $, doc } = montar({
    onStop: () => visto.push([doc.querySelector('.ask').classList.contains('answered'), visible(doc.getElementById('modal'))]),
  });
  ui.setBusy(true);
  ui.workBegin();
  const pregunta = ui.askUser({ question: '¿Sigo?', options: ['Sí', 'No'] });
  const abierta = ui.confirm({ desc: 'Borrar', dangerous: true });
  const enCola = ui.confirm({ desc: 'Enviar' });
  ui.abortPending();
  assert.deepEqual(visto, [[true, false]], 'onStop runs once, after the waits were released');
  assert.equal(await pregunta, null);
  assert.deepEqual(await abierta, { ok: false });
  assert.deepEqual(await enCola, { ok: false });
  assert.equal(visible($('modal')), false, 'a stop closes the authorisation dialog as a refusal');
  const ask = doc.querySelector('.ask');
  ask.querySelector('.ask-opt').click();
  assert.equal(ask.querySelector('.chosen'), null, 'later clicks do nothing');
  assert.equal(ui._abortHooks.length, 0);
  ui.assistantDone('⏹ Detenido.');
  ui.workEnd();
  ui.setBusy(false);
  assert.equal(doc.querySelector('.work'), null, 'a stopped turn without actions leaves no card');
  // The modal is usable again after a stop.
  const despues = ui.confirm({});
  assert.equal(visible($('modal')), true);
  $('modalOk').click();
  assert.deepEqual(await despues, { ok: true });
});

test('a hook that throws does not keep the others or onStop from running', async () => {
  let paradas = 0;
  const { ui } = montar({ onStop: () => { paradas += 1; } });
  ui._abortHooks.push(() => { throw new Error('roto'); });
  const p = ui.askUser({ options: ['a'] });
  ui.abortPending();
  assert.equal(await p, null);
  assert.equal(paradas, 1);
});

test('a turn that answers directly leaves only the message; numbering skips empty answers', () => {
  const { ui, doc } = montar();
  ui.workBegin();
  ui.workEnd();
  assert.equal(doc.querySelector('.work'), null);
  assert.equal(ui.assistantDone(''), null);
  assert.equal(doc.querySelectorAll('.msg.assistant').length, 0);
  assert.equal(ui.assistantDone('Hola'), 1);
  assert.equal(ui.assistantDone('Otra'), 2);
  ui.workBegin();
  const vieja = doc.querySelector('.work');
  ui.action('a');
  ui.workBegin();
  assert.equal(vieja.isConnected, false, 'a card left live is discarded by the next workBegin');
  assert.equal(doc.querySelectorAll('.work').length, 1);
});

test('steps, status lines and notes', () => {
  const { ui, doc } = montar();
  ui.step({ status: 'error', label: 'Leer a.pdf' });
  assert.equal(doc.querySelector('.work-act'), null, 'nothing without a live card');
  ui.workBegin();
  ui.step({ status: 'error', label: 'Leer a.pdf', recovery: 'retry' });
  ui.step({ status: 'error', label: 'Leer b.pdf' });
  ui.step({ status: 'running', label: 'Buscando en la web' });
  const filas = doc.querySelectorAll('.work-act.err .work-label');
  assert.deepEqual(Array.from(filas).map((f) => f.textContent), ['Leer a.pdf — reintentando…', 'Leer b.pdf']);
  assert.equal(doc.querySelector('.work-status').textContent, 'Buscando en la web');
  ui.workStatus('   ');
  assert.equal(doc.querySelector('.work-status').textContent, 'Buscando en la web');
  ui.workStatus('y'.repeat(300));
  assert.equal(doc.querySelector('.work-status').textContent.length, 120);
  ui.note('');
  ui.note('z'.repeat(400));
  const notas = doc.querySelectorAll('.nota');
  assert.equal(notas.length, 1);
  assert.equal(notas[0].textContent.length, 300);
});

test('cost badge, resume offer and narration bar', () => {
  const { ui, $, doc, reloj } = montar();
  ui.usage({ session_cost_usd: 0.5 });
  assert.equal($('cost').textContent, '', 'nothing changes while the badge is hidden');
  ui.enableCostBadge(true);
  const casos = [[0.004, '$0.0040'], [0, '$0.00'], [1.235, '$1.24'], [0.01, '$0.01']];
  for (const [v, t] of casos) {
    ui.usage({ session_cost_usd: v });
    assert.equal($('cost').textContent, t);
  }
  assert.equal($('cost').title, 'Costo de esta sesión. El registro oficial vive en el panel.');

  const elegido = [];
  ui.offerResume({ cuando: reloj.now() - 20000, onSi: () => elegido.push('si') });
  ui.offerResume({ cuando: reloj.now() - 20000, onSi: () => elegido.push('si') });
  assert.equal(doc.querySelectorAll('.retomar').length, 1, 'a new offer replaces the old one');
  assert.equal(doc.querySelector('.retomar-que').textContent, 'ZOVA se cerró hace 1 min con una tarea a medias.');
  doc.querySelector('.retomar-si').click();
  assert.deepEqual(elegido, ['si']);
  assert.equal(doc.querySelector('.retomar'), null);
  ui.offerResume({});
  assert.equal(doc.querySelector('.retomar-que').textContent, 'ZOVA se cerró con una tarea a medias.');

  assert.equal(ui.narracionLista({ clave: 'k1', indice: 3 }), null);
  const n = ui.assistantDone('Hola');
  const oidos = [];
  const barra = ui.narracionLista({ clave: 'k1', texto: 'Hola', indice: n, onReescuchar: (k) => oidos.push(k) });
  assert.ok(barra);
  ui.narracionLista({ clave: 'k2' });
  const bares = doc.querySelectorAll('.msg.assistant .narr');
  assert.equal(bares.length, 1, 'the bar is replaced');
  assert.equal(bares[0].querySelector('button').title, 'Escuchar la narración');
  bares[0].querySelector('button').click();
  assert.deepEqual(oidos, []);
  assert.equal(ui.narracionLista({ indice: n }), null, 'no bar without a key');
});

test('workshop card, plan announcement and a file made on the server', () => {
  const { ui, doc, registro } = montar();
  ui.docJob({ job_id: 'j1', format: 'DOCX', title: 'Informe <b>anual</b>' });
  const card = doc.querySelector('.docjob');
  assert.equal(card.dataset.job, 'j1');
  assert.ok(card.querySelector('svg.logo-marca'));
  assert.equal(card.querySelector('strong').textContent, 'Informe <b>anual</b>');
  assert.equal(card.querySelector('.docjob-estado').textContent, 'generando en el Taller…');
  assert.equal(registro.seguidos.length, 1);
  assert.equal(registro.seguidos[0][1].card, card);
  ui.docJob({ job_id: 'j2' });
  assert.equal(doc.querySelectorAll('.docjob')[1].querySelector('strong').textContent, 'documento');

  ui.plan({ plan_id: 'P', steps: [{ id: 1, title: 'Cobro', capability: 'excel' }] });
  assert.equal(ui.tray.items[0].id, 'plan:P:1');
  assert.doesNotThrow(() => ui.plan(undefined));
  ui.fileLink('C:\\Users\\ana\\x.pdf', 'servidor');
  const ultimo = doc.querySelector('#chat > .file-link:last-child');
  assert.equal(ultimo.querySelector('button').textContent, '📄 x.pdf');
  assert.ok(ultimo.textContent.endsWith('generado en el servidor'));
  assert.equal(ui.fileLink('/tmp/carpeta/').querySelector('button').textContent, '📄 /tmp/carpeta/');
});

test('a failing workshop follow-up or opener never breaks the turn', () => {
  const { ui } = montar({ onSeguirDoc: () => { throw new Error('x'); }, onOpenFile: () => Promise.reject(new Error('y')) });
  assert.doesNotThrow(() => ui.docJob({ job_id: 'j' }));
  assert.doesNotThrow(() => ui.fileLink('/a/b.docx').querySelector('button').click());
});

test('without onNavigateRef, links go to the injected opener abrir', () => {
  const abiertos = [];
  const { ui, doc } = montar({ onNavigateRef: null, abrir: (u) => abiertos.push(u) });
  ui.assistantDone('[sitio](https://ejemplo.org)');
  doc.querySelector('.md-link').click();
  assert.deepEqual(abiertos, ['https://ejemplo.org']);
});

test('empty state: ideas from the declared packs, choosing one fills the composer', async () => {
  const { ui, doc, $ } = montar();
  ui.emptyState(['files']);
  const ideas = doc.querySelectorAll('.empty .empty-idea');
  assert.deepEqual(Array.from(ideas).map((b) => b.textContent), [
    'Organiza mi escritorio por tipo de archivo', 'Busca los informes de este trimestre y resúmelos',
  ]);
  ideas[1].click();
  assert.equal($('input').value, 'Busca los informes de este trimestre y resúmelos');
  assert.equal(doc.activeElement, $('input'));
  ui.clearEmptyState();
  assert.equal(doc.querySelector('.empty'), null);
  await tick();
});

test('verdict of a finished document', () => {
  const casos = [
    [{}, 'Listo'],
    [{ conservado: { base: 'ninguna', logo_pagina1: false } }, 'Sin plantilla'],
    [{ conservado: { base: 'kit', logo_pagina1: false } }, 'Sin logo en la portada'],
    [{ conservado: {} }, 'Sin plantilla'],
    [{ aviso: 'a · b' }, 'a · b'],
    [{ conservado: { base: 'kit', logo_pagina1: true }, avisos: ['x'.repeat(300)], aviso: 'no' }, 'Con identidad · ' + 'x'.repeat(220)],
  ];
  for (const [r, e] of casos) assert.equal(veredicto(r), e, JSON.stringify(r));
});

test('the overlays stay in the chat column: the question between its edges, the tray standing on the question', () => {
  const casos = [
    // chat column, window width, question shown (height), → left, right, tray lift
    [{ left: 0, right: 460 }, 460, null, { izq: 16, der: 16, sobrePregunta: 0 }],
    [{ left: 0, right: 460 }, 460, { height: 150 }, { izq: 16, der: 16, sobrePregunta: 158 }],
    // The agent's column open on the right: the question stops where the chat does.
    [{ left: 0, right: 624 }, 1024, { height: 120.4 }, { izq: 16, der: 416, sobrePregunta: 129 }],
    // The cases board on the left.
    [{ left: 300, right: 1024 }, 1024, null, { izq: 316, der: 16, sobrePregunta: 0 }],
  ];
  for (const [columna, ancho, pregunta, esperado] of casos) assert.deepEqual(capasDelChat({ columna, ancho, pregunta }), esperado);

  const { ui, $, win } = montar();
  const caja = (r) => () => ({ top: 0, bottom: 0, width: r.right - r.left, height: r.height ?? 0, x: r.left, y: 0, ...r });
  $('main').getBoundingClientRect = caja({ left: 0, right: win.innerWidth - 400 });
  $('nps').getBoundingClientRect = caja({ left: 16, right: 200, height: 150 });
  $('nps').hidden = false;
  ui.reservar();
  assert.equal($('nps').style.getPropertyValue('--capa-der'), '416px');
  assert.equal($('nps').style.getPropertyValue('--capa-izq'), '16px');
  assert.equal($('main').style.getPropertyValue('--sobre-pregunta'), '158px');
  $('nps').hidden = true;
  ui.reservar();
  assert.equal($('main').style.getPropertyValue('--sobre-pregunta'), '0px', 'the tray comes down when the question goes');
});
