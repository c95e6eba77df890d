// Small helpers the chat modules share.

// An element with its class and text; text is always set as text content, never parsed.
export function nodo(doc, tag, clase, texto) {
  const e = doc.createElement(tag);
  if (clase) e.className = clase;
  if (texto !== undefined) e.textContent = texto;
  return e;
}

// Calls a best-effort handler: a throw or a rejected promise is swallowed so presentation never breaks a turn.
export function sinFallo(fn, ...args) {
  if (typeof fn !== 'function') return null;
  try {
    const r = fn(...args);
    if (r && typeof r.catch === 'function') r.catch(() => {});
    return r;
  } catch {
    return null;
  }
}

// Shows or hides a screen or panel. Both the attribute and the class are set, because either one alone
// hides it: whoever shows an element through one of them leaves it hidden by the other.
export function mostrarEl(el, visible) {
  if (!el) return;
  el.hidden = !visible;
  if (visible) el.classList.remove('hidden');
  else el.classList.add('hidden');
}

export const estaVisible = (el) => !!el && !el.hidden && !el.classList.contains('hidden');
