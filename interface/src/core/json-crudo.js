// Exact source text of one member of a JSON object text. Signed documents must reach the native
// verifier byte for byte as the gateway wrote them; re-serialising a parsed object is not the same text.

function saltarEspacio(s, i) {
  while (i < s.length && (s[i] === ' ' || s[i] === '\t' || s[i] === '\n' || s[i] === '\r')) i++;
  return i;
}

function finDeTexto(s, i) {
  // s[i] is the opening quote
  i++;
  while (i < s.length) {
    const c = s[i];
    if (c === '\\') i += 2;
    else if (c === '"') return i + 1;
    else i++;
  }
  throw new Error('texto sin cerrar');
}

function finDeValor(s, i) {
  const c = s[i];
  if (c === '"') return finDeTexto(s, i);
  if (c === '{' || c === '[') {
    let prof = 0;
    while (i < s.length) {
      const x = s[i];
      if (x === '"') { i = finDeTexto(s, i); continue; }
      if (x === '{' || x === '[') prof++;
      else if (x === '}' || x === ']') {
        prof--;
        if (prof === 0) return i + 1;
      }
      i++;
    }
    throw new Error('valor sin cerrar');
  }
  let j = i;
  while (j < s.length && !/[\s,}\]]/.test(s[j])) j++;
  if (j === i) throw new Error('valor vacío');
  return j;
}

// Answers the member's source text, undefined when absent, and null when the text is not a JSON
// object or names the member twice (an ambiguous signed document is never handed on).
export function miembroCrudo(texto, nombre) {
  if (typeof texto !== 'string') return null;
  try {
    JSON.parse(texto);
  } catch {
    return null;
  }
  let i = saltarEspacio(texto, 0);
  if (texto[i] !== '{') return null;
  i = saltarEspacio(texto, i + 1);
  let hallado;
  if (texto[i] === '}') return undefined;
  for (;;) {
    const finClave = finDeTexto(texto, i);
    const clave = JSON.parse(texto.slice(i, finClave));
    i = saltarEspacio(texto, finClave);
    i = saltarEspacio(texto, i + 1); // the colon
    const fin = finDeValor(texto, i);
    if (clave === nombre) {
      if (hallado !== undefined) return null;
      hallado = texto.slice(i, fin);
    }
    i = saltarEspacio(texto, fin);
    if (texto[i] === '}') return hallado;
    i = saltarEspacio(texto, i + 1); // the comma
  }
}

// The text to hand to the native verifier for a member: an embedded object as written; a member
// that is itself a JSON text (a string) as the text it holds; null when absent or null.
export function textoFirmable(texto, nombre) {
  const crudo = miembroCrudo(texto, nombre);
  if (crudo === undefined || crudo === 'null') return null;
  if (crudo === null) return undefined;
  if (crudo.startsWith('"')) return JSON.parse(crudo);
  return crudo;
}
