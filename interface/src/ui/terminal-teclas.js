// Key helpers shared by the terminal component and the phone's key bar.

// A single letter typed while Control is held becomes its control character; anything else is unchanged.
export function conControl(texto) {
  if (typeof texto !== 'string' || texto.length !== 1) return texto;
  const c = texto.toLowerCase().charCodeAt(0);
  return c >= 97 && c <= 122 ? String.fromCharCode(c - 96) : texto;
}

// Arrow keys as the program in the terminal asked for them: SS3 in application-cursor mode, CSI otherwise.
const FINALES = { arriba: 'A', abajo: 'B', derecha: 'C', izquierda: 'D' };
export function secuenciaFlecha(dir, modoAplicacion) {
  const f = FINALES[dir];
  if (!f) return '';
  return (modoAplicacion ? '\x1bO' : '\x1b[') + f;
}
