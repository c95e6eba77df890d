import { test } from 'node:test';
import assert from 'node:assert/strict';
import { deflateRawSync } from 'node:zlib';
import {
  vistaLatin1, indexarObjetos, expandirObjStm, inflar, ordenarPaginas, refsDeContenido, refDe, resolver, leerLiteral,
  hexACadena, textoDeHex, metadatos, ascii85, asciiHex, valorTras, LIMITE_FLUJO,
} from '../src/lector-pdf/objetos.js';
import { armarPdf, zlib } from './pdf-fixture.js';

const tablaDe = (bytes, limites) => indexarObjetos(vistaLatin1(bytes), bytes, limites);
const MIB = 1024 * 1024;
const texto = (b) => (b === null ? null : Buffer.from(b).toString('latin1'));

// Standard ASCII85 of a byte string, without the PDF end marker.
function a85(s) {
  const b = Buffer.from(s, 'latin1');
  let out = '';
  for (let i = 0; i < b.length; i += 4) {
    const g = [...b.subarray(i, i + 4)];
    const k = g.length;
    while (g.length < 4) g.push(0);
    let v = ((g[0] << 24) >>> 0) + (g[1] << 16) + (g[2] << 8) + g[3];
    const c = [];
    for (let j = 0; j < 5; j++) {
      c.unshift(String.fromCharCode((v % 85) + 33));
      v = Math.floor(v / 85);
    }
    out += c.slice(0, k + 1).join('');
  }
  return out;
}

test('stream ends: an indirect or wrong length falls back to endstream, a right one is trusted', async () => {
  const b = armarPdf([
    [5, '<< /Length 9 0 R >>', 'BT (indirecta) Tj ET'],
    [6, '<< /Length 3 >>', 'BT (mal) Tj ET'],
    [7, '<< /Length 11 >>', 'endstreamZZ'],
    [9, '20'],
  ]);
  const t = tablaDe(b);
  assert.equal(texto(await inflar(t.get(5))), 'BT (indirecta) Tj ET');
  assert.equal(texto(await inflar(t.get(6))), 'BT (mal) Tj ET');
  assert.equal(texto(await inflar(t.get(7))), 'endstreamZZ', 'a right length wins over an endstream inside the data');
  assert.equal(await inflar(t.get(9)), null, 'no stream');
  assert.equal(await inflar(undefined), null);
});

test('an object without endstream is skipped, and "n g obj" inside stream data is not an object', () => {
  const b = armarPdf([
    [3, '<< /Type /Font /Subtype /Type1 >>'],
    [5, '<< >>', 'garbage 3 0 obj << /Type /Trampa >> endobj'],
  ], { cola: '8 0 obj\n<< /Length 4 >>\nstream\nabcd' });
  const t = tablaDe(b);
  assert.match(t.get(3).dict, /\/Type \/Font/);
  assert.equal(t.has(8), false);
});

test('filters run in their order; unknown filters and predictors give null', async () => {
  const contenido = 'BT (Hola) Tj ET';
  const b = armarPdf([
    [5, '<< /Filter [/ASCII85Decode /FlateDecode] >>', a85(zlib(contenido).toString('latin1')) + '~>'],
    [6, '<< /Filter /FlateDecode >>', deflateRawSync(Buffer.from(contenido))],
    [7, '<< /Filter /LZWDecode >>', 'xx'],
    [8, '<< /Filter /FlateDecode /DecodeParms << /Predictor 12 >> >>', zlib(contenido)],
    [9, '<< /Filter /ASCIIHexDecode >>', '48 6F6c61 7>'],
    [10, '<< /Filter /FlateDecode >>', 'no es deflate'],
  ]);
  const t = tablaDe(b);
  assert.equal(texto(await inflar(t.get(5))), contenido);
  assert.equal(texto(await inflar(t.get(6))), contenido, 'raw deflate without the zlib header');
  assert.equal(await inflar(t.get(7)), null);
  assert.equal(await inflar(t.get(8)), null);
  assert.equal(texto(await inflar(t.get(9))), 'Hola\x70');
  assert.equal(await inflar(t.get(10)), null);
});

test('ASCII85: z groups, short final groups and characters outside the alphabet', () => {
  assert.equal(texto(ascii85('z' + a85('abcde') + '~>junk')), '\0\0\0\0abcde');
  assert.equal(texto(ascii85(a85('ab').split('').join(' \n'))), 'ab');
  assert.equal(texto(ascii85('9jqo^x' + '~>')), 'Man ');
  assert.equal(texto(asciiHex('4 1 4>41')), 'A@');
});

test('a stream that inflates past the ceiling gives null instead of filling memory', async () => {
  assert.ok(LIMITE_FLUJO <= 32 * MIB);
  const bomba = zlib(Buffer.alloc(MIB + 1));
  const t = tablaDe(armarPdf([[5, '<< /Filter /FlateDecode >>', bomba], [6, '<< /Filter /FlateDecode >>', zlib(Buffer.alloc(MIB))]]), { flujo: MIB });
  assert.equal(await inflar(t.get(5)), null);
  assert.equal((await inflar(t.get(6))).length, MIB);
});

test('the whole document shares one inflation budget', async () => {
  const grande = zlib(Buffer.alloc(MIB - 1024, 65));
  const t = tablaDe(armarPdf([2, 3, 4].map((n) => [n, '<< /Filter /FlateDecode >>', grande])), { documento: 2 * MIB, flujo: MIB });
  const r = [];
  for (const n of [2, 3, 4]) r.push((await inflar(t.get(n))) !== null);
  assert.deepEqual(r, [true, true, false]);
});

test('object streams add their objects, never over one written directly, bounded by their header', async () => {
  const cuerpo = '<< /Type /Font /A 1 >> << /Desde /Flujo >> << /C 3 >>';
  const cab = '3 0 4 23 5 43 ';
  const b = armarPdf([
    [3, '<< /Directo true >>'],
    [20, `<< /Type/ObjStm /N 1000000000000 /First ${cab.length} /Filter /FlateDecode >>`, zlib(cab + cuerpo)],
  ]);
  const t = tablaDe(b);
  await expandirObjStm(t);
  assert.equal(t.get(3).dict.trim(), '<< /Directo true >>');
  assert.equal(t.get(4).dict.trim(), '<< /Desde /Flujo >>');
  assert.equal(t.get(5).dict.trim(), '<< /C 3 >>');
  assert.equal(t.has(6), false);
});

test('malformed pairs of an object stream header are skipped', async () => {
  const cab = '7 x 8 0';
  const t = tablaDe(armarPdf([[20, `<< /Type /ObjStm /N 2 /First ${cab.length + 1} >>`, cab + ' << /Ocho 8 >>']]));
  await expandirObjStm(t);
  assert.equal(t.has(7), false);
  assert.equal(t.get(8).dict.trim(), '<< /Ocho 8 >>');
});

test('references: only a whole "n g R" value is one', () => {
  const t = new Map([[7, { dict: '<< /X 1 >>' }]]);
  const casos = [
    ['7 0 R', 7], [' 12 0 R ', 12], ['<< /Font 7 0 R /ProcSet [/PDF] >>', null], ['7 0', null], ['', null],
  ];
  for (const [v, r] of casos) assert.equal(refDe(v), r, v);
  assert.equal(resolver(t, '7 0 R'), '<< /X 1 >>');
  assert.equal(resolver(t, '8 0 R'), '');
  assert.equal(resolver(t, '<< /Y 2 >>'), '<< /Y 2 >>');
});

test('a value after a key ignores longer keys and keeps nested groups and strings whole', () => {
  const d = '<< /FontFile 9 0 R /Font << /F1 3 0 R /F2 << /X (a>>b) >> >> /Kids [4 0 R [5 0 R]] /ID <ab>>> ';
  assert.equal(valorTras(d, '/Font'), '<< /F1 3 0 R /F2 << /X (a>>b) >> >>');
  assert.equal(valorTras(d, '/Kids'), '[4 0 R [5 0 R]]');
  assert.equal(valorTras(d, '/FontFile'), '9 0 R');
  assert.equal(valorTras(d, '/ID'), '<ab>');
  assert.equal(valorTras(d, '/Falta'), '');
});

test('page order walks the tree depth first, inherits resources and reads compact syntax', () => {
  const b = armarPdf([
    [1, '<</Type/Catalog/Pages 2 0 R>>'],
    [2, '<</Type/Pages/Kids[6 0 R 3 0 R]/Resources<</Font<</F1 9 0 R>>>>>>'],
    [3, '<</Type/Pages/Kids[4 0 R 2 0 R]/Resources 8 0 R>>'],
    [4, '<</Type/Page/Contents[10 0 R 11 0 R]>>'],
    [6, '<</Type/Page/Contents 12 0 R>>'],
  ]);
  const t = tablaDe(b);
  assert.deepEqual(ordenarPaginas(t), [6, 4]);
  assert.match(t.get(6).heredado, /\/F1 9 0 R/);
  assert.match(t.get(4).heredado, /\/Resources 8 0 R/);
  assert.deepEqual(refsDeContenido(t.get(4).dict), [10, 11]);
  assert.deepEqual(refsDeContenido(t.get(6).dict), [12]);
});

test('without a walkable tree the pages come by object number', () => {
  const b = armarPdf([
    [9, '<< /Type /Page /Contents 1 0 R >>'],
    [3, '<< /Type /Pages /Count 0 >>'],
    [5, '<< /Type /Page >>'],
  ]);
  assert.deepEqual(ordenarPaginas(tablaDe(b)), [5, 9]);
});

test('a page tree that loops or runs deeper than 32 levels ends', () => {
  const objs = [[1, '<< /Type /Catalog /Pages 2 0 R >>']];
  for (let i = 2; i < 60; i++) objs.push([i, `<< /Type /Pages /Kids [${i + 1} 0 R 2 0 R] >>`]);
  objs.push([60, '<< /Type /Page >>']);
  objs.push([61, '<< /Type /Pages /Kids [5 0 R] >>']);
  // The deep page is out of reach, so the fallback lists it.
  assert.deepEqual(ordenarPaginas(tablaDe(armarPdf(objs))), [60]);
});

test('string literals: nesting, escapes, octal and continued lines', () => {
  const casos = [
    ['(a (b) c)', 'a (b) c'], ['(\\(x\\))', '(x)'], ['(\\101\\102C)', 'ABC'], ['(l\\n\\t\\\\)', 'l\n\t\\'],
    ['(uno\\\ndos)', 'unodos'], ['(\\q)', 'q'], ['(sin cierre', 'sin cierre'], ['(\\0053)', '\x053'],
  ];
  for (const [t, v] of casos) assert.equal(leerLiteral(t, 0).valor, v, t);
  assert.equal(leerLiteral('x(ab)y', 1).fin, 5);
});

test('hexadecimal strings and UTF-16 values', () => {
  assert.equal(hexACadena('48 6 f 6C6'), 'Hol`');
  assert.equal(textoDeHex('FEFF00E100F1'), 'áñ');
  assert.equal(textoDeHex('FEFF00E1 00'), 'á', 'a trailing odd byte is dropped');
  assert.equal(textoDeHex('E1'), 'á');
});

test('metadata from the info dictionary, in literal and UTF-16 hexadecimal form', () => {
  const b = armarPdf([
    [2, '<< /Type /Pages /Kids [] /Title (Arbol) >>'],
    [3, '<< /Type /Font /Title (Fuente) >>'],
    [4, '<< /Title <FEFF0049006E0066006F0072006D0065> /Author (Ana \\(RR.HH.\\)) /Subject ( ) /CreationDate (D:20240102) >>'],
  ]);
  assert.deepEqual(metadatos(tablaDe(b)), { titulo: 'Informe', autor: 'Ana (RR.HH.)', creado: 'D:20240102' });
  assert.equal(metadatos(tablaDe(armarPdf([[4, '<< /Producer (x) >>']]))), null);
});

// The web view's decoder refuses any byte after the compressed data (node's accepts it).
class DecoderEstricto {
  static Original = globalThis.DecompressionStream;
  constructor(formato) {
    const real = new DecoderEstricto.Original(formato);
    const w = real.writable.getWriter();
    this.readable = real.readable;
    this.writable = new WritableStream({
      write(trozo) {
        if (trozo.length && (trozo.at(-1) === 10 || trozo.at(-1) === 13)) return w.abort(new TypeError('Extra bytes past the end.'));
        return w.write(trozo);
      },
      close: () => w.close(),
    });
  }
}

test('a stream whose length counts its line ending still inflates where the decoder is strict', async () => {
  const datos = Buffer.concat([zlib('BT (Hola) Tj ET'), Buffer.from('\r\n')]);
  const b = armarPdf([[5, `<< /Filter /FlateDecode /Length ${datos.length} >>`, datos]]);
  globalThis.DecompressionStream = DecoderEstricto;
  try {
    assert.equal(texto(await inflar(tablaDe(b).get(5))), 'BT (Hola) Tj ET');
  } finally {
    globalThis.DecompressionStream = DecoderEstricto.Original;
  }
});

test('the stream keyword counts only within the first 4,096 characters of its object', () => {
  // The object's text starts right after "obj": `relleno` characters stand before "stream".
  const casos = [[1, true], [4095, true], [4096, false], [20000, false]];
  for (const [relleno, conFlujo] of casos) {
    const texto = `%PDF-1.7\n4 0 obj${' '.repeat(relleno)}stream\nDATOS\nendstream\nendobj\n5 0 obj\n<< /K 5 >>\nendobj\n`;
    const t = indexarObjetos(texto, Buffer.from(texto, 'latin1'));
    const r = t.get(4);
    assert.equal(r.ini !== undefined, conFlujo, `relleno ${relleno}`);
    if (conFlujo) assert.equal(texto.slice(r.ini, r.fin), 'DATOS');
    else assert.equal(r.dict, `${' '.repeat(relleno)}stream\nDATOS\nendstream\n`, `relleno ${relleno}`);
    assert.equal(t.get(5).dict, '\n<< /K 5 >>\n', 'the next object is read all the same');
  }
});

test('an object left without endobj ends where the next object begins', () => {
  const texto = '%PDF-1.7\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] >>\n'
    + '3 0 obj\n<< /Type /Page >>\nendobj\n4 0 obj\n<< /Title (sin fin) >>\n';
  const t = indexarObjetos(texto, null);
  assert.deepEqual([...t.keys()], [1, 2, 3, 4]);
  assert.equal(t.get(1).dict, '\n<< /Type /Catalog /Pages 2 0 R >>\n');
  assert.equal(t.get(2).dict, '\n<< /Type /Pages /Kids [3 0 R] >>\n');
  assert.equal(t.get(4).dict, '\n<< /Title (sin fin) >>\n', 'the last one runs to the end of the file');
  assert.deepEqual(ordenarPaginas(t), [3], 'the catalogue is not taken for a page tree node');
});

test('object headers: the digits before "obj" as the file writes them, and nothing else', () => {
  const casos = [
    ['12 0 obj', [12]], ['007 0 obj', [7]], ['x12 0 obj', [12]], ['5\r\n0\r\nobj', [5]], ['1 0 9 0 obj', [9]],
    ['3 0 objeto', []], ['3 0obj', []], ['30 obj', []], ['3 x obj', []], ['endobj 6 0 obj', [6]],
  ];
  for (const [cabecera, numeros] of casos) {
    const texto = `%PDF-1.x\n${cabecera}\n<< /K 1 >>\nendobj\n`;
    assert.deepEqual([...indexarObjetos(texto, null).keys()], numeros, cabecera);
  }
});
