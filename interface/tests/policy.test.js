import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPolicyEngine, DENY_ALL } from '../src/core/policy.js';
import { storeMemoria } from './ayuda.js';

const HOME = '/home/ana';
function motor(extra = {}) {
  let t = Date.parse('2026-12-14T10:00:00Z');
  const reloj = { avanzar: (ms) => { t += ms; } };
  const e = createPolicyEngine({ now: () => new Date(t), servidor: () => 'https://gw.a', ...extra });
  return { e, reloj };
}
const doc = (m = {}) => ({ version: 1, packs: { files: 'allow' }, path_scopes: { allow: ['~/Documents'] }, offline: { grace_hours: 24 }, ...m });

test('before any policy every question answers no', () => {
  const { e } = motor();
  assert.equal(e.lockdownReason, 'sin_politica');
  assert.equal(e.packAllowed('files'), false);
  assert.equal(e.pathAllowed('~/Documents/a', HOME), false);
  assert.equal(e.outboundAllowed('ejemplo.com'), false);
  assert.equal(e.autonomy, 'ask');
  assert.deepEqual(e.scopes(HOME), []);
  assert.equal(e.maxTareasLocales, 1);
  assert.equal(e.effective, DENY_ALL);
});

test('unsigned or empty documents change nothing', async () => {
  const { e } = motor();
  assert.deepEqual(await e.apply(null, { verified: true }), { ok: false, reason: 'documento vacío' });
  assert.deepEqual(await e.apply(doc(), { verified: false }), { ok: false, reason: 'política sin firma verificada' });
  assert.equal(e.raw, null);
});

test('versions only go up; an unversioned document is accepted and keeps the version', async () => {
  const { e } = motor();
  assert.deepEqual(await e.apply(doc({ version: 5 }), { verified: true }), { ok: true, version: 5 });
  assert.deepEqual(await e.apply(doc({ version: 4 }), { verified: true }), { ok: false, reason: 'downgrade rechazado', tamper: true });
  assert.deepEqual(await e.apply(doc({ version: undefined }), { verified: true }), { ok: true, version: 0 });
  assert.equal(e.version, 5);
});

test('anti-downgrade survives a restart for the same server and is forgotten for another or on re-enrolment', async () => {
  const store = storeMemoria();
  const a = createPolicyEngine({ store, servidor: () => 'https://gw.a' });
  await a.apply(doc({ version: 7 }), { verified: true });
  const b = createPolicyEngine({ store, servidor: () => 'https://gw.a' });
  assert.equal((await b.apply(doc({ version: 6 }), { verified: true })).tamper, true);
  const c = createPolicyEngine({ store, servidor: () => 'https://gw.b' });
  assert.equal((await c.apply(doc({ version: 2 }), { verified: true })).ok, true);
  // the record now belongs to gw.b
  const d = createPolicyEngine({ store, servidor: () => 'https://gw.b' });
  await d.olvidarVersion();
  assert.equal((await d.apply(doc({ version: 1 }), { verified: true })).ok, true);
  const e = createPolicyEngine({ store, servidor: () => 'https://gw.b' });
  assert.equal((await e.apply(doc({ version: 1 }), { verified: true })).ok, true);
});

test('a server change during the run resets the comparison', async () => {
  let srv = 'https://gw.a';
  const e = createPolicyEngine({ servidor: () => srv });
  await e.apply(doc({ version: 9 }), { verified: true });
  srv = 'https://gw.b';
  assert.equal((await e.apply(doc({ version: 1 }), { verified: true })).ok, true);
});

test('a schema above the runtime locks down but keeps the document', async () => {
  const { e } = motor({ policySchema: () => undefined });
  const r = await e.apply(doc({ schema: 2, version: 3 }), { verified: true });
  assert.deepEqual(r, { ok: false, reason: 'esquema_no_soportado', schema: 2, soportado: 1 });
  assert.equal(e.lockdownReason, 'esquema_no_soportado');
  assert.equal(e.raw.schema, 2);
  assert.equal(e.version, 3);
  assert.equal(e.packAllowed('files'), false);
  assert.equal((await e.apply(doc({ version: 4 }), { verified: true })).ok, true);
  assert.equal(e.lockdownReason, null);
});

test('expiry and the offline grace', async () => {
  const { e, reloj } = motor();
  await e.apply(doc({ expires_at: '2026-12-14T11:00:00Z' }), { verified: true });
  assert.equal(e.lockdownReason, null);
  assert.equal(e.vencePronto(), false);
  reloj.avanzar(3600 * 1000);
  assert.equal(e.vencePronto(), true);
  reloj.avanzar(1);
  assert.equal(e.lockdownReason, 'politica_expirada');
  const m = motor();
  await m.e.apply(doc({ expires_at: 'mañana', offline: { grace_hours: 2 } }), { verified: true });
  m.reloj.avanzar(2 * 3600 * 1000);
  assert.equal(m.e.lockdownReason, null);
  m.reloj.avanzar(1);
  assert.equal(m.e.lockdownReason, 'sin_conexion');
  m.e.touch();
  assert.equal(m.e.lockdownReason, null);
  const z = motor();
  await z.e.apply(doc({ offline: undefined }), { verified: true });
  z.reloj.avanzar(1);
  assert.equal(z.e.lockdownReason, 'sin_conexion');
});

test('packs: exact name, base, and ".*" keys', async () => {
  const { e } = motor();
  await e.apply(doc({ packs: { office: 'allow', 'office.live': 'deny', 'git.*': 'allow', web: 'ALLOW' } }), { verified: true });
  const casos = [['office.docx', true], ['office', true], ['office.live', false], ['git.status', true], ['git', false], ['web', false], ['terminal', false]];
  for (const [p, r] of casos) assert.equal(e.packAllowed(p), r, p);
});

test('paths: allow prefixes, deny patterns, case folding only for drive letters', async () => {
  const { e } = motor();
  await e.apply(doc({
    path_scopes: {
      allow: ['~/Documents', 'C:\\Datos\\'],
      deny: ['**/.env*', '~/**/secreto', 'C:/Datos/Privado'],
    },
  }), { verified: true });
  const casos = [
    ['~/Documents/informe.docx', true], ['/home/ana/Documents', true], ['/home/ana/Documents/.env.prod', false],
    ['/home/ana/DocumentsViejos/a', false], ['/home/ana/documents/a', false], ['~/Documents/a/secreto', false],
    ['~/Documents/a/secreto/dentro', true], ['c:/datos/informe.xlsx', true], ['C:\\DATOS\\INFORME.XLSX', true],
    ['c:/datos/privado/x', false], ['/etc/passwd', false], ['~/Documents/../.ssh', false], ['~/Documents/a..b', true],
  ];
  for (const [p, r] of casos) assert.equal(e.pathAllowed(p, HOME), r, p);
  assert.deepEqual(e.scopes(HOME), ['/home/ana/Documents', 'C:/Datos']);
});

test('a deny entry ending in "/**" denies everything; the person\'s own list only narrows', async () => {
  const { e } = motor();
  await e.apply(doc({ path_scopes: { allow: ['~/Documents'], deny: ['/tmp/**'] } }), { verified: true });
  assert.equal(e.pathAllowed('~/Documents/a', HOME), false);
  const m = motor();
  await m.e.apply(doc({ path_scopes: { allow: ['~'] } }), { verified: true });
  m.e.setLocalAllow(['~/Proyectos', '/otra']);
  assert.equal(m.e.pathAllowed('~/Proyectos/x', HOME), true);
  assert.equal(m.e.pathAllowed('~/Documents/x', HOME), false);
  assert.equal(m.e.pathAllowed('/otra/x', HOME), false);
});

test('outbound domains: allow wins, "*." covers the domain and its subdomains only', async () => {
  const { e } = motor();
  await e.apply(doc({ outbound: { domains_allow: ['api.malo.com'], domains_deny: ['*.malo.com', 'x.org'] } }), { verified: true });
  const casos = [['api.malo.com', true], ['API.MALO.COM', true], ['www.malo.com', false], ['malo.com', false],
    ['nomalo.com', true], ['x.org', false], ['a.x.org', true], ['ejemplo.es', true]];
  for (const [d, r] of casos) assert.equal(e.outboundAllowed(d), r, d);
  const t = motor();
  await t.e.apply(doc({ outbound: { domains_deny: ['*'] } }), { verified: true });
  assert.equal(t.e.outboundAllowed('a.com'), false);
});

test('autonomy, lanes and telemetry level', async () => {
  const casos = [[20, 8], [2.9, 2], [0, 1], ['x', 1], [undefined, 1], [3, 3]];
  for (const [v, r] of casos) {
    const { e } = motor();
    await e.apply(doc({ concurrencia: { max_tareas_locales: v } }), { verified: true });
    assert.equal(e.maxTareasLocales, r, String(v));
  }
  const { e } = motor();
  await e.apply(doc({ autonomy: { default: 'ask' }, telemetry: { level: 'minimo' } }), { verified: true });
  assert.equal(e.autonomy, 'ask');
  assert.equal(e.telemetryLevel, 'minimo');
  await e.apply(doc({ version: 2 }), { verified: true });
  assert.equal(e.autonomy, 'auto');
  assert.equal(e.telemetryLevel, 'actions');
});
