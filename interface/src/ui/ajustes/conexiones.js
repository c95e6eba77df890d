// Settings section "Conexiones": the portals the organisation lets this person enter with their own user.
// Saves, updates or forgets that access, takes a portal's e-mailed verification code, and closes the
// person's portal sessions on the gateway and in this device's browser profiles. A stored password is
// never shown: it travels to the gateway and never comes back.
import { nodo } from '../comun/comun.js';

export const CARGANDO = 'Cargando tus conexiones…';
export const SIN_PORTALES = 'Tu organización todavía no te ha dado acceso a ningún portal con sesión. Cuando lo haga, aparecerá aquí para que guardes tu usuario.';
export const COMPARTIDA = 'La organización entra con una cuenta compartida: no hay nada que configurar aquí.';
export const RECHAZADO = 'El portal dejó de aceptar tu acceso. Actualízalo y sigues.';
export const SIN_GUARDAR = 'Sin guardar: se te pedirá la primera vez que lo consultes.';
export const PIE = 'Si un portal te dice que tu usuario ya tiene una sesión abierta, ciérralas aquí: las del servidor y las de este equipo. No borra tus accesos guardados.';
// A profile whose portal never confirmed the log-out (only its cookies went) may still hold a session there.
export const SIN_CONFIRMAR = ' (el portal no confirmó el cierre)';

const RUTA_LISTA = '/api/v1/portales/mis-accesos';
const rutaCredencial = (id) => `/api/v1/connections/portal/${encodeURIComponent(id)}/credential`;
const rutaVerificar = (id) => `/api/v1/portales/${encodeURIComponent(id)}/verificar`;
const RUTA_CERRAR = '/api/v1/portales/cerrar-sesiones';

const mensaje = (e) => (e && e.message ? e.message : String(e));

// ---- Pure rules ----

export function nombrePortal(p) {
  return String((p && (p.portal || p.nombre)) || '');
}

// The status line of a row and whether it is a warning.
export function estadoAcceso(p) {
  const a = p && p.mi_acceso;
  if (!a) return { texto: COMPARTIDA, aviso: false };
  if (a.rechazado) return { texto: RECHAZADO, aviso: true };
  if (a.guardado) return { texto: 'Guardado' + (a.usuario ? ` · usuario ${a.usuario}` : ''), aviso: false };
  return { texto: SIN_GUARDAR, aviso: false };
}

export function botonesAcceso(p) {
  const a = p && p.mi_acceso;
  if (!a) return [];
  const conAcceso = Boolean(a.guardado || a.rechazado);
  return conAcceso ? ['Actualizar', 'Olvidar'] : ['Guardar acceso'];
}

export function textoDesafio(d) {
  const min = Math.max(1, Math.round(Number(d && d.expira_en_s) / 60) || 0);
  return `${String((d && d.portal) || '')} envió un código de verificación al correo de la cuenta`
    + (d && d.compartida ? ' compartida' : '') + `. Escríbelo aquí (vence en ${min} min).`;
}

// The parts of the closing result: the server's count, then one per portal of this device.
export function partesCierre(servidor, lineas) {
  const partes = [`servidor: ${Number(servidor) || 0}`];
  let sinConfirmar = false;
  for (const l of lineas || []) {
    const via = String(l && l.via);
    const abierta = l && (l.cierre_confirmado === false || via === 'cookies' || via === 'no');
    if (abierta) sinConfirmar = true;
    partes.push(`${String(l && l.portal)}: ${via}` + (abierta ? SIN_CONFIRMAR : ''));
  }
  return { partes, sinConfirmar };
}

// The failure text of an unsuccessful gateway answer.
export function textoFallo(status, cuerpo) {
  const d = cuerpo && typeof cuerpo === 'object' ? cuerpo.detail : undefined;
  if (typeof d === 'string' && d) return d;
  if (Array.isArray(d)) {
    const t = d.map((x) => (x && typeof x.msg === 'string' ? x.msg : '')).filter(Boolean).join(', ');
    if (t) return t;
  }
  if (d && typeof d === 'object' && typeof d.message === 'string' && d.message) return d.message;
  return `HTTP ${status}`;
}

const logoSeguro = (u) => typeof u === 'string' && (/^https:\/\//i.test(u) || /^data:image\/(png|jpeg|gif|webp);/i.test(u));

// ---- The section ----

export function createConexiones({ doc, transport, setStatus = () => {}, confirmar = null, navegadorApi = null } = {}) {
  async function pedir(ruta, opciones) {
    const res = await transport.authed(ruta, opciones);
    if (res.status === 204) return null;
    const cuerpo = await res.json().catch(() => null);
    if (!res.ok) throw new Error(textoFallo(res.status, cuerpo));
    return cuerpo;
  }
  const enviar = (ruta, metodo, cuerpo) => pedir(ruta, {
    method: metodo, ...(cuerpo === undefined ? {} : { body: JSON.stringify(cuerpo), headers: { 'Content-Type': 'application/json' } }),
  });

  const boton = (clase, texto, fn) => {
    const b = nodo(doc, 'button', clase, texto);
    b.type = 'button';
    b.addEventListener('click', fn);
    return b;
  };

  // A plain confirmation whose yes names the action: no tool is being authorised here.
  async function siConfirma(titulo, texto, etiqueta) {
    if (typeof confirmar !== 'function') return true;
    const r = await confirmar({ title: titulo, desc: texto, etiqueta, risk: 'safe' });
    if (r && typeof r === 'object') return r.ok !== false;
    return Boolean(r);
  }

  function cajaDesafio(cont, p) {
    const d = p.desafio;
    const caja = nodo(doc, 'div', 'conex-desafio');
    caja.appendChild(nodo(doc, 'div', 'hist-meta', textoDesafio(d)));
    const campo = doc.createElement('input');
    campo.className = 'conex-codigo';
    campo.placeholder = 'código';
    campo.inputMode = 'numeric';
    campo.setAttribute('inputmode', 'numeric');
    campo.autocomplete = 'one-time-code';
    campo.setAttribute('autocomplete', 'one-time-code');
    const res = nodo(doc, 'div', 'hist-meta conex-res');
    const validar = boton('primario pequeno', 'Validar', async () => {
      const codigo = campo.value.trim();
      if (!codigo) { campo.focus(); return; }
      validar.disabled = true;
      res.textContent = 'Validando…';
      try {
        const r = await enviar(rutaVerificar(p.id), 'POST', { codigo });
        const ok = Boolean(r && r.ok);
        const texto = (r && typeof r.mensaje === 'string' && r.mensaje) || (ok ? 'Código aceptado.' : 'El portal no aceptó el código.');
        res.textContent = texto;
        setStatus(ok ? 'ok' : 'warn', texto);
        if (ok) await render(cont);
      } catch (e) {
        res.textContent = 'No se pudo validar: ' + mensaje(e);
        setStatus('warn', 'No se pudo validar: ' + mensaje(e));
      } finally {
        validar.disabled = false;
      }
    });
    campo.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') { ev.preventDefault(); validar.click(); }
    });
    caja.append(campo, validar, res);
    return caja;
  }

  function formulario(cont, fila, p) {
    const nombre = nombrePortal(p);
    const f = nodo(doc, 'form', 'hist-item conex-form');
    f.append(nodo(doc, 'div', 'hist-title', `Tu acceso a ${nombre}`),
      nodo(doc, 'div', 'hist-meta', 'Se guarda cifrado y ligado solo a tu usuario. El agente no lo ve.'));
    const usuario = doc.createElement('input');
    usuario.className = 'conex-usuario';
    usuario.placeholder = 'Usuario';
    usuario.setAttribute('autocomplete', 'off');
    usuario.value = (p.mi_acceso && p.mi_acceso.usuario) || '';
    const clave = doc.createElement('input');
    clave.type = 'password';
    clave.className = 'conex-clave';
    clave.placeholder = 'Contraseña';
    // "new-password" keeps the browser from offering or storing a saved one.
    clave.setAttribute('autocomplete', 'new-password');
    if (Number(p.clave_max) > 0) clave.maxLength = Number(p.clave_max);
    const guardar = nodo(doc, 'button', 'primario pequeno', 'Guardar');
    guardar.type = 'submit';
    const cancelar = boton('ghost pequeno', 'Cancelar', () => render(cont));
    f.append(usuario, clave, guardar, cancelar);
    f.addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const u = usuario.value.trim();
      if (!u || !clave.value) return;
      guardar.disabled = true;
      try {
        await enviar(rutaCredencial(p.id), 'POST', { usuario: u, clave: clave.value });
        clave.value = '';
        setStatus('ok', 'Acceso guardado.');
        await render(cont);
      } catch (e) {
        setStatus('warn', 'No se pudo guardar: ' + mensaje(e));
        guardar.disabled = false;
      }
    });
    fila.replaceWith(f);
    usuario.focus();
  }

  function filaPortal(cont, p) {
    const fila = nodo(doc, 'div', 'hist-item conex-portal');
    fila.dataset.portal = String(p.id ?? '');
    if (logoSeguro(p.logo)) {
      const img = doc.createElement('img');
      img.className = 'conex-logo';
      img.alt = '';
      img.src = p.logo;
      fila.appendChild(img);
    } else {
      fila.appendChild(nodo(doc, 'span', 'conex-logo', '🔒'));
    }
    fila.appendChild(nodo(doc, 'div', 'hist-title', nombrePortal(p)));
    const e = estadoAcceso(p);
    fila.appendChild(nodo(doc, 'div', 'hist-meta conex-estado' + (e.aviso ? ' tono-warn' : ''), e.texto));
    if (p.desafio) fila.appendChild(cajaDesafio(cont, p));
    for (const texto of botonesAcceso(p)) {
      if (texto === 'Olvidar') {
        fila.appendChild(boton('ghost pequeno', texto, async () => {
          const nombre = nombrePortal(p);
          if (!await siConfirma('Olvidar tu acceso', `Se borra tu usuario y contraseña de ${nombre}. Se te volverá a pedir la próxima vez que lo consultes.`, 'Olvidar')) return;
          try {
            await enviar(rutaCredencial(p.id), 'DELETE');
            setStatus('ok', 'Acceso olvidado.');
            await render(cont);
          } catch (err) {
            setStatus('warn', 'No se pudo olvidar: ' + mensaje(err));
          }
        }));
      } else {
        fila.appendChild(boton('pequeno', texto, () => formulario(cont, fila, p)));
      }
    }
    return fila;
  }

  function pie() {
    const caja = nodo(doc, 'div', 'conex-pie');
    caja.appendChild(nodo(doc, 'p', 'hist-meta', PIE));
    const res = nodo(doc, 'div', 'hist-meta');
    res.id = 'conexCerrarRes';
    const b = boton('pequeno', 'Cerrar mis sesiones de portal ahora', async () => {
      b.disabled = true;
      res.textContent = 'Cerrando…';
      try {
        const r = (await enviar(RUTA_CERRAR, 'POST')) || {};
        const equipo = Array.isArray(r.equipo) ? r.equipo : [];
        let lineas = [];
        let sinNavegador = false;
        if (equipo.length) {
          if (navegadorApi) {
            const n = await navegadorApi.cerrarSesiones(equipo);
            lineas = Array.isArray(n && n.portales) ? n.portales : [];
          } else {
            sinNavegador = true;
          }
        }
        const { partes, sinConfirmar } = partesCierre(r.servidor, lineas);
        if (sinNavegador) partes.push('equipo: sin navegador en esta ventana');
        res.textContent = 'Sesiones cerradas · ' + partes.join(' · ');
        if (sinConfirmar) setStatus('warn', 'Algún portal no confirmó el cierre de tu sesión.');
        else setStatus('ok', 'Sesiones de portal cerradas.');
      } catch (e) {
        res.textContent = 'No se pudieron cerrar: ' + mensaje(e);
        setStatus('warn', 'No se pudieron cerrar las sesiones: ' + mensaje(e));
      } finally {
        b.disabled = false;
      }
    });
    b.id = 'conexCerrarSesiones';
    caja.append(b, res);
    return caja;
  }

  async function render(cont) {
    cont.textContent = '';
    const cargando = nodo(doc, 'div', 'hist-meta', CARGANDO);
    cont.appendChild(cargando);
    let portales;
    try {
      const r = await pedir(RUTA_LISTA, { method: 'GET' });
      portales = Array.isArray(r && r.portales) ? r.portales : [];
    } catch (e) {
      cargando.textContent = 'No se pudieron cargar: ' + mensaje(e);
      return;
    }
    cont.textContent = '';
    if (!portales.length) {
      cont.appendChild(nodo(doc, 'p', 'hist-meta', SIN_PORTALES));
      return;
    }
    for (const p of portales) cont.appendChild(filaPortal(cont, p));
    cont.appendChild(pie());
  }

  return { render };
}
