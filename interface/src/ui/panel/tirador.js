// The width handle on the agent panel's left edge.
export const PASO_TECLADO = 20;

export function createTirador({ doc, win, panel, id = 'agTirador' } = {}) {
  const el = doc && doc.getElementById(id);
  if (!el || !panel) return null;
  let arrastrando = false;
  // At most one width per frame: the window answers each request by moving, and a queue of stale widths
  // would make the column trail the pointer.
  let ultimoX = null;
  let programado = false;
  const cuadro = (fn) => (win && typeof win.requestAnimationFrame === 'function' ? win.requestAnimationFrame(fn) : setTimeout(fn, 16));

  // Measured from the panel's right edge rather than the window's: while the window widens for the column
  // its inner width grows under the pointer.
  function anchoPara(x) {
    const aside = el.closest ? el.closest('aside') : null;
    const r = aside && aside.getBoundingClientRect ? aside.getBoundingClientRect() : null;
    const derecha = r && r.right > 0 ? r.right : Number(win && win.innerWidth) || 0;
    return derecha - x;
  }

  function enviar() {
    programado = false;
    if (ultimoX === null) return;
    const x = ultimoX;
    ultimoX = null;
    Promise.resolve(panel.setAncho(anchoPara(x))).catch(() => {});
  }

  el.addEventListener('pointerdown', (e) => {
    arrastrando = true;
    doc.body.classList.add('redimensionando');
    try { el.setPointerCapture?.(e.pointerId); } catch { /* capture is a nicety */ }
    e.preventDefault?.();
  });
  el.addEventListener('pointermove', (e) => {
    if (!arrastrando) return;
    ultimoX = e.clientX;
    if (!programado) { programado = true; cuadro(enviar); }
  });
  const fin = (e) => {
    if (!arrastrando) return;
    arrastrando = false;
    doc.body.classList.remove('redimensionando');
    try { el.releasePointerCapture?.(e.pointerId); } catch { /* already released */ }
  };
  el.addEventListener('pointerup', fin);
  el.addEventListener('pointercancel', fin);
  el.addEventListener('keydown', (e) => {
    const d = e.key === 'ArrowLeft' ? PASO_TECLADO : e.key === 'ArrowRight' ? -PASO_TECLADO : 0;
    if (!d) return;
    e.preventDefault();
    Promise.resolve(panel.setAncho(panel.ancho + d)).catch(() => {});
  });
  return { elemento: el };
}
