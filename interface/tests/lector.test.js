import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { leerDocumento, esImagen, esPdf, extractOffice, bytesDeB64, AVISO_OCR } from '../src/lector/index.js';
import { LIMITE_ARCHIVO } from '../src/office/index.js';
import { createFsApi } from '../src/platform/index.js';
import { pdfDePaginas, lineas } from './pdf-fixture.js';
import { armarZip, b64, documentoXml, hojaXml, compartidasXml } from './zip-fixture.js';
import { instalarShell, quitarShell, RUTA_LISTA_COMANDOS } from './ayuda.js';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

const INVOCAR = join(dirname(RUTA_LISTA_COMANDOS), '..', 'zova-invocar');

afterEach(() => quitarShell());

const FRASE = 'Acta de la reunion del consejo directivo';
const PDF_TEXTO = pdfDePaginas([lineas(FRASE)]);
const ESCANEO = pdfDePaginas(['q 612 0 0 792 0 0 cm /Im0 Do Q']);

// A recognition function that records its calls and answers `r` (a function throws).
function ocrFalso(r) {
  const llamadas = [];
  const f = async (path, info) => {
    llamadas.push([path, info]);
    if (r instanceof Error) throw r;
    return r;
  };
  f.llamadas = llamadas;
  return f;
}

test('extensions decide the format whatever their case', () => {
  const casos = [
    ['/a/INFORME.PDF', true, false], ['/a/foto.HEIC', false, true], ['/a/x.jpeg', false, true],
    ['/a/x.pdf.txt', false, false], ['/a/tif', false, false], ['', false, false],
  ];
  for (const [p, pdf, img] of casos) assert.deepEqual([esPdf(p), esImagen(p)], [pdf, img], p);
  assert.deepEqual([...bytesDeB64('AAEC/w==')], [0, 1, 2, 255]);
});

test('an image without recognition says so, with procedencia ninguna', async () => {
  assert.deepEqual(await leerDocumento({ b64: '', path: '/f/x.PNG' }), {
    ok: false, kind: 'image', motivo: 'sin_ocr', detalle: 'este equipo no tiene OCR disponible', procedencia: 'ninguna',
  });
});

test('a PDF with a text layer is answered by the own reader, from bytes or base64, without recognition', async () => {
  const ocr = ocrFalso({ text: 'no' });
  for (const entrada of [{ bytes: PDF_TEXTO }, { b64: b64(PDF_TEXTO) }]) {
    const r = await leerDocumento({ ...entrada, path: '/d/acta.pdf', ocr });
    assert.equal(Object.keys(r)[0], 'ok');
    assert.equal(r.ok, true);
    assert.equal(r.procedencia, 'capa-de-texto');
    assert.equal(r.text, FRASE);
  }
  assert.equal(ocr.llamadas.length, 0);
});

test('a scan goes to recognition with the reader motivo; what comes back decides the answer', async () => {
  const vacio = ocrFalso({ procedencia: 'ocr-local', text: '  \n ' });
  assert.deepEqual(await leerDocumento({ bytes: ESCANEO, path: '/d/s.pdf', ocr: vacio, maxChars: 50 }), {
    ok: false, kind: 'pdf', motivo: 'sin_capa_de_texto', detalle: 'el OCR del equipo no encontró texto legible en el documento',
    paginas: 1, procedencia: 'ocr-local',
  });
  assert.deepEqual(vacio.llamadas, [['/d/s.pdf', { motivo: 'sin_capa_de_texto', maxChars: 50 }]]);

  const sistema = ocrFalso({ procedencia: 'lector-del-sistema', paginas: 1, text: ' Texto exacto ' });
  assert.deepEqual(await leerDocumento({ bytes: ESCANEO, path: '/d/s.pdf', ocr: sistema }), {
    ok: true, kind: 'pdf', procedencia: 'lector-del-sistema', paginas: 1, pages: [], text: 'Texto exacto', truncated: false,
  });

  const falla = await leerDocumento({ bytes: ESCANEO, path: '/d/s.pdf', ocr: ocrFalso(new Error('tesseract murió')) });
  assert.equal(falla.detalle, 'el OCR del equipo falló: tesseract murió');
  assert.equal(falla.procedencia, 'ocr-local');
  assert.equal(falla.motivo, 'sin_capa_de_texto');
});

test('recognised text is cut to maxChars, warned about, and indexed by page', async () => {
  const ocr = ocrFalso({ paginas: 2, pages: [{ page: 1, text: 'abc' }, { text: 'de' }], text: 'x'.repeat(30000) });
  const r = await leerDocumento({ b64: '', path: '/i/foto.jpg', ocr });
  assert.deepEqual({ ...r, text: r.text.length }, {
    ok: true, kind: 'image', procedencia: 'ocr-local', aviso: AVISO_OCR, paginas: 2,
    pages: [{ page: 1, chars: 3 }, { page: 2, chars: 2 }], text: 20000, truncated: true,
  });
  assert.deepEqual(ocr.llamadas[0][1], { motivo: 'imagen', maxChars: 20000 });
});

test('a PDF cut at the read limit goes straight to the system reader by its path', async () => {
  const ocr = ocrFalso({ procedencia: 'lector-del-sistema', paginas: 900, text: 'todo el texto' });
  const r = await leerDocumento({ bytes: PDF_TEXTO, path: '/d/enorme.pdf', ocr, truncado: true });
  assert.equal(r.procedencia, 'lector-del-sistema');
  assert.equal(ocr.llamadas[0][1].motivo, 'pdf_incompleto');
  const sin = await leerDocumento({ bytes: PDF_TEXTO, path: '/d/enorme.pdf', truncado: true });
  assert.equal(sin.ok, false);
  assert.equal(sin.procedencia, 'ninguna');
  assert.equal(sin.motivo, 'pdf_incompleto');
});

const libro = (hojas, compartidas = null, opciones = {}) => armarZip([
  ['[Content_Types].xml', '<Types/>'],
  ...(compartidas ? [['xl/sharedStrings.xml', compartidasXml(compartidas)]] : []),
  ...hojas.map((h, i) => [`xl/worksheets/sheet${i + 1}.xml`, typeof h === 'string' ? hojaXml(h) : h]),
], opciones);

test('a workbook: shared string runs join with nothing, cells sit in their columns, empty rows do not count', async () => {
  const compartidas = [
    '<si><r><t>1.2</t></r><r><rPr><b/></rPr><t>34,56</t></r></si>',
    '<si><t xml:space="preserve">Ventas &amp; costes &#233;</t><rPh><t>fonetica</t></rPh></si>',
    '<si/>',
  ];
  const filas = [
    '<row r="1"><c r="A1" t="s"><v>1</v></c><c r="C1" t="s"><v>0</v></c></row>',
    '<row r="2"/>',
    '<row r="3"><c r="A3"/><c r="B3" t="inlineStr"><is><t>en línea</t></is></c><c r="D3"><f>SUM(A1)</f><v>7</v></c></row>',
    '<row r="4"><c r="A4" t="s"><v>2</v></c><c r="B4" t="s"><v>99</v></c></row>',
  ].join('');
  const r = await extractOffice(b64(libro([filas], compartidas)), '/d/Libro.XLSX');
  assert.deepEqual(r, {
    kind: 'spreadsheet', sheets: 1, rows: 2,
    text: '# sheet1\nVentas & costes é |  | 1.234,56\n | en línea |  | 7', truncated: false,
  });
});

test('a worksheet keeps 400 non-empty rows; sheets follow the archive order', async () => {
  const muchas = Array.from({ length: 450 }, (_, i) => `<row r="${2 * i + 1}"><c r="A${2 * i + 1}"><v>${i}</v></c></row><row r="${2 * i + 2}"><c r="A${2 * i + 2}"/></row>`).join('');
  const r = await extractOffice(b64(libro([muchas, '<row><c><v>solo</v></c></row>'])), '/d/a.xlsm');
  assert.equal(r.sheets, 2);
  assert.equal(r.rows, 401);
  assert.match(r.text, /\n399\n\n# sheet2\nsolo$/);
});

test('a document: runs join, tabs and breaks, deleted text and field codes skipped, empty paragraphs dropped', async () => {
  const cuerpo = [
    '<w:p><w:pPr><w:tabs><w:tab w:val="left" w:pos="720"/></w:tabs></w:pPr><w:r><w:t>Total:</w:t></w:r><w:r><w:tab/><w:t>1.2</w:t></w:r><w:r><w:t>34,56 &lt;€&gt;</w:t></w:r></w:p>',
    '<w:p/>',
    '<w:p><w:r><w:t xml:space="preserve">   </w:t></w:r></w:p>',
    '<w:p><w:r><w:t>línea</w:t><w:br/><w:t>siguiente</w:t></w:r><w:del w:id="1"><w:r><w:delText>borrado</w:delText></w:r></w:del></w:p>',
    '<w:p><w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>',
  ].join('');
  const r = await extractOffice(b64(armarZip([['word/document.xml', documentoXml(cuerpo)]])), '/d/c.docx', 30);
  assert.deepEqual(r, { kind: 'document', paragraphs: 3, text: 'Total:\t1.234,56 <€>\nlínea\nsigu', truncated: true });
});

test('entries written with data descriptors are read through the central directory', async () => {
  const doc = ['word/document.xml', { texto: documentoXml('<w:p><w:r><w:t>diferido</w:t></w:r></w:p>'), descriptor: true }];
  const r = await extractOffice(b64(armarZip([['[Content_Types].xml', { texto: '<T/>', descriptor: true }], doc])), '/d/c.docx');
  assert.equal(r.text, 'diferido');
  const sin = await extractOffice(b64(armarZip([doc], { central: false })), '/d/c.docx');
  assert.deepEqual(sin, {
    kind: 'binary',
    error: 'No se pudo extraer el contenido: la entrada «word/document.xml» no declara su tamaño y el archivo no tiene directorio central',
  });
});

test('archives that cannot be read answer binary with the reason', async () => {
  const doc = documentoXml('<w:p><w:r><w:t>x</w:t></w:r></w:p>');
  const grande = libro([Array.from({ length: 300 }, (_, i) => `<row><c><v>${i * 7919}</v></c></row>`).join('')], null);
  const corte = grande.subarray(0, 200);
  const casos = [
    [armarZip([['word/document.xml', { texto: doc, banderas: 1 }]]), '/d/c.docx', 'el archivo está protegido con contraseña'],
    [Uint8Array.of(0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1), '/d/c.xlsx', 'el archivo está protegido con contraseña'],
    [armarZip([['readme.txt', 'hola']]), '/d/c.docx', 'no es un documento de Word: no tiene word/document.xml'],
    [armarZip([['readme.txt', 'hola']]), '/d/c.xlsx', 'no es un libro de Excel: no tiene hojas'],
    [armarZip([['word/document.xml', { texto: doc, metodo: 12 }]]), '/d/c.docx', 'la entrada «word/document.xml» usa un método de compresión desconocido (12)'],
    [corte, '/d/c.xlsx', /^el archivo llegó incompleto \(la entrada «xl\/worksheets\/sheet1\.xml» necesita hasta el byte \d+ y solo hay 200\): se leyó truncado$/],
  ];
  for (const [bytes, path, error] of casos) {
    const r = await extractOffice(b64(bytes), path);
    assert.deepEqual(Object.keys(r), ['kind', 'error'], path);
    assert.equal(r.kind, 'binary');
    if (error instanceof RegExp) assert.match(r.error.slice(33), error);
    else assert.equal(r.error, 'No se pudo extraer el contenido: ' + error);
  }
});

test('entries that inflate past the archive ceiling fail instead of filling memory', async () => {
  assert.ok(LIMITE_ARCHIVO <= 64 * 1024 * 1024);
  const parrafo = '<w:p><w:r><w:t>' + 'a'.repeat(600000) + '</w:t></w:r></w:p>';
  const hoja = hojaXml('<row><c><v>' + 'b'.repeat(600000) + '</v></c></row>');
  const uno = b64(armarZip([['word/document.xml', documentoXml(parrafo)]]));
  assert.equal((await extractOffice(uno, '/d/c.docx', 10, { limite: 1024 * 1024 })).kind, 'document');
  const dos = b64(armarZip([['xl/worksheets/sheet1.xml', hoja], ['xl/worksheets/sheet2.xml', hoja]]));
  assert.deepEqual(await extractOffice(dos, '/d/c.xlsx', 10, { limite: 1024 * 1024 }), {
    kind: 'binary', error: 'No se pudo extraer el contenido: al descomprimir la entrada «xl/worksheets/sheet2.xml» el archivo supera 1048576 bytes',
  });
});

test('base64 that cannot be decoded is a refusal, never an exception', async () => {
  const r = await leerDocumento({ b64: '%%%', path: '/d/x.pdf' });
  assert.deepEqual({ ...r, detalle: typeof r.detalle }, { ok: false, kind: 'pdf', motivo: 'error', detalle: 'string', procedencia: 'ninguna' });
  assert.match((await extractOffice('%%%', '/d/x.docx')).error, /^No se pudo extraer el contenido: /);
});

test('other formats answer their size and the note', async () => {
  assert.deepEqual(await leerDocumento({ bytes: new Uint8Array(7), path: '/d/p.pptx' }), {
    kind: 'binary', bytes: 7, note: 'Formato binario sin extractor: describe qué necesitas del archivo.',
  });
});

test('the file bridge loads the ladder on demand and tells it when the file was cut', async () => {
  const docx = b64(armarZip([['word/document.xml', documentoXml('<w:p><w:r><w:t>desde el puente</w:t></w:r></w:p>')]]));
  instalarShell({ fs_read: { text: null, b64: docx, truncated: false, bytes: 10 } });
  assert.deepEqual(await createFsApi().read('/h/c.docx'), { kind: 'document', paragraphs: 1, text: 'desde el puente', truncated: false });

  instalarShell({ fs_read: { text: null, b64: b64(PDF_TEXTO), truncated: true, bytes: 90000000 } });
  const ocr = ocrFalso({ procedencia: 'lector-del-sistema', text: 'leído entero' });
  const r = await createFsApi().read('/h/grande.pdf', 20000, ocr);
  assert.equal(r.text, 'leído entero');
  assert.equal(ocr.llamadas[0][1].motivo, 'pdf_incompleto');
});

test('documents made by our own native writers read back', { skip: !existsSync(INVOCAR) && 'sin build/zova-invocar' }, async () => {
  const hogar = mkdtempSync(join(tmpdir(), 'zova-lector-'));
  try {
    mkdirSync(join(hogar, 'Documents'));
    const hacer = (cmd, spec, nombre) => {
      const path = join(hogar, 'Documents', nombre);
      execFileSync(INVOCAR, [cmd, JSON.stringify({ spec, path })], { env: { ...process.env, HOME: hogar } });
      return readFileSync(path).toString('base64');
    };
    const docx = hacer('ooxml_docx', { bloques: [{ tipo: 'parrafo', texto: 'Total & más <x>' }, { tipo: 'parrafo', texto: 'Dos\tcolumnas' }] }, 'a.docx');
    assert.deepEqual(await extractOffice(docx, 'a.docx'), { kind: 'document', paragraphs: 2, text: 'Total & más <x>\nDos\tcolumnas', truncated: false });
    const xlsx = hacer('ooxml_xlsx', { hojas: [{ nombre: 'Datos', filas: [['a', '1.5', ''], ['', 'x', '&']] }] }, 'a.xlsx');
    assert.deepEqual(await extractOffice(xlsx, 'a.xlsx'), { kind: 'spreadsheet', sheets: 1, rows: 2, text: '# sheet1\na | 1.5 | \n | x | &', truncated: false });
  } finally {
    rmSync(hogar, { recursive: true, force: true });
  }
});

test('elements never closed are skipped and self-closed ones hold nothing', async () => {
  const casos = [
    // A paragraph left open at the end of the part.
    ['docx', '<w:p><w:r><w:t>uno</w:t></w:r></w:p><w:p><w:r><w:t>dos', 'uno'],
    // An empty text element does not swallow the runs after it.
    ['docx', '<w:p><w:r><w:t xml:space="preserve"/></w:r><w:r><w:t>hola</w:t></w:r></w:p>', 'hola'],
    // A text element left open is no text; what came before it is.
    ['docx', '<w:p><w:r><w:t>a</w:t><w:br/><w:t>abierto</w:r></w:p>', 'a\n'],
    ['xlsx', '<row><c><v>1</v></c></row><row><c><v>2</v>', '# sheet1\n1'],
    ['xlsx', '<row><c><v>1</v></c><c><v>2</c></row>', '# sheet1\n1 | '],
  ];
  for (const [tipo, xml, texto] of casos) {
    const b = tipo === 'docx' ? armarZip([['word/document.xml', documentoXml(xml)]]) : libro([xml]);
    const r = await extractOffice(b64(b), `/d/a.${tipo}`);
    assert.equal(r.text, texto, xml);
  }
  // An empty shared string keeps its place in the list.
  const r = await extractOffice(b64(libro(['<row><c t="s"><v>1</v></c><c t="s"><v>0</v></c></row>'], ['<si/>', '<si><t>b</t></si>'])), '/d/a.xlsx');
  assert.equal(r.text, '# sheet1\nb | ');
});
