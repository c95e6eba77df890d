// The number of cases waiting for the person on the launcher and in the tray: an extra that changes nothing
// on screen when it fails.
import { hayComando, invoke } from './index.js';

export async function atencionCasos(n, texto) {
  if (!hayComando('atencion_casos')) return false;
  const cuenta = Math.max(0, Math.trunc(Number(n) || 0));
  try {
    await invoke('atencion_casos', { n: cuenta, texto: texto === undefined || texto === null ? '' : String(texto) });
    return true;
  } catch {
    return false;
  }
}
