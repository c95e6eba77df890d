// Reference chips and file links reach the system opener only through the tool packs' one opener check:
// web and mail addresses, or an existing file or folder inside the scopes that is not a program.
import { juzgarApertura } from '../packs/abridor.js';

// contexto: () → {stat, scopes, home, policy} read at each opening; alRechazo (text) tells the person why not.
export function createAbridor({ platform, contexto = () => ({}), alRechazo = null, juzgar = juzgarApertura }) {
  return async function abrir(destino) {
    let r;
    try {
      r = await juzgar(destino, contexto());
    } catch {
      r = null;
    }
    if (!r || !r.ok) {
      if (alRechazo && r && r.error) { try { alRechazo(r.error); } catch { /* told or not, nothing opens */ } }
      return false;
    }
    await platform.openExternal(r.destino);
    return true;
  };
}
