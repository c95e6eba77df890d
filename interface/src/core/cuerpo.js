// The two bodies that share this interface, and what cannot exist in each.
export const IMPOSIBLES = Object.freeze({
  escritorio: Object.freeze([]),
  movil: Object.freeze(['terminal', 'git', 'docker', 'db', 'mcp', 'apps', 'browser', 'office.live', 'office.addins']),
});

export function existeEnEsteCuerpo(clase, pack) {
  const imp = IMPOSIBLES[clase] || IMPOSIBLES.escritorio;
  const p = String(pack ?? '');
  const base = p.split('.')[0];
  return !imp.includes(p) && !imp.includes(base);
}

export const nombreDelCuerpo = (clase) => (clase === 'movil' ? 'teléfono' : 'computador');
// The usage surface declared in every model turn; it feeds accounting, so it never guesses.
export const appDeClase = (clase) => (clase === 'movil' ? 'movil' : 'desktop');
