// The closed table of gestures that may vibrate. A module that wants a vibration adds its gesture here
// instead of calling the device; a gesture outside the table never vibrates.
export const GESTOS = Object.freeze({
  'nav.destino': 'selection',
  'hoja.cierra': 'impact_light',
  envio: 'impact_light',
  'dictado.empieza': 'impact_medium',
  'dictado.termina': 'impact_light',
  'turno.listo': 'success',
  'decision.aparece': 'warning',
  'espera.persona': 'warning',
  error: 'error',
  'sesion.entra': 'success',
});

export function createHaptica({ hapticaApi = null, gestos = GESTOS } = {}) {
  return {
    disponible: !!hapticaApi,
    da(gesto) {
      if (!hapticaApi || !Object.hasOwn(gestos, gesto)) return false;
      try { hapticaApi.da(gestos[gesto]); } catch { /* the vibration is a courtesy */ }
      return true;
    },
    gestos: () => Object.keys(gestos),
  };
}
