// The phone host's commands. On a phone this interface runs inside a mobile host that answers
// "plugin:zova-movil|<name>"; nothing in the desktop program does, so every call here fails at once and
// each wrapper turns the failure into its fallback: the desktop simply has no phone features.
import { invoke, hayShell, platform, textoDeFallo } from './platform/index.js';

export const PREFIJO_MOVIL = 'plugin:zova-movil|';
export const PROVEEDOR_PUSH = 'fcm';

const llamar = (nombre, args) => invoke(PREFIJO_MOVIL + nombre, args);

async function llamarO(nombre, args, fallback) {
  try {
    return await llamar(nombre, args);
  } catch {
    return fallback;
  }
}

// Sent without waiting: a vibration or a bar colour must never sit in a gesture's path.
function enviar(nombre, args) {
  try { Promise.resolve(llamar(nombre, args)).catch(() => {}); } catch { /* ignored */ }
}

const enTelefono = () => hayShell() && platform.claseConocida() === 'movil';

let registroPush = null;
let permisoAvisos = null;

// Tests start from a fresh page.
export function _olvidarMovil() { registroPush = null; permisoAvisos = null; }

// Asked on every heartbeat: the system rotates the token whenever it wants.
export async function tokenDePush() {
  if (!enTelefono()) return null;
  const r = await llamarO('push_token', {}, null);
  const token = r && typeof r.token === 'string' ? r.token : '';
  // An empty token means the host has none yet; the previous registration stays.
  if (token) registroPush = { provider: (r.proveedor && String(r.proveedor)) || PROVEEDOR_PUSH, token };
  return registroPush;
}

export const pushConocido = () => registroPush;
export const permisoDeAvisos = () => permisoAvisos;

export async function avisoPendiente() {
  if (!enTelefono()) return null;
  const r = await llamarO('push_pendiente', {}, null);
  if (!r || typeof r !== 'object') return null;
  if (r.permiso) permisoAvisos = String(r.permiso);
  if (!r.aviso) return null;
  const n = Number(r.n);
  return { aviso: String(r.aviso), n: Number.isFinite(n) && n !== 0 ? n : 1, permiso: r.permiso ?? permisoAvisos };
}

// The host forgets a notice once it is read, and more than one surface waits for its own kinds (decisions,
// servers). One mailbox reads for all of them: reads asked at the same moment share one request, and a
// notice read is held until the surface it is for takes it, so a surface that looks later still finds it.
// `para` (a kind test) gives one surface its reader: the held notice when its kind passes, else null.
export function createBuzonDeAvisos(leer = avisoPendiente) {
  let guardado = null;
  let lectura = null;
  const leerUnaVez = () => {
    lectura ||= (async () => {
      try {
        const r = await leer();
        if (r && typeof r === 'object' && r.aviso) guardado = r;
      } catch { /* nothing new */ }
    })().finally(() => { lectura = null; });
    return lectura;
  };
  return {
    para: (acepta) => async () => {
      await leerUnaVez();
      const r = guardado;
      let mio;
      try { mio = !!(r && acepta(r.aviso)); } catch { mio = false; }
      if (!mio) return null;
      guardado = null;
      return r;
    },
    get guardado() { return guardado; },
  };
}

export function createCamaraApi() {
  if (!hayShell()) return null;
  return {
    capturar: (motivo) => llamar('camara_documento', { motivo }),
    compartidoPendiente: () => llamarO('compartido_pendiente', undefined, null),
  };
}

export function createOcrApiMovil() {
  if (!hayShell()) return null;
  return {
    leer(path, info = {}) {
      const i = info || {};
      const op = i.op || (i.motivo === 'imagen' ? 'imagen' : 'pdf');
      if (op === 'imagen') return llamar('ocr_imagen', { ruta: path });
      const n = Number(i.paginas);
      return llamar('ocr_pdf', { ruta: path, paginas: Number.isFinite(n) ? n : 0 });
    },
    estado: () => llamar('ocr_estado', undefined),
  };
}

export function createBiometriaApi() {
  if (!hayShell()) return null;
  return {
    async disponible() {
      const r = await llamarO('biometria_disponible', undefined, null);
      if (!r || typeof r !== 'object') return { disponible: false, tipo: 'none' };
      return { disponible: r.disponible === true, tipo: r.tipo ? String(r.tipo) : 'none' };
    },
    async pedir(motivo) {
      return !!(await llamarO('biometria_pedir', { motivo }, false));
    },
  };
}

export function createHapticaApi() {
  if (!hayShell()) return null;
  return { da: (tipo) => enviar('haptica', { tipo }) };
}

export function createTemaApi() {
  if (!hayShell()) return null;
  return { poner: (estilo) => enviar('tema', { estilo }) };
}

export function createDocumentoApi() {
  if (!hayShell()) return null;
  const hoja = async (nombre, ruta) => {
    try {
      await llamar(nombre, { ruta });
      return { ok: true };
    } catch (e) {
      return { ok: false, error: textoDeFallo(e) };
    }
  };
  return { compartir: (ruta) => hoja('compartir', ruta), ver: (ruta) => hoja('previsualizar', ruta) };
}

export async function configGestionada() {
  if (!hayShell()) return null;
  const r = await llamarO('config_gestionada', undefined, null);
  return r && typeof r === 'object' ? r : null;
}
