// Path rules shared by the packs that touch the person's files (files, documents, sharing, opener).
// Every path is judged as an absolute text before any native call; the native guard checks again.
import { patronDeBusqueda } from '../platform/index.js';

export const FALTA_RUTA = 'Falta la ruta.';
export const RUTA_TRAVESIA = 'Ruta con travesía (..) no permitida.';
export const RUTA_SENSIBLE = 'Ruta protegida (credenciales o secretos): tu organización no la habilitó.';
export const ARCHIVOS_NO_HABILITADOS = 'Tu organización no habilitó el acceso a archivos en este equipo.';
export const GUION_PROHIBIDO = 'No puedes crear guiones ejecutables (.sh/.bat/.ps1 ni archivos con shebang). Si una acción te fue negada, NO la traslades al usuario para que la ejecute a mano: eso anula la política de su organización. Haz con tus propias herramientas lo que sí puedas y reporta con precisión qué faltó y por qué.';

const barras = (t) => String(t).replace(/\\/g, '/').replace(/\/+/g, '/');
const sinBarraFinal = (t) => barras(t).replace(/\/+$/, '');

// The agent has no working folder: a relative path is taken from the home.
export function expandHomePath(path, home) {
  const t = barras(String(path ?? '').trim());
  if (!t || home === null || home === undefined || home === '') return t;
  const h = sinBarraFinal(home);
  if (t === '~') return h;
  if (t.startsWith('~/')) return h + '/' + t.slice(2);
  if (t.startsWith('/') || /^[A-Za-z]:\//.test(t)) return t;
  return h + '/' + t;
}

export function resolveInScope(path, scopes, home) {
  if (!String(path ?? '').trim()) return { ok: false, error: FALTA_RUTA };
  const p = barras(expandHomePath(path, home));
  if (p.includes('../') || p.endsWith('/..')) return { ok: false, error: RUTA_TRAVESIA };
  const ambitos = (Array.isArray(scopes) ? scopes : []).filter((s) => typeof s === 'string' && s).map(sinBarraFinal);
  if (ambitos.length && !ambitos.some((s) => p === s || p.startsWith(s + '/'))) {
    return { ok: false, error: 'Fuera del ámbito permitido (' + ambitos.join(', ') + ').' };
  }
  return { ok: true, path: p };
}

// "Segment": preceded by the start of the path or a separator.
const S = String.raw`(?:^|[\\/])`;
const FIN = String.raw`(?:[\\/]|$)`;
const patron = (cuerpo) => new RegExp(S + cuerpo, 'i');

export const SENSITIVE_PATTERNS = Object.freeze([
  patron(String.raw`\.ssh${FIN}`),
  patron(String.raw`\.aws${FIN}`),
  patron(String.raw`\.gnupg${FIN}`),
  patron(String.raw`\.config[\\/]gcloud${FIN}`),
  patron(String.raw`\.env(?:\.|[\\/]?$)`),
  patron(String.raw`(?:id_rsa|id_ed25519|id_ecdsa)(?:\.|[\\/]?$)`),
  patron(String.raw`\.kube${FIN}`),
  patron(String.raw`keychains?${FIN}`),
  patron(String.raw`wallets?${FIN}`),
  patron(String.raw`AppData[\\/]Roaming[\\/](?:Mozilla|Google|Microsoft)[\\/]`),
  patron(String.raw`Library[\\/](?:Keychains|Cookies)${FIN}`),
  patron(String.raw`(?:shadow|sam|ntds\.dit)$`),
  // Where secrets live on Linux desktops.
  patron(String.raw`\.local[\\/]share[\\/]keyrings${FIN}`),
  patron(String.raw`\.password-store${FIN}`),
  patron(String.raw`\.netrc${FIN}`),
  patron(String.raw`\.docker[\\/]config\.json${FIN}`),
  patron(String.raw`\.mozilla${FIN}`),
  patron(String.raw`\.config[\\/](?:google-chrome|chromium)${FIN}`),
  patron(String.raw`\.pki${FIN}`),
]);

export function isSensitivePath(path) {
  const t = String(path ?? '');
  return SENSITIVE_PATTERNS.some((re) => re.test(t));
}

function ultimoNombre(path) {
  const t = barras(String(path ?? ''));
  return t.slice(t.lastIndexOf('/') + 1);
}

// The exact path the model should have used, so it does not guess a second time.
export function sugerirRuta(path, scopes) {
  const ambitos = (Array.isArray(scopes) ? scopes : []).filter((s) => typeof s === 'string' && s).map(sinBarraFinal);
  if (!ambitos.length) return null;
  const nombre = ultimoNombre(path);
  if (!nombre || nombre.includes(':')) return null;
  const pedido = String(path ?? '').toLowerCase();
  const elegido = ambitos.find((s) => {
    const ultima = ultimoNombre(s).toLowerCase();
    return ultima && pedido.includes(ultima);
  }) || ambitos[0];
  return elegido + '/' + nombre;
}

export const EXTENSIONES_GUION = Object.freeze(['.sh', '.bash', '.zsh', '.command', '.bat', '.cmd', '.ps1', '.psm1', '.vbs',
  '.scpt', '.applescript', '.py', '.pl', '.rb']);

export function terminaEn(path, extensiones) {
  const t = String(path ?? '').toLowerCase();
  return extensiones.some((e) => t.endsWith(e.toLowerCase()));
}

export function esGuionEjecutable(path, content) {
  const shebang = typeof content === 'string' && /^\s*#!\s*\/?\S/.test(content);
  if (terminaEn(path, EXTENSIONES_GUION) || shebang) {
    return { ok: false, error_class: 'permission', error: GUION_PROHIBIDO };
  }
  return null;
}

export function globARegExp(pattern) {
  return patronDeBusqueda(String(pattern ?? '').trim() || '*');
}

const textoDe = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const codigoDe = (e) => (e && typeof e === 'object' && typeof e.code === 'string' ? e.code : '');

// Without this the agent would blame the organisation for a refusal of the computer itself.
export function explainOsDenial(error, path) {
  const t = textoDe(error);
  const c = codigoDe(error);
  if (c === 'EPERM' || c === 'EACCES' || /operation not permitted|permission denied/i.test(t)) {
    return `El sistema operativo negó el acceso a «${path}». Tu organización SÍ lo autorizó: falta el permiso del propio equipo. En Linux: revisa los permisos del archivo o de su carpeta (dueño y modo, por ejemplo con ls -l) para el usuario con el que corre ZOVA. Detalle técnico: ${t}`;
  }
  return t;
}

export function classifyError(error) {
  const t = textoDe(error).toLowerCase();
  const c = codigoDe(error);
  if (c === 'ENOENT' || ['no such file', 'not found', 'no existe'].some((w) => t.includes(w))) return 'not_found';
  if (c === 'EACCES' || c === 'EPERM' || ['permission', 'not permitted', 'denied', 'permiso', 'no permitid'].some((w) => t.includes(w))) {
    return 'permission';
  }
  if (['EBUSY', 'EAGAIN', 'ETIMEDOUT'].includes(c) || ['locked', 'busy', 'timeout', 'temporar'].some((w) => t.includes(w))) {
    return 'transient';
  }
  return 'environment';
}

// Screenshot names carry U+202F inside the time, which a model rewrites as a plain space.
const BLANCOS = /[\s\u00A0\u1680\u2000-\u200B\u202F\u205F\u3000\uFEFF]+/gu;
export function normalizarNombre(nombre) {
  return String(nombre ?? '').normalize('NFC').replace(BLANCOS, ' ').trim().toLowerCase();
}

export function entradasDe(r) {
  if (Array.isArray(r)) return r;
  if (r && typeof r === 'object') return r.entries || r.entradas || [];
  return [];
}
export const nombreDeEntrada = (e) => (e && typeof e === 'object' ? e.name ?? e.nombre : undefined);
export const esCarpeta = (e) => !!(e && typeof e === 'object' && (e.dir ?? e.is_dir ?? e.isDir ?? e.carpeta));

// The name as it is on disk, for a file that must already exist. Only a single folded match is used.
export async function resolverNombreReal(fsApi, path) {
  if (!fsApi || typeof fsApi.list !== 'function') return { ok: true, path };
  if (typeof fsApi.stat === 'function') {
    try {
      await fsApi.stat(path);
      return { ok: true, path };
    } catch { /* not there under this name */ }
  }
  const i = path.lastIndexOf('/');
  if (i <= 0) return { ok: true, path };
  const carpeta = path.slice(0, i);
  const nombre = path.slice(i + 1);
  let lista;
  try {
    lista = entradasDe(await fsApi.list(carpeta));
  } catch {
    return { ok: true, path }; // the system reports its own error on the real call
  }
  const buscado = normalizarNombre(nombre);
  const iguales = lista.map(nombreDeEntrada).filter((n) => typeof n === 'string' && normalizarNombre(n) === buscado);
  if (iguales.length > 1) {
    return {
      ok: false, error_class: 'not_found',
      error: `«${nombre}» coincide con ${iguales.length} archivos distintos en ${carpeta}. Usa el nombre exacto tal como lo devolvió files.list_dir.`,
    };
  }
  if (iguales.length === 1) return { ok: true, path: carpeta + '/' + iguales[0] };
  return { ok: true, path };
}

// The whole gate every path argument passes: sensitive list, policy, pack scope.
export function guardarRuta(path, { policy = null, home = null, scopes = [], allowSensitive = false,
  packPolitica = 'files', textoPack = ARCHIVOS_NO_HABILITADOS } = {}) {
  const abs = expandHomePath(path, home);
  // The sensitive list wins over every other answer.
  if (!allowSensitive && isSensitivePath(abs)) return { ok: false, error: RUTA_SENSIBLE, error_class: 'permission' };
  if (policy) {
    if (!policy.packAllowed(packPolitica)) return { ok: false, error: textoPack, error_class: 'permission' };
    if (!policy.pathAllowed(abs, home)) {
      const s = sugerirRuta(abs, scopes);
      const lista = (Array.isArray(scopes) ? scopes : []).filter(Boolean);
      return {
        ok: false, error_class: 'permission',
        error: `«${abs}» está fuera de lo que tu organización autorizó. ` + (s ? `Usa esta ruta: «${s}». ` : '')
          + `Carpetas autorizadas en este equipo: ${lista.length ? lista.join(', ') : 'ninguna'}.`,
      };
    }
  }
  const r = resolveInScope(abs, scopes, home);
  return r.ok ? { ok: true, path: r.path } : { ok: false, error: r.error };
}

// For a file that must exist: the guard, the name as on disk, and the guard again on that name,
// since folding can turn a harmless name (" .env") into a protected one.
export async function guardarExistente(fsApi, path, opciones) {
  const g = guardarRuta(path, opciones);
  if (!g.ok) return g;
  const r = await resolverNombreReal(fsApi, g.path);
  if (!r.ok || r.path === g.path) return r;
  return guardarRuta(r.path, opciones);
}
