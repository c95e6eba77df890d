// Conversation controls in the real window document: the composer's submission, busy mark and attention
// request on a fake clock, stop, reopening a past conversation, and the document workshop's downloads
// against the fake gateway.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createNps } from '../src/ui/chat/nps.js';
import {
  createConversacion, nombreSeguro, nombreDelTrabajo, esperaDeSondeo, resumenAtencion, TALLER, MISION_EN_CURSO,
  ESPERABA_AUTORIZACION,
} from '../src/boot/conversacion.js';
import { createUI } from '../src/ui/chat/dom.js';
import { createTransport, SessionExpired } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria, json } from './ayuda.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.rutas.clear(); gw.log.length = 0; });


function montar({ tools = [], enviar = null, fsApi = null, pathAllowed = null, actualizacion = null, ledger = null, politica = null, agentes = null, avatares = null, nps = null } = {}) {
  const { win, doc } = ventana();
  const reloj = relojFalso(0);
  const reg = { busy: [], atencion: [], ocultar: 0, abiertos: [], envios: [], paradas: [], latidos: 0, fin: [], nps: 0, avisos: [] };
  const ui = createUI({ doc, timers: reloj, now: reloj.now });
  const platform = {
    async setBusy(b) { reg.busy.push(b); },
    async notifyDone(t) { reg.atencion.push(t); return true; },
    async hideWindow() { reg.ocultar++; },
    async openExternal(u) { reg.abiertos.push(u); },
  };
  const turno = async (via, texto, opciones) => {
    reg.envios.push([via, texto, opciones, [...reg.busy]]);
    return enviar ? enviar(via, texto, { reloj, ui }) : { ok: true };
  };
  const agent = {
    declaredTools: tools, busy: false, historia: null,
    send: (t) => turno('agent', t), stop() { reg.paradas.push('agent'); }, reset() { this.historia = []; },
    restore(m) { this.historia = m; },
  };
  const mission = {
    busy: false, sessionId: null,
    send: (t, o) => turno('mission', t, o), stop() { reg.paradas.push('mission'); },
    reset() { this.sessionId = null; }, resume(id) { this.sessionId = id; },
  };
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: () => gw.url, store });
  const conv = createConversacion({
    doc, ui, agent, mission, platform, transport, fsApi, estado: { homeDir: '/home/ana' },
    policyEngine: politica || (pathAllowed ? { pathAllowed } : null), ledger,
    setStatus: (k, t) => { reg.avisos.push([k, t]); const s = doc.getElementById('status'); s.className = 'status ' + k; s.textContent = t; },
    maybeAskNps: nps ? nps(doc, ui) : () => { reg.nps++; }, beatNow: () => { reg.latidos++; }, endSession: (m) => { reg.fin.push(m); },
    esSesionCaducada: (e) => e instanceof SessionExpired,
    actualizacion: () => actualizacion, agentes: () => agentes, avatares: () => avatares, timers: reloj, ahora: reloj.now, packsDeclarados: () => ['files'],
  });
  conv.montar();
  const $ = (id) => doc.getElementById(id);
  const escribir = (t) => { $('input').value = t; };
  const someter = () => conv.enviar(new win.Event('submit', { cancelable: true }));
  return { win, doc, reloj, ui, conv, reg, agent, mission, $, escribir, someter };
}

test('an unanswered satisfaction question leaves at the start of the next turn and comes back after it', async () => {
  const store = storeMemoria({ nps_turns: '4' });
  const m = montar({ nps: (doc, ui) => createNps({ doc, store, transport: null, alCambiar: () => ui.reservar() }) });
  const panel = m.$('nps');
  m.escribir('uno');
  await m.someter();
  await tick();
  assert.equal(panel.hidden, false, 'asked after the fifth good turn');
  m.escribir('dos');
  const envio = m.someter();
  assert.equal(panel.hidden, true, 'gone as soon as the next turn starts');
  await envio;
  await tick();
  assert.equal(panel.hidden, false, 'asked again after that turn, never answered');
});

test('the composer sends through the mission with declared tools, else through the local loop, inside the busy mark', async () => {
  for (const [tools, via] of [[[{ name: 'files.list_dir', pack: 'files' }], 'mission'], [[], 'agent']]) {
    const m = montar({ tools });
    m.escribir('  Ordena mis descargas  ');
    const r = await m.someter();
    assert.deepEqual(r, { ok: true });
    assert.equal(m.reg.envios.length, 1);
    const [usada, texto, opciones, marcasAlEnviar] = m.reg.envios[0];
    assert.equal(usada, via);
    assert.equal(texto, 'Ordena mis descargas');
    if (via === 'mission') assert.deepEqual(opciones, { tools });
    assert.deepEqual(marcasAlEnviar, [true], 'busy before the turn starts');
    assert.deepEqual(m.reg.busy, [true, false]);
    assert.equal(m.$('input').value, '');
    assert.equal(m.reg.nps, 1, 'a good answer may ask the satisfaction question');
    assert.deepEqual(m.reg.atencion, [], 'a short turn is not announced');
  }
  // Blank text sends nothing and marks nothing.
  const vacio = montar();
  vacio.escribir('   \n ');
  assert.equal(await vacio.someter(), null);
  assert.deepEqual(vacio.reg.envios, []);
  assert.deepEqual(vacio.reg.busy, []);
});

test('only a turn longer than 20 s asks for attention, with the finished documents counted', async () => {
  const casos = [
    [19000, 2, null], [20000, 0, null], [21000, 2, '2 documentos listos'], [21000, 1, '1 documento listo'],
    [60000, 0, 'Tarea terminada'],
  ];
  for (const [ms, hechos, esperado] of casos) {
    const m = montar({
      tools: [{ name: 'x', pack: 'files' }],
      enviar: (via, t, { reloj, ui }) => {
        for (let i = 0; i < hechos; i++) ui.tray.upsert('d:docx:' + i, { kind: 'docx', name: i + '.docx', state: 'done' });
        ui.tray.upsert('d:xlsx:fallo', { kind: 'xlsx', name: 'f.xlsx', state: 'error' });
        reloj.avanzar(ms);
        return { ok: true };
      },
    });
    m.escribir('hola');
    await m.someter();
    assert.deepEqual(m.reg.atencion, esperado ? [esperado] : [], `${ms} ms, ${hechos} documentos`);
  }
  assert.equal(resumenAtencion(3), '3 documentos listos');
});

test('a failing turn clears the busy mark and reacts to the version and session words of its error', async () => {
  const lanza = montar({ tools: [{ name: 'x', pack: 'files' }], enviar: () => { throw new Error('se rompió'); } });
  lanza.escribir('hola');
  assert.deepEqual(await lanza.someter(), { ok: false, error: 'se rompió' });
  assert.deepEqual(lanza.reg.busy, [true, false]);
  assert.match(lanza.doc.querySelector('#chat .msg.error').textContent, /se rompió/);

  // Only the typed expiry ends the session; tool and portal errors often mention a "sesión" of their own.
  const caduco = new SessionExpired('Tu sesión expiró. Vuelve a iniciar sesión.');
  const casos = [
    ['Actualiza ZOVA para seguir trabajando', 1, [], null],
    ['409 UPDATE_REQUIRED', 1, [], null],
    ['Tu sesión caducó', 0, [], null],
    ['No se pudo abrir la sesión del portal de facturas', 0, [], new Error('portal')],
    ['Tu sesión expiró. Vuelve a iniciar sesión.', 0, ['Tu sesión expiró. Vuelve a iniciar sesión.'], caduco],
    ['el gateway cerró el turno con error', 0, [], null],
  ];
  for (const [error, latidos, fin, causa] of casos) {
    const m = montar({ enviar: () => ({ ok: false, error, ...(causa ? { causa } : {}) }) });
    m.escribir('hola');
    await m.someter();
    assert.equal(m.reg.latidos, latidos, error);
    assert.deepEqual(m.reg.fin, fin, error);
    assert.equal(m.reg.nps, 0);
    assert.deepEqual(m.reg.busy, [true, false]);
  }
  const lanzaCaducada = montar({ tools: [{ name: 'x', pack: 'files' }], enviar: () => { throw caduco; } });
  lanzaCaducada.escribir('hola');
  await lanzaCaducada.someter();
  assert.deepEqual(lanzaCaducada.reg.fin, [caduco.message]);
});

test('the update ladder or a turn already running keeps the text in the field and sends nothing', async () => {
  const bloqueada = montar({ actualizacion: { permiteTrabajar: () => false, texto: () => 'Actualiza ZOVA para seguir.' } });
  bloqueada.escribir('hola');
  await bloqueada.someter();
  assert.deepEqual(bloqueada.reg.envios, []);
  assert.deepEqual(bloqueada.reg.avisos, [['warn', 'Actualiza ZOVA para seguir.']]);
  assert.equal(bloqueada.$('input').value, 'hola');

  const ocupada = montar({ tools: [{ name: 'x', pack: 'files' }] });
  ocupada.mission.busy = true;
  ocupada.escribir('otra cosa');
  assert.deepEqual(await ocupada.someter(), { ok: false, error: MISION_EN_CURSO });
  assert.deepEqual(ocupada.reg.envios, []);
  assert.deepEqual(ocupada.reg.busy, [], 'the running turn keeps its busy mark');
  assert.equal(ocupada.$('input').value, 'otra cosa');
  assert.equal(ocupada.$('input').disabled, false);

  // Two quick submissions: the second arrives before the engine has turned busy.
  let soltar;
  const doble = montar({ tools: [{ name: 'x', pack: 'files' }], enviar: () => new Promise((r) => { soltar = r; }) });
  doble.escribir('primero');
  const primero = doble.someter();
  doble.escribir('segundo');
  assert.deepEqual(await doble.someter(), { ok: false, error: MISION_EN_CURSO });
  await new Promise((r) => setTimeout(r, 5));
  soltar({ ok: true });
  await primero;
  assert.deepEqual(doble.reg.envios.map((e) => e[1]), ['primero']);
  assert.deepEqual(doble.reg.busy, [true, false]);
  assert.equal(doble.$('input').value, 'segundo');
});

test('composer keys: Enter submits, Shift+Enter does not, Escape is left to the window; the field grows to 160 px', async () => {
  const m = montar();
  let envios = 0;
  m.$('composer').addEventListener('submit', () => { envios++; });
  const tecla = (init) => {
    const e = new m.win.KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
    m.$('input').dispatchEvent(e);
    return e;
  };
  m.escribir('hola');
  assert.ok(tecla({ key: 'Enter' }).defaultPrevented);
  assert.equal(envios, 1);
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(m.reg.envios.length, 1, 'the submission took the composer road');
  assert.ok(!tecla({ key: 'Enter', shiftKey: true }).defaultPrevented);
  assert.equal(envios, 1);
  tecla({ key: 'Escape' });
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(m.reg.ocultar, 0, 'the window key order decides what Escape closes');
  Object.defineProperty(m.$('input'), 'scrollHeight', { value: 400, configurable: true });
  m.$('input').dispatchEvent(new m.win.Event('input'));
  assert.equal(m.$('input').style.height, '160px');
});

test('the stop button stops both engines and answers an open confirmation as refused', async () => {
  const m = montar();
  const respuesta = m.ui.confirm({ title: 'Borrar', risk: 'destructive' });
  m.$('stop').click();
  assert.deepEqual(await respuesta, { ok: false });
  assert.deepEqual(m.reg.paradas.slice(0, 2), ['agent', 'mission']);
});

test('a new conversation resets both engines, the tray and the chat, and shows the empty state', () => {
  const m = montar();
  m.mission.resume('S1');
  m.ui.userMessage('hola');
  m.ui.tray.upsert('d:docx:a', { kind: 'docx', name: 'a.docx', state: 'done' });
  m.$('newChat').click();
  assert.equal(m.mission.sessionId, null);
  assert.deepEqual(m.agent.historia, []);
  assert.equal(m.doc.querySelector('#chat .msg'), null);
  assert.deepEqual(m.ui.tray.items, []);
  assert.ok(m.doc.querySelector('#chat .empty'));
});

test('reopening a conversation shows its messages, resumes it and keeps only the deliverables still on disk', async () => {
  gw.rutas.set('GET /api/v1/runtime/sessions/S%201', (req, b, res) => json(res, {
    mensajes: [{ role: 'user', content: 'Hazme el informe' }, { role: 'assistant', content: '' }, { role: 'assistant', content: 'Aquí está' }],
    entregables: [
      { ruta: '/home/ana/Documents/Informe.DOCX', nombre: 'Informe.docx', tool: 'office.docx_create', hecho_en: 'local' },
      { ruta: '/home/ana/Documents/borrado.xlsx', nombre: 'borrado.xlsx', tool: 'office.xlsx_create' },
    ],
    total_cost_usd: 0.01234, pendiente: true,
  }));
  const fsApi = { async stat(p) { if (p.includes('borrado')) throw new Error('No existe'); return { size: 1 }; } };
  const m = montar({ fsApi });
  m.ui.userMessage('otra conversación');
  await m.conv.abrirConversacion('S 1');
  // An error message is drawn as what happened and how to go on, each in its own line.
  const textoDe = (e) => (e.children.length && e.classList.contains('error') ? [...e.children].map((c) => c.textContent).join(' ') : e.textContent);
  assert.deepEqual([...m.doc.querySelectorAll('#chat .msg')].map((e) => [e.className.split(' ')[1], textoDe(e)]), [
    ['user', 'Hazme el informe'], ['assistant', 'Aquí está'], ['error', ESPERABA_AUTORIZACION],
  ]);
  assert.equal(m.mission.sessionId, 'S 1');
  assert.equal(m.agent.historia.length, 3);
  assert.deepEqual(m.ui.tray.items.map((f) => [f.id, f.kind, f.state, f.local]), [['d:hist:/home/ana/documents/informe.docx', 'docx', 'done', true]]);
  assert.deepEqual(m.reg.avisos.at(-1), ['warn', 'Conversación recuperada. 1 de sus documentos ya no están en el equipo · llevas $0.0123 en esta conversación.']);

  const falla = montar();
  await falla.conv.abrirConversacion('no-existe');
  assert.match(falla.reg.avisos.at(-1)[1], /^No se pudo abrir esa conversación: /);
});

test('workshop file names lose separators, reserved and control characters, ".." and leading dots', () => {
  const casos = [
    ['a/b:c.docx', 'a-b-c.docx'],
    ['..\\..\\.bashrc', '-.-.bashrc'],
    ['..', 'documento.bin'],
    ['...', 'documento.bin'],
    ['.oculto.pdf', 'oculto.pdf'],
    ['Informe\u0000\n.docx', 'Informe--.docx'],
    ['a*b?"c"<d>|e.xlsx', 'a-b--c--d--e.xlsx'],
    ['Informe v2..docx', 'Informe v2.docx'],
    ['x'.repeat(200) + '.docx', 'x'.repeat(120)],
  ];
  for (const [entrada, salida] of casos) assert.equal(nombreSeguro(entrada), salida, JSON.stringify(entrada));
  assert.equal(nombreDelTrabajo({ title: 'Acta', format: 'pdf' }, {}, null), 'Acta.pdf');
  assert.equal(nombreDelTrabajo({}, {}, { nombre: 'Del encabezado.docx' }), 'Del encabezado.docx');
  assert.equal(nombreDelTrabajo({ title: '../..', format: 'docx' }, { file_name: '/' }, null), '-');
  assert.equal(nombreDelTrabajo({ title: '..', format: 'docx' }, {}, null), 'docx', 'a title of dots falls back');
  assert.deepEqual([0, 10000, 40000, 100000].map(esperaDeSondeo), [2000, 3000, 6000, 6000]);
});

// Advances the fake clock in steps until cond holds; a step is taken only while a wait is scheduled, so a
// loopback request in flight is never overtaken by the clock.
async function hasta(m, cond, paso = 500, tope = 2000) {
  for (let i = 0; i < tope && !cond(); i++) {
    const limite = Date.now() + 3000;
    while (m.reloj.pendientes() === 0 && !cond() && Date.now() < limite) await new Promise((r) => setTimeout(r, 2));
    if (cond()) break;
    m.reloj.avanzar(paso);
    await new Promise((r) => setImmediate(r));
  }
  assert.ok(cond(), 'no llegó a tiempo');
}

function seguir(m, ev) {
  m.ui.docJob(ev);
  const card = [...m.doc.querySelectorAll('#chat .docjob')].at(-1);
  const estado = card.querySelector('.docjob-estado');
  const fin = m.conv.seguirTrabajoDoc(ev, { card, estado });
  return { card, estado, fin };
}

test('a finished workshop job is polled, downloaded into ~/Documents/ZOVA/ and opened from its card', async () => {
  const estados = [{ status: 'running', progress: 'Redactando ' + 'x'.repeat(200) }, { status: 'running' }, { status: 'done', file_name: 'a/b:c.docx' }];
  const sondeos = [];
  gw.rutas.set('GET /api/v1/docs/jobs/j1', (req, b, res) => { sondeos.push(Date.now()); json(res, { job: estados.shift() || { status: 'done' } }); });
  gw.rutas.set('GET /api/v1/docs/jobs/j1/file', (req, b, res) => {
    res.writeHead(200, { 'Content-Disposition': 'attachment; filename="otro.docx"' });
    res.end(Buffer.from('PK-contenido'));
  });
  const escritos = [];
  const fsApi = { async writeB64(p, b64) { escritos.push([p, b64]); return { path: p, bytes: 12 }; } };
  const m = montar({ fsApi, pathAllowed: (ruta) => ruta.startsWith('/home/ana/Documents/') });
  const { card, estado, fin } = seguir(m, { job_id: 'j1', title: 'Informe', format: 'docx' });
  m.reloj.avanzar(1999);
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(sondeos.length, 0, 'the first poll waits 2 s');
  await hasta(m, () => sondeos.length >= 1, 1);
  await hasta(m, () => estado.textContent.startsWith('Redactando'));
  assert.equal(estado.textContent.length, 90);
  await hasta(m, () => estado.textContent === TALLER.listo);
  await fin;
  assert.deepEqual(escritos, [['/home/ana/Documents/ZOVA/a-b-c.docx', Buffer.from('PK-contenido').toString('base64')]]);
  assert.ok(card.classList.contains('docjob-listo'));
  assert.equal(card.getAttribute('role'), 'button');
  assert.equal(card.tabIndex, 0);
  assert.equal(card.title, '/home/ana/Documents/ZOVA/a-b-c.docx');
  card.click();
  const e = new m.win.KeyboardEvent('keydown', { key: ' ', cancelable: true });
  card.dispatchEvent(e);
  assert.ok(e.defaultPrevented);
  await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(m.reg.abiertos, ['/home/ana/Documents/ZOVA/a-b-c.docx', '/home/ana/Documents/ZOVA/a-b-c.docx']);
  assert.deepEqual(m.ui.tray.items.map((f) => [f.id, f.kind, f.name, f.state, f.local]), [['d:job:j1', 'docx', 'a-b-c.docx', 'done', false]]);
});

test('a failed job, a job that never ends and every refused download are said on the card', async () => {
  // Canceled: the job's error, else the default text; no download.
  for (const [job, texto] of [[{ status: 'canceled', error: 'Cancelado por el administrador' }, 'Cancelado por el administrador'], [{ status: 'failed' }, TALLER.noGenerado]]) {
    gw.rutas.set('GET /api/v1/docs/jobs/jc', (req, b, res) => json(res, { job }));
    const m = montar({ fsApi: { async writeB64() { throw new Error('no debía escribir'); } } });
    const { card, estado, fin } = seguir(m, { job_id: 'jc', format: 'pdf' });
    await hasta(m, () => card.classList.contains('docjob-mal'));
    await fin;
    assert.equal(estado.textContent, texto);
    assert.ok(!gw.log.some((e) => e.path.endsWith('/file')));
  }

  // Still running after five minutes; failed polls and answers without a job just go on.
  let n = 0;
  gw.rutas.set('GET /api/v1/docs/jobs/jr', (req, b, res) => { n++; if (n % 3 === 0) json(res, { detail: 'x' }, 500); else json(res, n % 3 === 1 ? { job: { status: 'running' } } : {}); });
  const lento = montar();
  const r = seguir(lento, { job_id: 'jr' });
  await hasta(lento, () => r.estado.textContent === TALLER.enPortal);
  await r.fin;
  assert.ok(n >= 50 && n <= 60, `${n} sondeos en cinco minutos`);
  assert.ok(!r.card.classList.contains('docjob-mal'));

  // Done, but the file cannot be brought: a folder outside the policy (never downloaded), a native refusal, no bridge.
  gw.rutas.set('GET /api/v1/docs/jobs/jd', (req, b, res) => json(res, { job: { status: 'done', file_name: 'x.docx' } }));
  gw.rutas.set('GET /api/v1/docs/jobs/jd/file', (req, b, res) => { res.writeHead(200); res.end('x'); });
  const escritos = [];
  const rechazos = [
    { fsApi: { async writeB64(p) { escritos.push(p); } }, pathAllowed: () => false, descarga: false },
    { fsApi: { async writeB64() { throw new Error('Fuera del ámbito permitido'); } }, pathAllowed: null, descarga: true },
    { fsApi: null, pathAllowed: null, descarga: false },
  ];
  for (const caso of rechazos) {
    gw.log.length = 0;
    const m = montar(caso);
    const { card, estado, fin } = seguir(m, { job_id: 'jd' });
    await hasta(m, () => card.classList.contains('docjob-mal'));
    await fin;
    assert.equal(estado.textContent, TALLER.sinTraer);
    assert.equal(gw.log.some((e) => e.path.endsWith('/file')), caso.descarga);
    assert.ok(!card.classList.contains('docjob-listo'));
    assert.deepEqual(m.ui.tray.items, []);
  }
  assert.deepEqual(escritos, []);
});

test('"Mi registro" lists what was done on this computer, newest first, as text', () => {
  const vacio = montar({ ledger: { entries: () => [], pending: 0 } });
  vacio.$('myLog').click();
  assert.ok(!vacio.$('logPanel').hidden);
  assert.equal(vacio.$('logSummary').textContent, 'Aún no he hecho nada en tu equipo.');
  vacio.$('logClose').click();
  assert.ok(vacio.$('logPanel').hidden);

  let pedidas = null;
  const entradas = [
    { ok: false, tool: 'files.delete', target_display: '<img src=x onerror=alert(1)>', when: '2026-12-14T10:00:00.000Z' },
    { ok: true, tool: null, kind: 'confirm', target_display: null, ts: '2026-12-14T09:00:00.000Z' },
  ];
  const m = montar({ ledger: { entries: (n) => { pedidas = n; return entradas; }, pending: 3 }, politica: { telemetryLevel: 'full' } });
  m.$('myLog').click();
  assert.equal(pedidas, 200);
  assert.equal(m.$('logSummary').textContent, '2 acciones registradas · 3 por sincronizar con tu organización · nivel de detalle: full');
  const filas = [...m.doc.querySelectorAll('#logList .log-row')];
  assert.deepEqual(filas.map((f) => f.className), ['log-row err', 'log-row']);
  assert.equal(filas[0].children[0].textContent, '✕');
  assert.equal(filas[0].children[1].textContent, 'files.delete · <img src=x onerror=alert(1)>');
  assert.equal(m.doc.querySelector('#logList img'), null);
  assert.equal(filas[1].children[1].textContent, 'confirm');
  // Spanish, as history and updates write dates: never the engine's month-first English default.
  assert.match(filas[1].children[2].textContent, /^1[45] de dic de 2026, \d{1,2}:00 [ap]\. m\.$/);
});

test('choosing a project or another agent opens a new conversation; the same agent only repaints the chip', async () => {
  const m = montar();
  for (const [p, aviso] of [
    [{ nombre: 'Propuestas', rutas: [{ rol: 'entregas', ruta: '~/Documents' }] }, 'Proyecto «Propuestas». El agente ya sabe dónde leer y dónde guardar.'],
    [{ nombre: 'Vacío', rutas: [] }, 'Proyecto «Vacío». Dile dónde leer y dónde guardar para no repetirlo cada vez.'],
    [null, 'Sin proyecto: este chat no lleva carpetas declaradas.'],
  ]) {
    m.mission.resume('S1');
    m.conv.alCambiarProyecto(p);
    assert.equal(m.mission.sessionId, null);
    assert.deepEqual(m.reg.avisos.at(-1), ['ok', aviso]);
  }

  const ana = { id: 'a1', name: 'Ana', specialty: 'Finanzas', avatar_mini: 'https://x/a.png', avatar_bg: '#123456' };
  let caras = 0;
  const avatares = { memoria: null, cacheada() { return this.memoria; }, async pedir() { caras++; this.memoria = 'data:image/png;base64,AA=='; return this.memoria; } };
  const agentes = {
    lista: [ana], actual: null,
    async elegir(id) { const antes = this.actual; this.actual = id === 'a1' ? ana : null; return antes !== this.actual; },
  };
  const c = montar({ agentes, avatares });
  c.mission.resume('S1');
  await c.conv.alElegirAgente('a1');
  assert.equal(c.mission.sessionId, null);
  assert.deepEqual(c.reg.avisos.at(-1), ['ok', 'Trabajas con Ana. Aporta su criterio y su caja; ejecutas tú, con tus permisos.']);
  assert.equal(c.$('agNombre').textContent, 'Ana');
  assert.equal(c.$('agBtn').title, 'Trabajas con Ana — Finanzas. Pulsa para ver su ficha.');
  assert.ok(c.$('agBtn').classList.contains('activo') && !c.$('agBtn').hidden);
  await new Promise((r) => setTimeout(r, 5));
  assert.equal(caras, 1, 'the face is asked for and the chip repainted with it');
  assert.ok(!c.$('agCara').hidden);
  assert.match(c.$('agCara').style.backgroundImage, /data:image\/png;base64,AA==/);
  assert.match(c.$('agCara').style.backgroundColor, /^(#123456|rgb\(18, 52, 86\))$/);
  // Vector images and anything but a hex colour never reach the chip's style.
  avatares.memoria = 'data:image/svg+xml;base64,PHN2Zz4=';
  ana.avatar_bg = 'red; background-image: url(https://x)';
  c.conv.pintarChipAgente();
  assert.ok(c.$('agCara').hidden);
  avatares.memoria = 'data:image/png;base64,AA==';
  c.conv.pintarChipAgente();
  assert.equal(c.$('agCara').style.backgroundColor, '');

  c.mission.resume('S2');
  const avisos = c.reg.avisos.length;
  await c.conv.alElegirAgente('a1');
  assert.equal(c.mission.sessionId, 'S2', 'the same agent keeps the conversation');
  assert.equal(c.reg.avisos.length, avisos);

  await c.conv.alElegirAgente(null);
  assert.deepEqual(c.reg.avisos.at(-1), ['ok', 'Trabajas con ZOVA, el asistente general.']);
  assert.equal(c.$('agBtn').title, 'Trabajas con ZOVA, el asistente general. Pulsa para elegir un especialista.');
  assert.equal(c.$('agNombre').textContent, 'ZOVA');
});
