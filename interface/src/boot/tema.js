// Light, dark or the system's choice, shared with the application's other windows.
export const TEMAS = Object.freeze(['', 'light', 'dark']);
export const AVISO_TEMA = Object.freeze({ '': 'Tema: el del sistema', light: 'Tema: claro', dark: 'Tema: oscuro' });

export function createTema({ doc, cache, platform, setStatus }) {
  function applyTheme(t) {
    const v = t === 'light' || t === 'dark' ? t : '';
    if (v) doc.documentElement.setAttribute('data-theme', v);
    else doc.documentElement.removeAttribute('data-theme');
    try { platform.emit('zova://tema', v || 'sistema'); } catch { /* no shell */ }
    return v;
  }

  async function alCargar() {
    let t;
    try { t = await cache.get('theme'); } catch { t = null; }
    return applyTheme(t);
  }

  async function ciclar() {
    let t;
    try { t = await cache.get('theme'); } catch { t = null; }
    const actual = t === 'light' || t === 'dark' ? t : '';
    const nuevo = TEMAS[(TEMAS.indexOf(actual) + 1) % TEMAS.length];
    try { await cache.set('theme', nuevo); } catch { /* applied anyway */ }
    applyTheme(nuevo);
    setStatus('ok', AVISO_TEMA[nuevo]);
    return nuevo;
  }

  // A choice from the settings: "system" is stored as the empty value the cycle also uses.
  async function elegir(id) {
    const nuevo = id === 'light' || id === 'dark' ? id : '';
    try { await cache.set('theme', nuevo); } catch { /* applied anyway */ }
    applyTheme(nuevo);
    setStatus('ok', AVISO_TEMA[nuevo]);
    return nuevo;
  }

  return { applyTheme, alCargar, ciclar, elegir };
}
