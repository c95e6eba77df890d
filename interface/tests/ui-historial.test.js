// History of conversations in the real window document against the fake gateway: day groups, search in two
// times, rename in place, branching, keys, and the offline copy that belongs to one server and one user.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHistory, agrupar, cuando, filtrar, fusionar, tipoDeTool, copiaLigera, HIST } from '../src/ui/historial/history.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria, hasta } from './ayuda.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.sesiones = []; gw.log.length = 0; gw.rutas.clear(); });


test('day groups follow calendar days, also across a clock change', () => {
  const ahora = new Date(2026, 11, 14, 10, 0).getTime();
  const en = (d, h, m = 0) => ({ updated_at: new Date(2026, 11, d, h, m).toISOString() });
  const grupos = agrupar([en(14, 0, 5), en(13, 23, 59), en(6, 12), en(8, 0), { created_at: new Date(2026, 11, 12).toISOString() }, { title: 'sin fecha' }], ahora);
  assert.deepEqual(grupos.map((g) => [g.titulo, g.sesiones.length]), [['Hoy', 1], ['Ayer', 1], ['Esta semana', 2], ['Antes', 2]]);
  assert.deepEqual(agrupar([], ahora), []);
  // The day after a 25-hour day: its first half hour is still "Ayer" when midnights are counted as dates.
  const tz = process.env.TZ;
  process.env.TZ = 'Europe/Madrid';
  try {
    const tras = new Date(2026, 9, 26, 10, 0).getTime();
    const g = agrupar([{ updated_at: new Date(2026, 9, 25, 0, 30).toISOString() }], tras);
    assert.equal(g[0].titulo, 'Ayer');
  } finally {
    if (tz === undefined) delete process.env.TZ; else process.env.TZ = tz;
  }
});

test('when, kinds, the accent-blind filter and the merge of content hits', () => {
  const ahora = Date.parse('2026-12-14T15:00:00Z');
  const casos = [['2026-12-14T14:59:50Z', 'ahora'], ['2026-12-14T14:15:00Z', 'hace 45 min'], ['2026-12-14T10:00:00Z', 'hace 5 h'], ['x', ''], [null, '']];
  for (const [iso, e] of casos) assert.equal(cuando(iso, ahora), e, String(iso));
  assert.match(cuando('2026-11-02T12:00:00Z', ahora), /^2 (de )?nov/);
  assert.deepEqual(['docx_write', 'Excel', 'make_pptx', 'pdf', undefined].map(tipoDeTool), ['docx', 'xlsx', 'pptx', 'file', 'file']);
  const l = [{ id: 1, title: 'Propuesta comercial para el cliente' }, { id: 2, title: 'Acción correctiva' }, { id: 3, title: 'Otra', fragmento: 'el CLIENTE pidió' }];
  assert.deepEqual(filtrar(l, 'cliente propuesta').map((s) => s.id), [1]);
  assert.deepEqual(filtrar(l, 'accion').map((s) => s.id), [2]);
  assert.deepEqual(filtrar(l, 'cliente').map((s) => s.id), [1, 3]);
  assert.deepEqual(filtrar(l, '   ').map((s) => s.id), [1, 2, 3]);
  const f = fusionar([{ id: 1, title: 'a' }], [{ id: 9, title: 'b', fragmento: 'x' }, { id: 1, fragmento: 'y' }]);
  assert.deepEqual(f, [{ id: 1, title: 'a', fragmento: 'y' }, { id: 9, title: 'b', fragmento: 'x' }]);
  const ligera = copiaLigera([{ id: 1, mensajes: ['secreto'], entregables: [1, 2, 3, 4, 5].map((n) => ({ tool: 't', nombre: 'n' + n, ruta: '/r' })) }]);
  assert.equal(ligera[0].mensajes, undefined);
  assert.deepEqual(ligera[0].entregables.map((e) => Object.keys(e).join()), ['tool,nombre', 'tool,nombre', 'tool,nombre', 'tool,nombre']);
});

function montar({ dueno = 'srv|ana', cache = storeMemoria() } = {}) {
  const { win, doc } = ventana();
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: () => gw.url, store });
  const reloj = relojFalso(Date.parse('2026-12-14T15:00:00Z'));
  const abiertas = [];
  const avisos = [];
  const h = createHistory({
    doc, transport, cache, timers: reloj, ahora: reloj.now, dueno: () => dueno,
    onOpen: (s) => abiertas.push(s.id), onAviso: (k, t) => avisos.push([k, t]),
  });
  h.montar();
  const $ = (id) => doc.getElementById(id);
  const titulos = () => Array.from(doc.querySelectorAll('#histList .hist-titulo')).map((e) => e.textContent);
  const tecla = (key) => h.tecla(new win.KeyboardEvent('keydown', { key, cancelable: true }));
  return { win, doc, $, h, reloj, abiertas, avisos, titulos, tecla, cache, transport };
}

const ses = (id, title, extra = {}) => ({ id, title, turns: 2, updated_at: '2026-12-14T14:00:00Z', entregables: [], mensajes: [], ...extra });

test('opening lists the conversations live, keeps a light copy for its owner only, and falls back to it offline', async () => {
  gw.sesiones = [ses('s1', 'Informe de ventas', { entregables: [{ tool: 'docx_write', nombre: 'ventas.docx' }] }), ses('s2', '', { turns: 0 })];
  const cache = storeMemoria();
  const m = montar({ cache });
  await m.h.abrir();
  assert.ok(m.h.visible);
  assert.ok(!m.$('histPanel').hidden && m.$('histOffline').hidden);
  assert.deepEqual(m.titulos(), ['Informe de ventas', HIST.sinTitulo]);
  assert.equal(m.doc.querySelector('.hist-grupo-t').textContent, 'Hoy');
  assert.equal(m.doc.querySelector('.hist-doc.docx').title, 'ventas.docx');
  assert.deepEqual(Array.from(m.doc.querySelectorAll('.hist-cuando')).map((e) => e.textContent), ['hace 1 h · 2 turnos', 'hace 1 h']);
  assert.equal(m.doc.activeElement, m.$('histQ'));
  assert.match(gw.log.find((e) => e.path.startsWith('/api/v1/runtime/sessions')).path, /\?limite=60$/);
  const guardada = JSON.parse(await cache.get('historial'));
  assert.equal(guardada.dueno, 'srv|ana');
  assert.deepEqual(guardada.lista.map((s) => s.id), ['s1', 's2']);
  assert.equal(guardada.lista[0].mensajes, undefined);

  gw.rutas.set('GET /api/v1/runtime/sessions', (req, body, res) => { res.writeHead(503, { 'Content-Type': 'application/json' }); res.end('{"detail":"sin servicio"}'); });
  const offline = montar({ cache });
  await offline.h.abrir();
  assert.ok(!offline.$('histOffline').hidden);
  assert.deepEqual(offline.titulos(), ['Informe de ventas', HIST.sinTitulo]);
  gw.log.length = 0;
  offline.h.buscar('informe');
  offline.reloj.avanzar(1000);
  await tick();
  assert.equal(gw.log.length, 0, 'no content search without the network');

  // Another person (or another server) on the same computer never sees that copy.
  const otra = montar({ cache, dueno: 'srv|beto' });
  await otra.h.abrir();
  assert.equal(otra.$('histList').textContent, HIST.noSeTrajo + 'sin servicio');
});

test('search: a local filter at once, the content search after 350 ms, a stale answer discarded', async () => {
  gw.sesiones = [ses('s1', 'Propuesta comercial', { mensajes: [{ content: 'pro forma' }] }), ses('s2', 'Nómina', { mensajes: [{ content: 'el proveedor nuevo' }] })];
  const m = montar();
  await m.h.abrir();
  gw.log.length = 0;
  m.h.buscar('pr');
  assert.deepEqual(m.titulos(), ['Propuesta comercial']);
  m.reloj.avanzar(1000);
  assert.equal(gw.log.length, 0, 'two letters filter locally only');
  m.h.buscar('prov');
  assert.deepEqual(m.titulos(), [], 'nothing local matches yet');
  assert.equal(m.$('histList').textContent, HIST.sinCoincidencias);
  m.reloj.avanzar(349);
  assert.equal(gw.log.length, 0);
  m.reloj.avanzar(1);
  await hasta(() => m.titulos().length === 1);
  assert.match(gw.log[0].path, /limite=30&q=prov$/);
  assert.equal(m.doc.querySelector('.hist-frag').textContent, 'el proveedor nuevo');
  // Enter opens the row found by content, the first one when none is highlighted.
  assert.equal(m.tecla('Enter'), true);
  assert.deepEqual(m.abiertas, ['s2']);

  let soltar;
  gw.rutas.set('GET /api/v1/runtime/sessions', (req, body, res) => { soltar = () => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end(JSON.stringify([ses('s9', 'Tarde')])); }; });
  m.h.buscar('prove');
  m.reloj.avanzar(350);
  await hasta(() => soltar);
  m.h.buscar('nom');
  soltar();
  await new Promise((r) => setTimeout(r, 30));
  assert.deepEqual(m.titulos(), ['Nómina'], 'the answer for an older query is dropped');
});

test('keys: the first Up lands on the last row, the list wraps, Escape closes', async () => {
  gw.sesiones = [ses('a', 'Uno'), ses('b', 'Dos'), ses('c', 'Tres')];
  const m = montar();
  await m.h.abrir();
  const marcado = () => Array.from(m.doc.querySelectorAll('.hist-item')).findIndex((b) => b.classList.contains('marcado'));
  m.tecla('ArrowUp');
  assert.equal(marcado(), 2);
  m.tecla('ArrowDown');
  assert.equal(marcado(), 0, 'wraps around');
  m.tecla('ArrowDown');
  m.tecla('Enter');
  assert.deepEqual(m.abiertas, ['b']);
  m.h.marcarActual('c');
  assert.ok(m.doc.querySelectorAll('.hist-item')[2].classList.contains('actual'));
  assert.equal(m.tecla('x'), false);
  assert.equal(m.tecla('Escape'), true);
  assert.ok(m.$('histPanel').hidden);
  assert.equal(m.tecla('ArrowDown'), false, 'keys reach it only while shown');
});

test('rename in place: Enter then leaving the field saves once, an unchanged title asks nothing, a failure restores', async () => {
  gw.sesiones = [ses('s1', 'Viejo')];
  const m = montar();
  await m.h.abrir();
  const renombrar = () => { m.doc.querySelector('.hist-accion[title="Renombrar"]').click(); return m.doc.querySelector('.hist-renombrar'); };
  let campo = renombrar();
  assert.equal(campo.value, 'Viejo');
  campo.dispatchEvent(new m.win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  await tick();
  assert.equal(gw.log.filter((e) => e.method === 'PATCH').length, 0);
  campo = renombrar();
  campo.value = '  Nuevo título ';
  campo.dispatchEvent(new m.win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  campo.dispatchEvent(new m.win.Event('blur'));
  await hasta(() => m.titulos()[0] === 'Nuevo título');
  assert.deepEqual(gw.log.filter((e) => e.method === 'PATCH').map((e) => e.body), [{ title: 'Nuevo título' }]);
  assert.deepEqual(m.abiertas, [], 'the action does not open the row');

  campo = renombrar();
  campo.value = 'Otro';
  campo.dispatchEvent(new m.win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  await tick();
  assert.equal(m.titulos()[0], 'Nuevo título');

  gw.rutas.set('PATCH /api/v1/runtime/sessions/s1', (req, body, res) => { res.writeHead(400, { 'Content-Type': 'application/json' }); res.end('{"detail":"Título demasiado largo"}'); });
  campo = renombrar();
  campo.value = 'x'.repeat(300);
  campo.dispatchEvent(new m.win.Event('blur'));
  await hasta(() => m.avisos.length);
  assert.deepEqual(m.avisos, [['warn', 'No se pudo renombrar: Título demasiado largo']]);
  assert.equal(m.titulos()[0], 'Nuevo título');
});

test('branching says so and reloads; ids with odd characters travel encoded', async () => {
  gw.sesiones = [ses('a/b?c', 'Plan')];
  const m = montar();
  await m.h.abrir();
  const rama = m.doc.querySelector('.hist-accion[title="Empezar una nueva a partir de esta"]');
  // Drawn, not a glyph the window's fonts lack (an empty box on screen).
  assert.ok(rama.querySelector('svg path'));
  assert.equal(rama.textContent, '');
  rama.click();
  await hasta(() => m.titulos().length === 2);
  assert.deepEqual(m.avisos, [['ok', 'Variante creada: «Plan (variante)». La original queda intacta.']]);
  assert.ok(gw.log.some((e) => e.method === 'POST' && e.path === '/api/v1/runtime/sessions/a%2Fb%3Fc/branch'));
  gw.rutas.set('POST /api/v1/runtime/sessions/a%2Fb%3Fc/branch', (req, body, res) => { res.writeHead(500, { 'Content-Type': 'application/json' }); res.end('{"detail":"no"}'); });
  Array.from(m.doc.querySelectorAll('.hist-item')).find((b) => b.dataset.id === 'a/b?c').parentNode.querySelector('.hist-accion[title^="Empezar"]').click();
  await hasta(() => m.avisos.length === 2);
  assert.deepEqual(m.avisos[1], ['warn', 'No se pudo crear la variante: no']);
});
