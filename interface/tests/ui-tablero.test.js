process.env.TZ = 'America/Bogota';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { nombreDeCaso, iniciales, porcentaje, lineaDe, agrupar, createTablero, FLASH_MS } from '../src/ui/casos/tablero.js';
import { ventana, relojFalso } from './ui-fixture.js';

test('names and initials of a case, in any script', () => {
  assert.equal(nombreDeCaso({ identidad: { referencia: 'EXP-1', peticionario: 'Ana' }, title: 't' }), 'EXP-1 · Ana');
  assert.equal(nombreDeCaso({ identidad: { referencia: 'EXP-1' }, title: 't' }), 'EXP-1');
  assert.equal(nombreDeCaso({ title: 't' }), 't');
  assert.equal(nombreDeCaso({}), 'Caso');
  const casos = [
    [{ identidad: { peticionario: 'ab-cd ef' } }, 'AC'],
    [{ title: 'ñandú ágil' }, 'ÑÁ'],
    [{ title: 'Ólafur' }, 'Ó'],
    [{ title: '数据 分析' }, '数分'],
    [{ title: '3 tutelas' }, '3T'],
    [{ title: '𝒜lma beta' }, '𝒜B'],
    [{ title: '--- ...' }, '?'],
    [{}, '?'],
  ];
  for (const [f, ini] of casos) assert.equal(iniciales(f), ini, JSON.stringify(f));
});

test('progress is what the server says, never invented', () => {
  const casos = [[{ progreso: { pct: 140 } }, 100], [{ progreso: { pct: -3 } }, 0], [{ progress: { done: 1, total: 3 } }, 33],
    [{ status: 'done' }, 100], [{ status: 'failed' }, 0], [{ progreso: { pct: '50' }, progress: { done: 1, total: 2 } }, 50], [{}, 0]];
  for (const [f, p] of casos) assert.equal(porcentaje(f), p, JSON.stringify(f));
});

test('the second line of a row, by state', () => {
  const casos = [
    [{ status: 'waiting_human', atencion: { mia: true, title: 'Firmar' } }, 'Te espera: Firmar'],
    [{ status: 'waiting_human', atencion: { mia: true } }, 'Te espera: una decisión'],
    [{ status: 'running', atencion: { kind: 'encargo', mia: true } }, 'Tu equipo: un encargo'],
    [{ status: 'waiting_human', atencion: { decide: 'lider', title: 'Visto bueno' } }, 'Espera a un líder: Visto bueno'],
    [{ status: 'waiting_human', atencion: { title: 'X' } }, 'Espera a otra persona: X'],
    [{ status: 'paused_budget' }, 'Pausado: la organización no tiene saldo'],
    [{ status: 'failed', error: 'caído' }, 'Falló: caído'],
    [{ status: 'expired' }, 'Falló'],
    [{ status: 'done', tiempos_vivos: { ciclo_s: 3660 } }, 'Terminado · ciclo 1 h 1 min'],
    [{ status: 'canceled' }, 'Cancelado'],
    [{ status: 'running', paso_actual: { status: 'ready', title: 'Leer' } }, 'En cola: Leer'],
    [{ status: 'running', atencion: { kind: 'encargo', en_curso_mio: true, title: 'Bajar' } }, '🖥 Tu equipo lo está ejecutando · Bajar'],
    [{ status: 'running', atencion: { kind: 'encargo', en_curso_otro: true, title: 'Bajar' } }, '🖥 Otro equipo lo está ejecutando · Bajar'],
    [{ status: 'running', paso_actual: { status: 'running', title: 'Leer', mundo: 'codigo', actividad: { etiqueta: 'consultando' } } }, '⚙ consultando · Leer'],
    [{ status: 'running', paso_actual: { status: 'running', title: 'Leer' } }, '✦ Leer'],
    [{ status: 'running' }, 'En marcha'],
  ];
  for (const [f, l] of casos) assert.equal(lineaDe(f), l, JSON.stringify(f));
});

test('groups: what waits for me, others, failures, and only today among the finished', () => {
  const ahora = new Date(2026, 2, 10, 9, 0).getTime();
  const g = agrupar([
    { id: 'ayer', status: 'done', ended_at: new Date(2026, 2, 9, 23, 0).toISOString() },
    { id: 'hoy', status: 'done', ended_at: new Date(2026, 2, 10, 0, 1).toISOString() },
    { id: 'sinFecha', status: 'canceled' },
    { id: 'mia', status: 'waiting_human', atencion: { mia: true } },
    { id: 'equipo', status: 'running', atencion: { kind: 'encargo', mia: true } },
    { id: 'otra', status: 'waiting_human', atencion: { mia: false } },
    { id: 'fallo', status: 'failed' },
    { id: 'pausa', status: 'paused_budget' },
    { id: 'cola', status: 'running', paso_actual: { status: 'ready' } },
  ], ahora);
  const ids = (l) => l.map((f) => f.id);
  assert.deepEqual(ids(g.esperan), ['mia', 'equipo']);
  assert.deepEqual(ids(g.otras), ['otra']);
  assert.deepEqual(ids(g.fallaron), ['fallo']);
  assert.deepEqual(ids(g.hoy).sort(), ['hoy', 'sinFecha']);
  assert.deepEqual(ids(g.marcha), ['cola', 'pausa']);
});

function montaje() {
  const { doc } = ventana();
  const r = relojFalso(Date.parse('2026-03-10T15:00:00Z'));
  const almacen = new Map();
  const eventos = [];
  const t = createTablero({
    doc, ahoraMs: r.now, timers: r, almacen: { getItem: (k) => almacen.get(k) ?? null, setItem: (k, v) => almacen.set(k, v) },
    onAbrir: (id) => eventos.push(['abrir', id]), onIniciar: () => eventos.push(['iniciar']), onHistorial: () => eventos.push(['hist']),
    onPlegar: (p) => eventos.push(['plegar', p]),
  });
  t.montar();
  t.mostrar(true);
  return { doc, r, t, almacen, eventos, lista: () => doc.getElementById('tabLista') };
}
const isoHace = (r, s) => new Date(r.now() - s * 1000).toISOString();

test('an empty board offers to start a case; rows paint escaped and count what waits', () => {
  const m = montaje();
  m.t.actualizar([], {});
  assert.match(m.lista().textContent, /Ningún caso en curso\./);
  m.lista().querySelector('.tab-iniciar').click();
  assert.deepEqual(m.eventos.at(-1), ['iniciar']);
  m.t.actualizar([
    { id: 'a', title: '<img src=x>', status: 'waiting_human', atencion: { mia: true, step_key: 's', desde_at: isoHace(m.r, 42), objetivo_s: 300 } },
    { id: 'b', title: 'Otro', status: 'running' },
  ], { jornada: null });
  assert.equal(m.lista().querySelector('img'), null);
  const fila = m.lista().querySelector('.tab-fila');
  assert.ok(fila.classList.contains('est-te-espera') && fila.classList.contains('fr-oportuna'));
  assert.equal(fila.querySelector('.tab-reloj').textContent, '0:42');
  assert.equal(m.doc.getElementById('tabCuenta').textContent, '1');
  assert.equal(m.doc.getElementById('tabCuenta').hidden, false);
  assert.equal(m.t.esperan, 1);
  fila.click();
  assert.deepEqual(m.eventos.at(-1), ['abrir', 'a']);
  m.t.marcarAbierto('b');
  assert.deepEqual([...m.lista().querySelectorAll('.actual')].map((e) => e.dataset.id), ['b']);
});

test('the band changes on the tick without a repaint, and the clock counts', () => {
  const m = montaje();
  m.t.actualizar([{ id: 'a', status: 'waiting_human', atencion: { mia: true, step_key: 's', desde_at: isoHace(m.r, 299), objetivo_s: 300 } }], {});
  const fila = m.lista().querySelector('.tab-fila');
  m.r.avanzar(2000);
  m.t.tic();
  assert.equal(m.lista().querySelector('.tab-fila'), fila, 'the same element: no repaint');
  assert.ok(fila.classList.contains('fr-atrasada'));
  assert.ok(!fila.classList.contains('fr-oportuna'));
  assert.equal(fila.querySelector('.tab-reloj').textContent, '5:01');
});

test('an answered gate flashes its response time for six seconds', () => {
  const m = montaje();
  m.t.actualizar([{ id: 'a', status: 'waiting_human', atencion: { mia: true, step_key: 's', desde_at: isoHace(m.r, 252) } }], {});
  m.t.actualizar([{ id: 'a', status: 'running' }], {});
  assert.equal(m.lista().querySelector('.tab-l2').textContent, 'Respondido en 4 min 12 s');
  m.r.avanzar(FLASH_MS - 1);
  m.t.tic();
  assert.equal(m.lista().querySelector('.tab-l2').textContent, 'Respondido en 4 min 12 s');
  m.r.avanzar(1);
  m.t.tic();
  assert.equal(m.lista().querySelector('.tab-l2').textContent, 'En marcha');
});

test('time outside working hours shows on the third line', () => {
  const m = montaje();
  // Tuesday 10 March 2026, 10:00 in Bogotá; the wait began on Monday at 17:00.
  const desde = new Date(2026, 2, 9, 17, 0).toISOString();
  m.t.actualizar([{ id: 'a', playbook_key: 'tutela', status: 'waiting_human', atencion: { mia: true, step_key: 's', desde_at: desde } }],
    { jornada: { desde: '08:00', hasta: '18:00' } });
  assert.equal(m.lista().querySelector('.tab-l3').textContent, 'tutela · 14 h fuera de jornada');
  // A later poll without the meta keeps the working hours.
  m.t.actualizar(m.t.filas, {});
  assert.match(m.lista().querySelector('.tab-l3').textContent, /fuera de jornada/);
});

test('folding is remembered and told', () => {
  const m = montaje();
  m.doc.getElementById('tabPlegar').click();
  assert.equal(m.almacen.get('zova.tablero.carril'), '1');
  assert.ok(m.doc.getElementById('tablero').classList.contains('carril'));
  assert.equal(m.doc.getElementById('tabPlegar').title, 'Desplegar el tablero');
  assert.equal(m.doc.getElementById('tabPlegar').getAttribute('aria-expanded'), 'false');
  // The 64 px lane shows the folded state's own short label, never the long one wrapped in three lines.
  assert.equal(m.doc.getElementById('tabPlegar').textContent, '»');
  assert.equal(m.doc.getElementById('tabPlegar').getAttribute('aria-label'), 'Desplegar el tablero');
  assert.deepEqual(m.eventos.at(-1), ['plegar', true]);
  m.t.plegar(false);
  assert.equal(m.almacen.get('zova.tablero.carril'), '0');
  assert.equal(m.doc.getElementById('tabPlegar').title, 'Plegar el tablero');
  assert.equal(m.doc.getElementById('tabPlegar').textContent, 'Plegar el tablero');
  assert.equal(m.doc.getElementById('tabPlegar').getAttribute('aria-label'), null);
});
