// The text layer of a generated PDF, read on the computer with no library. It never guesses: text
// that is missing or cannot be mapped to Unicode is a refusal with a reason, so the reading ladder
// goes on to the system's reader and recognition.
import {
  vistaLatin1, indexarObjetos, expandirObjStm, ordenarPaginas, refsDeContenido, inflar, refDe, resolver,
  valorTras, tieneNombre, leerLiteral, hexACadena, metadatos,
} from './objetos.js';

export {
  vistaLatin1, indexarObjetos, expandirObjStm, ordenarPaginas, refsDeContenido, inflar, refDe, resolver,
  leerLiteral, hexACadena, metadatos,
} from './objetos.js';
export { textoDeHex } from './objetos.js';

export const KERNING_ES_ESPACIO = -170;
export const LEGIBILIDAD_MINIMA = 0.85;
export const CHARS_MINIMOS_POR_PAGINA = 20;
export const MAX_CHARS = 20000;
export const MAX_PAGINAS = 80;
// A two-byte code space has 65,536 codes: a character map never needs more steps than a couple of times that.
export const PASOS_MAXIMOS_CMAP = 2 * 65536;

export const DETALLES = Object.freeze({
  no_es_pdf: 'el archivo no empieza por %PDF',
  cifrado: 'el PDF está protegido con contraseña o permisos',
  sin_paginas: 'no se encontró ninguna página',
  sin_capa_de_texto: (n) => `${n} página(s) sin texto embebido (probablemente escaneado)`,
  texto_ilegible: (p) => `solo se pudo mapear el ${p} % de los caracteres`,
});

const LETRAS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';
export const GLIFOS = Object.freeze({
  ...Object.fromEntries([...LETRAS].map((c) => [c, c])),
  space: ' ', exclam: '!', quotedbl: '"', numbersign: '#', dollar: '$', percent: '%', ampersand: '&',
  quotesingle: "'", parenleft: '(', parenright: ')', asterisk: '*', plus: '+', comma: ',', hyphen: '-',
  period: '.', slash: '/', zero: '0', one: '1', two: '2', three: '3', four: '4', five: '5', six: '6',
  seven: '7', eight: '8', nine: '9', colon: ':', semicolon: ';', less: '<', equal: '=', greater: '>',
  question: '?', at: '@', bracketleft: '[', backslash: '\\', bracketright: ']', underscore: '_',
  braceleft: '{', bar: '|', braceright: '}', asciitilde: '~',
  aacute: 'á', eacute: 'é', iacute: 'í', oacute: 'ó', uacute: 'ú', udieresis: 'ü', ntilde: 'ñ',
  Aacute: 'Á', Eacute: 'É', Iacute: 'Í', Oacute: 'Ó', Uacute: 'Ú', Udieresis: 'Ü', Ntilde: 'Ñ',
  questiondown: '¿', exclamdown: '¡', ordmasculine: 'º', ordfeminine: 'ª', degree: '°', section: '§',
  paragraph: '¶', periodcentered: '·', endash: '–', emdash: '—', quoteleft: '‘', quoteright: '’',
  quotedblleft: '“', quotedblright: '”', bullet: '•', ellipsis: '…', guillemotleft: '«', guillemotright: '»',
  trademark: '™', copyright: '©', registered: '®', euro: '€',
});

export function glifo(nombre) {
  if (Object.hasOwn(GLIFOS, nombre)) return GLIFOS[nombre];
  const m = /^uni([0-9A-Fa-f]{4})$/.exec(nombre);
  return m ? String.fromCharCode(parseInt(m[1], 16)) : null;
}

// WinAnsiEncoding: Windows-1252 where it defines 128 to 159; its five holes and every other code
// are the Latin-1 character of the same number. (Not every engine's decoder gets those holes right.)
const WIN1252 = '€\x81‚ƒ„…†‡ˆ‰Š‹Œ\x8dŽ\x8f\x90‘’“”•–—˜™š›œ\x9džŸ';
const deWin1252 = (c) => (c >= 128 && c <= 159 ? WIN1252[c - 128] : String.fromCharCode(c));

// Every complete group of four digits is one UTF-16 unit; a shorter value is one character.
export function textoDeValorHex(hex) {
  const h = hex.replace(/[^0-9A-Fa-f]/g, '');
  if (!h) return '';
  if (h.length < 4) return String.fromCharCode(parseInt(h, 16));
  let s = '';
  for (let i = 0; i + 4 <= h.length; i += 4) s += String.fromCharCode(parseInt(h.slice(i, i + 4), 16));
  return s;
}

const bloques = (t, ini, fin) => {
  const out = [];
  let i = 0;
  for (;;) {
    const a = t.indexOf(ini, i);
    if (a < 0) return out;
    const b = t.indexOf(fin, a + ini.length);
    out.push(t.slice(a + ini.length, b < 0 ? t.length : b));
    if (b < 0) return out;
    i = b + fin.length;
  }
};

export function leerCMap(t, mapa = new Map()) {
  for (const b of bloques(t, 'beginbfchar', 'endbfchar')) {
    const hex = [...b.matchAll(/<([^>]*)>/g)].map((m) => m[1]);
    for (let i = 0; i + 1 < hex.length; i += 2) mapa.set(parseInt(hex[i].replace(/\s/g, ''), 16), textoDeValorHex(hex[i + 1]));
  }
  let pasos = PASOS_MAXIMOS_CMAP;
  for (const b of bloques(t, 'beginbfrange', 'endbfrange')) {
    const toks = [...b.matchAll(/<([^>]*)>|\[([^\]]*)\]/g)];
    for (let i = 0; i + 2 < toks.length && pasos > 0; i += 3) {
      const [lo, hi, dst] = toks.slice(i, i + 3);
      if (lo[1] === undefined || hi[1] === undefined) continue;
      const bajo = parseInt(lo[1].replace(/\s/g, ''), 16);
      const alto = parseInt(hi[1].replace(/\s/g, ''), 16);
      if (!Number.isFinite(bajo) || !Number.isFinite(alto) || alto < bajo) continue;
      const n = Math.min(alto - bajo + 1, 65536, pasos);
      pasos -= n;
      if (dst[2] !== undefined) {
        const vals = [...dst[2].matchAll(/<([^>]*)>/g)].map((m) => m[1]);
        for (let k = 0; k < n && k < vals.length; k++) mapa.set(bajo + k, textoDeValorHex(vals[k]));
        continue;
      }
      const h = dst[1].replace(/[^0-9A-Fa-f]/g, '');
      if (!h) continue;
      if (h.length <= 12) {
        const base = parseInt(h, 16);
        for (let k = 0; k < n; k++) {
          // The common case, one UTF-16 unit, without the text round trip.
          if (h.length === 4 && base + k <= 0xffff) mapa.set(bajo + k, String.fromCharCode(base + k));
          else mapa.set(bajo + k, textoDeValorHex((base + k).toString(16).padStart(h.length, '0')));
        }
      } else {
        const base = BigInt('0x' + h);
        for (let k = 0; k < n; k++) mapa.set(bajo + k, textoDeValorHex((base + BigInt(k)).toString(16).padStart(h.length, '0')));
      }
    }
  }
  return mapa;
}

export async function leerFuente(tabla, num) {
  const dict = (tabla.get(num) || {}).dict || '';
  const dosBytes = tieneNombre(dict, '/Subtype', 'Type0');
  const mapa = new Map();
  const tu = refDe(valorTras(dict, '/ToUnicode'));
  if (tu !== null) {
    const datos = await inflar(tabla.get(tu));
    if (datos) leerCMap(vistaLatin1(datos), mapa);
  }
  if (mapa.size === 0 && !dosBytes) {
    const v = valorTras(dict, '/Encoding');
    const enc = v ? resolver(tabla, v) : dict;
    const win = /\/WinAnsiEncoding/.test(enc);
    for (let c = 32; c <= 255; c++) mapa.set(c, win ? deWin1252(c) : String.fromCharCode(c));
    if (refDe(v) !== null || v.startsWith('<<')) {
      const dif = valorTras(enc, '/Differences');
      let actual = 0;
      for (const m of dif.matchAll(/(\/[^\s/[\]<>()]+)|(-?\d+)/g)) {
        if (m[2] !== undefined) {
          actual = Number(m[2]);
          continue;
        }
        const ch = glifo(m[1].slice(1));
        if (ch !== null) mapa.set(actual, ch);
        else mapa.delete(actual);
        actual++;
      }
    }
  }
  return { mapa, dosBytes };
}

async function fuentesDePagina(tabla, rec, cache) {
  const unido = rec.dict + '\n' + (rec.heredado || '');
  const mr = /\/Resources\s*(\d+\s+\d+\s+R)(?![A-Za-z0-9])/.exec(unido);
  const recursos = mr ? resolver(tabla, mr[1]) : unido;
  const v = valorTras(recursos, '/Font');
  const bloque = refDe(v) !== null ? resolver(tabla, v) : v;
  const fuentes = new Map();
  for (const m of bloque.matchAll(/\/([^\s/<>[\]()]+)\s+(\d+)\s+\d+\s+R(?![A-Za-z0-9])/g)) {
    const num = Number(m[2]);
    if (!cache.has(num)) cache.set(num, await leerFuente(tabla, num));
    fuentes.set(m[1], cache.get(num));
  }
  return fuentes;
}

const DELIMITADOR = /[\s\0()<>[\]{}/%]/;
const SIN_FUENTE = Object.freeze({ mapa: new Map(), dosBytes: false });

// The items of an array opened at `i`, read with the string readers so a "]" inside a literal is text.
function leerArreglo(s, i) {
  const items = [];
  let k = i + 1;
  while (k < s.length) {
    const c = s[k];
    if (c === ']') return { items, fin: k + 1 };
    if (c === '(') {
      const l = leerLiteral(s, k);
      items.push({ cadena: l.valor });
      k = l.fin;
    } else if (c === '<') {
      const f = s.indexOf('>', k);
      if (f < 0) return { items, fin: s.length };
      items.push({ cadena: hexACadena(s.slice(k + 1, f)) });
      k = f + 1;
    } else if (/[-+.\d]/.test(c)) {
      const m = /^[-+.\d]+/.exec(s.slice(k, k + 32));
      items.push({ numero: Number(m[0]) });
      k += m[0].length;
    } else k++;
  }
  return { items, fin: s.length };
}

// One pass of the text operators over a content stream; appends to `estado.texto`.
export function recorrerContenido(s, fuentes, estado) {
  const pila = [];
  let fuente = null;
  let interlineado = 0;
  let y = null;
  let linea = null;
  const mostrar = (cad) => {
    const f = fuente || SIN_FUENTE;
    const codigos = [];
    if (f.dosBytes) for (let k = 0; k + 1 < cad.length; k += 2) codigos.push((cad.charCodeAt(k) << 8) | cad.charCodeAt(k + 1));
    else for (let k = 0; k < cad.length; k++) codigos.push(cad.charCodeAt(k));
    for (const c of codigos) {
      if (f.mapa.has(c)) {
        estado.texto += f.mapa.get(c);
        estado.mapeados++;
      } else if (f.mapa.size === 0 && !f.dosBytes && c >= 32 && c <= 126) {
        // Plain ASCII is a safe reading only where a code is one byte.
        estado.texto += String.fromCharCode(c);
        estado.mapeados++;
      } else estado.sinMapa++;
    }
  };
  const romper = () => {
    if (y !== null && linea !== null && Math.abs(y - linea) < 0.5) {
      estado.texto += ' ';
      return;
    }
    if (estado.texto && !estado.texto.endsWith('\n')) estado.texto += '\n';
    linea = y;
  };
  const ultimo = (tipo) => {
    for (let k = pila.length - 1; k >= 0; k--) if (pila[k].t === tipo) return pila[k].v;
    return null;
  };
  const num = () => {
    const v = ultimo('n');
    return v === null ? 0 : v;
  };
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === '(') {
      const l = leerLiteral(s, i);
      pila.push({ t: 's', v: l.valor });
      i = l.fin;
    } else if (c === '<' && s[i + 1] === '<') {
      i += 2;
    } else if (c === '<') {
      const f = s.indexOf('>', i);
      if (f < 0) return;
      pila.push({ t: 's', v: hexACadena(s.slice(i + 1, f)) });
      i = f + 1;
    } else if (c === '[') {
      const a = leerArreglo(s, i);
      pila.push({ t: 'a', v: a.items });
      i = a.fin;
    } else if (c === '/') {
      let k = i + 1;
      while (k < s.length && !DELIMITADOR.test(s[k])) k++;
      pila.push({ t: '/', v: s.slice(i + 1, k) });
      i = k;
    } else if (DELIMITADOR.test(c)) {
      i++;
    } else {
      let k = i;
      while (k < s.length && !DELIMITADOR.test(s[k])) k++;
      const tok = s.slice(i, k);
      i = k;
      if (/^[-+.\d]/.test(tok)) {
        const n = Number(tok);
        pila.push({ t: 'n', v: Number.isFinite(n) ? n : 0 });
        continue;
      }
      switch (tok) {
        case 'BI': {
          const id = s.indexOf('ID', i);
          const re = /[\s\0]EI(?=[\s\0]|$)/g;
          re.lastIndex = id < 0 ? i : id + 3;
          const m = re.exec(s);
          if (!m) return;
          i = m.index + 3;
          break;
        }
        case 'BT':
          y = 0;
          linea = 0;
          break;
        case 'Tf': {
          const n = ultimo('/');
          if (n !== null && fuentes.has(n)) fuente = fuentes.get(n);
          break;
        }
        case 'TL':
          interlineado = num();
          break;
        case 'Td':
        case 'TD':
          if (tok === 'TD') interlineado = -num();
          y = (y ?? 0) + num();
          romper();
          break;
        case 'Tm':
          y = num();
          romper();
          break;
        case 'T*':
          y = (y ?? 0) - interlineado;
          romper();
          break;
        case 'Tj': {
          const t = ultimo('s');
          if (t !== null) mostrar(t);
          break;
        }
        case "'":
        case '"': {
          y = (y ?? 0) - interlineado;
          romper();
          const t = ultimo('s');
          if (t !== null) mostrar(t);
          break;
        }
        case 'TJ': {
          const a = ultimo('a') || [];
          for (const it of a) {
            if (it.cadena !== undefined) mostrar(it.cadena);
            else if (it.numero < KERNING_ES_ESPACIO && !estado.texto.endsWith(' ')) estado.texto += ' ';
          }
          break;
        }
        default:
          break;
      }
      pila.length = 0;
    }
  }
}

export function limpiar(t) {
  return t.replace(/[ \t]+\n/g, '\n').replace(/\n{3,}/g, '\n\n').replace(/[ \t]{2,}/g, ' ').trim();
}

const rechazo = (motivo, extra = {}) => {
  const d = DETALLES[motivo];
  return { ok: false, kind: 'pdf', motivo, detalle: typeof d === 'function' ? d(extra.arg) : d, ...extra.campos };
};

export async function extraerPdf(bytes, { maxChars = MAX_CHARS, maxPaginas = MAX_PAGINAS } = {}) {
  try {
    return await extraer(bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes || []), maxChars, maxPaginas);
  } catch {
    // A file malformed in a way no rule foresaw is still only "no text": the ladder goes on.
    return rechazo('sin_paginas');
  }
}

async function extraer(bytes, maxChars, maxPaginas) {
  const texto = vistaLatin1(bytes);
  if (!texto.startsWith('%PDF')) return rechazo('no_es_pdf');
  if (/\/Encrypt(?![A-Za-z0-9])/.test(texto)) return rechazo('cifrado');
  const tabla = indexarObjetos(texto, bytes);
  await expandirObjStm(tabla);
  const todas = ordenarPaginas(tabla);
  const orden = todas.slice(0, maxPaginas);
  if (!orden.length) return rechazo('sin_paginas');
  const cache = new Map();
  const estado = { texto: '', mapeados: 0, sinMapa: 0 };
  const paginas = [];
  for (const num of orden) {
    const rec = tabla.get(num);
    const fuentes = await fuentesDePagina(tabla, rec, cache);
    estado.texto = '';
    for (const ref of refsDeContenido(rec.dict)) {
      const datos = await inflar(tabla.get(ref));
      if (!datos || !datos.length) continue;
      recorrerContenido(vistaLatin1(datos), fuentes, estado);
    }
    paginas.push(limpiar(estado.texto));
  }
  const todo = paginas.filter(Boolean).join('\n\n');
  const vistos = estado.mapeados + estado.sinMapa;
  const legibilidad = vistos ? estado.mapeados / vistos : 0;
  const leg3 = Math.round(legibilidad * 1000) / 1000;
  if (todo.replace(/\s+/g, '').length < CHARS_MINIMOS_POR_PAGINA * orden.length) {
    return rechazo('sin_capa_de_texto', { arg: orden.length, campos: { paginas: orden.length } });
  }
  if (legibilidad < LEGIBILIDAD_MINIMA) {
    return rechazo('texto_ilegible', { arg: Math.round(legibilidad * 100), campos: { paginas: orden.length, legibilidad: leg3 } });
  }
  const out = { ok: true, kind: 'pdf', procedencia: 'capa-de-texto', paginas: orden.length, legibilidad: leg3 };
  const meta = metadatos(tabla);
  if (meta) out.meta = meta;
  out.pages = paginas.map((t, k) => ({ page: k + 1, chars: t.length }));
  out.text = todo.slice(0, maxChars);
  // Pages past the limit were never read: the answer is as incomplete as a cut text.
  out.truncated = todo.length > maxChars || todas.length > orden.length;
  return out;
}
