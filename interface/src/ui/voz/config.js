// Voice settings: the voice (or none), the narration mode and the speed, each voice heard before it
// is chosen, the choices kept in the interface's store.
import { nodo } from '../comun/comun.js';
import { fuenteDeRecurso } from './audio-fuente.js';

export const VOCES = [
  { id: '', nombre: 'Sin voz', detalle: 'el asistente trabaja en silencio' },
  { id: 'ulvo', nombre: 'Ulvo', detalle: 'voz masculina' },
  { id: 'lumira', nombre: 'Lumira', detalle: 'voz femenina' },
];
export const MUESTRA = 'ack-01';
export const VELOCIDAD_DEF = 1.25;
export const VELOCIDADES = [
  { valor: 1.0, nombre: 'Pausada', detalle: 'para escuchar con calma' },
  { valor: 1.25, nombre: 'Natural', detalle: 'ritmo de conversación (recomendada)' },
  { valor: 1.45, nombre: 'Rápida', detalle: 'para ir al grano' },
];
export const MODO_DEF = 'esencial';
export const MODOS_VOZ = [
  { id: 'esencial', nombre: 'Esencial', detalle: 'te cuenta la respuesta final. Un audio por turno' },
  { id: 'enterprise', nombre: 'Enterprise', detalle: 'te cuenta todo según pasa, sin huecos de silencio. Habla más y cuesta más' },
];
const FALLO_MUESTRA = 'No se pudo reproducir la muestra de voz. Comprueba el volumen del equipo; si persiste, avisa a tu administrador.';

const velocidadDe = (v) => {
  const n = Number(v);
  return Number.isFinite(n) && n !== 0 ? n : VELOCIDAD_DEF;
};
const modoDe = (m) => (MODOS_VOZ.some((x) => x.id === m) ? m : MODO_DEF);

export function createConfig({
  doc = globalThis.document, store, narrador = null, onCambioVoz = () => {}, crearAudio = null,
  onAviso = () => {}, contenedor = () => null, fetchImpl = globalThis.fetch, URLImpl = globalThis.URL,
} = {}) {
  let voz = '';
  let velocidad = VELOCIDAD_DEF;
  let modo = MODO_DEF;
  let muestra = null;
  let prestado = null;
  const $ = (id) => doc.getElementById(id);

  function cuerpo() {
    const cont = prestado || contenedor?.();
    if (cont) {
      let b = cont.querySelector(':scope > .cfg-body');
      if (!b) { b = nodo(doc, 'div', 'cfg-body ajustes-lista'); cont.appendChild(b); }
      return b;
    }
    return $('cfgBody');
  }

  function fila(clase, actual, dato, valor, nombre, detalle, alElegir) {
    const f = nodo(doc, 'div', `hist-item ${clase}${actual ? ' actual' : ''}`);
    f.dataset[dato] = valor;
    const b = nodo(doc, 'button', 'cfg-elegir');
    b.type = 'button';
    b.appendChild(nodo(doc, 'span', 'hist-title', nombre));
    b.appendChild(nodo(doc, 'span', 'hist-meta', detalle));
    b.addEventListener('click', alElegir);
    f.appendChild(b);
    return f;
  }

  function pintar() {
    const b = cuerpo();
    if (!b) return;
    b.replaceChildren();
    for (const v of VOCES) {
      const f = fila('cfg-voz', v.id === voz, 'voz', v.id, v.nombre, v.detalle, () => api.elegir(v.id));
      if (v.id) {
        const oir = nodo(doc, 'button', 'ghost pequeno cfg-oir', '▶');
        oir.type = 'button';
        oir.title = `Escuchar a ${v.nombre}`;
        oir.addEventListener('click', (ev) => { ev.stopPropagation(); oirMuestra(v.id); });
        f.appendChild(oir);
      }
      b.appendChild(f);
    }
    const sec = nodo(doc, 'div', 'cfg-sec');
    sec.appendChild(nodo(doc, 'div', 'hist-group', 'Voz del asistente'));
    sec.appendChild(nodo(doc, 'div', 'hist-meta cfg-lema', 'Te avisa mientras trabaja y te cuenta lo que hizo. Los avisos de trabajo están grabados y no consumen nada.'));
    b.appendChild(sec);
    if (!voz) {
      b.appendChild(nodo(doc, 'div', 'hist-meta cfg-pista', 'Elige una voz para ajustar el modo —Esencial o Enterprise— y la velocidad.'));
      return;
    }
    b.appendChild(nodo(doc, 'div', 'hist-meta cfg-etiqueta', 'Modo de voz'));
    for (const m of MODOS_VOZ) b.appendChild(fila('cfg-modo', m.id === modo, 'modo', m.id, m.nombre, m.detalle, () => api.elegirModo(m.id)));
    b.appendChild(nodo(doc, 'div', 'hist-meta cfg-etiqueta', 'Velocidad de la voz'));
    for (const v of VELOCIDADES) {
      b.appendChild(fila('cfg-vel', v.valor === velocidad, 'vel', String(v.valor), v.nombre, v.detalle, () => api.elegirVelocidad(v.valor)));
    }
  }

  function pararMuestra() {
    if (!muestra) return;
    const m = muestra;
    muestra = null;
    try { m.audio.pause(); } catch { /* nothing to pause */ }
    m.liberar();
  }

  async function oirMuestra(id) {
    pararMuestra();
    const propia = {};
    muestra = propia;
    // A sample stopped on purpose rejects its pending play(): only the sample still wanted can fail.
    const fallo = () => { if (muestra === propia) onAviso('warn', FALLO_MUESTRA); };
    try {
      const f = await fuenteDeRecurso(`./voz/${id}/${MUESTRA}.mp3`, { fetchImpl, URLImpl });
      if (muestra !== propia) { f.liberar(); return; }
      const a = crearAudio ? crearAudio(f.src) : new globalThis.Audio(f.src);
      Object.assign(propia, { audio: a, liberar: f.liberar });
      a.volume = 0.9;
      a.onerror = fallo;
      const p = a.play();
      if (p && typeof p.catch === 'function') p.catch(fallo);
    } catch {
      fallo();
    }
  }

  const guardar = (k, v) => { try { Promise.resolve(store?.set(k, v)).catch(() => {}); } catch { /* kept in memory */ } };

  const api = {
    get voz() { return voz; },
    get modo() { return modo; },
    get velocidad() { return velocidad; },
    get visible() { const p = $('cfgPanel'); return !!p && !p.hidden; },
    async abrir(cont) {
      if (cont) prestado = cont;
      const panel = $('cfgPanel');
      if (!panel && !prestado && !contenedor?.()) return;
      const leer = async (k) => { try { return await store?.get(k); } catch { return null; } };
      voz = (await leer('voz_narrador')) || '';
      velocidad = velocidadDe(await leer('voz_velocidad'));
      modo = modoDe(await leer('voz_modo'));
      if (panel && !prestado) panel.hidden = false;
      pintar();
    },
    cerrar() {
      const p = $('cfgPanel');
      if (p) p.hidden = true;
      pararMuestra();
    },
    elegir(id) {
      voz = id ? String(id) : '';
      guardar('voz_narrador', voz);
      pintar();
      if (voz) oirMuestra(voz);
      try { onCambioVoz(voz); } catch { /* the caller's own */ }
      return voz;
    },
    elegirModo(m) {
      modo = modoDe(m);
      guardar('voz_modo', modo);
      try { narrador?.configurar({ modo }); } catch { /* the narrator's own */ }
      pintar();
      return modo;
    },
    elegirVelocidad(v) {
      velocidad = velocidadDe(v);
      guardar('voz_velocidad', String(velocidad));
      try { narrador?.configurar({ velocidad }); } catch { /* the narrator's own */ }
      pintar();
      return velocidad;
    },
    tecla(ev) {
      if (ev && ev.key === 'Escape' && api.visible) {
        ev.preventDefault?.();
        api.cerrar();
        return true;
      }
      return false;
    },
  };
  return api;
}
