// The gateway may move an organisation to its own server: only a bare host name is followed, over https,
// and only when the current address does not already contain it.
const ETIQUETA = '[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?';
const HOST = new RegExp(`^${ETIQUETA}(?:\\.${ETIQUETA})*$`, 'i');

// The host name in lower case, or null when the text is anything else (scheme, port, path, user, blanks).
export function hostDesnudo(v) {
  if (typeof v !== 'string') return null;
  const t = v.trim();
  if (!t || t.length > 253 || !HOST.test(t)) return null;
  return t.toLowerCase();
}

function hostDe(base) {
  try {
    return new URL(String(base)).hostname.toLowerCase();
  } catch {
    return null;
  }
}

// {host, destino} when the person must be moved; null when the value is unusable or names this server.
export function destinoDeRedireccion(redirigirA, baseUrl) {
  const host = hostDesnudo(redirigirA);
  if (!host) return null;
  if (host === hostDe(baseUrl)) return null;
  // Already somewhere whose address holds that name (gateway.zova.app for zova.app): stay.
  if (String(baseUrl ?? '').toLowerCase().includes(host)) return null;
  return { host, destino: 'https://' + host };
}
