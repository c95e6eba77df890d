import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createKelvo, etiqueta, enTransicion, acciones, ID_NO_VALIDO } from '../src/core/kelvo-api.js';

// A gateway client whose `authed` answers from a list and records every call.
function transporte(respuestas) {
  const llamadas = [];
  return {
    llamadas,
    async authed(ruta, opciones) {
      llamadas.push({ ruta, metodo: opciones.method });
      const r = respuestas.shift() ?? { status: 200, body: {} };
      if (r instanceof Error) throw r;
      const texto = r.body === undefined ? '' : typeof r.body === 'string' ? r.body : JSON.stringify(r.body);
      return new Response(r.status === 204 ? null : texto, { status: r.status });
    },
  };
}

test('labels, transitions and the actions each state allows', () => {
  assert.equal(etiqueta('hibernated'), 'Hibernado (arranca en 2-4 min)');
  assert.equal(etiqueta('raro'), 'raro');
  assert.equal(etiqueta(null), '');
  assert.equal(etiqueta('toString'), 'toString');
  for (const [s, t] of [['running', false], ['stopped', false], ['resizing', true], ['creating', true], ['starting', true], [undefined, false]]) {
    assert.equal(enTransicion(s), t, s);
  }
  assert.deepEqual(acciones('hibernated'), { encender: true, apagar: false, reiniciar: false, terminal: false });
  assert.deepEqual(acciones('running'), { encender: false, apagar: true, reiniciar: true, terminal: true });
  assert.equal(acciones('error').encender, true);
});

test('routes, methods and encoding of every call', async () => {
  const t = transporte([]);
  const k = createKelvo({ transport: t });
  await k.servidores();
  await k.historia('a/b');
  await k.enVivo('x y', 60);
  await k.energia('e1', 'stop');
  await k.boletoDeTerminal('e1');
  await k.boletoDeTerminal('e1', 'github-light');
  assert.deepEqual(t.llamadas, [
    { ruta: '/api/v1/kelvo/environments', metodo: 'GET' },
    { ruta: '/api/v1/kelvo/environments/a%2Fb/metrics?range_s=3600&role=host', metodo: 'GET' },
    { ruta: '/api/v1/kelvo/environments/x%20y/metrics/live?window=60', metodo: 'GET' },
    { ruta: '/api/v1/kelvo/environments/e1/stop', metodo: 'POST' },
    { ruta: '/api/v1/kelvo/environments/e1/terminal-ticket', metodo: 'POST' },
    { ruta: '/api/v1/kelvo/environments/e1/terminal-ticket?tema=github-light', metodo: 'POST' },
  ]);
});

test('the catalogue is mapped and absent members read as off', async () => {
  const k = createKelvo({ transport: transporte([
    { status: 200, body: { enabled: true, capabilities: { terminal: true }, flavors: ['s', 'm'] } },
    { status: 200, body: {} },
  ]) });
  assert.deepEqual(await k.catalogo(), { habilitado: true, terminal: true, tamanos: ['s', 'm'] });
  assert.deepEqual(await k.catalogo(), { habilitado: false, terminal: false, tamanos: [] });
});

test('failures carry the readable detail and the status; 204 gives null', async () => {
  const casos = [
    [{ status: 404, body: { detail: 'No existe' } }, 'No existe', 404],
    [{ status: 500 }, 'Error 500', 500],
    [{ status: 422, body: { detail: [{ msg: 'campo a' }, { msg: 'campo b' }] } }, 'campo a, campo b', 422],
    [{ status: 422, body: { detail: [{ loc: ['x'] }] } }, 'Error 422', 422],
    [{ status: 409, body: { detail: { code: 'x', message: 'Ocupado' } } }, 'Ocupado', 409],
    [{ status: 502, body: '<html>' }, 'Error 502', 502],
  ];
  for (const [r, msg, status] of casos) {
    const k = createKelvo({ transport: transporte([r]) });
    await assert.rejects(k.servidores(), (e) => e.message === msg && e.status === status, msg);
  }
  const k = createKelvo({ transport: transporte([{ status: 204 }]) });
  assert.equal(await k.energia('e', 'start'), null);
});

test('empty, dot and dot-dot identifiers are refused before any request', async () => {
  const t = transporte([]);
  const k = createKelvo({ transport: t });
  for (const id of ['', '.', '..', '%2e%2E', '%2E', ' ', null]) {
    await assert.rejects(k.enVivo(id), { message: ID_NO_VALIDO });
    await assert.rejects(k.boletoDeTerminal(id), { message: ID_NO_VALIDO });
  }
  await assert.rejects(k.energia('e', 'restart'));
  assert.equal(t.llamadas.length, 0);
});

test('session and device errors of the gateway client pass through unchanged', async () => {
  class SessionExpired extends Error {}
  const e = new SessionExpired('caducó');
  const k = createKelvo({ transport: transporte([e]) });
  await assert.rejects(k.terminales(), (x) => x === e);
});
