// The reading ladder: the one order in which the agent reads a file that is not plain text.
// Office files here, then the PDF's own text layer, then the system's reader and recognition
// (one native call). The result always says where its text came from.
import { extraerPdf } from '../lector-pdf/index.js';
import { extractOffice } from '../office/index.js';
import { bytesDeB64, base64DeBytes } from '../comun/base64.js';

export { extractOffice } from '../office/index.js';
export { bytesDeB64 } from '../comun/base64.js';

export const MAX_CHARS = 20000;
export const EXTENSIONES_IMAGEN = Object.freeze(['.png', '.jpg', '.jpeg', '.webp', '.tif', '.tiff', '.bmp', '.heic', '.gif']);
export const AVISO_OCR = 'Texto obtenido por OCR del equipo: puede tener errores de lectura. Verifica cifras y nombres propios contra el original.';
export const SIN_OCR = Object.freeze({ kind: 'image', motivo: 'sin_ocr', detalle: 'este equipo no tiene OCR disponible' });
// A PDF larger than one read goes whole to the system reader by its path: the cut bytes would
// only look like a damaged file.
export const PDF_INCOMPLETO = Object.freeze({
  kind: 'pdf', motivo: 'pdf_incompleto', detalle: 'el PDF es más grande de lo que se lee de una vez y no hay lector del sistema',
});
export const OCR_SIN_TEXTO = 'el OCR del equipo no encontró texto legible en el documento';
export const OCR_FALLO = 'el OCR del equipo falló: ';

export const esImagen = (path) => {
  const p = String(path || '').toLowerCase();
  return EXTENSIONES_IMAGEN.some((e) => p.endsWith(e));
};
export const esPdf = (path) => String(path || '').toLowerCase().endsWith('.pdf');

const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));

async function reconocer(path, motivo, razon, maxChars, ocr) {
  if (typeof ocr !== 'function') return { ok: false, ...razon, procedencia: 'ninguna' };
  let r;
  try {
    r = await ocr(path, { motivo, maxChars });
  } catch (e) {
    return { ok: false, ...razon, procedencia: 'ocr-local', detalle: OCR_FALLO + mensaje(e) };
  }
  const a = r && typeof r === 'object' ? r : {};
  const texto = String(a.text ?? '').trim();
  if (!texto) return { ok: false, ...razon, procedencia: 'ocr-local', detalle: OCR_SIN_TEXTO };
  const procedencia = a.procedencia === 'lector-del-sistema' ? 'lector-del-sistema' : 'ocr-local';
  const out = { ok: true, kind: esPdf(path) ? 'pdf' : 'image', procedencia };
  if (procedencia === 'ocr-local') out.aviso = AVISO_OCR;
  out.paginas = a.paginas;
  out.pages = (Array.isArray(a.pages) ? a.pages : []).map((p, i) => ({
    page: p && p.page !== undefined ? p.page : i + 1, chars: String((p && p.text) ?? '').length,
  }));
  out.text = texto.slice(0, maxChars);
  out.truncated = texto.length > maxChars;
  return out;
}

// `truncado`: the bytes are only the start of the file.
export async function leerDocumento({ bytes = null, b64 = null, path = '', maxChars = MAX_CHARS, ocr = null, truncado = false } = {}) {
  try {
    if (esImagen(path)) return await reconocer(path, 'imagen', SIN_OCR, maxChars, ocr);
    if (esPdf(path)) {
      if (truncado) return await reconocer(path, PDF_INCOMPLETO.motivo, PDF_INCOMPLETO, maxChars, ocr);
      const r = await extraerPdf(bytes || bytesDeB64(b64 || ''), { maxChars });
      if (r.ok) return { ok: true, ...r };
      const razon = { ...r };
      delete razon.ok;
      return await reconocer(path, r.motivo, razon, maxChars, ocr);
    }
    return await extractOffice(b64 ?? base64DeBytes(bytes || new Uint8Array(0)), path, maxChars);
  } catch (e) {
    const kind = esPdf(path) ? 'pdf' : esImagen(path) ? 'image' : 'binary';
    return { ok: false, kind, motivo: 'error', detalle: mensaje(e), procedencia: 'ninguna' };
  }
}
