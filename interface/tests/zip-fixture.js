// Small Office archives written by the tests (not a test file itself).
import { deflateRawSync } from 'node:zlib';

const TABLA = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (b) => {
  let c = 0xffffffff;
  for (const x of b) c = TABLA[(c ^ x) & 255] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};

// entradas: [nombre, texto | {texto, metodo = 8, descriptor = false, banderas = 0}]
export function armarZip(entradas, { central = true } = {}) {
  const locales = [];
  const centrales = [];
  let pos = 0;
  for (const [nombre, e] of entradas) {
    const o = typeof e === 'string' ? { texto: e } : e;
    const metodo = o.metodo ?? 8;
    const crudo = Buffer.from(o.texto, 'utf8');
    const datos = metodo === 8 ? deflateRawSync(crudo) : crudo;
    const banderas = (o.banderas ?? 0) | (o.descriptor ? 8 : 0);
    const n = Buffer.from(nombre, 'utf8');
    const crc = crc32(crudo);
    const h = Buffer.alloc(30);
    h.writeUInt32LE(0x04034b50, 0);
    h.writeUInt16LE(20, 4);
    h.writeUInt16LE(banderas, 6);
    h.writeUInt16LE(metodo, 8);
    h.writeUInt32LE(o.descriptor ? 0 : crc, 14);
    h.writeUInt32LE(o.descriptor ? 0 : datos.length, 18);
    h.writeUInt32LE(o.descriptor ? 0 : crudo.length, 22);
    h.writeUInt16LE(n.length, 26);
    const partes = [h, n, datos];
    if (o.descriptor) {
      const d = Buffer.alloc(16);
      d.writeUInt32LE(0x08074b50, 0);
      d.writeUInt32LE(crc, 4);
      d.writeUInt32LE(datos.length, 8);
      d.writeUInt32LE(crudo.length, 12);
      partes.push(d);
    }
    const c = Buffer.alloc(46);
    c.writeUInt32LE(0x02014b50, 0);
    c.writeUInt16LE(20, 4);
    c.writeUInt16LE(20, 6);
    c.writeUInt16LE(banderas, 8);
    c.writeUInt16LE(metodo, 10);
    c.writeUInt32LE(crc, 16);
    c.writeUInt32LE(datos.length, 20);
    c.writeUInt32LE(crudo.length, 24);
    c.writeUInt16LE(n.length, 28);
    c.writeUInt32LE(pos, 42);
    centrales.push(c, n);
    const local = Buffer.concat(partes);
    locales.push(local);
    pos += local.length;
  }
  const cd = Buffer.concat(centrales);
  const fin = Buffer.alloc(22);
  fin.writeUInt32LE(0x06054b50, 0);
  fin.writeUInt16LE(entradas.length, 8);
  fin.writeUInt16LE(entradas.length, 10);
  fin.writeUInt32LE(cd.length, 12);
  fin.writeUInt32LE(pos, 16);
  return new Uint8Array(Buffer.concat(central ? [...locales, cd, fin] : locales));
}

export const b64 = (u8) => Buffer.from(u8).toString('base64');

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
export const documentoXml = (cuerpo) => `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${W}><w:body>${cuerpo}</w:body></w:document>`;
export const hojaXml = (filas) => `<?xml version="1.0" encoding="UTF-8"?><worksheet><sheetData>${filas}</sheetData></worksheet>`;
export const compartidasXml = (sis) => `<?xml version="1.0" encoding="UTF-8"?><sst count="${sis.length}">${sis.join('')}</sst>`;
