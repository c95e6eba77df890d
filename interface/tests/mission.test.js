import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createMission, MAX_LEGS } from '../src/core/mission.js';
import { createAgent } from '../src/core/agent.js';
import { createLedger, verificarCadena } from '../src/core/ledger.js';
import { createTransport } from '../src/core/transport.js';
import { createOrquestador, contrastar, esAbanico, carrilesDeMision } from '../src/core/orquestador.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria, uiGrabadora, esperar } from './ayuda.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
beforeEach(() => { gw.mision = []; gw.misionLegs = 0; gw.log.length = 0; gw.eventosRecibidos = []; gw.ledger = null; });

const spec = (name) => ({ type: 'function', function: { name, description: name, parameters: { type: 'object', properties: {} } } });

async function montar({ ui = uiGrabadora(), narrador = null, extra = {} } = {}) {
  const store = storeMemoria({ device_id: 'dev-1' });
  const tk = gw.emitirTokens();
  await store.set('access', tk.access_token);
  await store.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: gw.url, store });
  const agent = createAgent({ transport, ui, store });
  const ledger = createLedger({ transport, store, deviceId: 'dev-1' });
  const turnos = [];
  const mission = createMission({
    transport, agent, ui, store, ledger, narrador,
    onTurno: (q, s) => turnos.push([q, s]), getProyecto: () => 'p1', getAgente: () => 'ag1', getDevice: () => 'dev-1', ...extra,
  });
  return { mission, agent, ledger, ui, turnos, transport, store };
}
const cuerpos = () => gw.peticiones('/api/v1/runtime/chat').map((e) => e.body);

test('a turn with tool calls resumes with typed results in call order and records each action', async () => {
  const { mission, agent, ledger } = await montar();
  agent.registerTool(spec('files.read_file'), async () => ({ ok: true, text: 'hola', _undo: 'no sale' }), { pack: 'files', risk: 'safe' });
  agent.registerTool(spec('web.fetch'), async () => ({ ok: false, error: 'sin red', error_class: 'timeout' }), { pack: 'web', risk: 'outbound' });
  agent.declaredTools = [{ name: 'files.read_file' }];
  gw.mision = [
    [{ type: 'session', session_id: 's1' }, { type: 'plan', plan_id: 'pl1', cursor: 0, steps: [] },
      { type: 'ui', calls: [{ id: 'a', name: 'files.read_file', arguments: { path: '  /h/a.txt  ' } }, { id: 'b', name: 'web.fetch', arguments: { url: 'https://x' } }] }],
    [{ type: 'delta', text: 'Listo.' }],
  ];
  const r = await mission.send('lee');
  assert.equal(r.ok, true);
  assert.equal(r.text, 'Listo.');
  assert.equal(r.plan.plan_id, 'pl1');
  const [primero, segundo] = cuerpos();
  assert.deepEqual(primero, { session_id: null, message: 'lee', tools: [{ name: 'files.read_file' }], runtime_project_id: 'p1', agent_id: 'ag1', device_id: 'dev-1' });
  assert.equal(segundo.session_id, 's1');
  assert.equal(segundo.runtime_project_id, undefined);
  assert.equal(segundo.agent_id, undefined);
  const tr = segundo.tool_results;
  assert.deepEqual(tr.map((x) => [x.tool_call_id, x.name, x.error_class]), [['a', 'files.read_file', null], ['b', 'web.fetch', 'environment']]);
  assert.deepEqual(tr[0].result, { ok: true, text: 'hola' });
  assert.ok(Number.isInteger(tr[0].duration_ms));
  const evs = ledger.entries().reverse();
  assert.deepEqual(evs.map((e) => [e.kind, e.tool, e.ok, e.target_display, e.session_id, e.plan_id, e.step_id]), [
    ['tool_exec', 'files.read_file', true, '/h/a.txt', 's1', 'pl1', 0],
    ['tool_error', 'web.fetch', false, 'https://x', 's1', 'pl1', 0],
  ]);
  assert.equal(evs[1].error_class, 'timeout');
  assert.equal(agent.ledgerHas('  /h/a.txt  '), true);
  assert.equal(agent.leyoArchivo('  /h/a.txt  '), true);
  await ledger.flush();
  assert.equal(gw.eventosRecibidos.length, 2);
  assert.deepEqual(await verificarCadena(gw.eventosRecibidos), { ok: true });
});

test('every ui call of a leg runs, and the leg resumes with its last ui or confirm event alone', async () => {
  const ui1 = { type: 'ui', calls: [{ id: '1', name: 'x.t', arguments: { n: 1 } }] };
  const ui2 = { type: 'ui', calls: [{ id: '2', name: 'x.t', arguments: { n: 2 } }, { id: '3', name: 'x.t', arguments: { n: 3 } }] };
  const conf = { type: 'confirm', tool_call_id: 'c', tool: 'x.t', risk: 'outbound', summary: 's' };
  const casos = [
    ['two ui events', [ui1, ui2], [1, 2, 3], { tool_results: ['2', '3'] }],
    ['ui then confirm', [ui1, conf], [1], { confirm: 'c' }],
    ['confirm then ui', [conf, ui2], [2, 3], { tool_results: ['2', '3'] }],
  ];
  for (const [caso, eventos, corridasEsperadas, esperado] of casos) {
    gw.log.length = 0;
    gw.misionLegs = 0;
    const { mission, agent } = await montar({ ui: uiGrabadora({ confirmar: [{ ok: true }] }) });
    const corridas = [];
    agent.registerTool(spec('x.t'), async (a) => { corridas.push(a.n); return { ok: true, n: a.n }; });
    gw.mision = [eventos, [{ type: 'delta', text: 'ok' }]];
    await mission.send('x');
    assert.deepEqual(corridas, corridasEsperadas, caso);
    const r = cuerpos()[1];
    const visto = {};
    if (r.tool_results) visto.tool_results = r.tool_results.map((x) => x.tool_call_id);
    if (r.confirm) visto.confirm = r.confirm.tool_call_id;
    assert.deepEqual(visto, esperado, caso);
  }
});

test('an unknown tool answers environment without a ledger event; a throwing tool is a result', async () => {
  const { mission, agent, ledger } = await montar();
  agent.registerTool(spec('x.rompe'), async () => { throw new Error('explotó'); });
  gw.mision = [[{ type: 'ui', calls: [{ id: '1', name: 'no.hay', arguments: {} }, { id: '2', name: 'x.rompe' }] }], [{ type: 'delta', text: 'ok' }]];
  await mission.send('x');
  const tr = cuerpos()[1].tool_results;
  assert.deepEqual(tr[0], { tool_call_id: '1', name: 'no.hay', duration_ms: 0, error_class: 'environment', result: { ok: false, error: 'Capacidad no instalada en este equipo: no.hay' } });
  assert.deepEqual([tr[1].error_class, tr[1].result], ['environment', { ok: false, error: 'explotó' }]);
  assert.deepEqual(ledger.entries().map((e) => [e.kind, e.tool, e.error_class]), [['tool_error', 'x.rompe', 'environment']]);
});

test('confirmations resume with the decision and are recorded after it, with it', async () => {
  const casos = [
    [{ ok: true, all: true, includeDangerous: true }, { approve: true, all: true, include_dangerous: true }],
    [{ ok: true }, { approve: true, all: false, include_dangerous: false }],
    [{ ok: false }, { approve: false, all: false, include_dangerous: false }],
  ];
  for (const [respuesta, esperado] of casos) {
    gw.log.length = 0;
    gw.misionLegs = 0;
    const ui = uiGrabadora({ confirmar: [respuesta] });
    const { mission, ledger } = await montar({ ui });
    gw.mision = [[{ type: 'confirm', tool_call_id: 'tc', tool: 'mail.send', risk: 'outbound', summary: 'Enviar correo a x' }], [{ type: 'delta', text: 'hecho' }]];
    await mission.send('manda');
    assert.deepEqual(cuerpos()[1].confirm, { tool_call_id: 'tc', ...esperado });
    const pedido = ui.de('confirm')[0][1];
    assert.deepEqual(pedido, { title: 'Va a publicar o enviar contenido', desc: 'Enviar correo a x', reason: 'Esta acción publica o envía contenido fuera de tu equipo.', risk: 'outbound', dangerous: true, askMode: false });
    const i = ui.nombres();
    assert.ok(i.indexOf('workPause') < i.indexOf('confirm') && i.indexOf('confirm') < i.indexOf('workResume'));
    const [ev] = ledger.entries();
    assert.deepEqual([ev.kind, ev.tool, ev.ok, ev.target_display], ['confirm', 'mail.send', esperado.approve, 'Enviar correo a x']);
    assert.equal(ev.error_class, esperado.approve ? null : 'permission');
  }
});

test('the 40th leg asking to resume ends the turn with the text gathered', async () => {
  const { mission, agent } = await montar();
  agent.registerTool(spec('x.t'), async () => ({ ok: true }));
  gw.mision = (n) => [...(n === 0 ? [{ type: 'delta', text: 'avance' }] : []), { type: 'ui', calls: [{ id: 'c' + n, name: 'x.t', arguments: {} }] }];
  const r = await mission.send('eterno');
  assert.deepEqual([r.ok, r.text], [true, 'avance']);
  assert.equal(gw.misionLegs, MAX_LEGS);
});

test('an error event without text fails the turn; after a text the turn is good', async () => {
  const a = await montar();
  gw.mision = [[{ type: 'error', message: 'sin saldo' }]];
  assert.deepEqual(await a.mission.send('x'), { ok: false, error: 'sin saldo' });
  gw.misionLegs = 0;
  gw.mision = [[{ type: 'error' }]];
  assert.deepEqual(await a.mission.send('x'), { ok: false, error: 'el gateway cerró el turno con error' });
  assert.deepEqual(a.ui.de('error').map((c) => c[1]), ['sin saldo', 'el gateway cerró el turno con error']);
  gw.misionLegs = 0;
  gw.mision = [[{ type: 'delta', text: 'algo' }, { type: 'error', message: 'tarde' }]];
  const r = await a.mission.send('x');
  assert.deepEqual([r.ok, r.text], [true, 'algo']);
});

test('busy, stop during a stream, and the end-of-turn calls', async () => {
  const narr = [];
  const narrador = new Proxy({}, { get: (_, n) => (...a) => narr.push([n, ...a]) });
  const { mission, ui, turnos } = await montar({ narrador });
  gw.mision = [{ eventos: [{ type: 'session', session_id: 's9' }, { type: 'delta', text: 'uno' }, { type: 'delta', text: 'dos' }], cortes: [60, 90], pausa: 5000 }];
  const p = mission.send('largo');
  assert.deepEqual(await mission.send('otro'), { ok: false, error: 'Hay una misión en curso.' });
  // stop once the stream is certainly in the middle: the session arrived, the rest waits seconds away
  for (let i = 0; i < 1000 && !turnos.length; i++) await esperar(5);
  assert.equal(mission.stop(), true);
  assert.deepEqual(await p, { ok: false, aborted: true });
  assert.equal(ui.de('assistantDone').at(-1)[1], '⏹ Detenido.');
  assert.deepEqual(turnos, [['abre', 's9'], ['cierra', 's9']]);
  assert.deepEqual(ui.nombres().slice(-2), ['workEnd', 'setBusy']);
  assert.deepEqual(narr.map((x) => x[0]).at(-1), 'finTurno');
  assert.equal(mission.busy, false);
  assert.equal(mission.sessionId, 's9');
});

test('the mission headers go on every leg; delta goes to the narrator with its index', async () => {
  const narr = [];
  const narrador = { mensaje: (...a) => narr.push(['mensaje', ...a]), narrar: (...a) => narr.push(['narrar', ...a]) };
  const { mission, agent } = await montar({ narrador });
  agent.registerTool(spec('x.t'), async () => ({ ok: true }));
  gw.mision = [[{ type: 'session', session_id: 's2' }, { type: 'delta', text: 'a' }, { type: 'ui', calls: [{ id: '1', name: 'x.t' }] }], [{ type: 'delta', text: 'b' }]];
  await mission.send('x', { mision: { id: 'M7', step: 3 } });
  for (const e of gw.peticiones('/api/v1/runtime/chat')) {
    assert.equal(e.headers['x-zova-mission'], 'M7');
    assert.equal(e.headers['x-zova-mission-step'], '3');
  }
  assert.deepEqual(narr, [['mensaje', 'a', { indice: 1, sessionId: 's2', turno: 1 }], ['mensaje', 'b', { indice: 2, sessionId: 's2', turno: 1 }], ['narrar', 'b', 's2', 1]]);
});

test('portal credentials never reach the ledger, the narrator or the chat', async () => {
  const vistos = [];
  const narrador = { evento: (ev) => vistos.push(JSON.stringify(ev)) };
  const ui = uiGrabadora();
  const { mission, agent, ledger } = await montar({ ui, narrador });
  let recibida = null;
  agent.registerTool(spec('navegador.consultar'), async (a) => { recibida = a.credencial; return { ok: false, error: 'login falló para ana / Cl4ve-S3creta' }; },
    { pack: 'navegador', risk: 'sensitive', describe: (a) => 'Consultar ' + a.receta + ' con ' + a.credencial.password });
  gw.mision = [[{ type: 'ui', calls: [{ id: '1', name: 'navegador.consultar', arguments: { receta: 'sii', target: 'portal Cl4ve-S3creta', credencial: { usuario: 'ana', password: 'Cl4ve-S3creta' } } }] }], [{ type: 'delta', text: 'ok' }]];
  await mission.send('consulta');
  assert.deepEqual(recibida, { usuario: 'ana', password: 'Cl4ve-S3creta' });
  const todo = JSON.stringify(ledger.entries()) + vistos.join('') + JSON.stringify(ui.llamadas);
  assert.ok(!todo.includes("Cl4ve-S3creta"), todo);
  assert.equal(ledger.entries()[0].error_detail, 'login falló para ana / [oculto]');
});

test('fan-out: at most the allowed lanes at once, refusals and contradictions', async () => {
  let vivos = 0;
  let maximo = 0;
  const o = createOrquestador({
    maxTareas: 2,
    crearCarril: (t) => ({
      etiqueta: t === 'c' ? undefined : 'L' + t,
      ejecutar: async () => {
        vivos++; maximo = Math.max(maximo, vivos);
        await esperar(10);
        vivos--;
        if (t === 'c') throw new Error('cayó');
        if (t === 'd') return { ok: false };
        if (t === 'e') return { aplazado: true };
        return { ok: true, resumen: 'r' + t, output: { total: t === 'a' ? 100 : 120, summary: 'x' } };
      },
    }),
  });
  const p = o.ejecutar(['a', 'b', 'c', 'd', 'e', ''], { hechos: {} });
  assert.deepEqual(await o.ejecutar(['z']), { ok: false, error: 'Ya hay un lote en curso en este equipo.' });
  const r = await p;
  assert.equal(maximo, 2);
  assert.equal(r.ok, false);
  assert.deepEqual(r.carriles.map((c) => [c.id, c.etiqueta, c.estado, c.error]), [
    ['c1', 'La', 'ok', null], ['c2', 'Lb', 'ok', null], ['c3', 'Tarea 3', 'error', 'cayó'], ['c4', 'Ld', 'error', 'sin detalle'], ['c5', 'Le', 'aplazado', null],
  ]);
  assert.equal(r.espera_recurso_s, 0);
  assert.deepEqual(r.contraste.contradicciones, [{ campo: 'total', valores: [{ valor: '100', quienes: ['La'] }, { valor: '120', quienes: ['Lb'] }] }]);
  assert.deepEqual(o.plan().map((s) => s.status), ['ok', 'ok', 'error', 'error', 'skipped']);
  assert.deepEqual(await o.ejecutar([]), { ok: true, carriles: [], ms: 0 });
  const sinSaldo = createOrquestador({ maxTareas: 'x', crearCarril: () => ({}), presupuesto: async () => ({ ok: false }) });
  assert.deepEqual(await sinSaldo.ejecutar(['a']), { ok: false, error: 'Sin saldo para este lote.', saldo: true });
  assert.equal(esAbanico(['a', 'b'], 2), true);
  assert.equal(esAbanico(['a', 'b'], 1), false);
  assert.equal(contrastar([{ estado: 'ok', id: 'x', datos: { v: ' 1 ' } }], { v: '1' }).coinciden, true);
});

test('each lane runs its own mission client and agent, so lanes do not refuse each other', async () => {
  const store = storeMemoria({ device_id: 'dev-1' });
  const tk = gw.emitirTokens();
  await store.set('access', tk.access_token);
  await store.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: gw.url, store });
  const ledger = createLedger({ transport, store, deviceId: 'dev-1' });
  gw.mision = async (n, body) => ({ eventos: [{ type: 'delta', text: 'hecho: ' + body.message }], pausa: 30, cortes: [10] });
  const agentes = new Set();
  const o = createOrquestador({
    maxTareas: 3,
    crearCarril: carrilesDeMision({
      crearAgente: () => { const a = createAgent({ transport, store }); agentes.add(a); return a; },
      crearMision: (agent) => createMission({ transport, agent, ledger, store }),
    }),
  });
  const r = await o.ejecutar([{ id: 'p1', mensaje: 'uno', mision: { id: 'M', step: 1 } }, { id: 'p2', mensaje: 'dos', mision: { id: 'M', step: 2 } }, { id: 'p3', mensaje: 'tres' }]);
  assert.equal(r.ok, true, JSON.stringify(r.carriles));
  assert.deepEqual(r.carriles.map((c) => c.resumen), ['hecho: uno', 'hecho: dos', 'hecho: tres']);
  assert.equal(agentes.size, 3);
  const pasos = gw.peticiones('/api/v1/runtime/chat').map((e) => e.headers['x-zova-mission-step']).sort();
  assert.deepEqual(pasos, ['1', '2', undefined].sort());
});

test('a stream cut by the server fails the turn and still closes it', async () => {
  const { mission, ui } = await montar();
  gw.mision = [{ eventos: [{ type: 'delta', text: 'a medias' }, { type: 'delta', text: 'nunca' }], cortes: [12], abortarTras: 1 }];
  const r = await mission.send('x');
  assert.equal(r.ok, false);
  assert.equal(typeof r.error, 'string');
  assert.equal(ui.de('error').length, 1);
  assert.deepEqual(ui.nombres().slice(-2), ['workEnd', 'setBusy']);
  assert.equal(mission.busy, false);
});

test('a turn over a dead network says so in Spanish, naming the server, never the engine\'s own words', async () => {
  const store = storeMemoria({ device_id: 'dev-1', access: 'a', refresh: 'r' });
  const base = 'https://gw.ejemplo.com';
  // What the web engine rejects fetch with when nothing answers.
  const transport = createTransport({ baseUrl: base, store, fetchImpl: async () => { throw new TypeError('Load failed'); } });
  const esperado = `No se pudo conectar con «${base}». Revisa tu conexión y vuelve a intentarlo.`;
  for (const conHerramientas of [true, false]) {
    const ui = uiGrabadora();
    const agent = createAgent({ transport, ui, store });
    const mission = createMission({ transport, agent, ui, store });
    const r = conHerramientas ? await mission.send('hola', { tools: [{ name: 'files.list_dir' }] }) : await agent.send('hola');
    assert.equal(r.ok, false);
    assert.equal(r.error, esperado);
    assert.deepEqual(ui.de('error').map((c) => c[1]), [esperado]);
  }
});
