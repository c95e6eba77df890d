// Local tasks fanned out in lanes, a fixed number alive at once; at the end the fields the lanes
// declared are compared so that deliverables of one case do not contradict each other unnoticed.

export const esAbanico = (tareas, max) => Array.isArray(tareas) && tareas.length > 1 && Number(max) > 1;

const vacio = (v) => v === null || v === undefined || (typeof v === 'string' && v.trim() === '');
const comoTexto = (v) => (typeof v === 'string' ? v : typeof v === 'object' ? JSON.stringify(v) : String(v)).trim();

export function contrastar(carriles, hechos) {
  const ok = (carriles || []).filter((c) => c.estado === 'ok');
  const campos = new Map();
  const anotar = (datos, quien) => {
    if (!datos || typeof datos !== 'object') return;
    for (const [k, v] of Object.entries(datos)) {
      if (k === 'summary' || k.startsWith('_') || vacio(v)) continue;
      if (!campos.has(k)) campos.set(k, new Map());
      const valores = campos.get(k);
      const t = comoTexto(v);
      if (!valores.has(t)) valores.set(t, []);
      valores.get(t).push(quien);
    }
  };
  for (const c of ok) anotar(c.datos, c.etiqueta || c.id);
  anotar(hechos, 'brief');
  const contradicciones = [];
  for (const [campo, valores] of campos) {
    if (valores.size > 1) contradicciones.push({ campo, valores: [...valores].map(([valor, quienes]) => ({ valor, quienes })) });
  }
  return { coinciden: contradicciones.length === 0, comparados: ok.length, campos: [...campos.keys()], contradicciones };
}

const ESTADO_PLAN = { pendiente: 'pending', corriendo: 'running', ok: 'ok', aplazado: 'skipped', error: 'error' };

export function createOrquestador({ crearCarril, maxTareas, cerrojos = null, presupuesto = null, onCambio = null, ahora = () => Date.now() } = {}) {
  let carriles = [];
  let enCurso = false;

  const resumen = (c) => ({ id: c.id, etiqueta: c.etiqueta, estado: c.estado, ms: c.ms, error: c.error, resumen: c.resumen });
  const estado = () => ({ enCurso, carriles: carriles.map(resumen) });
  const avisar = () => {
    try { onCambio && onCambio(estado()); } catch { /* ignored */ }
  };

  async function ejecutar(tareas, { hechos = {} } = {}) {
    const lista = (Array.isArray(tareas) ? tareas : []).filter((t) => t !== null && t !== undefined && t !== '');
    if (!lista.length) return { ok: true, carriles: [], ms: 0 };
    if (enCurso) return { ok: false, error: 'Ya hay un lote en curso en este equipo.' };
    enCurso = true;
    try {
      const n = Number(maxTareas);
      const vivos = Number.isFinite(n) ? Math.max(1, Math.floor(n)) : 1;
      if (typeof presupuesto === 'function') {
        const p = await presupuesto(lista.length);
        if (p && p.ok === false) return { ok: false, error: p.error || 'Sin saldo para este lote.', saldo: true };
      }
      const t0 = ahora();
      const congelados = Object.freeze({ ...(hechos || {}) });
      carriles = lista.map((t, i) => {
        const c = crearCarril(t, i) || {};
        return {
          id: c.id || 'c' + (i + 1), etiqueta: c.etiqueta || 'Tarea ' + (i + 1), ejecutar: c.ejecutar,
          estado: 'pendiente', ms: 0, error: null, resumen: '', datos: {},
        };
      });
      avisar();
      let siguiente = 0;
      const trabajador = async () => {
        while (siguiente < carriles.length) {
          const c = carriles[siguiente++];
          c.estado = 'corriendo';
          avisar();
          const inicio = ahora();
          try {
            const r = (await c.ejecutar({ hechos: congelados })) || {};
            if (r.aplazado) c.estado = 'aplazado';
            else if (r.ok === false) {
              c.estado = 'error';
              c.error = r.error || 'sin detalle';
            } else {
              c.estado = 'ok';
              c.resumen = r.resumen || '';
              c.datos = r.output || {};
            }
          } catch (e) {
            c.estado = 'error';
            c.error = (e && e.message) || String(e);
          }
          c.ms = ahora() - inicio;
          avisar();
        }
      };
      await Promise.all(Array.from({ length: Math.min(vivos, carriles.length) }, trabajador));
      const espera = cerrojos && typeof cerrojos.esperaTotalMs === 'function' ? cerrojos.esperaTotalMs() / 1000 : 0;
      const recursos = cerrojos && typeof cerrojos.medidas === 'function' ? cerrojos.medidas() : {};
      return {
        ok: !carriles.some((c) => c.estado === 'error'), carriles: carriles.map(resumen), ms: ahora() - t0,
        espera_recurso_s: espera, recursos, contraste: contrastar(carriles, hechos),
      };
    } finally {
      enCurso = false;
      avisar();
    }
  }

  return {
    ejecutar,
    estado,
    plan: () => carriles.map((c) => ({
      id: c.id, title: c.etiqueta, rama: c.id, lugar: 'equipo', status: ESTADO_PLAN[c.estado], detalle: c.error || null,
    })),
  };
}

// Lanes that each run one mission turn with their own agent and mission client: two lanes never
// share a client's busy flag, session or abort controller.
//   tarea: {id, etiqueta, mensaje, mision, tools}
export function carrilesDeMision({ crearAgente, crearMision, aResultado = null }) {
  return (tarea, i) => ({
    id: tarea && tarea.id,
    etiqueta: tarea && tarea.etiqueta,
    async ejecutar({ hechos }) {
      const agente = crearAgente(tarea, i);
      const mision = crearMision(agente, tarea, i);
      const r = await mision.send(tarea.mensaje, { tools: tarea.tools, mision: tarea.mision });
      if (aResultado) return aResultado(r, tarea, hechos);
      if (!r.ok) return { ok: false, error: r.aborted ? 'Detenido' : r.error };
      return { ok: true, resumen: r.text, output: {} };
    },
  });
}
