// Agents' faces as data URLs: the window's content policy admits no remote images.

export const MAX_CARAS = 24;
// Native cache names allow only [A-Za-z0-9_-]{1,40}: a face is stored under a short hash of its address.
// The digit after "cara" changes when the server re-draws its portraits at the same addresses.
const PREFIJO = 'cara2_';

// Faces are painted as <img src> and as CSS url(): only raster image data, nothing that could close the url().
const DATO_IMAGEN = /^data:image\/(png|jpeg|gif|webp|avif);base64,[A-Za-z0-9+/]+={0,2}$/;
export const esDatoDeImagen = (v) => typeof v === 'string' && DATO_IMAGEN.test(v);
// Backgrounds behind a face: a hex colour only.
export const esColorHex = (v) => typeof v === 'string' && /^#(?:[0-9a-fA-F]{3,4}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/.test(v);

// FNV-1a over the UTF-16 units, twice with different seeds: 16 hex digits, enough to keep addresses apart.
function hash(texto) {
  let a = 0x811c9dc5;
  let b = 0x01000193 ^ 0x5bd1e995;
  for (let i = 0; i < texto.length; i++) {
    const c = texto.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ c, 0x5bd1e995) >>> 0;
  }
  return a.toString(16).padStart(8, '0') + b.toString(16).padStart(8, '0');
}

export const clave = (url) => PREFIJO + hash(String(url));

export function createAvatares({ transport, store = null, onCargada = null } = {}) {
  const memoria = new Map();
  const fallidas = new Set();
  const enVuelo = new Map();

  function recordar(url, dato) {
    memoria.delete(url);
    memoria.set(url, dato);
    while (memoria.size > MAX_CARAS) memoria.delete(memoria.keys().next().value);
  }

  async function traer(url) {
    let guardada;
    try { guardada = store ? await store.get(clave(url)) : null; } catch { guardada = null; }
    if (esDatoDeImagen(guardada)) {
      recordar(url, guardada);
      return guardada;
    }
    const dato = await transport.imagenComoDato(url);
    if (!esDatoDeImagen(dato)) throw new Error('no es una imagen');
    recordar(url, dato);
    try { if (store) await store.set(clave(url), dato); } catch { /* memory is enough */ }
    try { onCargada && onCargada(url); } catch { /* painting only */ }
    return dato;
  }

  return {
    cacheada(url) { return url && memoria.has(url) ? memoria.get(url) : null; },
    pedir(url) {
      if (!url || typeof url !== 'string' || fallidas.has(url)) return Promise.resolve(null);
      if (memoria.has(url)) return Promise.resolve(memoria.get(url));
      if (enVuelo.has(url)) return enVuelo.get(url);
      const p = traer(url).catch(() => { fallidas.add(url); return null; }).finally(() => enVuelo.delete(url));
      enVuelo.set(url, p);
      return p;
    },
    olvidar() { memoria.clear(); fallidas.clear(); },
    reintentar() { fallidas.clear(); },
    clave,
  };
}
