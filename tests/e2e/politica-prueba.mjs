// The signed policy of the local gateway (end-to-end test and the README's local run): files and office packs
// allowed on ~/Documents (or the folders given), signed with the build folder's test key that the local build trusts.
import fs from 'node:fs';
import crypto from 'node:crypto';

// Canonical JSON: members sorted at every depth, no white space.
export function canonico(v) {
  if (Array.isArray(v)) return '[' + v.map(canonico).join(',') + ']';
  if (v && typeof v === 'object') {
    return '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + canonico(v[k])).join(',') + '}';
  }
  return JSON.stringify(v);
}

export function politicaFirmada(pem, { carpetas = ['~/Documents'] } = {}) {
  const policy = {
    tipo: 'politica', version: 3, schema: 1,
    packs: { files: 'allow', office: 'allow' },
    path_scopes: { allow: carpetas },
    offline: { grace_hours: 24 },
    autonomy: { default: 'auto' },
  };
  const firma = crypto.sign(null, Buffer.from(canonico(policy)), crypto.createPrivateKey(fs.readFileSync(pem)));
  return JSON.stringify({ policy, signature: firma.toString('base64'), cert: null });
}
