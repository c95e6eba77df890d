import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createOfficePack, claseDeFallo, rangoDestino, OPS } from '../src/packs/office.js';
import { createPacks } from '../src/packs/index.js';
import { createOfficeApi, PUENTES } from '../src/platform/index.js';
import { createPolicyEngine } from '../src/core/policy.js';
import { needsConfirmation } from '../src/core/agent.js';
import { instalarShell, quitarShell, COMANDOS_NATIVOS } from './ayuda.js';

afterEach(() => quitarShell());

const TODAS = ['excel', 'word', 'powerpoint', 'outlook'];
const NUEVE = ['office.excel_read', 'office.excel_write', 'office.word_read', 'office.word_append', 'office.word_create',
  'office.excel_create', 'office.ppt_create', 'office.outlook_draft', 'office.outlook_send'];

// A bridge that records each call and answers by op (a function may throw).
function puente(respuestas = {}) {
  const llamadas = [];
  return {
    llamadas,
    available: async () => ({ apps: TODAS }),
    async exec(op, args) {
      llamadas.push([op, args]);
      const r = respuestas[op];
      return typeof r === 'function' ? r(args) : r;
    },
  };
}
const herramientas = (api, extra = {}) => Object.fromEntries(
  createOfficePack({ officeApi: api, apps: TODAS, ...extra }).map((t) => [t.spec.function.name, t]),
);
// The tool as the agent keeps it once registered.
const registrada = (t) => ({ risk: t.opts.risk, precheck: t.opts.precheck || null });
async function politica(packs) {
  const e = createPolicyEngine();
  await e.apply({ version: 1, packs, offline: { grace_hours: 24 } }, { verified: true });
  return e;
}

test('only the detected applications give tools, in the fixed order, with their risk and required members', () => {
  const solo = createOfficePack({ officeApi: puente(), apps: ['word'] });
  assert.deepEqual(solo.map((t) => t.spec.function.name), ['office.word_read', 'office.word_append', 'office.word_create']);
  const todas = createOfficePack({ officeApi: puente(), apps: TODAS });
  assert.deepEqual(todas.map((t) => t.spec.function.name), NUEVE);
  assert.deepEqual(todas.map((t) => t.opts.risk),
    ['safe', 'overwrite', 'safe', 'overwrite', 'overwrite', 'overwrite', 'overwrite', 'overwrite', 'outbound']);
  assert.deepEqual(todas.map((t) => t.spec.function.parameters.required || []), [
    [], ['range', 'values'], [], ['text'], ['path', 'text'], ['path', 'sheets'], ['path', 'slides'],
    ['to', 'subject', 'body'], ['to', 'subject', 'body'],
  ]);
  assert.ok(todas.every((t) => t.opts.pack === 'office'));
  assert.deepEqual(createOfficePack({ officeApi: null, apps: TODAS }), []);
  assert.deepEqual(Object.values(OPS).sort(), ['excel.create', 'excel.read', 'excel.write', 'outlook.draft', 'outlook.send',
    'ppt.create', 'word.append', 'word.create', 'word.read']);
});

test('a policy that denies office answers permission for every tool and calls nothing', async () => {
  const api = puente();
  const p = await politica({ office: 'deny' });
  for (const t of createOfficePack({ officeApi: api, apps: TODAS, policy: p })) {
    assert.deepEqual(await t.exec({ range: 'A1', values: [['1']], to: 'a@b', subject: 's', body: 'b' }), {
      ok: false, error: 'Tu organización no habilitó Office en este equipo.', error_class: 'permission',
    });
  }
  assert.deepEqual(api.llamadas, []);
});

test('long texts and lists reach the bridge cut, on whole characters, and the cut is reported', async () => {
  const api = puente({ 'word.append': { paragraphs_added: 1 }, 'excel.write': { written_rows: 500, sheet: 'Hoja1' } });
  const t = herramientas(api);
  const emoji = 'a'.repeat(19999) + '😀' + 'b'.repeat(5000);
  const r = await t['office.word_append'].exec({ text: emoji, style: 'x'.repeat(30) });
  const enviado = api.llamadas[0][1].text;
  assert.equal(enviado, 'a'.repeat(19999));
  assert.equal(r.ok, true);
  assert.equal(r.paragraphs_added, 1);
  assert.deepEqual(r.recortes, ['text: 25001 → 19999 caracteres']);
  assert.match(r.aviso, /text: 25001 → 19999 caracteres/);

  const fila = ['x'.repeat(25000), 'y'];
  const w = await t['office.excel_write'].exec({ range: 'A1:B600', values: Array(600).fill(fila) });
  const args = api.llamadas[1][1];
  assert.equal(args.values.length, 500);
  assert.deepEqual(args.values[499], fila, 'nested values are not touched');
  assert.deepEqual(w.recortes, ['values: 600 → 500 elementos']);
  const limpio = await t['office.word_append'].exec({ text: 'corto' });
  assert.deepEqual(limpio, { ok: true, paragraphs_added: 1 });
});

test('answers: an object spreads after ok, anything else is result; a failure gets its class', async () => {
  const api = puente({
    'excel.read': { written_rows: 3, sheet: 'Hoja1' }, 'word.read': 'texto suelto',
    'word.create': () => { throw 'Excel no está abierto'; },
  });
  const t = herramientas(api);
  assert.deepEqual(await t['office.excel_read'].exec({}), { ok: true, written_rows: 3, sheet: 'Hoja1' });
  assert.deepEqual(await t['office.word_read'].exec({}), { ok: true, result: 'texto suelto' });
  assert.deepEqual(await t['office.word_create'].exec({ path: '/d/a.docx', text: 'x' }), {
    ok: false, error: 'Excel no está abierto', error_class: 'environment',
  });
});

test('failure classes follow the first matching marker', () => {
  const casos = [
    ['Word no está instalado', 'environment'], ['Word no esta instalada', 'environment'], ['App NOT INSTALLED', 'environment'],
    ['Este equipo no ha autorizado a ZOVA... Permiso del sistema', 'permission'], ['Access denied', 'permission'],
    ['acceso denegado', 'permission'], ['file is locked', 'transient'], ['Excel está ocupado', 'transient'],
    ['No such file', 'not_found'], ['el archivo no existe', 'not_found'], ['no disponible: permiso', 'environment'],
    ['algo raro', 'environment'], [undefined, 'environment'],
  ];
  for (const [m, c] of casos) assert.equal(claseDeFallo(m), c, String(m));
});

test('a top-left cell grows to the size of the matrix written', () => {
  const casos = [
    ['B2', [['1', '2'], ['3'], ['4', '5']], 'B2:C4'], ['$z$9', [['1', '2', '3']], 'Z9:AB9'], ['Hoja 1!A1', [['a'], ['b']], 'Hoja 1!A1:A2'],
    ['A1', [['solo']], 'A1'], ['A1:C3', [['1']], 'A1:C3'], ['XFA1', [Array(30).fill('x')], 'XFA1:XGD1'], ['', [['1']], ''],
  ];
  for (const [r, v, e] of casos) assert.equal(rangoDestino(r, v), e, r);
});

test('writing over a range asks only when it holds data, reading the whole target; a failed read asks too', async () => {
  let lectura = { values: [['', null], [''], []] };
  const api = puente({ 'excel.read': () => (typeof lectura === 'function' ? lectura() : lectura), 'excel.write': { written_rows: 2 } });
  const escribir = herramientas(api)['office.excel_write'];
  const estado = { autonomyMode: 'auto' };
  const args = { path: '/d/l.xlsx', sheet: 'Hoja1', range: 'C3', values: [['1', '2'], ['3', '4']] };
  assert.equal(await needsConfirmation(registrada(escribir), args, estado), null);
  assert.deepEqual(api.llamadas.at(-1), ['excel.read', { path: '/d/l.xlsx', sheet: 'Hoja1', range: 'C3:D4' }]);

  lectura = { values: Array.from({ length: 5 }, (_, i) => ['', `v${2 * i}`, `v${2 * i + 1}`]) };
  assert.deepEqual(await needsConfirmation(registrada(escribir), args, estado), {
    reason: 'El rango ya tiene datos del usuario.', preview: 'v0 · v1 · v2 · v3 · v4 · v5 · v6 · v7',
  });

  lectura = () => { throw 'Excel no está abierto'; };
  const r = await needsConfirmation(registrada(escribir), args, estado);
  assert.equal(r.reason, 'No se pudo comprobar si el rango ya tiene datos: Excel no está abierto');

  await escribir.exec(args);
  assert.deepEqual(api.llamadas.at(-1), ['excel.write', { ...args, range: 'C3:D4' }]);
});

test('sending mail: the confirmation lists the attachments, and a missing one fails before anything is sent', async () => {
  const api = puente({ 'outlook.send': { sent: true, to: 'a@b.c' }, 'outlook.draft': { drafted: true, to: 'a@b.c' } });
  const disco = { '/h/informe.pdf': { dir: false, size: 9 }, '/h/carpeta': { dir: true } };
  const fsApi = {
    async stat(p) {
      if (!(p in disco)) throw 'No such file or directory';
      return disco[p];
    },
  };
  const t = herramientas(api, { fsApi, home: '/h' });
  const base = { to: 'a@b.c', subject: 'Cierre', body: 'Adjunto.' };
  const pedido = await needsConfirmation(registrada(t['office.outlook_send']), { ...base, attachments: ['~/informe.pdf', '/h/x.xlsx'] }, { autonomyMode: 'auto' });
  assert.equal(pedido.preview, 'Para: a@b.c\nAsunto: Cierre\nAdjuntos: ~/informe.pdf, /h/x.xlsx');
  const sin = await needsConfirmation(registrada(t['office.outlook_send']), base, { autonomyMode: 'auto' });
  assert.match(sin.preview, /Adjuntos: ninguno$/);

  const casos = [
    [['~/informe.pdf', '/h/x.xlsx'], 'No se puede adjuntar «/h/x.xlsx»: No such file or directory. No se envió nada.', 'not_found'],
    [['/h/carpeta'], 'No se puede adjuntar «/h/carpeta»: no es un archivo. No se envió nada.', 'not_found'],
    ['/h/informe.pdf', 'attachments debe ser una lista de rutas.', 'environment'],
    [['/h/informe.pdf', 7], 'attachments debe ser una lista de rutas.', 'environment'],
  ];
  for (const nombre of ['office.outlook_send', 'office.outlook_draft']) {
    for (const [adj, error, clase] of casos) {
      assert.deepEqual(await t[nombre].exec({ ...base, attachments: adj }), { ok: false, error, error_class: clase }, nombre);
    }
  }
  assert.deepEqual(api.llamadas, []);
  assert.deepEqual(await t['office.outlook_send'].exec({ ...base, attachments: ['~/informe.pdf'] }), { ok: true, sent: true, to: 'a@b.c' });
  assert.deepEqual(api.llamadas, [['outlook.send', { ...base, attachments: ['~/informe.pdf'] }]]);
});

test('action descriptions', () => {
  const t = herramientas(puente());
  const casos = [
    ['office.excel_read', {}, 'Leer Excel (región usada)'], ['office.excel_read', { range: 'A1:B2' }, 'Leer Excel A1:B2'],
    ['office.excel_write', { range: 'C3' }, 'Escribir en Excel C3'], ['office.word_read', {}, 'Leer Word (activo)'],
    ['office.word_append', { text: 'año😀' }, 'Escribir en Word (4 caracteres)'],
    ['office.word_create', { path: '/d/a.docx' }, 'Crear documento de Word /d/a.docx'],
    ['office.excel_create', { path: '/d/a.xlsx' }, 'Crear libro de Excel /d/a.xlsx'],
    ['office.ppt_create', { path: '/d/p.pptx', slides: [{}, {}] }, 'Crear presentación «/d/p.pptx» (2 diapositivas)'],
    ['office.ppt_create', { title: 'Plan', path: '/d/p.pptx' }, 'Crear presentación «Plan» (0 diapositivas)'],
    ['office.outlook_draft', { to: 'a@b' }, 'Preparar correo para a@b'],
    ['office.outlook_send', { to: 'a@b', subject: 'Hola' }, 'ENVIAR correo a a@b — «Hola»'],
  ];
  for (const [n, a, d] of casos) assert.equal(t[n].opts.describe(a), d, n);
  assert.equal(t['office.excel_read'].spec.function.description,
    'Lee un rango del libro de Excel ABIERTO en el equipo (o de un archivo). Devuelve los valores tal como los ve el usuario, con las fórmulas ya calculadas.');
});

test('the live tools exist only when the native list has the Office commands and boot found an application', async () => {
  const tiene = PUENTES.office.every((c) => c in COMANDOS_NATIVOS);
  instalarShell({ office_exec: (a) => ({ eco: a }) });
  const real = createOfficeApi();
  assert.equal(real !== null, tiene);
  const vivos = (o) => createPacks({ officeApi: o.api, officeApps: o.apps }).filter((t) => t.spec.function.name.startsWith('office.') && NUEVE.includes(t.spec.function.name));
  assert.equal(vivos({ api: real, apps: TODAS }).length, tiene ? 9 : 0);

  // A host whose table has them: the pack is offered and calls office_exec with the op and its arguments.
  const sh = instalarShell({ office_exec: (a) => ({ eco: a }) }, { comandos: [...Object.keys(COMANDOS_NATIVOS), ...PUENTES.office] });
  const api = createOfficeApi();
  assert.equal(vivos({ api, apps: [] }).length, 0, 'no application detected');
  const t = vivos({ api, apps: ['excel'] });
  assert.deepEqual(t.map((x) => x.spec.function.name), ['office.excel_read', 'office.excel_write', 'office.excel_create']);
  assert.deepEqual(await t[0].exec({ range: 'A1' }), { ok: true, eco: { op: 'excel.read', args: { range: 'A1' } } });
  assert.deepEqual(sh.llamadas.at(-1), { cmd: 'office_exec', args: { op: 'excel.read', args: { range: 'A1' } } });
  assert.equal(createPacks({ officeApi: api, officeApps: ['excel'], clase: 'movil' }).some((x) => NUEVE.includes(x.spec.function.name)), false);
});
