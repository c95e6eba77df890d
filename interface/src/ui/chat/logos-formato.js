// The logo of the application that makes a document format (the workshop card).
import { logoDe } from '../../core/logos-apps.js';

const POR_FORMATO = {
  pptx: 'powerpoint', ppt: 'powerpoint',
  docx: 'word', doc: 'word',
  xlsx: 'excel', xls: 'excel', csv: 'excel',
};

export function logoDeFormato(doc, format, { px = 17 } = {}) {
  try {
    const f = String(format ?? '').toLowerCase().replace(/^\./, '');
    const clave = Object.prototype.hasOwnProperty.call(POR_FORMATO, f) ? POR_FORMATO[f] : 'taller';
    return logoDe(doc, clave, { px });
  } catch {
    return null;
  }
}
