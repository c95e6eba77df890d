// Timers and listeners that belong to one session. Each is kept by name, so setting it again replaces it,
// and `cerrar` ends every one of them when the session ends.
export function createRecursos({ timers = globalThis } = {}) {
  const intervalos = new Map();
  const esperas = new Map();
  const oyentes = new Map();

  function limpiar(nombre) {
    if (intervalos.has(nombre)) { timers.clearInterval(intervalos.get(nombre)); intervalos.delete(nombre); }
    if (esperas.has(nombre)) { timers.clearTimeout(esperas.get(nombre)); esperas.delete(nombre); }
  }

  return {
    intervalo(nombre, fn, ms) {
      limpiar(nombre);
      intervalos.set(nombre, timers.setInterval(fn, ms));
    },
    espera(nombre, fn, ms) {
      limpiar(nombre);
      const id = timers.setTimeout(() => {
        if (esperas.get(nombre) === id) esperas.delete(nombre);
        fn();
      }, ms);
      esperas.set(nombre, id);
    },
    limpiar,
    escuchar(nombre, el, tipo, fn) {
      const previo = oyentes.get(nombre);
      if (previo) previo();
      oyentes.delete(nombre);
      if (!el || typeof el.addEventListener !== 'function') return;
      el.addEventListener(tipo, fn);
      oyentes.set(nombre, () => el.removeEventListener(tipo, fn));
    },
    activo: (nombre) => intervalos.has(nombre) || esperas.has(nombre),
    get nombres() { return [...intervalos.keys(), ...esperas.keys()]; },
    get oyentes() { return [...oyentes.keys()]; },
    cerrar() {
      for (const n of [...intervalos.keys(), ...esperas.keys()]) limpiar(n);
      for (const quitar of oyentes.values()) { try { quitar(); } catch { /* already gone */ } }
      oyentes.clear();
    },
  };
}
