// The list screen of the servers surface: cards with state and live usage, the fleet line, the terminals open
// on other devices, and the actions allowed from here (switch on, switch off, open the terminal).
import { etiqueta, enTransicion, acciones } from '../../core/kelvo-api.js';
import {
  h, aNodo, marcado, avatarNodo, anilloNodo, chispaNodo, frescura, desde, deTotal, tasa, porcentaje, usoDisco,
} from './servidores-piezas.js';

export const MAX_HISTORIA = 60;
export const TEXTOS = Object.freeze({
  sinServidores: 'Sin servidores',
  sinServidoresNota: 'Los servidores de Kelvo se crean en la web. Aquí los verás, los encenderás y abrirás su terminal.',
  sinLista: 'No se pudieron leer tus servidores',
  sinTerminal: 'Tu plataforma todavía no ofrece la terminal de los servidores.',
  preparando: 'Preparando Open Code…',
  terminal403: 'Tu organización no te habilitó la terminal de los servidores.',
  sinAbrir: 'No se pudo abrir la terminal',
  equipoNoPuede: 'Este equipo no puede abrir la terminal.',
  encendiendo: 'Encendiendo el servidor…',
  apagando: 'Apagando el servidor…',
  noSePudo: 'No se pudo',
  tituloTerminal: 'Abre una terminal del servidor con Open Code',
});
export const preguntaApagar = (nombre) => `¿Apagar «${nombre}»? Lo que esté corriendo dentro se detiene.`;

const finito = (v) => v !== null && v !== undefined && v !== '' && Number.isFinite(Number(v));
const sinSenal = (env) => env.connectivity === 'down' || env.connectivity === 'degraded';

export function identidadNodo(env) {
  const linea = [env.flavor_code ? String(env.flavor_code).toUpperCase() : '', env.region].filter((x) => x).join(' · ');
  return h('div', { class: 'srv-identidad' },
    avatarNodo(env.name),
    h('div', { class: 'srv-nombres' }, h('strong', { class: 'srv-nombre' }, env.name ?? ''), linea ? h('span', { class: 'srv-linea' }, linea) : null),
    h('span', { class: 'srv-pildora' }, h('span', { class: 'srv-pildora-punto' }), etiqueta(env.status)));
}
export const identidad = (env) => marcado(identidadNodo(env));

export function tarjetaServidorNodo(env, lectura, { historia = [], seleccionado = false, edadS = null, ahora = Date.now() } = {}) {
  const s = env.status;
  const clases = ['srv-tarjeta', `e-${s}`, enTransicion(s) ? 'transito' : '', seleccionado ? 'sel' : '', sinSenal(env) ? 'dormido' : '']
    .filter(Boolean).join(' ');
  const r = lectura || {};
  let cuerpo;
  if (s === 'running' && !sinSenal(env)) {
    const celda = (p, titulo, texto) => h('div', { class: 'srv-celda' }, anilloNodo(p, { tam: 44, etiqueta: titulo }),
      h('span', { class: 'srv-celda-pie' }, titulo), h('span', { class: 'srv-celda-valor' }, texto || '—'));
    const rx = Number(r.net_rx_rate) || 0;
    const tx = Number(r.net_tx_rate) || 0;
    cuerpo = [
      h('div', { class: 'srv-anillos' },
        celda(r.cpu_pct, 'CPU', porcentaje(r.cpu_pct)),
        celda(r.mem_pct, 'RAM', deTotal(r.mem_used_bytes, r.mem_limit_bytes)),
        celda(usoDisco(r), 'Disco', deTotal(r.disk_used_bytes, r.disk_total_bytes))),
      historia.length > 1 ? chispaNodo(historia) : null,
      rx || tx ? h('p', { class: 'srv-red' }, `↓ ${tasa(rx)} · ↑ ${tasa(tx)}`) : null,
    ];
  } else if (enTransicion(s)) {
    cuerpo = h('div', { class: 'srv-anillos' }, [0, 1, 2].map(() => h('span', { class: 'srv-hueco' })));
  } else if (sinSenal(env)) {
    cuerpo = h('p', { class: 'srv-aviso grave' }, `Sin señal · último latido ${desde(env.last_heartbeat_at, ahora) || 'desconocido'}`);
  } else if (s === 'hibernated') {
    cuerpo = h('p', { class: 'srv-nota' }, 'Hibernado · arranca en 2–4 minutos');
  } else {
    const ultimo = env.last_heartbeat_at ? desde(env.last_heartbeat_at, ahora) : '';
    cuerpo = h('p', { class: 'srv-nota' }, etiqueta(s) + (ultimo ? ` · última señal ${ultimo}` : ''));
  }
  const a = acciones(s);
  const fr = s === 'running' ? frescura(edadS) : null;
  return h('div', {
    class: clases, tabindex: '0', role: 'button', 'aria-label': `${env.name ?? ''}, ${etiqueta(s)}`, 'data-id': String(env.id ?? ''),
  },
  identidadNodo(env),
  env.status_detail ? h('p', { class: 'srv-aviso' }, env.status_detail) : null,
  cuerpo,
  h('div', { class: 'srv-acciones' },
    h('button', { type: 'button', 'data-accion': 'terminal', title: TEXTOS.tituloTerminal, disabled: !a.terminal }, 'Terminal'),
    a.encender ? h('button', { type: 'button', 'data-accion': 'encender' }, 'Encender') : null,
    a.apagar ? h('button', { type: 'button', 'data-accion': 'apagar' }, 'Apagar') : null,
    fr ? h('span', { class: `srv-fresco ${fr.clase}`.trim() }, fr.texto) : null));
}
export const tarjetaServidor = (...a) => marcado(tarjetaServidorNodo(...a));

export function lineaDeFlota(servidores, lecturas, edades) {
  const n = servidores.length;
  const m = servidores.filter((e) => e.status === 'running').length;
  let t = `${n} ${n === 1 ? 'servidor' : 'servidores'} · ${m} ${m === 1 ? 'encendido' : 'encendidos'}`;
  if (m > 0) {
    const ls = [...lecturas.values()].map((x) => x.lectura);
    const cpu = ls.map((l) => l.cpu_pct).filter(finito).map(Number);
    const mem = ls.map((l) => l.mem_pct).filter(finito).map(Number);
    if (cpu.length) t += ` · CPU ${Math.round(cpu.reduce((a, b) => a + b, 0))} %`;
    if (mem.length) t += ` · RAM ${Math.round(mem.reduce((a, b) => a + b, 0) / mem.length)} %`;
    const e = [...edades.values()].filter(finito);
    if (e.length) t += ` · ${frescura(Math.min(...e)).texto}`;
  }
  return t;
}

// Options: doc, api, onAviso (kind, text), ficha, abrirTerminal (env id, name, ticket), confirmar (text) → bool,
// esteEquipo (the name this device announces to the terminal service, or a function answering it), alAncho (), ahora.
export function createServidores(o = {}) {
  const { doc, api } = o;
  const aviso = (k, t) => { try { o.onAviso?.(k, t); } catch { /* status line only */ } };
  const ahora = o.ahora || (() => Date.now());
  let servidores = [];
  const lecturas = new Map();
  const historias = new Map();
  const edades = new Map();
  const historiaPedida = new Set();
  let habilitado = false;
  let conTerminal = false;
  let abiertas = [];
  let sel = null;
  let enCurso = null;
  const oyentes = [];
  const $ = (id) => doc && doc.getElementById(id);

  async function arrancarCatalogo() {
    const c = await api.catalogo();
    habilitado = !!(c && c.habilitado);
    conTerminal = !!(c && c.terminal);
    return habilitado;
  }

  function registrarFlota(maquinas) {
    const t = ahora();
    for (const m of Array.isArray(maquinas) ? maquinas : []) {
      if (!m || typeof m.slug !== 'string' || !m.slug) continue;
      lecturas.set(m.slug, { lectura: m, en: t });
      if (finito(m.cpu_pct)) {
        const hh = historias.get(m.slug) || [];
        hh.push(Number(m.cpu_pct));
        while (hh.length > MAX_HISTORIA) hh.shift();
        historias.set(m.slug, hh);
      }
    }
    for (const [slug, x] of lecturas) edades.set(slug, Math.floor((t - x.en) / 1000));
  }

  // A tick that finds the previous refresh still running waits for it instead of starting another.
  function refrescar({ abierto = true } = {}) {
    if (enCurso) return enCurso;
    enCurso = (async () => {
      if (!habilitado) return;
      try {
        const l = await api.servidores();
        servidores = Array.isArray(l) ? l.filter((x) => x && typeof x === 'object') : [];
      } catch (e) {
        if (abierto) aviso('error', (e && e.message) || TEXTOS.sinLista);
        return;
      }
      try { registrarFlota((await api.flota())?.machines); } catch { /* the fleet is optional */ }
      try {
        const r = await api.terminales();
        abiertas = Array.isArray(r && r.terminales) ? r.terminales.filter((x) => x && typeof x === 'object') : [];
      } catch { abiertas = []; }
      pintar();
      for (const f of oyentes) { try { f(servidores.length); } catch { /* listener only */ } }
    })().finally(() => { enCurso = null; });
    return enCurso;
  }

  const envDe = (id) => servidores.find((e) => String(e.id) === String(id)) || null;

  function pintar() {
    const lista = $('servidoresLista');
    if (!lista) return;
    // The cards are rebuilt: a keyboard user keeps the focus, on the chosen card when there is one.
    const activo = doc.activeElement;
    const foco = activo && activo !== lista && lista.contains(activo) ? activo.closest?.('.srv-tarjeta')?.getAttribute('data-id') ?? '' : null;
    lista.replaceChildren();
    if (!servidores.length) {
      lista.appendChild(aNodo(doc, h('div', { class: 'srv-vacio' }, h('strong', {}, TEXTOS.sinServidores), h('p', {}, TEXTOS.sinServidoresNota))));
    } else {
      for (const env of servidores) {
        const x = lecturas.get(env.slug);
        lista.appendChild(aNodo(doc, tarjetaServidorNodo(env, x ? x.lectura : null, {
          historia: historias.get(env.slug) || [], seleccionado: sel !== null && String(env.id) === String(sel),
          edadS: edades.has(env.slug) ? edades.get(env.slug) : null, ahora: ahora(),
        })));
      }
    }
    if (foco !== null) enfocarTarjeta(sel !== null ? String(sel) : foco);
    const flota = $('servidoresFlota');
    if (flota) flota.textContent = servidores.length ? lineaDeFlota(servidores, lecturas, edades) : '';
    const caja = $('servidoresAbiertas');
    if (caja) {
      const este = typeof o.esteEquipo === 'function' ? o.esteEquipo() : o.esteEquipo;
      const otras = abiertas.filter((t) => !(t.atada === true && t.equipo === este));
      caja.replaceChildren();
      caja.hidden = otras.length === 0;
      if (otras.length) {
        caja.appendChild(aNodo(doc, [h('div', { class: 'srv-abiertas-titulo' }, 'Terminales abiertas'), ...otras.map((t) => {
          const dondeTxt = t.equipo ? `en ${t.equipo}` : 'sin equipo';
          const texto = `${dondeTxt} · ${frescura(t.hace_s).texto}${t.guardada ? ' · guardada' : ''}`;
          return h('div', { class: 'srv-abierta' }, h('strong', {}, t.servidor || 'servidor'), h('span', {}, texto),
            h('button', { type: 'button', 'data-accion': 'continuar', 'data-env': String(t.env_id ?? '') }, 'Continuar aquí'));
        })]));
      }
    }
  }

  async function cargarHistoria(env) {
    if (!env || !env.slug || historiaPedida.has(env.slug) || (historias.get(env.slug) || []).length > 5) return;
    historiaPedida.add(env.slug);
    try {
      const r = await api.historia(env.id, 3600, 'host');
      const vals = (Array.isArray(r && r.points) ? r.points : []).map((p) => p && p.cpu_pct).filter(finito).map(Number);
      if (vals.length > 1) { historias.set(env.slug, vals.slice(-MAX_HISTORIA)); pintar(); }
    } catch { /* the history is optional */ }
  }

  // The card of that server, or the first one; false when the list has none.
  function enfocarTarjeta(id) {
    const lista = $('servidoresLista');
    const tarjetas = lista ? [...lista.querySelectorAll('.srv-tarjeta')] : [];
    const t = tarjetas.find((x) => x.getAttribute('data-id') === String(id)) || tarjetas[0];
    if (!t) return false;
    t.focus();
    return true;
  }

  async function seleccionar(id) {
    const env = id === null || id === undefined ? null : envDe(id);
    sel = env ? env.id : null;
    pintar();
    const mostrada = o.ficha ? o.ficha.mostrar(env) : null;
    try { o.alAncho?.(); } catch { /* width only */ }
    await Promise.all([cargarHistoria(env), mostrada]);
  }

  async function energia(id, accion) {
    const env = envDe(id);
    if (accion === 'apagar') {
      let si;
      try { si = await o.confirmar(preguntaApagar(env ? env.name : id)); } catch { si = false; }
      if (!si) return;
    }
    aviso('info', accion === 'apagar' ? TEXTOS.apagando : TEXTOS.encendiendo);
    try {
      const r = await api.energia(id, accion === 'apagar' ? 'stop' : 'start');
      // Only an environment with the same identifier replaces the row.
      if (r && typeof r === 'object' && !Array.isArray(r) && String(r.id) === String(id)) {
        servidores = servidores.map((e) => (String(e.id) === String(id) ? r : e));
        o.ficha?.actualizar?.(r);
      }
      pintar();
    } catch (e) {
      aviso('error', (e && e.message) || TEXTOS.noSePudo);
    }
  }

  async function terminal(id) {
    if (!conTerminal) { aviso('error', TEXTOS.sinTerminal); return; }
    aviso('info', TEXTOS.preparando);
    let boleto;
    try {
      boleto = await api.boletoDeTerminal(id);
    } catch (e) {
      aviso('error', e && e.status === 403 ? TEXTOS.terminal403 : (e && e.message) || TEXTOS.sinAbrir);
      return;
    }
    const env = envDe(id);
    const b = boleto && typeof boleto === 'object' ? boleto : {};
    const envId = env ? String(env.id) : String(b.env_id || id || '');
    const nombre = (env && env.name) || b.servidor || 'Servidor';
    try {
      await o.abrirTerminal(envId, nombre, env);
    } catch (e) {
      aviso('error', (e && e.message) || TEXTOS.equipoNoPuede);
    }
  }

  function clic(e) {
    const t = e && e.target;
    if (!t || !t.closest) return;
    const tarjeta = t.closest('.srv-tarjeta');
    if (!tarjeta) return;
    const id = tarjeta.getAttribute('data-id');
    const b = t.closest('button[data-accion]');
    if (b) {
      if (b.disabled) return;
      const a = b.getAttribute('data-accion');
      if (a === 'terminal') terminal(id);
      else if (a === 'encender' || a === 'apagar') energia(id, a);
      return;
    }
    seleccionar(id);
  }

  function clicAbiertas(e) {
    const b = e && e.target && e.target.closest ? e.target.closest('button[data-accion="continuar"]') : null;
    if (b) terminal(b.getAttribute('data-env'));
  }

  function tecla(e) {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      if (!servidores.length) return false;
      const i = servidores.findIndex((x) => sel !== null && String(x.id) === String(sel));
      const j = i < 0 ? 0 : Math.max(0, Math.min(servidores.length - 1, i + (e.key === 'ArrowDown' ? 1 : -1)));
      e.preventDefault?.();
      seleccionar(servidores[j].id);
      return true;
    }
    if (e.key === 'Enter' && sel !== null) {
      e.preventDefault?.();
      terminal(sel);
      return true;
    }
    return false;
  }

  return {
    arrancarCatalogo, refrescar, pintar, clic, clicAbiertas, tecla, terminal, energia, seleccionar, registrarFlota,
    enfocar: () => enfocarTarjeta(sel),
    get abiertas() { return abiertas; },
    get servidores() { return servidores; },
    get seleccion() { return sel; },
    get habilitado() { return habilitado; },
    get conTerminal() { return conTerminal; },
    get historias() { return historias; },
    alCambiar(f) { if (typeof f === 'function') oyentes.push(f); },
  };
}
