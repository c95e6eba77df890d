// The one place where the escaped markup of the cases surfaces becomes nodes. It is parsed inert in a template
// and anything live (scripts, frames, inline handlers, inline styles, script addresses) is dropped before it
// reaches the page, so a value that escaped its escaping still cannot act.
const PROHIBIDOS = 'script,iframe,frame,object,embed,style,link,meta,base,form';
const DIRECCIONES = new Set(['href', 'src', 'action', 'formaction', 'xlink:href', 'poster', 'srcset']);
const SEGURA = /^\s*(https?:|mailto:|data:image\/(png|jpeg|gif|webp);|#)/i;

export function aNodos(doc, html) {
  const t = doc.createElement('template');
  t.innerHTML = html === null || html === undefined ? '' : String(html);
  const f = t.content;
  for (const e of f.querySelectorAll(PROHIBIDOS)) e.remove();
  for (const e of f.querySelectorAll('*')) {
    for (const a of [...e.attributes]) {
      const n = a.name.toLowerCase();
      if (n.startsWith('on') || n === 'style' || n === 'srcdoc') e.removeAttribute(a.name);
      else if (DIRECCIONES.has(n) && !SEGURA.test(a.value)) e.removeAttribute(a.name);
    }
  }
  return f;
}

export function pintarMarcado(el, html) {
  if (!el) return;
  el.replaceChildren(aNodos(el.ownerDocument, html));
}
