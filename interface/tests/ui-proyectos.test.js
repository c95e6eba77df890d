// Projects in the real window document against the fake gateway: the list and chip, activation, creation,
// folders declared and refused, usage, and reloads that fail or drop the active project.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createProyectos, motivoLegible, resumenRutas, lineasUso, PROY } from '../src/ui/historial/proyectos.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria, hasta } from './ayuda.js';
import { ventana } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.proyectos = []; gw.log.length = 0; gw.rutas.clear(); });


test('readable reasons, the folders summary and the usage lines', () => {
  assert.deepEqual([['ok', 'x'], ['no_encontrada', 'x'], ['fuera', 'Solo ~/Trabajo'], ['fuera', null]].map(([e, m]) => motivoLegible(e, m)),
    ['', 'no está en este equipo ahora mismo', 'Solo ~/Trabajo', 'tu organización no permite trabajar en esa carpeta']);
  const r = (rol, estado) => ({ rol, estado });
  assert.equal(resumenRutas([]), 'sin carpetas declaradas');
  assert.equal(resumenRutas([r('conocimiento', 'ok'), r('conocimiento', 'ok'), r('entregas', 'ok'), r('entregas', 'fuera')]), 'lee de 2 · guarda en su carpeta · 1 fuera de la política');
  assert.equal(resumenRutas([r('conocimiento', 'fuera'), r('entregas', 'no_encontrada')]), '2 fuera de la política');
  assert.deepEqual(lineasUso({ total_cost_usd: 1.23456, periodo_dias: 30, turnos: 4, entregables: 2, coste_por_entregable: 0.5, por_conocimiento: [{ key: 'local' }, { key: 'esp-1' }], presupuesto: { gastado: 9.5, tope: 10, cerca: true } }), [
    '$1.2346 en 30 días · 4 turnos', '2 documentos · $0.5000 por documento', 'parte del trabajo se apoya en Espacios de la organización', 'presupuesto: $9.50 de $10.00 — casi']);
  assert.deepEqual(lineasUso({ coste_por_entregable: null, por_conocimiento: [{ key: 'ninguno' }], presupuesto: { gastado: 11, tope: 10, excedido: true } }).slice(1), [
    'todavía no ha producido documentos', 'trabaja solo con archivos de este equipo', 'presupuesto: $11.00 de $10.00 — agotado']);
});

function montar({ elegirCarpeta = null } = {}) {
  const { win, doc } = ventana();
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: () => gw.url, store });
  const cambios = [];
  const avisos = [];
  const p = createProyectos({ doc, transport, onCambio: (x) => cambios.push(x ? x.id : null), onAviso: (k, t) => avisos.push([k, t]), elegirCarpeta });
  p.montar();
  p.setDevice('dev-1');
  p.setHome('/home/ana');
  const $ = (id) => doc.getElementById(id);
  const filas = () => Array.from(doc.querySelectorAll('#proyList .proy-fila .proy-nombre')).map((e) => e.textContent);
  return { win, doc, $, p, cambios, avisos, filas };
}

const proyecto = (id, nombre, extra = {}) => ({ id, nombre, objetivo: '', chats: 3, total_cost_usd: 0.25, rutas: [], ...extra });

test('without projects the explicit "no project" row and the invitation; the chip toggles the panel', async () => {
  const m = montar();
  await m.p.recargar();
  assert.match(gw.log[0].path, /\/projects\?device_id=dev-1$/);
  m.$('proyBtn').click();
  assert.ok(!m.$('proyPanel').hidden);
  assert.deepEqual(m.filas(), [PROY.sinProyecto]);
  assert.ok(m.doc.querySelector('.proy-fila').classList.contains('actual'));
  assert.equal(m.doc.querySelector('.proy-vacio').textContent, PROY.ninguno);
  assert.equal(m.$('proyNombre').textContent, 'Sin proyecto');
  assert.ok(m.$('proyBtn').classList.contains('vacio'));
  m.$('proyBtn').click();
  assert.ok(m.$('proyPanel').hidden);
});

test('activating a project repaints the chip and opens a new conversation once; the active one again opens nothing', async () => {
  gw.proyectos = [proyecto('p1', 'Propuestas', { rutas: [{ id: 'r1', rol: 'conocimiento', ruta: '~/Docs', estado: 'ok' }] }), proyecto('p2', 'Nómina', { total_cost_usd: 0 })];
  const m = montar();
  await m.p.recargar();
  m.p.abrir();
  assert.deepEqual(Array.from(m.doc.querySelectorAll('.proy-meta')).map((e) => e.textContent),
    [PROY.sinProyectoNota, '3 chats · $0.2500 · lee de 1', '3 chats · $0 · sin carpetas declaradas']);
  m.doc.querySelectorAll('.proy-item .proy-fila')[0].click();
  assert.deepEqual(m.cambios, ['p1']);
  assert.ok(m.$('proyPanel').hidden);
  assert.equal(m.$('proyNombre').textContent, 'Propuestas');
  assert.ok(m.$('proyBtn').classList.contains('activo'));
  assert.equal(m.p.activoId, 'p1');
  m.p.abrir();
  m.doc.querySelectorAll('.proy-item .proy-fila')[0].click();
  assert.deepEqual(m.cambios, ['p1'], 're-clicking the active project opens nothing new');
  m.p.abrir();
  m.doc.querySelector('#proyList > .proy-fila').click();
  assert.deepEqual(m.cambios, ['p1', null]);
});

test('a failed reload keeps the active project and warns; one that no longer lists it drops it', async () => {
  gw.proyectos = [proyecto('p1', 'Propuestas')];
  const m = montar();
  await m.p.recargar();
  m.p.activar('p1');
  gw.rutas.set('GET /api/v1/runtime/projects', (req, body, res) => { res.writeHead(502, { 'Content-Type': 'application/json' }); res.end('{"detail":"gateway caído"}'); });
  assert.equal(await m.p.recargar(), false);
  assert.deepEqual(m.avisos, [['warn', 'No se pudieron traer tus proyectos: gateway caído']]);
  assert.equal(m.p.activoId, 'p1');
  assert.equal(m.$('proyNombre').textContent, 'Propuestas');
  gw.rutas.clear();
  gw.proyectos = [];
  assert.equal(await m.p.recargar(), true);
  assert.equal(m.p.activo, null, 'archived from another computer');
  assert.equal(m.$('proyNombre').textContent, 'Sin proyecto');
});

test('creating a project: a short name keeps the focus, then it is created, activated and its editor opened', async () => {
  const m = montar();
  await m.p.recargar();
  m.$('proyNuevo').click();
  m.$('proyNuevo').click();
  assert.equal(m.doc.querySelectorAll('.proy-form').length, 1, 'one form at a time');
  const [nombre, objetivo] = m.doc.querySelectorAll('.proy-form .proy-campo');
  assert.equal(nombre.placeholder, PROY.nombre);
  nombre.value = ' P ';
  const crear = Array.from(m.doc.querySelectorAll('.proy-form button')).find((b) => b.textContent === 'Crear');
  crear.click();
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(gw.log.filter((e) => e.method === 'POST').length, 0);
  assert.equal(m.doc.activeElement, nombre);
  nombre.value = 'Propuestas 2026';
  objetivo.value = 'Ofertas a clientes';
  crear.click();
  await hasta(() => m.doc.querySelector('.proy-editor'));
  assert.deepEqual(gw.log.find((e) => e.method === 'POST').body, { nombre: 'Propuestas 2026', objetivo: 'Ofertas a clientes' });
  assert.deepEqual(m.cambios, ['proy-1']);
  assert.ok(!m.$('proyPanel').hidden, 'shown again after activating');
  assert.equal(m.doc.querySelector('.proy-form'), null);
  assert.equal(m.doc.querySelector('.proy-editor-t').textContent, 'Propuestas 2026');
  assert.deepEqual(m.avisos.at(-1), ['ok', PROY.creado('Propuestas 2026')]);
});

test('folders: a refused one shows its reason struck through and counts as outside policy; removing reloads the editor', async () => {
  gw.proyectos = [proyecto('p1', 'Propuestas')];
  const elegidas = [];
  const m = montar({ elegirCarpeta: async (t) => { elegidas.push(t); return '/etc'; } });
  await m.p.recargar();
  m.p.abrir();
  m.p.editar(m.p.lista[0]);
  const seccion = (i) => m.doc.querySelectorAll('.proy-editor .proy-rol')[i];
  assert.equal(seccion(0).querySelector('.proy-rol-t').textContent, 'Conocimiento — de aquí LEE el agente');
  const campo = seccion(0).querySelector('.proy-campo');
  campo.value = '~/Clientes';
  campo.dispatchEvent(new m.win.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await hasta(() => m.doc.querySelectorAll('.proy-editor .proy-ruta').length === 1);
  assert.deepEqual(gw.log.find((e) => e.method === 'POST').body, { rol: 'conocimiento', ruta: '~/Clientes', device_id: 'dev-1', home: '/home/ana' });
  Array.from(seccion(1).querySelectorAll('button')).find((b) => b.textContent === 'Elegir carpeta…').click();
  await hasta(() => m.doc.querySelectorAll('.proy-editor .proy-ruta').length === 2);
  assert.deepEqual(elegidas, ['Carpeta donde guardar']);
  const rechazada = m.doc.querySelector('.proy-ruta.rechazada');
  assert.equal(rechazada.querySelector('.proy-motivo').textContent, 'La política solo admite carpetas de tu carpeta personal.');
  assert.equal(seccion(1).querySelector('.proy-msg').textContent, 'La política solo admite carpetas de tu carpeta personal.', 'the line keeps its text in the new editor');
  assert.equal(rechazada.querySelector('.proy-quitar').title, 'Quitar esta carpeta: el agente dejará de guardar aquí');
  assert.match(m.doc.querySelector('.proy-item .proy-meta').textContent, /lee de 1 · 1 fuera de la política$/);
  m.doc.querySelector('.proy-ruta .proy-quitar').click();
  await hasta(() => m.doc.querySelectorAll('.proy-editor .proy-ruta').length === 1);
  assert.ok(gw.log.some((e) => e.method === 'DELETE' && e.path === '/api/v1/runtime/projects/p1/paths/ruta-1'));
  assert.equal(m.doc.querySelectorAll('.proy-editor').length, 1);
});

test('without a folder chooser the add row says how to type the path; usage is shown in one box', async () => {
  gw.proyectos = [proyecto('p1', 'Propuestas', { total_cost_usd: 2 })];
  const m = montar();
  await m.p.recargar();
  m.p.abrir();
  m.p.editar(m.p.lista[0]);
  Array.from(m.doc.querySelectorAll('.proy-editor button')).find((b) => b.textContent === 'Elegir carpeta…').click();
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(m.doc.querySelector('.proy-editor .proy-msg').textContent, PROY.sinExplorador);
  m.doc.querySelector('.proy-accion[title="Ver consumo del proyecto"]').click();
  m.doc.querySelector('.proy-accion[title="Ver consumo del proyecto"]').click();
  await hasta(() => m.doc.querySelector('.proy-uso-t'));
  assert.equal(m.doc.querySelectorAll('.proy-uso').length, 1);
  assert.deepEqual(Array.from(m.doc.querySelectorAll('.proy-uso-l')).map((e) => e.textContent)[0], '$2.0000 en 30 días · 0 turnos');
});
