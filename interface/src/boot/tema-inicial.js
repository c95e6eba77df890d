// The palette the page wears, settled before its first paint. `data-theme` holds the person's choice
// (light, dark, or none for the system's); `data-tema` holds what that choice means now: "oscuro" when the
// person chose dark, or chose nothing and the system is dark, else "claro". The style sheets key their dark
// palette on `data-tema` alone, so the palette is written once. A plain script in the head, ahead of the
// style sheets, runs before anything is painted; it follows the system and the choice from then on.
(function temaInicial(win) {
  const raiz = win.document.documentElement;
  let sistema = null;
  try { sistema = win.matchMedia('(prefers-color-scheme: dark)'); } catch { sistema = null; }
  function poner() {
    const eleccion = raiz.getAttribute('data-theme');
    const oscuro = eleccion === 'dark' || (eleccion !== 'light' && !!sistema?.matches);
    raiz.setAttribute('data-tema', oscuro ? 'oscuro' : 'claro');
  }
  poner();
  try { sistema?.addEventListener('change', poner); } catch { /* the system's choice is read once */ }
  // Whoever sets the choice, the palette follows before the next frame (observers run before painting).
  try {
    new win.MutationObserver(poner).observe(raiz, { attributes: true, attributeFilter: ['data-theme'] });
  } catch { /* no observer: the choice is read once */ }
})(window);
