// The steps of a session's start that stand on their own: the vault's self-test, the probe of a server the
// organisation moved to, and painting who is signed in. Each takes what it reads and calls as explicit inputs.

// The keyring may sit behind a prompt of the system's (or not answer at all for a while): the window says what
// it waits for instead of staying empty. Shown only when the check outlives ESPERA_LLAVERO_MS.
export const ESPERANDO_LLAVERO = 'Esperando el llavero del sistema…';
export const ESPERANDO_LLAVERO_MSG = 'ZOVA guarda tu sesión en el llavero del sistema. Si el sistema te pide la contraseña del llavero, escríbela en su ventana.';
export const ESPERA_LLAVERO_MS = 400;
export const SONDA_MS = 10000;

async function silencio(f) { try { return await f(); } catch { return undefined; } }

// The vault's self-test before any credential is read; a keyring that keeps it waiting is said so on screen.
export async function comprobarBoveda({ store, timers, shellMode, ocultarShell }) {
  if (typeof store.check !== 'function') return { ok: true };
  let esperando = false;
  const t = timers.setTimeout(() => {
    esperando = true;
    shellMode(ESPERANDO_LLAVERO_MSG, { icono: '⏳', titulo: ESPERANDO_LLAVERO });
  }, ESPERA_LLAVERO_MS);
  try {
    return await silencio(() => store.check());
  } finally {
    timers.clearTimeout(t);
    if (esperando) ocultarShell?.();
  }
}

// A server answers its health address within a few seconds, or counts as down.
export async function sondaViva({ fetchImpl, timers }, destino) {
  const f = fetchImpl || globalThis.fetch;
  const ctl = typeof AbortController === 'function' ? new AbortController() : null;
  const t = ctl ? timers.setTimeout(() => ctl.abort(), SONDA_MS) : null;
  try {
    const r = await f(destino + '/health', { method: 'GET', signal: ctl ? ctl.signal : undefined });
    return !!(r && r.ok);
  } catch {
    return false;
  } finally {
    if (t !== null) timers.clearTimeout(t);
  }
}

// Who is signed in, in the header, the account menu and the cost badge the organisation allows.
export function pintarIdentidad({ doc, cuenta, ui }, me) {
  const $ = (id) => doc.getElementById(id);
  const nombre = me.full_name || me.email || '';
  const who = $('who');
  if (who) who.textContent = nombre;
  const org = $('org');
  if (org) org.textContent = (me.tenant && me.tenant.display_name) || '';
  silencio(() => cuenta()?.identidad?.(nombre));
  silencio(() => ui.enableCostBadge?.(!!(me.tenant && me.tenant.show_session_cost)));
}

// The composer takes text only from a person the organisation lets use the runtime.
export function activarComposer(doc, activo) {
  const $ = (id) => doc.getElementById(id);
  for (const id of ['input', 'send']) { const el = $(id); if (el) el.disabled = !activo; }
}
