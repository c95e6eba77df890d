import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createMcpManager, reconciliar, riesgoRuntime, nombreHerramienta,
  SIN_HOST, EN_MOVIL, SIN_RED, SIN_PACK, ERROR_REPORTADO, AVISO_INSTALAR, TROZO,
} from '../src/core/mcp-manager.js';
import { base64DeBytes } from '../src/comun/base64.js';

const politica = (mcp = true) => ({ packAllowed: (p) => p === 'mcp' && mcp });

// The native bridge as an in-memory computer: installed folders, running servers and one handler per tool.
function apiFalsa({ instalados = [], corriendo = [], herramientas = {}, iniciar = null } = {}) {
  const estado = new Map(instalados.map((s) => [s.key, { ...s }]));
  const vivos = new Set(corriendo);
  const registro = [];
  const trozos = [];
  let enVuelo = 0;
  const api = {
    registro, trozos, maxEnVuelo: 0,
    async status() {
      return [...estado.values()].map((s) => ({ key: s.key, version: s.version ?? null, sha256: s.sha256 ?? null, corriendo: vivos.has(s.key) }));
    },
    async start(key) { registro.push(`start ${key}`); if (vivos.has(key)) return false; vivos.add(key); return true; },
    async stop(key) { registro.push(`stop ${key}`); vivos.delete(key); return null; },
    async remove(key) { registro.push(`remove ${key}`); vivos.delete(key); estado.delete(key); return null; },
    async installBegin(key) { registro.push(`begin ${key}`); trozos.length = 0; },
    async installChunk(key, b64) { trozos.push(Buffer.from(b64, 'base64')); },
    async installFinish(key, sha256, version) {
      registro.push(`finish ${key} ${sha256} ${version}`);
      estado.set(key, { key, sha256, version });
      return { key, sha256, version, bytes: Buffer.concat(trozos).length };
    },
    matar(key) { vivos.delete(key); },
    async call(key, mensaje, timeoutS) {
      const m = JSON.parse(mensaje);
      registro.push(`call ${key} ${m.method}${timeoutS ? ' ' + timeoutS : ''}`);
      enVuelo++;
      api.maxEnVuelo = Math.max(api.maxEnVuelo, enVuelo);
      await new Promise((r) => setTimeout(r, 5));
      enVuelo--;
      if (!('id' in m)) return '';
      let result = {};
      if (m.method === 'initialize') {
        if (iniciar) { const e = iniciar(); if (e) return JSON.stringify({ jsonrpc: '2.0', id: m.id, error: e }); }
        result = { protocolVersion: m.params.protocolVersion };
      } else if (m.method === 'tools/call') {
        const h = herramientas[m.params.name];
        const r = h ? h(m.params.arguments) : { content: [] };
        if (r.error) return JSON.stringify({ jsonrpc: '2.0', id: m.id, error: r.error });
        result = r;
      }
      return JSON.stringify({ jsonrpc: '2.0', id: m.id, result }) + '\n';
    },
  };
  return api;
}

function transporteFalso(manifiesto, artefactos = {}) {
  const pedidos = [];
  return {
    pedidos,
    async mcpManifest() { pedidos.push('manifest'); if (manifiesto instanceof Error) throw manifiesto; return manifiesto; },
    async mcpArtifact(url) {
      pedidos.push(url);
      if (!(url in artefactos)) throw new Error('404');
      return artefactos[url];
    },
  };
}

const srv = (key, extra = {}) => ({ key, name: key.toUpperCase(), version: '1', sha256: 'a'.repeat(64), artifact_url: `/a/${key}`, tools: [], ...extra });

test('the plan installs what is approved and new or changed, and removes what is not approved or is blocked', () => {
  const casos = [
    [{ aprobados: [srv('x')], bloqueados: [{ key: 'x' }] }, [], [], []],
    [{ aprobados: [srv('x')], bloqueados: [{ key: 'x' }] }, [{ key: 'x', sha256: 'a'.repeat(64) }], [], ['x']],
    [{ aprobados: [srv('x')] }, [{ key: 'x', sha256: 'a'.repeat(64) }], [], []],
    [{ aprobados: [srv('x', { sha256: 'b'.repeat(64) })] }, [{ key: 'x', sha256: 'a'.repeat(64) }], ['x'], []],
    [{ aprobados: [srv('x', { sha256: undefined })] }, [{ key: 'x', sha256: 'a'.repeat(64) }], [], []],
    [{ aprobados: [srv('y'), srv('x')] }, [{ key: 'z' }], ['y', 'x'], ['z']],
    [{ aprobados: [srv('x', { version: '1' }), srv('x', { version: '2' })] }, [], ['x'], []],
  ];
  for (const [m, inst, instalar, quitar] of casos) {
    const p = reconciliar(m, inst);
    assert.deepEqual(p.instalar.map((s) => s.key), instalar, JSON.stringify([m, inst]));
    assert.deepEqual(p.quitar, quitar);
  }
  assert.equal(reconciliar({ aprobados: [srv('x', { version: '1' }), srv('x', { version: '2' })] }, []).instalar[0].version, '2');
});

test('risk and names follow the curation and the gateway name contract', () => {
  assert.equal(riesgoRuntime({ risk: 'destructive', write: true }), 'destructive');
  assert.equal(riesgoRuntime({ write: true }), 'overwrite');
  assert.equal(riesgoRuntime({ risk: 'safe' }), 'safe');
  assert.equal(nombreHerramienta('mi-srv', 'Buscar.Doc-X'), 'mcp__mi_srv__buscar.doc_x');
  assert.equal(nombreHerramienta('k', 'x'.repeat(100)).length, 64);
});

test('a synchronisation is skipped without a host, on a phone, without network and without the pack', async () => {
  assert.deepEqual(await createMcpManager({ transport: transporteFalso({}), policy: politica() }).sync(), { skipped: SIN_HOST });

  const t = transporteFalso({ aprobados: [srv('x')] });
  assert.deepEqual(await createMcpManager({ transport: t, mcpApi: apiFalsa(), policy: politica(), esMovil: true }).sync(), { skipped: EN_MOVIL });
  assert.deepEqual(t.pedidos, [], 'a phone asks the gateway nothing');

  const sinRed = apiFalsa({ instalados: [{ key: 'x' }] });
  assert.deepEqual(await createMcpManager({ transport: transporteFalso(new Error('red')), mcpApi: sinRed, policy: politica() }).sync(), { skipped: SIN_RED });
  assert.deepEqual(sinRed.registro, []);

  const sinPack = apiFalsa({ instalados: [{ key: 'x' }, { key: 'y' }], corriendo: ['x'] });
  const r = await createMcpManager({ transport: transporteFalso({ aprobados: [srv('z')] }), mcpApi: sinPack, policy: politica(false) }).sync();
  assert.deepEqual(r, { skipped: SIN_PACK });
  assert.deepEqual(sinPack.registro, ['stop x']);
});

test('an install streams the artefact in 1 MiB chunks and a failed one warns and lets the rest go on', async () => {
  const bytes = new Uint8Array(2.5 * TROZO).map((_, i) => i % 251);
  const m = { aprobados: [srv('roto'), srv('bueno', { version: undefined })], bloqueados: [] };
  const api = apiFalsa({ instalados: [{ key: 'viejo' }] });
  const avisos = [];
  const mgr = createMcpManager({ transport: transporteFalso(m, { '/a/bueno': bytes }), mcpApi: api, policy: politica(), onAviso: (t) => avisos.push(t) });
  const r = await mgr.sync();
  assert.deepEqual(avisos, [AVISO_INSTALAR('roto', '404')]);
  assert.deepEqual(api.trozos.map((b) => b.length), [TROZO, TROZO, TROZO / 2]);
  assert.deepEqual(new Uint8Array(Buffer.concat(api.trozos)), bytes);
  assert.deepEqual(api.registro, ['remove viejo', 'stop bueno', 'begin bueno', `finish bueno ${'a'.repeat(64)} null`]);
  assert.deepEqual({ instalados: r.instalados, faltan: r.faltan, completo: r.completo }, { instalados: 1, faltan: ['roto'], completo: false });
  assert.deepEqual(mgr.health(), [{ key: 'bueno', version: null, corriendo: false }]);
});

test('agent tools come from installed approved servers, and a name that collides is skipped with a warning', async () => {
  const tools = [
    { name: 'Buscar.Doc-X', title: 'Buscar', description: ' en el archivo ', inputSchema: { type: 'object', properties: { q: { type: 'string' } } }, write: true },
    { name: 'buscar.doc_x', title: 'Otra' },
  ];
  const m = { aprobados: [srv('mi-srv', { tools }), srv('ausente', { tools: [{ name: 't' }] })] };
  const avisos = [];
  const mgr = createMcpManager({
    transport: transporteFalso(m), mcpApi: apiFalsa({ instalados: [{ key: 'mi-srv', sha256: 'a'.repeat(64) }] }),
    policy: politica(), onAviso: (t) => avisos.push(t),
  });
  assert.deepEqual(mgr.packTools(), []);
  await mgr.sync();
  const lista = mgr.packTools();
  assert.equal(lista.length, 1);
  const f = lista[0].spec.function;
  assert.equal(f.name, 'mcp__mi_srv__buscar.doc_x');
  assert.equal(f.description, 'Buscar — MI-SRV (servidor MCP local).  en el archivo');
  assert.deepEqual(f.parameters, tools[0].inputSchema);
  assert.equal(lista[0].opts.risk, 'overwrite');
  assert.equal(lista[0].opts.pack, 'mcp');
  assert.equal(lista[0].opts.describe({}), 'Buscar (MI-SRV)');
  assert.deepEqual(avisos.filter((a) => !a.includes('«ausente»')), [
    'La herramienta «buscar.doc_x» del servidor MCP «mi-srv» se omite: su nombre «mcp__mi_srv__buscar.doc_x» ya lo usa otra herramienta.',
  ]);
});

test('the first call starts and initialises the server, the next sends only the call, and results are read', async () => {
  const api = apiFalsa({
    instalados: [{ key: 's' }],
    herramientas: {
      eco: (a) => ({ content: [{ type: 'text', text: a.t }, { type: 'image' }, { type: 'text', text: 'fin' }], structuredContent: { n: 1 } }),
      mal: () => ({ isError: true, content: [] }),
      rpc: () => ({ error: { code: -32000, message: 'boom' } }),
    },
  });
  const mgr = createMcpManager({ transport: transporteFalso({}), mcpApi: api, policy: politica() });
  assert.deepEqual(await mgr.llamar('s', 'eco', { t: 'hola' }), { content: 'hola\nfin', structured: { n: 1 } });
  assert.deepEqual(api.registro, ['start s', 'call s initialize', 'call s notifications/initialized', 'call s tools/call 60']);
  api.registro.length = 0;
  assert.deepEqual(await mgr.llamar('s', 'mal'), { content: '', error: ERROR_REPORTADO });
  assert.deepEqual(api.registro, ['start s', 'call s tools/call 60']);
  await assert.rejects(mgr.llamar('s', 'rpc'), { message: 'MCP -32000: boom' });

  // A server started again (a failed call killed it) is initialised again.
  api.matar('s');
  api.registro.length = 0;
  await mgr.llamar('s', 'eco', { t: 'x' });
  assert.deepEqual(api.registro.slice(0, 2), ['start s', 'call s initialize']);
});

test('a session counts only after its initialize succeeded', async () => {
  let fallar = true;
  const api = apiFalsa({ instalados: [{ key: 's' }], iniciar: () => (fallar ? { code: 1, message: 'no' } : null) });
  const mgr = createMcpManager({ transport: transporteFalso({}), mcpApi: api, policy: politica() });
  await assert.rejects(mgr.llamar('s', 'eco'), { message: 'MCP 1: no' });
  fallar = false;
  api.registro.length = 0;
  await mgr.llamar('s', 'eco');
  assert.deepEqual(api.registro, ['start s', 'call s initialize', 'call s notifications/initialized', 'call s tools/call 60']);
});

test('calls to one server go one at a time, calls to different servers side by side', async () => {
  const api = apiFalsa({ instalados: [{ key: 'a' }, { key: 'b' }] });
  const mgr = createMcpManager({ transport: transporteFalso({}), mcpApi: api, policy: politica() });
  await Promise.all([mgr.llamar('a', 'x'), mgr.llamar('a', 'y'), mgr.llamar('a', 'z')]);
  assert.equal(api.maxEnVuelo, 1);
  assert.equal(api.registro.filter((l) => l === 'call a initialize').length, 1, 'one handshake, not one per waiting call');
  await Promise.all([mgr.llamar('a', 'x'), mgr.llamar('b', 'y')]);
  assert.equal(api.maxEnVuelo, 2);
});

test('stopping everything stops every installed server and forgets its session', async () => {
  const api = apiFalsa({ instalados: [{ key: 'a' }, { key: 'b' }] });
  const mgr = createMcpManager({ transport: transporteFalso({}), mcpApi: api, policy: politica() });
  await mgr.llamar('a', 'x');
  await mgr.detenerTodo();
  assert.deepEqual(api.registro.filter((l) => l.startsWith('stop')), ['stop a', 'stop b']);
  api.registro.length = 0;
  await mgr.llamar('a', 'x');
  assert.equal(api.registro[1], 'call a initialize');
});

test('bytes become the standard base64 of the web view', () => {
  const b = new Uint8Array(70000).map((_, i) => (i * 7) % 256);
  assert.equal(base64DeBytes(b), Buffer.from(b).toString('base64'));
});
