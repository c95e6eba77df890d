// Orders from the person's phone, received through the heartbeat, run here and acknowledged, against the
// fake gateway; the band above the composer with a clock the test drives.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  createOrdenes, ejecutoresDe, ritmoPedido, SIN_EJECUTOR, OCUPADO, ACUSE_FALLIDO, DESCONECTADO, NOTA_TELEFONO, BANDA_SIN_PING_MS,
} from '../src/core/ordenes.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { hasta, json, transporteConSesion } from './ayuda.js';
import { ventana, relojFalso } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.log.length = 0; gw.rutas.clear(); });


const transporte = () => transporteConSesion(gw);

// The gateway's order box: the orders listed until acknowledged; `acusesFallan` answers 500 to that many.
function buzon(ordenes, { acusesFallan = 0 } = {}) {
  const b = { ordenes: [...ordenes], acuses: [], fallar: acusesFallan, listados: 0 };
  gw.rutas.set('GET /api/v1/runtime/ordenes', (req, body, res) => { b.listados++; json(res, { ordenes: b.ordenes }); });
  for (const o of ordenes) {
    gw.rutas.set(`POST /api/v1/runtime/ordenes/${o.id}/acuse`, (req, body, res) => {
      if (b.fallar > 0) { b.fallar--; return json(res, { detail: 'caído' }, 500); }
      b.acuses.push({ id: o.id, ...body });
      b.ordenes = b.ordenes.filter((x) => x.id !== o.id);
      json(res, { ok: true });
    });
  }
  return b;
}

function montar({ ejecutores = {}, doc = null, reloj = relojFalso(Date.parse('2026-12-14T09:05:00Z')) } = {}) {
  const avisos = [];
  const o = createOrdenes({
    transport: transporte(), doc, ejecutores, onAviso: (k, t) => avisos.push([k, t]), timers: reloj, ahora: reloj.now,
  });
  return { o, avisos, reloj };
}

test('the period the server asks for: clamped, and odd values never speed the heartbeat up', () => {
  const casos = [[5, 5000], [2, 5000], [900, 300000], [120, 120000], [0, null], [-10, null], [-0.5, null],
    [undefined, null], [null, null], ['abc', 60000], [Number.NaN, 60000]];
  for (const [v, e] of casos) assert.equal(ritmoPedido(v), e, String(v));
});

test('a heartbeat re-times once per change and ignores a period of zero or below', () => {
  const { o } = montar();
  const llamadas = [];
  o.conRitmo((ms) => llamadas.push(ms));
  o.recibir({ siguiente_latido_s: 5 });
  o.recibir({ siguiente_latido_s: 5 });
  o.recibir({ siguiente_latido_s: -3 });
  o.recibir({ siguiente_latido_s: 0 });
  o.recibir(null);
  assert.deepEqual(llamadas, [5000]);
  assert.equal(o.ritmoMs, 5000);
  o.recibir({ siguiente_latido_s: 60 });
  assert.deepEqual(llamadas, [5000, 60000]);
});

test('orders run in the order given and each is acknowledged with its outcome', async () => {
  const hechos = [];
  const b = buzon([
    { id: 'o1', verbo: 'detener' },
    { id: 'o2', verbo: 'reiniciar' },
    { id: 'o3', verbo: 'turno', carga: { texto: 'hola' } },
    { id: 'o4', verbo: 'ping' },
    { verbo: 'ping' },
  ]);
  const { o } = montar({
    ejecutores: {
      detener: async () => { hechos.push('detener'); return { ok: true }; },
      turno: async (c) => { hechos.push('turno:' + c.texto); throw new Error('x'.repeat(300)); },
      ping: async (c, orden) => { hechos.push('ping:' + orden.id); return { ok: true, version: null }; },
    },
  });
  assert.equal(o.recibir({ ordenes: 4 }), 4);
  await hasta(() => b.acuses.length === 4);
  await o.inactivo();
  // The ping is answered at once; the turn waits in the queue of long orders.
  assert.deepEqual(hechos, ['detener', 'ping:o4', 'turno:hola']);
  const por = Object.fromEntries(b.acuses.map((a) => [a.id, a]));
  assert.deepEqual(por.o1, { id: 'o1', ok: true, resultado: { ok: true }, motivo: null });
  assert.deepEqual(por.o2, { id: 'o2', ok: false, resultado: {}, motivo: SIN_EJECUTOR });
  assert.equal(por.o3.ok, false);
  assert.equal(por.o3.motivo.length, 160, 'a thrown message is cut');
  assert.deepEqual(por.o4, { id: 'o4', ok: true, resultado: { ok: true, version: null }, motivo: null });
});

test('a stop and a renewal ping are not held up by a long turn; a second heartbeat fetches again', async () => {
  let soltar;
  const hechos = [];
  const b = buzon([{ id: 't1', verbo: 'turno', carga: { texto: 'largo' } }]);
  const { o } = montar({
    ejecutores: {
      turno: () => { hechos.push('turno'); return new Promise((r) => { soltar = r; }); },
      ping: async () => { hechos.push('ping'); return { ok: true }; },
      detener: async () => { hechos.push('detener'); soltar({ ok: false, motivo: 'el turno se detuvo' }); return { ok: true }; },
    },
  });
  o.recibir({ ordenes: 1 });
  await hasta(() => hechos.includes('turno'));
  // The phone renews its ping and then asks to stop, while the turn still runs.
  const mas = buzon([{ id: 't1', verbo: 'turno', carga: { texto: 'largo' } }, { id: 'p2', verbo: 'ping' }, { id: 'd3', verbo: 'detener' }]);
  o.recibir({ ordenes: 3 });
  await hasta(() => mas.acuses.length === 3);
  await o.inactivo();
  assert.deepEqual(hechos, ['turno', 'ping', 'detener'], 'the turn in flight was not started again');
  assert.deepEqual(mas.acuses.map((a) => [a.id, a.ok, a.motivo]).sort(), [['d3', true, null], ['p2', true, null], ['t1', false, 'el turno se detuvo']]);
  assert.equal(mas.acuses[0].id, 'p2', 'the ping was answered while the turn ran');
  assert.equal(b.acuses.length, 0);
});

test('a stop cancels the long orders queued before it that have not started', async () => {
  const hechos = [];
  let soltar;
  const b = buzon([
    { id: 'a', verbo: 'turno', carga: { texto: 'uno' } }, { id: 'b', verbo: 'turno', carga: { texto: 'dos' } },
    { id: 'c', verbo: 'detener' },
  ]);
  const { o } = montar({
    ejecutores: {
      turno: (c) => { hechos.push(c.texto); return new Promise((r) => { soltar = () => r({ ok: false, motivo: 'el turno se detuvo' }); }); },
      detener: async () => { hechos.push('detener'); soltar?.(); return { ok: true }; },
    },
  });
  o.recibir({ ordenes: 3 });
  await hasta(() => b.acuses.length === 3);
  await o.inactivo();
  assert.ok(!hechos.includes('dos'), 'the second turn never started');
  assert.deepEqual(b.acuses.find((x) => x.id === 'b'), { id: 'b', ok: false, resultado: {}, motivo: 'el turno se detuvo' });
});

test('an order whose acknowledgement failed is acknowledged again on the next fetch, never run twice', async () => {
  let veces = 0;
  const b = buzon([{ id: 'e1', verbo: 'ejecutar_encargo', carga: { step_id: 's1' } }], { acusesFallan: 1 });
  const { o, avisos } = montar({ ejecutores: { ejecutar_encargo: async () => { veces++; return { ok: true }; } } });
  o.recibir({ ordenes: 1 });
  await hasta(() => avisos.length === 1);
  await o.inactivo();
  assert.deepEqual(avisos, [['warn', ACUSE_FALLIDO]]);
  o.recibir({ ordenes: 1 });
  await hasta(() => b.acuses.length === 1);
  await o.inactivo();
  assert.equal(veces, 1);
  assert.deepEqual(b.acuses[0], { id: 'e1', ok: true, resultado: { ok: true }, motivo: null });
});

test('while a fetch is being answered a heartbeat starts no second fetch, and a failed fetch answers nothing', async () => {
  let soltar;
  gw.rutas.set('GET /api/v1/runtime/ordenes', (req, body, res) => { soltar = () => json(res, { ordenes: [] }); });
  const { o } = montar();
  const primera = o.recoger();
  await hasta(() => typeof soltar === 'function');
  assert.deepEqual(await o.recoger(), []);
  soltar();
  assert.deepEqual(await primera, []);
  assert.equal(gw.peticiones('/api/v1/runtime/ordenes').length, 1);
  gw.rutas.set('GET /api/v1/runtime/ordenes', (req, body, res) => json(res, { detail: 'no' }, 503));
  assert.deepEqual(await o.recoger(), []);
});

// ---- executors ----

function simulados({ busy = false, tools = ['files.list'], respuesta = { ok: true, text: 'hecho' } } = {}) {
  const r = { llamadas: [] };
  r.mission = {
    busy, sessionId: 'S-actual',
    resume: (id) => r.llamadas.push(['resume', id]),
    send: async (t, o) => { r.llamadas.push(['mission.send', t, o]); return typeof respuesta === 'function' ? respuesta() : respuesta; },
    stop: () => r.llamadas.push(['mission.stop']),
  };
  r.agent = {
    busy: false, declaredTools: tools,
    send: async (t) => { r.llamadas.push(['agent.send', t]); return respuesta; },
    stop: () => r.llamadas.push(['agent.stop']),
  };
  r.ui = { note: (t) => r.llamadas.push(['note', t]), abortPending: () => r.llamadas.push(['abortPending']) };
  return r;
}

test('turn orders: blank text, a busy desk, a stop, a failure and a success', async () => {
  const casos = [
    [{ texto: '   ' }, {}, { ok: false, motivo: 'sin texto' }, []],
    [{ texto: 'hola' }, { busy: true }, { ok: false, motivo: OCUPADO }, []],
    [{ texto: 'hola' }, { respuesta: { ok: false, aborted: true } }, { ok: false, motivo: 'el turno se detuvo' }, ['note', 'mission.send']],
    [{ texto: 'hola' }, { respuesta: { ok: false } }, { ok: false, resumen: '', session_id: 'S-actual', motivo: 'el turno no se pudo completar' }, ['note', 'mission.send']],
    [{ texto: ' hola ', session_id: 'S9' }, { tools: [], respuesta: { ok: true, text: 'x'.repeat(2500) } },
      { ok: true, resumen: 'x'.repeat(2000), session_id: 'S-actual', motivo: null }, ['resume', 'note', 'agent.send']],
  ];
  for (const [carga, opciones, esperado, llamadas] of casos) {
    const s = simulados(opciones);
    const ej = ejecutoresDe({ mission: s.mission, agent: s.agent, ui: s.ui, ocupado: () => s.mission.busy || s.agent.busy });
    assert.deepEqual(await ej.turno(carga), esperado, JSON.stringify(carga));
    assert.deepEqual(s.llamadas.map((c) => c[0]), llamadas);
  }
  const s = simulados();
  await ejecutoresDe({ mission: s.mission, agent: s.agent, ui: s.ui }).turno({ texto: 'informe', session_id: 'S2' });
  assert.deepEqual(s.llamadas, [['resume', 'S2'], ['note', NOTA_TELEFONO], ['mission.send', 'informe', { tools: ['files.list'] }]]);
});

test('a confirmation during a phone-ordered turn is asked at the desk, never answered by itself', async () => {
  const preguntas = [];
  const s = simulados();
  const ui = { ...s.ui, confirm: async (req) => { preguntas.push(req); return { ok: false }; } };
  // The mission client asks its chat object, which is the desk's.
  s.mission.send = async () => { const r = await ui.confirm({ title: 'Enviar correo' }); return { ok: !!r.ok, error: r.ok ? null : 'No autorizado' }; };
  const r = await ejecutoresDe({ mission: s.mission, agent: s.agent, ui }).turno({ texto: 'manda el correo' });
  assert.equal(preguntas.length, 1);
  assert.deepEqual([r.ok, r.motivo], [false, 'No autorizado']);
});

test('stop, ping and process-step orders', async () => {
  const s = simulados();
  const conectado = [];
  const llamados = [];
  const encargos = {
    async ejecutarAhora(id) {
      llamados.push(id);
      if (id === 'aplaza') return { aplazado: true };
      if (id === 'falla') return { ok: false, error: 'x' };
      if (id === 'ajeno') throw new Error('Ese encargo ya no está disponible.');
      return { ok: true, resumen: 'listo' };
    },
  };
  const ej = ejecutoresDe({
    mission: s.mission, agent: s.agent, ui: s.ui, encargos, alConectar: (t) => conectado.push(t),
    ahora: () => Date.parse('2026-12-14T09:05:00Z'), version: () => '1.4.0',
  });
  assert.deepEqual(await ej.detener({}), { ok: true });
  assert.deepEqual(s.llamadas.map((c) => c[0]), ['agent.stop', 'mission.stop', 'abortPending']);
  assert.deepEqual(await ej.ping({}, { id: 'p1' }), { ok: true, version: '1.4.0' });
  assert.deepEqual(await ej.ping({}, {}), { ok: true, version: '1.4.0' });
  assert.deepEqual(conectado, ['2026-12-14T09:05:00.000Z', null]);
  assert.deepEqual(await ej.ejecutar_encargo({}), { ok: false, motivo: 'sin encargo' });
  assert.deepEqual(await ej.ejecutar_encargo({ step_id: 'aplaza' }), { ok: false, motivo: 'el encargo se aplazó' });
  assert.equal((await ej.ejecutar_encargo({ step_id: 'falla' })).ok, false);
  assert.equal((await ej.ejecutar_encargo({ step_id: 'bien' })).ok, true);
  await assert.rejects(ej.ejecutar_encargo({ step_id: 'ajeno' }), /ya no está disponible/);
  const ocupado = ejecutoresDe({ encargos, ocupado: () => true });
  assert.deepEqual(await ocupado.ejecutar_encargo({ step_id: 'bien' }), { ok: false, motivo: OCUPADO });
  assert.deepEqual(llamados, ['aplaza', 'falla', 'bien', 'ajeno']);
});

// ---- the band ----

test('the band sits before the composer, keeps the first connection time and hides without pings', async () => {
  const { doc } = ventana();
  const reloj = relojFalso(new Date(2026, 11, 14, 9, 5).getTime());
  const { o } = montar({ doc, reloj });
  const iso = (h, m) => new Date(2026, 11, 14, h, m).toISOString();
  o.banda('dev-1', iso(9, 5));
  const el = doc.getElementById('ordBanda');
  assert.equal(el.nextElementSibling, doc.getElementById('composer'));
  assert.equal(el.hidden, false);
  assert.equal(el.querySelector('.ord-banda-texto').textContent, 'Tu teléfono está conectado a este equipo desde las 09:05.');
  reloj.avanzar(30000);
  o.banda('dev-1', iso(9, 6));
  assert.match(el.textContent, /desde las 09:05\./, 'a renewal keeps the first time');
  reloj.avanzar(60000);
  assert.equal(el.hidden, false, 'pinged 60 s ago: still connected');
  reloj.avanzar(10000);
  assert.equal(el.hidden, true, 'no ping for over a minute hides it');
  o.banda('dev-1', iso(9, 20));
  assert.match(el.textContent, /desde las 09:20\./);
  o.banda('dev-1', null);
  assert.equal(el.hidden, true);
  assert.equal(doc.querySelectorAll('#ordBanda').length, 1);
  assert.equal(reloj.pendientes(), 0, 'no timer left behind');
  assert.ok(BANDA_SIN_PING_MS > 60000);
});

test('«Desconectar» cuts the phone off, or warns when the gateway refuses', async () => {
  const { doc } = ventana();
  const { o, avisos } = montar({ doc });
  let llamadas = 0;
  gw.rutas.set('POST /api/v1/runtime/mis-equipos/dev%201/desconectar', (req, body, res) => {
    llamadas++;
    json(res, llamadas === 1 ? { detail: 'no' } : { ok: true }, llamadas === 1 ? 500 : 200);
  });
  o.banda('dev 1', new Date().toISOString());
  doc.getElementById('ordDesconectar').click();
  await hasta(() => avisos.length === 1);
  assert.deepEqual(avisos[0], ['warn', 'No se pudo desconectar el mando.']);
  assert.equal(doc.getElementById('ordBanda').hidden, false);
  doc.getElementById('ordDesconectar').click();
  await hasta(() => avisos.length === 2);
  assert.deepEqual(avisos[1], ['ok', DESCONECTADO]);
  assert.equal(doc.getElementById('ordBanda').hidden, true);
});
