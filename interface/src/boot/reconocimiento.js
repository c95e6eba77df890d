// The screens of the gateway's device gate: waiting for recognition, not presented, rejected.
import { mostrarEl } from './pantallas.js';

export const ESPERA_MS = 20000;
export const ESPERANDO_MSG = 'Este aparato está esperando a que un administrador de tu organización lo reconozca.';
export const ESPERANDO_COLA = ' En cuanto lo haga, ZOVA se abrirá solo — no hace falta que cierres nada.';
export const RECONOCIDO = 'Tu aparato ya fue reconocido: puedes trabajar.';
export const RECHAZADO_MSG = 'Tu organización no reconoció este aparato.';
export const BOTON_PRESENTAR = 'Presentar este aparato de nuevo';

const textoDe = (e) => (e && typeof e.message === 'string' && e.message) || '';

// options: {shellMode, setStatus, store, transport, contrato, loadMe, doc, win, espera, timers,
//           alRevocar (err or null), alFallar (err)} → {detener}
export function pantallaSinAcceso(err, o = {}) {
  const code = (err && typeof err.code === 'string' && err.code) || 'device_not_enrolled';
  const doc = o.doc;
  const timers = o.timers || o.win || globalThis;
  const ocultarShell = () => mostrarEl(doc && doc.getElementById('shell'), false);
  // A loadMe started from these screens has nobody else to report to.
  const correrLoadMe = () => {
    Promise.resolve()
      .then(() => o.loadMe())
      .catch((e) => { if (typeof o.alFallar === 'function') o.alFallar(e); });
  };

  if (code === 'device_pending') {
    const detalle = (err && err.detalle) || {};
    const nombre = typeof detalle.presentado_como === 'string' && detalle.presentado_como ? detalle.presentado_como : null;
    o.shellMode((textoDe(err) || ESPERANDO_MSG) + ESPERANDO_COLA, {
      icono: '⏳', titulo: nombre ? `Esperando: «${nombre}»` : 'Esperando reconocimiento',
    });
    let intervalo = null;
    let enCurso = false;
    const detener = () => {
      if (intervalo !== null) { timers.clearInterval(intervalo); intervalo = null; }
    };
    const otraPantalla = (e) => { detener(); pantallaSinAcceso(e, o); };
    const sondear = async () => {
      if (enCurso || intervalo === null) return;
      enCurso = true;
      try {
        let id = null;
        try { id = await o.store.get('device_id'); } catch { id = null; }
        if (!id) return;
        const c = typeof o.contrato === 'function' ? o.contrato() : o.contrato;
        let r;
        try {
          r = await o.transport.heartbeat(id, { agent: { version: c && c.version } });
        } catch (e) {
          if (intervalo === null) return;
          if (e && e.name === 'DeviceRevoked') { detener(); o.alRevocar?.(e); }
          else if (e && e.name === 'DeviceSinAcceso' && e.code !== 'device_pending') otraPantalla(e);
          else if (e && e.name === 'SessionExpired') { detener(); o.alFallar?.(e); }
          return; // no network: the next poll tries again
        }
        if (intervalo === null) return;
        const estado = r && typeof r === 'object' ? r.status : undefined;
        if (typeof estado !== 'string' || !estado || estado === 'pending') return;
        if (estado === 'rejected') {
          otraPantalla({ code: 'device_rejected', message: RECHAZADO_MSG, detalle: {} });
        } else if (estado === 'revoked') {
          detener();
          o.alRevocar?.(null);
        } else {
          // Statuses the gateway may add later mean the wait is over, not a wait for ever.
          detener();
          ocultarShell();
          try { o.setStatus('ok', RECONOCIDO); } catch { /* the app opens anyway */ }
          correrLoadMe();
        }
      } finally {
        enCurso = false;
      }
    };
    intervalo = timers.setInterval(sondear, o.espera || ESPERA_MS);
    return { detener };
  }

  const rechazado = code === 'device_rejected';
  o.shellMode(textoDe(err), {
    icono: rechazado ? '🚫' : '🔑', titulo: rechazado ? 'Aparato no reconocido' : 'Aparato sin presentar',
  });
  const msg = doc && doc.getElementById('shellMsg');
  if (msg && !doc.getElementById('shellReintentar')) {
    const b = doc.createElement('button');
    b.id = 'shellReintentar';
    b.type = 'button';
    b.className = 'primario';
    b.textContent = BOTON_PRESENTAR;
    b.style.marginTop = '14px';
    b.addEventListener('click', async () => {
      if (b.disabled) return;
      b.disabled = true;
      // Without this the enrolment would stop at once: an id is stored.
      try { await o.store.del('device_id'); } catch { /* ignored */ }
      b.remove();
      ocultarShell();
      correrLoadMe();
    });
    msg.insertAdjacentElement('afterend', b);
  }
  return { detener() {} };
}
