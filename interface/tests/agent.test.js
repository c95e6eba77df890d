import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createAgent, needsConfirmation, inicioConservado, SIN_PASOS, TEXTO_LIMITE_PASOS } from '../src/core/agent.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria, uiGrabadora } from './ayuda.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
beforeEach(() => { gw.modelo = []; gw.modeloLlamadas = 0; gw.log.length = 0; });

async function montar({ ui = uiGrabadora(), config = {} } = {}) {
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  await store.set('access', tk.access_token);
  await store.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: gw.url, store });
  const agent = createAgent({ transport, ui, store, config: { systemPrompt: () => 'Eres ZOVA', ...config } });
  return { agent, ui, store };
}
const spec = (name) => ({ type: 'function', function: { name, description: name, parameters: { type: 'object', properties: {} } } });
const llamada = (id, name, args) => ({ id, name, arguments: args });

test('a message with a tool call runs the tool and feeds the result back', async () => {
  const { agent, ui } = await montar();
  const vistos = [];
  agent.registerTool(spec('files.read_file'), async (a) => { vistos.push(a); return { ok: true, text: 'contenido', _undo: 'x' }; },
    { pack: 'files', describe: (a) => 'Leer ' + a.path });
  gw.modelo = [{ tool_calls: [llamada('c1', 'files.read_file', { path: '/a' })] }, { texto: 'Listo: contenido', usage: { cost_usd: 0.5 } }];
  const r = await agent.send('lee /a');
  assert.deepEqual(r, { ok: true, text: 'Listo: contenido' });
  assert.deepEqual(vistos, [{ path: '/a' }]);
  const segunda = gw.log[1].body;
  const tool = segunda.messages.find((m) => m.role === 'tool');
  assert.equal(tool.tool_call_id, 'c1');
  assert.deepEqual(JSON.parse(tool.content), { ok: true, text: 'contenido' });
  assert.equal(segunda.messages[0].content, 'Eres ZOVA');
  assert.ok(gw.log[0].body.tools.some((t) => t.function.name === 'ask_user'));
  assert.equal(ui.de('action')[0][2].estado[0], 'ok');
  assert.equal(agent.sessionCostUsd, 0.5);
  assert.deepEqual(ui.nombres().slice(0, 3), ['setBusy', 'userMessage', 'workBegin']);
  assert.deepEqual(ui.nombres().slice(-2), ['workEnd', 'setBusy']);
  assert.equal(agent.busy, false);
});

test('busy and empty messages are refused', async () => {
  const { agent } = await montar();
  assert.deepEqual(await agent.send('  '), { ok: false, error: 'Mensaje vacío.' });
  gw.modelo = [{ texto: 'a' }];
  const p = agent.send('hola');
  assert.deepEqual(await agent.send('otra'), { ok: false, error: 'Hay un turno en curso.' });
  await p;
});

test('unknown tools and arguments that are not JSON', async () => {
  const { agent } = await montar();
  let recibido = null;
  agent.registerTool(spec('x.t'), async (a) => { recibido = a; });
  gw.modelo = (n) => (n === 0 ? { json: { message: { role: 'assistant', content: null, tool_calls: [
    { id: 'a', type: 'function', function: { name: 'x.t', arguments: '{roto' } },
    { id: 'b', type: 'function', function: { name: 'no.existe', arguments: '{}' } }] } } } : { texto: 'fin' });
  await agent.send('hola');
  assert.deepEqual(recibido, {});
  const tools = gw.log[1].body.messages.filter((m) => m.role === 'tool').map((m) => JSON.parse(m.content));
  assert.deepEqual(tools, [{ ok: true }, { ok: false, error: 'Herramienta no disponible en este equipo: no.existe' }]);
});

test('the 41st model call is the closing call without tools', async () => {
  const { agent, ui } = await montar();
  agent.registerTool(spec('x.t'), async () => ({ ok: true }));
  gw.modelo = (n) => (n < 40 ? { tool_calls: [llamada('c' + n, 'x.t', {})] } : { texto: '' });
  const r = await agent.send('sin fin');
  assert.deepEqual(r, { ok: true, text: SIN_PASOS });
  assert.equal(gw.modeloLlamadas, 41);
  const ultima = gw.log.at(-1).body;
  assert.equal(ultima.tools, undefined);
  assert.ok(ultima.messages.some((m) => m.role === 'system' && m.content === TEXTO_LIMITE_PASOS));
  assert.equal(ui.de('assistantDone').at(-1)[1], SIN_PASOS);
});

test('stopping during a tool call seals every pending call and ends aborted', async () => {
  const { agent, ui } = await montar();
  let empezado;
  const enMarcha = new Promise((r) => { empezado = r; });
  agent.registerTool(spec('x.lento'), () => new Promise((res, rej) => {
    empezado();
    setTimeout(() => rej(Object.assign(new Error('parado'), { name: 'AbortError' })), 30);
  }));
  gw.modelo = [{ tool_calls: [llamada('c1', 'x.lento', {}), llamada('c2', 'x.lento', {})] }];
  const p = agent.send('haz');
  await enMarcha;
  assert.equal(agent.stop(), true);
  assert.deepEqual(await p, { ok: false, aborted: true });
  const h = agent.history;
  const ids = h.filter((m) => m.role === 'tool').map((m) => m.tool_call_id);
  assert.deepEqual(ids.sort(), ['c1', 'c2']);
  assert.equal(h.at(-1).content, '⏹ El usuario detuvo esta tarea.');
  assert.equal(ui.de('assistantDone').at(-1)[1], '⏹ Detenido.');
  assert.equal(agent.stop(), false);
});

test('confirmations: approval of the task skips overwrites but not deletes unless extended', async () => {
  const ui = uiGrabadora({ confirmar: [{ ok: true, all: true }, { ok: true }] });
  const { agent } = await montar({ ui });
  const hechos = [];
  agent.registerTool(spec('f.sobre'), async () => { hechos.push('sobre'); }, { risk: 'overwrite', precheck: () => ({ needsConfirm: true }) });
  agent.registerTool(spec('f.borrar'), async () => { hechos.push('borrar'); }, { risk: 'destructive' });
  gw.modelo = [{ tool_calls: [llamada('1', 'f.sobre', {}), llamada('2', 'f.sobre', {}), llamada('3', 'f.borrar', {})] }, { texto: 'ok' }];
  await agent.send('haz');
  assert.deepEqual(hechos, ['sobre', 'sobre', 'borrar']);
  const c = ui.de('confirm').map((x) => x[1]);
  assert.equal(c.length, 2);
  assert.deepEqual([c[0].title, c[0].reason, c[0].dangerous], ['Va a sobrescribir contenido existente', 'Se sobrescribirá contenido existente.', false]);
  assert.deepEqual([c[1].title, c[1].reason, c[1].dangerous], ['Acción destructiva (borra contenido)', 'Acción destructiva.', true]);
  // the next message asks again
  const ui2 = uiGrabadora({ confirmar: [{ ok: false }] });
  const m2 = await montar({ ui: ui2 });
  m2.agent.registerTool(spec('f.borrar'), async () => { hechos.push('nunca'); }, { risk: 'destructive' });
  gw.modelo = [{ tool_calls: [llamada('1', 'f.borrar', {})] }, { texto: 'ok' }];
  gw.modeloLlamadas = 0;
  await m2.agent.send('borra');
  assert.ok(!hechos.includes('nunca'));
  const t = gw.log.at(-1).body.messages.find((m) => m.role === 'tool');
  assert.deepEqual(JSON.parse(t.content), { ok: false, error: 'El usuario no autorizó esta acción.' });
});

test('the confirmation rule table', async () => {
  const base = { turnApproveAll: false, turnApproveDangerous: false, autonomyMode: 'auto', agent: {} };
  const casos = [
    [{ risk: 'safe' }, { autonomyMode: 'ask' }, null],
    [{ risk: 'overwrite', precheck: () => ({ needsConfirm: false }) }, { autonomyMode: 'ask' }, 'Modo «preguntar antes de actuar» activo.'],
    [{ risk: 'overwrite', precheck: () => { throw new Error('x'); } }, {}, null],
    [{ risk: 'overwrite' }, {}, null],
    [{ risk: 'overwrite', precheck: () => ({ needsConfirm: true, reason: 'r' }) }, {}, 'r'],
    [{ risk: 'outbound' }, {}, 'Esta acción publica o envía contenido fuera de tu equipo.'],
    [{ risk: 'sensitive' }, { turnApproveAll: true }, 'Acción sensible.'],
    [{ risk: 'sensitive' }, { turnApproveAll: true, turnApproveDangerous: true }, null],
    [{ risk: 'otra' }, {}, 'Acción sensible.'],
  ];
  for (const [tool, st, razon] of casos) {
    const r = await needsConfirmation(tool, {}, { ...base, ...st });
    assert.equal(r ? r.reason : null, razon, JSON.stringify([tool.risk, st]));
  }
});

test('"always" switches autonomy to auto and stores it', async () => {
  const ui = uiGrabadora({ confirmar: [{ always: true }] });
  const { agent, store } = await montar({ ui, config: { autonomyMode: 'ask' } });
  agent.registerTool(spec('f.w'), async () => ({ ok: true }), { risk: 'overwrite' });
  gw.modelo = [{ tool_calls: [llamada('1', 'f.w', {}), llamada('2', 'f.w', {})] }, { texto: 'ok' }];
  await agent.send('x');
  assert.equal(ui.de('confirm').length, 1);
  assert.equal(agent.autonomyMode, 'auto');
  assert.equal(await store.get('autonomy'), 'auto');
});

test('compaction keeps the last 8 messages, and more when a tool result would lose its call', async () => {
  const h = (roles) => roles.map((r, i) => ({ role: r, content: 'm' + i, ...(r === 'tool' ? { tool_call_id: 'c' } : {}) }));
  const once = h(['user', 'assistant', 'user', 'assistant', 'user', 'assistant', 'user', 'assistant', 'user', 'assistant', 'user']);
  assert.equal(inicioConservado(once), 3);
  const conTools = h(['user', 'assistant', 'user', 'assistant', 'tool', 'tool', 'tool', 'tool', 'tool', 'tool', 'tool', 'user']);
  assert.equal(conTools[inicioConservado(conTools)].role, 'assistant');

  const { agent } = await montar({ config: { contextLimit: 100 } });
  agent.registerTool(spec('x.t'), async () => ({ ok: true, d: 'x'.repeat(300) }));
  // eleven calls in one reply: the tail of 8 would begin with a tool result
  const calls = Array.from({ length: 11 }, (_, i) => llamada('k' + i, 'x.t', {}));
  gw.modelo = [{ tool_calls: calls }, { texto: 'resumen breve' }, { texto: 'fin' }];
  await agent.send('larga');
  const compact = gw.log[1];
  assert.equal(compact.headers['x-zova-action'], 'compact');
  assert.equal(compact.body.temperature, 0);
  const enviados = gw.log[2].body.messages;
  assert.equal(enviados[1].content, 'RESUMEN DE LA CONVERSACIÓN PREVIA:\nresumen breve');
  const primeraNoSistema = enviados.find((m) => m.role !== 'system');
  assert.equal(primeraNoSistema.role, 'assistant');
  for (const m of enviados.filter((x) => x.role === 'tool')) {
    assert.ok(enviados.some((a) => a.tool_calls && a.tool_calls.some((c) => c.id === m.tool_call_id)), 'every tool result keeps its call');
  }
});

test('a history of 10 is never compacted; a failed summary still cuts', async () => {
  const { agent } = await montar({ config: { contextLimit: 10 } });
  agent.restore(Array.from({ length: 9 }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: 'x'.repeat(100) })));
  gw.modelo = [{ texto: 'a' }];
  await agent.send('diez');
  assert.equal(gw.modeloLlamadas, 1);
  gw.modelo = [{ status: 500 }, { texto: 'b' }];
  gw.modeloLlamadas = 0;
  await agent.send('once');
  assert.equal(agent.history.length, 9); // 8 kept + the reply
  assert.equal(agent.compactedNote, null);
});

test('ask_user pauses the card and answers the choice, or stop when nothing was chosen', async () => {
  const ui = uiGrabadora({ preguntas: ['Word'] });
  const { agent } = await montar({ ui });
  gw.modelo = [{ tool_calls: [llamada('q', 'ask_user', { question: '¿Formato?', options: ['Word', 'PDF'] })] },
    { tool_calls: [llamada('q2', 'ask_user', { question: '¿Otra?', options: ['a', 'b'] })] }, { texto: 'ok' }];
  await agent.send('informe');
  const tools = gw.log[2].body.messages.filter((m) => m.role === 'tool').map((m) => JSON.parse(m.content));
  assert.deepEqual(tools, [{ ok: true, answer: 'Word' }, { ok: false, error: 'El usuario detuvo la generación.' }]);
  assert.ok(ui.nombres().includes('workPause') && ui.nombres().includes('workResume'));
  assert.equal(ui.de('action')[0][1], 'Preguntar: ¿Formato?');
});

test('context goes first as a system message, cut to 4000 characters; restore keeps user and assistant text', async () => {
  const { agent } = await montar({ config: { buildContext: async () => 'c'.repeat(5000) } });
  assert.equal(agent.restore([{ role: 'user', content: 'a' }, { role: 'tool', content: 'x' }, { role: 'assistant', content: '' }, { role: 'assistant', content: 'b' }]), 2);
  gw.modelo = [{ texto: 'r' }];
  await agent.send('hola');
  const msgs = gw.log[0].body.messages;
  assert.equal(msgs[3].role, 'system');
  assert.equal(msgs[3].content.length, 4000);
  assert.equal(msgs[4].content, 'hola');
});

test('a gateway failure ends the turn with its text', async () => {
  const { agent, ui } = await montar();
  gw.modelo = [{ status: 429, detail: 'Sin saldo' }];
  const r = await agent.send('hola');
  assert.equal(r.ok, false);
  assert.equal(r.error, 'Sin saldo');
  assert.equal(ui.de('error')[0][1], 'Sin saldo');
});

test('registry: replace by name, remove a pack, specs in registration order', async () => {
  const { agent } = await montar();
  agent.registerTool(spec('files.a'), async () => {}, { pack: 'files' });
  agent.registerTool(spec('web.b'), async () => {}, { pack: 'web' });
  agent.registerTool(spec('files.c'), async () => {}, { pack: 'files', risk: 'overwrite' });
  assert.deepEqual(agent.toolSpecs().map((s) => s.function.name), ['ask_user', 'files.a', 'web.b', 'files.c']);
  agent.unregisterPack('files');
  assert.deepEqual(agent.toolSpecs().map((s) => s.function.name), ['ask_user', 'web.b']);
  assert.equal(agent.hasTool('files.c'), false);
  agent.ledgerAdd('/A/B.docx');
  assert.equal(agent.ledgerHas('/a/b.DOCX'), true);
});
