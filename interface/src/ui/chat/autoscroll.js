// The chat follows its end only while the person is at the end; reading above is never interrupted.
const UMBRAL_PX = 120;

export function createAutoscroll({ chat, doc = globalThis.document, avisar = null, esMovil = null } = {}) {
  if (!chat) {
    const nada = () => {};
    nada.pegado = () => true;
    return nada;
  }
  let pegado = true;
  let boton = null;

  const conAviso = () => {
    if (avisar !== null && avisar !== undefined) return Boolean(avisar);
    try {
      return typeof esMovil === 'function' && esMovil() === true;
    } catch {
      return false;
    }
  };

  const medir = () => chat.scrollHeight - chat.scrollTop - chat.clientHeight < UMBRAL_PX;

  function ocultarBoton() {
    if (boton) boton.hidden = true;
  }

  function irAlFinal() {
    chat.scrollTop = chat.scrollHeight;
    pegado = true;
    ocultarBoton();
  }

  function mostrarBoton() {
    if (!boton) {
      boton = doc.createElement('button');
      boton.type = 'button';
      boton.className = 'nuevas';
      boton.textContent = '↓ Nuevas';
      boton.addEventListener('click', irAlFinal);
      // Hung on the chat's container so it does not scroll away with the messages.
      (chat.parentElement ?? doc.body).appendChild(boton);
    }
    boton.hidden = false;
  }

  chat.addEventListener('scroll', () => {
    pegado = medir();
    if (pegado) ocultarBoton();
  });

  function abajo(forzar) {
    if (forzar || pegado) irAlFinal();
    else if (conAviso()) mostrarBoton();
  }
  abajo.pegado = () => pegado;
  return abajo;
}
