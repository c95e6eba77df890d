// The window's document readers against hostile files (by hand, not in CTest): each input is read at
// size n and 4n, and the ratio of the times shows how the reading grows (about 4 when it is linear);
// then one hostile file of about 20 MB is read whole. The best of three runs is kept for each time.
//
//   node bench/lectores.mjs            (from the repository's root; needs only Node)
import { deflateRawSync } from 'node:zlib';
import { extractOffice } from '../interface/src/office/index.js';
import { extraerPdf } from '../interface/src/lector-pdf/index.js';

// A zip of local headers only, as the reader walks it.
function zip(entradas) {
  const partes = [];
  for (const [nombre, texto] of Object.entries(entradas)) {
    const datos = deflateRawSync(Buffer.from(texto, 'utf8'));
    const n = Buffer.from(nombre, 'utf8');
    const h = Buffer.alloc(30);
    h.writeUInt32LE(0x04034b50, 0);
    h.writeUInt16LE(20, 4);
    h.writeUInt16LE(8, 8);
    h.writeUInt32LE(datos.length, 18);
    h.writeUInt32LE(Buffer.byteLength(texto), 22);
    h.writeUInt16LE(n.length, 26);
    partes.push(h, n, datos);
  }
  return Buffer.concat(partes).toString('base64');
}

const docx = (xml) => { const b = zip({ 'word/document.xml': xml }); return () => extractOffice(b, 'h.docx'); };
const xlsx = (hoja, compartidas = null) => {
  const b = zip({ ...(compartidas ? { 'xl/sharedStrings.xml': compartidas } : {}), 'xl/worksheets/sheet1.xml': hoja });
  return () => extractOffice(b, 'h.xlsx', 20000, { limite: 1024 * 1024 * 1024 });
};
const pdf = (texto) => { const b = Buffer.from(texto, 'latin1'); return () => extraerPdf(b); };
const objetos = (n, cuerpo) => '%PDF-1.7\n' + Array.from({ length: n }, (_, i) => `${i + 1} 0 obj\n${cuerpo}`).join('');

// name, what builds the input for a size, the base size.
const CASOS = [
  ['docx: <w:p> never closed', (n) => docx('<w:p>'.repeat(n)), 200000],
  ['docx: <w:t> never closed', (n) => docx('<w:p>' + '<w:r><w:t>'.repeat(n) + '</w:p>'), 100000],
  ['docx: <w:del attributes with no ">"', (n) => docx('<w:p>' + '<w:del '.repeat(n) + '</w:p>'), 100000],
  ['xlsx: <row> never closed', (n) => xlsx('<row>'.repeat(n)), 200000],
  ['xlsx: <c> never closed', (n) => xlsx('<row>' + '<c>'.repeat(n) + '</row>'), 200000],
  ['xlsx: <v> never closed', (n) => xlsx('<row><c>' + '<v>'.repeat(n) + '</c></row>'), 200000],
  ['xlsx: <si> never closed', (n) => xlsx('<row/>', '<si>'.repeat(n)), 200000],
  ['pdf: empty objects', (n) => pdf(objetos(n, 'endobj\n')), 32000],
  ['pdf: "stream" only past the objects', (n) => pdf(objetos(n, 'endobj\n') + 'stream\n'), 32000],
  ['pdf: objects without endobj', (n) => pdf(objetos(n, '<< >>\n')), 32000],
  ['pdf: a run of digits', (n) => pdf('%PDF-1.7\n' + '7'.repeat(n)), 2000000],
];

async function mejor(f, veces = 3) {
  let m = Infinity;
  for (let i = 0; i < veces; i++) {
    const t = performance.now();
    await f();
    m = Math.min(m, performance.now() - t);
  }
  return m;
}

const col = (t, w) => String(t).padStart(w);
console.log(`${'caso'.padEnd(40)} ${col('n', 9)} ${col('ms(n)', 9)} ${col('ms(4n)', 9)} ${col('4n/n', 6)}`);
for (const [nombre, hacer, n] of CASOS) {
  const a = await mejor(hacer(n));
  const b = await mejor(hacer(4 * n));
  console.log(`${nombre.padEnd(40)} ${col(n, 9)} ${col(a.toFixed(0), 9)} ${col(b.toFixed(0), 9)} ${col((b / a).toFixed(2), 6)}`);
}

// About 20 MB each: a document part of unclosed paragraphs; a PDF whose objects carry 4 KB of padding
// and their "stream" keyword only past the window; a PDF of 1.3 million empty objects (each object
// costs a record, so this one shows the cost per object rather than per byte).
const acolchado = objetos(5000, `<< /Relleno (${'x'.repeat(4090)}) >>\nstream\nQ\nendstream\nendobj\n`);
const vacios = objetos(1300000, 'endobj\n');
const grandes = [
  ['docx: 20 MB part of <w:p> never closed', docx('<w:p>'.repeat(4000000)), 5 * 4000000],
  ['pdf: 20 MB, "stream" past the window', pdf(acolchado), acolchado.length],
  ['pdf: 20 MB of empty objects', pdf(vacios), vacios.length],
];
for (const [nombre, f, bytes] of grandes) {
  const t = await mejor(f, 1);
  console.log(`${nombre.padEnd(40)} ${col((bytes / 1e6).toFixed(1) + ' MB', 9)} ${col(t.toFixed(0), 9)} ms`);
}
