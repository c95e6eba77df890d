// The terminal follows the application's light or dark theme: the page's data-theme, the emulator's palette
// and the theme the coding tool inside the server is seeded with.

export const CLARA = Object.freeze({
  background: '#ffffff', foreground: '#0d1220', cursor: '#2f5bea', cursorAccent: '#ffffff',
  selectionBackground: 'rgba(47, 91, 234, .18)', selectionForeground: '#0d1220',
  black: '#1b2130', red: '#c7282c', green: '#0e7a54', yellow: '#a45b00', blue: '#1f4fd8', magenta: '#8b3fc9',
  cyan: '#0d7490', white: '#5b6478', brightBlack: '#6b7488', brightRed: '#e02424', brightGreen: '#0e9f6e',
  brightYellow: '#d97706', brightBlue: '#2f5bea', brightMagenta: '#a855f7', brightCyan: '#0e8fae', brightWhite: '#0d1220',
});

export const OSCURA = Object.freeze({
  background: '#0b0d13', foreground: '#eef1f7', cursor: '#5b8bff', cursorAccent: '#0b0d13',
  selectionBackground: 'rgba(91, 139, 255, .28)', selectionForeground: '#eef1f7',
  black: '#262d3d', red: '#ff6b6b', green: '#2ecb8f', yellow: '#f0a33c', blue: '#5b8bff', magenta: '#c08bff',
  cyan: '#4dd4e8', white: '#c3cad8', brightBlack: '#8b94a8', brightRed: '#ff9090', brightGreen: '#5fe0ad',
  brightYellow: '#ffc06a', brightBlue: '#84a9ff', brightMagenta: '#d4aaff', brightCyan: '#7fe3f2', brightWhite: '#ffffff',
});

const CONSULTA = '(prefers-color-scheme: dark)';

function sistemaOscuro(win) {
  try { return !!(win && win.matchMedia && win.matchMedia(CONSULTA).matches); } catch { return false; }
}

export function esOscuro(ajuste, win = globalThis.window) {
  if (ajuste === 'dark') return true;
  if (ajuste === 'light') return false;
  return sistemaOscuro(win);
}

export function aplicar(ajuste, doc, win = doc && doc.defaultView) {
  const raiz = doc && doc.documentElement;
  if (raiz) {
    if (ajuste === 'light' || ajuste === 'dark') raiz.setAttribute('data-theme', ajuste);
    else raiz.removeAttribute('data-theme');
  }
  return esOscuro(ajuste, win) ? OSCURA : CLARA;
}

export function temaDeOpenCode(ajuste, win = globalThis.window) {
  return esOscuro(ajuste, win) ? 'opencode' : 'github-light';
}

// Reports (palette, setting) once the stored setting is read and on every change; answers the function that
// stops following, whose `listo` promise settles after the first report. `on` is the shell's event
// subscription (answers its own unsubscribe), absent outside the shell.
export function seguir(alCambiar, store, doc, { on = null, win = doc && doc.defaultView } = {}) {
  let activo = true;
  let porEvento = false;
  const informar = (a) => { if (activo) alCambiar(aplicar(a, doc, win), a); };
  const listo = Promise.resolve()
    .then(() => (store && typeof store.get === 'function' ? store.get('theme') : null))
    .catch(() => null)
    // A change announced while the store was being read is newer than what the store held.
    .then((v) => { if (!porEvento) informar(v === 'light' || v === 'dark' ? v : null); });
  let quitarEvento = null;
  if (typeof on === 'function') {
    try {
      quitarEvento = on('zova://tema', (p) => { porEvento = true; informar(p === 'light' || p === 'dark' ? p : null); });
    } catch { quitarEvento = null; }
  }
  let mq = null;
  const alSistema = () => {
    const raiz = doc && doc.documentElement;
    if (raiz && !raiz.hasAttribute('data-theme')) informar(null);
  };
  try {
    mq = win && win.matchMedia ? win.matchMedia(CONSULTA) : null;
    mq?.addEventListener?.('change', alSistema);
  } catch { mq = null; }
  const parar = () => {
    activo = false;
    try { if (typeof quitarEvento === 'function') quitarEvento(); } catch { /* ignored */ }
    try { mq?.removeEventListener?.('change', alSistema); } catch { /* ignored */ }
  };
  parar.listo = listo;
  return parar;
}
