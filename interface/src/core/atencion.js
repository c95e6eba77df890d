// What a case asks of the person, as the person lives it: states, order, waits against their objectives,
// clocks and the one cases poll of the window. Pure: clocks and timers come in as options.

export const CADENCIA = Object.freeze({ vivo: 5000, sinFoco: 15000, quieto: 60000 });
export const ORDEN = Object.freeze({
  'te-espera': 0, 'tu-equipo': 1, vivo: 2, 'en-cola': 3, pausado: 4, 'otra-persona': 5, fallo: 6, terminado: 7,
});

const TERMINALES = new Set(['done', 'failed', 'canceled', 'expired']);
const RUTA_LISTA = '/api/v1/runtime/missions?alcance=todas&horas=24';
const RUTA_CAMBIOS = '/api/v1/runtime/missions/cambios';
const MAX_ERRORES = 4;

const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function esTerminal(fila) {
  return TERMINALES.has(fila?.status);
}

export function estadoDe(fila) {
  const st = fila?.status;
  if (st === 'failed' || st === 'expired') return 'fallo';
  if (TERMINALES.has(st)) return 'terminado';
  if (st === 'paused_budget') return 'pausado';
  const a = fila?.atencion;
  if (esObjeto(a)) {
    if (a.kind === 'encargo') {
      if (a.en_curso_mio || a.en_curso_otro) return 'vivo';
      return a.mia ? 'tu-equipo' : 'otra-persona';
    }
    return a.mia ? 'te-espera' : 'otra-persona';
  }
  const paso = esObjeto(fila?.paso_actual) ? fila.paso_actual : null;
  if (paso) {
    if (paso.status === 'running' || paso.status === 'claimed') return 'vivo';
    if (paso.status === 'ready') return 'en-cola';
  } else if (st === 'waiting_human') {
    // Older gateways listed only the person's own cases and sent no summary of the wait.
    return 'te-espera';
  }
  return 'vivo';
}

export function esperaMia(fila) {
  const e = estadoDe(fila);
  return e === 'te-espera' || e === 'tu-equipo';
}

// The same gate reopened later (a loop) is another wait, so the time it was entered is part of the key.
export function claveAtencion(fila) {
  const a = fila?.atencion;
  if (!esObjeto(a)) return null;
  return `${fila.id}:${a.step_key ?? ''}:${a.desde_at ?? ''}`;
}

const msDe = (iso) => {
  if (iso === null || iso === undefined || iso === '') return NaN;
  return Date.parse(String(iso));
};

export function segundosDesde(iso, ahoraMs) {
  const t = msDe(iso);
  if (!Number.isFinite(t)) return null;
  return Math.max(0, (ahoraMs - t) / 1000);
}

// No objective, no band: the desktop never invents a threshold the playbook did not declare.
export function franja(seg, objetivo) {
  if (seg === null || seg === undefined || !Number.isFinite(seg)) return null;
  if (!Number.isFinite(objetivo) || objetivo <= 0) return null;
  if (seg <= objetivo) return 'oportuna';
  if (seg <= 2 * objetivo) return 'atrasada';
  return 'critica';
}

export function ordenar(filas, ahoraMs) {
  const espera = (f) => {
    const s = segundosDesde(f?.atencion?.desde_at, ahoraMs);
    return s === null ? -1 : s;
  };
  const creada = (f) => {
    const t = msDe(f?.created_at);
    return Number.isFinite(t) ? t : 0;
  };
  return [...(filas || [])].sort((a, b) => (ORDEN[estadoDe(a)] - ORDEN[estadoDe(b)])
    || (espera(b) - espera(a))
    || (creada(b) - creada(a)));
}

const dos = (n) => String(n).padStart(2, '0');

export function reloj(seg) {
  if (seg === null || seg === undefined || !Number.isFinite(Number(seg))) return '';
  const s = Math.max(0, Math.floor(Number(seg)));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  return h > 0 ? `${h}:${dos(m)}:${dos(r)}` : `${m}:${dos(r)}`;
}

export function duracion(seg) {
  if (seg === null || typeof seg !== 'number' || !Number.isFinite(seg)) return '—';
  const s = Math.max(0, Math.round(seg));
  if (s < 60) return `${s} s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    return s % 60 ? `${m} min ${s % 60} s` : `${m} min`;
  }
  if (s < 86400) {
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return m ? `${h} h ${m} min` : `${h} h`;
  }
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  return h ? `${d} d ${h} h` : `${d} d`;
}

const minutosDe = (hhmm) => {
  const [h, m] = String(hhmm ?? '').split(':');
  return (Number.parseInt(h, 10) || 0) * 60 + (Number.parseInt(m, 10) || 0);
};

// Seconds of [desdeMs, hastaMs] outside working hours, in the computer's local time. Days advance by the
// calendar, so a daylight-saving change makes no day 23 or 25 hours long by mistake.
export function fueraDeJornada(desdeMs, hastaMs, jornada) {
  if (!esObjeto(jornada) || !Number.isFinite(desdeMs) || !Number.isFinite(hastaMs) || hastaMs <= desdeMs) return 0;
  const dias = Array.isArray(jornada.dias) ? new Set(jornada.dias.map(Number)) : new Set([1, 2, 3, 4, 5]);
  const ini = minutosDe(jornada.desde);
  const fin = minutosDe(jornada.hasta);
  const total = (hastaMs - desdeMs) / 1000;
  if (fin <= ini) return 0;
  let dentro = 0;
  const d0 = new Date(desdeMs);
  const dia = new Date(d0.getFullYear(), d0.getMonth(), d0.getDate());
  while (dia.getTime() < hastaMs) {
    const iso = dia.getDay() === 0 ? 7 : dia.getDay();
    if (dias.has(iso)) {
      const a = new Date(dia.getFullYear(), dia.getMonth(), dia.getDate(), 0, ini).getTime();
      const b = new Date(dia.getFullYear(), dia.getMonth(), dia.getDate(), 0, fin).getTime();
      const solape = Math.min(b, hastaMs) - Math.max(a, desdeMs);
      if (solape > 0) dentro += solape / 1000;
    }
    dia.setDate(dia.getDate() + 1);
  }
  return Math.max(0, total - dentro);
}

// The one cases poll of the window: a cheap "what changed" request at a cadence that follows what is live and
// whether the window has the focus, a full list only after a change, and back-off after failures. Polls are
// numbered: an answer that arrives after a newer poll began (or after parar) neither stores nor schedules.
export function createAtencion({
  pedir,
  alCambiar = () => {},
  alDecisionNueva = () => {},
  alFranja = () => {},
  relojMs = () => Date.now(),
  programar = (fn, ms) => setTimeout(fn, ms),
  cancelar = (h) => clearTimeout(h),
  enfocada = () => true,
} = {}) {
  let filas = [];
  let meta = { ahora: null, jornada: null };
  let since = null;
  let timer = null;
  let activo = false;
  let primera = false;
  let errores = 0;
  let offsetMs = 0;
  let numero = 0;
  const vistas = new Set();
  const franjas = new Map();

  const ahoraServidor = () => relojMs() - offsetMs;

  function cadencia() {
    if (!filas.some((f) => !esTerminal(f))) return CADENCIA.quieto;
    let foco;
    try { foco = enfocada() !== false; } catch { foco = true; }
    return foco ? CADENCIA.vivo : CADENCIA.sinFoco;
  }

  function desprogramar() {
    if (timer !== null) { try { cancelar(timer); } catch { /* already gone */ } }
    timer = null;
  }

  function programarSiguiente(ms) {
    desprogramar();
    if (activo) timer = programar(() => { timer = null; vuelta(); }, ms);
  }

  function revisarFranjas(anunciar) {
    const ahora = ahoraServidor();
    for (const f of filas) {
      if (!esperaMia(f)) continue;
      const clave = claveAtencion(f);
      if (!clave) continue;
      const b = franja(segundosDesde(f.atencion.desde_at, ahora), Number(f.atencion.objetivo_s));
      if (!b || franjas.get(clave) === b) continue;
      const habia = franjas.has(clave);
      franjas.set(clave, b);
      if (anunciar && habia && b !== 'oportuna') {
        try { alFranja(f, b); } catch { /* a notice never stops the poll */ }
      }
    }
  }

  function revisarDecisiones() {
    for (const f of filas) {
      if (!esperaMia(f)) continue;
      const clave = claveAtencion(f);
      if (!clave || vistas.has(clave)) continue;
      vistas.add(clave);
      if (!primera) {
        try { alDecisionNueva(f); } catch { /* a notice never stops the poll */ }
      }
    }
    revisarFranjas(!primera);
    primera = false;
  }

  // Stores a full list unless a newer poll began meanwhile; answers whether it was stored.
  async function lista(n) {
    const r = await pedir(RUTA_LISTA);
    if (n !== numero) return false;
    filas = Array.isArray(r?.missions) ? r.missions : [];
    meta = { ahora: r?.ahora ?? null, jornada: esObjeto(r?.jornada) ? r.jornada : null };
    const t = msDe(r?.ahora);
    const local = relojMs();
    offsetMs = r?.ahora && Number.isFinite(t) ? local - t : 0;
    since = r?.ahora ? String(r.ahora) : new Date(local).toISOString();
    revisarDecisiones();
    try { alCambiar(filas, meta); } catch { /* a painter never stops the poll */ }
    return true;
  }

  async function vuelta() {
    if (!activo) return;
    const n = ++numero;
    try {
      if (!since) {
        await lista(n);
      } else {
        const r = await pedir(`${RUTA_CAMBIOS}?since=${encodeURIComponent(since)}&alcance=todas`);
        if (n !== numero) return;
        if (Array.isArray(r?.cambiadas) && r.cambiadas.length > 0) await lista(n);
      }
      if (n !== numero) return;
      errores = 0;
    } catch {
      if (n !== numero) return;
      errores = Math.min(errores + 1, MAX_ERRORES);
    }
    if (n !== numero) return;
    programarSiguiente(cadencia() * (1 + errores));
  }

  function iniciar() {
    if (activo) return;
    activo = true;
    primera = true;
    since = null;
    desprogramar();
    vuelta();
  }

  function parar() {
    activo = false;
    numero++;
    desprogramar();
  }

  async function forzar() {
    desprogramar();
    const n = ++numero;
    try {
      await lista(n);
    } catch { /* the next poll tries again */ }
    if (n !== numero) return;
    if (activo) programarSiguiente(cadencia());
  }

  return {
    get filas() { return filas; },
    get meta() { return meta; },
    get offsetMs() { return offsetMs; },
    get activo() { return activo; },
    cadencia,
    iniciar,
    parar,
    forzar,
    tic() { revisarFranjas(true); },
    ahoraServidor,
  };
}
