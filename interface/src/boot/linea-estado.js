// The window's one status line. A routine update (the daemon's link, for instance) may replace another
// routine line, whatever its kind, but never a warning somebody else put there.

const AVISOS = ['warn', 'err', 'error'];

export function esAviso(kind) {
  return AVISOS.includes(String(kind ?? ''));
}

// setStatus(kind, text, {rutina}) — `rutina` may also be passed as a plain boolean.
export function createLineaEstado({ el = null } = {}) {
  let kindActual = null;
  let deRutina = false;

  function setStatus(kind, text, opciones = {}) {
    const rutina = opciones === true || !!(opciones && opciones.rutina === true);
    const k = String(kind ?? 'ok');
    if (rutina && !deRutina && esAviso(kindActual)) return false;
    kindActual = k;
    deRutina = rutina;
    if (el) {
      el.className = 'status ' + k;
      el.textContent = text === undefined || text === null ? '' : String(text);
    }
    return true;
  }

  return {
    setStatus,
    get kind() { return kindActual; },
    get rutina() { return deRutina; },
  };
}
