// Text of Office files (.xlsx, .xlsm, .docx): ZIP archives of XML, read in the window with the
// web view's own decompression, every entry under a ceiling.
import { inflarAcotado, ExcesoInflado } from '../comun/inflar.js';
import { bytesDeB64 } from '../comun/base64.js';

export const MAX_CHARS = 20000;
export const FILAS_POR_HOJA = 400;
// What one archive may inflate in all: the entries read are the XML parts, never media.
export const LIMITE_ARCHIVO = 64 * 1024 * 1024;

export const NOTA_BINARIO = 'Formato binario sin extractor: describe qué necesitas del archivo.';
export const PREFIJO_ERROR = 'No se pudo extraer el contenido: ';
export const truncadoMsg = (nombre, fin, largo) =>
  `el archivo llegó incompleto (la entrada «${nombre}» necesita hasta el byte ${fin} y solo hay ${largo}): se leyó truncado`;
export const PROTEGIDO = 'el archivo está protegido con contraseña';
export const SIN_TAMANO = (n) => `la entrada «${n}» no declara su tamaño y el archivo no tiene directorio central`;
export const COMPRESION_DESCONOCIDA = (n, m) => `la entrada «${n}» usa un método de compresión desconocido (${m})`;
export const EXCESO = (n, l) => `al descomprimir la entrada «${n}» el archivo supera ${l} bytes`;
export const NO_ES_LIBRO = 'no es un libro de Excel: no tiene hojas';
export const NO_ES_DOCUMENTO = 'no es un documento de Word: no tiene word/document.xml';

const LOCAL = 0x04034b50;
const CENTRAL = 0x02014b50;
const FIN_CENTRAL = 0x06054b50;
const UTF8 = new TextDecoder('utf-8');

// Compressed sizes by local header offset, for entries whose local header defers them to a data
// descriptor. Null when the archive has no readable central directory.
function directorioCentral(b, dv) {
  const desde = Math.max(0, b.length - 22 - 65535);
  for (let p = b.length - 22; p >= desde; p--) {
    if (dv.getUint32(p, true) !== FIN_CENTRAL) continue;
    const n = dv.getUint16(p + 10, true);
    let q = dv.getUint32(p + 16, true);
    const tamanos = new Map();
    for (let i = 0; i < n && q + 46 <= b.length && dv.getUint32(q, true) === CENTRAL; i++) {
      tamanos.set(dv.getUint32(q + 42, true), dv.getUint32(q + 20, true));
      q += 46 + dv.getUint16(q + 28, true) + dv.getUint16(q + 30, true) + dv.getUint16(q + 32, true);
    }
    return tamanos;
  }
  return null;
}

// Walks the local headers from the start; keeps (inflated) only the entries `quiero` asks for.
export async function leerZip(b, quiero = () => true, limite = LIMITE_ARCHIVO) {
  const dv = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const entradas = new Map();
  let central;
  let restante = limite;
  let p = 0;
  while (p + 30 <= b.length) {
    if (dv.getUint32(p, true) !== LOCAL) {
      p++;
      continue;
    }
    const banderas = dv.getUint16(p + 6, true);
    const metodo = dv.getUint16(p + 8, true);
    let tamano = dv.getUint32(p + 18, true);
    const largoNombre = dv.getUint16(p + 26, true);
    const largoExtra = dv.getUint16(p + 28, true);
    const nombre = UTF8.decode(b.subarray(p + 30, Math.min(b.length, p + 30 + largoNombre)));
    const ini = p + 30 + largoNombre + largoExtra;
    if (banderas & 1) throw new Error(PROTEGIDO);
    if (banderas & 8) {
      if (central === undefined) central = directorioCentral(b, dv);
      if (!central || !central.has(p)) throw new Error(SIN_TAMANO(nombre));
      tamano = central.get(p);
    }
    if (ini + tamano > b.length) throw new Error(truncadoMsg(nombre, ini + tamano, b.length));
    if (tamano === 0) {
      p = ini;
      continue;
    }
    if (quiero(nombre)) {
      const datos = b.subarray(ini, ini + tamano);
      let contenido;
      if (metodo === 8) {
        try {
          contenido = await inflarAcotado(datos, 'deflate-raw', restante);
        } catch (e) {
          throw e instanceof ExcesoInflado ? new Error(EXCESO(nombre, limite)) : e;
        }
      }
      else if (metodo === 0) contenido = datos;
      else throw new Error(COMPRESION_DESCONOCIDA(nombre, metodo));
      restante -= contenido.length;
      entradas.set(nombre, contenido);
    }
    p = ini + tamano;
  }
  return entradas;
}

const ENTIDADES = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

export function decodificarEntidades(t) {
  return t.replace(/&(#x[0-9a-fA-F]+|#\d+|lt|gt|amp|quot|apos);/g, (todo, e) => {
    if (e[0] !== '#') return ENTIDADES[e];
    const n = e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    return n <= 0x10ffff ? String.fromCodePoint(n) : todo;
  });
}

const PALABRA = /[A-Za-z0-9_]/;
// What may follow an element's name: `\b` for most, and for a paragraph only what a tag can go on with.
const TRAS_NOMBRE = (c) => c !== '' && !PALABRA.test(c);
const TRAS_PARRAFO = (c) => c === '>' || c === '/' || /\s/.test(c);

// The next occurrence of `que` at or after `desde`, remembered while it still lies ahead: a reader that
// asked again for every unclosed tag would walk the rest of the text each time, and a hostile part of a
// few megabytes would take minutes.
function buscador(texto, que) {
  let pos = -2;
  return (desde) => {
    if (pos === -1 || pos >= desde) return pos;
    pos = texto.indexOf(que, desde);
    return pos;
  };
}

// The elements `<nombre attrs/>` and `<nombre attrs>interior</nombre>` of a text, in order, as a
// lazy pattern would find them: the attributes run to the first ">", a "/" just before it makes the
// element empty, the interior runs to the first closing tag, and an element never closed is skipped.
// Linear in the text: the next ">" and the next closing tag are each looked up once and reused.
export function* elementos(xml, nombre, { sigue = TRAS_NOMBRE, vacio = true } = {}) {
  const abre = '<' + nombre;
  const mayor = buscador(xml, '>');
  const cierre = buscador(xml, '</' + nombre + '>');
  const largoCierre = nombre.length + 3;
  let pos = 0;
  for (;;) {
    const i = xml.indexOf(abre, pos);
    if (i < 0) return;
    const j = i + abre.length;
    if (!sigue(xml.charAt(j))) {
      pos = i + 1;
      continue;
    }
    const g = mayor(j);
    if (g < 0) return;
    if (vacio && g > j && xml[g - 1] === '/') {
      yield { ini: i, fin: g + 1, attrs: xml.slice(j, g - 1), interior: null };
      pos = g + 1;
      continue;
    }
    const c = cierre(g + 1);
    if (c < 0) {
      pos = i + 1;
      continue;
    }
    yield { ini: i, fin: c + largoCierre, attrs: xml.slice(j, g), interior: xml.slice(g + 1, c) };
    pos = c + largoCierre;
  }
}

// The text without the elements named (each with what it holds).
function sinElementos(xml, nombre, opciones) {
  let out = '';
  let desde = 0;
  for (const e of elementos(xml, nombre, opciones)) {
    out += xml.slice(desde, e.ini);
    desde = e.fin;
  }
  return desde ? out + xml.slice(desde) : xml;
}

const ES_BLANCO = /\s/;
const RUPTURAS = { 'w:tab': '\t', 'w:br': '\n', 'w:cr': '\n' };

// The text runs of a fragment joined with nothing between them; a tab element is a tab and a
// break a line feed. Deleted text, field codes and phonetic guides are not text the reader sees.
export function textoDeRuns(xml) {
  let t = sinElementos(xml, 'w:del');
  for (const n of ['w:instrText', 'w:pPr', 'rPh']) t = sinElementos(t, n, { vacio: false });
  const mayor = buscador(t, '>');
  const cierreW = buscador(t, '</w:t>');
  const cierreT = buscador(t, '</t>');
  let out = '';
  let pos = 0;
  for (;;) {
    const i = t.indexOf('<', pos);
    if (i < 0) return out;
    pos = i + 1;
    const w = t.startsWith('w:', i + 1);
    const j = i + 1 + (w ? 2 : 0);
    if (t[j] === 't' && (t[j + 1] === '>' || ES_BLANCO.test(t.charAt(j + 1)))) {
      // A text element <w:t …> or <t …>, closed by the first </w:t> or </t>.
      const g = mayor(j + 1);
      if (g < 0) return out;
      if (t[g - 1] === '/' && g > j + 1) {
        pos = g + 1;
        continue;
      }
      const a = cierreW(g + 1);
      const b = cierreT(g + 1);
      const c = a < 0 ? b : b < 0 ? a : Math.min(a, b);
      if (c < 0) continue;
      out += decodificarEntidades(t.slice(g + 1, c));
      pos = c + (c === a ? 6 : 4);
      continue;
    }
    if (!w) continue;
    for (const [n, r] of Object.entries(RUPTURAS)) {
      if (!t.startsWith(n, i + 1) || !TRAS_NOMBRE(t.charAt(i + 1 + n.length))) continue;
      const g = mayor(i + 1 + n.length);
      if (g < 0) return out;
      out += r;
      pos = g + 1;
      break;
    }
  }
}

// Column index of a cell reference ("C7" → 2), or null.
export function columnaDe(ref) {
  const m = /^([A-Z]+)\d*$/.exec(ref || '');
  if (!m) return null;
  let n = 0;
  for (const c of m[1]) n = n * 26 + (c.charCodeAt(0) - 64);
  return n - 1;
}

const atributo = (attrs, nombre) => {
  const m = new RegExp('\\s' + nombre + '\\s*=\\s*"([^"]*)"').exec(attrs);
  return m ? m[1] : null;
};

// The text of a cell's first <v> element, or null. Only the first "<v>" can have a closing tag after
// it when any can, so one look each way is enough.
function valorDeCelda(interior) {
  const i = interior.indexOf('<v>');
  if (i < 0) return null;
  const f = interior.indexOf('</v>', i + 3);
  return f < 0 ? null : interior.slice(i + 3, f);
}

function filasDeHoja(xml, compartidas) {
  const filas = [];
  for (const f of elementos(xml, 'row')) {
    if (filas.length >= FILAS_POR_HOJA) break;
    const celdas = [];
    let siguiente = 0;
    for (const c of elementos(f.interior || '', 'c')) {
      const attrs = c.attrs;
      const interior = c.interior || '';
      const col = columnaDe(atributo(attrs, 'r'));
      const donde = col === null ? siguiente : col;
      siguiente = donde + 1;
      const tipo = atributo(attrs, 't');
      const v = valorDeCelda(interior);
      let valor;
      if (tipo === 's' && v !== null) valor = compartidas[Number(v)] ?? '';
      else if (v !== null) valor = decodificarEntidades(v);
      else valor = textoDeRuns(interior);
      if (donde < 16384) celdas[donde] = valor;
    }
    const fila = Array.from(celdas, (x) => x ?? '');
    if (fila.some((x) => x !== '')) filas.push(fila);
  }
  return filas;
}

const HOJA = /^xl\/worksheets\/sheet(\d+)\.xml$/;
const texto = (bytes) => UTF8.decode(bytes);

async function leerLibro(b, maxChars, limite) {
  const e = await leerZip(b, (n) => n === 'xl/sharedStrings.xml' || HOJA.test(n), limite);
  const compartidas = [];
  const ss = e.get('xl/sharedStrings.xml');
  if (ss) for (const m of elementos(texto(ss), 'si')) compartidas.push(textoDeRuns(m.interior || ''));
  const hojas = [...e.keys()].filter((n) => HOJA.test(n));
  if (!hojas.length) throw new Error(NO_ES_LIBRO);
  let filas = 0;
  const partes = hojas.map((n) => {
    const fs = filasDeHoja(texto(e.get(n)), compartidas);
    filas += fs.length;
    return '# sheet' + HOJA.exec(n)[1] + '\n' + fs.map((f) => f.join(' | ')).join('\n');
  });
  const t = partes.join('\n\n');
  return { kind: 'spreadsheet', sheets: hojas.length, rows: filas, text: t.slice(0, maxChars), truncated: t.length > maxChars };
}

async function leerDocx(b, maxChars, limite) {
  const e = await leerZip(b, (n) => n === 'word/document.xml', limite);
  const doc = e.get('word/document.xml');
  if (!doc) throw new Error(NO_ES_DOCUMENTO);
  const parrafos = [];
  for (const m of elementos(texto(doc), 'w:p', { sigue: TRAS_PARRAFO })) {
    const t = textoDeRuns(m.interior || '');
    if (t.trim()) parrafos.push(t);
  }
  const t = parrafos.join('\n');
  return { kind: 'document', paragraphs: parrafos.length, text: t.slice(0, maxChars), truncated: t.length > maxChars };
}

// `limite`: what the archive may inflate in all (tests narrow it).
export async function extractOffice(b64, path, maxChars = MAX_CHARS, { limite = LIMITE_ARCHIVO } = {}) {
  const p = String(path || '').toLowerCase();
  const lector = p.endsWith('.xlsx') || p.endsWith('.xlsm') ? leerLibro : p.endsWith('.docx') ? leerDocx : null;
  let b;
  try {
    b = bytesDeB64(b64 || '');
  } catch (e) {
    if (lector) return { kind: 'binary', error: PREFIJO_ERROR + e.message };
    b = new Uint8Array(0);
  }
  if (!lector) return { kind: 'binary', bytes: b.length, note: NOTA_BINARIO };
  try {
    // A password-protected Office file is not a zip but an OLE container.
    if (b[0] === 0xd0 && b[1] === 0xcf && b[2] === 0x11 && b[3] === 0xe0) throw new Error(PROTEGIDO);
    return await lector(b, maxChars, limite);
  } catch (e) {
    return { kind: 'binary', error: PREFIJO_ERROR + (e && e.message ? e.message : String(e)) };
  }
}
