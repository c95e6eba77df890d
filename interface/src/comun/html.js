// Text placed inside HTML markup or a quoted attribute: every character that could open markup is an entity.
const ENTIDADES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

export function escapar(v) {
  return (v === null || v === undefined ? '' : String(v)).replace(/[&<>"']/g, (c) => ENTIDADES[c]);
}
