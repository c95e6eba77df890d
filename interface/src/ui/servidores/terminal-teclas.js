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

// The phone's key bar, in order: label, what it sends (a text, or a function of the emulator), accessible name.
export const TECLAS = Object.freeze([
  ['Esc', '\x1b'], ['Tab', '\t'], ['Ctrl', null], ['↑', 'arriba'], ['↓', 'abajo'], ['←', 'izquierda'], ['→', 'derecha'],
  ['/', '/'], ['|', '|'], ['-', '-'], ['⏎', '\r', 'Enter'], ['Pegar', null],
]);
const FLECHAS = new Set(['arriba', 'abajo', 'izquierda', 'derecha']);

// Options: doc, contenedor, terminal (the component), haptica, portapapeles ({leer}).
export function montarTeclas({ doc, contenedor, terminal, haptica = null, portapapeles = null } = {}) {
  if (!contenedor) return undefined;
  let ctrlFijo = false;
  const botones = [];
  const leer = portapapeles?.leer || (() => globalThis.navigator?.clipboard?.readText?.());
  const vibrar = (k) => { try { haptica?.[k]?.(); } catch { /* the body may not vibrate */ } };
  const marcar = () => { const b = botones[2]; if (b) { b.classList.toggle('fijo', ctrlFijo); b.setAttribute('aria-pressed', String(ctrlFijo)); } };
  const soltarCtrl = () => { ctrlFijo = false; marcar(); };
  for (const [etiqueta, envia, nombre] of TECLAS) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'tm-tecla';
    b.textContent = etiqueta;
    if (nombre) b.setAttribute('aria-label', nombre);
    // On pointer down, with the default cancelled: the focus and the soft keyboard stay with the terminal.
    b.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      if (etiqueta === 'Ctrl') {
        ctrlFijo = !ctrlFijo;
        marcar();
        vibrar('seleccion');
        return;
      }
      if (ctrlFijo) soltarCtrl();
      if (etiqueta === 'Pegar') {
        Promise.resolve().then(() => leer()).then((t) => { if (typeof t === 'string' && t) terminal.pegar(t); }).catch(() => {});
        return;
      }
      const texto = FLECHAS.has(envia) ? secuenciaFlecha(envia, !!terminal.term?.modes?.applicationCursorKeysMode) : envia;
      terminal.teclear(texto);
    });
    contenedor.appendChild(b);
    botones.push(b);
  }
  return { get ctrlFijo() { return ctrlFijo; }, soltarCtrl, botones };
}
