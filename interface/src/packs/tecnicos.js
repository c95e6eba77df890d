// A developer's reach: the terminal, five git operations and local containers. Each lock must open on
// its own: the policy for the pack, the person's confirmation, and for the terminal a refusal list that
// no authorisation overrides. The native commands refuse again on their own lists and scope.
import { herramienta } from './herramienta.js';

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Flags of rm, one by one, up to the target: "-rf", "-r -f", "--recursive --force" and mixes.
const BANDERAS = String.raw`(?:\s+-[-a-zA-Z]*)`;
const RM_RAIZ = new RegExp(String.raw`\brm`
  + String.raw`(?=${BANDERAS}*?\s+(?:-[a-zA-Z]*[rR][a-zA-Z]*|--recursive)(?=\s))`
  + String.raw`(?=${BANDERAS}*?\s+(?:-[a-zA-Z]*f[a-zA-Z]*|--force)(?=\s))`
  + String.raw`${BANDERAS}+\s+\/\*?(\s|$)`);

const regla = (re, why) => Object.freeze({ re, why });

export const CATASTROPHIC = Object.freeze([
  regla(RM_RAIZ, 'borrado recursivo de la raíz del sistema'),
  regla(/\bmkfs(\.\w+)?\b/, 'formateo de un sistema de archivos'),
  regla(/\bdd\b[^|]*\bof=\/dev\/(sd|nvme|disk|hd)/, 'escritura directa sobre un disco'),
  regla(/:\(\)\s*\{\s*:\|:&\s*\}\s*;\s*:/, 'fork bomb'),
  regla(/\b(shutdown|reboot|halt|poweroff)\b/, 'apagado o reinicio del equipo'),
  regla(/\bchmod\s+(-[a-zA-Z]+\s+)*777\s+\/(\s|$)/, 'permisos abiertos sobre la raíz'),
  regla(/\bchown\s+(-[a-zA-Z]+\s+)*\S+\s+\/(\s|$)/, 'cambio de dueño de la raíz'),
  regla(/\b(curl|wget)\b[^|;]*\|\s*(sudo\s+)?(ba)?sh\b/, 'descargar y ejecutar código de internet'),
  regla(/\bdiskutil\s+(erase|reformat)/, 'borrado de disco (macOS)'),
  regla(/\bformat\s+[a-zA-Z]:/i, 'formateo de una unidad (Windows)'),
  regla(/\bRemove-Item\b[^|]*\b-Recurse\b[^|]*\b(C:\\?|\/)\s*(\||$)/i, 'borrado recursivo de la unidad (Windows)'),
  regla(/\bcipher\s+\/w/i, 'borrado seguro del espacio libre'),
  regla(/\breg\s+delete\b[^|]*HKLM/i, 'borrado del registro del sistema'),
]);
export const ELEVATION = Object.freeze([
  regla(/\b(sudo|doas|runas|Start-Process\s+.*-Verb\s+RunAs)\b/i, 'elevación de privilegios'),
]);
const SALIDA = 'salida de datos sin declarar';
export const EXFIL = Object.freeze([
  regla(/\b(curl|wget)\b[^|;]*\s(-d\b|--data\b|--data-binary\b|-F\b|--form\b|-T\b|--upload-file\b|--post-file\b)/i, SALIDA),
  regla(/\b(scp|rsync)\b[^|;]*\s\S+\s+\S+@\S+:/i, SALIDA),
  regla(/\b(cat|tar|zip|gzip|type)\b[^|]*\|\s*(nc|ncat|curl|wget)\b/i, SALIDA),
]);

const RAZON_ELEVACION = 'ZOVA trabaja con tus permisos y nunca los eleva. Ejecuta tú ese comando si de verdad hace falta.';
const RAZON_SALIDA = 'Ese comando enviaría datos fuera del equipo. Usa una capacidad que lo declare como envío para que puedas autorizarlo.';

// A speed bump in front of the policy and the person's confirmation, not a sandbox.
export function screenCommand(command) {
  const c = texto(command).trim();
  if (!c) return { reason: 'Comando vacío.', why: 'vacío' };
  const primera = (lista) => lista.find((r) => r.re.test(c));
  let r = primera(CATASTROPHIC);
  if (r) return { reason: `Este comando puede destruir el equipo (${r.why}). ZOVA no lo ejecuta.`, why: r.why };
  r = primera(ELEVATION);
  if (r) return { reason: RAZON_ELEVACION, why: r.why };
  r = primera(EXFIL);
  if (r) return { reason: RAZON_SALIDA, why: r.why };
  return null;
}

export const TIEMPO_DEFECTO = 120;
export const TIEMPO_MAXIMO = 600;
export const MAX_SALIDA = 20000;

// Absent, zero or not a number: the default; anything else within 1..600 whole seconds.
export function plazoTerminal(valor, defecto = TIEMPO_DEFECTO) {
  const n = Number(valor);
  if (valor === null || valor === undefined || valor === '' || typeof valor === 'boolean' || !Number.isFinite(n) || n === 0) return defecto;
  return Math.min(TIEMPO_MAXIMO, Math.max(1, Math.round(n)));
}

export function cortarSalida(t, max = MAX_SALIDA) {
  const s = texto(t);
  if (s.length <= max) return s;
  return s.slice(0, max) + `\n…(${s.length - max} caracteres más)`;
}

const TERMINAL_NO = 'Tu organización no habilitó la terminal en este equipo.';
const CARPETA_FUERA = 'Esa carpeta está fuera de lo que tu organización autorizó.';
export const CONFIRMAR_COMANDO = 'Se ejecutará este comando en tu equipo.';

export function createTerminalPack({ shellApi, policy = null, home = null, timeoutS = TIEMPO_DEFECTO } = {}) {
  if (!shellApi) return [];
  return [herramienta('terminal.run',
    'Ejecuta un comando en la terminal del equipo del usuario y devuelve su salida. Úsalo para tareas de desarrollo y diagnóstico. No pidas privilegios de administrador: no los hay.',
    {
      command: { type: 'string', description: 'El comando completo, tal como se escribiría.' },
      cwd: { type: 'string', description: 'Carpeta donde ejecutarlo.' },
      timeout_s: { type: 'integer', description: 'Segundos máximos (por defecto 120).' },
    }, ['command'], async (args) => {
      const a = args || {};
      const cwd = a.cwd === undefined || a.cwd === null || a.cwd === '' ? null : texto(a.cwd);
      if (policy) {
        if (!policy.packAllowed('terminal')) return { ok: false, error: TERMINAL_NO, error_class: 'permission' };
        if (cwd !== null && !policy.pathAllowed(cwd, home)) return { ok: false, error: CARPETA_FUERA, error_class: 'permission' };
      }
      const veto = screenCommand(a.command);
      if (veto) return { ok: false, error: veto.reason, error_class: 'permission', _blocked: veto.why };
      let r;
      try {
        r = await shellApi.exec({ command: texto(a.command), cwd, timeout_s: plazoTerminal(a.timeout_s, plazoTerminal(timeoutS)) });
      } catch (e) {
        return { ok: false, error: mensaje(e), error_class: 'environment' };
      }
      const v = esObjeto(r) ? r : {};
      const exit = typeof v.exit_code === 'number' ? v.exit_code : 0;
      const out = { ok: exit === 0, exit_code: exit, stdout: cortarSalida(v.stdout), stderr: cortarSalida(v.stderr), truncated: !!v.truncated };
      if (exit !== 0) {
        out.error = out.stderr || `salió con código ${exit}`;
        if (exit === 124) out.error_class = 'transient';
      }
      return out;
    }, {
      pack: 'terminal', risk: 'destructive',
      describe: (a) => 'Ejecutar: ' + texto(a && a.command).slice(0, 120),
      // The work line shows 120 characters; the person approves the whole command.
      precheck: async (a) => ({ needsConfirm: true, reason: CONFIRMAR_COMANDO, preview: texto(a && a.command) }),
    })];
}

// ── git ───────────────────────────────────────────────────────────────────────────────────────────────
const GIT_NO = 'Tu organización no habilitó git en este equipo.';
const REPO_FUERA = 'Ese repositorio está fuera del ámbito autorizado.';
const RUTA_DIFF_FUERA = 'Esa ruta está fuera del ámbito autorizado.';
export const PUSH_FORZADO = 'ZOVA no hace push forzado: reescribiría la historia del equipo.';
export const PUSH_NOMBRE_INVALIDO = 'Nombre de remoto o de rama no permitido: no puede empezar por «-» ni por «+» ni contener «:».';

// The native path guard's refusals: the repository is outside what the organisation authorised, the same
// refusal the pack's own gate gives, so the same class.
const RECHAZOS_DE_GUARDIA = ['sale de la carpeta autorizada', 'expresamente excluida por la política', 'fuera de las carpetas que tu organización autorizó'];

export function claseErrorGit(t) {
  const s = texto(t).toLowerCase();
  if (RECHAZOS_DE_GUARDIA.some((w) => s.includes(w))) return 'permission';
  if (s.includes('not a git repository') || s.includes('no es un repositorio')) return 'not_found';
  if (['permission denied', 'authentication', 'could not read'].some((w) => s.includes(w))) return 'permission';
  if (['could not resolve', 'network', 'timed out', 'connection'].some((w) => s.includes(w))) return 'transient';
  return 'environment';
}

// "+main" forces, "main:main" or ":main" writes or deletes a remote ref, "-x" becomes an option.
function nombrePushValido(v) {
  if (v === undefined || v === null || v === '') return true;
  const t = texto(v);
  return !t.startsWith('-') && !t.startsWith('+') && !t.includes(':');
}

// A diff path is relative to the repository unless it is absolute.
function rutaDiff(repo, path) {
  const p = texto(path).replace(/\\/g, '/');
  if (p.startsWith('/') || p.startsWith('~') || /^[A-Za-z]:\//.test(p)) return p;
  return texto(repo).replace(/\\/g, '/').replace(/\/+$/, '') + '/' + p;
}

export function createGitPack({ gitApi, policy = null, home = null } = {}) {
  if (!gitApi) return [];
  const puerta = (a) => {
    if (!policy) return null;
    if (!policy.packAllowed('git')) return { ok: false, error: GIT_NO, error_class: 'permission' };
    if (!policy.pathAllowed(texto(a.repo), home)) return { ok: false, error: REPO_FUERA, error_class: 'permission' };
    return null;
  };
  const correr = (op, antes) => async (args) => {
    const a = esObjeto(args) ? args : {};
    const previo = antes ? antes(a, 'antes') : null;
    if (previo) return previo;
    const g = puerta(a);
    if (g) return g;
    const despues = antes ? antes(a, 'despues') : null;
    if (despues) return despues;
    try {
      const r = await gitApi.exec(op, a);
      return { ok: true, ...(esObjeto(r) ? r : {}) };
    } catch (e) {
      const m = mensaje(e);
      return { ok: false, error: m, error_class: claseErrorGit(m) };
    }
  };
  const repo = { type: 'string', description: 'Carpeta del repositorio.' };
  const r = (a) => texto(a && a.repo);
  return [
    herramienta('git.status', 'Estado del repositorio: rama actual, archivos modificados y sin seguimiento.', { repo }, ['repo'],
      correr('status'), { pack: 'git', risk: 'safe', describe: (a) => 'Estado de ' + r(a) }),
    herramienta('git.diff', 'Cambios pendientes del repositorio (working tree o staged).', {
      repo: { type: 'string' },
      staged: { type: 'boolean', description: 'true = lo que ya está en el índice.' },
      path: { type: 'string', description: 'Limitar a un archivo o carpeta.' },
    }, ['repo'], correr('diff', (a, fase) => {
      if (fase !== 'despues' || !policy || a.path === undefined || a.path === null || a.path === '') return null;
      return policy.pathAllowed(rutaDiff(a.repo, a.path), home) ? null : { ok: false, error: RUTA_DIFF_FUERA, error_class: 'permission' };
    }), { pack: 'git', risk: 'safe', describe: (a) => 'Ver cambios de ' + r(a) }),
    herramienta('git.log', 'Últimos commits del repositorio.', { repo: { type: 'string' }, limit: { type: 'integer' } }, ['repo'],
      correr('log'), { pack: 'git', risk: 'safe', describe: (a) => 'Historial de ' + r(a) }),
    herramienta('git.commit', 'Registra un commit con los archivos indicados (o todos los modificados). El mensaje debe explicar el PORQUÉ del cambio, no repetir el diff.', {
      repo: { type: 'string' },
      message: { type: 'string', description: 'Mensaje del commit.' },
      paths: { type: 'array', items: { type: 'string' }, description: 'Archivos a incluir; vacío = todos los modificados.' },
    }, ['repo', 'message'], correr('commit'), {
      pack: 'git', risk: 'overwrite',
      describe: (a) => 'Commit en ' + r(a) + ': «' + texto(a && a.message).slice(0, 60) + '»',
    }),
    herramienta('git.push', 'Envía los commits al servidor remoto. El código sale del equipo: el usuario SIEMPRE lo autoriza. Nunca fuerces el push.', {
      repo: { type: 'string' },
      remote: { type: 'string', description: 'Por defecto origin.' },
      branch: { type: 'string', description: 'Por defecto la rama actual.' },
    }, ['repo'], correr('push', (a, fase) => {
      if (fase !== 'antes') return null;
      const junto = texto(a.remote) + texto(a.branch);
      if (a.force === true || junto.includes('--force') || /-f\b/.test(junto)) {
        return { ok: false, error: PUSH_FORZADO, error_class: 'permission' };
      }
      if (!nombrePushValido(a.remote) || !nombrePushValido(a.branch)) {
        return { ok: false, error: PUSH_NOMBRE_INVALIDO, error_class: 'permission' };
      }
      return null;
    }), {
      pack: 'git', risk: 'outbound',
      describe: (a) => 'PUBLICAR en ' + (texto(a && a.remote) || 'origin') + '/' + (texto(a && a.branch) || '(rama actual)') + ' desde ' + r(a),
    }),
  ];
}

// ── docker ────────────────────────────────────────────────────────────────────────────────────────────
const DOCKER_NO = 'Tu organización no habilitó Docker en este equipo.';
export const CONTENEDOR_INVALIDO = 'nombre de contenedor inválido';
const NOMBRE_CONTENEDOR = /^[a-zA-Z0-9][a-zA-Z0-9_.-]{0,127}$/;

export function createDockerPack({ shellApi, policy = null } = {}) {
  if (!shellApi) return [];
  const correr = (armar) => async (args) => {
    const a = esObjeto(args) ? args : {};
    if (policy && !policy.packAllowed('docker')) return { ok: false, error: DOCKER_NO, error_class: 'permission' };
    const command = armar(a);
    if (command === null) return { ok: false, error: CONTENEDOR_INVALIDO, error_class: 'environment' };
    let r;
    try {
      r = await shellApi.exec({ command, cwd: null, timeout_s: TIEMPO_DEFECTO });
    } catch (e) {
      return { ok: false, error: mensaje(e), error_class: 'environment' };
    }
    const v = esObjeto(r) ? r : {};
    const exit = typeof v.exit_code === 'number' ? v.exit_code : 0;
    const out = { ok: exit === 0, stdout: texto(v.stdout).slice(0, MAX_SALIDA) };
    if (exit !== 0) {
      out.error = texto(v.stderr).slice(0, 2000) || `salió con código ${exit}`;
      out.error_class = 'environment';
    }
    return out;
  };
  // The name is the only outside text that reaches the command line, so it is checked whole.
  const nombre = (a) => (typeof a.container === 'string' && NOMBRE_CONTENEDOR.test(a.container) ? a.container : null);
  const cola = (v) => {
    const n = Number(v);
    if (v === undefined || v === null || !Number.isFinite(n)) return 100;
    return Math.min(2000, Math.max(1, Math.floor(n)));
  };
  const container = { type: 'string' };
  return [
    herramienta('docker.ps', 'Lista los contenedores del equipo con su estado.', {}, [],
      correr(() => "docker ps --all --format '{{.Names}}\t{{.Image}}\t{{.Status}}'"),
      { pack: 'docker', risk: 'safe', describe: () => 'Listar contenedores' }),
    herramienta('docker.logs', 'Últimas líneas del log de un contenedor.', { container, tail: { type: 'integer' } }, ['container'],
      correr((a) => (nombre(a) ? `docker logs --tail ${cola(a.tail)} ${nombre(a)}` : null)),
      { pack: 'docker', risk: 'safe', describe: (a) => 'Logs de ' + texto(a && a.container) }),
    herramienta('docker.restart', 'Reinicia un contenedor. Interrumpe lo que esté corriendo.', { container }, ['container'],
      correr((a) => (nombre(a) ? `docker restart ${nombre(a)}` : null)),
      { pack: 'docker', risk: 'destructive', describe: (a) => 'REINICIAR el contenedor ' + texto(a && a.container) }),
  ];
}
