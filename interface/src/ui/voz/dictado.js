// Push-to-talk dictation on the composer's microphone button: hold to record, release to stop; only a
// recording in which the computer heard speech goes to the transcription, and the text lands in the
// composer unsent.

const TOPE_MS = 115000;
const PINTA_MS = 500;

export function createDictado({
  doc = globalThis.document, vozApi = null, transport = null, getProyecto = () => null, onAviso = () => {},
  timers = globalThis, ahora = () => Date.now(),
} = {}) {
  let grabando = false;
  let abriendo = false;
  // A release, Escape or cancelled pointer that comes while the microphone is still opening.
  let pendiente = null;
  let t0 = 0;
  let intervalo = null;
  const $ = (id) => doc.getElementById(id);
  const aviso = (k, t) => { try { onAviso(k, t); } catch { /* status line only */ } };
  const mensaje = (e) => (e && e.message) || String(e);

  function detenerCronometro() {
    if (intervalo !== null) { timers.clearInterval(intervalo); intervalo = null; }
  }

  function pintarReloj() {
    const t = $('mic')?.querySelector('.mic-t');
    const s = Math.floor((ahora() - t0) / 1000);
    if (t) t.textContent = `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
    if (ahora() - t0 >= TOPE_MS && grabando) terminar();
  }

  function pintar(estado) {
    const b = $('mic');
    if (b) {
      b.classList.toggle('grabando', estado === 'grabando');
      b.classList.toggle('pensando', estado === 'transcribiendo');
      b.title = estado === 'grabando' ? 'Suelta para transcribir · Esc para cancelar'
        : estado === 'transcribiendo' ? 'Transcribiendo…' : 'Mantén pulsado para dictar';
    }
    detenerCronometro();
    if (estado !== 'grabando') {
      const t = b?.querySelector('.mic-t');
      if (t) t.textContent = '';
      return;
    }
    pintarReloj();
    if (grabando) intervalo = timers.setInterval(pintarReloj, PINTA_MS);
  }

  async function empezar() {
    if (grabando || abriendo || !vozApi) return;
    abriendo = true;
    pendiente = null;
    try {
      await vozApi.iniciar();
    } catch (e) {
      abriendo = false;
      pendiente = null;
      aviso('warn', `No se pudo abrir el micrófono: ${mensaje(e)}`);
      return;
    }
    abriendo = false;
    grabando = true;
    t0 = ahora();
    pintar('grabando');
    // The button was let go before the microphone answered: stop what just started.
    const p = pendiente;
    pendiente = null;
    if (p === 'terminar') await terminar();
    else if (p === 'cancelar') cancelar();
  }

  async function terminar() {
    if (abriendo) { pendiente = pendiente || 'terminar'; return; }
    if (!grabando || !vozApi) return;
    grabando = false;
    pintar('transcribiendo');
    let r;
    try {
      r = await vozApi.detener();
    } catch (e) {
      pintar(null);
      aviso('warn', `No se pudo cerrar el micrófono: ${mensaje(e)}`);
      return;
    }
    if (!r || r.hay_voz !== true) {
      pintar(null);
      aviso('ok', r && r.segundos > 0.3
        ? 'No se oyó voz en esa grabación. Acércate al micrófono e inténtalo otra vez.'
        : 'Mantén pulsado el micrófono mientras hablas.');
      return;
    }
    try {
      const t = await transport.vozTranscribir(r.wav_b64, r.segundos, getProyecto?.() ?? null);
      pintar(null);
      const texto = t && typeof t.texto === 'string' ? t.texto.trim() : '';
      if (!texto) { aviso('ok', 'El dictado no trajo palabras reconocibles.'); return; }
      ponerTexto(texto);
    } catch (e) {
      pintar(null);
      aviso('warn', `No se pudo transcribir: ${mensaje(e)}`);
    }
  }

  function ponerTexto(texto) {
    const input = $('input');
    if (!input) return;
    const previo = String(input.value || '').trim();
    input.value = previo ? `${previo} ${texto}` : texto;
    try { input.focus(); } catch { /* not focusable */ }
    try { input.setSelectionRange(input.value.length, input.value.length); } catch { /* not a text box */ }
    const Ev = doc.defaultView?.Event || globalThis.Event;
    input.dispatchEvent(new Ev('input', { bubbles: true }));
  }

  function cancelar() {
    if (abriendo) { pendiente = 'cancelar'; return; }
    if (!grabando) return;
    grabando = false;
    pintar(null);
    if (vozApi) Promise.resolve().then(() => vozApi.cancelar()).catch(() => {});
  }

  async function montar() {
    const b = $('mic');
    if (!b || !vozApi) return false;
    // A window reloaded mid-dictation left the microphone open: close it first.
    try { await vozApi.cancelar(); } catch { /* nothing was running */ }
    const conf = await Promise.resolve().then(() => transport.vozConfig()).catch(() => null);
    if (!conf || conf.puede_dictar !== true) return false;
    const est = await Promise.resolve().then(() => vozApi.estado()).catch(() => null);
    b.hidden = false;
    if (!est || est.listo !== true) {
      b.disabled = true;
      b.title = (est && est.motivo) || 'Este equipo no puede usar el micrófono.';
      return false;
    }
    b.disabled = false;
    pintar(null);
    b.addEventListener('pointerdown', (ev) => {
      try { b.setPointerCapture(ev.pointerId); } catch { /* capture is a nicety */ }
      empezar();
    });
    b.addEventListener('pointerup', () => { terminar(); });
    b.addEventListener('pointercancel', () => { if (grabando || abriendo) cancelar(); });
    b.addEventListener('contextmenu', (ev) => ev.preventDefault());
    return true;
  }

  return {
    get grabando() { return grabando; },
    montar,
    empezar,
    terminar,
    cancelar,
    tecla(ev) {
      if (ev && ev.key === 'Escape' && (grabando || abriendo)) {
        ev.preventDefault?.();
        cancelar();
        return true;
      }
      return false;
    },
    detenerCronometro,
  };
}
