// The phone body's gesture thresholds as plain rules (no document access), shared by the sheet, the
// drawer, pull to refresh and the keyboard watcher.
export const GESTO = Object.freeze({
  hojaDistancia: 90,
  hojaVelocidad: 0.6,
  hojaMinima: 24,
  hojaResistenciaMax: 28,
  hojaCierreMs: 180,
  cajonBorde: 22,
  cajonDistancia: 70,
  cajonMinima: 16,
  cajonVelocidad: 0.5,
  cajonResistenciaMax: 24,
  cajonAncho: 300,
  cajonPulsarMs: 60,
  refrescoUmbral: 72,
  refrescoBajadaMax: 34,
  tecladoMinimo: 2,
  tecladoArriba: 80,
  capsulaMs: 2600,
  esqueletoFilas: 6,
  esqueletoMs: 6000,
});

const velocidad = (distancia, ms) => distancia / Math.max(1, ms);

// A sheet pulled down closes past 90 px, or faster than 0.6 px/ms once past a resting finger's 24 px.
export function hojaSeCierra(distancia, ms) {
  const d = Math.max(0, distancia);
  return d > GESTO.hojaDistancia || (d > GESTO.hojaMinima && velocidad(d, ms) > GESTO.hojaVelocidad);
}

// Where the sheet sits for a vertical movement: 1:1 downwards, a quarter upwards (at most 28 px).
export function posicionHoja(dy) {
  if (dy >= 0) return dy;
  return -Math.min(GESTO.hojaResistenciaMax, -dy / 4);
}

export function cajonPasa(distancia, ms) {
  const d = Math.max(0, distancia);
  return d > GESTO.cajonDistancia || (d > GESTO.cajonMinima && velocidad(d, ms) > GESTO.cajonVelocidad);
}

export function enBordeDelCajon(x) {
  return x >= 0 && x <= GESTO.cajonBorde;
}

// The panel's translation while it is pulled in from the edge.
export function traslacionCajon(ancho, dx) {
  const w = ancho > 0 ? ancho : GESTO.cajonAncho;
  return Math.min(0, -w + dx);
}

// The open drawer follows a leftward pull 1:1 and resists a rightward one.
export function arrastreCajonAbierto(dx) {
  if (dx <= 0) return dx;
  return Math.min(GESTO.cajonResistenciaMax, dx / 4);
}

export function senalRefresco(distancia) {
  const d = Math.max(0, distancia);
  return { opacidad: Math.min(1, d / GESTO.refrescoUmbral), bajada: Math.min(0.4 * d, GESTO.refrescoBajadaMax) };
}

export const refrescoPasa = (distancia) => distancia > GESTO.refrescoUmbral;

// Height the on-screen keyboard covers; null when nothing can be measured (no visual viewport).
export function alturaTeclado(altoVentana, vv) {
  if (!vv) return null;
  return Math.max(0, Math.round(altoVentana - vv.height - (vv.offsetTop || 0)));
}

export const cambioDeTeclado = (antes, ahora) => Math.abs(ahora - antes) >= GESTO.tecladoMinimo;
export const tecladoArriba = (alto) => alto > GESTO.tecladoArriba;
