// Assembly of every tool pack this device can have and its organisation allows, the declaration sent to
// the gateway, and the installation in the agent's registry.
import { existeEnEsteCuerpo } from '../core/cuerpo.js';
import { FABRICAS } from './fabricas.js';

export { RISK, RISK_TITLE, DANGEROUS, ERROR_CLASSES, claseValida } from '../core/protocol.js';
export { existeEnEsteCuerpo, nombreDelCuerpo, appDeClase, IMPOSIBLES } from '../core/cuerpo.js';

// Pack order, and the bridge each needs before it is built.
export const ORDEN_PACKS = [
  ['files', (o) => o.fsApi],
  ['apps', (o) => o.sysApi],
  ['clipboard', (o) => o.sysApi],
  ['web', (o) => o.webApi],
  ['navegador', (o) => o.navegadorApi],
  ['office', () => true],
  ['terminal', (o) => o.shellApi],
  ['git', (o) => o.gitApi],
  ['docker', (o) => o.shellApi],
  ['db', (o) => o.dbApi],
  ['ocr', (o, ctx) => ctx.reconocer],
  ['camara', (o) => o.camaraApi],
  ['compartir', (o) => o.documentoApi],
  ['rag', (o) => o.ragSync],
];

export function createPacks(options = {}) {
  const o = { allowSensitive: false, clase: 'escritorio', ...options };
  const fabricas = o.fabricas || FABRICAS;
  const policy = o.policy || null;
  // A policy that denies "ocr" also switches off the reading ladder's last step.
  const ocrPermitido = !!o.ocrApi && (!policy || policy.packAllowed('ocr'));
  const reconocer = ocrPermitido ? (path, info) => o.ocrApi.leer(path, info) : null;
  const conVivo = !!o.officeApi && Array.isArray(o.officeApps) && o.officeApps.length > 0 && existeEnEsteCuerpo(o.clase, 'office.live');
  const ctx = { ...o, reconocer, conVivo };

  let nombres = ORDEN_PACKS.map(([n]) => n);
  if (Array.isArray(o.enabled) && o.enabled.length) nombres = nombres.filter((n) => o.enabled.includes(n));
  // The body first, so an impossible capability is never registered even without a signed policy.
  nombres = nombres.filter((n) => existeEnEsteCuerpo(o.clase, n));
  if (policy) nombres = nombres.filter((n) => policy.packAllowed(n));

  const out = [];
  for (const [nombre, puente] of ORDEN_PACKS) {
    if (!nombres.includes(nombre) || !puente(o, ctx)) continue;
    const f = fabricas[nombre];
    if (typeof f !== 'function') continue;
    const tools = f(ctx) || [];
    // Tools of a sub-pack the body cannot have (office.live on the phone) never pass.
    for (const t of tools) if (t && existeEnEsteCuerpo(o.clase, (t.opts && t.opts.pack) || nombre)) out.push(t);
  }
  return out;
}

export function declare(tools) {
  return (tools || []).map((t) => {
    const f = (t.spec && t.spec.function) || {};
    return {
      name: f.name,
      pack: t.opts && t.opts.pack,
      risk: (t.opts && t.opts.risk) || 'safe',
      description: f.description || '',
      parameters: f.parameters || { type: 'object', properties: {} },
    };
  });
}

export function installPacks(agent, tools) {
  for (const t of tools || []) agent.registerTool(t.spec, t.exec, t.opts || {});
  return declare(tools);
}
