import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPacks, declare, installPacks, ORDEN_PACKS } from '../src/packs/index.js';
import { createPolicyEngine } from '../src/core/policy.js';
import { createAgent } from '../src/core/agent.js';

const capacidad = (name, pack, extra = {}) => ({
  spec: { type: 'function', function: { name, description: 'd ' + name, parameters: { type: 'object', properties: { a: { type: 'string' } } } } },
  exec: async () => ({ ok: true }),
  opts: { pack, risk: 'safe', ...extra },
});

// One tool per pack, and office with its live tools when asked.
const fabricas = Object.fromEntries(ORDEN_PACKS.map(([n]) => [n, (ctx) => {
  if (n === 'office') return [capacidad('office.docx_create', 'office'), ...(ctx.conVivo ? [capacidad('office.live_exec', 'office.live')] : [])];
  if (n === 'files') return [capacidad('files.read_file', 'files', { reconocer: ctx.reconocer })];
  return [capacidad(n + '.t', n)];
}]));
const puentes = { fsApi: {}, sysApi: {}, webApi: {}, navegadorApi: {}, shellApi: {}, gitApi: {}, ocrApi: { leer: async () => 'ocr' }, camaraApi: {}, documentoApi: {}, ragSync: {}, officeApi: {}, officeApps: ['Word'] };

async function politica(packs) {
  const e = createPolicyEngine();
  await e.apply({ version: 1, packs, offline: { grace_hours: 24 } }, { verified: true });
  return e;
}
const nombres = (tools) => tools.map((t) => t.spec.function.name);

test('desktop without a policy builds every pack whose bridge exists, in order', () => {
  const t = createPacks({ ...puentes, fabricas });
  assert.deepEqual(nombres(t), ['files.read_file', 'apps.t', 'clipboard.t', 'web.t', 'navegador.t', 'office.docx_create', 'office.live_exec',
    'terminal.t', 'git.t', 'docker.t', 'ocr.t', 'camara.t', 'compartir.t', 'rag.t']);
  assert.equal(createPacks({ fabricas }).map((x) => x.opts.pack).join(), 'office');
});

test('the phone never gets terminal even when the policy allows it, and keeps office without live tools', async () => {
  const p = await politica({ terminal: 'allow', office: 'allow', 'office.live': 'allow', git: 'allow' });
  const t = createPacks({ ...puentes, fabricas, policy: p, clase: 'movil' });
  assert.deepEqual(nombres(t), ['office.docx_create']);
});

test('a policy denying ocr removes the ocr tools and the reading ladder\'s recognition', async () => {
  const p = await politica({ files: 'allow', ocr: 'deny' });
  const t = createPacks({ ...puentes, fabricas, policy: p });
  assert.deepEqual(nombres(t), ['files.read_file']);
  assert.equal(t[0].opts.reconocer, null);
  const sin = createPacks({ ...puentes, fabricas });
  assert.equal(typeof sin[0].opts.reconocer, 'function');
});

test('enabled narrows, and a denied pack is neither installed nor declared', async () => {
  const p = await politica({ files: 'allow', web: 'allow' });
  const t = createPacks({ ...puentes, fabricas, policy: p, enabled: ['web', 'terminal'] });
  const agent = createAgent({});
  const d = installPacks(agent, t);
  assert.deepEqual(d.map((x) => x.name), ['web.t']);
  assert.equal(agent.hasTool('web.t'), true);
  assert.equal(agent.hasTool('files.read_file'), false);
});

test('declare fills defaults', () => {
  const d = declare([{ spec: { type: 'function', function: { name: 'x.y' } }, exec: async () => {}, opts: { pack: 'x' } }]);
  assert.deepEqual(d, [{ name: 'x.y', pack: 'x', risk: 'safe', description: '', parameters: { type: 'object', properties: {} } }]);
});
