// Base64 both ways, for every layer: the native bridge carries bytes as standard base64.

// Standard base64 to bytes, as the native file read gives them.
export function bytesDeB64(b64) {
  const bin = atob(String(b64 || '').replace(/\s+/g, ''));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// The web view's base64 of raw bytes, built in runs so no single call gets too many arguments.
export function base64DeBytes(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 32768) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
  return btoa(s);
}
