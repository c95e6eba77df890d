// The continuous narration of a turn: every message is said in the order it was written, the next
// audios are prepared while one sounds, an ending that never arrives is given up after a guard
// time, and a silence of HUECO_MS is filled with a bridge. Pure: the caller synthesises and sounds.

export const MODO_ESENCIAL = 'esencial';
export const MODO_ENTERPRISE = 'enterprise';
export const MODOS = [MODO_ESENCIAL, MODO_ENTERPRISE];
export const HUECO_MS = 2500;
export const MAX_PUENTES = 8;
export const MAX_MENSAJES = 16;
export const PREFETCH = 2;
export const ESPERA_MAX_MS = 90000;

const hex8 = (n) => (n >>> 0).toString(16).padStart(8, '0');

// Two 32-bit hashes over the UTF-16 code units; the first is FNV-1a.
export function huella(texto) {
  const t = String(texto ?? '');
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < t.length; i++) {
    const c = t.charCodeAt(i);
    a = Math.imul(a ^ c, 0x01000193) >>> 0;
    b = Math.imul(b ^ ((c << 3) | (c >>> 5)), 0x85ebca6b) >>> 0;
  }
  return hex8(a) + hex8(b);
}

function sid(sesion) {
  const s = sesion === null || sesion === undefined ? 's' : String(sesion);
  return s.replace(/[^A-Za-z0-9]/g, '').slice(0, 20);
}

export function claveMensaje({ sesion = null, turno = 0, parte = 0, voz } = {}) {
  const t = turno || 0;
  const p = parte || 0;
  return p >= 1 ? `n-${sid(sesion)}-${t}-${p}-${voz}` : `n-${sid(sesion)}-${t}-${voz}`;
}

export function clavePuente({ voz, velocidad, texto } = {}) {
  const v = velocidad ? Number(velocidad) : 1.25;
  return `p-${voz}-${Math.round(v * 100)}-${huella(texto)}`;
}

export function esperaMax(texto) {
  const n = String(texto ?? '').length;
  return Math.min(ESPERA_MAX_MS, 4000 + 1000 * Math.ceil(n / 8));
}

const plano = {
  set: (f, ms) => globalThis.setTimeout(f, ms),
  clear: (id) => globalThis.clearTimeout(id),
};

export function createFlujo({ sintetizar, sonar, llenarHueco, onAviso = () => {}, temporizador = plano } = {}) {
  let cola = [];
  let sonando = null;
  let vivo = false;
  let mensajes = 0;
  let puentes = 0;
  let ultimoMensaje = null;
  let ultimoPuente = null;
  let avisado = false;
  let hueco = null;
  let bombeando = false;
  let orden = 0;

  const aviso = (k, t) => { try { onAviso(k, t); } catch { /* status line only */ } };
  const cancelarHueco = () => { if (hueco !== null) { temporizador.clear(hueco); hueco = null; } };

  function preparar() {
    for (const item of cola.slice(0, PREFETCH + 1)) {
      if (item.resultado) continue;
      try {
        item.resultado = Promise.resolve(sintetizar(item)).catch(() => null);
      } catch {
        item.resultado = Promise.resolve(null);
      }
    }
  }

  function armarHueco() {
    cancelarHueco();
    if (!vivo || cola.length || sonando || puentes >= MAX_PUENTES) return;
    hueco = temporizador.set(async () => {
      hueco = null;
      if (!vivo || cola.length || sonando) return;
      const texto = await Promise.resolve().then(() => llenarHueco()).catch(() => null);
      if (!texto || !encolar('puente', texto)) armarHueco();
    }, HUECO_MS);
  }

  function encolar(tipo, texto, extra = {}) {
    const t = String(texto ?? '').trim();
    if (!t) return null;
    if (tipo === 'mensaje') {
      if (t === ultimoMensaje) return null;
      if (mensajes >= MAX_MENSAJES) {
        if (!avisado) {
          avisado = true;
          aviso('warn', `Este turno pasó de ${MAX_MENSAJES} mensajes hablados: la voz se queda con los primeros. El chat los tiene todos.`);
        }
        return null;
      }
      ultimoMensaje = t;
      mensajes++;
    } else {
      if (!vivo || puentes >= MAX_PUENTES || t === ultimoPuente) return null;
      ultimoPuente = t;
      puentes++;
    }
    const item = { ...extra, orden: ++orden, tipo, texto: t };
    cola.push(item);
    cancelarHueco();
    preparar();
    // Real content goes before filler: a bridge not yet sounding is dropped.
    if (tipo === 'mensaje') cola = cola.filter((i) => i === item || i.tipo !== 'puente');
    bombear();
    return item;
  }

  async function bombear() {
    if (bombeando) return;
    bombeando = true;
    try {
      while (cola.length) {
        preparar();
        const cabeza = cola[0];
        // A synthesis that never answers must not silence the rest of the session.
        let espera = null;
        const r = await Promise.race([
          cabeza.resultado,
          new Promise((fin) => { espera = temporizador.set(() => fin(null), esperaMax(cabeza.texto)); }),
        ]);
        temporizador.clear(espera);
        if (cola[0] !== cabeza) continue;
        cola.shift();
        if (!r) continue;
        sonando = cabeza;
        let guardia = null;
        try {
          await Promise.race([
            Promise.resolve().then(() => sonar({ ...cabeza, ...r })).catch(() => {}),
            new Promise((fin) => { guardia = temporizador.set(fin, esperaMax(cabeza.texto)); }),
          ]);
        } finally {
          if (guardia !== null) temporizador.clear(guardia);
        }
        sonando = null;
      }
    } finally {
      bombeando = false;
      sonando = null;
      armarHueco();
    }
  }

  return {
    get vivo() { return vivo; },
    get ocupado() { return !!sonando || cola.length > 0; },
    get pendientes() { return cola.length; },
    get narrados() { return mensajes; },
    get puentesDichos() { return puentes; },
    turnoInicio() {
      vivo = true;
      mensajes = 0;
      puentes = 0;
      ultimoMensaje = null;
      ultimoPuente = null;
      avisado = false;
      armarHueco();
    },
    mensaje: (texto, extra = {}) => encolar('mensaje', texto, extra),
    turnoFin() {
      vivo = false;
      cancelarHueco();
      cola = cola.filter((i) => i.tipo !== 'puente');
    },
    callar() {
      vivo = false;
      cancelarHueco();
      cola = [];
      sonando = null;
    },
  };
}
