// Reference chips and file links reach the system opener only through here. Until the tool packs' one
// opener check is wired, only web and mail addresses pass.
const ESQUEMAS = ['http:', 'https:', 'mailto:'];

export function direccionAbrible(destino) {
  const t = String(destino ?? '').trim();
  if (!t || /[\s\u0000-\u001F\u007F]/.test(t)) return null;
  let u;
  try { u = new URL(t); } catch { return null; }
  if (!ESQUEMAS.includes(u.protocol)) return null;
  if (u.protocol !== 'mailto:' && !u.hostname) return null;
  return t;
}

// abrir(destino) → true when it was handed to the opener.
export function crearAbridor({ platform, juzgar = null, contexto = () => ({}), alRechazo = null }) {
  return async function abrir(destino) {
    let ok = null;
    if (typeof juzgar === 'function') {
      try {
        const r = await juzgar(destino, contexto());
        ok = r && r.ok ? r.destino : null;
        if (!ok && alRechazo && r && r.error) alRechazo(r.error);
      } catch {
        ok = null;
      }
    } else {
      ok = direccionAbrible(destino);
    }
    if (!ok) return false;
    await platform.openExternal(ok);
    return true;
  };
}
