// Stroke icons of the empty state, built element by element in the current text colour.
import { CASA, svgDeTrazos } from '../../core/logos-apps.js';

const ICONOS = Object.freeze({
  documento: ['M6 3h8l5 5v11a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V5a2 2 0 0 1 2-2z', 'M14 3v5h5', 'M8 13h8', 'M8 17h5'],
  carpeta: CASA.archivos,
  presentacion: ['M3 4h18v11H3z', 'M12 15v4', 'M8 21h8', 'M7 12l3-3 2 2 4-4'],
  lupa: ['M10.5 4a6.5 6.5 0 1 0 0 13a6.5 6.5 0 1 0 0-13z', 'M15.5 15.5L20 20'],
  chat: ['M4 5h16a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-9l-5 4v-4H4a1 1 0 0 1-1-1V6a1 1 0 0 1 1-1z'],
  camara: ['M4 8h3l2-3h6l2 3h3a1 1 0 0 1 1 1v9a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1V9a1 1 0 0 1 1-1z', 'M12 10a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7z'],
  compartir: ['M12 15V3', 'M8 7l4-4 4 4', 'M5 12v7a1 1 0 0 0 1 1h12a1 1 0 0 0 1-1v-7'],
});

export function nombresDeIcono() {
  return Object.keys(ICONOS);
}

export function icono(nombre, { doc = globalThis.document, clase = 'ico' } = {}) {
  if (!doc || typeof nombre !== 'string' || !Object.prototype.hasOwnProperty.call(ICONOS, nombre)) return null;
  return svgDeTrazos(doc, ICONOS[nombre], { clase, ancho: '1.6' });
}
