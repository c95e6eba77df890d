// What the system opener may be handed: web and mail addresses, or an existing file or folder inside the
// scopes that is not a program. The chat's reference chips and file links use the same judgement.
import { guardarRuta, EXTENSIONES_GUION, terminaEn } from './rutas.js';

export const ESQUEMAS_ABRIBLES = Object.freeze(['http:', 'https:', 'mailto:']);
// The native stat gives no mode, so programs are recognised by name.
export const EXTENSIONES_PROGRAMA = Object.freeze([...EXTENSIONES_GUION, '.desktop', '.appimage', '.run', '.jar', '.bin']);

export const ABRIR_NO_PERMITIDO = 'Solo se pueden abrir direcciones http, https o mailto, o archivos y carpetas que existan dentro de las carpetas permitidas de este equipo.';
export const ABRIR_PROGRAMA = (ruta) => `«${ruta}» es un programa o un guion ejecutable: ZOVA no lo abre.`;
export const ABRIR_NO_EXISTE = (ruta) => `«${ruta}» no existe en este equipo.`;
export const ABRIR_SIN_COMPROBAR = (ruta) => `No se pudo comprobar «${ruta}» en este equipo, así que no se abre.`;

const rechazo = (error, error_class = 'permission') => ({ ok: false, error, error_class });

export const esProgramaPorNombre = (ruta) => terminaEn(ruta, EXTENSIONES_PROGRAMA);

// A text that names a scheme (letters, then ":"), not a drive letter.
const ESQUEMA = /^([a-zA-Z][a-zA-Z0-9+.-]*):/;

function juzgarDireccion(t) {
  // Blanks or control characters inside an address are never sent on to the opener.
  // eslint-disable-next-line no-control-regex -- control characters are exactly what is looked for
  if (/[\s\u0000-\u001F\u007F]/.test(t)) return rechazo(ABRIR_NO_PERMITIDO);
  let u;
  try { u = new URL(t); } catch { return rechazo(ABRIR_NO_PERMITIDO); }
  if (!ESQUEMAS_ABRIBLES.includes(u.protocol)) return rechazo(ABRIR_NO_PERMITIDO);
  if (u.protocol !== 'mailto:' && (!/^https?:\/\//i.test(t) || !u.hostname)) return rechazo(ABRIR_NO_PERMITIDO);
  if (u.protocol === 'mailto:' && !u.pathname) return rechazo(ABRIR_NO_PERMITIDO);
  return { ok: true, tipo: 'direccion', destino: t };
}

// juzgarApertura(destino, {stat, scopes, home, policy}) → {ok true, tipo "direccion"|"ruta", destino}
// or {ok false, error, error_class}. `stat` is the file bridge's stat (it fails when the path is absent).
export async function juzgarApertura(destino, { stat = null, scopes = [], home = null, policy = null } = {}) {
  const t = String(destino ?? '').trim();
  if (!t) return rechazo(ABRIR_NO_PERMITIDO);
  const m = ESQUEMA.exec(t);
  if (m && !/^[a-zA-Z]:[\\/]/.test(t)) return juzgarDireccion(t);
  const g = guardarRuta(t, { policy, home, scopes, packPolitica: 'apps', textoPack: ABRIR_NO_PERMITIDO });
  if (!g.ok) return { ...g, error_class: g.error_class || 'permission' };
  // Without a scope or a policy nothing would bound the path: refused rather than opened anywhere.
  if (!policy && !(Array.isArray(scopes) && scopes.length)) return rechazo(ABRIR_NO_PERMITIDO);
  if (esProgramaPorNombre(g.path)) return rechazo(ABRIR_PROGRAMA(g.path));
  if (typeof stat !== 'function') return rechazo(ABRIR_SIN_COMPROBAR(g.path), 'environment');
  try {
    await stat(g.path);
  } catch {
    return rechazo(ABRIR_NO_EXISTE(g.path), 'not_found');
  }
  return { ok: true, tipo: 'ruta', destino: g.path };
}
