// Inflation with a ceiling, through the web view's own decompression stream. A few kilobytes of
// deflate can claim gigabytes: every archive entry and PDF stream goes through here so that no
// document can exhaust the window's memory.

export const LIMITE_INFLADO = 32 * 1024 * 1024;

export class ExcesoInflado extends Error {}

// `formato`: "deflate" (zlib) or "deflate-raw". Rejects on damaged data and on output past `limite`.
export async function inflarAcotado(bytes, formato, limite = LIMITE_INFLADO) {
  const ds = new DecompressionStream(formato);
  const w = ds.writable.getWriter();
  // The reader below reports every failure; these two would only repeat it.
  w.write(bytes).catch(() => {});
  w.close().catch(() => {});
  const r = ds.readable.getReader();
  const partes = [];
  let total = 0;
  for (;;) {
    const { value, done } = await r.read();
    if (done) break;
    total += value.length;
    if (total > limite) {
      r.cancel().catch(() => {});
      throw new ExcesoInflado(`el contenido descomprimido supera ${limite} bytes`);
    }
    partes.push(value);
  }
  const out = new Uint8Array(total);
  let p = 0;
  for (const v of partes) {
    out.set(v, p);
    p += v.length;
  }
  return out;
}
