// The no-access screen: whose problem it is, shown over everything else.
import { mostrarEl } from '../ui/comun/comun.js';

export { mostrarEl };
export const SHELL_ICONO = '⛔';
export const SHELL_TITULO = 'Equipo sin acceso';
export const SHELL_MENSAJE = 'Este equipo fue revocado por tu organización. Contacta a tu administrador.';

export function createPantallaShell({ doc }) {
  const $ = (id) => doc.getElementById(id);

  // Starts nothing and retries nothing.
  function shellMode(mensaje, forma = {}) {
    const f = forma && typeof forma === 'object' ? forma : {};
    mostrarEl($('main'), false);
    mostrarEl($('login'), false);
    // A button of an earlier screen must not outlive it.
    $('shellReintentar')?.remove();
    const icono = $('shellIcon');
    const titulo = $('shellTitle');
    const msg = $('shellMsg');
    if (icono) icono.textContent = f.icono || SHELL_ICONO;
    if (titulo) titulo.textContent = f.titulo || SHELL_TITULO;
    if (msg) msg.textContent = mensaje || SHELL_MENSAJE;
    mostrarEl($('shell'), true);
  }

  return {
    shellMode,
    ocultar: () => mostrarEl($('shell'), false),
    get visible() { const s = $('shell'); return !!s && !s.hidden; },
  };
}
