import { FICHA } from '../core/panel.js';
import { esCampoDeTexto } from '../ui/comun/comun.js';

// The document's one key listener: the surfaces' own handlers first, then the window's shortcuts.
const toma = (obj, e) => {
  try {
    return !!(obj && typeof obj.tecla === 'function' && obj.tecla(e));
  } catch {
    return false;
  }
};

// o: functions answering the current objects (any may be absent): dictado, narrador, cuenta, ajustes,
// encargos, casos, servidores, historial, panel, panelAgente, agenteActual.
export function createTecladoDeVentana(o = {}) {
  const de = (n) => (typeof o[n] === 'function' ? o[n]() : null);
  const enFicha = () => { const p = de('panel'); return !!(p && p.modo === FICHA); };

  function alternarAgente() {
    const p = de('panel');
    if (enFicha()) { p.cerrar?.({ aMano: true }); return; }
    const actual = de('agenteActual');
    de('panelAgente')?.verAgente?.(actual ?? null);
  }

  function tecla(e) {
    if (toma(de('dictado'), e)) return 'dictado';
    const narrador = de('narrador');
    let callado = false;
    if (e.key === 'Escape' && narrador && narrador.activo) { try { narrador.callar(); callado = true; } catch { /* go on */ } }
    for (const n of ['cuenta', 'ajustes', 'encargos', 'casos', 'servidores']) if (toma(de(n), e)) return n;
    // The history's search field keeps the focus while the arrows and Enter walk its list.
    const h0 = de('historial');
    if (h0 && h0.visible && e.target && e.target.id === 'histQ' && toma(h0, e)) return 'historial';
    if (esCampoDeTexto(e.target) && e.key !== 'Escape') return null;
    const mod = e.metaKey || e.ctrlKey;
    if (mod && (e.key === 'k' || e.key === 'K')) {
      e.preventDefault();
      const h = de('historial');
      if (h) { if (h.visible) h.cerrar?.(); else h.abrir?.(); }
      return 'historial';
    }
    if (toma(de('historial'), e)) return 'historial';
    if (mod && (e.key === 'j' || e.key === 'J')) {
      e.preventDefault();
      alternarAgente();
      return 'agente';
    }
    if (e.key === 'Escape' && enFicha()) { de('panel').cerrar?.({ aMano: true }); return 'panel'; }
    if (e.key === 'Escape' && de('proyectos')?.visible) { de('proyectos').cerrar?.(); return 'proyectos'; }
    return callado ? 'narrador' : null;
  }

  return { tecla, alternarAgente };
}
