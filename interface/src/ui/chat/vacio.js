// Empty state: three requests the person can really make on this device, from the packs it declares.
import { icono } from './iconos.js';

const IDEAS = {
  escritorio: [
    ['office', 'Hazme la propuesta comercial en Word y el cuadro de cobro en Excel', 'documento'],
    ['files', 'Organiza mi escritorio por tipo de archivo', 'carpeta'],
    ['office', 'Arma una presentación de 8 diapositivas sobre nuestros servicios', 'presentacion'],
    ['files', 'Busca los informes de este trimestre y resúmelos', 'lupa'],
  ],
  movil: [
    [null, 'Comparte un documento desde otra app y te lo resumo', 'compartir'],
    ['office', 'Escríbeme la propuesta para este cliente en Word', 'documento'],
    ['camara', 'Fotografía un documento impreso y sácame los datos', 'camara'],
    ['files', 'Busca el informe de este mes y dime lo importante', 'lupa'],
  ],
};

const RESPALDO = {
  escritorio: 'Cuéntame qué puedes hacer en este equipo',
  movil: 'Cuéntame qué puedes hacer desde mi teléfono',
};

const TITULO = { escritorio: '¿Qué necesitas hacer?', movil: '¿Qué necesitas?' };

export function ideasPara(packs, cuerpo = 'escritorio') {
  const c = cuerpo === 'movil' ? 'movil' : 'escritorio';
  const declarados = new Set(Array.isArray(packs) ? packs : []);
  const ideas = IDEAS[c].filter(([pack]) => pack === null || declarados.has(pack)).slice(0, 3);
  if (ideas.length === 0) return [[RESPALDO[c], 'chat']];
  return ideas.map(([, texto, ico]) => [texto, ico]);
}

// `esMovil` is the shared phone test, injected so this module stays free of the body detection.
export function pintarVacio({ doc = globalThis.document, chat, packs, cuerpo, onElegir, esMovil = null } = {}) {
  if (!doc || !chat || chat.children.length > 0 || chat.textContent.trim() !== '') return null;
  let c = cuerpo;
  if (!c) {
    let movil;
    try {
      movil = typeof esMovil === 'function' && esMovil() === true;
    } catch {
      movil = false;
    }
    c = movil ? 'movil' : 'escritorio';
  }
  const caja = doc.createElement('div');
  caja.className = 'empty';
  const h = doc.createElement('div');
  h.className = 'empty-title';
  h.textContent = TITULO[c === 'movil' ? 'movil' : 'escritorio'];
  caja.appendChild(h);
  for (const [texto, ico] of ideasPara(packs, c)) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'empty-idea';
    const i = icono(ico, { doc, clase: 'empty-ico' });
    if (i) b.appendChild(i);
    const span = doc.createElement('span');
    span.textContent = texto;
    b.appendChild(span);
    b.addEventListener('click', () => {
      if (typeof onElegir === 'function') onElegir(texto);
    });
    caja.appendChild(b);
  }
  chat.appendChild(caja);
  return caja;
}
