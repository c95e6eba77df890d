// The start-up failure policy: a dead session goes to the login screen, a gateway that cannot be reached
// is tried again with growing waits, and device refusals met while retrying go to their own screens.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { caidaDeArranque, esCaidaDeSesion, AVISO_REINTENTO } from '../src/boot/arranque.js';
import { SessionExpired, DeviceRevoked, DeviceSinAcceso } from '../src/core/errores.js';
import { relojFalso, tick } from './ui-fixture.js';

async function asentar() { for (let i = 0; i < 10; i++) await tick(); }
// Waits one after another: each retry is scheduled only once the previous one has failed.
async function pasar(reloj, ...esperas) {
  for (const w of esperas) { reloj.avanzar(w); await asentar(); }
}

function montaje(loadMe) {
  const win = new Window();
  const doc = win.document;
  doc.body.innerHTML = '<div id="loginErr"></div>';
  const reloj = relojFalso(0);
  const vistas = [];
  const avisos = [];
  const llamadas = { loadMe: 0, revocado: [], sinAcceso: [] };
  const o = {
    SessionExpired, DeviceRevoked, DeviceSinAcceso, doc, timers: reloj,
    showLogin: (v) => vistas.push(v),
    setStatus: (k, t) => avisos.push([k, t]),
    loadMe: async () => { llamadas.loadMe++; return loadMe(llamadas.loadMe); },
    alRevocar: (e) => llamadas.revocado.push(e),
    sinAcceso: (e) => llamadas.sinAcceso.push(e),
  };
  return { doc, reloj, vistas, avisos, llamadas, o };
}

test('a dead session shows the login screen with its reason and schedules nothing', () => {
  const m = montaje(async () => {});
  assert.equal(caidaDeArranque(new SessionExpired('Tu sesión expiró.'), m.o), 'login');
  assert.deepEqual(m.vistas, [true]);
  assert.equal(m.doc.getElementById('loginErr').textContent, 'Tu sesión en este equipo se cerró: Tu sesión expiró.');
  assert.equal(m.reloj.pendientes(), 0);
  caidaDeArranque(new SessionExpired(''), m.o);
  assert.equal(m.doc.getElementById('loginErr').textContent, 'Tu sesión en este equipo se cerró: el servidor no la renovó.');
  assert.ok(esCaidaDeSesion(new SessionExpired('x'), SessionExpired));
  assert.ok(!esCaidaDeSesion(new Error('x'), SessionExpired));
});

test('retries wait 3, 8, 20, 45 and 90 s, then 90 s each, warning every time with the main pane shown', async () => {
  const m = montaje(async () => { throw new Error('sin red'); });
  assert.equal(caidaDeArranque(new Error('sin red'), m.o), 'reintento');
  assert.deepEqual(m.vistas, [false]);
  assert.deepEqual(m.avisos[0], ['warn', AVISO_REINTENTO]);
  const esperas = [3000, 8000, 20000, 45000, 90000, 90000, 90000];
  for (const [i, w] of esperas.entries()) {
    m.reloj.avanzar(w - 1);
    await asentar();
    assert.equal(m.llamadas.loadMe, i, `not before ${w} ms`);
    m.reloj.avanzar(1);
    await asentar();
    assert.equal(m.llamadas.loadMe, i + 1, `retry ${i + 1} after ${w} ms`);
  }
  assert.equal(m.reloj.pendientes(), 1, 'at most one retry waits');
  assert.equal(m.avisos.length, esperas.length + 1);
});

test('the document becoming visible retries at once and cancels the waiting retry', async () => {
  const m = montaje(async (n) => { if (n < 2) throw new Error('sin red'); });
  caidaDeArranque(new Error('sin red'), m.o);
  m.reloj.avanzar(1000);
  m.doc.dispatchEvent(new m.doc.defaultView.Event('visibilitychange'));
  await asentar();
  assert.equal(m.llamadas.loadMe, 1);
  // The failure schedules the second wait (8 s), not the first one again.
  m.reloj.avanzar(7999);
  await asentar();
  assert.equal(m.llamadas.loadMe, 1);
  m.reloj.avanzar(1);
  await asentar();
  assert.equal(m.llamadas.loadMe, 2);
  // Success: nothing left waiting and no more listening.
  assert.equal(m.reloj.pendientes(), 0);
  m.doc.dispatchEvent(new m.doc.defaultView.Event('visibilitychange'));
  await asentar();
  assert.equal(m.llamadas.loadMe, 2);
});

test('a session found dead on the third retry ends the retries at the login screen', async () => {
  const m = montaje(async (n) => { throw n === 3 ? new SessionExpired('Tu sesión expiró.') : new Error('sin red'); });
  caidaDeArranque(new Error('sin red'), m.o);
  await pasar(m.reloj, 3000, 8000, 20000);
  assert.equal(m.llamadas.loadMe, 3);
  assert.equal(m.vistas.at(-1), true);
  assert.match(m.doc.getElementById('loginErr').textContent, /^Tu sesión en este equipo se cerró: Tu sesión expiró\.$/);
  m.reloj.avanzar(1e6);
  await asentar();
  assert.equal(m.llamadas.loadMe, 3);
});

test('a revocation or a device-access refusal met while retrying goes to its handler and is not retried', async () => {
  for (const [error, campo] of [[new DeviceRevoked('Equipo dado de baja'), 'revocado'],
    [new DeviceSinAcceso({ code: 'device_pending' }), 'sinAcceso']]) {
    const m = montaje(async (n) => { if (n === 2) throw error; throw new Error('sin red'); });
    caidaDeArranque(new Error('sin red'), m.o);
    await pasar(m.reloj, 3000, 8000);
    assert.equal(m.llamadas.loadMe, 2);
    assert.deepEqual(m.llamadas[campo], [error]);
    m.reloj.avanzar(1e6);
    await asentar();
    assert.equal(m.llamadas.loadMe, 2, campo);
    assert.equal(m.reloj.pendientes(), 0);
  }
});
