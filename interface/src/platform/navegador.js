// Bridge of the headless browser that consults portals. The credential goes to the native side only.
import { hayPuente, invoke, textoDeFallo } from './puente.js';

export function createNavegadorApi() {
  if (!hayPuente('navegador')) return null;
  const e = async (cmd, args) => {
    try { return await invoke(cmd, args); } catch (x) { throw x instanceof Error ? x : new Error(textoDeFallo(x)); }
  };
  return {
    consultar: (receta, credencial) => e('navegador_consultar', { receta, credencial }),
    cerrarSesiones: (recetas) => e('navegador_cerrar_sesiones', { recetas }),
  };
}
