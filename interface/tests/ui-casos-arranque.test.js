import { test } from 'node:test';
import assert from 'node:assert/strict';
import { montarCasos, textoEspera, ANCHO, ANCHO_CARRIL } from '../src/ui/casos/casos-arranque.js';
import { atencionCasos } from '../src/platform/casos.js';
import { instalarShell, quitarShell } from './ayuda.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

const json = (c, status = 200) => new Response(c === undefined ? null : JSON.stringify(c), { status });
const espera = (id, extra = {}) => ({ id, title: `Caso ${id}`, status: 'waiting_human', atencion: { mia: true, step_key: 's', desde_at: '2026-03-10T15:00:00Z', title: 'Firmar' }, ...extra });

function montaje({ filas = [], columna = true, turno = () => false, pendientes = [], sonido = null, bandeja = {} } = {}) {
  const { win, doc } = ventana();
  if (sonido !== null) win.localStorage.setItem('zova.casos.sonido', sonido);
  doc.getElementById('main').hidden = false;
  const r = relojFalso(Date.parse('2026-03-10T15:05:00Z'));
  const datos = { filas };
  const insignias = [];
  const atenciones = [];
  const anchos = [];
  const ejecutados = [];
  let campanas = 0;
  const transport = {
    async authed(ruta) {
      if (ruta.startsWith('/api/v1/runtime/missions?alcance=todas')) return json({ missions: datos.filas, ahora: '2026-03-10T15:05:00Z' });
      if (ruta.startsWith('/api/v1/runtime/missions/cambios')) return json({ cambiadas: ['x'] });
      if (ruta.startsWith('/api/v1/runtime/playbooks')) return json({ playbooks: [] });
      if (ruta.startsWith('/api/v1/runtime/missions?estado=running')) return json({ missions: [] });
      if (ruta.startsWith('/api/v1/runtime/missions/')) return json({ mission: { id: 'a', title: 'A', status: 'waiting_human' }, waiting: { step_key: 's', title: 'Firmar' } });
      return json({ detail: 'no' }, 404);
    },
  };
  const platform = {
    async ventanaPanel(abierto, ancho, aplicado) {
      anchos.push([abierto, ancho, aplicado]);
      return columna ? { modo: 'columna', aplicado: ancho } : { modo: 'superpuesto', aplicado: 0 };
    },
    async notifyDone(t) { atenciones.push(t); return true; },
  };
  const encargos = {
    async refrescar() { return pendientes; },
    async ejecutarAhora(id) { ejecutados.push(id); await tick(); return { ok: true }; },
    abrir() {}, cerrar() {},
    ...bandeja,
  };
  const c = montarCasos({
    transport, platform, doc, win, timers: r, encargos: () => encargos, relojMs: r.now, turnoEnCurso: turno,
    atencionCasos: (n, t) => { insignias.push([n, t]); return true; }, campana: () => { campanas++; },
  });
  const pasar = async (ms) => { r.avanzar(ms); for (let i = 0; i < 6; i++) await tick(); };
  return { win, doc, r, c, datos, insignias, atenciones, anchos, ejecutados, campanas: () => campanas, pasar };
}

test('the count of waiting cases goes to the title, the launcher and the tray text', async () => {
  assert.equal(textoEspera(1), '1 caso te espera');
  assert.equal(textoEspera(3), '3 casos te esperan');
  const m = montaje({ filas: [espera('a'), espera('b'), espera('c'), { id: 'd', status: 'running' }] });
  await m.c.arrancar();
  await m.pasar(0);
  assert.equal(m.doc.title, '(3) ZOVA');
  assert.deepEqual(m.insignias.at(-1), [3, '3 casos te esperan']);
  assert.equal(m.doc.getElementById('tablero').hidden, false);
  assert.deepEqual(m.anchos[0], [true, ANCHO, 0]);
  m.datos.filas = [];
  await m.pasar(5000);
  assert.equal(m.doc.title, 'ZOVA');
  assert.deepEqual(m.insignias.at(-1), [0, '0 casos te esperan']);
  m.c.parar();
});

test('signing out by hiding the chat pane stops everything and gives the width back', async () => {
  const m = montaje({ filas: [espera('a')] });
  await m.c.arrancar();
  await m.pasar(0);
  assert.equal(m.c.latido.activo, true);
  m.doc.getElementById('main').hidden = true;
  await m.pasar(0);
  assert.equal(m.c.latido.activo, false);
  assert.equal(m.doc.getElementById('tablero').hidden, true);
  assert.equal(m.doc.title, 'ZOVA');
  assert.deepEqual(m.insignias.at(-1), [0, '']);
  assert.deepEqual(m.anchos.at(-1), [false, 0, ANCHO]);
  assert.equal(m.r.pendientes(), 0, 'no poll and no clock left');
});

test('a window without room for a column shows the board folded to its lane', async () => {
  const m = montaje({ filas: [espera('a')], columna: false });
  await m.c.arrancar();
  await m.pasar(0);
  assert.ok(m.doc.getElementById('tablero').classList.contains('carril'));
  assert.deepEqual(m.anchos.map((a) => a[1]), [ANCHO, ANCHO_CARRIL]);
  m.c.parar();
});

test('a new gate requests attention and chimes unless silenced', async () => {
  for (const [sonido, campanas] of [[null, 1], ['0', 0]]) {
    const m = montaje({ filas: [], sonido });
    await m.c.arrancar();
    await m.pasar(0);
    m.datos.filas = [espera('a', { identidad: { referencia: 'EXP-1' } })];
    await m.pasar(60000);
    assert.deepEqual(m.atenciones, ['Un caso te espera: EXP-1 — Firmar']);
    assert.equal(m.campanas(), campanas);
    m.c.parar();
  }
});

test('Escape in the note with text only leaves the field; a second Escape closes the case', async () => {
  const m = montaje({ filas: [espera('a')] });
  await m.c.arrancar();
  await m.pasar(0);
  await m.c.abrirCaso('a');
  assert.equal(m.c.vista, 'hilo');
  assert.ok(m.doc.getElementById('taller').classList.contains('con-caso'));
  const nota = m.doc.getElementById('casoNota');
  nota.value = 'a medias';
  nota.focus();
  let prevenido = false;
  assert.equal(m.c.tecla({ key: 'Escape', target: nota, preventDefault: () => { prevenido = true; } }), true);
  assert.ok(prevenido);
  assert.equal(m.c.vista, 'hilo');
  assert.notEqual(m.doc.activeElement, nota);
  assert.equal(m.c.tecla({ key: 'Escape', target: m.doc.body }), true);
  assert.equal(m.c.vista, null);
  assert.equal(m.doc.getElementById('casoVista').hidden, true);
  assert.ok(!m.doc.getElementById('taller').classList.contains('con-caso'));
  m.c.parar();
});

test('Ctrl+Shift+E opens the longest-waiting case and Ctrl+Shift+H my cases, outside text fields', async () => {
  const m = montaje({ filas: [espera('nuevo', { atencion: { mia: true, step_key: 's', desde_at: '2026-03-10T15:04:00Z' } }), espera('viejo')] });
  await m.c.arrancar();
  await m.pasar(0);
  const ev = (key, target = m.doc.body) => ({ key, ctrlKey: true, shiftKey: true, target, preventDefault() {} });
  assert.equal(m.c.tecla(ev('e', m.doc.getElementById('input'))), false);
  assert.equal(m.c.tecla(ev('E')), true);
  await m.pasar(0);
  assert.equal(m.c.hilo.id, 'viejo');
  assert.equal(m.c.tecla(ev('h')), true);
  assert.equal(m.c.vista, 'casos');
  m.c.parar();
});

test('own steps start by themselves once each, one at a time, never during a turn', async () => {
  let turno = true;
  const propio = (paso) => ({ id: 'm1', mia: true, title: 'Mío', status: 'running', atencion: { kind: 'encargo', mia: true, step_key: paso, title: `Paso ${paso}` } });
  const pendientes = [{ step_id: 'p1', mission_id: 'm1', title: 'Bajar acta' }];
  const m = montaje({ filas: [propio('a'), { ...propio('x'), id: 'ajeno', mia: false }], pendientes, turno: () => turno });
  await m.c.arrancar();
  await m.pasar(0);
  assert.deepEqual(m.ejecutados, [], 'a running turn holds the step back, unmarked');
  turno = false;
  await m.pasar(5000);
  assert.deepEqual(m.ejecutados, ['p1']);
  await m.pasar(5000);
  assert.deepEqual(m.ejecutados, ['p1'], 'a step starts automatically at most once');
  pendientes[0] = { step_id: 'p2', mission_id: 'm1', title: 'Firmar' };
  m.datos.filas = [propio('b')];
  await m.pasar(5000);
  assert.deepEqual(m.ejecutados, ['p1', 'p2']);
  m.c.parar();
});

test('the step tray\'s own automatic road decides when its desk is free', async () => {
  let libre = false;
  const corridos = [];
  const propio = { id: 'm1', mia: true, status: 'running', atencion: { kind: 'encargo', mia: true, step_key: 'a' } };
  const m = montaje({
    filas: [propio], pendientes: [{ step_id: 'p1', mission_id: 'm1', title: 'Bajar' }],
    bandeja: {
      async ejecutarAutomatico(id, { alEmpezar }) {
        if (!libre) return { ocupado: true };
        alEmpezar({ step_id: id });
        corridos.push(id);
        return { ok: true };
      },
    },
  });
  await m.c.arrancar();
  await m.pasar(0);
  assert.deepEqual(corridos, []);
  libre = true;
  await m.pasar(5000);
  await m.pasar(5000);
  assert.deepEqual(corridos, ['p1'], 'a busy desk leaves the step unmarked; once run it is not run again');
  assert.deepEqual(m.ejecutados, [], 'the plain road is not used when the tray has its own');
  m.c.parar();
});

test('the native count is sent as a whole non-negative number, and only when the command exists', async () => {
  const llamadas = [];
  instalarShell({ atencion_casos: (a) => { llamadas.push(a); return null; } }, { comandos: ['atencion_casos'] });
  try {
    assert.equal(await atencionCasos(2.7, '2 casos te esperan'), true);
    assert.equal(await atencionCasos(-4), true);
    assert.deepEqual(llamadas, [{ n: 2, texto: '2 casos te esperan' }, { n: 0, texto: '' }]);
  } finally {
    quitarShell();
  }
  instalarShell({}, { comandos: [] });
  try { assert.equal(await atencionCasos(1, 'x'), false); } finally { quitarShell(); }
});
