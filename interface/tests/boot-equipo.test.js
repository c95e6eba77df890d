// Enrolment with the device key, the signed policy, the capabilities it allows, the tool-server sync and
// the heartbeat's cadence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createEquipo, AVISOS_ENROLAR, SIN_CODIGO, MODO_DESARROLLO, MOTIVO_MANIPULADA, AVISO_MANIPULADA, MOTIVO_SIN_LLAVE,
  AVISO_SIN_LLAVE, MOTIVO_FIRMA, AVISO_FIRMA, MOTIVO_SIN_RED, OTP_ENROLAR, acotarRitmo } from '../src/boot/equipo.js';
import { createEstado } from '../src/boot/estado.js';
import { createRecursos } from '../src/boot/recursos.js';
import { createPolicyEngine } from '../src/core/policy.js';
import { createAgent } from '../src/core/agent.js';
import { createPacks, installPacks } from '../src/packs/index.js';
import { herramienta } from '../src/packs/herramienta.js';
import { SessionExpired } from '../src/core/errores.js';
import { storeMemoria } from './ayuda.js';
import { relojFalso, tick } from './ui-fixture.js';

async function asentar() { for (let i = 0; i < 10; i++) await tick(); }

const fabrica = (pack) => () => [herramienta(`${pack}.uno`, pack, {}, [], async () => ({ ok: true }), { pack, risk: 'safe' })];
const FABRICAS = { files: fabrica('files'), navegador: fabrica('navegador'), terminal: fabrica('terminal') };

function politica(version, packs) {
  return { version, schema: 1, packs, path_scopes: { allow: ['~/Documents'] }, offline: { grace_hours: 24 }, autonomy: { default: 'ask' } };
}

function montaje({ transporte = {}, plataforma = {}, store = storeMemoria({}), ...resto } = {}) {
  const reloj = relojFalso(0);
  const estado = createEstado('https://gw.ejemplo.com');
  Object.assign(estado, { osPlatform: 'windows', osHostname: 'pc-ana', osLabel: 'Debian 12 — pc-ana', homeDir: '/home/ana' });
  estado.contrato = { protocol: 1, policy_schema: 1, version: '3.2.1' };
  const r = { reloj, estado, store, avisos: [], latidos: [], enrolados: [], otp: [], dispositivo: null, politicas: [] };
  let ahora = 0;
  const policyEngine = createPolicyEngine({ store, now: () => ahora, servidor: () => 'https://gw.ejemplo.com' });
  r.mover = (ms) => { ahora += ms; };
  r.transport = {
    async enroll(datos) { r.enrolados.push(datos); return { ok: true, device: { id: 'dev-1', hostname: 'pc-ana.local' } }; },
    async otpRequest(p) { r.otp.push(['request', p]); return true; },
    async otpVerify(p, c) { r.otp.push(['verify', p, c]); return c === '123456' ? 'tok-otp' : null; },
    async heartbeat(id, cuerpo) { r.latidos.push([id, cuerpo]); return { ok: true, update: { version: '9' }, status: 'active' }; },
    async policy() { const p = r.politicas.shift() || politica(1, {}); return { policy: p, policyText: JSON.stringify(p), signature: 's', certText: null }; },
    ...transporte,
  };
  r.platform = {
    devicePubkey: async () => 'UEs=', verifyPolicy: async () => true, policyKeyPresent: async () => true,
    claseConocida: () => 'escritorio', ...plataforma,
  };
  r.agent = createAgent({ transport: {}, ui: {} });
  r.recibidos = { update: [], ordenes: [] };
  r.ordenes = { recibir: (a) => r.recibidos.ordenes.push(a), conRitmo: (f) => { r.ritmo = f; } };
  r.equipo = createEquipo({
    estado, store, transport: r.transport, platform: r.platform, agent: r.agent, policyEngine,
    ledger: { setDevice: (id) => { r.dispositivo = id; } },
    ui: { emptyState: (p) => { r.vacio = p; }, clearEmptyState() {} },
    setStatus: (k, t) => r.avisos.push([k, t]), recursos: createRecursos({ timers: reloj }),
    createPacks: (o) => createPacks({ ...o, fabricas: FABRICAS, fsApi: {}, shellApi: {}, navegadorApi: {} }), installPacks,
    askOtp: async (m) => { r.preguntaOtp = m; return r.codigo ?? null; },
    actualizacion: { recibir: (u) => r.recibidos.update.push(u), retirar: () => r.recibidos.update.push('retirada') }, ordenes: () => r.ordenes,
    ...resto,
  });
  r.policyEngine = policyEngine;
  return r;
}

test('enrolment declares this computer and starts its heartbeat', async () => {
  const m = montaje();
  await m.equipo.ensureEnrolled();
  assert.deepEqual(m.enrolados, [{ platform: 'windows', hostname: 'pc-ana', osVersion: 'Debian 12 — pc-ana', appVersion: '3.2.1', pubkey: 'UEs=' }]);
  assert.equal(await m.store.get('device_id'), 'dev-1');
  assert.equal(m.dispositivo, 'dev-1');
  assert.deepEqual(m.avisos, [['ok', 'Equipo activado como «pc-ana.local».']]);
  await asentar();
  assert.equal(m.latidos.length, 1);
  assert.equal(m.latidos[0][0], 'dev-1');
  // Idempotent: a stored id is this server's enrolment.
  await m.equipo.ensureEnrolled();
  assert.equal(m.enrolados.length, 1);
});

test('a one-time code at enrolment: cancelled means no device, given means a second attempt with its token', async () => {
  const pide = { enroll: async function (d) { this.n = (this.n || 0) + 1; return d.otpToken ? { ok: true, device: { id: 'dev-9', hostname: 'h' } } : { ok: false, code: 'otp_required', purpose: 'device_enroll' }; } };
  const m = montaje({ transporte: { ...pide } });
  await m.equipo.ensureEnrolled();
  assert.equal(m.preguntaOtp, OTP_ENROLAR);
  assert.deepEqual(m.otp, [['request', 'device_enroll']]);
  assert.deepEqual(m.avisos, [['warn', SIN_CODIGO]]);
  assert.equal(await m.store.get('device_id'), null);

  const m2 = montaje({ transporte: { ...pide } });
  m2.codigo = '000000';
  await m2.equipo.ensureEnrolled();
  assert.deepEqual(m2.avisos, [['warn', SIN_CODIGO]], 'a wrong code gives no token');

  const m3 = montaje({ transporte: { ...pide } });
  m3.codigo = '123456';
  await m3.equipo.ensureEnrolled();
  assert.equal(await m3.store.get('device_id'), 'dev-9');
});

test('an enrolment refusal is told by its code and stores nothing', async () => {
  for (const [code, message, texto] of [
    ['runtime_not_enabled', 'x', AVISOS_ENROLAR.runtime_not_enabled],
    ['runtime_permission_missing', 'x', AVISOS_ENROLAR.runtime_permission_missing],
    ['error', 'Error 500', 'No se pudo activar este equipo: Error 500'],
  ]) {
    const m = montaje({ transporte: { enroll: async () => ({ ok: false, code, message }) } });
    await m.equipo.ensureEnrolled();
    assert.deepEqual(m.avisos, [['warn', texto]]);
    assert.equal(await m.store.get('device_id'), null);
    assert.equal(m.latidos.length, 0);
  }
});

test('without a device key there is no enrolment: the native reason is kept literally, or development mode', async () => {
  const m = montaje({ plataforma: { devicePubkey: async () => { throw new Error('no se pudo escribir key.pem: Permiso denegado'); } } });
  await m.equipo.ensureEnrolled();
  assert.equal(await m.store.get('enrol_error'), 'no se pudo escribir key.pem: Permiso denegado');
  assert.deepEqual(m.avisos, [['warn', 'Este equipo no pudo crear su identidad (no se pudo escribir key.pem: Permiso denegado). Sin ella no se enrola; envía este mensaje tal cual a soporte.']]);
  assert.equal(m.enrolados.length, 0);
  const d = montaje({ plataforma: { devicePubkey: async () => null } });
  await d.equipo.ensureEnrolled();
  assert.deepEqual(d.avisos, [['warn', MODO_DESARROLLO]]);
});

test('a verified policy installs exactly the packs it allows; a later denial removes them', async () => {
  const m = montaje();
  m.politicas.push(politica(2, { files: 'allow', navegador: 'allow' }), politica(3, { files: 'allow', navegador: 'deny' }));
  await m.equipo.refreshPolicy();
  assert.equal(m.estado.lockdownMotivo, null);
  assert.deepEqual(m.agent.declaredTools.map((t) => t.name), ['files.uno', 'navegador.uno']);
  assert.deepEqual(m.vacio, ['files', 'navegador']);
  assert.equal(m.agent.autonomyMode, 'ask');
  await m.equipo.refreshPolicy();
  assert.deepEqual(m.agent.declaredTools.map((t) => t.name), ['files.uno']);
  assert.equal(m.agent.hasTool('navegador.uno'), false, 'a denied pack can no longer run');
  assert.deepEqual(m.avisos, []);
});

test('a refused policy says why, to the person and to the model, and leaves no capability', async () => {
  const casos = [
    // [policy versions in order, verified, key present, reason, warning]
    [[5, 4], true, true, MOTIVO_MANIPULADA, AVISO_MANIPULADA],
    [[5], false, false, MOTIVO_SIN_LLAVE, AVISO_SIN_LLAVE],
    [[5], false, true, MOTIVO_FIRMA, AVISO_FIRMA],
  ];
  for (const [versiones, verificada, llave, motivo, aviso] of casos) {
    const m = montaje({ plataforma: { verifyPolicy: async () => verificada || m.politicas.length > 0, policyKeyPresent: async () => llave } });
    for (const v of versiones) m.politicas.push(politica(v, { files: 'allow' }));
    if (versiones.length > 1) await m.equipo.refreshPolicy();
    m.avisos.length = 0;
    await m.equipo.refreshPolicy();
    assert.equal(m.estado.lockdownMotivo, motivo);
    assert.equal(m.avisos[0][1], aviso);
    if (versiones.length === 1) {
      assert.deepEqual(m.agent.declaredTools, []);
      assert.deepEqual(m.avisos[1], ['warn', 'Sin política de tu organización: el equipo trabaja restringido.']);
    }
  }
});

test('no network for the policy: the model is told, the person gets only the engine warning; a dead session propagates', async () => {
  const m = montaje({ transporte: { policy: async () => { throw new Error('fetch failed'); } } });
  await m.equipo.refreshPolicy();
  assert.equal(m.estado.lockdownMotivo, MOTIVO_SIN_RED);
  assert.deepEqual(m.avisos, [['warn', 'Sin política de tu organización: el equipo trabaja restringido.']]);
  const s = montaje({ transporte: { policy: async () => { throw new SessionExpired('Tu sesión expiró.'); } } });
  await assert.rejects(s.equipo.refreshPolicy(), SessionExpired);
});

test('a restricted device stays restricted while a policy refresh is in flight', async () => {
  let soltar = null;
  const m = montaje({ transporte: { policy: () => new Promise((_, mal) => { soltar = mal; }) } });
  m.estado.lockdownMotivo = MOTIVO_MANIPULADA;
  const p = m.equipo.refreshPolicy();
  await asentar();
  assert.equal(m.estado.lockdownMotivo, MOTIVO_MANIPULADA);
  soltar(new Error('fetch failed'));
  await p;
  assert.equal(m.estado.lockdownMotivo, MOTIVO_SIN_RED);
});

test('the heartbeat body carries contract, platform and declared packs; its answer goes to the update ladder and orders', async () => {
  const m = montaje({ complementos: { heartbeatInfo: () => ({ word: 'ok' }) }, mcpManager: { health: () => null, sync: async () => ({ skipped: 'sin host' }), packTools: () => [] } });
  m.politicas.push(politica(2, { files: 'allow' }));
  await m.equipo.refreshPolicy();
  m.equipo.startHeartbeat('dev-1');
  await asentar();
  assert.deepEqual(m.latidos[0], ['dev-1', { agent: {
    version: '3.2.1', platform: 'windows', protocol: 1, policy_schema: 1, capabilities: ['files'], addins: { word: 'ok' },
  } }]);
  assert.deepEqual(m.recibidos.update, [{ version: '9' }]);
  assert.equal(m.recibidos.ordenes[0].status, 'active');
});

test('heartbeat cadence: at once, every 60 s, and the gateway period clamped to 5..300 s', async () => {
  const m = montaje();
  m.politicas.push(politica(2, {}));
  await m.equipo.refreshPolicy();
  m.equipo.startHeartbeat('dev-1');
  await asentar();
  assert.equal(m.latidos.length, 1);
  m.reloj.avanzar(59999);
  await asentar();
  assert.equal(m.latidos.length, 1);
  m.reloj.avanzar(1);
  await asentar();
  assert.equal(m.latidos.length, 2);
  assert.equal(typeof m.ritmo, 'function', 'the orders channel got the way to change the period');
  m.ritmo(2);
  m.reloj.avanzar(5000);
  await asentar();
  assert.equal(m.latidos.length, 3);
  m.ritmo(900);
  m.reloj.avanzar(299999);
  await asentar();
  assert.equal(m.latidos.length, 3);
  m.reloj.avanzar(1);
  await asentar();
  assert.equal(m.latidos.length, 4);
  assert.equal(m.ritmo(undefined), 300000, 'a missing value keeps the period');
  // Starting again replaces the beat instead of adding one.
  m.equipo.startHeartbeat('dev-1');
  m.equipo.startHeartbeat('dev-1');
  await asentar();
  const antes = m.latidos.length;
  m.reloj.avanzar(300000);
  await asentar();
  assert.equal(m.latidos.length, antes + 1);
  for (const [s, ms] of [[2, 5000], [5, 5000], [60, 60000], [900, 300000], ['30', 30000], [null, null], ['x', null]]) assert.equal(acotarRitmo(s), ms);
});

test('a beat finds the policy due and renews it; beatNow beats at once; a failed beat is silent', async () => {
  let fallar = false;
  const m = montaje({ transporte: { heartbeat: async (id, c) => { m.latidos.push([id, c]); if (fallar) throw new Error('sin red'); return null; } } });
  m.politicas.push(politica(2, {}), politica(3, {}), politica(4, {}));
  await m.equipo.refreshPolicy();
  m.equipo.startHeartbeat('dev-1');
  await asentar();
  assert.equal(m.politicas.length, 2, 'a fresh policy is not fetched again');
  m.mover(3600 * 1000);
  fallar = true;
  m.equipo.beatNow();
  await asentar();
  assert.equal(m.politicas.length, 1, 'a policy an hour old is renewed even after a failed beat');
  assert.deepEqual(m.recibidos.update, [], 'a failed beat or an answer without a decision leaves the last one');
});

test('the update member of a heartbeat answer: a decision is handed over, an explicit null withdraws it, absence keeps it', async () => {
  const respuestas = [{ update: { bloqueado: true } }, { status: 'active' }, { update: null }, null, { update: 'raro' }];
  const m = montaje({ transporte: { heartbeat: async (id, c) => { m.latidos.push([id, c]); return respuestas.shift(); } } });
  m.equipo.startHeartbeat('dev-1');
  await asentar();
  for (let i = 0; i < 4; i++) { m.equipo.beatNow(); await asentar(); }
  assert.deepEqual(m.recibidos.update, [{ bloqueado: true }, 'retirada', 'raro']);
});

test('tool servers that fail retry after 5, 10, 20, 40, 60 and 60 s, then warn, and each 60 s beat tries again', async () => {
  let syncs = 0;
  const mcp = { sync: async () => { syncs++; return { completo: false, faltan: ['sap', 'crm'] }; }, packTools: () => [], health: () => null };
  const m = montaje({ mcpManager: mcp });
  m.politicas.push(politica(2, { mcp: 'allow' }));
  await m.equipo.refreshPolicy();
  await asentar();
  assert.equal(syncs, 1);
  for (const w of [5000, 10000, 20000, 40000, 60000, 60000]) {
    const antes = syncs;
    m.reloj.avanzar(w - 1);
    await asentar();
    assert.equal(syncs, antes, `not before ${w}`);
    m.reloj.avanzar(1);
    await asentar();
    assert.equal(syncs, antes + 1, `after ${w}`);
  }
  const aviso = 'No se pudieron activar 2 servidor(es) MCP (sap, crm). Pídele a tu organización que lo revise; mientras tanto el agente NO tiene esos datos.';
  assert.deepEqual(m.avisos.filter((a) => a[1] === aviso).length, 1);
  m.reloj.avanzar(600000);
  await asentar();
  assert.equal(syncs, 7, 'no more retries of its own');
  m.equipo.startHeartbeat('dev-1');
  m.reloj.avanzar(60000);
  await asentar();
  assert.equal(syncs, 8);
  assert.equal(m.avisos.filter((a) => a[1] === aviso).length, 2);
});
