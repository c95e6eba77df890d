// Turn phases: the real moments of a turn, their labels, indicator classes and whether the clock runs.
// Pure module: no document access.

export const FASES = Object.freeze({
  PENSANDO: 'pensando',
  ESCRIBIENDO: 'escribiendo',
  EJECUTANDO: 'ejecutando',
  GENERANDO: 'generando',
  ESPERANDO_USUARIO: 'esperando_usuario',
  COMPACTANDO: 'compactando',
});

const TABLA = {
  pensando: { label: 'Pensando qué hacer…', clase: 'work-dot' },
  escribiendo: { label: 'Escribiendo la respuesta…', clase: 'work-dot' },
  ejecutando: { label: 'Trabajando en tu equipo…', clase: 'work-dot' },
  generando: { label: 'Creando el archivo…', clase: 'work-dot writing' },
  esperando_usuario: { label: 'Esperando tu respuesta', clase: 'work-dot waiting' },
  compactando: { label: 'Resumiendo la conversación para seguir…', clase: 'work-dot' },
};

export const PAUSAN_RELOJ = new Set([FASES.ESPERANDO_USUARIO]);

// Phases whose detail already says what is happening, so the generic label is dropped.
const SOLO_DETALLE = new Set([FASES.EJECUTANDO, FASES.GENERANDO]);

function entrada(fase) {
  return Object.prototype.hasOwnProperty.call(TABLA, fase) ? TABLA[fase] : null;
}

export function faseLabel(fase, detalle) {
  const label = entrada(fase)?.label ?? '';
  if (detalle === undefined || detalle === null || detalle === '') return label;
  const d = String(detalle).slice(0, 120);
  if (SOLO_DETALLE.has(fase)) return d;
  return label + ' ' + d;
}

export function pausaReloj(fase) {
  return PAUSAN_RELOJ.has(fase);
}

export function faseClase(fase) {
  return entrada(fase)?.clase ?? 'work-dot';
}

export function duracion(ms) {
  const v = typeof ms === 'number' && Number.isFinite(ms) ? ms : 0;
  if (v < 950) return 'al instante';
  if (v < 60000) {
    const s = v / 1000;
    return (v < 10000 ? s.toFixed(1) : String(Math.round(s))) + ' s';
  }
  const total = Math.round(v / 1000);
  const m = Math.floor(total / 60);
  const s = total - m * 60;
  return s === 0 ? `${m} min` : `${m} min ${s} s`;
}
