// The update ladder in the real window document: the rung painted for each decision, postponing, the
// install and its failure, the progress, and the blocking screen that waits for the turn and empties the ledger.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createActualizacion, estadoDe, textoDe, plazoLegible, MANUAL, ACT } from '../src/ui/ajustes/actualizacion.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';
import { mostrarEl } from '../src/ui/comun/comun.js';

test('the state of each decision, first rule that applies', () => {
  const casos = [
    [null, null, 'ninguno'], ['x', null, 'ninguno'],
    [{ degradado: true, bloqueado: true }, null, 'degradado'],
    [{ bloqueado: true }, null, 'bloqueante'],
    [{ exigencia: 'recomendada' }, null, 'ninguno'],
    [{ version: '1.2.0', exigencia: 'recomendada' }, '1.2.0', 'ninguno'],
    [{ version: '1.2.0', exigencia: 'obligatoria' }, '1.2.0', 'obligatoria'],
    [{ version: '1.3.0', exigencia: 'recomendada' }, '1.2.0', 'recomendada'],
    [{ version: '1.2.0' }, null, 'disponible'],
  ];
  for (const [d, pos, e] of casos) assert.equal(estadoDe(d, pos), e, JSON.stringify(d));
  assert.equal(textoDe({ version: '1.2.0' }, 'disponible'), 'Actualizar 1.2.0');
  assert.equal(textoDe({}, 'disponible'), 'Actualizar');
  assert.equal(textoDe({ version: '1.2.0', plazo: 'mañana' }, 'obligatoria'), 'Tu equipo debe actualizarse 1.2.0 para seguir trabajando.');
  assert.match(textoDe({ version: '2', plazo: '2026-12-20T12:00:00Z' }, 'obligatoria'), /^Hay una versión nueva 2\. Tu equipo debe actualizarse antes del \D+ 20 de diciembre para seguir trabajando\.$/);
  assert.equal(textoDe({ mensaje: 'Hola' }, 'bloqueante'), 'Hola');
  assert.equal(textoDe({}, 'degradado'), ACT.degradado);
  assert.equal(plazoLegible({ plazo: 'x' }), null);
  assert.equal(MANUAL('https://gateway.zova.app/'), 'https://gateway.zova.app/download/');
});

function montar({ instalar = async () => ({ instalado: true }), ledger = null, turno = () => false } = {}) {
  const { win, doc } = ventana();
  const reloj = relojFalso(0);
  const avisos = [];
  const oyentes = {};
  const llamadas = [];
  const platform = {
    async updateInstall(id) { llamadas.push(id); return instalar(id); },
    on(n, h) { oyentes[n] = h; },
  };
  const a = createActualizacion({ platform, ledger, doc, onAviso: (k, t) => avisos.push([k, t]), turnoEnCurso: turno, timers: reloj, deviceId: () => 'dev-1' });
  a.montar();
  a.montar();
  const $ = (id) => doc.getElementById(id);
  for (const id of ['main', 'login']) $(id).hidden = false;
  return { win, doc, $, a, avisos, oyentes, llamadas, reloj };
}

test('recommended: the bar with both buttons; "Más tarde" hides that version only', async () => {
  const m = montar();
  assert.equal(m.a.recibir('no'), null);
  m.a.recibir({ version: '1.2.0', exigencia: 'recomendada' });
  assert.ok(!m.$('actBarra').hidden && m.$('actChip').hidden);
  assert.ok(!m.$('actBarra').classList.contains('urgente'));
  assert.equal(m.$('actBarra').querySelector('.act-texto').textContent, 'Hay una versión nueva 1.2.0 con mejoras importantes.');
  assert.equal(m.$('actBtn').textContent, 'Actualizar');
  m.$('actLuego').click();
  assert.equal(m.a.estado(), 'ninguno');
  assert.ok(m.$('actBarra').hidden);
  m.a.recibir({ version: '1.2.0', exigencia: 'obligatoria', plazo: 'pronto' });
  assert.equal(m.a.estado(), 'obligatoria');
  assert.ok(m.$('actBarra').classList.contains('urgente'));
  assert.equal(m.$('actLuego'), null);
  assert.equal(m.a.posponer(), false);
  m.a.recibir({ version: '1.3.0' });
  assert.ok(!m.$('actChip').hidden && m.$('actBarra').hidden);
  assert.equal(m.$('actChip').textContent, 'Actualizar 1.3.0');
  m.a.recibir({ degradado: true, bloqueado: true });
  assert.equal(m.a.permiteTrabajar(), true);
});

test('installing: one at a time, nothing to install drops the decision, a failure is said, recorded and offers the manual link', async () => {
  let soltar;
  const registros = [];
  const ledger = { pending: 0, async record(e) { registros.push(e); }, async flush() { return { sent: 0, pending: 0 }; } };
  const m = montar({ instalar: () => new Promise((r) => { soltar = r; }), ledger });
  m.a.recibir({ version: '1.2.0', exigencia: 'recomendada' });
  m.$('actBtn').click();
  await tick();
  assert.equal(m.$('actBtn').textContent, 'Actualizando…');
  assert.deepEqual(await m.a.actualizar(), { ok: false, motivo: 'ya en curso' });
  assert.deepEqual(m.llamadas, ['dev-1']);
  m.oyentes['zova://update-progress']({ fase: 'bajando', bajados: 35, total: 35 });
  assert.equal(m.$('actBtn').textContent, 'Descargando 99 %');
  m.oyentes['zova://update-progress']({ fase: 'inicio' });
  assert.equal(m.$('actBtn').textContent, 'Descargando 99 %');
  m.oyentes['zova://update-progress']({ fase: 'instalando' });
  assert.equal(m.$('actBtn').textContent, 'Instalando…');
  soltar({ instalado: false, motivo: 'ya está al día' });
  await tick();
  await tick();
  assert.deepEqual(m.avisos, [['ok', ACT.alDia]]);
  assert.equal(m.a.decision, null);
  assert.ok(m.$('actBarra').hidden);
  assert.equal(m.a.instalando, false);

  const f = montar({ instalar: async () => { throw new Error('firma no válida'); }, ledger });
  f.a.recibir({ version: '1.2.0', exigencia: 'recomendada' });
  assert.deepEqual(await f.a.actualizar(), { ok: false, error: 'firma no válida' });
  assert.deepEqual(f.avisos, [['warn', 'No se pudo actualizar:\nfirma no válida']], 'the system\'s text on its own line');
  assert.deepEqual(registros, [{ kind: 'update', tool: 'update_install', ok: false, error_class: 'update_failed', error_detail: 'firma no válida' }]);
  const enlace = f.$('actBarra').querySelector('a.act-manual');
  assert.equal(enlace.textContent, 'Descargar a mano');
  assert.equal(enlace.getAttribute('href'), 'https://gateway.zova.app/download/');
  assert.equal(f.$('actBtn').textContent, 'Actualizar', 'the button comes back');
  const n = montar({ instalar: async () => ({ instalado: false }) });
  n.a.recibir({ version: '1' });
  assert.deepEqual(await n.a.actualizar(), { ok: true, instalado: false, motivo: null });
  assert.deepEqual(n.avisos, [['ok', 'No había nada que instalar (sin motivo).']]);
});

test('blocking waits for the turn with one poller, then covers the window and empties the ledger', async () => {
  let enTurno = true;
  const ledger = { pending: 3, flushes: 0, async flush() { this.flushes++; this.pending = 0; return { sent: 3, pending: 0 }; } };
  const m = montar({ turno: () => enTurno, ledger });
  m.a.recibir({ bloqueado: true });
  m.a.recibir({ bloqueado: true, mensaje: 'Versión retirada.' });
  assert.equal(m.reloj.pendientes(), 1, 'one poller');
  assert.ok(m.$('shell').hidden && !m.$('main').hidden);
  assert.equal(m.a.permiteTrabajar(), false);
  m.reloj.avanzar(1500);
  assert.ok(m.$('shell').hidden, 'still waiting for the turn');
  enTurno = false;
  m.reloj.avanzar(1500);
  await tick();
  await tick();
  assert.ok(!m.$('shell').hidden && m.$('main').hidden && m.$('login').hidden);
  assert.equal(m.$('shellIcon').textContent, '🔄');
  assert.equal(m.$('shellTitle').textContent, 'Actualiza para seguir trabajando');
  assert.equal(m.$('shellMsg').querySelector('.act-texto').textContent, 'Versión retirada.');
  assert.equal(m.$('shellMsg').querySelector('#actBtn').textContent, 'Actualizar ahora');
  assert.equal(m.$('shellMsg').querySelector('a').textContent, 'Descargar el instalador');
  assert.equal(m.$('shellMsg').querySelector('.act-ledger').textContent, 'Se subieron 3 registros pendientes de tu bitácora.');

  // A decision that no longer blocks while waiting is not painted as blocking.
  enTurno = true;
  const n = montar({ turno: () => enTurno, ledger });
  n.a.recibir({ bloqueado: true });
  n.a.recibir({ version: '2', exigencia: 'recomendada' });
  enTurno = false;
  n.reloj.avanzar(1500);
  await tick();
  assert.ok(n.$('shell').hidden);
});

test('the blocking screen says so when none of the pending records could be uploaded', async () => {
  const ledger = { pending: 4, async flush() { return { sent: 0, pending: 4 }; } };
  const m = montar({ ledger });
  m.a.recibir({ bloqueado: true });
  await tick();
  await tick();
  assert.equal(m.$('shellMsg').querySelector('.act-ledger').textContent, ACT.noSubidos(4));
  assert.deepEqual(await m.a.vaciar(), { pendientes: 4, subidos: 0, error: 'nada se pudo subir' });
  assert.deepEqual(await createActualizacion({ platform: { on() {} }, ledger: { pending: 0 }, doc: m.doc }).vaciar(), { pendientes: 0, subidos: 0 });
});

test('the blocking screen shows even after the screen helper hid it, and a withdrawn decision gives the window back', async () => {
  const m = montar();
  const visible = (id) => !m.$(id).hidden && !m.$(id).classList.contains('hidden');
  // Boot hides the no-access screen through the shared helper, which also sets the class.
  mostrarEl(m.$('shell'), false);
  mostrarEl(m.$('login'), false);
  m.a.recibir({ bloqueado: true });
  await tick();
  assert.ok(visible('shell'), 'the blocking screen is on screen');
  assert.ok(!visible('main') && !visible('login'));
  assert.equal(m.$('shellTitle').textContent, ACT.tituloBloqueo);
  assert.ok(m.$('shellMsg').querySelector('#actBtn'));

  m.a.retirar();
  assert.equal(m.a.decision, null);
  assert.equal(m.a.permiteTrabajar(), true);
  assert.ok(!visible('shell') && visible('main') && !visible('login'), 'the chat comes back, the sign-in stays hidden');

  // Withdrawn while the blocking screen still waited for the turn: nothing is painted later.
  let enTurno = true;
  const n = montar({ turno: () => enTurno });
  n.a.recibir({ bloqueado: true });
  n.a.retirar();
  enTurno = false;
  n.reloj.avanzar(1500);
  await tick();
  assert.equal(n.reloj.pendientes(), 0);
  assert.ok(n.$('shell').hidden && !n.$('main').hidden);
});
