import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createOoxmlPack, conExtension, veredicto, NOTA_AVISOS, FALTA_HOJA } from '../src/packs/ooxml.js';
import { createMarcaKits, clavePlantilla, SIN_DISCO_PLANTILLAS } from '../src/boot/marca-kits.js';
import { createPacks, declare } from '../src/packs/index.js';
import { createOoxmlApi } from '../src/platform/index.js';
import { needsConfirmation } from '../src/core/agent.js';
import { instalarShell, quitarShell } from './ayuda.js';
import { informe } from './nativo-falso.js';
import { politica, porNombre } from './packs-fixture.js';

const HOME = '/home/ana';
afterEach(() => quitarShell());

// A native side that answers like the document commands and records every call.
function nativo(respuesta = {}) {
  const llamadas = [];
  const r = (nombre) => async (...args) => {
    llamadas.push([nombre, ...args]);
    const v = typeof respuesta[nombre] === 'function' ? respuesta[nombre](...args) : respuesta[nombre];
    return v ?? { bytes: 10, conservado: { base: 'ninguna' }, aportado: { pedidos: 1, escritos: 1, faltantes: [] }, avisos: [] };
  };
  const api = {};
  for (const n of ['docx', 'xlsx', 'pptx', 'fabricarSobre', 'baseAsegurar', 'leerDocx', 'hojasXlsx', 'leerXlsx', 'buscarXlsx']) api[n] = r(n);
  return { api, llamadas };
}

const MARCA = { nombre: 'Acme', primario: '112233' };
const pack = (o = {}) => porNombre(createOoxmlPack({ home: HOME, marca: MARCA, ...o }));

test('a destination gets the format extension unless it already has it in any case', () => {
  const casos = [
    ['informe', 'docx', 'informe.docx'], ['informe.DOCX', 'docx', 'informe.DOCX'], ['acta.txt', 'docx', 'acta.docx'],
    ['v1.2/acta', 'docx', 'v1.2/acta.docx'], [' libro ', 'xlsx', 'libro.xlsx'], ['a.b.c', 'pptx', 'a.b.pptx'],
  ];
  for (const [p, ext, esperado] of casos) assert.equal(conExtension(p, ext), esperado, p);
});

test('without a native side the pack is empty and nothing is declared', () => {
  assert.deepEqual(createOoxmlPack({ ooxmlApi: null }), []);
  const tools = createPacks({ ooxmlApi: null, enabled: ['office'] });
  assert.deepEqual(declare(tools), []);
});

test('the seven tools are declared in the office pack with their risks', () => {
  const { api } = nativo();
  const d = declare(createPacks({ ooxmlApi: api, enabled: ['office'] }));
  assert.deepEqual(d.map((t) => [t.name, t.pack, t.risk]), [
    ['office.docx_create', 'office', 'overwrite'], ['office.xlsx_create', 'office', 'overwrite'],
    ['office.pptx_create', 'office', 'overwrite'], ['office.fabricar_sobre', 'office', 'overwrite'],
    ['office.docx_read', 'office', 'safe'], ['office.xlsx_sheets', 'office', 'safe'], ['office.xlsx_read', 'office', 'safe'],
  ]);
  const fab = d.find((t) => t.name === 'office.fabricar_sobre');
  assert.deepEqual(fab.parameters.required, ['formato', 'modo', 'path', 'contenido']);
  assert.deepEqual(d.find((t) => t.name === 'office.docx_create').parameters.required, ['path', 'bloques']);
});

test('the tools call the document commands through the native bridge with guarded paths', async () => {
  const { llamadas } = instalarShell({
    ooxml_docx: (a) => informe(a.path, 'docx'), fabricar_sobre: (a) => informe(a.destino, 'xlsx'),
    ooxml_xlsx_leer: { filas: [], hoja: 'Datos', total_filas: 0, truncado: false },
  });
  const t = pack({ ooxmlApi: createOoxmlApi() });
  const r = await t['office.docx_create'].exec({ path: 'informes/q1', bloques: [{ tipo: 'parrafo', texto: 'x' }] });
  assert.equal(r.ok, true);
  assert.equal(r.path, '/home/ana/informes/q1.docx');
  await t['office.fabricar_sobre'].exec({ formato: 'xlsx', modo: 'rellenar', path: '~/f.xlsx', base_path: '~/form', contenido: { campos: {} } });
  await t['office.xlsx_read'].exec({ path: '~/f', hoja: 'Datos' });
  assert.deepEqual(llamadas.map((l) => l.cmd), ['ooxml_docx', 'fabricar_sobre', 'ooxml_xlsx_leer']);
  assert.equal(llamadas[0].args.path, '/home/ana/informes/q1.docx');
  assert.equal(llamadas[0].args.plantillaPath, null);
  assert.deepEqual(llamadas[1].args, {
    formato: 'xlsx', modo: 'rellenar', contenido: { marca: MARCA, campos: {} }, destino: '/home/ana/f.xlsx',
    basePath: '/home/ana/form.xlsx', opciones: { logo_garantizado: false, base_origen: 'equipo' },
  });
  assert.deepEqual(llamadas[2].args, { path: '/home/ana/f.xlsx', hoja: 'Datos', desde: 1, hasta: 0 });
});

test('the path gate refuses by policy, scope and protected paths with their classes', async () => {
  const { api, llamadas } = nativo();
  const conOffice = await politica({ packs: { office: 'allow' }, path_scopes: { allow: ['~/Documentos'] } });
  const sinOffice = await politica({ packs: { files: 'allow' }, path_scopes: { allow: ['~/Documentos'] } });
  const args = { path: '~/Escritorio/acta', bloques: [] };
  const fuera = await pack({ ooxmlApi: api, policy: conOffice, scopes: ['/home/ana/Documentos'] })['office.docx_create'].exec(args);
  assert.deepEqual(fuera, {
    ok: false, error_class: 'permission',
    error: '«/home/ana/Escritorio/acta.docx» está fuera de lo autorizado. Usa esta ruta: «/home/ana/Documentos/acta.docx». Carpetas permitidas: /home/ana/Documentos.',
  });
  const no = await pack({ ooxmlApi: api, policy: sinOffice })['office.docx_create'].exec({ path: '~/Documentos/a', bloques: [] });
  assert.deepEqual(no, { ok: false, error: 'Tu organización no habilitó la ofimática en este equipo.', error_class: 'permission' });
  const sensible = await pack({ ooxmlApi: api })['office.docx_read'].exec({ path: '~/.ssh/claves' });
  assert.deepEqual(sensible, { ok: false, error: 'Ruta protegida.', error_class: 'permission' });
  const travesia = await pack({ ooxmlApi: api })['office.docx_read'].exec({ path: '~/../x' });
  assert.equal(travesia.ok, false);
  assert.equal(llamadas.length, 0);
});

test('the verdict passes on what was measured and turns warnings into avisos, aviso and nota', () => {
  const sin = veredicto('/a.docx', { bytes: 5, conservado: { base: 'kit' }, aportado: { pedidos: 1 }, avisos: [] }, null);
  assert.deepEqual(sin, { ok: true, path: '/a.docx', bytes: 5, hecho_en: 'equipo', conservado: { base: 'kit' }, aportado: { pedidos: 1 } });
  const con = veredicto('/a.docx', { avisos: ['uno'], respaldo: '/.zova-respaldos/a-1.docx' }, 'identidad');
  assert.deepEqual(con.avisos, ['uno', 'identidad']);
  assert.equal(con.aviso, 'uno · identidad');
  assert.equal(con.nota, NOTA_AVISOS);
  assert.equal(con.respaldo, '/.zova-respaldos/a-1.docx');
  assert.equal(con.bytes, null);
});

test('fabricar_sobre: base, options and identity warning follow the mode', async () => {
  const plantillaDe = async () => ({ ruta: null, motivo: 'sin red', source: null });
  const { api, llamadas } = nativo();
  const t = pack({ ooxmlApi: api, marcaPlantillas: ['word'], plantillaDe });
  const fs = t['office.fabricar_sobre'];
  const malo = await fs.exec({ formato: 'odt', modo: 'injertar', path: 'a', contenido: {} });
  assert.deepEqual(malo, { ok: false, error: 'formato: docx | pptx | xlsx', error_class: 'environment' });
  const r1 = await fs.exec({ formato: 'docx', modo: 'rellenar', path: 'a', contenido: { campos: { x: 1 }, marca: { nombre: 'Otra' } } });
  assert.match(r1.aviso, /^SIN LA PLANTILLA CORPORATIVA: sin red\. .* plantilla de word\. DÍSELO/);
  assert.deepEqual(llamadas[0].slice(1), ['docx', 'rellenar', { marca: { nombre: 'Otra' }, campos: { x: 1 } }, '/home/ana/a.docx', null,
    { logo_garantizado: false, base_origen: 'ninguna' }]);
  const r2 = await fs.exec({ formato: 'docx', modo: 'conservar', path: 'a', base_path: 'b.docx', contenido: {} });
  assert.equal(r2.aviso, undefined);
  assert.deepEqual(llamadas[1].slice(5), ['/home/ana/b.docx', { logo_garantizado: false, base_origen: 'destino' }]);
  assert.equal(fs.opts.describe({ formato: 'docx', path: 'a' }), 'Fabricar DOCX sobre la plantilla del kit → a');
});

test('a kit template of the generated source is the injertar base with the logo guarantee', async () => {
  const { api, llamadas } = nativo();
  const resolverKit = async (k) => (k === 'Azul' ? { marca: { nombre: 'Azul' }, kitId: 'k-1', plantillas: ['pptx'], meta: {} } : null);
  const pedidas = [];
  const plantillaDe = async (...a) => { pedidas.push(a); return { ruta: '/rt/plantillas/k1_pptx_v0.pptx', origen: 'cache', source: 'generated', motivo: null }; };
  const t = pack({ ooxmlApi: api, resolverKit, plantillaDe, marcaKits: [{ nombre: 'Azul' }, { nombre: 'Rojo' }] });
  await t['office.fabricar_sobre'].exec({ formato: 'pptx', modo: 'injertar', path: 'p', contenido: { diapositivas: [] }, kit: 'Azul' });
  assert.deepEqual(pedidas, [['pptx', 'k-1', ['pptx'], {}]]);
  assert.deepEqual(llamadas[0].slice(3), [{ marca: { nombre: 'Azul' }, diapositivas: [] }, '/home/ana/p.pptx', '/rt/plantillas/k1_pptx_v0.pptx',
    { logo_garantizado: true, base_origen: 'kit' }]);
  // A kit not declaring the kind asks for no template; an unknown kit lists the known ones.
  await t['office.docx_create'].exec({ path: 'd', bloques: [], kit: 'Azul' });
  assert.equal(pedidas.length, 1);
  const nada = await t['office.xlsx_create'].exec({ path: 'x', hojas: [], kit: 'Verde' });
  assert.deepEqual(nada, { ok: false, error: 'No existe un kit de marca llamado «Verde». Disponibles: Azul, Rojo', error_class: 'environment' });
});

test('xlsx_read needs a sheet or a search and never calls the native side without one', async () => {
  const { api, llamadas } = nativo({ buscarXlsx: { aciertos: [] } });
  const t = pack({ ooxmlApi: api });
  assert.deepEqual(await t['office.xlsx_read'].exec({ path: 'l' }), { ok: false, error_class: 'environment', error: FALTA_HOJA });
  assert.equal(llamadas.length, 0);
  const r = await t['office.xlsx_read'].exec({ path: 'l', buscar: 17, exacto: 'si' });
  assert.deepEqual(r, { ok: true, path: '/home/ana/l.xlsx', aciertos: [] });
  assert.deepEqual(llamadas[0], ['buscarXlsx', '/home/ana/l.xlsx', '17', null, false]);
});

test('a native error text becomes an environment failure', async () => {
  const { api } = nativo({ docx: () => { throw 'no se pudo leer la base «x»: No such file or directory (os error 2)'; } });
  const r = await pack({ ooxmlApi: api })['office.docx_create'].exec({ path: 'a', bloques: [] });
  assert.deepEqual(r, { ok: false, error: 'no se pudo leer la base «x»: No such file or directory (os error 2)', error_class: 'environment' });
});

test('the edit precheck asks only for an existing file not written nor read in this conversation', async () => {
  const existentes = new Set(['/home/ana/informe.docx']);
  const fsApi = { stat: async (p) => { if (!existentes.has(p)) throw new Error('no existe'); return { size: 3 }; } };
  const { api } = nativo();
  const tool = pack({ ooxmlApi: api, fsApi })['office.docx_create'];
  const agente = (o = {}) => ({ ledgerHas: () => false, leyoArchivo: () => false, ...o });
  const pide = await tool.opts.precheck({ path: '~/informe.docx' }, agente());
  assert.equal(pide.needsConfirm, true);
  assert.match(pide.reason, /^«~\/informe\.docx» ya existe y no se ha leído en esta conversación: /);
  assert.equal(await tool.opts.precheck({ path: '~/informe' }, agente()), null);
  assert.equal(await tool.opts.precheck({ path: '~/informe.docx' }, agente({ leyoArchivo: () => true })), null);
  assert.equal(await tool.opts.precheck({ path: '~/informe.docx' }, agente({ ledgerHas: () => true })), null);
  const c = await needsConfirmation({ risk: 'overwrite', precheck: tool.opts.precheck }, { path: '~/informe.docx' }, { agent: agente() });
  assert.equal(c.reason, pide.reason);
});

test('the template cache key keeps the kit id letters and digits and the update seal', () => {
  assert.equal(clavePlantilla('k-17', 'word', { updated_at: '2026-03-02T10:20:30Z' }), 'k17_word_20260302102030');
  assert.equal(clavePlantilla('k-17', 'word', {}), 'k17_word_v0');
  assert.equal(clavePlantilla('a/b', 'excel', { updated_at: '2026-03-02T10:20:30.123Z' }), 'ab_excel_20260302102030');
});

test('brand kits: a template is brought once, a failure is retried after one minute', async () => {
  let reloj = 1000;
  const pedidas = [];
  let falla = true;
  const ooxmlApi = {
    async baseAsegurar(clave, url, token, ext) {
      pedidas.push([clave, url, token, ext]);
      if (falla) throw 'la descarga de la plantilla falló (HTTP 503)';
      return { ruta: '/rt/plantillas/' + clave + '.' + ext, origen: 'descarga', bytes: 'x' };
    },
  };
  const transport = {
    plantillaUrl: async (id, kind) => ({ url: `https://gw/api/v1/brand-kits/${id}/templates/${kind}`, token: 't' }),
    brand: async () => ({}),
  };
  const estado = () => ({ marcaKitId: 'k-1', marcaPlantillas: ['word'], marcaMeta: { word: { updated_at: '2026-01-01', source: 'uploaded' } } });
  const cache = new Map();
  const k = createMarcaKits({ transport, cachePlantillas: cache, ooxmlApi, estado, ahora: () => reloj });
  assert.equal(await k.plantillaDe('excel'), null);
  const r1 = await k.plantillaDe('word');
  assert.deepEqual(r1, { ruta: null, motivo: 'la descarga de la plantilla falló (HTTP 503)', source: 'uploaded', reintentar_tras: 61000 });
  falla = false;
  reloj = 60999;
  assert.equal(await k.plantillaDe('word'), r1);
  reloj = 61000;
  const r2 = await k.plantillaDe('word');
  assert.deepEqual(r2, { ruta: '/rt/plantillas/k1_word_20260101.docx', origen: 'descarga', source: 'uploaded', motivo: null });
  reloj = 10_000_000;
  await k.plantillaDe('word');
  assert.deepEqual(pedidas.map((p) => p[0]), ['k1_word_20260101', 'k1_word_20260101']);
  assert.deepEqual(pedidas[1], ['k1_word_20260101', 'https://gw/api/v1/brand-kits/k-1/templates/word', 't', 'docx']);
  assert.equal(cache.get('k1_word_20260101'), r2);
  const sinDisco = createMarcaKits({ transport, cachePlantillas: new Map(), ooxmlApi: null, estado, ahora: () => 0 });
  assert.equal((await sinDisco.plantillaDe('word')).motivo, SIN_DISCO_PLANTILLAS);
});

test('brand kits: a kit is resolved from the gateway and any failure gives null', async () => {
  const transport = {
    async brand(n) {
      if (n === 'Azul') return { marca: { nombre: 'Azul' }, kit_id: 'k-2', plantillas: ['word'], plantillas_meta: { word: { source: 'generated' } } };
      if (n === 'Vacio') return { kit_id: 'k-3' };
      throw new Error('503');
    },
  };
  const k = createMarcaKits({ transport, estado: () => ({}) });
  assert.deepEqual(await k.resolverKit('Azul'), { marca: { nombre: 'Azul' }, kitId: 'k-2', plantillas: ['word'], meta: { word: { source: 'generated' } } });
  assert.equal(await k.resolverKit('Vacio'), null);
  assert.equal(await k.resolverKit('Roto'), null);
  assert.equal(await k.plantillaDe('word', 'k-2', ['excel'], {}), null);
});
