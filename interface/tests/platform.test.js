import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  invoke, hayShell, createStore, createCache, createFsApi, platform, usarLector, createOcrApi, createMcpApi, PUENTES,
} from '../src/platform/index.js';
import { instalarShell, quitarShell, esperar, exigirComandos } from './ayuda.js';
import { HOST_INFO } from './nativo-falso.js';

function localStorageFalso() {
  const m = new Map();
  return { getItem: (k) => (m.has(k) ? m.get(k) : null), setItem: (k, v) => m.set(k, String(v)), removeItem: (k) => m.delete(k), m };
}

beforeEach(() => { quitarShell(); delete globalThis.localStorage; });

test('outside the shell invoke fails with the not-available text and wrappers degrade', async () => {
  assert.equal(hayShell(), false);
  await assert.rejects(invoke('fs_list', {}), { message: 'Comando nativo no disponible fuera del runtime: fs_list' });
  assert.equal(createFsApi(), null);
  globalThis.localStorage = localStorageFalso();
  const s = createStore();
  assert.equal(s.secure, false);
  await s.set('access', 't1');
  assert.equal(globalThis.localStorage.getItem('zova.rt.access'), 't1');
  assert.equal(await createStore().get('access'), 't1');
  assert.equal(await platform.verifyPolicy('{}', 'sig'), false);
  assert.equal(await platform.clase(), 'escritorio');
  assert.deepEqual(await platform.agentContract(), { protocol: 1, policy_schema: 1, policy_keys: 0 });
  assert.equal(await platform.signEvent('h'), null);
  await assert.rejects(platform.updateInstall(null), { message: 'La actualización automática solo existe en la aplicación instalada.' });
});

test('the store sends secrets to the vault and everything else to the cache', async () => {
  const sh = instalarShell({ secret_set: null, cache_set: null, cache_get: 'x', host_info: HOST_INFO });
  const s = createStore();
  await s.set('theme', 'dark');
  await s.set('access', 'tok');
  await s.del('theme');
  assert.deepEqual(sh.llamadas.filter((c) => c.cmd !== 'host_info'), [
    { cmd: 'cache_set', args: { nombre: 'theme', contenido: 'dark' } },
    { cmd: 'secret_set', args: { key: 'access', value: 'tok' } },
    { cmd: 'cache_set', args: { nombre: 'theme', contenido: '' } },
  ]);
});

test('a vault refusal reaches the caller while a cache failure answers null', async () => {
  instalarShell({
    host_info: { ...HOST_INFO, platform: 'darwin' },
    secret_get: () => { throw 'el llavero negó el acceso'; },
    cache_get: () => { throw 'fallo'; },
    vault_check: () => { throw 'sin llavero'; },
  });
  const s = createStore();
  await assert.rejects(s.get('access'), { message: 'el llavero negó el acceso' });
  assert.equal(await s.get('base_url'), null);
  assert.deepEqual(await s.check(), { ok: false, message: 'sin llavero' });
});

test('the phone body uses its own vault commands', async () => {
  const sh = instalarShell({ host_info: { ...HOST_INFO, platform: 'ios' }, 'plugin:zova-movil|boveda_set': null });
  await createStore().set('refresh', 'r1');
  assert.deepEqual(sh.llamadas.at(-1), { cmd: 'plugin:zova-movil|boveda_set', args: { clave: 'refresh', valor: 'r1' } });
  assert.equal(platform.claseConocida(), 'movil');
});

test('the body is the desktop when host_info fails, and is asked only once', async () => {
  const sh = instalarShell({ host_info: () => { throw 'x'; } });
  assert.equal(await platform.clase(), 'escritorio');
  assert.equal(await platform.clase(), 'escritorio');
  assert.equal(sh.llamadas.length, 1);
});

test('verifyPolicy hands on raw texts only and answers a boolean', async () => {
  const sh = instalarShell({ verify_policy: (a) => a.doc === '{"version":1.0}' });
  assert.equal(await platform.verifyPolicy('{"version":1.0}', 'c2ln', null), true);
  assert.deepEqual(sh.llamadas[0].args, { doc: '{"version":1.0}', signature: 'c2ln', cert: null });
  // A parsed object would have to be re-serialised: refused without calling the native side.
  assert.equal(await platform.verifyPolicy({ version: 1 }, 'c2ln', null), false);
  assert.equal(sh.llamadas.length, 1);
});

test('fs read caps the first read and rereads a truncated binary whole for the reading ladder', async () => {
  const sh = instalarShell({
    fs_read: (a) => (a.maxBytes === 200000 ? { text: null, b64: 'UEs=', truncated: true, bytes: 500000 } : { text: null, b64: 'UEsDBA==', truncated: false, bytes: 4 }),
  });
  let visto = null;
  usarLector(async () => ({ leerDocumento: async (o) => { visto = o; return { kind: 'doc' }; } }));
  const r = await createFsApi().read('/h/a.xlsx');
  assert.deepEqual(r, { kind: 'doc' });
  assert.deepEqual(sh.llamadas.map((c) => c.args.maxBytes), [200000, 20000000]);
  assert.equal(visto.b64, 'UEsDBA==');
});

test('fs read of text cuts to maxChars and marks it truncated', async () => {
  instalarShell({ fs_read: { b64: null, text: 'abcdef', truncated: false, bytes: 6 } });
  assert.deepEqual(await createFsApi().read('/h/a.txt', 4), { kind: 'text', text: 'abcd', truncated: true, bytes: 6 });
});

test('fs search matches names case-insensitively, literally, and skips folders', async () => {
  instalarShell({
    fs_list: [
      { name: 'informe.pdf', dir: false, size: 1 }, { name: 'x.pdf', dir: true, size: 0 },
      { name: 'a+b.PDF', dir: false, size: 1 }, { name: 'nota.txt', dir: false, size: 1 },
    ],
  });
  assert.deepEqual(await createFsApi().search('/d', '*.PDF'), ['/d/informe.pdf', '/d/a+b.PDF']);
  assert.deepEqual(await createFsApi().search('/d', 'a+b.pd?'), ['/d/a+b.PDF']);
});

test('argument shaping of single calls', async () => {
  // Without a window (a test page, a shell that lost it) the command fails and the wrapper degrades.
  const sh = instalarShell({ ventana_panel: () => { throw 'sin ventana'; }, notify_done: true });
  assert.deepEqual(await platform.ventanaPanel(true, undefined, null), { modo: 'superpuesto', aplicado: 0 });
  assert.equal(await platform.notifyDone(''), true);
  assert.deepEqual(sh.llamadas.map((c) => c.args), [{ abierto: true, ancho: 400, aplicado: 0 }, { resumen: 'Listo' }]);
});

test('argument shaping of the recognition and tool-server bridges', async () => {
  exigirComandos(...PUENTES.ocr, ...PUENTES.mcp);
  const sh = instalarShell({ doc_ocr: { procedencia: 'ocr-local', text: '' }, mcp_call: '' });
  await createOcrApi().leer('/a.png', { motivo: 'imagen', paginas: 'x' });
  await createMcpApi().call('k', '{"jsonrpc":"2.0","method":"x"}', 0);
  assert.deepEqual(sh.llamadas.map((c) => c.args), [
    { path: '/a.png', op: 'imagen', forzarOcr: false, paginas: 0 }, { key: 'k', mensaje: '{"jsonrpc":"2.0","method":"x"}', timeoutS: 30 },
  ]);
});

test('the recognition bridge picks its operation and reads the page count as a number', async () => {
  exigirComandos(...PUENTES.ocr);
  const sh = instalarShell({ doc_ocr: { procedencia: 'ocr-local', text: '' } });
  const casos = [
    [{}, { op: 'pdf', forzarOcr: false, paginas: 0 }],
    [{ op: 'pdf', forzar: true, paginas: 12 }, { op: 'pdf', forzarOcr: true, paginas: 12 }],
    [{ motivo: 'imagen', paginas: '7' }, { op: 'imagen', forzarOcr: false, paginas: 7 }],
    [{ op: 'imagen', motivo: 'otro', paginas: null }, { op: 'imagen', forzarOcr: false, paginas: 0 }],
    [{ paginas: 'muchas' }, { op: 'pdf', forzarOcr: false, paginas: 0 }],
    [{ paginas: true }, { op: 'pdf', forzarOcr: false, paginas: 0 }],
  ];
  for (const [info] of casos) await createOcrApi().leer('/d.pdf', info);
  assert.deepEqual(sh.llamadas.map((c) => c.args), casos.map(([, esperado]) => ({ path: '/d.pdf', ...esperado })));
});

test('platform.on delivers payloads and its unsubscribe works once established', async () => {
  const sh = instalarShell({});
  const vistos = [];
  const quitar = platform.on('zova://stop', (p) => vistos.push(p));
  await esperar(5);
  sh.emitir('zova://stop', { a: 1 });
  quitar();
  quitar();
  sh.emitir('zova://stop', { a: 2 });
  assert.deepEqual(vistos, [{ a: 1 }]);
  // ended before the subscription was established: it never delivers
  const tarde = [];
  platform.on('zova://stop', (p) => tarde.push(p))();
  await esperar(5);
  sh.emitir('zova://stop', { a: 3 });
  assert.deepEqual(tarde, []);
});

test('the cache answers null and ignores failures of the native cache', async () => {
  instalarShell({ cache_get: () => { throw 'nombre inválido'; }, cache_set: () => { throw 'demasiado grande'; } });
  const c = createCache();
  assert.equal(await c.get('a:b'), null);
  await c.set('x', 'y');
});
