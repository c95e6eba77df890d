// The desktop terminal window's page: reads its seed, paints the title bar and hands the rest to the terminal
// component. Also the main window's road to such a window (`abrirVentanaDeTerminal`).
import { createTerminal, nombreDeEsteEquipo } from './terminal-componente.js';
import { avatarNodo, aNodo } from './servidores-piezas.js';
import { hayShell, invoke, platform } from '../../platform/index.js';

export const FUERA_DEL_SHELL = 'La terminal necesita ZOVA Desktop';
export const SIN_SERVIDOR = 'Esta ventana no sabe de qué servidor es';
export const GUARDADA = 'Guardada para tu teléfono (30 min)';
export const NO_GUARDADA = 'No se pudo guardar: la terminal no está conectada';

export async function abrirVentanaDeTerminal(envId, titulo, { llamar = invoke, shell = hayShell } = {}) {
  if (!shell()) throw new Error(FUERA_DEL_SHELL);
  const t = String(titulo ?? '');
  return llamar('abrir_terminal', { envId: String(envId ?? ''), titulo: t || 'Servidor' });
}

export function argumentosDePagina(semilla, href) {
  if (semilla && typeof semilla === 'object' && typeof semilla.env === 'string' && semilla.env) {
    return { env: semilla.env, nombre: typeof semilla.nombre === 'string' && semilla.nombre ? semilla.nombre : 'servidor' };
  }
  let q;
  try { q = new URL(href).searchParams; } catch { q = null; }
  return { env: (q && q.get('env')) || '', nombre: (q && q.get('nombre')) || 'servidor' };
}

export const textoDelModelo = (b) => {
  const n = Array.isArray(b.modelos) ? b.modelos.length : 0;
  return `Open Code · ${n} ${n === 1 ? 'modelo' : 'modelos'} de ZOVA`;
};

// Options (all optional): doc, win, api, term, Terminal, FitAddon, WebSocket, store, timers, on, portapapeles,
// hostInfo (answers host_info: the host name this computer announces itself with).
export async function arrancar(o = {}) {
  const doc = o.doc || globalThis.document;
  const win = o.win || doc.defaultView || globalThis.window;
  const $ = (id) => doc.getElementById(id);
  const estado = (texto, clase) => {
    try {
      const t = $('termTexto');
      if (t) t.textContent = String(texto ?? '');
      const p = $('termPunto');
      if (p) p.className = 'term-punto' + (clase ? ' ' + clase : '');
      const v = $('termVolver');
      if (v) v.hidden = clase === 'viva';
    } catch { /* the state line never fails */ }
  };
  win?.addEventListener?.('error', (e) => estado(`Falló al cargar: ${(e && (e.message || e.error?.message)) || 'error de script'}`, 'muerta'));
  let comp = null;
  try {
    const { env, nombre } = argumentosDePagina(win?.__ZOVA_TERMINAL__, win?.location?.href || '');
    $('termNombre').textContent = nombre;
    const mono = aNodo(doc, avatarNodo(nombre));
    mono.id = 'termMono';
    $('termMono')?.replaceWith(mono);
    if (!env) { estado(SIN_SERVIDOR, 'muerta'); return null; }
    const volver = $('termVolver');
    const guardar = $('termGuardar');
    const portapapeles = o.portapapeles || {
      leer: () => invoke('clipboard_read', {}),
      escribir: (text) => invoke('clipboard_write', { text }),
    };
    const equipo = await nombreDeEsteEquipo({ win, ...(o.hostInfo ? { hostInfo: o.hostInfo } : {}) });
    comp = createTerminal({
      doc, win, contenedor: $('term'), envId: env, nombre, plataforma: 'escritorio', equipo,
      api: o.api, term: o.term, Terminal: o.Terminal, FitAddon: o.FitAddon, WebSocket: o.WebSocket, store: o.store,
      timers: o.timers, on: o.on, abrirExterno: o.abrirExterno || ((u) => platform.openExternal(u)),
      alEstado: estado,
      alAbrir(b) {
        const badge = $('termModelo');
        if (b && b.modelo && badge) {
          badge.textContent = textoDelModelo(b);
          badge.title = `Modelo por defecto: ${b.modelo}`;
          badge.hidden = false;
        }
        const donde = $('termDonde');
        if (donde) donde.textContent = b && b.servidor && b.servidor !== nombre ? String(b.servidor) : '';
      },
      alTomada(por) {
        volver.textContent = 'Recuperar';
        volver.title = `Ahora sigue en ${por}`;
        volver.hidden = false;
      },
      alPerdida() {
        volver.textContent = 'Retomar la conversación';
        volver.hidden = false;
      },
    });
    volver.addEventListener('click', () => {
      const p = volver.textContent.startsWith('Retomar') ? comp.retomarConversacion() : comp.reconectar();
      Promise.resolve(p).catch(() => {});
      volver.hidden = true;
      volver.textContent = 'Reconectar';
      volver.title = '';
    });
    guardar.addEventListener('click', () => {
      if (comp.guardarParaElOtroCuerpo()) estado(GUARDADA, 'cortada');
      else estado(NO_GUARDADA, 'muerta');
    });
    const detener = () => { try { comp?.detener(); } catch { /* already stopped */ } };
    // The native side calls this before the view goes; pagehide covers a page loaded without it.
    if (win) win.__zovaDetenerTerminal = detener;
    win?.addEventListener?.('pagehide', detener);
    // The keys typed in this window are for the terminal: the emulator takes the keyboard when the window
    // opens and whenever the window comes back to the front.
    const enfocar = () => { try { comp?.term?.focus?.(); } catch { /* emulator gone */ } };
    win?.addEventListener?.('focus', enfocar);
    await comp.montar();
    enfocar();
    // Ctrl+Shift+C and Ctrl+Shift+V copy and paste; Ctrl+C stays the interrupt.
    comp.term?.attachCustomKeyEventHandler?.((e) => {
      if (e.type !== 'keydown' || !e.ctrlKey || !e.shiftKey || e.altKey || e.metaKey) return true;
      const k = String(e.key || '').toLowerCase();
      if (k === 'c') {
        const sel = comp.term.getSelection?.() || '';
        if (sel) Promise.resolve(portapapeles.escribir(sel)).catch(() => {});
        e.preventDefault?.();
        return false;
      }
      if (k === 'v') {
        Promise.resolve(portapapeles.leer()).then((t) => { if (typeof t === 'string' && t) comp.pegar(t); }).catch(() => {});
        e.preventDefault?.();
        return false;
      }
      return true;
    });
    return comp;
  } catch (e) {
    estado(`No se pudo abrir: ${(e && e.message) || e}`, 'muerta');
    return comp;
  }
}

// Evaluated by the terminal window's own document only.
if (globalThis.document && globalThis.document.getElementById && globalThis.document.getElementById('term')
  && globalThis.window && globalThis.window.document === globalThis.document) {
  arrancar().catch(() => {});
}
