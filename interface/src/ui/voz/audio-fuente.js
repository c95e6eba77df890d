// Sources the web view can play. Its audio element does not play the page's own scheme nor the
// narration scheme, so assets and stored bytes are handed over as in-memory (blob:) addresses.
import { bytesDeB64 } from '../../comun/base64.js';

// {src, liberar}: the asset fetched into an in-memory address, or the path itself when that fails.
export async function fuenteDeRecurso(ruta, { fetchImpl = globalThis.fetch, URLImpl = globalThis.URL } = {}) {
  const propia = { src: ruta, liberar: () => {} };
  if (typeof fetchImpl !== 'function' || !URLImpl || typeof URLImpl.createObjectURL !== 'function') return propia;
  try {
    const r = await fetchImpl(ruta);
    if (!r || !r.ok) return propia;
    const src = URLImpl.createObjectURL(await r.blob());
    return { src, liberar: () => { try { URLImpl.revokeObjectURL(src); } catch { /* gone already */ } } };
  } catch {
    return propia;
  }
}

// {src, liberar} for base64 audio bytes (MP3 unless `tipo` says otherwise): an in-memory address, or a data address where there is none.
export function fuenteDeBytes(b64, { URLImpl = globalThis.URL, BlobImpl = globalThis.Blob, tipo = 'audio/mpeg' } = {}) {
  if (URLImpl && typeof URLImpl.createObjectURL === 'function' && typeof BlobImpl === 'function') {
    try {
      const bytes = bytesDeB64(b64);
      const src = URLImpl.createObjectURL(new BlobImpl([bytes], { type: tipo }));
      return { src, liberar: () => { try { URLImpl.revokeObjectURL(src); } catch { /* gone already */ } } };
    } catch { /* fall through to a data address */ }
  }
  return { src: `data:${tipo};base64,${b64}`, liberar: () => {} };
}
