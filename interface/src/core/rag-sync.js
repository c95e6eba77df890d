// One synchronisation cycle of the organisation's document spaces into the local copy: the key, the probe,
// the per-space reconciliation, the acknowledgement, and the local search entry points. Erasing comes before
// downloading; the gateway decides and signs, the native commands store and search, this orchestrates.
import { invoke, hayShell, textoDeFallo } from '../platform/index.js';
import { sha256Hex } from './ledger.js';

export const RAG = Object.freeze({
  fueraDelRuntime: 'fuera del runtime',
  yaCorriendo: 'ya estaba corriendo',
  soloWifi: 'solo por wifi',
  sinBoveda: 'sin bóveda',
  sinCapacidad: 'este servidor aún no ofrece copia local',
  noSePudoPreguntar: (s) => `no se pudo preguntar (HTTP ${s})`,
  noSePudoListar: (s) => `no se pudo listar (HTTP ${s})`,
  enLaNube: (mb, trozos) => `supera el máximo de este equipo (${mb} MB / ${trozos} fragmentos)`,
  sondaDistinta: 'el cálculo de este equipo no coincide con el del servidor',
  cancelado: 'la copia se borró mientras se sincronizaba',
  boveda: 'la bóveda de este equipo no responde; no se crea otra llave',
});

export const TECHO_MB = 2048;
export const TECHO_TROZOS = 100000;
export const MAX_PAGINAS = 200;
export const LIMITE_PAGINA = 300;
const MB = 1048576;

export const RUTAS = Object.freeze({
  capacidad: '/api/v1/rag/espejo/capacidad',
  espacios: '/api/v1/runtime/rag-spaces',
  manifiesto: (id, equipo) => `/api/v1/rag/spaces/${encodeURIComponent(id)}/espejo?` + new URLSearchParams({ equipo }).toString(),
  trozos: (id, q) => `/api/v1/rag/spaces/${encodeURIComponent(id)}/espejo/trozos?` + q,
  acuse: '/api/v1/rag/espejo/acuse',
});

// Form parameters in a fixed order; `desde` and `cursor` only when not empty.
export function consultaDePagina(archivo, desde, cursor) {
  const q = new URLSearchParams({ archivo: String(archivo), limite: String(LIMITE_PAGINA) });
  if (desde) q.append('desde', desde);
  if (cursor) q.append('cursor', cursor);
  return q.toString();
}

const positivo = (v, def) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : def);
export function techos(politica) {
  const r = (politica && politica.rag_local) || {};
  return { techo_mb: positivo(r.techo_mb, TECHO_MB), techo_trozos: positivo(r.techo_trozos, TECHO_TROZOS) };
}

export const bytesDe = (archivos) => (Array.isArray(archivos) ? archivos : [])
  .reduce((s, a) => s + (a && typeof a.bytes === 'number' && Number.isFinite(a.bytes) ? a.bytes : 0), 0);

export function superaTecho(manifiesto, t) {
  const trozos = Number(manifiesto?.trozos_total) || 0;
  return trozos > t.techo_trozos || bytesDe(manifiesto?.archivos) > t.techo_mb * MB;
}

// The folder name the native store gives a server or a space (what `rag_estado` answers as `servidor` and
// `carpeta`): the text itself when it is 8 to 40 ASCII letters, digits and "-", else "_" and the first 32
// hex digits of the SHA-256 of its UTF-8 bytes.
export async function segmentoSeguro(texto) {
  const t = String(texto ?? '');
  if (/^[A-Za-z0-9-]{8,40}$/.test(t)) return t;
  return '_' + (await sha256Hex(t)).slice(0, 32);
}

// Module state: one per interface.
const sonda = new Map(); // servidor → Map(espacio → matched)
const espacios = new Map(); // espacio → status entry
let ultima = null;
let corriendo = false;
let ciclo = null; // the running cycle's promise
let generacion = 0; // bumped by an erase or a stop: a running cycle sees it and gives up
let memoriaViva = null; // the record the last cycle worked on, emptied by an erase

class Cancelado extends Error {}

export function _reiniciar() {
  sonda.clear(); espacios.clear(); ultima = null; corriendo = false; ciclo = null; generacion++; memoriaViva = null;
}

export function estadoSync() {
  return {
    ultima,
    corriendo,
    espacios: [...espacios].map(([id, e]) => ({ id, ...e })),
    sonda: [...sonda].map(([servidor, m]) => ({ servidor, ok: [...m.values()].every(Boolean) })),
  };
}

export function localUsable(servidor, espacioId) {
  const id = String(espacioId);
  const e = espacios.get(id);
  return sonda.get(servidor)?.get(id) === true && !!e && e.estado === 'listo' && e.servidor === servidor;
}

const enviar = (cmd, args) => invoke(cmd, args);

export async function desbloquear(store) {
  if (!hayShell()) return false;
  let llave = await store.get('rag.llave');
  if (!llave) {
    // A vault that cannot be read must not look empty: a new key would orphan every copy made with the old one.
    if (typeof store.check === 'function') {
      const c = await store.check();
      if (c && c.ok === false) throw new Error(RAG.boveda);
    }
    llave = await enviar('rag_llave_nueva', {});
    await store.set('rag.llave', llave);
  }
  await enviar('rag_desbloquear', { llaveB64: String(llave) });
  return true;
}

export async function comprobarSonda(casos, dim) {
  if (!Array.isArray(casos) || !casos.length) return false;
  for (const c of casos) {
    let v;
    try {
      v = await enviar('rag_embed', { texto: c && typeof c.texto === 'string' ? c.texto : '', dim: dim ?? null });
    } catch {
      return false;
    }
    if (typeof v !== 'string' || v !== (c && c.vector)) return false;
  }
  return true;
}

function vaciarMemoria(memoria) {
  if (memoria && typeof memoria === 'object') for (const k of Object.keys(memoria)) delete memoria[k];
}

export async function borrarTodo() {
  if (!hayShell()) return;
  // The running cycle stops at its next step and is waited for, so it neither rebuilds nor re-records
  // what is erased here.
  generacion++;
  if (ciclo) { try { await ciclo; } catch { /* it gave up */ } }
  await borrarLocal(memoriaViva);
}

async function borrarLocal(memoria) {
  try { await enviar('rag_borrar_todo', {}); } catch { /* there may have been nothing */ }
  sonda.clear();
  espacios.clear();
  vaciarMemoria(memoria);
}

// Stops a running cycle without erasing anything (signing out).
export function detenerCiclo() { generacion++; }

export async function buscarLocal(servidor, espacioId, consulta, opciones = {}) {
  const b = espacios.get(String(espacioId))?.busqueda || {};
  const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const k = Math.min(num(opciones && opciones.k) ?? num(b.top_k) ?? 6, num(b.max_k) ?? 12);
  const minScore = num(b.min_score) ?? 0.05;
  return enviar('rag_buscar', { servidor, espacio: String(espacioId), consulta, k, minScore });
}

export async function abrirArchivo(servidor, espacioId, fileId, { pdf = false } = {}) {
  return enviar('rag_leer_archivo', { servidor, espacio: String(espacioId), archivo: String(fileId), pdf: !!pdf });
}

async function json(r) {
  try { return await r.json(); } catch { return null; }
}

export async function sincronizar(dep) {
  if (!hayShell()) return { saltado: RAG.fueraDelRuntime };
  if (corriendo) return { saltado: RAG.yaCorriendo };
  corriendo = true;
  const gen = generacion;
  const p = ciclar(dep, gen);
  ciclo = p;
  try {
    return await p;
  } catch (e) {
    if (e instanceof Cancelado) return { saltado: RAG.cancelado };
    throw e;
  } finally {
    corriendo = false;
    if (ciclo === p) ciclo = null;
  }
}

async function ciclar(dep, gen) {
  const { transport, politica = {}, store, equipoId, marcados = new Set(), soloWifi = null, cert = null } = dep;
  const memoria = dep.memoria || {};
  memoriaViva = memoria;
  // Checked after every await: an erase or a stop since the start ends the cycle where it stands.
  const seguir = (v) => { if (gen !== generacion) throw new Cancelado(); return v; };
  const rl = (politica && politica.rag_local) || {};
  if (rl.allow === false) {
    await borrarLocal(memoria);
    return { apagado: true };
  }
  if (rl.solo_wifi === true && soloWifi === false) return { saltado: RAG.soloWifi };
  if (!seguir(await desbloquear(store))) return { saltado: RAG.sinBoveda };

  const cap = seguir(await transport.authed(RUTAS.capacidad));
  // A gateway without the feature answers 404 for every manifest too: never read that as access withdrawn.
  if (cap.status === 404) return { saltado: RAG.sinCapacidad };
  if (!cap.ok) return { saltado: RAG.noSePudoPreguntar(cap.status) };
  const t = techos(politica);
  const servidor = transport.base();

  const r = seguir(await transport.authed(RUTAS.espacios));
  if (!r.ok) return { saltado: RAG.noSePudoListar(r.status) };
  const lista = seguir(await json(r));
  const todos = Array.isArray(lista) ? lista.filter((s) => s && s.id !== undefined && s.id !== null) : [];
  const objetivos = rl.automatico === false ? todos.filter((s) => marcados.has(String(s.id))) : todos;
  const ids = new Set(objetivos.map((s) => String(s.id)));

  const ctx = { transport, servidor, equipoId, cert, t, memoria, seguir };
  const resultados = [];
  for (const s of objetivos) {
    const id = String(s.id);
    try {
      resultados.push({ id, ...(await sincronizarEspacio(ctx, id)) });
    } catch (e) {
      if (e instanceof Cancelado) throw e;
      resultados.push({ id, error: textoDeFallo(e) });
    }
  }

  // Spaces unmarked or gone from the list. The status names the server by its folder: a copy kept for
  // another server is never this server's to erase.
  const carpeta = await segmentoSeguro(servidor);
  ctx.carpeta = carpeta;
  const locales = seguir(await enviar('rag_estado', {}));
  for (const l of Array.isArray(locales) ? locales : []) {
    if (!deEsteServidor(l, carpeta)) continue;
    const id = String(l.espacio);
    if (ids.has(id)) continue;
    seguir(await enviar('rag_borrar_espacio', { servidor, espacio: id }));
    olvidarEspacio(servidor, id, memoria);
  }

  await acusar(ctx);
  seguir();
  ultima = new Date().toISOString();
  const propia = sonda.get(servidor);
  return { espacios: resultados, sonda: !propia || [...propia.values()].every((v) => v !== false) };
}

// A local entry of the current server that belongs to a space (a folder without a lease names none).
const deEsteServidor = (l, carpeta) => !!l && l.servidor === carpeta
  && l.espacio !== null && l.espacio !== undefined && l.espacio !== '';

function olvidarEspacio(servidor, id, memoria) {
  espacios.delete(id);
  sonda.get(servidor)?.delete(id);
  const m = memoria[id];
  if (m && (!m.servidor || m.servidor === servidor)) delete memoria[id];
}

async function sincronizarEspacio(ctx, id) {
  const { transport, servidor, equipoId, cert, t, memoria, seguir } = ctx;
  const r = seguir(await transport.authed(RUTAS.manifiesto(id, equipoId || '')));
  if (r.status === 404) {
    seguir(await enviar('rag_borrar_espacio', { servidor, espacio: id }));
    olvidarEspacio(servidor, id, memoria);
    return { borrado: true };
  }
  // A passing server error must never erase.
  if (!r.ok) return { saltado: true, motivo: `HTTP ${r.status}` };
  const m = seguir(await json(r)) || {};

  const coincide = seguir(await comprobarSonda(m.sonda, m.dim));
  if (!sonda.has(servidor)) sonda.set(servidor, new Map());
  sonda.get(servidor).set(id, coincide);

  const nombre = (m.espacio && typeof m.espacio.nombre === 'string' && m.espacio.nombre) || '';
  const bytes = bytesDe(m.archivos);
  if (superaTecho(m, t)) {
    seguir(await enviar('rag_borrar_espacio', { servidor, espacio: id }));
    olvidarEspacio(servidor, id, memoria);
    espacios.set(id, {
      nombre, servidor, trozos: 0, bytes: 0, estado: 'en-la-nube', motivo: RAG.enLaNube(t.techo_mb, t.techo_trozos),
    });
    return { enLaNube: true };
  }

  // Permission before data: an interrupted cycle leaves a lease without chunks, never chunks without one.
  seguir(await enviar('rag_guardar_lease', {
    servidor, espacio: id, lease: JSON.stringify(m.lease ?? null), firma: String(m.firma ?? ''),
    cert: cert ? (typeof cert === 'string' ? cert : JSON.stringify(cert)) : null,
  }));

  const alcance = JSON.stringify(m.lease?.carpetas ?? null);
  let reg = memoria[id];
  // A changed scope wiped the copy natively; a record from another server describes someone else's copy.
  if (!reg || typeof reg !== 'object' || reg.alcance !== alcance || (reg.servidor && reg.servidor !== servidor)
      || !reg.archivos || typeof reg.archivos !== 'object') {
    reg = { archivos: {}, alcance, servidor };
  }
  reg.servidor = servidor;
  // Records saved before kept per-document counts here; the acknowledgement reads the manifest's total.
  delete reg.trozos;
  memoria[id] = reg;

  let bajados = 0;
  const vistos = new Set();
  for (const a of Array.isArray(m.archivos) ? m.archivos : []) {
    if (!a || a.id === undefined || a.id === null) continue;
    const doc = String(a.id);
    vistos.add(doc);
    if (Object.hasOwn(reg.archivos, doc) && reg.archivos[doc] === a.actualizado) continue;
    seguir(await enviar('rag_olvidar_archivo', { servidor, espacio: id, archivo: doc }));
    delete reg.archivos[doc];
    const b = await bajarTrozosDe(ctx, id, doc, m.dim);
    bajados += b.aplicados;
    // Only a document whose every page arrived is done; a partial one is fetched again next cycle.
    if (b.completo) reg.archivos[doc] = a.actualizado;
  }
  for (const doc of Object.keys(reg.archivos)) {
    if (vistos.has(doc)) continue;
    seguir(await enviar('rag_olvidar_archivo', { servidor, espacio: id, archivo: doc }));
    delete reg.archivos[doc];
  }

  espacios.set(id, {
    nombre, servidor, trozos: Number(m.trozos_total) || 0, bytes,
    estado: coincide ? 'listo' : 'sin-busqueda-local', motivo: coincide ? '' : RAG.sondaDistinta,
    busqueda: m.busqueda ?? null, expira: (m.lease && m.lease.expira) || '',
  });
  return { bajados };
}

async function bajarTrozosDe(ctx, id, doc, dim) {
  const { transport, servidor, seguir } = ctx;
  let desde = '';
  let cursor = '';
  let aplicados = 0;
  for (let i = 0; i < MAX_PAGINAS; i++) {
    const r = seguir(await transport.authed(RUTAS.trozos(id, consultaDePagina(doc, desde, cursor))));
    if (!r.ok) return { aplicados, completo: false };
    const p = seguir(await json(r));
    const trozos = p && Array.isArray(p.trozos) ? p.trozos : [];
    if (!trozos.length) return { aplicados, completo: !(p && p.hay_mas === true) && !!p };
    const n = seguir(await enviar('rag_aplicar_trozos', { servidor, espacio: id, trozos: JSON.stringify(trozos), dim: dim ?? null }));
    aplicados += Number(n) || 0;
    if (p.hay_mas !== true) return { aplicados, completo: true };
    // Without a cursor the next request would be the first page again.
    if (!p.cursor) return { aplicados, completo: false };
    cursor = String(p.cursor);
    desde = p.desde ? String(p.desde) : '';
  }
  return { aplicados, completo: false };
}

// Counts and sizes only, for every copy of this server on disk; never breaks a cycle. The chunk count is the
// manifest's total (the status entry's), not a sum of the index's running totals.
async function acusar(ctx) {
  const { transport, servidor, carpeta, equipoId, seguir } = ctx;
  try {
    const locales = seguir(await enviar('rag_estado', {}));
    const lista = [];
    for (const l of Array.isArray(locales) ? locales : []) {
      if (!deEsteServidor(l, carpeta)) continue;
      const id = String(l.espacio);
      const e = espacios.get(id);
      const trozos = e && e.servidor === servidor ? Number(e.trozos) || 0 : 0;
      lista.push({ espacio: id, trozos, bytes: Number(l.bytes) || 0, expira: l.expira || '' });
    }
    seguir(await transport.authed(RUTAS.acuse, {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ equipo: equipoId || '', espacios: lista }),
    }));
  } catch (e) {
    if (e instanceof Cancelado) throw e;
  }
}
