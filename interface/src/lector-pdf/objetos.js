// The lower half of the PDF text reader: objects, streams, the page tree, strings and metadata.
// Broken or incremental cross-reference tables are common, so the body is scanned instead; what
// cannot be decoded is null, never a guess, so the caller can leave the file to the system reader.
import { inflarAcotado, ExcesoInflado } from '../comun/inflar.js';

// Bytes one document may inflate in all, and one stream on its own.
export const LIMITE_DOCUMENTO = 64 * 1024 * 1024;
export const LIMITE_FLUJO = 32 * 1024 * 1024;

const TRAMO = 8192;
const FIN_NOMBRE = '(?![^\\s/<>\\[\\]()%{}])';

// One character per byte, so text positions are byte positions.
export function vistaLatin1(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += TRAMO) s += String.fromCharCode.apply(null, bytes.subarray(i, i + TRAMO));
  return s;
}

const escapar = (t) => t.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');

// Patterns are built once per name asked for: a file may hold hundreds of thousands of objects.
const patrones = new Map();
function patron(clave, nombre) {
  const k = clave + ' ' + nombre;
  let re = patrones.get(k);
  if (!re) {
    re = new RegExp(escapar(clave) + '\\s*/' + escapar(nombre) + FIN_NOMBRE);
    patrones.set(k, re);
  }
  return re;
}

// "/Type /Page" and the compact "/Type/Page" alike, never "/Pages".
export function tieneTipo(dict, tipo) {
  return patron('/Type', tipo).test(dict || '');
}

export function tieneNombre(dict, clave, nombre) {
  return patron(clave, nombre).test(dict || '');
}

// Where the balanced group opened at `i` ends (just past its closer), or the text's end.
function finDeGrupo(t, i, abre, cierra) {
  let nivel = 0;
  for (let k = i; k < t.length; k++) {
    if (t[k] === '(') {
      k = leerLiteral(t, k).fin - 1;
      continue;
    }
    if (t[k] === '<' && t[k + 1] !== '<' && abre === '<<') {
      // A hexadecimal string: its ">" is no dictionary closer.
      const f = t.indexOf('>', k);
      if (f < 0) return t.length;
      k = f;
      continue;
    }
    if (t.startsWith(abre, k)) {
      nivel++;
      k += abre.length - 1;
    } else if (t.startsWith(cierra, k)) {
      nivel--;
      k += cierra.length - 1;
      if (nivel === 0) return k + 1;
    }
  }
  return t.length;
}

// The raw text of the value after a key ("/Font" never matches "/FontFile"): a reference, an array,
// a dictionary, a name, a string or a number. Empty when the key is missing.
export function valorTras(dict, clave) {
  const t = dict || '';
  const m = new RegExp(escapar(clave) + FIN_NOMBRE + '\\s*').exec(t);
  if (!m) return '';
  const i = m.index + m[0].length;
  const ref = /^\d+\s+\d+\s+R(?![A-Za-z0-9])/.exec(t.slice(i, i + 40));
  if (ref) return ref[0];
  if (t.startsWith('<<', i)) return t.slice(i, finDeGrupo(t, i, '<<', '>>'));
  if (t[i] === '[') return t.slice(i, finDeGrupo(t, i, '[', ']'));
  if (t[i] === '(') return t.slice(i, leerLiteral(t, i).fin);
  if (t[i] === '<') {
    const f = t.indexOf('>', i);
    return t.slice(i, f < 0 ? t.length : f + 1);
  }
  const tok = /^\/?[^\s/<>[\]()%{}]*/.exec(t.slice(i, i + 256));
  return tok ? tok[0] : '';
}

// A value is a reference only when the whole of it is "n g R".
export function refDe(valor) {
  const m = /^\s*(\d+)\s+\d+\s+R\s*$/.exec(String(valor ?? ''));
  return m ? Number(m[1]) : null;
}

export function resolver(tabla, valor) {
  const r = refDe(valor);
  if (r === null) return valor ?? '';
  const rec = tabla.get(r);
  return rec ? rec.dict : '';
}

// The object's keyword for a stream is looked for only this far into the object.
export const VENTANA_STREAM = 4096;

// What /\s/ and /[0-9]/ accept among the characters of a Latin-1 view, and a letter or digit.
const esBlanco = (c) => c === 32 || (c >= 9 && c <= 13) || c === 160;
const esDigito = (c) => c >= 48 && c <= 57;
const esAlfanumerico = (c) => esDigito(c) || (c >= 65 && c <= 90) || (c >= 97 && c <= 122);

// The next occurrence of `que` at or after `desde`, remembered while it still lies ahead, so that a file
// of many objects missing their ends is not walked to its end once per object.
function buscador(texto, que) {
  let pos = -2;
  return (desde) => {
    if (pos === -1 || pos >= desde) return pos;
    pos = texto.indexOf(que, desde);
    return pos;
  };
}

// The next object header "n g obj" (a word ending there) that begins at or after `desde`, as
// /(\d+)\s+\d+\s+obj(?![A-Za-z0-9])/ would find it from there. Each "obj" is read backwards over its
// blanks and digits, which end at the previous "obj": long runs of digits are read once, not once per start.
function cabecera(texto, desde, obj) {
  for (let o = obj(desde); o >= 0; o = obj(o + 1)) {
    if (esAlfanumerico(texto.charCodeAt(o + 3))) continue;
    let k = o;
    const tramo = (es) => {
      const f = k;
      while (k > desde && es(texto.charCodeAt(k - 1))) k--;
      return k < f;
    };
    if (!tramo(esBlanco) || !tramo(esDigito) || !tramo(esBlanco)) continue;
    const finNumero = k;
    if (!tramo(esDigito)) continue;
    return { ini: k, num: Number(texto.slice(k, finNumero)), fin: o + 3 };
  }
  return null;
}

// `limites` narrows the inflation ceilings (tests use small ones).
// Every search here moves forward only, so a hostile file is read in time proportional to its size.
export function indexarObjetos(texto, bytes, { documento = LIMITE_DOCUMENTO, flujo = LIMITE_FLUJO } = {}) {
  const tabla = new Map();
  const doc = { bytes, restante: documento, flujo };
  const obj = buscador(texto, 'obj');
  const endobj = buscador(texto, 'endobj');
  const endstream = buscador(texto, 'endstream');
  const s = /stream\r?\n/g;
  let ms = null;
  const stream = (desde) => {
    if (ms === undefined || (ms && ms.index >= desde)) return ms;
    s.lastIndex = desde;
    ms = s.exec(texto) ?? undefined;
    return ms;
  };
  let h = cabecera(texto, 0, obj);
  while (h) {
    const { num } = h;
    const ini = h.fin;
    const siguiente = cabecera(texto, ini, obj);
    // An object ends at its "endobj", or where the next object begins when that comes first: an
    // object left open never swallows the objects after it.
    let fin = endobj(ini);
    if (fin < 0) fin = texto.length;
    if (siguiente && siguiente.ini < fin) fin = siguiente.ini;
    const m = stream(ini);
    if (!m || m.index >= Math.min(ini + VENTANA_STREAM, fin)) {
      tabla.set(num, { num, dict: texto.slice(ini, fin) });
      h = siguiente;
      continue;
    }
    const dict = texto.slice(ini, m.index);
    const dIni = m.index + m[0].length;
    let dFin = -1;
    const largo = /\/Length\s+(\d+)(?!\d)(?!\s+\d+\s+R(?![A-Za-z0-9]))/.exec(dict);
    if (largo) {
      const f = dIni + Number(largo[1]);
      if (/^\s*endstream/.test(texto.slice(f, f + 20))) dFin = f;
    }
    if (dFin < 0) {
      const k = endstream(dIni);
      if (k < 0) {
        h = siguiente;
        continue;
      }
      dFin = k;
      while (dFin > dIni && (texto[dFin - 1] === '\n' || texto[dFin - 1] === '\r')) dFin--;
    }
    tabla.set(num, { num, dict, ini: dIni, fin: dFin, doc });
    // "n g obj" inside the stream's own data is data, not an object of the file.
    h = siguiente && siguiente.ini >= dFin ? siguiente : cabecera(texto, Math.max(ini, dFin), obj);
  }
  return tabla;
}

export function ascii85(texto) {
  let t = texto.replace(/\s+/g, '');
  const f = t.indexOf('~>');
  if (f >= 0) t = t.slice(0, f);
  const out = [];
  let grupo = [];
  const volcar = (n) => {
    let v = 0;
    for (const d of grupo) v = v * 85 + d;
    const b = [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
    for (let i = 0; i < n; i++) out.push(b[i]);
  };
  for (const c of t) {
    if (c === 'z' && grupo.length === 0) {
      out.push(0, 0, 0, 0);
      continue;
    }
    const d = c.charCodeAt(0) - 33;
    if (d < 0 || d > 84) continue;
    grupo.push(d);
    if (grupo.length === 5) {
      volcar(4);
      grupo = [];
    }
  }
  if (grupo.length >= 2) {
    const k = grupo.length;
    while (grupo.length < 5) grupo.push(84);
    volcar(k - 1);
  }
  return Uint8Array.from(out);
}

export function asciiHex(texto) {
  const f = texto.indexOf('>');
  let h = (f >= 0 ? texto.slice(0, f) : texto).replace(/[^0-9A-Fa-f]/g, '');
  if (h.length % 2) h += '0';
  const out = new Uint8Array(h.length / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(h.slice(2 * i, 2 * i + 2), 16);
  return out;
}

// A /Length that counts the line ending leaves bytes after the compressed data, which some
// engines' decoders refuse: the data without them is tried too.
function sinColaBlanca(datos) {
  let n = datos.length;
  while (n > 0 && (datos[n - 1] === 10 || datos[n - 1] === 13 || datos[n - 1] === 32)) n--;
  return n < datos.length ? datos.subarray(0, n) : null;
}

async function deFlate(datos, doc) {
  const limite = Math.min(doc.flujo, doc.restante);
  const recorte = sinColaBlanca(datos);
  for (const formato of ['deflate', 'deflate-raw']) {
    for (const d of recorte ? [datos, recorte] : [datos]) {
      try {
        const out = await inflarAcotado(d, formato, limite);
        doc.restante -= out.length;
        return out;
      } catch (e) {
        // Past the ceiling is final; a damaged form gives way to the next one.
        if (e instanceof ExcesoInflado) return null;
      }
    }
  }
  return null;
}

const latin1DeBytes = (b) => vistaLatin1(b);

export async function inflar(rec) {
  if (!rec || rec.ini === undefined) return null;
  if ('decodificado' in rec) return rec.decodificado;
  rec.decodificado = await decodificar(rec);
  return rec.decodificado;
}

async function decodificar(rec) {
  if (/\/Predictor\s+\d/.test(rec.dict)) return null;
  let datos = rec.doc.bytes.subarray(rec.ini, rec.fin);
  const f = valorTras(rec.dict, '/Filter');
  const filtros = f.match(/\/[A-Za-z0-9]+/g) || [];
  for (const filtro of filtros) {
    if (filtro === '/FlateDecode' || filtro === '/Fl') datos = await deFlate(datos, rec.doc);
    else if (filtro === '/ASCII85Decode' || filtro === '/A85') datos = ascii85(latin1DeBytes(datos));
    else if (filtro === '/ASCIIHexDecode' || filtro === '/AHx') datos = asciiHex(latin1DeBytes(datos));
    else return null;
    if (datos === null) return null;
  }
  return datos;
}

export async function expandirObjStm(tabla) {
  for (const rec of [...tabla.values()]) {
    if (!tieneTipo(rec.dict, 'ObjStm')) continue;
    const datos = await inflar(rec);
    if (!datos) continue;
    const t = vistaLatin1(datos);
    const first = Number((/\/First\s+(\d+)/.exec(rec.dict) || [])[1] || 0);
    const n = Number((/\/N\s+(\d+)/.exec(rec.dict) || [])[1] || 0);
    const nums = t.slice(0, first).trim().split(/\s+/).filter(Boolean).map(Number);
    // The header's own pairs bound the walk, whatever /N claims.
    const pares = Math.min(n, Math.floor(nums.length / 2));
    for (let i = 0; i < pares; i++) {
      const num = nums[2 * i];
      const off = nums[2 * i + 1];
      if (!Number.isInteger(num) || !Number.isInteger(off) || tabla.has(num)) continue;
      const sig = i + 1 < pares && Number.isInteger(nums[2 * i + 3]) ? first + nums[2 * i + 3] : t.length;
      tabla.set(num, { num, dict: t.slice(first + off, sig) });
    }
  }
  return tabla;
}

const refsEn = (t) => [...String(t || '').matchAll(/(\d+)\s+\d+\s+R(?![A-Za-z0-9])/g)].map((m) => Number(m[1]));

export function ordenarPaginas(tabla) {
  const orden = [];
  let catalogo = null;
  for (const rec of tabla.values()) {
    if (tieneTipo(rec.dict, 'Catalog')) {
      catalogo = rec;
      break;
    }
  }
  const vistos = new Set();
  const visitar = (num, heredado, nivel) => {
    if (num === null || vistos.has(num) || nivel > 32) return;
    vistos.add(num);
    const rec = tabla.get(num);
    if (!rec) return;
    const propio = /\/Resources\s*(?:\d+\s+\d+\s+R|<<)/.test(rec.dict);
    const h = propio ? rec.dict : heredado;
    if (tieneTipo(rec.dict, 'Page')) {
      rec.heredado = h;
      orden.push(num);
      return;
    }
    for (const hijo of refsEn(valorTras(rec.dict, '/Kids'))) visitar(hijo, h, nivel + 1);
  };
  if (catalogo) visitar(refDe(valorTras(catalogo.dict, '/Pages')), '', 0);
  if (orden.length) return orden;
  const sueltas = [...tabla.values()].filter((r) => tieneTipo(r.dict, 'Page')).sort((a, b) => a.num - b.num);
  for (const r of sueltas) if (r.heredado === undefined) r.heredado = /\/Resources/.test(r.dict) ? r.dict : '';
  return sueltas.map((r) => r.num);
}

export function refsDeContenido(dictPagina) {
  return refsEn(valorTras(dictPagina, '/Contents'));
}

const ESCAPES = { n: '\n', r: '\r', t: '\t', b: '\b', f: '\f' };

export function leerLiteral(texto, pos) {
  let valor = '';
  let nivel = 0;
  let i = pos + 1;
  for (; i < texto.length; i++) {
    const c = texto[i];
    if (c === '\\') {
      const sig = texto[i + 1];
      if (sig === undefined) break;
      const oct = /^[0-7]{1,3}/.exec(texto.slice(i + 1, i + 4));
      if (oct) {
        valor += String.fromCharCode(parseInt(oct[0], 8) & 255);
        i += oct[0].length;
      } else if (sig in ESCAPES) {
        valor += ESCAPES[sig];
        i++;
      } else if (sig === '\n') {
        i++;
      } else if (sig === '\r') {
        i += texto[i + 2] === '\n' ? 2 : 1;
      } else {
        valor += sig;
        i++;
      }
      continue;
    }
    if (c === '(') nivel++;
    else if (c === ')') {
      if (nivel === 0) return { valor, fin: i + 1 };
      nivel--;
    }
    valor += c;
  }
  return { valor, fin: texto.length };
}

export function hexACadena(hex) {
  let h = String(hex).replace(/[^0-9A-Fa-f]/g, '');
  if (h.length % 2) h += '0';
  let s = '';
  for (let i = 0; i < h.length; i += 2) s += String.fromCharCode(parseInt(h.slice(i, i + 2), 16));
  return s;
}

// A byte string marked FE FF is UTF-16 big-endian; any other stays one character per byte.
export function deUtf16SiMarcado(s) {
  if (s.charCodeAt(0) !== 0xfe || s.charCodeAt(1) !== 0xff) return s;
  let out = '';
  for (let i = 2; i + 1 < s.length; i += 2) out += String.fromCharCode((s.charCodeAt(i) << 8) | s.charCodeAt(i + 1));
  return out;
}

export const textoDeHex = (hex) => deUtf16SiMarcado(hexACadena(hex));

const CLAVES_META = [['/Title', 'titulo'], ['/Author', 'autor'], ['/Subject', 'asunto'], ['/CreationDate', 'creado']];

export function metadatos(tabla) {
  for (const rec of tabla.values()) {
    const d = rec.dict;
    if (!/\/(?:Title|Author)\s*[(<]/.test(d) || tieneTipo(d, 'Page') || tieneTipo(d, 'Pages') || tieneTipo(d, 'Font')) continue;
    const meta = {};
    for (const [clave, nombre] of CLAVES_META) {
      const v = valorTras(d, clave);
      let t = '';
      if (v.startsWith('(')) t = deUtf16SiMarcado(leerLiteral(v, 0).valor);
      else if (v.startsWith('<') && !v.startsWith('<<')) t = textoDeHex(v.slice(1, -1));
      t = t.trim();
      if (t) meta[nombre] = t;
    }
    if (Object.keys(meta).length) return meta;
  }
  return null;
}
