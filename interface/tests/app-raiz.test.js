// The composition root in the real window document, against the fake gateway and a fake native shell:
// boot order, screens, sign-in and sign-out, server changes, native events, keys, theme and errors.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createAplicacion } from '../src/app.js';
import { platform } from '../src/platform/index.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { instalarShell, quitarShell, storeMemoria, hasta } from './ayuda.js';
import { ARRANQUE, DAEMON, HOST_INFO } from './nativo-falso.js';
import { ventana, relojFalso } from './ui-fixture.js';
import { servirEspejo, indiceFalso, manifiesto, pagina } from './espejo-falso.js';

let gw;
let gw2;
before(async () => { gw = await crearGatewayFalso(); gw2 = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); await gw2.cerrar(); quitarShell(); });
afterEach(() => {
  for (const g of [gw, gw2]) {
    g.log.length = 0;
    g.latido = null;
    g.accesoDispositivo = {};
    g.dispositivos.clear();
    g.rutas.clear();
    g.usuarios['ana@ejemplo.com'].otp = null;
    g.usuarios['ana@ejemplo.com'].perfil = { full_name: 'Ana Pérez', email: 'ana@ejemplo.com' };
  }
});

// What the file commands answer for a path that does not exist.
const NO_EXISTE = 'No such file or directory (os error 2)';
const POLITICA = '{"version":2,"schema":1,"packs":{"files":"allow","apps":"allow"},"path_scopes":{"allow":["~/Documents"]},"offline":{"grace_hours":24},"autonomy":{"default":"ask"}}';

// The window's own requests: how many it started and how many are still on their way.
function redContada(f) {
  const red = { iniciadas: 0, enCurso: 0 };
  red.fetch = async (u, o) => {
    red.iniciadas++;
    red.enCurso++;
    try { return await f(u, o); } finally { red.enCurso--; }
  };
  return red;
}

// The window at rest: every request it made has been answered, and a run of turns of the event loop went by
// without a new one, so whatever a timer or an answer set off has had its chance to call the gateway.
async function enReposo(m) {
  for (let quietos = 0; quietos < 50;) {
    await hasta(() => m.red.enCurso === 0);
    const n = m.red.iniciadas;
    await new Promise((r) => setImmediate(r));
    quietos = m.red.iniciadas === n && m.red.enCurso === 0 ? quietos + 1 : 0;
  }
}

function cacheMemoria() {
  const m = new Map();
  return { m, async get(n) { return m.has(n) ? m.get(n) : null; }, async set(n, v) { m.set(n, String(v)); } };
}

async function montar({ store = {}, tabla = {}, piezas = {}, fetchImpl = null, check = null, politica = POLITICA,
                        esperarArranque = true } = {}) {
  gw.politicaTexto = `{"policy":${politica},"signature":"c2ln","cert":null}`;
  gw2.politicaTexto = gw.politicaTexto;
  const sh = instalarShell({
    ...ARRANQUE,
    open_external: null,
    ...tabla,
  });
  const { win, doc } = ventana();
  const reloj = relojFalso(0);
  const s = storeMemoria(store);
  if (check) s.check = check;
  const cache = cacheMemoria();
  const red = redContada(fetchImpl || ((u, o) => fetch(u, o)));
  const app = createAplicacion({
    doc, win, platform, store: s, cache, timers: reloj, fetchImpl: red.fetch, baseDefecto: gw.url, piezas,
  });
  const fin = esperarArranque ? await app.arrancar() : app.arrancar();
  const visible = (id) => !doc.getElementById(id).hidden;
  const texto = (id) => doc.getElementById(id).textContent;
  return { app, doc, win, reloj, store: s, cache, sh, fin, visible, texto, red };
}

async function conSesion(extra = {}) {
  const tokens = gw.emitirTokens();
  return montar({ ...extra, store: { access: tokens.access_token, refresh: tokens.refresh_token, base_url: gw.url, ...(extra.store || {}) } });
}

async function firmar(m, { email = 'ana@ejemplo.com', password = 'secreta', servidor = null } = {}) {
  m.doc.getElementById('email').value = email;
  m.doc.getElementById('password').value = password;
  if (servidor !== null) m.doc.getElementById('baseUrl').value = servidor;
  m.doc.getElementById('loginForm').dispatchEvent(new m.win.Event('submit', { cancelable: true }));
  await hasta(() => !m.doc.getElementById('loginBtn').disabled);
}

const rutas = (g) => g.log.map((e) => `${e.method} ${e.path.split('?')[0]}`);

test('without a token the login screen is shown with the default server offered, and nothing polls', async () => {
  const m = await montar();
  assert.equal(m.fin, 'login');
  assert.ok(m.visible('login') && !m.visible('main') && !m.visible('shell'));
  assert.equal(m.doc.getElementById('baseUrl').value, gw.url);
  assert.deepEqual(gw.log, []);
  assert.deepEqual(m.app.recursos.nombres, []);
  assert.equal(m.app.estado.osPlatform, 'windows', 'Linux is declared as windows');
  assert.equal(m.app.estado.osHostname, 'pc-ana');
  assert.equal(m.app.estado.contrato.version, '1.4.0');
});

test('a vault that fails its self-test shows the no-access screen before any credential is asked', async () => {
  const m = await montar({ check: async () => ({ ok: false, message: 'El llavero está bloqueado.' }) });
  assert.equal(m.fin, 'boveda');
  assert.ok(m.visible('shell') && !m.visible('login') && !m.visible('main'));
  assert.equal(m.texto('shellMsg'), 'ZOVA no puede guardar tu sesión de forma segura en este equipo. Sin bóveda no se inicia sesión, porque los tokens no se escriben en disco plano. Reporta este mensaje a tu administrador.\nEl llavero está bloqueado.');
  const ingles = await montar({ check: async () => ({ ok: false, message: 'Cannot autolaunch D-Bus without X11 $DISPLAY' }) });
  assert.match(ingles.texto('shellMsg'), /administrador\.\nCannot autolaunch D-Bus without X11 \$DISPLAY\.$/);
  assert.ok(!m.sh.llamadas.some((c) => c.cmd === 'agent_contract'));
});

test('while the keyring keeps the vault check waiting the window says so, and then goes on by the answer', async () => {
  const casos = [
    [{ ok: true }, 'login', null],
    [{ ok: false, message: 'el llavero del sistema no respondió a tiempo (¿está bloqueado?)' }, 'boveda', /administrador\.\nel llavero del sistema no respondió a tiempo \(¿está bloqueado\?\)\.$/],
  ];
  for (const [respuesta, fin, mensaje] of casos) {
    let responder = null;
    const m = await montar({ check: () => new Promise((r) => { responder = r; }), esperarArranque: false });
    await hasta(() => responder);
    m.reloj.avanzar(399);
    assert.ok(!m.visible('shell'), 'a keyring that answers at once is not announced');
    m.reloj.avanzar(1);
    assert.ok(m.visible('shell') && !m.visible('login') && !m.visible('main'));
    assert.equal(m.texto('shellIcon'), '⏳');
    assert.equal(m.texto('shellTitle'), 'Esperando el llavero del sistema…');
    assert.equal(m.texto('shellMsg'), 'ZOVA guarda tu sesión en el llavero del sistema. Si el sistema te pide la contraseña del llavero, escríbela en su ventana.');
    responder(respuesta);
    assert.equal(await m.fin, fin);
    if (mensaje) {
      assert.ok(m.visible('shell'));
      assert.equal(m.texto('shellTitle'), 'Equipo sin acceso');
      assert.match(m.texto('shellMsg'), mensaje);
    } else {
      assert.ok(m.visible('login') && !m.visible('shell'));
    }
  }
  const rapida = await montar({ check: async () => ({ ok: true }) });
  rapida.reloj.avanzar(5000);
  assert.ok(rapida.visible('login') && !rapida.visible('shell'), 'the announcement of a quick check never comes later');
});

test('a stored session boots in order: profile, enrolment, brand, policy, heartbeat, ledger upload', async () => {
  gw.usuarios['ana@ejemplo.com'].perfil = { full_name: 'Ana Pérez', email: 'ana@ejemplo.com', permissions: [], tenant: { display_name: 'Acme', show_session_cost: true } };
  const m = await conSesion();
  assert.equal(m.fin, 'main');
  assert.ok(m.visible('main') && !m.visible('login'));
  assert.equal(m.texto('who'), 'Ana Pérez');
  assert.equal(m.texto('org'), 'Acme');
  assert.ok(!m.doc.getElementById('cost').hidden);
  const r = rutas(gw);
  const pos = (x) => r.indexOf(x);
  assert.ok(pos('GET /api/v1/auth/me') === 0, r.join(' | '));
  assert.ok(pos('POST /api/v1/runtime/enroll') > pos('GET /api/v1/auth/me'));
  assert.ok(pos('GET /api/v1/runtime/brand') > pos('POST /api/v1/runtime/enroll'));
  assert.ok(pos('GET /api/v1/runtime/policy') > pos('GET /api/v1/runtime/brand'));
  assert.equal(await m.store.get('device_id'), 'dev-1');
  const latido = gw.log.find((e) => e.path === '/api/v1/runtime/heartbeat/dev-1');
  assert.equal(latido.body.agent.platform, 'windows');
  assert.equal(latido.body.agent.version, '1.4.0');
  assert.equal(m.app.policyEngine.version, 2);
  assert.equal(m.app.estado.deviceIdActual, 'dev-1');
  // The process steps are pulled at once and then every 180 s.
  assert.deepEqual(m.app.recursos.nombres.sort(), ['encargos', 'latido', 'ledger', 'narrador']);
  assert.equal(m.app.agent.autonomyMode, 'ask');
});

test('a person without "runtime.use" sees the gate warning and cannot type; the device is not enrolled', async () => {
  gw.usuarios['ana@ejemplo.com'].perfil = { full_name: 'Ana', permissions: ['cases.read'] };
  const m = await conSesion();
  assert.ok(m.visible('main'));
  assert.match(m.texto('status'), /^Tu cuenta no tiene activado ZOVA Desktop/);
  assert.ok(m.doc.getElementById('input').disabled && m.doc.getElementById('send').disabled);
  assert.ok(!rutas(gw).includes('POST /api/v1/runtime/enroll'));
});

test('boot failures: a pending device waits on its screen; a dead session goes to login; no network retries', async () => {
  gw.accesoDispositivo['dev-5'] = 'device_pending';
  const p = await conSesion({ store: { device_id: 'dev-5' } });
  assert.ok(p.visible('shell'));
  assert.equal(p.texto('shellTitle'), 'Esperando: «dev-5»');
  assert.equal(p.texto('shellIcon'), '⏳');
  assert.deepEqual(p.app.recursos.nombres, [], 'only the recognition wait polls');

  // Enrolled just now and held for recognition: the heartbeat the enrolment started stops too.
  gw.accesoDispositivo['dev-1'] = 'device_pending';
  const nuevo = await conSesion();
  assert.ok(nuevo.visible('shell'));
  assert.equal(nuevo.texto('shellIcon'), '⏳');
  assert.deepEqual(nuevo.app.recursos.nombres, []);

  const muerta = await montar({ store: { access: 'vencido', refresh: 'vencido', base_url: gw.url } });
  assert.ok(muerta.visible('login'));
  assert.match(muerta.texto('loginErr'), /^Tu sesión en este equipo se cerró: /);
  assert.equal(await muerta.store.get('access'), 'vencido', 'the tokens are not deleted on this road');

  const caido = await montar({ store: { access: 'x', refresh: 'y', base_url: 'http://127.0.0.1:9' } });
  assert.ok(caido.visible('main'));
  assert.equal(caido.texto('status'), 'No se pudo hablar con tu organización. Reintentando…');
  assert.equal(await caido.store.get('access'), 'x');
  caido.app.sesion.reintento.detener();
});

test('sign-in with a one-time code typed with dashes, then sign-out clears every session timer and listener', async () => {
  gw.usuarios['ana@ejemplo.com'].otp = '123456';
  let silencios = 0;
  const narrador = { apagar() {}, callar() { silencios++; }, tictac() {}, configurar() {}, activo: false };
  const encargos = { refrescar: async () => {} };
  const m = await montar({ piezas: { narrador, encargos } });
  const firma = firmar(m);
  await hasta(() => !m.doc.getElementById('otp').hidden);
  const campo = m.doc.getElementById('otpCode');
  campo.value = '12-34 5';
  campo.dispatchEvent(new m.win.Event('input'));
  assert.ok(!m.doc.getElementById('otp').hidden, 'five digits are not a code yet');
  campo.value = '12-34 56';
  campo.dispatchEvent(new m.win.Event('input'));
  await firma;
  assert.ok(m.visible('main'), m.texto('loginErr'));
  assert.equal(await m.store.get('ultimo_correo'), 'ana@ejemplo.com');
  assert.deepEqual(m.app.recursos.nombres.sort(), ['encargos', 'latido', 'ledger', 'narrador']);
  // A second loadMe replaces its timers and listeners instead of piling them up.
  await m.app.sesion.loadMe();
  assert.deepEqual(m.app.recursos.nombres.sort(), ['encargos', 'latido', 'ledger', 'narrador']);
  m.doc.getElementById('callar').click();
  assert.equal(silencios, 1);

  m.app.mission.resume('S9');
  m.doc.getElementById('logout').click();
  await hasta(() => m.visible('login'));
  assert.equal(m.app.mission.sessionId, null, 'the next person starts a new conversation');
  assert.deepEqual(m.app.recursos.nombres, []);
  assert.deepEqual(m.app.recursos.oyentes, []);
  assert.equal(m.texto('loginErr'), 'Sesión cerrada.');
  assert.ok(m.doc.getElementById('loginErr').classList.contains('neutral'));
  assert.equal(await m.store.get('access'), null);
  assert.equal(await m.store.get('device_id'), 'dev-1', 'the device stays enrolled');
  // Calls already on their way when the person signed out may still land; nothing new starts.
  await enReposo(m);
  const antes = gw.log.length;
  const iniciadas = m.red.iniciadas;
  m.reloj.avanzar(10 * 60000);
  await enReposo(m);
  assert.equal(m.red.iniciadas, iniciadas, 'nothing calls the gateway after sign-out');
  assert.deepEqual(gw.log.slice(antes).map((e) => e.path), [], 'nothing reached the gateway after sign-out');
  m.doc.getElementById('callar').click();
  assert.equal(silencios, 1);
  // The e-mail is offered again, never the password.
  assert.equal(m.doc.getElementById('email').value, 'ana@ejemplo.com');
});

test('signing in to another server sends no device id and only a successful sign-in moves the enrolment', async () => {
  const m = await montar({ store: { base_url: gw.url, device_id: 'dev-viejo' } });
  // An address that is not https is refused before anything is sent.
  await firmar(m, { servidor: 'http://gw.ejemplo.com' });
  assert.match(m.texto('loginErr'), /^La dirección del gateway debe empezar por https:\/\//);
  // A typo: the sign-in fails and nothing is lost.
  await firmar(m, { servidor: 'http://127.0.0.1:9' });
  assert.ok(m.texto('loginErr'));
  assert.equal(await m.store.get('base_url'), gw.url);
  assert.equal(await m.store.get('device_id'), 'dev-viejo');
  // Wrong password on the other server: still nothing lost.
  await firmar(m, { servidor: gw2.url, password: 'mala' });
  assert.equal(m.texto('loginErr'), 'Credenciales inválidas');
  // The window was told about the typed server before the sign-in reached it.
  assert.equal(await m.store.get('base_url_pendiente'), gw2.url);
  assert.equal(await m.store.get('device_id'), 'dev-viejo');
  assert.ok(gw2.log.every((e) => !e.headers['x-zova-device']));
  await firmar(m, { servidor: gw2.url + '/' });
  assert.ok(m.visible('main'), m.texto('loginErr'));
  const login = gw2.log.filter((e) => e.path === '/api/v1/auth/login');
  assert.ok(login.every((e) => !e.headers['x-zova-device']), 'the old device id never reaches the new server');
  assert.equal(await m.store.get('base_url'), gw2.url);
  assert.equal(await m.store.get('device_id'), 'dev-1', 'enrolled again on the new server');
  assert.ok(gw2.log.some((e) => e.path === '/api/v1/runtime/enroll'));
  assert.ok(!gw.log.some((e) => e.path === '/api/v1/auth/login'));
});

test('signing in again on the same server keeps the device id and sends it', async () => {
  const m = await montar({ store: { base_url: gw.url, device_id: 'dev-1' } });
  gw.dispositivos.set('dev-1', { id: 'dev-1', pubkey: 'UEs=', status: 'active' });
  await firmar(m, { servidor: gw.url });
  assert.ok(m.visible('main'), m.texto('loginErr'));
  assert.equal(gw.log.find((e) => e.path === '/api/v1/auth/login').headers['x-zova-device'], 'dev-1');
  assert.ok(!rutas(gw).includes('POST /api/v1/runtime/enroll'));
});

test('a move to a dedicated instance: a live destination signs the person out there, a dead one keeps them here', async () => {
  const sondas = [];
  let viva = true;
  const fetchImpl = (u, o) => {
    if (String(u).startsWith('https://acme.ejemplo.com')) { sondas.push(u); return Promise.resolve({ ok: viva, status: viva ? 200 : 503 }); }
    return fetch(u, o);
  };
  gw.usuarios['ana@ejemplo.com'].perfil = { full_name: 'Ana', redirigir_a: 'acme.ejemplo.com', tenant: { display_name: 'Acme' } };
  viva = false;
  const aqui = await conSesion({ fetchImpl, store: { device_id: 'dev-1' } });
  assert.ok(aqui.visible('main'));
  assert.deepEqual(sondas, ['https://acme.ejemplo.com/health']);
  assert.equal(await aqui.store.get('base_url'), gw.url);

  viva = true;
  const tokens = gw.emitirTokens();
  const alla = await montar({ fetchImpl, store: { access: tokens.access_token, refresh: tokens.refresh_token, base_url: gw.url, device_id: 'dev-1' } });
  assert.ok(alla.visible('login'));
  assert.equal(alla.texto('loginErr'), 'Acme trabaja ahora en su propio servidor. Entra con tu mismo usuario y contraseña.');
  assert.equal(await alla.store.get('base_url'), 'https://acme.ejemplo.com');
  for (const k of ['access', 'refresh', 'device_id']) assert.equal(await alla.store.get(k), null, k);
  assert.equal(alla.doc.getElementById('baseUrl').value, 'https://acme.ejemplo.com');

  // Naming this very host, or something that is not a bare host, does nothing.
  for (const r of ['127.0.0.1', 'https://acme.ejemplo.com', 'acme.ejemplo.com:443']) {
    sondas.length = 0;
    gw.usuarios['ana@ejemplo.com'].perfil = { full_name: 'Ana', redirigir_a: r };
    const m = await conSesion({ fetchImpl });
    assert.ok(m.visible('main'), r);
    assert.deepEqual(sondas, [], r);
  }
});

test('native events: stop releases open confirmations, the daemon drives the routine status line, revocation blocks', async () => {
  const m = await conSesion({ tabla: { daemon_status: { ...DAEMON, connected: false } } });
  await hasta(() => m.texto('status') === 'Reconectando con tu organización…');
  m.sh.emitir('zova://daemon', { connected: true, instalado: true, revoked: false });
  await hasta(() => m.texto('status') === 'Conectado con tu organización');
  m.app.setStatus('warn', 'Sin política de tu organización: el equipo trabaja restringido.');
  m.sh.emitir('zova://daemon', { connected: true, instalado: false, revoked: false });
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(m.texto('status'), 'Sin política de tu organización: el equipo trabaja restringido.');

  const respuesta = m.app.ui.confirm({ title: 'Borrar', risk: 'destructive' });
  m.sh.emitir('zova://stop', null);
  assert.deepEqual(await respuesta, { ok: false });

  m.doc.getElementById('input').blur?.();
  m.sh.emitir('zova://launcher', { app: 'Word' });
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(m.doc.activeElement?.id, 'input');

  m.sh.emitir('zova://revoked', null);
  await hasta(() => m.visible('shell'));
  assert.equal(m.texto('shellMsg'), 'Este equipo fue revocado por tu organización. Contacta a tu administrador.');
  assert.ok(!m.visible('main'));
  assert.deepEqual(m.app.recursos.nombres, [], 'a revoked device stops beating');
});

test('theme cycles system, light, dark and tells the other windows', async () => {
  const m = await montar();
  const vistos = [];
  m.sh.tabla; // the fake shell broadcasts to listeners
  await globalThis.__ZOVA__.event.listen('zova://tema', (e) => vistos.push(e.payload));
  const b = m.doc.getElementById('theme');
  for (const [tema, aviso] of [['light', 'Tema: claro'], ['dark', 'Tema: oscuro'], [null, 'Tema: el del sistema']]) {
    b.click();
    await hasta(() => m.texto('status') === aviso);
    assert.equal(m.doc.documentElement.getAttribute('data-theme'), tema);
  }
  assert.deepEqual(vistos, ['light', 'dark', 'sistema']);
  assert.equal(await m.cache.get('theme'), '');
});

test('keys: Cmd+K outside a text field toggles the history, inside the composer it does not; Escape silences the narrator first', async () => {
  const llamadas = [];
  const historial = { visible: false, abrir() { llamadas.push('abrir'); this.visible = true; }, cerrar() { llamadas.push('cerrar'); this.visible = false; } };
  const narrador = { activo: true, callar() { llamadas.push('callar'); }, apagar() {} };
  const cuenta = { tecla: (e) => { llamadas.push('cuenta:' + e.key); return false; } };
  const m = await montar({ piezas: { historial, narrador, cuenta } });
  const tecla = (target, init) => target.dispatchEvent(new m.win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  tecla(m.doc.getElementById('input'), { key: 'k', metaKey: true });
  assert.deepEqual(llamadas, ['cuenta:k']);
  tecla(m.doc.body, { key: 'k', ctrlKey: true });
  tecla(m.doc.body, { key: 'K', metaKey: true });
  assert.deepEqual(llamadas.slice(1), ['cuenta:k', 'abrir', 'cuenta:K', 'cerrar']);
  llamadas.length = 0;
  tecla(m.doc.getElementById('input'), { key: 'Escape' });
  assert.deepEqual(llamadas, ['callar', 'cuenta:Escape']);
});

test('the history button, the project chip and a plan reach their surfaces; Escape in the composer closes the sheet before hiding', async () => {
  gw.sesiones = [{ id: 's1', title: 'Informe de ventas', turns: 1, updated_at: new Date().toISOString(), entregables: [],
    mensajes: [{ role: 'user', content: 'Hazme el informe' }, { role: 'assistant', content: 'Listo.' }] }];
  gw.proyectos = [{ id: 'p1', nombre: 'Propuestas', chats: 0, total_cost_usd: 0, rutas: [] }];
  try {
    const m = await conSesion({ tabla: {
      ventana_panel: (a) => (a.abierto ? { modo: 'columna', aplicado: a.ancho } : { modo: 'cerrado', aplicado: 0 }), hide_window: null,
    } });
    const $ = (id) => m.doc.getElementById(id);
    await hasta(() => gw.log.some((e) => e.path.startsWith('/api/v1/runtime/projects')));
    $('hist').click();
    await hasta(() => $('histList').querySelector('.hist-item'));
    assert.ok(!$('histPanel').hidden);
    $('histList').querySelector('.hist-item').click();
    await hasta(() => $('chat').textContent.includes('Hazme el informe'));
    assert.ok($('histPanel').hidden);

    $('proyBtn').click();
    await hasta(() => $('proyList').querySelector('.proy-item'));
    $('proyList').querySelector('.proy-item .proy-fila').click();
    assert.equal($('proyNombre').textContent, 'Propuestas');
    assert.equal($('status').textContent, 'Proyecto «Propuestas». Dile dónde leer y dónde guardar para no repetirlo cada vez.');
    assert.equal($('chat').textContent.includes('Hazme el informe'), false, 'a project opens a new conversation');

    m.app.ui.plan({ steps: [{ title: 'Leer la carpeta', status: 'done' }, { title: 'Escribir el informe', status: 'running' }] });
    await hasta(() => !$('agPanel').hidden);
    assert.deepEqual(Array.from($('agCuerpo').querySelectorAll('.paso-t')).map((e) => e.textContent), ['Leer la carpeta', 'Escribir el informe']);
    assert.ok(m.sh.llamadas.some((c) => c.cmd === 'ventana_panel' && c.args.abierto === true));
    $('agCerrar').click();
    await hasta(() => $('agPanel').hidden);

    const tecla = (target, init) => target.dispatchEvent(new m.win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
    tecla(m.doc.body, { key: 'j', ctrlKey: true });
    await hasta(() => !$('agPanel').hidden);
    assert.equal($('agTitulo').textContent, 'Elegir con quién trabajas');
    tecla($('input'), { key: 'Escape' });
    await hasta(() => $('agPanel').hidden);
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(m.sh.llamadas.filter((c) => c.cmd === 'hide_window').length, 0, 'the sheet took the key');
    tecla($('input'), { key: 'Escape' });
    await hasta(() => m.sh.llamadas.some((c) => c.cmd === 'hide_window'));
  } finally {
    gw.sesiones = [];
    gw.proyectos = [];
  }
});

test('a plan step\'s file opens only as an existing regular file at an absolute path', async () => {
  const tipos = { '/home/ana/Documents/informe.docx': { dir: false, size: 1 }, '/home/ana/Documents': { dir: true, size: 0 } };
  const m = await conSesion({ tabla: {
    fs_stat: (a) => { if (!tipos[a.path]) throw NO_EXISTE; return tipos[a.path]; },
    ventana_panel: (a) => ({ modo: 'columna', aplicado: a.abierto ? a.ancho : 0 }),
  } });
  const rutas = ['Documents/informe.docx', '/home/ana/Documents', '/home/ana/Documents/no-esta.docx', '/home/ana/Documents/informe.docx'];
  m.app.ui.plan({ steps: rutas.map((ruta, i) => ({ title: 'Paso ' + i, status: 'done', entregable: { nombre: 'f' + i, ruta } })) });
  await hasta(() => m.doc.querySelectorAll('#agCuerpo .paso-archivo').length === 4);
  for (const b of m.doc.querySelectorAll('#agCuerpo .paso-archivo')) b.click();
  await new Promise((r) => setTimeout(r, 30));
  assert.deepEqual(m.sh.llamadas.filter((c) => c.cmd === 'open_external').map((c) => c.args.url), ['/home/ana/Documents/informe.docx']);
});

test('an uncaught error of the window is shown in the chat', async () => {
  const m = await montar();
  m.win.dispatchEvent(new m.win.ErrorEvent('error', { message: 'x is not a function' }));
  m.win.dispatchEvent(new m.win.ErrorEvent('error', {}));
  const errores = [...m.doc.querySelectorAll('#chat .msg.error')].map((e) => e.textContent);
  assert.equal(errores.length, 2);
  assert.match(errores[0], /x is not a function/);
  assert.match(errores[1], /Error inesperado/);
});

test('chips and file links reach the opener only through the opener check', async () => {
  const existe = new Set(['/home/ana/Documents/informe.docx', '/home/ana/Documents/instalar.sh']);
  const m = await conSesion({ tabla: { fs_stat: (a) => { if (!existe.has(a.path)) throw NO_EXISTE; return { dir: false, size: 1 }; } } });
  for (const d of ['https://ejemplo.com/a', 'mailto:ana@ejemplo.com', 'file:///etc/passwd', 'javascript:alert(1)',
    '~/Documents/informe.docx', '~/Documents/instalar.sh', '~/Documents/no-esta.docx', '/etc/passwd', 'Documents/../.ssh/id_rsa']) {
    await m.app.abrir(d);
  }
  const abiertos = m.sh.llamadas.filter((c) => c.cmd === 'open_external').map((c) => c.args.url);
  assert.deepEqual(abiertos, ['https://ejemplo.com/a', 'mailto:ana@ejemplo.com', '/home/ana/Documents/informe.docx']);
  assert.ok(m.doc.getElementById('status').classList.contains('warn'), 'a refusal is told on the status line');
  // A chip in the chat takes the same road.
  m.app.ui.assistantDone('Mira [[ref:file:///etc/shadow]] y [[ref:https://ejemplo.com/b]]');
  const chips = m.doc.querySelectorAll('#chat .ref-chip');
  assert.equal(chips.length, 2);
  for (const chip of chips) chip.click();
  await new Promise((r) => setTimeout(r, 20));
  const despues = m.sh.llamadas.filter((c) => c.cmd === 'open_external').map((c) => c.args.url);
  assert.deepEqual(despues.slice(3), ['https://ejemplo.com/b']);
});

test('an interrupted conversation is offered for resuming only within 24 hours', async () => {
  const m = await montar();
  const ahora = Date.now();
  await m.cache.set('encurso', JSON.stringify({ id: 'S1', ts: ahora - 25 * 3600 * 1000 }));
  await m.app.sesion.ofrecerRetomar();
  assert.equal(await m.cache.get('encurso'), '');
  assert.equal(m.doc.querySelector('#chat .retomar'), null);
  await m.cache.set('encurso', JSON.stringify({ id: 'S1', ts: ahora - 10 * 60000 }));
  await m.app.sesion.ofrecerRetomar();
  assert.ok(m.doc.querySelector('#chat .retomar'));
  m.doc.querySelector('#chat .retomar-no').click();
  await hasta(async () => (await m.cache.get('encurso')) === '');
});

test('single sign-on opens only an https address, needs the e-mail, and does not store the e-mail', async () => {
  const m = await montar();
  const b = m.doc.getElementById('loginMsBtn');
  m.doc.getElementById('email').value = '';
  b.click();
  await hasta(() => !b.disabled);
  assert.equal(m.texto('loginErr'), 'Escribe tu correo para continuar con Microsoft.');

  m.doc.getElementById('email').value = 'ana@ejemplo.com';
  b.click();
  await hasta(() => m.visible('main'), 6000);
  const abiertos = m.sh.llamadas.filter((c) => c.cmd === 'open_external').map((c) => c.args.url);
  assert.deepEqual(abiertos, ['https://login.ejemplo/autorizar']);
  assert.equal(await m.store.get('ultimo_correo'), null);
  assert.ok(await m.store.get('access'));

  // A start answer that names a plain-http address is never handed to the browser.
  const inseguro = await montar({
    fetchImpl: (u, o) => (String(u).endsWith('/api/v1/auth/sso/desktop/start')
      ? Promise.resolve(new Response(JSON.stringify({ codigo: 'c', url: 'http://login.ejemplo/x', expira_en_s: 5 }), { status: 200 }))
      : fetch(u, o)),
  });
  inseguro.doc.getElementById('email').value = 'ana@ejemplo.com';
  inseguro.doc.getElementById('loginMsBtn').click();
  await hasta(() => !inseguro.doc.getElementById('loginMsBtn').disabled);
  assert.match(inseguro.texto('loginErr'), /no es segura/);
  assert.ok(!inseguro.sh.llamadas.some((c) => c.cmd === 'open_external'));
});

test('the password reveal toggles the field and its labels, and a submission hides it again', async () => {
  const m = await montar();
  const b = m.doc.getElementById('verClave');
  const c = m.doc.getElementById('password');
  b.click();
  assert.equal(c.type, 'text');
  assert.equal(b.textContent, 'Ocultar');
  assert.equal(b.getAttribute('aria-pressed'), 'true');
  assert.equal(b.getAttribute('aria-label'), 'Ocultar la contraseña');
  await firmar(m, { password: 'mala', servidor: gw.url });
  assert.equal(c.type, 'password');
  assert.equal(b.getAttribute('aria-pressed'), 'false');
  assert.equal(b.title, 'Mostrar la contraseña');
});

test('the brand found at boot reaches the documents: kits, templates on disk through the native cache', async () => {
  gw.rutas.set('GET /api/v1/runtime/brand', (req, body, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ marca: { nombre: 'Acme' }, kits: [{ nombre: 'Legal' }], kit_id: 'k1', plantillas: ['docx'],
      plantillas_meta: { docx: { updated_at: '2026-12-01T10:00:00Z' } }, ambiguo: false, version: 3 }));
  });
  const m = await conSesion({ tabla: { base_asegurar: (a) => ({ ruta: `/home/ana/.zova-runtime/plantillas/${a.clave}.docx`, origen: 'descarga' }) } });
  assert.deepEqual(m.app.estado.marca, { nombre: 'Acme' });
  assert.equal(m.app.estado.marcaMotivo, null);
  assert.deepEqual(JSON.parse(await m.store.get('brand_json')), { marca: { nombre: 'Acme' }, motivo: null, version: 3 });
  const p = await m.app.marcaKits.plantillaDe('docx');
  assert.equal(p.ruta, '/home/ana/.zova-runtime/plantillas/k1_docx_20261201100000.docx');
  const llamada = m.sh.llamadas.find((c) => c.cmd === 'base_asegurar');
  assert.equal(llamada.args.url, gw.url + '/api/v1/brand-kits/k1/templates/docx');
  assert.ok(m.app.estado.cachePlantillas.has('k1_docx_20261201100000'));
});

test('without a brand the model is told why, and a cached brand survives a gateway that cannot be reached', async () => {
  const m = await conSesion({ store: { brand_json: JSON.stringify({ marca: { nombre: 'Vieja' }, motivo: null }) } });
  assert.deepEqual(m.app.estado.marca, { nombre: 'Vieja' }, 'the fake gateway has no brand route: the cached one stays');
  const n = await conSesion();
  assert.equal(n.app.estado.marca, null);
  assert.equal(n.app.estado.marcaMotivo, 'no se pudo contactar al gateway para traer la marca');
});

test('a message typed in the composer and sent with the button runs a mission turn whose listing of ~/Documents goes back', async () => {
  gw.mision = [
    [{ type: 'session', session_id: 'S-e2e' }, { type: 'ui', calls: [{ id: 'c1', name: 'files.list_dir', arguments: { path: '~/Documents' } }] }],
    [{ type: 'delta', text: 'Tienes un informe y una carpeta.' }],
  ];
  gw.misionLegs = 0;
  const m = await conSesion({
    tabla: {
      fs_list: [{ name: 'informe.docx', dir: false, size: 10 }, { name: 'Fotos', dir: true, size: 0 }],
      set_busy: null, notify_done: false,
    },
  });
  assert.ok(m.app.agent.declaredTools.some((t) => t.name === 'files.list_dir'), 'the policy allows the files pack');
  m.doc.getElementById('input').value = 'Que hay en mis documentos';
  m.doc.getElementById('send').click();
  await hasta(() => m.sh.llamadas.filter((c) => c.cmd === 'set_busy').length === 2);
  const turno = gw.log.filter((e) => e.path === '/api/v1/runtime/chat');
  assert.equal(turno.length, 2);
  assert.equal(turno[0].body.message, 'Que hay en mis documentos');
  assert.ok(turno[0].body.tools.some((t) => t.name === 'files.list_dir'));
  assert.deepEqual(m.sh.llamadas.filter((c) => c.cmd === 'fs_list').map((c) => c.args.path), ['/home/ana/Documents']);
  const [resultado] = turno[1].body.tool_results;
  assert.equal(resultado.tool_call_id, 'c1');
  assert.match(JSON.stringify(resultado.result), /informe\.docx/);
  assert.deepEqual(m.sh.llamadas.filter((c) => c.cmd === 'set_busy').map((c) => c.args.busy), [true, false]);
  const chat = [...m.doc.querySelectorAll('#chat .msg')].map((e) => e.textContent);
  assert.deepEqual(chat, ['Que hay en mis documentos', 'Tienes un informe y una carpeta.']);
  assert.equal(m.doc.getElementById('input').value, '');
  assert.equal(await m.cache.get('encurso'), '', 'the finished turn leaves nothing to resume');
  assert.ok(!m.sh.llamadas.some((c) => c.cmd === 'notify_done'), 'a short turn is not announced');
});

test('a workshop job announced in a turn is brought to ~/Documents/ZOVA/; the resume offer reopens its conversation', async () => {
  gw.mision = [[{ type: 'session', session_id: 'S7' }, { type: 'docjob', job_id: 'j9', title: 'Acta', format: 'pdf' }, { type: 'delta', text: 'Lo preparo en el Taller.' }]];
  gw.misionLegs = 0;
  gw.rutas.set('GET /api/v1/docs/jobs/j9', (req, b, res) => { res.writeHead(200, { 'Content-Type': 'application/json' }); res.end('{"job":{"status":"done"}}'); });
  gw.rutas.set('GET /api/v1/docs/jobs/j9/file', (req, b, res) => { res.writeHead(200); res.end('%PDF'); });
  gw.rutas.set('GET /api/v1/runtime/sessions/S7', (req, b, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ mensajes: [{ role: 'user', content: 'Hazme el acta' }, { role: 'assistant', content: 'Lo preparo en el Taller.' }] }));
  });
  const m = await conSesion({ tabla: { set_busy: null, fs_write_b64: (a) => ({ bytes: 3, path: a.path, respaldo: null }) } });
  m.doc.getElementById('input').value = 'Hazme el acta';
  m.doc.getElementById('composer').requestSubmit();
  await hasta(() => m.sh.llamadas.filter((c) => c.cmd === 'set_busy').length === 2);
  for (let i = 0; i < 50 && !m.sh.llamadas.some((c) => c.cmd === 'fs_write_b64'); i++) {
    m.reloj.avanzar(1000);
    await new Promise((r) => setTimeout(r, 5));
  }
  const escrito = m.sh.llamadas.find((c) => c.cmd === 'fs_write_b64');
  assert.deepEqual(escrito.args, { path: '/home/ana/Documents/ZOVA/Acta.pdf', b64: Buffer.from('%PDF').toString('base64') });
  await hasta(() => m.doc.querySelector('#chat .docjob.docjob-listo'));

  // The window closed mid-turn: the next boot offers the conversation, and accepting reopens it.
  await m.cache.set('encurso', JSON.stringify({ id: 'S7', ts: Date.now() }));
  await m.app.sesion.ofrecerRetomar();
  m.doc.querySelector('#chat .retomar-si').click();
  await hasta(() => m.app.mission.sessionId === 'S7' && m.texto('status').startsWith('Conversación recuperada'));
  assert.deepEqual([...m.doc.querySelectorAll('#chat .msg')].map((e) => e.textContent), ['Hazme el acta', 'Lo preparo en el Taller.']);
});

// Booted apps below keep talking to the gateway in the background: they go last.
test('a sign-in that cannot reach the server says so in Spanish, naming the server typed', async () => {
  const m = await montar();
  await firmar(m, { servidor: 'http://127.0.0.1:9' });
  assert.equal(m.texto('loginErr'), 'No se pudo conectar con «http://127.0.0.1:9». Revisa la dirección del servidor y tu conexión.');
  // A refusal from a server that answers keeps the server's own words.
  await firmar(m, { password: 'mala', servidor: gw.url });
  assert.doesNotMatch(m.texto('loginErr'), /No se pudo conectar/);
});

test('enrolling afresh forgets the policy versions seen before, so the current policy applies', async () => {
  const visto = JSON.stringify({ servidor: gw.url, version: 9 });
  const sinAlta = await conSesion({ store: { policy_version: visto } });
  assert.equal(sinAlta.fin, 'main');
  assert.ok(sinAlta.app.estado.lockdownMotivo === null, 'a new device id applies version 2');
  assert.equal(JSON.parse(await sinAlta.store.get('policy_version')).version, 2);
  // Without a new enrolment the record holds: a lower version is a downgrade.
  const conAlta = await conSesion({ store: { policy_version: visto, device_id: 'dev-viejo' } });
  assert.notEqual(conAlta.app.estado.lockdownMotivo, null);
});

test('the composer takes the focus when the main pane appears, at boot and after signing in', async () => {
  const m = await conSesion();
  assert.equal(m.fin, 'main');
  assert.equal(m.doc.activeElement, m.doc.getElementById('input'));
  const f = await montar();
  await firmar(f, { servidor: gw.url });
  await hasta(() => f.visible('main'));
  assert.equal(f.doc.activeElement, f.doc.getElementById('input'));
});

test('the account menu and the settings in the composed window: every entry acts, Ctrl+, and the tray event open them', async () => {
  const m = await conSesion({ tabla: {
    cierre_preferencia: 'salir',
    host_info: HOST_INFO,
  } });
  const $ = (id) => m.doc.getElementById(id);
  const tecla = (target, init) => target.dispatchEvent(new m.win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  assert.equal(m.texto('avatarIni'), 'AP');
  assert.equal($('cuentaBtn').title, 'Tu cuenta — Ana Pérez');
  $('cuentaBtn').click();
  assert.ok(m.visible('cuentaMenu'));
  $('cfg').click();
  assert.ok(!m.visible('cuentaMenu') && m.visible('ajustes'));
  assert.deepEqual(m.app.pendientes.ajustes.secciones, ['general', 'voz', 'espacios', 'conexiones', 'complementos', 'cierre', 'atajos', 'equipo', 'acerca']);
  await hasta(() => m.texto('ajustesSec').includes('El del sistema'));
  tecla($('input'), { key: ',', ctrlKey: true });
  assert.ok(!m.visible('ajustes'), 'Ctrl+, closes even from the composer');
  m.sh.emitir('zova://ajustes', null);
  assert.ok(m.visible('ajustes'));
  await m.app.pendientes.ajustes.mostrar('cierre');
  const marcado = m.doc.querySelector('input[name="zova-cierre"]:checked');
  assert.equal(marcado && marcado.value, 'salir');
  await m.app.pendientes.ajustes.mostrar('equipo');
  assert.match(m.texto('ajustesSec'), /sí — dev-1…/);
  await m.app.pendientes.ajustes.mostrar('atajos');
  assert.match(m.texto('ajustesSec'), /Ctrl\+K/);
  assert.match(m.texto('ajustesSec'), /cualquier aplicación — no disponible/, 'the shell says it bound no global shortcut');
  tecla(m.doc.body, { key: 'Escape' });
  assert.ok(!m.visible('ajustes'));
  $('cuentaBtn').click();
  $('theme').click();
  assert.ok(!m.visible('cuentaMenu'));
  await hasta(async () => (await m.cache.get('theme')) === 'light');
  $('cuentaBtn').click();
  $('myLog').click();
  assert.ok(!m.visible('cuentaMenu'));
  await hasta(() => m.visible('logPanel'));
});

test('a heartbeat that announces a phone ping gets it acknowledged, shows the band and re-times the beat', async () => {
  const acuses = [];
  gw.latido = { ok: true, tunnel: null, update: null, ordenes: 1, siguiente_latido_s: 5 };
  gw.rutas.set('GET /api/v1/runtime/ordenes', (req, b, res) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify({ ordenes: acuses.length ? [] : [{ id: 'o1', verbo: 'ping' }] }));
  });
  gw.rutas.set('POST /api/v1/runtime/ordenes/o1/acuse', (req, b, res) => { acuses.push(b); res.writeHead(200); res.end('{}'); });
  try {
    const m = await conSesion();
    await hasta(() => acuses.length === 1);
    assert.deepEqual(acuses[0], { ok: true, resultado: { ok: true, version: '1.4.0' }, motivo: null });
    await hasta(() => m.doc.getElementById('ordBanda') && !m.doc.getElementById('ordBanda').hidden);
    assert.equal(m.doc.getElementById('ordBanda').nextElementSibling, m.doc.getElementById('composer'));
    assert.equal(m.app.equipo.periodo, 5000);
  } finally {
    gw.latido = null;
  }
});

test('the spaces\' copy starts at sign-in, is reachable in settings, and signing out ends its cycles', async () => {
  const espejo = servirEspejo(gw, {
    lista: [{ id: 'e1', nombre: 'Contratos' }], manifiestos: { e1: manifiesto({ archivos: [{ id: 'd1', actualizado: 'v1', bytes: 2048 }] }) },
    paginas: (id, a) => pagina(a, 2),
  });
  const indice = indiceFalso();
  const m = await conSesion({ tabla: indice.tabla });
  assert.equal(m.fin, 'main');
  await hasta(() => espejo.acuses.length === 1);
  assert.deepEqual(indice.docs(gw.url, 'e1'), { d1: 2 });
  m.doc.getElementById('cfg').click();
  await m.app.pendientes.ajustes.mostrar('espacios');
  await hasta(() => m.texto('ajustesSec').includes('Contratos'));
  await hasta(() => m.texto('ajustesSec').includes('En este equipo · 1 fragmentos · 2 KB'));
  m.reloj.avanzar(900000);
  await hasta(() => espejo.acuses.length >= 3);
  const antes = espejo.pedidas.length;
  m.doc.getElementById('logout').click();
  await hasta(() => m.visible('login'));
  await enReposo(m);
  const iniciadas = m.red.iniciadas;
  m.reloj.avanzar(900000 * 2);
  await enReposo(m);
  assert.equal(m.red.iniciadas, iniciadas, 'no cycle after signing out');
  assert.equal(espejo.pedidas.length, antes, 'no cycle after signing out');
  assert.deepEqual(indice.docs(gw.url, 'e1'), { d1: 2 }, 'signing out keeps the copy');
});

test('with two local tasks allowed, running every pending step from the panel runs two side by side, each its own mission turn', async () => {
  const paso = (n) => ({
    step_id: `st-${n}`, step_key: `k${n}`, mission_id: `m-${n}`, mission_title: `Caso ${n}`, title: `Paso ${n}`,
    brief: `Haz el paso ${n}`, capacidades_sugeridas: [{ superficie: 'desktop', herramienta: 'files.list_dir', nombre: 'Listar', riesgo: 'safe' }],
  });
  const casos = gw.casos;
  gw.casos = { ...casos, pasos: [paso(1), paso(2), paso(3)], pasosVistos: [], cargas: [] };
  // Every turn stays open until the test lets them go: a run one after another never has two open.
  const abiertos = [];
  let maximo = 0;
  let abrir;
  const puerta = new Promise((r) => { abrir = r; });
  gw.mision = async (n, body, req) => {
    const step = req.headers['x-zova-mission-step'];
    abiertos.push(step);
    maximo = Math.max(maximo, abiertos.length);
    await puerta;
    abiertos.splice(abiertos.indexOf(step), 1);
    return [{ type: 'session', session_id: 'S-' + step }, { type: 'delta', text: `Hecho.\n\n\`\`\`json\n{"paso": "${step}"}\n\`\`\`` }];
  };
  try {
    const politica = POLITICA.replace('"autonomy"', '"concurrencia":{"max_tareas_locales":2},"autonomy"');
    const m = await conSesion({ politica, tabla: { set_busy: null, notify_done: false } });
    assert.equal(m.app.policyEngine.maxTareasLocales, 2);
    const $ = (id) => m.doc.getElementById(id);
    await hasta(() => !$('encargosBtn').hidden);
    $('encargosBtn').click();
    await hasta(() => m.doc.querySelector('#encargosList .encargos-todos'));
    // The panel's own refresh has landed: nothing but the run repaints it from here.
    await m.app.pendientes.encargos.refrescar();
    const todos = m.doc.querySelector('#encargosList .encargos-todos');
    assert.equal(todos.textContent, 'Ejecutar los 3 en mi equipo');
    assert.equal(m.texto('encargosList').includes('Hasta 2 a la vez, como permite tu organización.'), true);
    todos.click();
    await hasta(() => abiertos.length === 2);
    assert.deepEqual([...abiertos].sort(), ['k1', 'k2']);
    // Both running steps say so on their cards; the third waits for a free lane.
    const botones = () => [...m.doc.querySelectorAll('#encargosList .encargo')].map((c) => [c.dataset.step, c.querySelector('button').textContent]);
    assert.deepEqual(botones(), [['st-1', 'Ejecutando…'], ['st-2', 'Ejecutando…'], ['st-3', 'Ejecutar en mi equipo']]);
    abrir();
    await hasta(() => gw.casos.cargas.length === 1);
    assert.equal(maximo, 2, 'never more lanes than the policy allows');
    const vistos = gw.casos.pasosVistos;
    assert.deepEqual(vistos.filter((v) => v.que === 'claim').map((v) => v.paso).sort(), ['st-1', 'st-2', 'st-3']);
    const resultados = Object.fromEntries(vistos.filter((v) => v.que === 'result').map((v) => [v.paso, v.body]));
    for (const n of [1, 2, 3]) {
      assert.equal(resultados[`st-${n}`].ok, true);
      assert.equal(resultados[`st-${n}`].output.paso, `k${n}`, 'each lane reports its own turn\'s fields');
    }
    assert.deepEqual(gw.casos.cargas, [{ pico_local: 2, espera_recurso_s: 0 }]);
    // Each lane's turn carried its own step's headers.
    const turnos = gw.log.filter((e) => e.path === '/api/v1/runtime/chat');
    assert.deepEqual(turnos.map((e) => e.headers['x-zova-mission']).sort(), ['m-1', 'm-2', 'm-3']);
    await hasta(() => m.texto('status') === 'Encargos reportados. Los procesos continúan en el servidor.');
  } finally {
    gw.casos = casos;
    gw.mision = [];
  }
});

test('the agent panel hears the tool servers\' health, and the sheets it fetched are forgotten at sign-out and when the organisation changes', async () => {
  const agentes = gw.agentes;
  gw.agentes = { agents: [{ id: 'a1', name: 'Analista', slug: 'analista' }], zova: null, clase: 'escritorio', sugerido: null };
  gw.fichas = { a1: { id: 'a1', name: 'Analista de Acme', requiere: ['mcp:ventas', 'mcp:compras'], cajas: [] } };
  const salud = [{ key: 'ventas', version: '1.0.0', corriendo: true }, { key: 'compras', version: '2.0.0', corriendo: false }];
  const mcp = {
    sync: async () => ({ skipped: 'sin servidores' }), packTools: () => [], health: () => salud,
    llamar: async () => null, detenerTodo: async () => {}, reconciliar: async () => {},
  };
  const perfil = gw.usuarios['ana@ejemplo.com'].perfil;
  try {
    const m = await conSesion({ piezas: { mcpManager: mcp }, tabla: { ventana_panel: (a) => ({ modo: 'columna', aplicado: a.abierto ? a.ancho : 0 }) } });
    const $ = (id) => m.doc.getElementById(id);
    const ficha = async (nombre) => {
      await m.app.pendientes.panelAgente.verAgente('a1');
      await hasta(() => $('agCuerpo').querySelector('.fx-nombre')?.textContent === nombre);
      return [...$('agCuerpo').querySelectorAll('.fx-req')].map((f) => [f.querySelector('.fx-req-n').textContent, f.className]);
    };
    // A running server is there; a stopped one is said to be stopped, not missing.
    assert.deepEqual(await ficha('Analista de Acme'), [['ventas', 'fx-req ok'], ['compras', 'fx-req parado']]);
    assert.equal(gw.peticiones('/api/v1/runtime/agents/a1/ficha').length, 1);
    await ficha('Analista de Acme');
    assert.equal(gw.peticiones('/api/v1/runtime/agents/a1/ficha').length, 1, 'the sheet is kept while the session lasts');

    // Another person of another organisation signs in on this computer.
    $('logout').click();
    await hasta(() => m.visible('login'));
    gw.fichas = { a1: { id: 'a1', name: 'Analista de Otra', requiere: [], cajas: [] } };
    gw.usuarios['ana@ejemplo.com'].perfil = { ...perfil, tenant: { id: 't2', display_name: 'Otra SA' } };
    await firmar(m);
    await hasta(() => m.visible('main'));
    await ficha('Analista de Otra');
    assert.equal(gw.peticiones('/api/v1/runtime/agents/a1/ficha').length, 2);

    // The organisation changes under a live session (a profile reloaded for another tenant).
    gw.fichas = { a1: { id: 'a1', name: 'Analista de Tercera', requiere: [], cajas: [] } };
    gw.usuarios['ana@ejemplo.com'].perfil = { ...perfil, tenant: { id: 't3', display_name: 'Tercera SA' } };
    await m.app.sesion.loadMe();
    await ficha('Analista de Tercera');
    assert.equal(gw.peticiones('/api/v1/runtime/agents/a1/ficha').length, 3);
  } finally {
    gw.agentes = agentes;
    gw.fichas = {};
  }
});

test('a sound server that never answers holds no step of the sign-in: only the microphone button waits for it', async () => {
  gw.vozConfig = { puede_dictar: true };
  // Every status call waits until the test opens the server (windows of earlier tests may ask too).
  const LISTO = { listo: true, microfono: 'Micrófono USB' };
  let abierto = false;
  const esperando = [];
  const espacios = { iniciados: 0, iniciar() { this.iniciados++; }, detener() {} };
  try {
    const m = await conSesion({
      esperarArranque: false,
      tabla: { voz_cancelar: null, voz_estado: () => (abierto ? LISTO : new Promise((r) => { esperando.push(r); })) },
      piezas: { espacios },
    });
    // The steps after the dictation's mount all run while the sound server is silent.
    await hasta(() => m.app.recursos.nombres.includes('ledger'));
    assert.deepEqual(m.app.recursos.nombres.sort(), ['encargos', 'latido', 'ledger', 'narrador']);
    assert.equal(espacios.iniciados, 1);
    assert.equal(await m.fin, 'main');
    const mic = m.doc.getElementById('mic');
    assert.ok(mic.hidden, 'the button waits for the answer');
    abierto = true;
    for (const r of esperando.splice(0)) r(LISTO);
    await hasta(() => !mic.hidden);
    assert.equal(mic.disabled, false);
  } finally {
    gw.vozConfig = null;
  }
});
