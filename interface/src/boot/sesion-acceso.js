// The pieces of the sign-in screen that stand on their own: the one-time code box, the password's reveal
// button and the transport a sign-in talks through. Each takes the document or the state it uses.
import { mostrarEl } from './pantallas.js';

export const sinBarra = (u) => String(u ?? '').trim().replace(/\/+$/, '');

// The same server whatever the case of the scheme and host or a trailing slash.
export function mismoServidor(a, b) {
  try {
    const x = new URL(sinBarra(a));
    const y = new URL(sinBarra(b));
    return x.origin === y.origin && x.pathname.replace(/\/+$/, '') === y.pathname.replace(/\/+$/, '');
  } catch {
    return sinBarra(a) === sinBarra(b);
  }
}

// The one-time code box: a new request answers an open one as cancelled; six digits typed answer at once.
export function createCodigoDeAcceso(doc) {
  const $ = (id) => doc.getElementById(id);
  let otpPendiente = null;
  return function askOtp(mensaje) {
    otpPendiente?.(null);
    const dlg = $('otp');
    const campo = $('otpCode');
    const ok = $('otpOk');
    const cancelar = $('otpCancel');
    if (!dlg || !campo) return Promise.resolve(null);
    const texto = dlg.querySelector('p');
    if (typeof mensaje === 'string' && mensaje && texto) texto.textContent = mensaje;
    return new Promise((resolve) => {
      const digitos = () => String(campo.value || '').replace(/\D/g, '');
      const alEscribir = () => { const t = digitos(); if (t.length >= 6) fin(t.slice(0, 6)); };
      const alOk = () => { const t = digitos(); fin(t ? t.slice(0, 6) : null); };
      const alCancelar = () => fin(null);
      function fin(v) {
        otpPendiente = null;
        campo.removeEventListener('input', alEscribir);
        ok?.removeEventListener('click', alOk);
        cancelar?.removeEventListener('click', alCancelar);
        mostrarEl(dlg, false);
        resolve(v);
      }
      otpPendiente = fin;
      campo.addEventListener('input', alEscribir);
      ok?.addEventListener('click', alOk);
      cancelar?.addEventListener('click', alCancelar);
      campo.value = '';
      mostrarEl(dlg, true);
      campo.focus?.();
    });
  };
}

// The sign-in talks to the typed server; another server never hears this one's device id.
export function transporteDeAcceso({ estado, store, crearTransporte }, destino) {
  const otro = !mismoServidor(estado.baseUrl, destino);
  const s = otro ? {
    secure: store.secure,
    get: (k) => (k === 'device_id' ? Promise.resolve(null) : store.get(k)),
    set: (k, v) => store.set(k, v),
    del: (k) => (k === 'device_id' ? Promise.resolve() : store.del(k)),
  } : store;
  return crearTransporte({ baseUrl: () => destino, store: s });
}

// The password field's reveal button: its label and state always say what pressing it does.
export function ocultarClave(doc) {
  const $ = (id) => doc.getElementById(id);
  const c = $('password');
  const b = $('verClave');
  if (c) c.type = 'password';
  if (b) {
    b.textContent = 'Mostrar';
    b.setAttribute('aria-pressed', 'false');
    b.setAttribute('aria-label', 'Mostrar la contraseña');
    b.title = 'Mostrar la contraseña';
  }
}

export function alternarClave(doc) {
  const $ = (id) => doc.getElementById(id);
  const c = $('password');
  const b = $('verClave');
  if (!c || !b) return;
  const ver = c.type === 'password';
  c.type = ver ? 'text' : 'password';
  b.textContent = ver ? 'Ocultar' : 'Mostrar';
  b.setAttribute('aria-pressed', ver ? 'true' : 'false');
  const t = ver ? 'Ocultar la contraseña' : 'Mostrar la contraseña';
  b.setAttribute('aria-label', t);
  b.title = t;
  c.focus?.();
}
