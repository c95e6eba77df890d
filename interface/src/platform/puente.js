// The bridge to the window shell: which native commands exist and the one way to call them.
//
// Shell contract (the shell injects it before any module runs):
//   window.__ZOVA__ = {
//     core:  { invoke(cmd, args) -> Promise<answer> },        // rejects with the command's failure text
//     event: { listen(name, handler) -> Promise<unlistenFn>,  // handler receives {event: name, payload}
//              emit(name, payload) }                           // broadcasts to every window
//   }
// Older shells put `invoke` directly on the object; both are looked up at call time, so tests can
// install a fake object (an in-test table of native answers) on globalThis.__ZOVA__ at any moment.
//
// Which commands exist comes from the list the build prints from the native command table
// (zova://localhost/comandos-nativos.json). A bridge whose commands are not all on it is not built,
// so its tools are never offered, exactly as when the shell itself is missing.

export const NO_DISPONIBLE = 'Comando nativo no disponible fuera del runtime: ';

export function shell() {
  const g = globalThis;
  return g.__ZOVA__ || (g.window && g.window.__ZOVA__) || null;
}

function funcionInvoke() {
  const s = shell();
  if (!s) return null;
  if (s.core && typeof s.core.invoke === 'function') return s.core.invoke.bind(s.core);
  if (typeof s.invoke === 'function') return s.invoke.bind(s);
  return null;
}

export function hayShell() {
  return funcionInvoke() !== null;
}

export const LISTA_COMANDOS = 'comandos-nativos.json';

// The commands each bridge calls: all of them must be on the list for the bridge to exist.
export const PUENTES = Object.freeze({
  fs: ['fs_list', 'fs_stat', 'fs_read', 'fs_write', 'fs_write_b64', 'fs_move', 'fs_remove'],
  ocr: ['doc_ocr', 'doc_ocr_estado'],
  shell: ['shell_exec'],
  git: ['git_exec'],
  office: ['office_available', 'office_exec'],
  mcp: ['mcp_install_begin', 'mcp_install_chunk', 'mcp_install_finish', 'mcp_start', 'mcp_call', 'mcp_stop',
    'mcp_remove', 'mcp_status'],
  addins: ['addins_status', 'addins_install', 'addins_remove'],
  ooxml: ['ooxml_docx', 'ooxml_xlsx', 'ooxml_pptx', 'fabricar_sobre', 'base_asegurar', 'ooxml_docx_leer',
    'ooxml_xlsx_hojas', 'ooxml_xlsx_leer', 'ooxml_xlsx_buscar'],
  voz: ['voz_estado', 'voz_iniciar', 'voz_detener', 'voz_cancelar'],
  audio: ['audio_guardar', 'audio_leer', 'audio_reproducir', 'audio_parar'],
  sys: ['active_app_context', 'open_external', 'clipboard_read', 'clipboard_write'],
  navegador: ['navegador_consultar', 'navegador_cerrar_sesiones'],
  web: ['web_fetch'],
});

let comandosNativos = null;

// `lista`: the generated object (name → declaration) or an array of names; null forgets it.
export function usarComandos(lista) {
  if (!lista || typeof lista !== 'object') comandosNativos = null;
  else comandosNativos = new Set(Array.isArray(lista) ? lista : Object.keys(lista));
}

export function hayComando(cmd) {
  return hayShell() && comandosNativos !== null && comandosNativos.has(cmd);
}

export function hayPuente(nombre) {
  return hayShell() && (PUENTES[nombre] || []).every(hayComando);
}

// Read once by the window before the bridges are built. A list that cannot be read leaves every
// bridge out rather than offering tools that may not exist.
export async function cargarComandos(fetchImpl = globalThis.fetch) {
  try {
    const r = await fetchImpl('/' + LISTA_COMANDOS);
    usarComandos(r && r.ok ? await r.json() : null);
  } catch {
    usarComandos(null);
  }
  return comandosNativos !== null;
}

// Always a promise: outside the shell it rejects, so `invoke(x).catch(…)` is as safe as `await`.
export async function invoke(cmd, args) {
  const f = funcionInvoke();
  if (!f) throw new Error(NO_DISPONIBLE + cmd);
  return f(cmd, args);
}

// A command's failure arrives as a plain string; callers that report it want text.
export function textoDeFallo(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}
