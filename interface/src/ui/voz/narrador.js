// The agent's voice: recorded clips tied to the turn's events (free), and synthesised narration of
// what the agent wrote — the final answer ("esencial") or every message, chained ("enterprise").
// Every narration is stored before it sounds and played natively when the computer can, otherwise
// in the web view from its bytes.
import { disparadorDe, elegir } from './narracion-clips.js';
import { createFlujo, claveMensaje, clavePuente, MODO_ESENCIAL, MODO_ENTERPRISE, MODOS } from './narracion-flujo.js';
import { componerPuente } from './narracion-puentes.js';
import { fuenteDeRecurso, fuenteDeBytes } from './audio-fuente.js';
import { base64DeBytes } from '../../comun/base64.js';

export const MIN_TURNO_MS = 3000;
export const MAX_POR_TURNO = 4;
export const MAX_POR_TURNO_ENTERPRISE = 14;
const VOL_NARRACION = 0.85;
const VOL_SUSURRO = 0.45;
const VOL_ACUSE = 0.8;
const TURNO_LARGO_MS = 20000;

const CAUSAS = {
  1: 'la reproducción se abortó',
  2: 'fallo de red al leer el audio',
  3: 'el audio no se pudo decodificar',
  4: 'la fuente no existe o el sistema no la sirve',
};

// 10 ms of silence: 80 samples of 128, 8 kHz, 8-bit, mono.
function wavSilencio() {
  const b = [];
  const txt = (s) => { for (const ch of s) b.push(ch.charCodeAt(0)); };
  const u32 = (v) => { b.push(v & 255, (v >>> 8) & 255, (v >>> 16) & 255, (v >>> 24) & 255); };
  const u16 = (v) => { b.push(v & 255, (v >>> 8) & 255); };
  txt('RIFF'); u32(36 + 80); txt('WAVEfmt '); u32(16); u16(1); u16(1); u32(8000); u32(8000); u16(1); u16(8);
  txt('data'); u32(80);
  for (let i = 0; i < 80; i++) b.push(128);
  return 'data:audio/wav;base64,' + base64DeBytes(Uint8Array.from(b));
}
export const SONIDO_DESBLOQUEO = wavSilencio();

const mensajeDe = (e) => (e && e.message) || String(e);

export function createNarrador({
  doc = globalThis.document, crearAudio = null, onAviso = () => {}, transport = null, audioApi = null,
  onNarracion = () => {}, azar = Math.random, ahora = () => Date.now(), temporizador = undefined,
  fetchImpl = globalThis.fetch, URLImpl = globalThis.URL,
} = {}) {
  let voz = null;
  let velocidad = null;
  let clips = [];
  let activo = false;
  let ultimoClip = null;
  let dichos = 0;
  let t0 = 0;
  let elemento = null;
  let sonando = null; // {fin} while the web view sounds something
  let falloReportado = false;
  let desbloqueado = false;
  let colaClips = [];
  let modo = MODO_ESENCIAL;
  let sesion = null;
  let turno = 0;
  let parte = 0;
  let ultimoDisparador = null;
  const nativos = new Map();
  let suscrito = false;
  let esNarracion = false;
  let falloSintesis = false;
  let ultimoPaso = null;
  let tPaso = 0;
  let plan = null;
  let giro = 0;
  // Bumped by callar, apagar and a new turn: a narration that arrives late is stored, never played.
  let generacion = 0;

  const aviso = (k, t) => { try { onAviso(k, t); } catch { /* status line only */ } };
  const audio = () => {
    if (!elemento) elemento = crearAudio ? crearAudio() : doc.createElement('audio');
    return elemento;
  };

  function reportar(a, detalle) {
    if (falloReportado) return;
    falloReportado = true;
    const codigo = (a && a.error && a.error.code) || 0;
    const src = a && a.src ? String(a.src) : '';
    const origen = src ? (src.split(':')[0] || '?') : 'sin fuente';
    const d = detalle || CAUSAS[codigo] || 'causa desconocida';
    aviso('warn', `No se pudo reproducir el audio del asistente en este equipo (${d}; origen ${origen}; código ${codigo}). La voz queda en silencio; el chat sigue igual.`);
  }

  function soltar(a) {
    a.onended = null;
    a.onerror = null;
  }

  // Sounds one source on the shared element; `alFin` runs once whatever ends it.
  function sonarFuente(src, volumen, alFin) {
    const a = audio();
    soltar(a);
    let hecho = false;
    const fin = () => {
      if (hecho) return;
      hecho = true;
      soltar(a);
      if (sonando === actual) sonando = null;
      try { alFin?.(); } catch { /* the caller's own */ }
    };
    const actual = { fin };
    sonando = actual;
    try {
      a.onended = fin;
      a.onerror = () => { reportar(a, null); fin(); };
      a.src = src;
      a.load?.();
      a.volume = volumen;
      const p = a.play();
      // A sound silenced or replaced on purpose rejects its pending play(): that is no failure.
      if (p && typeof p.catch === 'function') p.catch((e) => { if (sonando === actual) reportar(a, e && e.name); fin(); });
    } catch (e) {
      reportar(a, e && e.name);
      fin();
    }
  }

  function sonarMemoria(b64, volumen, alFin) {
    const f = fuenteDeBytes(b64, { URLImpl });
    sonarFuente(f.src, volumen, () => { f.liberar(); alFin?.(); });
  }

  function suscribir() {
    if (suscrito || !audioApi?.alTerminar) return;
    suscrito = true;
    audioApi.alTerminar((id) => {
      const f = nativos.get(id);
      nativos.delete(id);
      if (f) { try { f(); } catch { /* the caller's own */ } }
    });
  }

  // Native playback of a stored narration, else its bytes in the web view. False when nothing sounds.
  async function reproducirClave(clave, volumen, alFin) {
    if (!audioApi) return false;
    try {
      const id = await audioApi.reproducir(clave, volumen);
      if (typeof id === 'number') {
        suscribir();
        nativos.set(id, alFin || (() => {}));
        return true;
      }
    } catch { /* try the web view */ }
    try {
      const b64 = await audioApi.leer(clave);
      if (!b64) return false;
      sonarMemoria(b64, volumen, alFin);
      return true;
    } catch {
      return false;
    }
  }

  function siguienteClip() {
    if (sonando || flujo.ocupado || !colaClips.length || !voz) return;
    const clip = colaClips.shift();
    const volumen = clip.tipo === 'susurro' ? VOL_SUSURRO : VOL_ACUSE;
    const reserva = { fin: () => {} };
    sonando = reserva;
    fuenteDeRecurso(`./voz/${voz}/${clip.id}.mp3`, { fetchImpl, URLImpl }).then((f) => {
      if (sonando !== reserva) { f.liberar(); return; }
      sonando = null;
      sonarFuente(f.src, volumen, () => { f.liberar(); siguienteClip(); });
    }).catch(() => { if (sonando === reserva) sonando = null; });
  }

  function silenciarSusurros() {
    colaClips = [];
    if (sonando && !esNarracion) {
      const a = elemento;
      sonando = null;
      if (a) { soltar(a); try { a.pause(); } catch { /* nothing to pause */ } }
    }
  }

  function decir(disparador, { inmediato = false, ignorarCorto = false } = {}) {
    if (!activo || !disparador) return null;
    if (!inmediato) {
      if (!ignorarCorto && ahora() - t0 < MIN_TURNO_MS) return null;
      if (dichos >= (modo === MODO_ENTERPRISE ? MAX_POR_TURNO_ENTERPRISE : MAX_POR_TURNO)) return null;
    }
    const clip = elegir(clips, disparador, ultimoClip, azar);
    if (!clip) return null;
    ultimoClip = clip.id;
    dichos++;
    colaClips.push(clip);
    siguienteClip();
    return clip.id;
  }

  async function sintetizar(item) {
    if (!activo || !transport || !voz) return null;
    try {
      if (item.tipo === 'puente') {
        const clave = clavePuente({ voz, velocidad, texto: item.texto });
        if (audioApi && await audioApi.leer(clave)) return { clave, texto: item.texto };
        const r = await transport.vozNarrar(item.texto, voz, sesion, velocidad, { tipo: 'puente', parte: 0 });
        if (!r || r.omitida || !r.audio_b64) return null;
        await audioApi?.guardar(clave, r.audio_b64);
        return { clave, texto: item.texto, b64: r.audio_b64 };
      }
      const clave = claveMensaje({ sesion: item.sesion ?? sesion, turno: item.turno ?? turno, parte: item.parte, voz });
      const r = await transport.vozNarrar(item.texto, voz, item.sesion ?? sesion, velocidad, { tipo: 'mensaje', parte: item.parte });
      if (!r || r.omitida || !r.audio_b64) return null;
      await audioApi?.guardar(clave, r.audio_b64);
      const texto = r.texto || item.texto;
      try { onNarracion({ clave, texto, indice: item.indice }); } catch { /* the chat's own */ }
      return { clave, texto, b64: r.audio_b64 };
    } catch (e) {
      if (!falloSintesis) {
        falloSintesis = true;
        aviso('warn', `No se pudo generar la narración de voz: ${mensajeDe(e)}. El chat sigue igual.`);
      }
      return null;
    }
  }

  function sonar(item) {
    return new Promise((resolver) => {
      silenciarSusurros();
      esNarracion = true;
      let hecho = false;
      const fin = () => {
        if (hecho) return;
        hecho = true;
        esNarracion = false;
        resolver();
      };
      reproducirClave(item.clave, VOL_NARRACION, fin).then((ok) => {
        if (ok) return;
        if (item.b64) sonarMemoria(item.b64, VOL_NARRACION, fin);
        else fin();
      }).catch(fin);
    });
  }

  function llenarHueco() {
    if (!activo) return null;
    const p = componerPuente({ paso: ultimoPaso, edadPaso: ahora() - tPaso, plan, gire: giro++ });
    if (p.familia !== 'generico') return p.texto;
    const largo = ahora() - t0 > TURNO_LARGO_MS;
    const clip = decir(largo ? 'casi' : (ultimoDisparador || 'casi'), { ignorarCorto: true });
    return clip ? null : p.texto;
  }

  const flujo = createFlujo({
    sintetizar, sonar, llenarHueco, onAviso: aviso,
    ...(temporizador ? { temporizador } : {}),
  });

  function callar() {
    generacion++;
    colaClips = [];
    flujo.callar();
    // Whoever waits on a sound hears its end now, instead of after its guard time.
    const pendientes = [...nativos.values()];
    nativos.clear();
    for (const f of pendientes) { try { f(); } catch { /* the caller's own */ } }
    // Sent now, not on a later tick: the native side runs commands in order, and a stop sent after the
    // narration that follows this silence would kill that narration.
    if (audioApi) {
      try { Promise.resolve(audioApi.parar()).catch(() => {}); } catch { /* nothing was playing */ }
    }
    const a = elemento;
    const actual = sonando;
    sonando = null;
    esNarracion = false;
    if (a) { soltar(a); try { a.pause(); } catch { /* nothing to pause */ } }
    if (actual) { try { actual.fin(); } catch { /* the caller's own */ } }
  }

  async function narrar(texto, sessionId, n) {
    if (!activo || !transport || !texto) return null;
    if (modo === MODO_ENTERPRISE) {
      return mensaje(texto, { sessionId, turno: n }) === null ? null : { encolado: true };
    }
    const g = generacion;
    const clave = claveMensaje({ sesion: sessionId, turno: n, voz });
    try {
      const r = await transport.vozNarrar(texto, voz, sessionId, velocidad, { tipo: 'mensaje', parte: 0 });
      if (!r || r.omitida || !r.audio_b64) return null;
      await audioApi?.guardar(clave, r.audio_b64);
      const dicho = r.texto || texto;
      if (g === generacion && activo) {
        callar();
        if (!(await reproducirClave(clave, VOL_NARRACION))) sonarMemoria(r.audio_b64, VOL_NARRACION);
      }
      try { onNarracion({ clave, texto: dicho }); } catch { /* the chat's own */ }
      return { clave, texto: dicho };
    } catch (e) {
      aviso('warn', `No se pudo generar la narración de voz: ${mensajeDe(e)}. El chat sigue igual.`);
      return null;
    }
  }

  function mensaje(texto, { indice, sessionId, turno: t } = {}) {
    if (!activo || modo !== MODO_ENTERPRISE || !texto) return null;
    if (sessionId !== undefined && sessionId !== null) sesion = sessionId;
    if (t !== undefined && t !== null) turno = t;
    const item = flujo.mensaje(texto, { parte: parte + 1, indice, sesion, turno });
    if (!item) return null;
    parte++;
    return parte;
  }

  return {
    get activo() { return activo; },
    get vozActual() { return voz; },
    get dichosEnTurno() { return dichos; },
    get modo() { return modo; },
    get hablando() { return flujo.ocupado; },
    get puentesDichos() { return flujo.puentesDichos; },
    get mensajesNarrados() { return flujo.narrados; },
    configurar({ voz: v, catalogo, velocidad: vel, modo: m } = {}) {
      if (v !== undefined) voz = v ? String(v) : null;
      if (vel !== undefined) velocidad = vel && Number(vel) ? Number(vel) : null;
      if (catalogo !== undefined) clips = catalogo && Array.isArray(catalogo.clips) ? catalogo.clips : [];
      if (m !== undefined) {
        modo = MODOS.includes(m) ? m : MODO_ESENCIAL;
        if (modo !== MODO_ENTERPRISE) flujo.callar();
      }
      activo = !!voz && clips.length > 0;
      return activo;
    },
    comprobarFuente: () => true,
    desbloquear() {
      if (desbloqueado) return;
      desbloqueado = true;
      try {
        const a = audio();
        // The window's content policy admits in-memory addresses for media, not data addresses.
        a.src = fuenteDeBytes(SONIDO_DESBLOQUEO.split(',')[1], { URLImpl, tipo: 'audio/wav' }).src;
        a.volume = 0;
        const p = a.play();
        if (p && typeof p.then === 'function') p.then(() => { try { if (!sonando) a.pause(); } catch { /* ignored */ } }, () => {});
      } catch { /* a refused unlock is retried by nothing: later sounds report */ }
    },
    turnoInicio(sessionId, n) {
      if (!activo) return;
      generacion++;
      dichos = 0;
      t0 = ahora();
      ultimoClip = null;
      parte = 0;
      falloSintesis = false;
      ultimoPaso = null;
      tPaso = 0;
      plan = null;
      if (sessionId !== undefined && sessionId !== null) sesion = sessionId;
      if (n !== undefined && n !== null) turno = n;
      if (modo === MODO_ENTERPRISE) flujo.turnoInicio();
      decir('turno_inicio', { inmediato: true });
    },
    decir,
    evento(ev) {
      if (!ev || typeof ev !== 'object') return null;
      if (ev.type === 'step' && ev.status === 'running' && ev.label) { ultimoPaso = String(ev.label); tPaso = ahora(); }
      if (ev.type === 'plan') plan = ev;
      const d = disparadorDe(ev);
      if (!d) return null;
      ultimoDisparador = d;
      return decir(d);
    },
    mensaje,
    finTurno() {
      flujo.turnoFin();
      silenciarSusurros();
    },
    tictac() {
      if (activo && t0 && ahora() - t0 > TURNO_LARGO_MS) return decir('casi');
      return null;
    },
    callar,
    narrar,
    async reescuchar(clave) {
      callar();
      return reproducirClave(clave, VOL_NARRACION);
    },
    apagar() {
      callar();
      activo = false;
    },
  };
}
