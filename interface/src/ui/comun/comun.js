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

// A moment as the person reads it in this window: Spanish, day and short month, then the time. The engine's
// default (no locale) would follow the system's language, often English and month-first.
export function fechaHora(v) {
  const f = v instanceof Date ? v : new Date(v);
  if (v === null || v === undefined || v === '' || Number.isNaN(f.getTime())) return v === null || v === undefined ? '' : String(v);
  try {
    return f.toLocaleString('es-CO', { day: 'numeric', month: 'short', year: 'numeric', hour: 'numeric', minute: '2-digit' });
  } catch {
    return f.toISOString().slice(0, 16).replace('T', ' ');
  }
}

// A field the person types in: keys pressed there are text, not shortcuts.
const TIPOS_NO_TEXTO = ['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'file'];

export function esCampoDeTexto(t) {
  if (!t || typeof t !== 'object') return false;
  if (t.isContentEditable) return true;
  const tag = String(t.tagName || '').toUpperCase();
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const tipo = String(t.getAttribute?.('type') || t.type || 'text').toLowerCase();
  return !TIPOS_NO_TEXTO.includes(tipo);
}
