import { test } from 'node:test';
import assert from 'node:assert/strict';
import { extraerPdf, leerCMap, recorrerContenido, limpiar, textoDeValorHex } from '../src/lector-pdf/index.js';
import { armarPdf, pdfDePaginas, lineas, zlib } from './pdf-fixture.js';

const FRASE = 'Informe trimestral de ventas';

// Runs one content stream with the given fonts and answers the raw text and counts.
function correr(contenido, fuentes = new Map()) {
  const estado = { texto: '', mapeados: 0, sinMapa: 0 };
  recorrerContenido(contenido, fuentes, estado);
  return estado;
}

test('a plain and a compressed document read the same text, pages in order, with metadata', async () => {
  for (const comprimir of [false, true]) {
    const b = pdfDePaginas([lineas(FRASE, 'segunda linea'), lineas('Pagina dos con texto suficiente')], {
      comprimir, info: '<< /Title (Ventas) /Author (Ana) >>',
    });
    const r = await extraerPdf(b);
    assert.deepEqual(r, {
      ok: true, kind: 'pdf', procedencia: 'capa-de-texto', paginas: 2, legibilidad: 1,
      meta: { titulo: 'Ventas', autor: 'Ana' },
      pages: [{ page: 1, chars: FRASE.length + 14 }, { page: 2, chars: 31 }],
      text: FRASE + '\nsegunda linea\n\nPagina dos con texto suficiente', truncated: false,
    }, 'comprimir ' + comprimir);
  }
});

test('refusals: not a PDF, encrypted, no pages', async () => {
  const casos = [
    [new TextEncoder().encode('hola %PDF'), 'no_es_pdf', 'el archivo no empieza por %PDF'],
    [armarPdf([[1, '<< /Type /Catalog >>']], { cola: 'trailer << /Encrypt 9 0 R >>' }), 'cifrado',
      'el PDF está protegido con contraseña o permisos'],
    [armarPdf([[1, '<< /Type /Catalog /Pages 2 0 R >>'], [2, '<< /Type /Pages /Kids [] >>']]), 'sin_paginas',
      'no se encontró ninguna página'],
  ];
  for (const [b, motivo, detalle] of casos) assert.deepEqual(await extraerPdf(b), { ok: false, kind: 'pdf', motivo, detalle });
  assert.equal((await extraerPdf(armarPdf([[1, '<< /EncryptMetadata false >>']]))).motivo, 'sin_paginas');
});

test('a scan without text objects is refused naming its pages; 20 characters a page is the threshold', async () => {
  const escaneo = pdfDePaginas(['q 612 0 0 792 0 0 cm /Im1 Do Q', 'q Q', 'q Q']);
  assert.deepEqual(await extraerPdf(escaneo), {
    ok: false, kind: 'pdf', motivo: 'sin_capa_de_texto',
    detalle: '3 página(s) sin texto embebido (probablemente escaneado)', paginas: 3,
  });
  const veinte = 'abcdefghij klmnopqrst';
  const justo = pdfDePaginas([lineas(veinte), lineas(veinte), lineas(veinte)]);
  assert.equal((await extraerPdf(justo)).ok, true);
  const falta = pdfDePaginas([lineas(veinte), lineas(veinte), lineas(veinte.slice(1))]);
  assert.equal((await extraerPdf(falta)).motivo, 'sin_capa_de_texto');
});

test('Differences name accented glyphs; unknown glyph names are unmapped and can make the text unreadable', async () => {
  const fuente = (dif) => `<< /Type /Font /Subtype /Type1 /Encoding << /Differences [${dif}] >> >>`;
  const acentos = pdfDePaginas([lineas('Direcci\\301n del a\\302o: caf\\303 y mas texto')], {
    fuente: fuente('193 /oacute /ntilde /eacute'),
  });
  assert.equal((await extraerPdf(acentos)).text, 'Dirección del año: café y mas texto');
  const raros = pdfDePaginas([lineas('texto \\200\\201\\202\\203\\204\\205\\206\\207 legible y bastante largo')], {
    fuente: fuente('128 /g1 /g2 /g3 /g4 /g5 /g6 /g7 /g8'),
  });
  const r = await extraerPdf(raros);
  const p = Math.round((31 / 39) * 100);
  assert.deepEqual(r, {
    ok: false, kind: 'pdf', motivo: 'texto_ilegible', detalle: `solo se pudo mapear el ${p} % de los caracteres`,
    paginas: 1, legibilidad: Math.round((31 / 39) * 1000) / 1000,
  });
});

test('WinAnsiEncoding reads the Windows-1252 block, a font without encoding reads Latin-1', async () => {
  const win = pdfDePaginas([lineas('\\200 1.000 \\226 \\223cita\\224 y m\\341s texto')]);
  assert.equal((await extraerPdf(win)).text, '€ 1.000 – “cita” y más texto');
  const latin = pdfDePaginas([lineas('\\200 1.000 \\226 y m\\341s texto bastante')], { fuente: '<< /Type /Font /Subtype /Type1 >>' });
  assert.equal((await extraerPdf(latin)).text, '\x80 1.000 \x96 y más texto bastante');
});

const TYPE0 = (tu) => `<< /Type /Font /Subtype /Type0 /Encoding /Identity-H${tu ? ' /ToUnicode 100 0 R' : ''} >>`;
const hex = (t) => [...t].map((c) => (c.charCodeAt(0) + 0x100).toString(16).padStart(4, '0')).join('');

test('a two-byte font reads through its ToUnicode map and is unmapped without one', async () => {
  const cmap = 'begincmap 1 beginbfrange <0120> <017f> <0020> endbfrange 1 beginbfchar <0200> <00F1> endbfchar endcmap';
  const contenido = `BT /F1 10 Tf 0 0 Td <${hex('Espana y Portugal comparten peninsula')}0200> Tj ET`;
  const con = pdfDePaginas([contenido], { fuente: TYPE0(true), extra: [[100, '<< /Filter /FlateDecode >>', zlib(cmap)]] });
  assert.equal((await extraerPdf(con)).text, 'Espana y Portugal comparten peninsulañ');
  const sin = pdfDePaginas([`BT /F1 10 Tf 0 0 Td <${'0041'.repeat(30)}> Tj ET`], { fuente: TYPE0(false) });
  const r = await extraerPdf(sin);
  assert.equal(r.ok, false);
  assert.equal(r.motivo, 'sin_capa_de_texto', 'codes of two bytes never read as ASCII');
});

test('character maps: bfchar, bfrange with a start value or an array, and surrogate pairs', () => {
  const m = leerCMap(`
    2 beginbfchar <03> <0041> <0004> <D835DC00> endbfchar
    2 beginbfrange <10> <12> <00FE> <20> <21> [<0061> <00660069>] endbfrange`);
  assert.deepEqual([...m].sort((a, b) => a[0] - b[0]), [
    [3, 'A'], [4, '\uD835\uDC00'], [16, 'þ'], [17, 'ÿ'], [18, 'Ā'], [32, 'a'], [33, 'fi'],
  ]);
  assert.equal(textoDeValorHex('41'), 'A');
});

test('bfrange loops stay bounded whatever the ranges claim', () => {
  const triple = '<0000> <FFFF> <0041>';
  const m = leerCMap(`${400} beginbfrange ${Array(400).fill(triple).join(' ')} endbfrange`);
  assert.equal(m.size, 65536);
  assert.equal(m.get(1), 'B');
  const enorme = leerCMap('1 beginbfrange <00000000> <FFFFFFFF> <0041> endbfrange');
  assert.equal(enorme.size, 65536);
});

test('TJ: a spacing below -170 is one space; literals holding brackets are read whole', () => {
  assert.equal(correr('BT [(uno) -200 (dos) -100 (tres) -300 (cuatro)] TJ ET').texto, 'uno dostres cuatro');
  assert.equal(correr('BT [(see [1] and)] TJ [<41>(\\)])] TJ ET').texto, 'see [1] andA)]');
});

test('line breaks: same-line moves are spaces, vertical moves are line feeds, leading applies', () => {
  const casos = [
    ['BT 0 0 Td (a) Tj 5 0 Td (b) Tj 0 -14 Td (c) Tj ET', 'a b\nc'],
    ['BT 14 TL (a) Tj T* (b) Tj (c) \' ET', 'a\nb\nc'],
    ['BT 10 -20 TD (a) Tj T* (b) Tj ET', 'a\nb'],
    ['BT 1 0 0 1 0 700 Tm (a) Tj 1 0 0 1 50 700 Tm (b) Tj 1 0 0 1 0 680 Tm (c) Tj ET', 'a b\nc'],
  ];
  for (const [c, t] of casos) assert.equal(limpiar(correr(c).texto), t, c);
});

test('an inline image is skipped whole even when its data holds the letters EI', () => {
  const c = 'BT (antes) Tj ET BI /W 4 /H 1 ID \x01EI(x)Tj\x02 EI BT 0 -20 Td (despues) Tj ET';
  const r = correr(c);
  assert.equal(r.texto, 'antes\ndespues');
  assert.equal(correr('BI /W 1 ID abc').texto, '');
});

test('pages whose fonts sit on the Pages node, by reference, find them', async () => {
  const b = armarPdf([
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, '<< /Type /Pages /Kids [10 0 R] /Resources 5 0 R >>'],
    [5, '<< /ProcSet [/PDF /Text] /Font 6 0 R >>'],
    [6, '<< /TT0 7 0 R >>'],
    [7, '<< /Type /Font /Subtype /TrueType /Encoding << /Differences [65 /Aacute] >> >>'],
    [10, '<< /Type /Page /Parent 2 0 R /Contents 11 0 R >>'],
    [11, '<< >>', 'BT /TT0 9 Tf (A la orden del dia de hoy, sin falta) Tj ET'],
  ]);
  assert.equal((await extraerPdf(b)).text, 'Á la orden del dia de hoy, sin falta');
});

test('a long text is cut with truncated and the index of every page; pages left out also set truncated', async () => {
  const linea = 'x'.repeat(99);
  const paginas = Array.from({ length: 5 }, () => lineas(...Array(50).fill(linea)));
  const r = await extraerPdf(pdfDePaginas(paginas));
  assert.equal(r.text.length, 20000);
  assert.equal(r.truncated, true);
  assert.deepEqual(r.pages.map((p) => p.page), [1, 2, 3, 4, 5]);
  assert.equal(r.pages[0].chars, 50 * 99 + 49);
  const corto = await extraerPdf(pdfDePaginas([lineas(FRASE), lineas(FRASE), lineas(FRASE)]), { maxPaginas: 2 });
  assert.equal(corto.paginas, 2);
  assert.equal(corto.truncated, true);
  assert.equal(corto.text, FRASE + '\n\n' + FRASE);
});

test('cleaning: trailing blanks, long runs of line feeds and of spaces', () => {
  assert.equal(limpiar('  a  \t b \t\nc\n\n\n\nd  '), 'a b\nc\n\nd');
});

test('garbage after the header never throws', async () => {
  for (const basura of ['%PDF-1.4\n1 0 obj << /Type /Page /Contents [2 0 R', '%PDF\n2 0 obj << /Filter /FlateDecode >> stream\n\x00\x01']) {
    const r = await extraerPdf(new Uint8Array(Buffer.from(basura, 'latin1')));
    assert.equal(r.ok, false);
  }
});
