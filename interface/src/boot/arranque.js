// What a failed start with a stored session leads to: a dead session goes back to the login screen;
// a gateway that cannot be reached keeps the session and is tried again, later and later.
export const ESPERAS_MS = Object.freeze([3000, 8000, 20000, 45000, 90000]);
export const AVISO_REINTENTO = 'No se pudo hablar con tu organización. Reintentando…';
export const SESION_CERRADA = 'Tu sesión en este equipo se cerró: ';
export const NO_RENOVADA = 'el servidor no la renovó.';

export function esCaidaDeSesion(err, SessionExpired) {
  return typeof SessionExpired === 'function' && err instanceof SessionExpired;
}

// options: {SessionExpired, showLogin, setStatus, loadMe, doc, win, esperas, aviso, timers,
//           DeviceRevoked, alRevocar, DeviceSinAcceso, sinAcceso, onControl}
// A revocation or a device-access refusal met while retrying goes to its own handler and ends the retries.
export function caidaDeArranque(err, o = {}) {
  const { SessionExpired, showLogin, setStatus, loadMe, doc } = o;
  const esperas = Array.isArray(o.esperas) && o.esperas.length ? o.esperas : ESPERAS_MS;
  const timers = o.timers || o.win || globalThis;

  function aLogin(e) {
    showLogin(true);
    const err = doc && doc.getElementById('loginErr');
    const m = e && typeof e.message === 'string' && e.message ? e.message : NO_RENOVADA;
    if (err) err.textContent = SESION_CERRADA + m;
    return 'login';
  }

  if (esCaidaDeSesion(err, SessionExpired)) return aLogin(err);

  let intento = 0;
  let esperando = null;
  let corriendo = false;
  let activo = true;

  function avisar() {
    try { showLogin(false); } catch { /* the retry goes on */ }
    try { setStatus('warn', o.aviso || AVISO_REINTENTO); } catch { /* the retry goes on */ }
  }
  function programar() {
    const ms = esperas[Math.min(intento, esperas.length - 1)];
    intento++;
    esperando = timers.setTimeout(() => { esperando = null; reintentar(); }, ms);
  }
  const alCambiarVisibilidad = () => {
    if (!doc || doc.visibilityState === undefined || doc.visibilityState === 'visible') reintentar();
  };
  function detener() {
    activo = false;
    if (esperando !== null) { timers.clearTimeout(esperando); esperando = null; }
    doc?.removeEventListener?.('visibilitychange', alCambiarVisibilidad);
  }

  async function reintentar() {
    if (corriendo || !activo) return;
    if (esperando !== null) { timers.clearTimeout(esperando); esperando = null; }
    corriendo = true;
    try {
      await loadMe();
      detener();
    } catch (e) {
      if (!activo) return;
      if (esCaidaDeSesion(e, SessionExpired)) { detener(); aLogin(e); }
      else if (typeof o.alRevocar === 'function' && typeof o.DeviceRevoked === 'function' && e instanceof o.DeviceRevoked) {
        detener();
        o.alRevocar(e);
      } else if (typeof o.sinAcceso === 'function' && typeof o.DeviceSinAcceso === 'function' && e instanceof o.DeviceSinAcceso) {
        detener();
        o.sinAcceso(e);
      } else {
        avisar();
        programar();
      }
    } finally {
      corriendo = false;
    }
  }

  avisar();
  programar();
  doc?.addEventListener?.('visibilitychange', alCambiarVisibilidad);
  if (typeof o.onControl === 'function') o.onControl({ detener, reintentar, get intento() { return intento; } });
  return 'reintento';
}
