// Bridge phrases for long silences of a turn: chosen from what the screen already shows (the step
// running, the plan's progress) and rotated, never drawn at random. No document access.

export const PASO_FRESCO_MS = 45000;
export const PASO_MAX = 60;

export const PUENTES_PASO = ['Sigo con esto: {p}.', 'Ahora mismo estoy en {p}.', 'Voy con {p}.', 'Continúo: {p}.'];
export const PUENTES_PLAN = ['Voy por el paso {n} de {t}.', 'Paso {n} de {t}, sigo.', 'Ya llevo {n} de {t} pasos.'];
export const PUENTES_GENERICOS = [
  'Sigo trabajando en esto.', 'Dame un momento más, sigo en ello.', 'Aquí sigo, esto lleva un poco.',
  'Todavía estoy con ello.', 'Sigo. En cuanto tenga algo te lo cuento.',
];

const HECHOS = new Set(['ok', 'skipped', 'error']);

function pasosDe(plan) {
  const pasos = plan && Array.isArray(plan.steps) ? plan.steps : (Array.isArray(plan) ? plan : []);
  return pasos.filter((p) => p && typeof p === 'object' && Object.keys(p).length > 0);
}

// {familia, texto}: a concrete "paso" or "plan" phrase when the facts allow it, else a generic one.
export function componerPuente({ paso = null, edadPaso = Infinity, plan = null, gire = 0 } = {}) {
  const g = Math.max(0, Math.floor(Number(gire) || 0));
  const etiqueta = typeof paso === 'string' ? paso.trim() : '';
  if (etiqueta && Number(edadPaso) < PASO_FRESCO_MS && etiqueta.length <= PASO_MAX) {
    return { familia: 'paso', texto: PUENTES_PASO[g % PUENTES_PASO.length].replace('{p}', etiqueta) };
  }
  const pasos = pasosDe(plan);
  const hechos = pasos.filter((p) => HECHOS.has(p.status)).length;
  if (pasos.length > 1 && hechos > 0 && hechos < pasos.length) {
    const texto = PUENTES_PLAN[g % PUENTES_PLAN.length].replace('{n}', String(hechos)).replace('{t}', String(pasos.length));
    return { familia: 'plan', texto };
  }
  return { familia: 'generico', texto: PUENTES_GENERICOS[g % PUENTES_GENERICOS.length] };
}
