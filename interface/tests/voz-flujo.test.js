// The continuous narration flow, its bridge phrases, narration keys and clip rules.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createFlujo, claveMensaje, clavePuente, huella, esperaMax } from '../src/ui/voz/narracion-flujo.js';
import { componerPuente } from '../src/ui/voz/narracion-puentes.js';
import { disparadorDe, elegir } from '../src/ui/voz/narracion-clips.js';
import { relojFalso, tick } from './ui-fixture.js';

const esperar = async (n = 6) => { for (let i = 0; i < n; i++) await tick(); };

// A flow whose synthesis and sound the test settles by hand.
function montaje({ hueco = () => null } = {}) {
  const reloj = relojFalso();
  const sintetizados = [];
  const sonados = [];
  const finales = [];
  const avisos = [];
  const pendientesSint = new Map();
  const flujo = createFlujo({
    sintetizar: (item) => new Promise((r) => { sintetizados.push(item.texto); pendientesSint.set(item.texto, r); }),
    sonar: (item) => new Promise((r) => { sonados.push(item.texto); finales.push(r); }),
    llenarHueco: hueco,
    onAviso: (k, t) => avisos.push([k, t]),
    temporizador: { set: (f, ms) => reloj.setTimeout(f, ms), clear: (id) => reloj.clearTimeout(id) },
  });
  const listo = (t) => pendientesSint.get(t)({ clave: 'k-' + t, texto: t });
  return { reloj, flujo, sintetizados, sonados, finales, avisos, listo, pendientesSint };
}

test('messages are prepared ahead while one sounds and said in order', async () => {
  const m = montaje();
  m.flujo.turnoInicio();
  m.flujo.mensaje('A');
  m.listo('A');
  await esperar();
  assert.deepEqual(m.sonados, ['A']);
  m.flujo.mensaje('B');
  m.flujo.mensaje('C');
  assert.deepEqual(m.sintetizados, ['A', 'B', 'C'], 'B and C are being prepared before A ends');
  m.listo('C');
  m.listo('B');
  m.finales[0]();
  await esperar();
  assert.deepEqual(m.sonados, ['A', 'B']);
  m.finales[1]();
  await esperar();
  assert.deepEqual(m.sonados, ['A', 'B', 'C']);
  m.finales[2]();
  await esperar();
  assert.equal(m.flujo.ocupado, false);
});

test('repeats, the cap of sixteen and its single warning', async () => {
  const m = montaje();
  m.flujo.turnoInicio();
  assert.ok(m.flujo.mensaje('A'));
  assert.equal(m.flujo.mensaje('A'), null, 'an exact repeat is dropped');
  assert.ok(m.flujo.mensaje('B'));
  assert.ok(m.flujo.mensaje('A'), 'A, B, A is said three times');
  for (let i = 4; i <= 16; i++) assert.ok(m.flujo.mensaje('m' + i));
  assert.equal(m.flujo.narrados, 16);
  assert.equal(m.flujo.mensaje('diecisiete'), null);
  assert.equal(m.flujo.mensaje('dieciocho'), null);
  assert.deepEqual(m.avisos, [['warn', 'Este turno pasó de 16 mensajes hablados: la voz se queda con los primeros. El chat los tiene todos.']]);
  m.flujo.turnoInicio();
  assert.ok(m.flujo.mensaje('diecisiete'), 'a new turn counts afresh');
});

test('a silence is filled with a bridge, which a message then displaces; refusals re-arm the timer', async () => {
  const textos = [null, 'Sigo trabajando en esto.', 'Voy con algo.'];
  let llamadas = 0;
  const m = montaje({ hueco: () => textos[llamadas++] ?? null });
  m.flujo.turnoInicio();
  m.reloj.avanzar(2500);
  await esperar();
  assert.equal(llamadas, 1);
  assert.equal(m.flujo.pendientes, 0, 'no text: nothing queued, timer armed again');
  m.reloj.avanzar(2500);
  await esperar();
  assert.equal(llamadas, 2);
  assert.equal(m.flujo.puentesDichos, 1);
  assert.deepEqual(m.sintetizados, ['Sigo trabajando en esto.']);
  m.flujo.mensaje('real');
  assert.equal(m.flujo.pendientes, 1, 'the waiting bridge was thrown away');
  m.listo('Sigo trabajando en esto.');
  m.listo('real');
  await esperar();
  assert.deepEqual(m.sonados, ['real']);
  m.flujo.turnoFin();
  m.finales[0]();
  m.reloj.avanzar(10000);
  await esperar();
  assert.equal(llamadas, 2, 'no bridges once the turn is over');
});

test('a sound that never ends and a synthesis that never answers are given up at their guard time', async () => {
  const m = montaje();
  m.flujo.turnoInicio();
  m.flujo.mensaje('uno');
  m.flujo.mensaje('dos');
  m.listo('uno');
  await esperar();
  assert.deepEqual(m.sonados, ['uno']);
  m.reloj.avanzar(esperaMax('uno'));
  await esperar();
  // "dos" never answers its synthesis: after its own guard the flow goes on.
  m.flujo.mensaje('tres');
  m.listo('tres');
  m.reloj.avanzar(esperaMax('dos'));
  await esperar();
  assert.deepEqual(m.sonados, ['uno', 'tres']);
});

test('callar empties the queue and a pump waiting on a silenced item sounds nothing', async () => {
  const m = montaje();
  m.flujo.turnoInicio();
  m.flujo.mensaje('A');
  m.flujo.callar();
  m.listo('A');
  await esperar();
  assert.deepEqual(m.sonados, []);
  assert.equal(m.flujo.vivo, false);
  assert.equal(m.flujo.ocupado, false);
});

test('bridge composition by family and rotation', () => {
  const plan = (hechos, total) => ({ steps: Array.from({ length: total }, (_, i) => ({ label: 'p' + i, status: i < hechos ? 'ok' : 'pending' })) });
  const casos = [
    [{ paso: 'generando la propuesta', edadPaso: 10000, gire: 0 }, 'paso', 'Sigo con esto: generando la propuesta.'],
    [{ paso: 'generando la propuesta', edadPaso: 46000, gire: 0 }, 'generico', 'Sigo trabajando en esto.'],
    [{ paso: 'x'.repeat(61), edadPaso: 0, gire: 0 }, 'generico', 'Sigo trabajando en esto.'],
    [{ plan: plan(1, 4), gire: 1 }, 'plan', 'Paso 1 de 4, sigo.'],
    [{ plan: plan(0, 4), gire: 1 }, 'generico', 'Dame un momento más, sigo en ello.'],
    [{ plan: plan(4, 4), gire: 1 }, 'generico', 'Dame un momento más, sigo en ello.'],
    [{ plan: plan(1, 1), gire: 0 }, 'generico', 'Sigo trabajando en esto.'],
    [{ paso: 'leer', edadPaso: 0, gire: 7 }, 'paso', 'Continúo: leer.'],
    [{ gire: -3 }, 'generico', 'Sigo trabajando en esto.'],
  ];
  for (const [entrada, familia, texto] of casos) {
    assert.deepEqual(componerPuente(entrada), { familia, texto }, JSON.stringify(entrada));
  }
});

test('narration keys, fingerprints and guard times', () => {
  assert.equal(huella('abc'), '1a47e90b8374fcc6');
  assert.equal(huella(''), '811c9dc501000193');
  assert.equal(claveMensaje({ sesion: null, turno: 2, voz: 'lumira' }), 'n-s-2-lumira');
  assert.equal(claveMensaje({ sesion: 'a1-b2', turno: 2, parte: 3, voz: 'lumira' }), 'n-a1b2-2-3-lumira');
  assert.equal(claveMensaje({ sesion: 'ñ-' + 'x'.repeat(30), turno: 1, voz: 'ulvo' }), `n-${'x'.repeat(20)}-1-ulvo`);
  assert.equal(clavePuente({ voz: 'ulvo', velocidad: 1.45, texto: 'abc' }), 'p-ulvo-145-1a47e90b8374fcc6');
  assert.equal(clavePuente({ voz: 'ulvo', texto: 'abc' }), 'p-ulvo-125-1a47e90b8374fcc6');
  assert.equal(esperaMax('x'.repeat(100)), 17000);
  assert.equal(esperaMax('x'.repeat(1000)), 90000);
  for (const k of [claveMensaje({ sesion: 'a.b/c', turno: 9, parte: 2, voz: 'ulvo' }), clavePuente({ voz: 'lumira', texto: 'ñ' })]) {
    assert.match(k, /^[A-Za-z0-9_-]{1,64}$/);
  }
});

test('triggers of the turn events', () => {
  const casos = [
    [{ type: 'step', status: 'running', tool: 'docs__generate' }, 'archivo_inicio'],
    [{ type: 'step', status: 'running', tool: 'files.read_file' }, 'lee_archivo'],
    [{ type: 'step', status: 'running', tool: 'x.office.fs_read' }, 'archivo_inicio'],
    [{ type: 'step', status: 'running', tool: 'rag__search' }, 'rag'],
    [{ type: 'step', status: 'running', tool: 'DOCX' }, null],
    [{ type: 'step', status: 'ok', tool: 'docs__generate' }, null],
    [{ type: 'step', status: 'error', tool: 'x' }, 'error'],
    [{ type: 'plan', motivo: 'replan' }, 'replan'],
    [{ type: 'plan', replan: true }, 'replan'],
    [{ type: 'plan' }, 'plan'],
    [{ type: 'docjob', status: 'done' }, 'archivo_fin'],
    [{ type: 'docjob', status: 'running' }, 'archivo_progreso'],
    [{ type: 'confirm' }, 'permiso'],
    [{ type: 'error' }, 'error'],
    [{ type: 'otro' }, null],
    [null, null],
  ];
  for (const [ev, d] of casos) assert.equal(disparadorDe(ev), d, JSON.stringify(ev));
});

test('clip choice never repeats the last one when there is another', () => {
  const clips = [
    { id: 'arch-06', disparador: 'archivo_fin' }, { id: 'arch-07', disparador: 'archivo_fin' },
    { id: 'arch-08', disparador: 'archivo_progreso' },
  ];
  for (const azar of [() => 0, () => 0.5, () => 0.999]) {
    assert.equal(elegir(clips, 'archivo_fin', 'arch-07', azar).id, 'arch-06');
    assert.equal(elegir(clips, 'archivo_progreso', 'arch-08', azar).id, 'arch-08');
  }
  assert.equal(elegir(clips, 'archivo_fin', null, () => 0.99).id, 'arch-07');
  assert.equal(elegir(clips, 'rag', null), null);
});
