// Where this device stands on the gateway's update ladder. The gateway decides; this only paints the rung,
// runs the install when asked, and empties the action ledger before the blocking screen settles.
import { nodo, mostrarEl, estaVisible } from '../comun/comun.js';

export const MANUAL = (base) => String(base || '').replace(/\/+$/, '') + '/download/';
export const ESPERA_TURNO_MS = 1500;
export const ACT = Object.freeze({
  degradado: 'Esta versión no puede aplicar los controles que tu organización activó. Actualiza para recuperar tus capacidades.',
  bloqueante: 'Tu equipo necesita actualizarse para seguir trabajando.',
  alDia: 'Ya tienes la versión más reciente.',
  nadaQue: (m) => `No había nada que instalar (${m || 'sin motivo'}).`,
  noSeActualizo: 'No se pudo actualizar: ',
  // The system's own text (often English) goes on its own line, after the sentence.
  fallo: (t) => `No se pudo actualizar:\n${t}`,
  tituloBloqueo: 'Actualiza para seguir trabajando',
  subidos: (n) => `Se subieron ${n} registros pendientes de tu bitácora.`,
  noSubidos: (n) => `No se pudieron subir ${n} registros de tu bitácora; no se han borrado y viajarán cuando haya conexión.`,
});

const txt = (v) => (v === undefined || v === null ? '' : String(v));
const objeto = (v) => v && typeof v === 'object' && !Array.isArray(v);

export function estadoDe(decision, pospuesta) {
  const d = decision;
  if (!objeto(d)) return 'ninguno';
  if (d.degradado === true) return 'degradado';
  if (d.bloqueado === true) return 'bloqueante';
  if (!d.version) return 'ninguno';
  if (pospuesta !== null && pospuesta !== undefined && txt(d.version) === txt(pospuesta) && d.exigencia !== 'obligatoria') return 'ninguno';
  return d.exigencia || 'disponible';
}

export function plazoLegible(decision) {
  const p = objeto(decision) ? decision.plazo : null;
  if (!p) return null;
  const f = new Date(p);
  if (Number.isNaN(f.getTime())) return null;
  try {
    return f.toLocaleDateString('es-CO', { weekday: 'long', day: 'numeric', month: 'long' });
  } catch {
    return f.toISOString().slice(0, 10);
  }
}

export function textoDe(decision, estado) {
  const d = objeto(decision) ? decision : {};
  const v = d.version ? ' ' + txt(d.version) : '';
  switch (estado) {
    case 'degradado': return txt(d.mensaje) || ACT.degradado;
    case 'bloqueante': return txt(d.mensaje) || ACT.bloqueante;
    case 'obligatoria': {
      const plazo = plazoLegible(d);
      return plazo ? `Hay una versión nueva${v}. Tu equipo debe actualizarse antes del ${plazo} para seguir trabajando.`
        : `Tu equipo debe actualizarse${v} para seguir trabajando.`;
    }
    case 'recomendada': return `Hay una versión nueva${v} con mejoras importantes.`;
    default: return `Actualizar${v}`;
  }
}

export function createActualizacion({
  platform, ledger = null, onAviso = null, doc, turnoEnCurso = () => false, urlManual = MANUAL('https://gateway.zova.app'),
  deviceId = () => null, timers = globalThis,
}) {
  const $ = (id) => doc && doc.getElementById(id);
  const el = (tag, clase, texto) => nodo(doc, tag, clase, texto);
  let decision = null;
  let instalando = false;
  let pospuesta = null;
  let ultimoError = null;
  let bloqueado = false;
  let poller = null;
  // The screens the blocking screen covered, given back when the organisation withdraws its decision.
  let tapadas = [];

  const avisar = (k, t) => { try { onAviso && onAviso(k, t); } catch { /* no status line */ } };
  const estado = () => estadoDe(decision, pospuesta);
  const texto = () => textoDe(decision, estado());

  function enlace(texto2, clase) {
    const a = el('a', clase, texto2);
    a.href = urlManual;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    return a;
  }

  function boton(id, clase, t) {
    const b = el('button', clase, t);
    b.type = 'button';
    b.id = id;
    return b;
  }

  function pintarBarra(e) {
    const chip = $('actChip');
    if (chip) {
      chip.hidden = e !== 'disponible';
      if (e === 'disponible') chip.textContent = texto();
    }
    const barra = $('actBarra');
    if (!barra) return;
    const conBarra = e === 'recomendada' || e === 'obligatoria' || e === 'degradado';
    barra.hidden = !conBarra;
    barra.classList.toggle('urgente', e === 'obligatoria' || e === 'degradado');
    if (!conBarra) { barra.replaceChildren(); return; }
    const partes = [el('span', 'act-texto', texto()), boton('actBtn', 'primario', instalando ? 'Actualizando…' : 'Actualizar')];
    if (e === 'recomendada') partes.push(boton('actLuego', 'secundario', 'Más tarde'));
    if (ultimoError) partes.push(enlace('Descargar a mano', 'act-manual'));
    barra.replaceChildren(...partes);
  }

  async function pintarBloqueo() {
    // One poller: a new decision while it waits does not start a second one.
    if (turnoEnCurso()) {
      if (poller === null) poller = timers.setTimeout(() => { poller = null; pintar(); }, ESPERA_TURNO_MS);
      return;
    }
    const shell = $('shell');
    if (!shell) return;
    // What shows now is what the window wants once the block goes (boot may have shown a screen meanwhile).
    const visibles = ['main', 'login'].filter((id) => estaVisible($(id)));
    if (!bloqueado || visibles.length) tapadas = visibles;
    bloqueado = true;
    for (const id of ['main', 'login']) mostrarEl($(id), false);
    $('shellReintentar')?.remove();
    mostrarEl(shell, true);
    const icono = $('shellIcon');
    if (icono) icono.textContent = '🔄';
    const titulo = $('shellTitle');
    if (titulo) titulo.textContent = ACT.tituloBloqueo;
    const msg = $('shellMsg');
    if (!msg) return;
    const notaLedger = el('span', 'act-ledger');
    const partes = [el('span', 'act-texto', texto()), notaLedger,
      boton('actBtn', 'primario', instalando ? 'Actualizando…' : 'Actualizar ahora'), enlace('Descargar el instalador', 'act-manual')];
    if (ultimoError) partes.push(el('span', 'act-error', ultimoError));
    msg.replaceChildren(...partes);
    const r = await vaciar();
    if (r.pendientes > 0) notaLedger.textContent = r.error !== undefined ? ACT.noSubidos(r.pendientes) : ACT.subidos(r.subidos);
  }

  function pintar() {
    try {
      const e = estado();
      pintarBarra(e);
      if (e === 'bloqueante') return pintarBloqueo();
    } catch { /* painting never breaks the heartbeat */ }
    return undefined;
  }

  async function vaciar() {
    const pendientesAntes = () => {
      const p = ledger ? (typeof ledger.pending === 'function' ? ledger.pending() : ledger.pending) : 0;
      return Number(p) || 0;
    };
    const pendientes = pendientesAntes();
    if (!pendientes) return { pendientes: 0, subidos: 0 };
    try {
      const r = await ledger.flush();
      const subidos = Number(r && r.sent) || 0;
      const quedan = r && r.pending !== undefined ? Number(r.pending) || 0 : pendientesAntes();
      // The ledger keeps what it could not send and does not throw: nothing sent is the failure.
      if (subidos === 0 && quedan > 0) return { pendientes, subidos: 0, error: 'nada se pudo subir' };
      return { pendientes, subidos, quedan };
    } catch (e) {
      return { pendientes, subidos: 0, error: txt(e && e.message) };
    }
  }

  async function actualizar() {
    if (instalando) return { ok: false, motivo: 'ya en curso' };
    instalando = true;
    ultimoError = null;
    pintar();
    let r;
    try {
      r = await platform.updateInstall(deviceId());
    } catch (e) {
      const t = txt(e && e.message) || 'error desconocido';
      ultimoError = t;
      instalando = false;
      avisar('warn', ACT.fallo(t));
      try { await ledger?.record?.({ kind: 'update', tool: 'update_install', ok: false, error_class: 'update_failed', error_detail: t }); } catch { /* best effort */ }
      pintar();
      return { ok: false, error: t };
    }
    if (r && typeof r === 'object' && r.instalado === false) {
      instalando = false;
      ultimoError = null;
      const motivo = r.motivo ? txt(r.motivo) : null;
      avisar('ok', motivo === 'ya está al día' ? ACT.alDia : ACT.nadaQue(motivo));
      decision = null;
      pintar();
      return { ok: true, instalado: false, motivo };
    }
    return { ok: true, instalado: true };
  }

  function posponer() {
    const e = estado();
    if (e === 'obligatoria' || e === 'bloqueante' || !objeto(decision)) return false;
    pospuesta = decision.version ?? null;
    pintar();
    return true;
  }

  function recibir(d) {
    if (!objeto(d)) return null;
    decision = d;
    pintar();
    return d;
  }

  // The heartbeat said explicitly that no decision applies any more: the device works again at once,
  // without waiting for a restart.
  function retirar() {
    decision = null;
    if (poller !== null) { timers.clearTimeout(poller); poller = null; }
    if (bloqueado) {
      bloqueado = false;
      mostrarEl($('shell'), false);
      for (const id of tapadas) mostrarEl($(id), true);
      tapadas = [];
    }
    pintar();
  }

  function montar() {
    if (!doc || !doc.body || doc.body.dataset.actMontado) return;
    doc.body.dataset.actMontado = '1';
    doc.addEventListener('click', (ev) => {
      const t = ev.target && ev.target.closest ? ev.target.closest('#actBtn, #actChip, #actLuego') : null;
      if (!t) return;
      if (t.id === 'actLuego') posponer();
      else actualizar().catch(() => {});
    });
    try {
      platform.on('zova://update-progress', (p) => {
        const b = $('actBtn') || $('actChip');
        if (!b || !p || typeof p !== 'object') return;
        if (p.fase === 'instalando') { b.textContent = 'Instalando…'; return; }
        const total = Number(p.total);
        if (!total) return;
        b.textContent = `Descargando ${Math.min(99, Math.round((Number(p.bajados) || 0) / total * 100))} %`;
      });
    } catch { /* no native events */ }
  }

  return {
    recibir, retirar, estado, texto, actualizar, posponer, permiteTrabajar: () => estado() !== 'bloqueante', vaciar, pintar, montar,
    plazoLegible: () => plazoLegible(decision),
    get decision() { return decision; },
    get error() { return ultimoError; },
    get instalando() { return instalando; },
    get bloqueado() { return bloqueado; },
  };
}
