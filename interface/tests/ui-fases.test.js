import { test } from 'node:test';
import assert from 'node:assert/strict';
import { faseLabel, pausaReloj, faseClase, duracion, FASES } from '../src/ui/chat/phases.js';
import {
  classify, kindFromPath, baseName, fromPlan, stateLabel, registrar, producidos, limpiar, leerParaEntrega,
} from '../src/ui/comun/deliverables.js';

test('duracion reads like a person would say it', () => {
  const casos = [
    [949, 'al instante'], [0, 'al instante'], ['x', 'al instante'], [1234, '1.2 s'], [9999, '10.0 s'],
    [42400, '42 s'], [60000, '1 min'], [119600, '2 min'], [61400, '1 min 1 s'], [3599400, '59 min 59 s'],
  ];
  for (const [ms, esperado] of casos) assert.equal(duracion(ms), esperado, `duracion(${ms})`);
});

test('phase labels: detail alone for running and generating, appended otherwise, cut to 120', () => {
  assert.equal(faseLabel('ejecutando', 'Leyendo informe.docx'), 'Leyendo informe.docx');
  assert.equal(faseLabel('generando', 'x'), 'x');
  assert.equal(faseLabel('pensando', 'x'), 'Pensando qué hacer… x');
  assert.equal(faseLabel('pensando'), 'Pensando qué hacer…');
  assert.equal(faseLabel('esperando_usuario', ''), 'Esperando tu respuesta');
  assert.equal(faseLabel('ejecutando', 'a'.repeat(200)).length, 120);
  assert.equal(faseLabel('desconocida'), '');
  assert.equal(faseLabel('toString'), '', 'inherited names are not phases');
});

test('only waiting for the person pauses the clock; unknown phases get the plain dot', () => {
  for (const f of Object.values(FASES)) assert.equal(pausaReloj(f), f === 'esperando_usuario', f);
  assert.equal(faseClase('generando'), 'work-dot writing');
  assert.equal(faseClase('esperando_usuario'), 'work-dot waiting');
  assert.equal(faseClase('otra'), 'work-dot');
});

test('classify: kinds, names, counts and where the file is made', () => {
  assert.equal(classify('files.read', { path: 'a.docx' }), null);
  assert.deepEqual(classify('office.pptx_create', { path: '/d/Informe.pptx', titulo: 'T', diapositivas: [1, 2, 3, 4, 5] }),
    { kind: 'pptx', name: 'Informe.pptx', path: '/d/Informe.pptx', total: 6, unidad: 'diapositivas', local: true });
  assert.deepEqual(classify('docs__generate', { filename: 'Resumen.PDF' }),
    { kind: 'pdf', name: 'Resumen.PDF', path: 'Resumen.PDF', total: 0, unidad: null, local: false });
  const x = classify('office.xlsx_create', { output_path: 'C:\\u\\cobro.xlsx', hojas: [{}, {}] });
  assert.equal(x.name, 'cobro.xlsx');
  assert.equal(x.total, 2);
  assert.equal(x.unidad, 'hojas');
  assert.equal(classify('office.docx_create', { titulo: 'Propuesta', bloques: [1, 2, 3] }).name, 'Propuesta');
  assert.equal(classify('office.docx_create', { bloques: [1] }).unidad, 'secciones');
  assert.equal(classify('office.docx_create', {}).name, 'Documento de Word');
  assert.equal(classify('office.fabricar_sobre', { path: 'x/y.bin' }).kind, 'file');
  assert.equal(classify('office.fabricar_sobre', { path: 'x/carta.docx' }).kind, 'docx');
});

test('kindFromPath and baseName', () => {
  const kinds = [['a.DOC', 'docx'], ['a.csv', 'xlsx'], ['a.ppt', 'pptx'], ['a.pdf', 'pdf'], ['a.txt', 'file'], ['sin', 'file']];
  for (const [p, k] of kinds) assert.equal(kindFromPath(p), k, p);
  assert.equal(baseName('C:\\Users\\ana\\informe.docx'), 'informe.docx');
  assert.equal(baseName('/tmp/carpeta/'), 'carpeta');
  assert.equal(baseName('/'), '');
  assert.equal(baseName('solo.txt'), 'solo.txt');
});

test('a plan announces queued rows only for document capabilities', () => {
  const filas = fromPlan({
    plan_id: 'P1',
    steps: [
      { id: 's1', title: 'Leer', capability: 'files.read' },
      { id: 's2', title: 'Presentación de ventas', capability: 'Presentacion.crear' },
      { title: 'Propuesta', capability: 'office.docx_create' },
      { id: 's4', capability: 'EXCEL' },
      { id: 's5', title: 'x'.repeat(100), capability: 'word' },
    ],
  });
  assert.deepEqual(filas.map((f) => [f.id, f.kind, f.state]), [
    ['plan:P1:s2', 'pptx', 'queued'], ['plan:P1:2', 'docx', 'queued'], ['plan:P1:s4', 'xlsx', 'queued'], ['plan:P1:s5', 'docx', 'queued'],
  ]);
  assert.equal(filas[2].name, 'Documento');
  assert.equal(filas[3].name.length, 80);
  for (const [planId, esperado] of [[undefined, 'plan:p:0'], [null, 'plan:p:0'], ['', 'plan:p:0'], [7, 'plan:7:0']]) {
    assert.equal(fromPlan({ plan_id: planId, steps: [{ capability: 'pptx' }] })[0].id, esperado, String(planId));
  }
  assert.deepEqual(fromPlan(null), []);
});

test('state lines', () => {
  const casos = [
    ['queued', null, 'En cola'], ['drafting', null, 'Redactando el contenido…'], ['generating', '6 diapositivas', 'Generando — 6 diapositivas'],
    ['generating', null, 'Generando el archivo…'], ['branding', null, 'Aplicando la marca…'], ['done', null, 'Listo'],
    ['done', 'Con identidad', 'Con identidad'], ['error', null, 'Falló'], ['error', 'sin permiso', 'sin permiso'], ['raro', 'x', ''],
  ];
  for (const [s, d, e] of casos) assert.equal(stateLabel(s, d), e, `${s}/${d}`);
});

test('produced files: local ones with a path, once each, until emptied', () => {
  limpiar();
  const info = classify('office.docx_create', { path: '/d/a.docx' });
  assert.equal(registrar(info), info);
  registrar(classify('office.docx_create', { path: '/d/a.docx' }));
  registrar(classify('docs__generate', { filename: 'b.pdf' }));
  registrar(classify('office.docx_create', {}));
  registrar(null);
  assert.deepEqual(producidos(), [{ path: '/d/a.docx', kind: 'docx', name: 'a.docx' }]);
  producidos()[0].path = 'cambiado';
  assert.equal(producidos()[0].path, '/d/a.docx', 'a copy is handed out');
  limpiar();
  assert.deepEqual(producidos(), []);
});

test('leerParaEntrega reads the whole file and lets a failure through', async () => {
  const llamadas = [];
  const invoke = async (cmd, args) => {
    llamadas.push([cmd, args]);
    return args.path.endsWith('.txt') ? { text: 'hola' } : { b64: 'QUJD' };
  };
  assert.equal(await leerParaEntrega('/d/a.docx', invoke), 'QUJD');
  assert.equal(await leerParaEntrega('/d/a.txt', invoke), null);
  assert.deepEqual(llamadas[0], ['fs_read', { path: '/d/a.docx', maxBytes: 20000000 }]);
  await assert.rejects(leerParaEntrega('/x', async () => { throw new Error('fuera'); }), /fuera/);
});
