// The front application's name and window title come from other programs: they reach the model's context
// without control characters and cut to a fixed length.
export const MAX_APP = 80;
export const MAX_TITULO = 160;

export function textoDeFuera(v, max) {
  if (v === undefined || v === null) return '';
  // eslint-disable-next-line no-control-regex -- control characters are exactly what is looked for
  const limpio = String(v).replace(/[\u0000-\u001F\u007F-\u009F\u2028\u2029]+/g, ' ').replace(/\s+/g, ' ').trim();
  const cps = Array.from(limpio);
  return cps.length > max ? cps.slice(0, max - 1).join('') + '…' : limpio;
}

function partes(ctx) {
  if (!ctx || typeof ctx !== 'object') return null;
  const app = textoDeFuera(ctx.app, MAX_APP);
  if (!app) return null;
  return { app, title: textoDeFuera(ctx.title, MAX_TITULO) };
}

// For the local agent loop.
export function contextoParaModelo(ctx) {
  const p = partes(ctx);
  if (!p) return null;
  let t = `Contexto del equipo: el usuario tiene abierta la aplicación «${p.app}»`;
  if (p.title) t += ` con la ventana «${p.title}»`;
  return t + '. Úsalo solo si es relevante para lo que pide.';
}

// For the mission's turns.
export function contextoDeMision(ctx) {
  const p = partes(ctx);
  if (!p) return null;
  return `App activa: ${p.app}` + (p.title ? ` — ventana «${p.title}»` : '');
}

export const MAX_NOMBRE = 120;

// Names from the gateway (person, organisation) and the computer's label as the system prompt receives them.
export function identidadParaModelo(me, osLabel) {
  const limpio = (v) => (v === undefined || v === null ? v : textoDeFuera(v, MAX_NOMBRE));
  const user = me && typeof me === 'object' ? { ...me, full_name: limpio(me.full_name), email: limpio(me.email) } : null;
  const t = user && user.tenant && typeof user.tenant === 'object' ? user.tenant : null;
  const tenant = t ? { ...t, display_name: limpio(t.display_name), name: limpio(t.name) } : null;
  if (user) user.tenant = tenant;
  return { user, tenant, osLabel: textoDeFuera(osLabel, MAX_NOMBRE) };
}
