// The detail panel of one server: large rings, the breakdown inside the server, alerts, last heartbeat and links.
import { etiqueta } from '../../core/kelvo-api.js';
import {
  h, aNodo, marcado, avatarNodo, anilloNodo, frescura, desde, deTotal, tasa, porcentaje, usoDisco, ROLES,
} from './servidores-piezas.js';

export const SIN_VIVO = 'No se pudo leer el servidor en vivo';

const num = (v) => (v === null || v === undefined || v === '' ? NaN : Number(v));
const sinSignal = (env, vivo) => !!((vivo && vivo.stale === true) || (env && env.connectivity === 'down'));

// The panel's tree for a server, its live reading and its alerts (pure: tests read it as markup).
export function fichaNodo(env, vivo, alertas = [], { ahora = Date.now() } = {}) {
  if (!env) return null;
  const actual = (vivo && vivo.current && typeof vivo.current === 'object') ? vivo.current : {};
  const muda = sinSignal(env, vivo);
  const fr = muda ? { texto: 'sin señal', clase: 'muerta' } : frescura(vivo ? vivo.heartbeat_age_s : null);
  const linea = [env.flavor_code ? String(env.flavor_code).toUpperCase() : '', env.region, env.template]
    .filter((x) => x !== null && x !== undefined && x !== '').join(' · ');
  const partes = [
    h('div', { class: 'ficha-cabeza' },
      avatarNodo(env.name, 'srv-mono grande'),
      h('div', { class: 'ficha-nombre' }, h('strong', {}, env.name ?? ''), linea ? h('span', { class: 'srv-linea' }, linea) : null),
      h('span', { class: `srv-fresco ${fr.clase}`.trim() }, fr.texto)),
  ];
  if (muda) {
    partes.push(h('p', { class: 'srv-aviso grave' },
      `El servidor no está respondiendo · último latido ${desde(env.last_heartbeat_at, ahora) || 'desconocido'}`));
  }
  const base = actual.host || actual.dev;
  if (env.status === 'running' && base) {
    const disco = usoDisco(base);
    const celda = (p, titulo, pie, valor) => h('div', { class: 'ficha-anillo' },
      anilloNodo(p, { tam: 72, etiqueta: titulo }), h('span', { class: 'ficha-pie' }, pie), h('span', { class: 'ficha-valor' }, valor || '—'));
    partes.push(h('div', { class: 'ficha-anillos' },
      celda(base.cpu_pct, 'CPU', 'CPU', porcentaje(base.cpu_pct)),
      celda(base.mem_pct, 'Memoria', 'RAM', deTotal(base.mem_used_bytes, base.mem_limit_bytes)),
      celda(disco, 'Disco', 'Disco', deTotal(base.disk_used_bytes, base.disk_total_bytes))));
  } else {
    partes.push(h('p', { class: 'srv-nota' }, `${etiqueta(env.status)} · sin lecturas que mostrar`));
  }
  const red = actual.dev || actual.host;
  if (red && (num(red.net_rx_rate) || num(red.net_tx_rate))) {
    partes.push(h('p', { class: 'ficha-red' }, `Red · ↓ ${tasa(red.net_rx_rate)} · ↑ ${tasa(red.net_tx_rate)}`));
  }
  const filas = ROLES.filter(([r]) => actual[r] && typeof actual[r] === 'object');
  if (filas.length) {
    partes.push(h('table', { class: 'ficha-roles' },
      h('thead', {}, h('tr', {}, h('th', {}, 'Dentro del servidor'), h('th', {}, 'CPU'), h('th', {}, 'RAM'), h('th', {}))),
      h('tbody', {}, filas.map(([r, nombre]) => {
        const l = actual[r];
        const mem = num(l.mem_pct);
        return h('tr', {}, h('td', {}, nombre), h('td', {}, porcentaje(l.cpu_pct)),
          h('td', {}, Number.isFinite(mem) ? `${Math.round(mem)} %` : '—'), h('td', {}, deTotal(l.mem_used_bytes, l.mem_limit_bytes)));
      }))));
  }
  if (alertas.length) {
    partes.push(h('ul', { class: 'ficha-alertas' }, alertas.map((a) =>
      h('li', { class: a.severity === 'critical' ? 'grave' : null }, a.message || a.metric || ''))));
  }
  if (env.public_url) {
    partes.push(h('p', { class: 'ficha-publica' }, 'Publicada en ' + String(env.public_url).replace(/^https?:\/\//i, '')));
  }
  partes.push(h('div', { class: 'ficha-acciones' },
    h('button', { type: 'button', 'data-accion': 'terminal', disabled: env.status !== 'running' }, 'Terminal'),
    h('button', { type: 'button', 'data-accion': 'web' }, 'Ver en la web')));
  return partes;
}
export const ficha = (...a) => marcado(fichaNodo(...a));

// Options: doc, api (the Kelvo client), onAviso (kind, text), alTerminal (id), alWeb (id), ahora.
export function createFicha({ doc, api, onAviso = () => {}, alTerminal = () => {}, alWeb = () => {}, ahora = () => Date.now() } = {}) {
  const el = () => doc.getElementById('servidoresFicha');
  let env = null;
  let vivo = null;
  let alertas = [];
  let compacta = false;
  // Every answer is tagged with the server it was asked for and dropped once another one is shown.
  const mismo = (id) => env && String(env.id) === String(id);

  function pintar() {
    const caja = el();
    if (!caja) return;
    caja.replaceChildren();
    caja.hidden = !env;
    caja.classList.toggle('compacta', !!compacta);
    if (!env) return;
    caja.appendChild(aNodo(doc, fichaNodo(env, vivo, alertas, { ahora: ahora() })));
  }

  let leyendo = null;
  // A tick that finds the previous reading of the same server still on its way waits for it.
  function refrescar() {
    if (leyendo && leyendo.id === env?.id) return leyendo.p;
    const p = leer().finally(() => { if (leyendo && leyendo.p === p) leyendo = null; });
    leyendo = { id: env?.id, p };
    return p;
  }

  async function leer() {
    if (!env) return;
    const id = env.id;
    if (env.status !== 'running') { pintar(); return; }
    try {
      const r = await api.enVivo(id);
      if (!mismo(id)) return;
      vivo = r && typeof r === 'object' ? r : null;
    } catch {
      if (!mismo(id)) return;
      vivo = null;
      try { onAviso('warn', SIN_VIVO); } catch { /* status line only */ }
    }
    pintar();
  }

  async function cargarAlertas() {
    const id = env.id;
    let lista;
    try {
      const r = await api.alertas();
      lista = (Array.isArray(r) ? r : []).filter((a) => a && String(a.environment_id) === String(id));
    } catch { lista = []; }
    if (!mismo(id)) return;
    alertas = lista;
    pintar();
  }

  async function mostrar(nuevo) {
    env = nuevo && typeof nuevo === 'object' ? nuevo : null;
    vivo = null;
    alertas = [];
    pintar();
    if (!env) return;
    await Promise.all([refrescar(), cargarAlertas()]);
  }

  function clic(e) {
    const b = e.target && e.target.closest ? e.target.closest('button[data-accion]') : null;
    if (!b || !env || b.disabled) return;
    if (b.dataset.accion === 'terminal') alTerminal(env.id);
    else if (b.dataset.accion === 'web') alWeb(env.id);
  }
  let cableada = false;
  function cablear() {
    const caja = el();
    if (cableada || !caja) return;
    cableada = true;
    caja.addEventListener('click', clic);
  }
  cablear();

  return {
    get abierta() { return !!env; },
    get env() { return env; },
    get compacta() { return compacta; },
    set compacta(v) { compacta = !!v; pintar(); },
    // The server shown may change (a switch answer): keep the reading when it is the same one.
    actualizar(nuevo) { if (nuevo && mismo(nuevo.id)) { env = nuevo; pintar(); } },
    mostrar, refrescar, pintar, cablear,
  };
}
