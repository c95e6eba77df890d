import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import {
  PUENTES, cargarComandos, hayComando, createFsApi, createSysApi, createOoxmlApi, createShellApi, createGitApi,
  createOcrApi, createOfficeApi, createMcpApi, createAddinsApi, createVozApi, createAudioApi, createNavegadorApi,
} from '../src/platform/index.js';
import { createPacks } from '../src/packs/index.js';
import { instalarShell, quitarShell, COMANDOS_NATIVOS } from './ayuda.js';

afterEach(() => quitarShell());

const FABRICAS = {
  fs: createFsApi, sys: createSysApi, ooxml: createOoxmlApi, shell: createShellApi, git: createGitApi, ocr: createOcrApi,
  office: createOfficeApi, mcp: createMcpApi, addins: createAddinsApi, voz: createVozApi, audio: createAudioApi,
  navegador: createNavegadorApi,
};
const NOMBRES = Object.keys(COMANDOS_NATIVOS);
const sin = (...fuera) => NOMBRES.filter((n) => !fuera.includes(n));

// Every literal command name handed to a call helper anywhere in the interface's sources.
function comandosNombrados() {
  const raiz = fileURLToPath(new URL('../src/', import.meta.url));
  const nombres = new Map();
  for (const rel of readdirSync(raiz, { recursive: true })) {
    if (!String(rel).endsWith('.js')) continue;
    const texto = readFileSync(raiz + rel, 'utf8');
    for (const m of texto.matchAll(/\b(?:invoke|invokeOr|invokeEsencial|e)\(\s*'([a-z][a-z0-9_]*)'/g)) {
      if (!nombres.has(m[1])) nombres.set(m[1], rel);
    }
  }
  return nombres;
}

test('every command the interface calls is on the native list or behind a bridge that needs it', () => {
  const enPuentes = new Set(Object.values(PUENTES).flat());
  const nombrados = comandosNombrados();
  assert.ok(nombrados.size > 40, 'the scan found the calls');
  const sueltos = [...nombrados].filter(([n]) => !(n in COMANDOS_NATIVOS) && !enPuentes.has(n));
  assert.deepEqual(sueltos, [], 'commands the native table lacks, called without a bridge that checks the list');
});

test('every command a bridge needs is one the interface calls', () => {
  const nombrados = comandosNombrados();
  const deMas = Object.entries(PUENTES).flatMap(([p, cs]) => cs.filter((c) => !nombrados.has(c)).map((c) => p + ':' + c));
  assert.deepEqual(deMas, []);
});

test('a bridge exists exactly when every command it needs is on the list', () => {
  for (const [puente, crear] of Object.entries(FABRICAS)) {
    const completo = PUENTES[puente].every((c) => c in COMANDOS_NATIVOS);
    instalarShell({});
    assert.equal(crear() !== null, completo, puente);
    instalarShell({}, { comandos: sin(PUENTES[puente][0]) });
    assert.equal(crear(), null, puente + ' without ' + PUENTES[puente][0]);
    instalarShell({}, { comandos: [...NOMBRES, ...PUENTES[puente]] });
    assert.notEqual(crear(), null, puente + ' with all its commands');
  }
});

test('a pack whose native command is absent offers no tools', () => {
  const packs = () => createPacks({ fsApi: createFsApi(), sysApi: createSysApi(), home: '/home/ana', scopes: ['/home/ana'] })
    .map((t) => t.opts.pack);
  instalarShell({});
  assert.equal(packs().includes('files'), true);
  assert.equal(packs().includes('clipboard'), true);
  instalarShell({}, { comandos: sin('fs_remove', 'clipboard_write') });
  assert.equal(packs().includes('files'), false);
  assert.equal(packs().includes('clipboard'), false);
  assert.equal(packs().includes('apps'), false);
});

test('the window reads the list once; a list that cannot be read leaves every bridge out', async () => {
  instalarShell({});
  const pedidos = [];
  const responde = (r) => async (url) => { pedidos.push(url); return r(); };
  assert.equal(await cargarComandos(responde(() => ({ ok: true, json: async () => ({ fs_list: {}, web_fetch: {} }) }))), true);
  assert.deepEqual(pedidos, ['/comandos-nativos.json']);
  assert.deepEqual([hayComando('fs_list'), hayComando('web_fetch'), hayComando('fs_read')], [true, true, false]);
  const fallos = [() => { throw new TypeError('Load failed'); }, () => ({ ok: false, json: async () => ({}) }),
    () => ({ ok: true, json: async () => { throw new SyntaxError('x'); } })];
  for (const f of fallos) {
    assert.equal(await cargarComandos(responde(f)), false);
    assert.equal(hayComando('fs_list'), false);
    assert.equal(createFsApi(), null);
  }
});

test('the list declares each argument with a kind the dispatcher knows', () => {
  const tipos = new Set(['string', 'boolean', 'f64', 'json', 'json[]', 'string[]', 'u8', 'u16', 'u32', 'u64', 'i32', 'i64']);
  for (const [cmd, d] of Object.entries(COMANDOS_NATIVOS)) {
    assert.equal(typeof d.asincrono, 'boolean', cmd);
    for (const a of d.argumentos) assert.ok(tipos.has(a.tipo) && /^[A-Za-z][A-Za-z0-9]*$/.test(a.nombre), `${cmd}.${a.nombre}`);
    assert.equal(new Set(d.argumentos.map((a) => a.nombre)).size, d.argumentos.length, cmd);
  }
  assert.deepEqual(COMANDOS_NATIVOS.fs_read.argumentos, [{ nombre: 'path', tipo: 'string' }, { nombre: 'maxBytes', tipo: 'u64', opcional: true }]);
});
