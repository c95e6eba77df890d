// Signing in from the form: with a password (and a one-time code when the server asks), or with Microsoft in
// the person's browser. The typed server is announced before the sign-in talks to it and adopted only when the
// sign-in succeeded. Every input is named: the document, the state, the store and the steps called.
import { esFalloDeRed } from '../core/errores.js';
import { mismoServidor, sinBarra } from './sesion-acceso.js';

export const SIN_RED_LOGIN = (servidor) => `No se pudo conectar con «${servidor}». Revisa la dirección del servidor y tu conexión.`;
export const FALLO_LOGIN = 'No se pudo iniciar sesión';
export const FALLO_SSO = 'No se pudo iniciar sesión con Microsoft';
export const SSO_SIN_CORREO = 'Escribe tu correo para continuar con Microsoft.';
export const SSO_EN_NAVEGADOR = 'Completa el inicio de sesión en tu navegador…';
export const SSO_INSEGURO = 'La dirección de inicio de sesión con Microsoft no es segura (debe empezar por https://); no se abrió.';

async function silencio(f) { try { return await f(); } catch { return undefined; } }
const textoDe = (e) => (e && typeof e.message === 'string' ? e.message : '');

export function servidorEscrito({ doc, estado, baseAdmitida, BASE_INSEGURA }) {
  const v = sinBarra(doc.getElementById('baseUrl')?.value) || sinBarra(estado.DEFAULT_BASE);
  if (!baseAdmitida(v)) throw new Error(BASE_INSEGURA);
  return v;
}

// The window lets the page reach only the gateways it was told about across origins: a typed
// server is announced before the sign-in talks to it (base_url itself moves only on success).
export async function anunciarServidor({ estado, store }, destino) {
  if (!mismoServidor(estado.baseUrl, destino)) await silencio(() => store.set('base_url_pendiente', destino));
}

// A device id belongs to one gateway installation.
export async function olvidarEquipoSiCambiaElServidor({ estado, store }, destino) {
  try {
    if (!mismoServidor(estado.baseUrl, destino)) await store.del('device_id');
  } catch { /* ignored */ }
}

// Only a sign-in that succeeded moves the session to the typed server.
export async function adoptarServidor({ estado, store, olvidarEquipoSiCambiaElServidor: olvidarEquipo }, destino) {
  await olvidarEquipo(destino);
  estado.baseUrl = destino;
  await silencio(() => store.set('base_url', destino));
}

// A refusal met after the main pane was shown must not leave the person on an empty window.
export function falloDeAcceso({ doc, errores, alRevocar, sinAcceso, showLogin, errorDeLogin }, e, respaldo, servidor) {
  if (e instanceof errores.DeviceRevoked) { alRevocar(e); return; }
  if (e instanceof errores.DeviceSinAcceso) { sinAcceso(e); return; }
  const login = doc.getElementById('login');
  if (login && login.hidden) showLogin(true);
  errorDeLogin(esFalloDeRed(e) && servidor ? SIN_RED_LOGIN(servidor) : textoDe(e) || respaldo);
}

export async function entrar({
  doc, store, ocultarClave, errorDeLogin, servidorEscrito: escrito, anunciarServidor: anunciar, transporteDeAcceso, askOtp,
  adoptarServidor: adoptar, loadMe, falloDeAcceso: fallo,
}, ev) {
  const $ = (id) => doc.getElementById(id);
  ev?.preventDefault?.();
  ocultarClave();
  const btn = $('loginBtn');
  if (btn) btn.disabled = true;
  errorDeLogin('');
  let destino = null;
  try {
    destino = escrito();
    const email = String($('email')?.value || '').trim();
    await anunciar(destino);
    await transporteDeAcceso(destino).login(email, $('password')?.value || '', () => askOtp());
    await adoptar(destino);
    await silencio(() => store.set('ultimo_correo', email));
    await loadMe();
  } catch (e) {
    fallo(e, FALLO_LOGIN, destino);
  } finally {
    if (btn) btn.disabled = false;
  }
}

export async function entrarConMicrosoft({
  doc, platform, baseAdmitida, errorDeLogin, servidorEscrito: escrito, anunciarServidor: anunciar, transporteDeAcceso,
  adoptarServidor: adoptar, loadMe, falloDeAcceso: fallo,
}) {
  const $ = (id) => doc.getElementById(id);
  const btn = $('loginMsBtn');
  if (btn) btn.disabled = true;
  errorDeLogin('');
  let destino = null;
  try {
    const email = String($('email')?.value || '').trim();
    if (!email) throw new Error(SSO_SIN_CORREO);
    destino = escrito();
    errorDeLogin(SSO_EN_NAVEGADOR);
    await anunciar(destino);
    await transporteDeAcceso(destino).loginConMicrosoft(email, async (url) => {
      if (typeof url !== 'string' || !baseAdmitida(url)) throw new Error(SSO_INSEGURO);
      await platform.openExternal(url);
    });
    errorDeLogin('');
    await adoptar(destino);
    await loadMe();
  } catch (e) {
    fallo(e, FALLO_SSO, destino);
  } finally {
    if (btn) btn.disabled = false;
  }
}
