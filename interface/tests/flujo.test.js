// The pieces wired as the composition root wires them, against the fake gateway and a fake shell.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import https from 'node:https';
import { createStore, platform } from '../src/platform/index.js';
import { createTransport } from '../src/core/transport.js';
import { createPolicyEngine } from '../src/core/policy.js';
import { createAgent } from '../src/core/agent.js';
import { createMission } from '../src/core/mission.js';
import { createLedger, verificarCadena } from '../src/core/ledger.js';
import { createPacks, installPacks } from '../src/packs/index.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { instalarShell, quitarShell, uiGrabadora } from './ayuda.js';
import { HOST_INFO, llaveDeEquipo } from './nativo-falso.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); quitarShell(); });

test('sign-in, enrolment, verified policy, packs, a mission turn and the ledger upload', async () => {
  const boveda = new Map();
  const cache = new Map();
  const politicaTexto = '{"version":3,"schema":1,"packs":{"files":"allow","terminal":"deny"},"path_scopes":{"allow":["~/Documents"]},"offline":{"grace_hours":24},"n":1.0}';
  gw.politicaTexto = `{"policy":${politicaTexto},"signature":"c2ln","pubkey":"cGs=","cert":null}`;
  const llave = llaveDeEquipo();
  const sh = instalarShell({
    host_info: { ...HOST_INFO, hostname: 'pc' },
    secret_get: (a) => boveda.get(a.key) ?? null,
    secret_set: (a) => { boveda.set(a.key, a.value); return null; },
    secret_del: (a) => { boveda.delete(a.key); return null; },
    cache_get: (a) => cache.get(a.nombre) ?? null,
    cache_set: (a) => { cache.set(a.nombre, a.contenido); return null; },
    device_key: llave.device_key,
    // The native verifier accepts only the exact signed text.
    verify_policy: (a) => a.doc === politicaTexto && a.signature === 'c2ln' && a.cert === null,
    sign_event: llave.sign_event,
    fs_read: { b64: null, bytes: 21, text: 'contenido del informe', truncated: false },
  });
  const store = createStore();
  await store.set('base_url', gw.url);
  const transport = createTransport({ baseUrl: () => gw.url, store, clase: () => platform.claseConocida() || 'escritorio', contrato: { version: '1.0.0', protocol: 1, policy_schema: 1 } });
  await transport.login('ana@ejemplo.com', 'secreta');
  assert.ok(boveda.get('access') && boveda.get('refresh'));
  assert.ok(!cache.has('access'), 'tokens never go to the plain cache');

  const r = await transport.enroll({ platform: 'linux', hostname: 'pc', pubkey: await platform.devicePubkey() });
  await store.set('device_id', r.device.id);

  const firmada = await transport.policy();
  const verificada = await platform.verifyPolicy(firmada.policyText, firmada.signature, firmada.certText);
  assert.equal(verificada, true);
  const policy = createPolicyEngine({ store, servidor: () => transport.base() });
  assert.deepEqual(await policy.apply(firmada.policy, { verified: verificada }), { ok: true, version: 3 });
  assert.equal(cache.get('policy_version'), JSON.stringify({ servidor: gw.url, version: 3 }));

  const fsApi = { read: (p) => globalThis.__ZOVA__.core.invoke('fs_read', { path: p, maxBytes: 200000 }) };
  const fabricas = {
    files: (ctx) => [{
      spec: { type: 'function', function: { name: 'files.read_file', description: 'Leer', parameters: { type: 'object', properties: {} } } },
      exec: async (a) => (ctx.policy.pathAllowed(a.path, '/home/ana') ? { ok: true, ...(await ctx.fsApi.read(a.path)) } : { ok: false, error: 'fuera', error_class: 'permission' }),
      opts: { pack: 'files', risk: 'safe' },
    }],
    terminal: () => [{ spec: { type: 'function', function: { name: 'terminal.run' } }, exec: async () => {}, opts: { pack: 'terminal', risk: 'sensitive' } }],
  };
  const ui = uiGrabadora();
  const agent = createAgent({ transport, ui, store });
  agent.declaredTools = installPacks(agent, createPacks({ fsApi, shellApi: {}, policy, fabricas, clase: await platform.clase() }));
  assert.deepEqual(agent.declaredTools.map((d) => d.name), ['files.read_file']);

  const ledger = createLedger({ transport, store, platform });
  await ledger.load();
  ledger.setDevice(r.device.id);
  const mission = createMission({ transport, agent, ui, store, ledger, getDevice: () => r.device.id });
  gw.mision = [
    [{ type: 'session', session_id: 'S' }, { type: 'ui', calls: [
      { id: 'a', name: 'files.read_file', arguments: { path: '~/Documents/informe.txt' } },
      { id: 'b', name: 'files.read_file', arguments: { path: '/etc/shadow' } }] }],
    [{ type: 'delta', text: 'Tu informe dice: contenido del informe' }],
  ];
  const res = await mission.send('¿qué dice mi informe?');
  assert.equal(res.ok, true);
  const resultados = gw.peticiones('/api/v1/runtime/chat')[1].body.tool_results;
  assert.deepEqual(resultados.map((x) => [x.result.ok, x.error_class]), [[true, null], [false, 'permission']]);
  assert.equal(resultados[0].result.text, 'contenido del informe');
  assert.deepEqual(gw.peticiones('/api/v1/runtime/chat')[0].body.tools.map((t) => t.name), ['files.read_file']);

  await ledger.flush();
  assert.equal(gw.eventosRecibidos.length, 2);
  assert.ok(llave.verifica(gw.eventosRecibidos[0].event_hash, gw.eventosRecibidos[0].signature), 'signed with the device key');
  assert.deepEqual(await verificarCadena(gw.eventosRecibidos), { ok: true });
  assert.equal(gw.eventosRecibidos[1].ok, false);
  assert.ok(JSON.parse(cache.get('ledger_state')).seq === 2);
  assert.ok(sh.llamadas.every((c) => !JSON.stringify(c.args).includes('secreta')), 'the password never reaches a native command');
});

test('the fake gateway serves TLS with a certificate passed in', { skip: !tieneOpenssl() }, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'gwtls-'));
  const key = join(dir, 'k.pem');
  const cert = join(dir, 'c.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
  const { readFileSync } = await import('node:fs');
  const seguro = await crearGatewayFalso({ tls: { cert: readFileSync(cert), key: readFileSync(key) } });
  try {
    assert.ok(seguro.url.startsWith('https://127.0.0.1:'));
    const cuerpo = await new Promise((res, rej) => {
      const req = https.request(seguro.url + '/api/v1/auth/login', { method: 'POST', ca: readFileSync(cert), headers: { 'Content-Type': 'application/json' } }, (r) => {
        let t = '';
        r.on('data', (c) => { t += c; });
        r.on('end', () => res(JSON.parse(t)));
      });
      req.on('error', rej);
      req.end(JSON.stringify({ email: 'ana@ejemplo.com', password: 'secreta' }));
    });
    assert.ok(cuerpo.access_token);
  } finally {
    await seguro.cerrar();
  }
});

function tieneOpenssl() {
  try { execFileSync('openssl', ['version'], { stdio: 'ignore' }); return true; } catch { return false; }
}

test('the fake gateway starts standalone and prints its port', async () => {
  const guion = fileURLToPath(new URL('./gateway-falso.js', import.meta.url));
  const hijo = spawn(process.execPath, [guion, '--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const puerto = await new Promise((res, rej) => {
      let t = '';
      hijo.stdout.on('data', (c) => { t += c; if (t.includes('\n')) res(Number(t.trim())); });
      hijo.on('exit', () => rej(new Error('salió antes de tiempo')));
    });
    assert.ok(puerto > 0);
    const r = await fetch(`http://127.0.0.1:${puerto}/api/v1/auth/login`, {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: 'ana@ejemplo.com', password: 'secreta' }),
    });
    assert.equal(r.status, 200);
    await fetch(`http://127.0.0.1:${puerto}/_falso/config`, { method: 'POST', body: JSON.stringify({ ledger: { accepted: 0, duplicates: 7 } }) });
    const { access_token: tk } = await r.json();
    const l = await fetch(`http://127.0.0.1:${puerto}/api/v1/runtime/events`, { method: 'POST', headers: { Authorization: 'Bearer ' + tk }, body: JSON.stringify({ events: [] }) });
    assert.deepEqual(await l.json(), { accepted: 0, duplicates: 7 });
    const estado = await (await fetch(`http://127.0.0.1:${puerto}/_falso/estado`)).json();
    assert.deepEqual(estado.lotes, [0]);
  } finally {
    hijo.kill('SIGTERM');
  }
});
