// The agent panel's state: which mode it shows, how wide it is and what it holds of the window.

export const CERRADO = 'cerrado';
export const FICHA = 'ficha';
export const EJECUCION = 'ejecucion';
export const ANCHO_MIN = 300;
export const ANCHO_MAX = 560;
export const ANCHO_DEF = 400;

export function acotaAncho(px) {
  const n = typeof px === 'number' ? px : typeof px === 'string' && px.trim() !== '' ? Number(px) : NaN;
  if (!Number.isFinite(n)) return ANCHO_DEF;
  return Math.min(ANCHO_MAX, Math.max(ANCHO_MIN, Math.round(n)));
}

export const planAbrePanel = (plan) => {
  const pasos = plan && Array.isArray(plan.steps) ? plan.steps : Array.isArray(plan) ? plan : [];
  return pasos.length >= 2;
};

// ventana(abierto, ancho, aplicado) asks the window for the column and answers {modo, aplicado}.
export function createPanel({ store = null, ventana = null, onCambio = null, restaurable = true } = {}) {
  let modo = CERRADO;
  let ancho = ANCHO_DEF;
  let anchoAplicado = 0;
  let superpuesto = false;
  let cerradoAMano = false;

  const copia = () => ({ modo, ancho, anchoAplicado, superpuesto, cerradoAMano, abierto: modo !== CERRADO });
  const avisar = () => { try { const r = onCambio && onCambio(copia()); if (r && r.catch) r.catch(() => {}); } catch { /* painting only */ } };
  const guardar = async (k, v) => { try { if (store) await store.set(k, v); } catch { /* the cache is optional */ } };

  // One window request at a time: the native side moves the window by the difference from the previous
  // answer, so two in flight would both count from the same starting width. Widths asked meanwhile
  // collapse into the latest one.
  let enVuelo = null;
  let otraVez = false;
  let enviado = { abierto: false, ancho: null };

  async function pedirUna() {
    const abierto = modo !== CERRADO;
    const w = ancho;
    if (!abierto && !enviado.abierto && anchoAplicado === 0) { superpuesto = false; return; }
    if (abierto && enviado.abierto && enviado.ancho === w && (superpuesto || anchoAplicado === w)) return;
    enviado = { abierto, ancho: w };
    const antes = superpuesto;
    try {
      const r = await ventana(abierto, w, anchoAplicado);
      if (!abierto) {
        anchoAplicado = 0;
        superpuesto = false;
      } else if (r && r.modo === 'superpuesto') {
        superpuesto = true;
      } else {
        superpuesto = false;
        const a = r && 'aplicado' in r ? r.aplicado : w;
        anchoAplicado = r && r.aplicado === undefined ? w : typeof a === 'number' && Number.isFinite(a) ? a : 0;
      }
    } catch {
      if (!abierto) { anchoAplicado = 0; superpuesto = false; } else superpuesto = true;
    }
    if (antes !== superpuesto) avisar();
  }

  function aplicaVentana() {
    if (typeof ventana !== 'function') return Promise.resolve();
    if (enVuelo) { otraVez = true; return enVuelo; }
    enVuelo = (async () => {
      do {
        otraVez = false;
        await pedirUna();
      } while (otraVez);
      enVuelo = null;
    })();
    return enVuelo;
  }

  // The state changes at once; the window request follows.
  function cambiarModo(nuevo) {
    const cruza = (modo === CERRADO) !== (nuevo === CERRADO);
    modo = nuevo;
    avisar();
    return cruza ? aplicaVentana() : Promise.resolve();
  }

  return {
    get modo() { return modo; },
    get abierto() { return modo !== CERRADO; },
    get ancho() { return ancho; },
    get superpuesto() { return superpuesto; },
    get anchoAplicado() { return anchoAplicado; },
    get cerradoAMano() { return cerradoAMano; },
    get pendiente() { return enVuelo || Promise.resolve(); },

    async cargar() {
      try {
        ancho = acotaAncho(store ? await store.get('panel_ancho') : null);
        if (restaurable && store && (await store.get('panel_modo')) === FICHA) await cambiarModo(FICHA);
      } catch {
        modo = CERRADO;
      }
      avisar();
      return copia();
    },

    async alternarFicha() {
      if (modo === FICHA) {
        cerradoAMano = true;
        const cerrando = cambiarModo(CERRADO);
        await guardar('panel_modo', '');
        await cerrando;
        return;
      }
      const abriendo = cambiarModo(FICHA);
      await guardar('panel_modo', FICHA);
      await abriendo;
    },

    // While an agent works the execution view wins over the candidate list.
    async planLlego(plan) {
      if (!planAbrePanel(plan)) return false;
      if (cerradoAMano) return false;
      if (modo === EJECUCION) return true;
      await cambiarModo(EJECUCION);
      return true;
    },

    turnoInicio() { cerradoAMano = false; },

    async cerrar({ aMano = false } = {}) {
      if (modo === CERRADO) return;
      if (aMano) cerradoAMano = true;
      const cerrando = cambiarModo(CERRADO);
      if (aMano) await guardar('panel_modo', '');
      await cerrando;
    },

    async setAncho(px) {
      ancho = acotaAncho(px);
      guardar('panel_ancho', String(ancho));
      avisar();
      if (modo !== CERRADO) await aplicaVentana();
      return ancho;
    },
  };
}
