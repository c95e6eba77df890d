// Working hours are in local time: the zone is pinned before any date is made.
process.env.TZ = 'America/Bogota';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CADENCIA, estadoDe, esperaMia, claveAtencion, segundosDesde, franja, ordenar, reloj, duracion, fueraDeJornada,
  createAtencion,
} from '../src/core/atencion.js';
import { relojFalso, tick } from './ui-fixture.js';

test('the state of a case as the person lives it', () => {
  const casos = [
    [{ status: 'failed' }, 'fallo'],
    [{ status: 'expired', atencion: { mia: true } }, 'fallo'],
    [{ status: 'done' }, 'terminado'],
    [{ status: 'canceled' }, 'terminado'],
    [{ status: 'paused_budget', atencion: { mia: true } }, 'pausado'],
    [{ status: 'running', atencion: { kind: 'encargo', mia: true, en_curso_otro: true } }, 'vivo'],
    [{ status: 'running', atencion: { kind: 'encargo', mia: false, en_curso_mio: true } }, 'vivo'],
    [{ status: 'running', atencion: { kind: 'encargo', mia: true } }, 'tu-equipo'],
    [{ status: 'running', atencion: { kind: 'encargo', mia: false } }, 'otra-persona'],
    [{ status: 'waiting_human', atencion: { kind: 'gate', mia: true } }, 'te-espera'],
    [{ status: 'waiting_human', atencion: { mia: false } }, 'otra-persona'],
    [{ status: 'running', paso_actual: { status: 'running' } }, 'vivo'],
    [{ status: 'running', paso_actual: { status: 'claimed' } }, 'vivo'],
    [{ status: 'running', paso_actual: { status: 'ready' } }, 'en-cola'],
    [{ status: 'waiting_human' }, 'te-espera'],
    [{ status: 'waiting_human', paso_actual: { status: 'waiting' } }, 'vivo'],
    [{ status: 'running' }, 'vivo'],
    [null, 'vivo'],
  ];
  for (const [fila, esperado] of casos) assert.equal(estadoDe(fila), esperado, JSON.stringify(fila));
  assert.equal(esperaMia({ status: 'running', atencion: { kind: 'encargo', mia: true } }), true);
  assert.equal(esperaMia({ status: 'running', atencion: { kind: 'encargo', mia: true, en_curso_mio: true } }), false);
});

test('a gate reopened later is another wait', () => {
  assert.equal(claveAtencion({ id: 'm1', atencion: { step_key: 's', desde_at: '2026-01-01T00:00:00Z' } }), 'm1:s:2026-01-01T00:00:00Z');
  assert.equal(claveAtencion({ id: 'm1', atencion: { step_key: 's' } }), 'm1:s:');
  assert.equal(claveAtencion({ id: 'm1' }), null);
});

test('bands of a wait against its objective, and none without one', () => {
  const casos = [[300, 300, 'oportuna'], [600, 300, 'atrasada'], [601, 300, 'critica'], [10, 0, null],
    [10, undefined, null], [null, 300, null], [0, 1, 'oportuna']];
  for (const [seg, obj, esperado] of casos) assert.equal(franja(seg, obj), esperado, `${seg}/${obj}`);
  const ahora = Date.parse('2026-03-02T10:00:00Z');
  assert.equal(segundosDesde('2026-03-02T09:59:00Z', ahora), 60);
  assert.equal(segundosDesde('2026-03-02T10:01:00Z', ahora), 0);
  assert.equal(segundosDesde('no es fecha', ahora), null);
  assert.equal(segundosDesde(null, ahora), null);
});

test('clocks and durations', () => {
  const relojes = [[null, ''], [0, '0:00'], [42, '0:42'], [59.9, '0:59'], [252, '4:12'], [3600, '1:00:00'], [5465, '1:31:05']];
  for (const [s, t] of relojes) assert.equal(reloj(s), t, String(s));
  const duraciones = [[null, '—'], ['12', '—'], [NaN, '—'], [0, '0 s'], [59.4, '59 s'], [59.6, '1 min'], [61, '1 min 1 s'],
    [3600, '1 h'], [3660, '1 h 1 min'], [86400, '1 d'], [90000, '1 d 1 h']];
  for (const [s, t] of duraciones) assert.equal(duracion(s), t, String(s));
});

test('time outside working hours, walked by calendar day in local time', () => {
  const jornada = { dias: [1, 2, 3, 4, 5], desde: '08:00', hasta: '18:00' };
  const viernes = new Date(2026, 2, 6, 17, 0).getTime(); // Friday 6 March 2026, 17:00 local
  const lunes = new Date(2026, 2, 9, 9, 0).getTime();
  assert.equal(fueraDeJornada(viernes, lunes, jornada), 223200);
  assert.equal(fueraDeJornada(viernes, lunes, null), 0);
  assert.equal(fueraDeJornada(lunes, viernes, jornada), 0);
  assert.equal(fueraDeJornada(viernes, lunes, { ...jornada, hasta: '08:00' }), 0);
  // Without days the week runs Monday to Friday; Saturday is entirely outside.
  const sab = new Date(2026, 2, 7, 9, 0).getTime();
  assert.equal(fueraDeJornada(sab, sab + 3600e3, { desde: '08', hasta: '18:00' }), 3600);
  // Sunday counts as 7.
  const dom = new Date(2026, 2, 8, 9, 0).getTime();
  assert.equal(fueraDeJornada(dom, dom + 3600e3, { dias: [7], desde: '08:00', hasta: '18:00' }), 0);
});

test('a day with a daylight-saving change is walked by the calendar', () => {
  process.env.TZ = 'Europe/Madrid';
  try {
    // 29 March 2026 has 23 hours in Madrid; Monday's 08:00-09:00 is the only time inside.
    const jornada = { desde: '08:00', hasta: '18:00' };
    const desde = new Date(2026, 2, 28, 12, 0).getTime();
    const hasta = new Date(2026, 2, 30, 9, 0).getTime();
    assert.equal(fueraDeJornada(desde, hasta, jornada), (hasta - desde) / 1000 - 3600);
  } finally {
    process.env.TZ = 'America/Bogota';
  }
});

test('order: what waits for me first, the oldest wait first, then the newest case', () => {
  const ahora = Date.parse('2026-03-02T10:00:00Z');
  const filas = [
    { id: 'fin', status: 'done' },
    { id: 'vivoViejo', status: 'running', created_at: '2026-03-01T00:00:00Z' },
    { id: 'vivoNuevo', status: 'running', created_at: '2026-03-02T00:00:00Z' },
    { id: 'esperaCorta', status: 'waiting_human', atencion: { mia: true, desde_at: '2026-03-02T09:59:00Z' } },
    { id: 'esperaLarga', status: 'waiting_human', atencion: { mia: true, desde_at: '2026-03-02T08:00:00Z' } },
    { id: 'equipo', status: 'running', atencion: { kind: 'encargo', mia: true } },
    { id: 'fecha mala', status: 'running', created_at: 'x' },
  ];
  assert.deepEqual(ordenar(filas, ahora).map((f) => f.id),
    ['esperaLarga', 'esperaCorta', 'equipo', 'vivoNuevo', 'vivoViejo', 'fecha mala', 'fin']);
  assert.equal(filas[0].id, 'fin', 'a copy is sorted');
});

// A scripted gateway: answers by path, records what was asked.
function montaje({ focus = true } = {}) {
  const r = relojFalso(Date.parse('2026-03-02T10:00:00Z'));
  const pedidos = [];
  const eventos = [];
  let respuesta = () => null;
  const a = createAtencion({
    pedir: async (ruta) => { pedidos.push(ruta); return respuesta(ruta); },
    alCambiar: (filas) => eventos.push(['cambio', filas.length]),
    alDecisionNueva: (f) => eventos.push(['decision', f.id]),
    alFranja: (f, b) => eventos.push(['franja', f.id, b]),
    relojMs: r.now, programar: r.setTimeout, cancelar: r.clearTimeout, enfocada: () => focus,
  });
  return { a, r, pedidos, eventos, responder: (fn) => { respuesta = fn; } };
}
const compuerta = (id, desde, objetivo) => ({ id, status: 'waiting_human', atencion: { mia: true, step_key: 'k', desde_at: desde, objetivo_s: objetivo } });

test('the poll asks for changes, lists only after one, and keeps its place on a 204', async () => {
  const m = montaje();
  const lista = { missions: [{ id: 'a', status: 'running' }], ahora: '2026-03-02T09:59:00Z' };
  m.responder((ruta) => (ruta.includes('cambios') ? null : lista));
  m.a.iniciar();
  await tick();
  assert.deepEqual(m.pedidos, ['/api/v1/runtime/missions?alcance=todas&horas=24']);
  assert.equal(m.a.offsetMs, 60000, 'the server clock is a minute behind');
  assert.equal(m.a.ahoraServidor(), Date.parse('2026-03-02T09:59:00Z'));
  m.r.avanzar(CADENCIA.vivo);
  await tick();
  assert.equal(m.pedidos[1], '/api/v1/runtime/missions/cambios?since=2026-03-02T09%3A59%3A00Z&alcance=todas');
  m.responder((ruta) => (ruta.includes('cambios') ? { cambiadas: ['a'] } : { ...lista, ahora: '2026-03-02T10:00:04Z' }));
  m.r.avanzar(CADENCIA.vivo);
  await tick();
  assert.equal(m.pedidos.length, 4, 'a change brings a full list');
  m.r.avanzar(CADENCIA.vivo);
  await tick();
  assert.match(m.pedidos[4], /since=2026-03-02T10%3A00%3A04Z/);
  m.a.parar();
  assert.equal(m.r.pendientes(), 0);
});

test('the cadence follows what is live and the focus', async () => {
  for (const [filas, foco, ms] of [[[{ status: 'running' }], true, 5000], [[{ status: 'running' }], false, 15000],
    [[{ status: 'done' }], true, 60000], [[], true, 60000]]) {
    const m = montaje({ focus: foco });
    m.responder(() => ({ missions: filas }));
    m.a.iniciar();
    await tick();
    assert.equal(m.a.cadencia(), ms);
    m.r.avanzar(ms - 1);
    assert.equal(m.pedidos.length, 1);
    m.r.avanzar(1);
    assert.equal(m.pedidos.length, 2);
    m.a.parar();
  }
});

test('failures back off up to five times the cadence and one success returns to it', async () => {
  const m = montaje();
  m.responder(() => ({ missions: [{ status: 'running' }], ahora: '2026-03-02T10:00:00Z' }));
  m.a.iniciar();
  await tick();
  let falla = true;
  m.responder(() => { if (falla) throw new Error('caído'); return null; });
  const espera = async () => {
    const antes = m.pedidos.length;
    let ms = 0;
    while (m.pedidos.length === antes) { m.r.avanzar(1000); ms += 1000; await tick(); }
    return ms;
  };
  assert.equal(await espera(), 5000);
  assert.equal(await espera(), 10000);
  assert.equal(await espera(), 15000);
  assert.equal(await espera(), 20000, 'after three failures the next poll waits 20 s');
  assert.equal(await espera(), 25000);
  assert.equal(await espera(), 25000, 'never more than five times');
  falla = false;
  assert.equal(await espera(), 25000);
  assert.equal(await espera(), 5000);
  m.a.parar();
});

test('the first list never announces; a new gate is announced once', async () => {
  const m = montaje();
  const base = [compuerta('g1', '2026-03-02T09:00:00Z', 60), compuerta('g2', '2026-03-02T09:00:00Z'), compuerta('g3', '2026-03-02T09:59:00Z', 300)];
  let filas = base;
  m.responder((ruta) => (ruta.includes('cambios') ? { cambiadas: ['x'] } : { missions: filas, ahora: '2026-03-02T10:00:00Z' }));
  m.a.iniciar();
  await tick();
  assert.deepEqual(m.eventos, [['cambio', 3]]);
  filas = [...base, compuerta('g4', '2026-03-02T10:00:00Z', 600)];
  m.r.avanzar(5000);
  await tick();
  m.r.avanzar(5000);
  await tick();
  assert.deepEqual(m.eventos.filter((e) => e[0] === 'decision'), [['decision', 'g4']]);
  // Restarting after a sign-out does not repeat gates already announced.
  m.a.parar();
  m.a.iniciar();
  await tick();
  assert.equal(m.eventos.filter((e) => e[0] === 'decision').length, 1);
  m.a.parar();
});

test('each crossing to atrasada and critica is announced once per gate, on the server clock', async () => {
  const m = montaje();
  // The server runs 10 minutes behind this computer: bands are measured on its clock.
  m.responder(() => ({ missions: [compuerta('g', '2026-03-02T09:49:00Z', 60)], ahora: '2026-03-02T09:50:00Z' }));
  m.a.iniciar();
  await tick();
  m.a.tic();
  assert.deepEqual(m.eventos.filter((e) => e[0] === 'franja'), []);
  m.r.avanzar(1000);
  m.a.tic();
  assert.deepEqual(m.eventos.filter((e) => e[0] === 'franja'), [['franja', 'g', 'atrasada']]);
  m.r.avanzar(60000);
  m.a.tic();
  m.a.tic();
  assert.deepEqual(m.eventos.filter((e) => e[0] === 'franja'), [['franja', 'g', 'atrasada'], ['franja', 'g', 'critica']]);
  m.a.parar();
});

test('a band already passed when the application opens is not announced', async () => {
  const m = montaje();
  m.responder(() => ({ missions: [compuerta('g', '2026-03-02T08:00:00Z', 60)], ahora: '2026-03-02T10:00:00Z' }));
  m.a.iniciar();
  await tick();
  m.r.avanzar(60000);
  m.a.tic();
  assert.deepEqual(m.eventos.filter((e) => e[0] === 'franja'), []);
  m.a.parar();
});

test('an older poll answer neither stores nor schedules', async () => {
  const m = montaje();
  const pendientes = [];
  m.responder((ruta) => new Promise((res) => pendientes.push({ ruta, res })));
  m.a.iniciar();
  await tick();
  const forzada = m.a.forzar();
  pendientes[1].res({ missions: [{ id: 'nuevo', status: 'running' }] });
  await forzada;
  pendientes[0].res({ missions: [{ id: 'viejo', status: 'running' }, { id: 'v2', status: 'running' }] });
  await tick();
  await tick();
  assert.deepEqual(m.a.filas.map((f) => f.id), ['nuevo']);
  assert.equal(m.r.pendientes(), 1, 'one poll scheduled, not two');
  m.a.parar();
  // An answer that lands after parar schedules nothing.
  m.a.iniciar();
  await tick();
  m.a.parar();
  pendientes.at(-1).res({ missions: [] });
  await tick();
  assert.equal(m.r.pendientes(), 0);
  assert.equal(m.a.activo, false);
});

test('forzar lists at once and keeps one poll pending; a failure waits for the next poll', async () => {
  const m = montaje();
  m.responder(() => ({ missions: [{ status: 'running' }] }));
  m.a.iniciar();
  await tick();
  assert.equal(m.r.pendientes(), 1);
  m.responder(() => { throw new Error('caído'); });
  await m.a.forzar();
  assert.equal(m.r.pendientes(), 1);
  assert.equal(m.a.filas.length, 1, 'a failed list keeps the rows');
  // Without ahora the next changes request starts from the local clock.
  m.responder((ruta) => { if (ruta.includes('cambios')) return null; return { missions: [] }; });
  m.r.avanzar(5000);
  await tick();
  assert.match(m.pedidos.at(-1), /since=2026-03-02T10%3A00%3A00.000Z/);
  m.a.parar();
});
