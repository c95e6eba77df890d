import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createLedger, canonical, verificarCadena, MAX_QUEUE } from '../src/core/ledger.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria } from './ayuda.js';

const sha = (t) => createHash('sha256').update(t, 'utf8').digest('hex');
const firmante = { signEvent: async (h) => 'firma:' + h.slice(0, 8) };

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
beforeEach(() => { gw.ledger = null; gw.eventosRecibidos = []; gw.lotes = []; gw.log.length = 0; });

async function conSesion() {
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  await store.set('access', tk.access_token);
  await store.set('refresh', tk.refresh_token);
  return { store, transport: createTransport({ baseUrl: gw.url, store }) };
}

test('the first event starts the chain and the second hashes over the first', async () => {
  const l = createLedger({ platform: firmante });
  const a = await l.record({ kind: 'tool_exec', pack: 'files', tool: 'files.read_file', risk: 'safe', target: '/a', durationMs: 12.6 });
  const b = await l.record({ kind: 'tool_error', tool: 'x', ok: false, errorClass: 'environment', errorDetail: 'e'.repeat(400) });
  assert.equal(a.seq, 1);
  assert.equal(a.prev_hash, null);
  assert.equal(a.event_hash, sha(canonical(a)));
  assert.equal(b.prev_hash, a.event_hash);
  assert.equal(b.event_hash, sha(canonical(b) + a.event_hash));
  assert.equal(a.signature, 'firma:' + a.event_hash.slice(0, 8));
  assert.equal(a.duration_ms, 13);
  assert.match(a.event_id, /^[0-9a-f]{32}$/);
  assert.equal(b.error_detail.length, 300);
  assert.deepEqual(await verificarCadena([a, b]), { ok: true });
  const alterado = { ...a, tool: 'otra' };
  assert.equal((await verificarCadena([alterado, b])).ok, false);
  assert.equal((await verificarCadena([a, { ...b, seq: 3 }])).ok, false);
});

test('the canonical text: eleven sorted fields, escapes, unhashed fields left out', async () => {
  const ev = { duration_ms: 5, error_class: null, event_id: 'e', kind: 'k', ok: true, pack: null, risk: 'safe', seq: 2,
    target_hash: null, tool: 'a"\\\n\u0001é', ts: 't', session_id: 's', target_display: 'x', error_detail: 'd' };
  assert.equal(canonical(ev),
    '{"duration_ms":5,"error_class":null,"event_id":"e","kind":"k","ok":true,"pack":null,"risk":"safe","seq":2,"target_hash":null,"tool":"a\\"\\\\\\n\\u0001é","ts":"t"}');
  assert.equal(canonical({ ...ev, session_id: 'otra', target_display: 'y', error_detail: 'z' }), canonical(ev));
});

test('a long target is hashed whole and shown cut', async () => {
  const l = createLedger();
  const t = 'x'.repeat(1000);
  const ev = await l.record({ kind: 'tool_exec', target: t });
  assert.equal(ev.target_hash, sha(t));
  assert.equal(ev.target_display.length, 300);
  assert.equal(ev.signature, null);
});

test('records made at once stay one chain', async () => {
  const l = createLedger();
  const evs = await Promise.all(Array.from({ length: 20 }, (_, i) => l.record({ kind: 'tool_exec', tool: 't' + i })));
  assert.deepEqual(evs.map((e) => e.seq), Array.from({ length: 20 }, (_, i) => i + 1));
  assert.deepEqual(await verificarCadena(evs), { ok: true });
});

test('the 5001st queued event drops the oldest and counts it', async () => {
  const l = createLedger();
  for (let i = 0; i < MAX_QUEUE + 1; i++) await l.record({ kind: 'tool_exec' });
  assert.equal(l.pending, MAX_QUEUE);
  assert.equal(l.dropped, 1);
  assert.equal(l.entries().length, 200);
  assert.equal(l.entries(1)[0].seq, MAX_QUEUE + 1);
});

test('all 5000 waiting events and the person\'s list survive a restart, each entry under the cache limit', async () => {
  const store = storeMemoria();
  const l = createLedger({ store });
  const largo = { kind: 'tool_exec', tool: 'files.write_file', target: '/home/ana/Documentos/' + 'ñ'.repeat(280), errorDetail: 'd'.repeat(300) };
  for (let i = 0; i < MAX_QUEUE; i++) await l.record(largo);
  assert.ok([...store.m.values()].every((v) => Buffer.byteLength(v) <= 524288));
  const l2 = createLedger({ store });
  await l2.load();
  assert.deepEqual([l2.seq, l2.pending, l2.dropped, l2.entries(MAX_QUEUE).length], [MAX_QUEUE, MAX_QUEUE, 0, MAX_QUEUE]);
  // Only a full queue drops, oldest first; the chain goes on from the restored head.
  const sig = await l2.record({ kind: 'tool_exec' });
  assert.deepEqual([sig.seq, sig.prev_hash, l2.pending, l2.dropped], [MAX_QUEUE + 1, l.entries(1)[0].event_hash, MAX_QUEUE, 1]);
  const enviados = [];
  l2.setDevice('d');
  const transport = { authed: async (_r, { body }) => { const ev = JSON.parse(body).events; enviados.push(...ev); return { ok: true, json: async () => ({ accepted: ev.length }) }; } };
  const l3 = createLedger({ store, transport, deviceId: 'd' });
  await l3.load();
  await l3.flush();
  assert.deepEqual([enviados.length, enviados[0].seq, enviados.at(-1).seq], [MAX_QUEUE, 2, MAX_QUEUE + 1]);
  assert.deepEqual(await verificarCadena(enviados, enviados[0].prev_hash), { ok: true });
});

// The store dies after `escrituras` writes of the step: what is on disk at that moment is all a restart sees.
function storeQueMuere() {
  const base = storeMemoria();
  let restantes = Infinity;
  return {
    base,
    morirTras(n) { restantes = n; },
    async get(k) { return base.get(k); },
    async set(k, v) { if (restantes-- > 0) await base.set(k, v); },
    async del(k) { if (restantes-- > 0) await base.del(k); },
  };
}

test('a crash between any two writes never repeats a seq nor forks the chain', async () => {
  const subidos = (eventos) => ({
    authed: async (_r, { body }) => { const ev = JSON.parse(body).events; eventos.push(...ev); return { ok: true, json: async () => ({ accepted: ev.length }) }; },
  });
  const pasos = {
    record: (l) => l.record({ kind: 'nuevo' }),
    flush: (l) => l.flush(),
  };
  for (const [nombre, paso] of Object.entries(pasos)) {
    for (let tras = 0; tras < 12; tras++) {
      const store = storeQueMuere();
      const vistos = [];
      const l = createLedger({ store, transport: subidos(vistos), deviceId: 'd' });
      for (let i = 0; i < 250; i++) await l.record({ kind: 'x', target: 't' + i });
      store.morirTras(tras);
      await paso(l);
      const conocidos = new Map(l.entries(300).map((e) => [e.seq, e]));
      const enviados = [];
      const l2 = createLedger({ store: store.base, transport: subidos(enviados), deviceId: 'd' });
      await l2.load();
      const sig = await l2.record({ kind: 'tras' });
      const caso = `${nombre}, ${tras} writes`;
      assert.equal(sig.prev_hash, conocidos.get(sig.seq - 1).event_hash, caso);
      await l2.flush();
      // The gateway never sees two events with one seq, and what was not uploaded before the crash still goes.
      const porSeq = new Map();
      for (const e of [...vistos, ...enviados]) {
        assert.equal(porSeq.get(e.seq) ?? e.event_id, e.event_id, caso + ' forked at ' + e.seq);
        porSeq.set(e.seq, e.event_id);
      }
      for (const e of conocidos.values()) if (e.seq < sig.seq) assert.ok(porSeq.has(e.seq), caso + ' lost ' + e.seq);
    }
  }
});

test('a state entry left behind by a lost write is overtaken by the pieces it names', async () => {
  const store = storeMemoria();
  const l = createLedger({ store });
  await l.record({ kind: 'a' });
  const viejo = store.m.get('ledger_state');
  const ev2 = await l.record({ kind: 'b' });
  store.m.set('ledger_state', viejo); // the second write of the pair was lost
  const l2 = createLedger({ store });
  await l2.load();
  const ev3 = await l2.record({ kind: 'c' });
  assert.equal(ev3.seq, 3);
  assert.equal(ev3.prev_hash, ev2.event_hash);
});

test('an unreadable chain is quarantined, never discarded, and the restart is recorded', async () => {
  const store = storeMemoria({ ledger_state: '{roto', ledger_cabeza: '{"seq":9,"prevHash":"ab"}' });
  const l = createLedger({ store, now: () => new Date('2026-12-14T10:11:12.345Z') });
  await l.load();
  const clave = 'ledger_corrupto_20261214T101112345Z';
  assert.ok(clave.length <= 40);
  assert.equal(store.m.get(clave), '{roto');
  const [ev] = l.entries();
  assert.equal(ev.seq, 1);
  assert.equal(ev.prev_hash, null);
  assert.deepEqual([ev.kind, ev.tool, ev.ok, ev.error_class], ['ledger', 'chain_reset', false, 'estado_ilegible']);
  assert.equal(ev.error_detail, 'cadena anterior en cuarentena: ' + clave);
});

test('a store that fails on everything never stops the ledger', async () => {
  const roto = { get: async () => { throw new Error('x'); }, set: async () => { throw new Error('x'); } };
  const l = createLedger({ store: roto });
  await l.load();
  assert.equal((await l.record({ kind: 'k' })).seq, 1);
});

test('upload in batches of 100 with accepted and duplicates', async () => {
  const { transport } = await conSesion();
  const l = createLedger({ transport, deviceId: 'dev-1' });
  for (let i = 0; i < 250; i++) await l.record({ kind: 'tool_exec' });
  assert.deepEqual(await l.flush(), { sent: 250, pending: 0 });
  assert.deepEqual(gw.lotes, [100, 100, 50]);
  assert.equal(gw.log[0].body.device_id, 'dev-1');
  assert.deepEqual(await verificarCadena(gw.eventosRecibidos), { ok: true });
  gw.ledger = { accepted: 60, duplicates: 40 };
  for (let i = 0; i < 100; i++) await l.record({ kind: 'x' });
  assert.deepEqual(await l.flush(), { sent: 100, pending: 0 });
});

test('nothing accepted stops without removing; a refusal or no device keeps the queue', async () => {
  const { transport } = await conSesion();
  const l = createLedger({ transport });
  for (let i = 0; i < 3; i++) await l.record({ kind: 'x' });
  assert.deepEqual(await l.flush(), { sent: 0, pending: 3 });
  assert.equal(gw.lotes.length, 0);
  l.setDevice('dev-1');
  gw.ledger = { accepted: 0, duplicates: 0 };
  assert.deepEqual(await l.flush(), { sent: 0, pending: 3 });
  assert.equal(gw.lotes.length, 1);
  gw.ledger = { status: 500 };
  assert.deepEqual(await l.flush(), { sent: 0, pending: 3 });
  const sinRed = createLedger({ transport: createTransport({ baseUrl: 'http://127.0.0.1:1', store: storeMemoria() }), deviceId: 'd' });
  await sinRed.record({ kind: 'x' });
  assert.deepEqual(await sinRed.flush(), { sent: 0, pending: 1 });
});

test('rejected events are set aside by id and no longer block later uploads', async () => {
  const { transport, store } = await conSesion();
  const l = createLedger({ transport, store, deviceId: 'dev-1' });
  const evs = [];
  for (let i = 0; i < 5; i++) evs.push(await l.record({ kind: 'x', tool: 't' + i }));
  const malo = evs[1].event_id;
  gw.ledger = (body) => {
    const ids = body.events.map((e) => e.event_id);
    const rejected = ids.filter((id) => id === malo);
    return { accepted: ids.length - rejected.length, duplicates: 0, rejected };
  };
  assert.deepEqual(await l.flush(), { sent: 4, pending: 0 });
  assert.deepEqual(l.apartados.map((e) => e.event_id), [malo]);
  assert.deepEqual(JSON.parse(store.m.get('ledger_apartados')).map((e) => e.event_id), [malo]);
  assert.deepEqual(gw.eventosRecibidos.map((e) => e.tool), ['t0', 't2', 't3', 't4']);
  await l.record({ kind: 'x', tool: 't5' });
  assert.deepEqual(await l.flush(), { sent: 1, pending: 0 });
});

test('a batch with rejected events ends the pass after removing what was done; the next pass goes on', async () => {
  const { transport } = await conSesion();
  const l = createLedger({ transport, deviceId: 'dev-1' });
  const evs = [];
  for (let i = 0; i < 150; i++) evs.push(await l.record({ kind: 'x' }));
  const malo = evs[10].event_id;
  gw.ledger = (body) => {
    const ids = body.events.map((e) => e.event_id);
    const rejected = ids.filter((id) => id === malo);
    return { accepted: ids.length - rejected.length, duplicates: 0, rejected };
  };
  assert.deepEqual(await l.flush(), { sent: 99, pending: 50 });
  assert.deepEqual(gw.lotes, [100]);
  assert.deepEqual(l.apartados.map((e) => e.event_id), [malo]);
  assert.deepEqual(await l.flush(), { sent: 50, pending: 0 });
  assert.deepEqual(gw.lotes, [100, 50]);
});

test('a flush asked while one runs waits for that same one', async () => {
  const { transport } = await conSesion();
  const l = createLedger({ transport, deviceId: 'dev-1' });
  for (let i = 0; i < 3; i++) await l.record({ kind: 'x' });
  const [a, b] = await Promise.all([l.flush(), l.flush()]);
  assert.deepEqual(a, { sent: 3, pending: 0 });
  assert.equal(a, b);
  assert.equal(gw.lotes.length, 1);
});
