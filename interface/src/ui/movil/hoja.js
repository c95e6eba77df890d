// A surface that rises from the bottom on a phone and closes when pulled down, exactly as if its own close
// control had been pressed, so the surface's module does its own clean-up.
import { GESTO, hojaSeCierra, posicionHoja } from './gestos.js';

export const estaVisible = (el) => !!el && !el.hidden && !el.classList.contains('hidden');

export function adoptarComoHoja(el, { alCerrar, doc, bloqueado = () => false, timers = globalThis, ahora = () => Date.now() } = {}) {
  if (!el || !doc || el.dataset.hoja === 'si') return null;
  el.dataset.hoja = 'si';
  el.classList.add('hoja-adoptada');
  const asa = doc.createElement('div');
  asa.className = 'hoja-asa';
  asa.setAttribute('aria-hidden', 'true');
  el.insertBefore(asa, el.firstChild);

  let inicio = null;
  const mover = (y) => { el.style.setProperty('--hoja-y', y + 'px'); };
  const soltar = (e) => {
    if (!inicio) return;
    const dist = Math.max(0, (e.clientY ?? 0) - inicio.y);
    const ms = ahora() - inicio.t;
    inicio = null;
    el.classList.remove('hoja-arrastre');
    if (!hojaSeCierra(dist, ms)) { mover(0); return; }
    el.classList.add('hoja-baja');
    timers.setTimeout(() => {
      el.classList.remove('hoja-baja');
      mover(0);
      // Closed meanwhile through its own toggle: pressing it now would open it again.
      if (!estaVisible(el)) return;
      try { alCerrar?.(); } catch { /* the gesture ends normally */ }
    }, GESTO.hojaCierreMs);
  };
  asa.addEventListener('pointerdown', (e) => {
    if (bloqueado()) return;
    inicio = { y: e.clientY ?? 0, t: ahora() };
    try { asa.setPointerCapture?.(e.pointerId); } catch { /* capture is a comfort */ }
    el.classList.add('hoja-arrastre');
  });
  asa.addEventListener('pointermove', (e) => { if (inicio) mover(posicionHoja((e.clientY ?? 0) - inicio.y)); });
  asa.addEventListener('pointerup', soltar);
  asa.addEventListener('pointercancel', soltar);
  return asa;
}
