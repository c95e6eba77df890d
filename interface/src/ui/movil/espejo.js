// The phone's window on a desktop's conversation: read by cursor, never copied, and only while its screen is
// open (3 s while an order runs, 15 s otherwise).
import { escapar } from '../../comun/html.js';
import { aJson } from '../casos/procesos.js';

export const VIVO_MS = 3000;
export const REPOSO_MS = 15000;
export const TOPE_TEXTO = 1200;
const ULTIMOS = 40;
export const SIN_SESION = 'Tu escritorio no tiene ninguna conversación abierta. Lo que le pidas desde aquí empieza una.';

const enc = encodeURIComponent;
const rol = (r) => (r === 'user' ? 'yo' : r === 'assistant' ? 'agente' : 'sistema');
const textoDe = (c) => (typeof c === 'string' ? c : c === null || c === undefined ? '' : JSON.stringify(c)).slice(0, TOPE_TEXTO);

export function createEspejo({ transport, doc = null, onCambio = () => {}, timers = globalThis } = {}) {
  let sesion = null;
  let mensajes = [];
  let cursor = 0;
  let turnos = 0;
  let titulo = '';
  let pendiente = false;
  let error = null;
  let intervalo = null;

  async function sesionDe(equipoId) {
    try {
      const j = await aJson(await transport.authed(`/api/v1/runtime/sessions?equipo=${enc(equipoId)}&limite=1`, { method: 'GET' }));
      const lista = Array.isArray(j) ? j : Array.isArray(j?.sessions) ? j.sessions : [];
      return lista[0] && lista[0].id !== undefined ? lista[0].id : null;
    } catch {
      return null;
    }
  }

  async function abrir(id) {
    sesion = id ?? null;
    mensajes = [];
    cursor = 0;
    turnos = 0;
    titulo = '';
    pendiente = false;
    error = null;
    if (!sesion) return 0;
    return refrescar();
  }

  async function refrescar() {
    if (!sesion) return 0;
    const de = sesion;
    const desde = cursor;
    let res;
    try {
      res = await transport.authed(`/api/v1/runtime/sessions/${enc(de)}?desde=${enc(desde)}`, { method: 'GET' });
    } catch (e) {
      if (de === sesion) error = (e && e.message) || 'sin conexión';
      return 0;
    }
    // An answer for another conversation, or one overtaken by a newer read, is dropped.
    if (de !== sesion || desde !== cursor) return 0;
    if (res.status === 204) return 0;
    let j;
    try { j = await aJson(res); } catch (e) {
      if (de === sesion) error = (e && e.message) || 'sin conexión';
      return 0;
    }
    if (de !== sesion || desde !== cursor) return 0;
    const nuevos = Array.isArray(j?.mensajes) ? j.mensajes.filter((m) => m && typeof m === 'object') : [];
    mensajes = mensajes.concat(nuevos);
    cursor = Number.isInteger(j?.total) ? j.total : cursor + nuevos.length;
    if (typeof j?.title === 'string') titulo = j.title;
    if (Number.isFinite(j?.turns)) turnos = j.turns;
    pendiente = !!j?.pendiente;
    error = null;
    if (nuevos.length) { try { onCambio(nuevos.length); } catch { /* painting only */ } }
    return nuevos.length;
  }

  function mirar({ vivo = false } = {}) {
    parar();
    intervalo = timers.setInterval(() => { refrescar().catch(() => {}); }, vivo ? VIVO_MS : REPOSO_MS);
  }

  function parar() {
    if (intervalo !== null) timers.clearInterval(intervalo);
    intervalo = null;
  }

  const vacio = () => (!sesion ? SIN_SESION : error ? `No se pudo leer el hilo: ${error}` : 'Conversación vacía.');

  function html() {
    if (!sesion || !mensajes.length) return `<p class="eq-espejo-vacio">${escapar(vacio())}</p>`;
    return mensajes.slice(-ULTIMOS).map((m) => `<div class="eq-msg eq-${rol(m.role)}"><span class="eq-rol">${rol(m.role)}</span>`
      + `<div class="eq-texto">${escapar(textoDe(m.content))}</div></div>`).join('');
  }

  // The same view, built as elements.
  function pintarEn(el) {
    const d = el?.ownerDocument || doc;
    if (!el || !d) return;
    const nodo = (tag, clase, t) => { const n = d.createElement(tag); n.className = clase; n.textContent = t; return n; };
    if (!sesion || !mensajes.length) { el.replaceChildren(nodo('p', 'eq-espejo-vacio', vacio())); return; }
    el.replaceChildren(...mensajes.slice(-ULTIMOS).map((m) => {
      const r = rol(m.role);
      const caja = nodo('div', `eq-msg eq-${r}`, '');
      caja.append(nodo('span', 'eq-rol', r), nodo('div', 'eq-texto', textoDe(m.content)));
      return caja;
    }));
  }

  return {
    abrir, refrescar, mirar, parar, sesionDe, html, pintarEn,
    get sesion() { return sesion; },
    get turnos() { return turnos; },
    get mensajes() { return mensajes; },
    get cursor() { return cursor; },
    get titulo() { return titulo; },
    get pendiente() { return pendiente; },
    get mirando() { return intervalo !== null; },
  };
}
