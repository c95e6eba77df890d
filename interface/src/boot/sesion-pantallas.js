// The screens a session lands on: the sign-in form and its message line, and where a refused or failed start
// goes (revoked, no access yet, retrying). Each takes the document, the state and the steps it calls as
// explicit inputs; `vivo` is the session's own record of its start's retry and the organisation signed in.
import { mostrarEl } from './pantallas.js';
import { caidaDeArranque } from './arranque.js';
import { pantallaSinAcceso } from './reconocimiento.js';

async function silencio(f) { try { return await f(); } catch { return undefined; } }
const textoDe = (e) => (e && typeof e.message === 'string' ? e.message : '');

// The agent panel's sheets belong to the organisation signed in: the next person must not see them.
export function olvidarFichas({ vivo, panelAgente }) {
  vivo.organizacion = null;
  silencio(() => panelAgente()?.olvidarFichas?.());
}

// Everything a signed-in session keeps running stops here.
export function detenerSesion({ recursos, equipo, opc, olvidarFichas: olvidar }) {
  recursos.cerrar();
  equipo.olvidarLatido?.();
  for (const s of ['casos', 'decisiones', 'servidores', 'espacios']) silencio(() => opc(s)?.detener?.());
  olvidar();
}

export function errorDeLogin(doc, texto, { neutral = false } = {}) {
  const err = doc.getElementById('loginErr');
  if (!err) return;
  err.textContent = texto;
  err.classList.toggle('neutral', neutral);
}

// The form offers again the server and the address last used.
export async function reofrecerAcceso({ doc, store }) {
  const $ = (id) => doc.getElementById(id);
  const base = await silencio(() => store.get('base_url'));
  const campo = $('baseUrl');
  if (campo && base) campo.value = base;
  const email = $('email');
  if (email && !email.value) {
    const ultimo = await silencio(() => store.get('ultimo_correo'));
    if (ultimo) {
      email.value = ultimo;
      $('password')?.focus();
    }
  }
}

export function showLogin({ doc, vivo, detenerSesion: detener, reofrecerAcceso: reofrecer }, show) {
  const $ = (id) => doc.getElementById(id);
  if (show) {
    // A dead session must not keep calling the gateway (and a refresh would burn the single-use token).
    detener();
    vivo.reintento?.detener();
    vivo.reintento = null;
  }
  mostrarEl($('login'), !!show);
  mostrarEl($('main'), !show);
  if (show) {
    const err = $('loginErr');
    if (err) { err.textContent = ''; err.classList.remove('neutral'); }
    reofrecer().catch(() => {});
  }
}

export function alRevocar({ detenerSesion: detener, espacios, shellMode }, e) {
  detener();
  silencio(() => espacios()?.alRevocar?.());
  shellMode(textoDe(e) || undefined);
}

// The access screen polls by itself; what an earlier loadMe started stops here.
export function sinAcceso({
  estado, detenerSesion: detener, shellMode, setStatus, store, transport, loadMe, doc, win, timers, alRevocar: revocar, alFallar,
}, e) {
  detener();
  estado.sinAccesoVivo?.detener?.();
  estado.sinAccesoVivo = pantallaSinAcceso(e, {
    shellMode, setStatus, store, transport, contrato: () => estado.contrato,
    loadMe, doc, win, timers, alRevocar: revocar, alFallar,
  });
}

// Where a failed loadMe with a stored session goes.
export function falloDeArranque({
  errores, vivo, alRevocar: revocar, sinAcceso: sinPermiso, showLogin: mostrarAcceso, setStatus, loadMe, doc, win, timers, esperas,
}, e) {
  if (e instanceof errores.DeviceRevoked) return revocar(e);
  if (e instanceof errores.DeviceSinAcceso) return sinPermiso(e);
  vivo.reintento?.detener();
  return caidaDeArranque(e, {
    SessionExpired: errores.SessionExpired, DeviceRevoked: errores.DeviceRevoked, DeviceSinAcceso: errores.DeviceSinAcceso,
    alRevocar: revocar, sinAcceso: sinPermiso, showLogin: mostrarAcceso, setStatus, loadMe, doc, win, timers, esperas,
    onControl: (c) => { vivo.reintento = c; },
  });
}
