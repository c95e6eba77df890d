// The device-access screens: waiting for recognition (the heartbeat decides), not presented and rejected.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pantallaSinAcceso, ESPERA_MS, RECONOCIDO } from '../src/boot/reconocimiento.js';
import { sinAcceso as sinAccesoDeSesion } from '../src/boot/sesion-pantallas.js';
import { createPantallaShell } from '../src/boot/pantallas.js';
import { DeviceSinAcceso, DeviceRevoked, SessionExpired } from '../src/core/errores.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';
import { storeMemoria } from './ayuda.js';

async function asentar() { for (let i = 0; i < 10; i++) await tick(); }

function montaje({ latido = async () => ({ ok: true, status: 'pending' }), loadMe = async () => {}, store } = {}) {
  const { doc } = ventana();
  const reloj = relojFalso(0);
  const pantalla = createPantallaShell({ doc });
  const r = {
    doc, reloj, latidos: [], avisos: [], revocado: [], fallos: [], cargas: 0,
    store: store || storeMemoria({ device_id: 'dev-7' }),
  };
  r.o = {
    shellMode: pantalla.shellMode, setStatus: (k, t) => r.avisos.push([k, t]), store: r.store,
    transport: { heartbeat: async (id, cuerpo) => { r.latidos.push([id, cuerpo]); return latido(r.latidos.length); } },
    contrato: () => ({ version: '2.1.0' }), loadMe: async () => { r.cargas++; return loadMe(); },
    doc, timers: reloj, alRevocar: (e) => r.revocado.push(e), alFallar: (e) => r.fallos.push(e),
  };
  r.texto = (id) => doc.getElementById(id).textContent;
  r.visible = (id) => !doc.getElementById(id).hidden;
  return r;
}

const pendiente = (detalle = {}) => new DeviceSinAcceso({ code: 'device_pending', ...detalle });

test('the recognition wait shows who is waiting and polls the heartbeat every 20 s', async () => {
  const m = montaje();
  pantallaSinAcceso(pendiente({ presentado_como: 'PC de Ana' }), m.o);
  assert.ok(m.visible('shell'));
  assert.ok(!m.visible('main') && !m.visible('login'));
  assert.equal(m.texto('shellIcon'), '⏳');
  assert.equal(m.texto('shellTitle'), 'Esperando: «PC de Ana»');
  assert.equal(m.texto('shellMsg'), 'Este aparato aún no puede trabajar. En cuanto lo haga, ZOVA se abrirá solo — no hace falta que cierres nada.');
  m.reloj.avanzar(ESPERA_MS - 1);
  await asentar();
  assert.equal(m.latidos.length, 0);
  m.reloj.avanzar(1);
  await asentar();
  assert.deepEqual(m.latidos, [['dev-7', { agent: { version: '2.1.0' } }]]);

  const m2 = montaje();
  pantallaSinAcceso({ code: 'device_pending', detalle: {} }, m2.o);
  assert.equal(m2.texto('shellTitle'), 'Esperando reconocimiento');
  assert.match(m2.texto('shellMsg'), /^Este aparato está esperando a que un administrador/);
});

test('any status other than "pending" opens the application; "pending" or no status keeps waiting', async () => {
  for (const respuesta of [{ status: 'paused' }, { status: 'ACTIVE' }, { status: 'active' }, { status: 'enrolled' }]) {
    const m = montaje({ latido: async () => respuesta });
    pantallaSinAcceso(pendiente(), m.o);
    m.reloj.avanzar(ESPERA_MS);
    await asentar();
    assert.equal(m.cargas, 1, JSON.stringify(respuesta));
    assert.ok(!m.visible('shell'));
  }
  for (const respuesta of [{ status: 'pending' }, {}, null, { status: '' }]) {
    const m = montaje({ latido: async () => respuesta });
    pantallaSinAcceso(pendiente(), m.o);
    m.reloj.avanzar(ESPERA_MS);
    await asentar();
    assert.equal(m.cargas, 0, JSON.stringify(respuesta));
    assert.ok(m.visible('shell'));
    m.reloj.avanzar(ESPERA_MS);
    await asentar();
    assert.equal(m.latidos.length, 2, 'still polling');
  }
  const m = montaje({ latido: async (n) => (n < 2 ? { status: 'pending' } : { status: 'active' }) });
  pantallaSinAcceso(pendiente(), m.o);
  m.reloj.avanzar(ESPERA_MS);
  await asentar();
  m.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(m.cargas, 1);
  assert.ok(!m.visible('shell'));
  assert.deepEqual(m.avisos, [['ok', RECONOCIDO]]);
  m.reloj.avanzar(ESPERA_MS * 3);
  await asentar();
  assert.equal(m.latidos.length, 2, 'polling stopped');
});

test('"rejected" and "revoked" answers go to their screens and stop the wait', async () => {
  const m = montaje({ latido: async () => ({ status: 'rejected' }) });
  pantallaSinAcceso(pendiente(), m.o);
  m.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(m.texto('shellTitle'), 'Aparato no reconocido');
  assert.equal(m.texto('shellIcon'), '🚫');
  assert.ok(m.doc.getElementById('shellReintentar'));
  m.reloj.avanzar(ESPERA_MS * 3);
  await asentar();
  assert.equal(m.latidos.length, 1);

  const r = montaje({ latido: async () => ({ status: 'revoked' }) });
  pantallaSinAcceso(pendiente(), r.o);
  r.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.deepEqual(r.revocado, [null]);
  r.reloj.avanzar(ESPERA_MS * 3);
  await asentar();
  assert.equal(r.latidos.length, 1);
});

test('while waiting: no network keeps waiting, a revocation or another refusal is handled, no id skips the poll', async () => {
  const sinRed = montaje({ latido: async (n) => { if (n === 1) throw new Error('fetch failed'); return { status: 'active' }; } });
  pantallaSinAcceso(pendiente(), sinRed.o);
  sinRed.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(sinRed.cargas, 0);
  sinRed.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(sinRed.cargas, 1);

  const rev = montaje({ latido: async () => { throw new DeviceRevoked('Equipo dado de baja'); } });
  pantallaSinAcceso(pendiente(), rev.o);
  rev.reloj.avanzar(ESPERA_MS * 3);
  await asentar();
  assert.equal(rev.revocado.length, 1);
  assert.equal(rev.latidos.length, 1);

  const aun = montaje({ latido: async () => { throw new DeviceSinAcceso({ code: 'device_pending' }); } });
  pantallaSinAcceso(pendiente(), aun.o);
  aun.reloj.avanzar(ESPERA_MS);
  await asentar();
  aun.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(aun.latidos.length, 2, 'a pending refusal is still waiting');

  const rech = montaje({ latido: async () => { throw new DeviceSinAcceso({ code: 'device_rejected', message: 'No reconocido' }); } });
  pantallaSinAcceso(pendiente(), rech.o);
  rech.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(rech.texto('shellMsg'), 'No reconocido');

  const muerta = montaje({ latido: async () => { throw new SessionExpired('Tu sesión expiró.'); } });
  pantallaSinAcceso(pendiente(), muerta.o);
  muerta.reloj.avanzar(ESPERA_MS * 2);
  await asentar();
  assert.equal(muerta.fallos.length, 1);
  assert.equal(muerta.latidos.length, 1);

  const sinId = montaje({ store: storeMemoria({}) });
  pantallaSinAcceso(pendiente(), sinId.o);
  sinId.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.equal(sinId.latidos.length, 0);
});

test('detener stops the polling of a wait', async () => {
  const m = montaje();
  const h = pantallaSinAcceso(pendiente(), m.o);
  h.detener();
  m.reloj.avanzar(ESPERA_MS * 3);
  await asentar();
  assert.equal(m.latidos.length, 0);
  assert.equal(m.reloj.pendientes(), 0);
});

test('not presented and rejected screens offer to present the device again, once', async () => {
  for (const [code, icono, titulo] of [['device_not_enrolled', '🔑', 'Aparato sin presentar'], ['device_rejected', '🚫', 'Aparato no reconocido'], [undefined, '🔑', 'Aparato sin presentar']]) {
    const m = montaje();
    const h = pantallaSinAcceso(new DeviceSinAcceso({ code, message: 'Tu equipo no está presentado' }), m.o);
    assert.equal(m.texto('shellIcon'), icono);
    assert.equal(m.texto('shellTitle'), titulo);
    assert.equal(m.texto('shellMsg'), 'Tu equipo no está presentado');
    pantallaSinAcceso(new DeviceSinAcceso({ code, message: 'otra vez' }), m.o);
    const botones = m.doc.querySelectorAll('#shellReintentar');
    assert.equal(botones.length, 1);
    const b = botones[0];
    assert.equal(b.textContent, 'Presentar este aparato de nuevo');
    assert.equal(b.previousElementSibling.id, 'shellMsg');
    b.click();
    b.click();
    await asentar();
    assert.equal(m.cargas, 1);
    assert.equal(await m.store.get('device_id'), null);
    assert.ok(!m.doc.getElementById('shellReintentar'));
    assert.ok(!m.visible('shell'));
    h.detener();
  }
});

test('a loadMe started from a screen that fails is handed on, not lost', async () => {
  const err = new DeviceSinAcceso({ code: 'device_pending' });
  const m = montaje({ loadMe: async () => { throw err; } });
  pantallaSinAcceso(new DeviceSinAcceso({ code: 'device_not_enrolled', message: 'x' }), m.o);
  m.doc.getElementById('shellReintentar').click();
  await asentar();
  assert.deepEqual(m.fallos, [err]);
});

test('a screen of another kind removes the button of the one before', () => {
  const m = montaje();
  pantallaSinAcceso(new DeviceSinAcceso({ code: 'device_rejected', message: 'x' }), m.o);
  const h = pantallaSinAcceso(pendiente(), m.o);
  assert.equal(m.doc.getElementById('shellReintentar'), null);
  h.detener();
});

test('the session keeps one access screen: a second refusal stops the first one\'s polling, and the session stops first', async () => {
  const m = montaje();
  const estado = { contrato: { version: '3.0.0' }, sinAccesoVivo: null };
  const orden = [];
  const paso = () => sinAccesoDeSesion({
    ...m.o, estado, win: null, detenerSesion: () => orden.push('detener'),
  }, pendiente());
  paso();
  const primera = estado.sinAccesoVivo;
  paso();
  assert.ok(estado.sinAccesoVivo && estado.sinAccesoVivo !== primera);
  assert.deepEqual(orden, ['detener', 'detener']);
  m.reloj.avanzar(ESPERA_MS);
  await asentar();
  assert.deepEqual(m.latidos, [['dev-7', { agent: { version: '3.0.0' } }]], 'one screen polls, with the contract the session holds');
  estado.sinAccesoVivo.detener();
  assert.equal(m.reloj.pendientes(), 0);
});
