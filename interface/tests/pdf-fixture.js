// Small PDFs written by the tests (not a test file itself).
import { deflateSync } from 'node:zlib';

const bin = (x) => (typeof x === 'string' ? Buffer.from(x, 'latin1') : Buffer.from(x));

// objetos: [num, dict, stream?]; a stream gets its /Length unless the dict already says one.
export function armarPdf(objetos, { cabecera = '%PDF-1.7\n', cola = 'trailer\n<< /Root 1 0 R >>\n%%EOF\n' } = {}) {
  const partes = [bin(cabecera)];
  for (const [num, dict, stream] of objetos) {
    if (stream === undefined) {
      partes.push(bin(`${num} 0 obj\n${dict}\nendobj\n`));
      continue;
    }
    const datos = bin(stream);
    const d = /\/Length/.test(dict) ? dict : dict.replace(/>>\s*$/, ` /Length ${datos.length} >>`);
    partes.push(bin(`${num} 0 obj\n${d}\nstream\n`), datos, bin('\nendstream\nendobj\n'));
  }
  partes.push(bin(cola));
  return new Uint8Array(Buffer.concat(partes));
}

export const zlib = (t) => deflateSync(bin(t));

// A document of one content stream per page, fonts F1 (WinAnsi Helvetica) on the Pages node.
// `fuentes` replaces that font; `extra` adds objects (numbers from 100 on are free).
export function pdfDePaginas(contenidos, { fuente = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>', comprimir = false, extra = [], info = null } = {}) {
  const n = contenidos.length;
  const paginas = contenidos.map((_, i) => 10 + 2 * i);
  const objs = [
    [1, '<< /Type /Catalog /Pages 2 0 R >>'],
    [2, `<< /Type /Pages /Kids [${paginas.map((p) => p + ' 0 R').join(' ')}] /Count ${n} /Resources << /Font << /F1 3 0 R >> >> >>`],
    [3, fuente],
  ];
  contenidos.forEach((c, i) => {
    objs.push([paginas[i], `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${paginas[i] + 1} 0 R >>`]);
    objs.push(comprimir ? [paginas[i] + 1, '<< /Filter /FlateDecode >>', zlib(c)] : [paginas[i] + 1, '<< >>', c]);
  });
  if (info) objs.push([4, info]);
  return armarPdf([...objs, ...extra]);
}

// A content stream that writes each line of `lineas` on its own line.
export const lineas = (...ls) => 'BT /F1 12 Tf 72 720 Td 14 TL ' + ls.map((l) => `(${l}) Tj T*`).join(' ') + ' ET';
