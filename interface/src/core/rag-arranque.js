// The wiring of the spaces' local copy: a cycle at sign-in and every 15 minutes, the persistent record of
// which document versions are on this computer, the spaces the person marked, erasure on revocation, and the
// object handed to the agent's `rag` tool pack.
import {
  sincronizar, estadoSync, localUsable, buscarLocal, abrirArchivo, borrarTodo as borrarCopias, detenerCiclo,
} from './rag-sync.js';

export const PERIODO_MS = 900000;
export const CLAVE_MEMORIA = 'rag_memoria';
export const CLAVE_MARCADOS = 'rag_marcados';
export const SIN_CABLEAR = 'sin cablear';

// Web view connection info → true (Wi-Fi or wired), false (another known kind), null (unknown).
export function redDeConexion(conexion) {
  const t = conexion && typeof conexion.type === 'string' ? conexion.type : null;
  if (!t || t === 'unknown') return null;
  return t === 'wifi' || t === 'ethernet';
}

// The native answer about the primary connection ("wifi", "cableada", "otra" or null) → the same three values.
export function redDeSistema(tipo) {
  if (tipo === 'wifi' || tipo === 'cableada') return true;
  if (tipo === 'otra') return false;
  return null;
}

async function leerJson(store, clave, def) {
  try {
    const v = await store.get(clave);
    const j = v ? JSON.parse(v) : def;
    return j ?? def;
  } catch {
    return def;
  }
}

export function createRagArranque({ timers = globalThis, red = null } = {}) {
  let deps = null;
  let store = null; // kept after a stop: a revocation or an erase still clears the saved record
  let intervalo = null;
  let memoria = {};
  let cargada = null;
  let marcas = Promise.resolve();

  const parar = () => {
    if (intervalo !== null) { try { timers.clearInterval(intervalo); } catch { /* ignored */ } }
    intervalo = null;
  };

  async function tipoDeRed() {
    if (typeof red === 'function') { try { return await red(); } catch { return null; } }
    return redDeConexion(globalThis.navigator && globalThis.navigator.connection);
  }

  async function guardar() {
    if (!deps) return;
    try { await deps.store.set(CLAVE_MEMORIA, JSON.stringify(memoria)); } catch { /* the next start downloads again */ }
  }

  async function ahora() {
    if (!deps) return { saltado: SIN_CABLEAR };
    await cargada;
    const d = deps;
    let r;
    try {
      const politica = (d.policy && d.policy.raw) || {};
      const cert = typeof d.cert === 'function' ? d.cert() : (d.cert ?? null);
      r = await sincronizar({
        transport: d.transport, politica, store: d.store, equipoId: d.equipoId || '', memoria,
        marcados: await marcadosDe(d.store), soloWifi: await tipoDeRed(), cert,
      });
    } catch (e) {
      r = { error: (e && e.message) || String(e) };
    }
    if (deps === d) await guardar();
    return r;
  }

  function iniciar(d) {
    deps = d;
    store = d.store;
    parar();
    memoria = {};
    cargada = leerJson(d.store, CLAVE_MEMORIA, {}).then((m) => {
      memoria = m && typeof m === 'object' && !Array.isArray(m) ? m : {};
    });
    const primera = ahora();
    intervalo = timers.setInterval(() => { ahora().catch(() => {}); }, PERIODO_MS);
    return primera;
  }

  // Signing out: no more cycles, the running one stops where it stands; the copy stays.
  function detener() {
    parar();
    detenerCiclo();
    deps = null;
  }

  // Erases every copy and the record of what was copied, so the next cycle downloads everything again.
  async function borrarTodo() {
    await borrarCopias();
    for (const k of Object.keys(memoria)) delete memoria[k];
    if (store) { try { await store.set(CLAVE_MEMORIA, '{}'); } catch { /* ignored */ } }
  }

  async function alRevocar() {
    parar();
    await borrarCopias();
    memoria = {};
    if (store) { try { await store.set(CLAVE_MEMORIA, '{}'); } catch { /* ignored */ } }
  }

  async function marcadosDe(store) {
    const l = await leerJson(store, CLAVE_MARCADOS, []);
    return new Set(Array.isArray(l) ? l.map(String) : []);
  }

  // One change at a time: two quick switches must not both start from the same old list.
  function marcar(store, espacioId, quiere) {
    const hecho = marcas.then(async () => {
      const s = await marcadosDe(store);
      if (quiere) s.add(String(espacioId)); else s.delete(String(espacioId));
      await store.set(CLAVE_MARCADOS, JSON.stringify([...s]));
      return s;
    });
    marcas = hecho.catch(() => {});
    return hecho;
  }

  const paraElAgente = {
    estado: estadoSync, usable: localUsable, buscar: buscarLocal, abrir: abrirArchivo,
    servidor: () => (deps && deps.transport ? deps.transport.base() : null),
  };

  return {
    iniciar, detener, ahora, alRevocar, borrarTodo, marcar, marcadosDe, estadoSync, paraElAgente,
    get memoria() { return memoria; },
  };
}
