import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createTransport, SessionExpired, DeviceRevoked, DeviceSinAcceso, SESION_BOVEDA, baseAdmitida } from '../src/core/transport.js';
import { crearGatewayFalso, textoSSE } from './gateway-falso.js';
import { storeMemoria } from './ayuda.js';
import { createLedger } from '../src/core/ledger.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
beforeEach(() => {
  gw.log.length = 0;
  gw.rotaciones = 0;
  gw.reutilizaciones = 0;
  gw.refreshRevocado = false;
  gw.accesoDispositivo = {};
  gw.loginDispositivo = {};
  gw.usuarios['ana@ejemplo.com'].otp = null;
  gw.mision = [];
  gw.misionLegs = 0;
  gw.rutas.clear();
});

const contrato = () => ({ version: '1.2.3', protocol: 2, policy_schema: 1 });
function cliente(store = storeMemoria(), extra = {}) {
  return { t: createTransport({ baseUrl: () => gw.url + '/', store, contrato, ...extra }), store };
}
async function sesion(extra) {
  const c = cliente(undefined, extra);
  const tk = gw.emitirTokens();
  await c.store.set('access', tk.access_token);
  await c.store.set('refresh', tk.refresh_token);
  return c;
}

test('sign-in stores both tokens and sends the contract and device headers, never a bearer', async () => {
  const { t, store } = cliente(storeMemoria({ device_id: 'dev-9' }));
  const r = await t.login('ana@ejemplo.com', 'secreta');
  assert.equal(await store.get('access'), r.access_token);
  assert.equal(await store.get('refresh'), r.refresh_token);
  const h = gw.log[0].headers;
  assert.equal(h.authorization, undefined);
  assert.equal(h['x-zova-device'], 'dev-9');
  assert.equal(h['x-zova-agent-version'], '1.2.3');
  assert.equal(h['x-zova-protocol'], '2');
  assert.equal(h['x-zova-policy-schema'], '1');
  assert.equal(t.base(), gw.url);
});

test('sign-in with a one-time code posts the code with the same headers; no code cancels', async () => {
  gw.usuarios['ana@ejemplo.com'].otp = '654321';
  const { t, store } = cliente();
  let pedido = 0;
  await t.login('ana@ejemplo.com', 'secreta', async () => { pedido++; return '654321'; });
  assert.equal(pedido, 1);
  assert.ok(await store.get('access'));
  const [a, b] = gw.log;
  assert.equal(b.path, '/api/v1/auth/login/otp');
  assert.equal(b.body.code, '654321');
  assert.equal(b.headers['x-zova-agent-version'], a.headers['x-zova-agent-version']);
  await assert.rejects(cliente().t.login('ana@ejemplo.com', 'secreta', async () => ''), { message: 'Inicio de sesión cancelado.' });
});

test('wrong password shows the gateway text', async () => {
  await assert.rejects(cliente().t.login('ana@ejemplo.com', 'mala'), { message: 'Credenciales inválidas' });
});

test('a device of another account is forgotten and the sign-in and code go without it', async () => {
  gw.loginDispositivo['dev-x'] = 'device_not_yours';
  gw.usuarios['ana@ejemplo.com'].otp = '111111';
  const { t, store } = cliente(storeMemoria({ device_id: 'dev-x' }));
  await t.login('ana@ejemplo.com', 'secreta', async () => '111111');
  assert.equal(await store.get('device_id'), null);
  assert.deepEqual(gw.log.map((e) => e.headers['x-zova-device']), ['dev-x', undefined, undefined]);
});

test('a revoked device at sign-in throws DeviceRevoked', async () => {
  gw.loginDispositivo['dev-r'] = 'device_revoked';
  await assert.rejects(cliente(storeMemoria({ device_id: 'dev-r' })).t.login('ana@ejemplo.com', 'secreta'),
    (e) => e instanceof DeviceRevoked && e.message === 'Equipo dado de baja');
});

test('three concurrent 401s rotate the refresh token exactly once and all three are retried', async () => {
  const { t, store } = await sesion();
  gw.expirarAccesos();
  gw.retrasoRefresh = 30;
  const rs = await Promise.all([t.me(), t.me(), t.heartbeat('dev-1', {})]);
  gw.retrasoRefresh = 0;
  assert.equal(rs[0].full_name, 'Ana Pérez');
  assert.deepEqual(rs[2], { ok: true, tunnel: null, update: null });
  assert.equal(gw.peticiones('/api/v1/auth/refresh').length, 1);
  assert.equal(gw.reutilizaciones, 0);
  const nuevo = 'Bearer ' + (await store.get('access'));
  const reintentos = gw.log.filter((e) => e.path !== '/api/v1/auth/refresh').slice(3);
  assert.equal(reintentos.length, 3);
  for (const e of reintentos) assert.equal(e.headers.authorization, nuevo);
});

test('a 401 arriving after a rotation finished reuses the new token instead of rotating again', async () => {
  const { t } = await sesion();
  gw.expirarAccesos();
  let liberar;
  const lento = new Promise((r) => { liberar = r; });
  gw.rutas.set('GET /api/v1/runtime/agents', async (req, b, res) => {
    await lento;
    res.writeHead(401, { 'Content-Type': 'application/json' }); res.end('{"detail":"x"}');
  });
  gw.rutas.get('GET /api/v1/runtime/agents').publica = true;
  const lentoP = t.agentesDisponibles().catch((e) => e);
  await t.me(); // rotates
  gw.rutas.clear();
  liberar();
  await lentoP;
  assert.equal(gw.rotaciones, 1);
  assert.equal(gw.reutilizaciones, 0);
});

test('a refresh answered device_revoked throws DeviceRevoked from the original call', async () => {
  const { t } = await sesion();
  gw.expirarAccesos();
  gw.refreshRevocado = true;
  await assert.rejects(t.me(), (e) => e instanceof DeviceRevoked && e.message === 'Equipo revocado por la consola');
});

test('a failed refresh ends the session; without a stored token the vault message is shown', async () => {
  const { t, store } = await sesion();
  gw.expirarAccesos();
  gw.refrescos.clear();
  await assert.rejects(t.me(), (e) => e instanceof SessionExpired && e.message === 'Tu sesión expiró. Vuelve a iniciar sesión.');
  await store.del('access');
  await assert.rejects(t.me(), (e) => e instanceof SessionExpired && e.message === SESION_BOVEDA);
});

test('each device-access refusal is a typed error with the whole detail; other 403s reach the caller', async () => {
  for (const code of ['device_not_enrolled', 'device_pending', 'device_rejected']) {
    const { t, store } = await sesion();
    await store.set('device_id', 'dev-7');
    gw.accesoDispositivo['dev-7'] = code;
    await assert.rejects(t.me(), (e) => e instanceof DeviceSinAcceso && e.code === code
      && e.detalle.presentado_como === 'dev-7' && e.message === 'Tu equipo espera aprobación');
  }
  const { t } = await sesion();
  const f = async (req, b, res) => { res.writeHead(403, { 'Content-Type': 'application/json' }); res.end('{"detail":{"code":"otra","message":"no"}}'); };
  gw.rutas.set('GET /api/v1/x', f);
  const res = await t.authed('/api/v1/x', { method: 'GET' });
  assert.equal(res.status, 403);
  assert.equal((await res.json()).detail.code, 'otra');
});

test('error texts of the gateway', async () => {
  const { t } = await sesion();
  const casos = [
    ['{"detail":[{"msg":"a"},{"msg":"b"}]}', 'a, b'], ['no es json', 'Error 422'],
    ['{"detail":"texto"}', 'texto'], ['{"detail":{"message":"m"}}', 'm'], ['{"otra":1}', 'Error 422'],
  ];
  for (const [cuerpo, esperado] of casos) {
    gw.rutas.set('GET /api/v1/runtime/agents', (req, b, res) => { res.writeHead(422); res.end(cuerpo); });
    await assert.rejects(t.agentesDisponibles(), { message: esperado });
  }
  gw.rutas.set('GET /api/v1/runtime/agents', (req, b, res) => { res.writeHead(400); res.end('{"detail":{"code":"device_revoked"}}'); });
  await assert.rejects(t.agentesDisponibles(), (e) => e instanceof DeviceRevoked && e.message === 'Equipo revocado');
});

test('enrolment answers values, including the one-time-code request', async () => {
  const { t } = await sesion();
  gw.enrolOtp = true;
  assert.deepEqual(await t.enroll({ platform: 'linux', pubkey: 'PK' }), { ok: false, code: 'otp_required', purpose: 'device_enroll' });
  const tok = await t.otpVerify('device_enroll', '123456');
  assert.ok(tok);
  assert.equal(await t.otpVerify('device_enroll', '000000'), null);
  const r = await t.enroll({ platform: 'linux', hostname: 'pc', osVersion: '12', appVersion: '1', pubkey: 'PK', otpToken: tok });
  gw.enrolOtp = false;
  assert.equal(r.ok, true);
  assert.equal(r.device.pubkey, 'PK');
  const body = gw.log.at(-1).body;
  assert.deepEqual(Object.keys(body), ['platform', 'hostname', 'os_version', 'app_version', 'pubkey', 'otp_token']);
});

test('a base URL in clear text is refused unless it is loopback', async () => {
  for (const [u, ok] of [['http://127.0.0.1:9', true], ['http://localhost', true], ['http://[::1]:8', true],
    ['https://gw.ejemplo', true], ['http://gw.ejemplo', false], ['http://127.0.0.1.ejemplo.com', false], ['ftp://x', false], ['', false]]) {
    assert.equal(baseAdmitida(u), ok, u);
  }
  const t = createTransport({ baseUrl: 'http://gw.ejemplo', store: storeMemoria() });
  let llamadas = 0;
  const t2 = createTransport({ baseUrl: 'http://gw.ejemplo', store: storeMemoria(), fetchImpl: async () => { llamadas++; } });
  await assert.rejects(t.login('a', 'b'), /https/);
  await assert.rejects(t2.login('a', 'b'), /https/);
  assert.equal(llamadas, 0);
});

test('single sign-on polls until the tokens arrive and caps the wait at 600 s', async () => {
  let reloj = 0;
  const { t, store } = cliente(storeMemoria(), { ahora: () => reloj, dormir: async (ms) => { reloj += ms; } });
  gw.sso.polls = 0;
  gw.sso.pollsHastaTokens = 3;
  let abierto = null;
  const r = await t.loginConMicrosoft('ana@ejemplo.com', (u) => { abierto = u; });
  assert.equal(abierto, 'https://login.ejemplo/autorizar');
  assert.equal(await store.get('access'), r.access_token);
  assert.equal(gw.sso.polls, 3);
  gw.sso.expira_en_s = 3600;
  gw.sso.polls = 0;
  gw.sso.pollsHastaTokens = 1e9;
  reloj = 0;
  await assert.rejects(t.loginConMicrosoft('x', () => {}), { message: 'El inicio de sesión con Microsoft no se completó.' });
  assert.equal(gw.sso.polls, 300);
  for (const [st, msg] of [[404, 'La vinculación venció. Intenta de nuevo.'], [409, 'Tu organización exige además el código de ZOVA: entra con tu contraseña.']]) {
    gw.sso.estadoPoll = st;
    await assert.rejects(t.loginConMicrosoft('x', () => {}), { message: msg });
  }
  gw.sso.estadoPoll = null;
  gw.sso.expira_en_s = 120;
});

test('the policy is handed on with the exact texts of its signed members', async () => {
  const { t } = await sesion();
  gw.politicaTexto = '{"policy":{"version":1.0,"x":-0,"n":123456789012345678901},"signature":"c2ln","pubkey":"cGs=","cert":{"firma":"f","pubkey":"p","dominio":"d","n":2.50}}';
  const p = await t.policy();
  assert.equal(p.policyText, '{"version":1.0,"x":-0,"n":123456789012345678901}');
  assert.equal(p.certText, '{"firma":"f","pubkey":"p","dominio":"d","n":2.50}');
  assert.equal(p.signature, 'c2ln');
  assert.equal(p.policy.version, 1);
  gw.politicaTexto = '{"policy":{"version":2},"signature":"s","cert":null}';
  assert.equal((await t.policy()).certText, null);
});

async function recoger(it) {
  const out = [];
  for await (const e of it) out.push(e);
  return out;
}

test('a mission turn streams events split anywhere, with CRLF, and stops at [DONE]', async () => {
  const { t } = await sesion();
  const eventos = [{ type: 'delta', text: 'Hola ñandú €' }, { type: 'usage', cost_usd: 0.1 }];
  const texto = textoSSE(eventos, { crlf: true }) + 'data: {"type":"tarde"}\n\n';
  const b = Buffer.from(texto);
  const cortes = [5, b.indexOf(Buffer.from('ñ')) + 1, b.indexOf(Buffer.from('€')) + 2, b.indexOf(Buffer.from('\r\n\r\n')) + 1];
  gw.mision = [{ crudo: texto, cortes }];
  const out = await recoger(t.missionTurn({ message: 'x' }, { mision: { id: 'm1' } }));
  assert.deepEqual(out, eventos);
  const h = gw.log.at(-1).headers;
  assert.equal(h['x-zova-mission'], 'm1');
  assert.equal(h['x-zova-mission-step'], '');
  assert.equal(h['x-zova-feature'], 'mission');
  assert.equal(h.accept, 'text/event-stream');
});

test('a mission turn with an expired token is sent again after one refresh', async () => {
  const { t } = await sesion();
  gw.expirarAccesos();
  gw.mision = (n) => [{ type: 'delta', text: 'leg' + n }];
  const out = await recoger(t.missionTurn({ message: 'x' }, {}));
  assert.deepEqual(out, [{ type: 'delta', text: 'leg0' }]);
  assert.equal(gw.peticiones('/api/v1/runtime/chat').length, 2);
  assert.equal(gw.rotaciones, 1);
});

test('a mission turn 403 is an ordinary failure, and an aborted stream ends the sequence', async () => {
  const { t, store } = await sesion();
  await store.set('device_id', 'dev-p');
  gw.accesoDispositivo['dev-p'] = 'device_pending';
  await assert.rejects(recoger(t.missionTurn({}, {})), (e) => !(e instanceof DeviceSinAcceso) && e.message === 'Tu equipo espera aprobación');
  gw.accesoDispositivo = {};
  gw.mision = [{ eventos: [{ type: 'delta', text: 'a' }, { type: 'delta', text: 'b' }], cortes: [20], abortarTras: 1 }];
  const vistos = [];
  await assert.rejects((async () => { for await (const e of t.missionTurn({}, {})) vistos.push(e); })());
  assert.deepEqual(vistos, []);
});

test('a model turn accumulates streamed text and tool calls, or reads a whole answer', async () => {
  const { t } = await sesion();
  gw.modeloLlamadas = 0;
  gw.modelo = [
    { texto: 'Hola mundo', tool_calls: [{ id: 'c1', name: 'files.read_file', arguments: { path: '/a' } }], usage: { cost_usd: 0.2 } },
    { json: { message: { role: 'assistant', content: 'entero' }, citations: ['c'], usage: null } },
  ];
  const tokens = [];
  const r = await t.chatTurn({ model: 'zova-auto', messages: [], tools: [{ a: 1 }], feature: 'chat', onToken: (all) => tokens.push(all) });
  assert.equal(r.message.content, 'Hola mundo');
  assert.deepEqual(r.message.tool_calls, [{ id: 'c1', type: 'function', function: { name: 'files.read_file', arguments: '{"path":"/a"}' } }]);
  assert.deepEqual(r.usage, { cost_usd: 0.2 });
  assert.equal(tokens.at(-1), 'Hola mundo');
  const req = gw.log.at(-1);
  assert.equal(req.body.app, 'desktop');
  assert.equal(req.body.temperature, 0.3);
  assert.equal(req.headers['x-zova-feature'], 'chat');
  const r2 = await t.chatTurn({ model: 'm', messages: [], onToken: (a) => tokens.push(a) });
  assert.deepEqual(r2.message, { role: 'assistant', content: 'entero', citations: ['c'] });
  assert.equal(tokens.at(-1), 'entero');
  assert.equal(gw.log.at(-1).body.tools, undefined);
});

test('artefacts outside the platform are refused before any download', async () => {
  const { t } = await sesion();
  const antes = gw.log.length;
  await assert.rejects(t.mcpArtifact('https://otro.ejemplo/a.tgz'), { message: 'artefacto MCP fuera de la plataforma: rechazado' });
  assert.equal(gw.log.length, antes);
  gw.rutas.set('GET /api/v1/mcp/a.bin', (req, b, res) => { res.writeHead(200); res.end(Buffer.from([1, 2, 3])); });
  assert.deepEqual([...(await t.mcpArtifact('/api/v1/mcp/a.bin'))], [1, 2, 3]);
});

test('an artefact address is judged where it really leads, not by its spelling', async () => {
  const { t } = await sesion();
  const b = gw.url + '/pasarela';
  const { t: conRuta } = await sesion({ baseUrl: () => b });
  const antes = gw.log.length;
  for (const url of [b + '/../otra/a.bin', b + '/%2e%2e/a.bin', b.replace('://', '://intruso@') + '/a.bin', b + 'x/a.bin', '../a.bin']) {
    await assert.rejects(conRuta.mcpArtifact(url), { message: 'artefacto MCP fuera de la plataforma: rechazado' }, url);
  }
  assert.equal(gw.log.length, antes);
  gw.rutas.set('GET /api/v1/mcp/b.bin', (req, b2, res) => { res.writeHead(200); res.end(Buffer.from([4])); });
  assert.deepEqual([...(await t.mcpArtifact(gw.url + '/api/v1/mcp/./b.bin#x'))], [4]);
});

test('job files come in base64 with the name of the disposition header', async () => {
  const { t } = await sesion();
  const datos = Buffer.alloc(70000, 7);
  gw.rutas.set('GET /api/v1/docs/jobs/j%201/file', (req, b, res) => {
    res.writeHead(200, { 'Content-Disposition': "attachment; filename*=UTF-8''Informe%20a%C3%B1o.docx" });
    res.end(datos);
  });
  const r = await t.archivoDoc('j 1');
  assert.equal(r.nombre, 'Informe año.docx');
  assert.equal(r.b64, datos.toString('base64'));
  gw.rutas.set('GET /api/v1/brand-kits/k/templates/docx', (req, b, res) => { res.writeHead(404); res.end(); });
  assert.equal(await t.brandTemplate('k', 'docx'), null);
});

test('multi-line data fields through the gateway are joined into one event', async () => {
  const { t } = await sesion();
  gw.mision = [{ crudo: 'event: aviso\ndata: {"type":"ignorado"}\n\ndata: {"type":"delta",\ndata: "text":"dos líneas"}\n\ndata: [DONE]\n\n', cortes: [30, 61] }];
  assert.deepEqual(await recoger(t.missionTurn({}, {})), [{ type: 'delta', text: 'dos líneas' }]);
});

test('heartbeat, ledger upload and a mission turn hitting 401 together share one rotation', async () => {
  const { t, store } = await sesion();
  const ledger = createLedger({ transport: t, store, deviceId: 'dev-1' });
  await ledger.record({ kind: 'tool_exec' });
  gw.expirarAccesos();
  gw.retrasoRefresh = 20;
  gw.mision = [[{ type: 'delta', text: 'ok' }]];
  const [hb, subida, turno] = await Promise.all([t.heartbeat('dev-1', {}), ledger.flush(), recoger(t.missionTurn({ message: 'x' }, {}))]);
  gw.retrasoRefresh = 0;
  assert.deepEqual(hb, { ok: true, tunnel: null, update: null });
  assert.deepEqual(subida, { sent: 1, pending: 0 });
  assert.deepEqual(turno, [{ type: 'delta', text: 'ok' }]);
  assert.equal(gw.rotaciones, 1);
  assert.equal(gw.reutilizaciones, 0);
});

test('route paths, encodings and bodies of the plain services', async () => {
  const { t } = await sesion();
  const ok = (req, b, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"ok":true}'); };
  const vacio = (req, b, res) => { res.writeHead(204); res.end(); };
  const casos = [
    [() => t.sessions(undefined, 'a b&c'), 'GET', '/api/v1/runtime/sessions?limite=30&q=a%20b%26c'],
    [() => t.proyectos('d/1'), 'GET', '/api/v1/runtime/projects?device_id=d%2F1'],
    [() => t.proyectos(), 'GET', '/api/v1/runtime/projects'],
    [() => t.usoProyecto('p 1'), 'GET', '/api/v1/runtime/projects/p%201/usage?dias=30'],
    [() => t.agregarRuta('p', 'salida', '~/x', { home: '/h' }), 'POST', '/api/v1/runtime/projects/p/paths', { rol: 'salida', ruta: '~/x', device_id: null, home: '/h' }],
    [() => t.vozNarrar('hola', 'a'), 'POST', '/api/v1/runtime/voz/narrar', { texto: 'hola', voz: 'a', session_id: null, velocidad: null, tipo: 'mensaje', parte: 0 }],
    [() => t.branchSession('s/1'), 'POST', '/api/v1/runtime/sessions/s%2F1/branch', {}],
    [() => t.brand('kit á'), 'GET', '/api/v1/runtime/brand?kit=kit%20%C3%A1'],
    [() => t.brand(), 'GET', '/api/v1/runtime/brand'],
    [() => t.me(), 'GET', '/api/v1/auth/me'],
    [() => t.heartbeat('d-1', null), 'POST', '/api/v1/runtime/heartbeat/d-1', {}],
    [() => t.crearProyecto('N', 'O'), 'POST', '/api/v1/runtime/projects', { nombre: 'N', objetivo: 'O' }],
    [() => t.editarProyecto('p/2', { nombre: 'x' }), 'PATCH', '/api/v1/runtime/projects/p%2F2', { nombre: 'x' }],
    [() => t.moverConversacion('s 1', undefined), 'POST', '/api/v1/runtime/sessions/s%201/project', { runtime_project_id: null }],
    [() => t.vozConfig(), 'GET', '/api/v1/runtime/voz/config'],
    [() => t.espaciosDisponibles(), 'GET', '/api/v1/runtime/rag-spaces'],
    [() => t.adjuntarEspacio('p', 'e1'), 'POST', '/api/v1/runtime/projects/p/sources', { rag_space_id: 'e1' }],
    [() => t.usoProyecto('p', 7), 'GET', '/api/v1/runtime/projects/p/usage?dias=7'],
    [() => t.sessions(5), 'GET', '/api/v1/runtime/sessions?limite=5'],
    [() => t.renameSession('s1', 'T'), 'PATCH', '/api/v1/runtime/sessions/s1', { title: 'T' }],
    [() => t.session('s#1'), 'GET', '/api/v1/runtime/sessions/s%231'],
    [() => t.consumoEncargo('s1'), 'GET', '/api/v1/runtime/sessions/s1/consumo'],
    [() => t.agentesDisponibles(), 'GET', '/api/v1/runtime/agents'],
    [() => t.fichaAgente('a b'), 'GET', '/api/v1/runtime/agents/a%20b/ficha'],
    [() => t.trabajoDoc('j?1'), 'GET', '/api/v1/docs/jobs/j%3F1'],
    [() => t.mcpManifest(), 'GET', '/api/v1/mcp/desktop-manifest'],
    [() => t.otpRequest('device_enroll'), 'POST', '/api/v1/auth/otp/request', { purpose: 'device_enroll' }],
    [() => t.otpVerify('device_enroll', '123'), 'POST', '/api/v1/auth/otp/verify', { purpose: 'device_enroll', code: '123' }],
  ];
  for (const [llamar, metodo, ruta, cuerpo] of casos) {
    gw.rutas.set(`${metodo} ${ruta.split('?')[0]}`, ok);
    await llamar();
    const e = gw.log.at(-1);
    assert.equal(e.path, ruta);
    assert.equal(e.method, metodo);
    if (cuerpo) assert.deepEqual(e.body, cuerpo);
  }
  gw.rutas.set('DELETE /api/v1/runtime/projects/p/paths/r', vacio);
  assert.equal(await t.quitarRuta('p', 'r'), true);
  gw.rutas.set('DELETE /api/v1/runtime/projects/p/sources/e%201', vacio);
  assert.equal(await t.soltarEspacio('p', 'e 1'), true);
  assert.equal(gw.log.at(-1).path, '/api/v1/runtime/projects/p/sources/e%201');
  gw.rutas.set('POST /api/v1/runtime/voz/transcribir', ok);
  await t.vozTranscribir(Buffer.from('RIFFdatos').toString('base64'), 3, 'p1');
  const m = gw.log.at(-1);
  assert.match(m.headers['content-type'], /^multipart\/form-data; boundary=/);
  assert.ok(m.body.includes('filename="dictado.wav"') && m.body.includes('RIFFdatos') && m.body.includes('name="runtime_project_id"'));
  const u = await t.plantillaUrl('k1', 'docx');
  assert.equal(u.url, gw.url + '/api/v1/brand-kits/k1/templates/docx');
  assert.ok(u.token);
});

test('brand-kit templates: 404 is no template, another failure names its status, success is base64', async () => {
  const { t } = await sesion();
  const bytes = Buffer.alloc(20000, 7);
  const casos = [
    [404, null, null],
    [500, null, 'el servidor no entregó la plantilla (HTTP 500)'],
    [200, bytes.toString('base64'), null],
  ];
  for (const [status, esperado, error] of casos) {
    gw.rutas.set('GET /api/v1/brand-kits/k1/templates/xlsx', (req, b, res) => { res.writeHead(status); res.end(status === 200 ? bytes : ''); });
    if (error) await assert.rejects(t.brandTemplate('k1', 'xlsx'), { message: error });
    else assert.equal(await t.brandTemplate('k1', 'xlsx'), esperado);
    assert.match(gw.log.at(-1).headers.authorization || '', /^Bearer /);
  }
});

test('an image becomes a data address from a plain request, within its size', async () => {
  const { t } = await sesion();
  const png = Buffer.from([137, 80, 78, 71]);
  const casos = [
    ['/img/a.png', (req, b, res) => { res.writeHead(200, { 'Content-Type': 'image/png' }); res.end(png); }, 'data:image/png;base64,' + png.toString('base64'), null],
    ['/img/b.png', (req, b, res) => { res.writeHead(404); res.end(); }, null, 'imagen 404'],
    ['/img/c.png', (req, b, res) => { res.writeHead(200, { 'Content-Type': 'image/png' }); res.end(Buffer.alloc(1500001)); }, null, 'imagen demasiado grande'],
  ];
  for (const [ruta, manejador, esperado, error] of casos) {
    manejador.publica = true; // an image route asks for no token
    gw.rutas.set('GET ' + ruta, manejador);
    if (error) await assert.rejects(t.imagenComoDato(ruta), { message: error });
    else assert.equal(await t.imagenComoDato(ruta), esperado);
    const h = gw.log.at(-1).headers;
    assert.equal(h.authorization, undefined);
    assert.equal(h['x-zova-agent-version'], undefined);
    assert.equal(h.accept, 'image/*');
  }
});

// A 16-bit mono WAV of `n` samples of a sine at `amplitud` of full scale.
function wavSeno(n, amplitud, tasa = 16000) {
  const b = Buffer.alloc(44 + 2 * n);
  b.write('RIFF', 0, 'latin1'); b.writeUInt32LE(36 + 2 * n, 4); b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(tasa, 24);
  b.writeUInt32LE(2 * tasa, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1'); b.writeUInt32LE(2 * n, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(amplitud * 32767 * Math.sin((2 * Math.PI * 200 * i) / tasa)), 44 + 2 * i);
  return b;
}

test('the fake gateway transcribes only when told to, and records the dictation it was sent byte-exact', async () => {
  const { t } = await sesion();
  gw.vozTranscripcion = null;
  await assert.rejects(t.vozTranscribir(wavSeno(10, 0.5).toString('base64'), 1, null));
  gw.vozTranscripcion = { texto: 'hola' };
  gw.dictados.length = 0;
  try {
    // Bytes that are not valid UTF-8 (every high sample byte) must reach the reader unchanged.
    assert.deepEqual(await t.vozTranscribir(wavSeno(1600, 0.5).toString('base64'), 0.1, 'p1'), { texto: 'hola' });
    const [d] = gw.dictados;
    assert.deepEqual({ ...d, rms: Math.round(d.rms * 1000) / 1000 }, { canales: 1, tasa: 16000, bits: 16, muestras: 1600, rms: 0.354, segundos: 0.1 });
  } finally {
    gw.vozTranscripcion = null;
  }
});
