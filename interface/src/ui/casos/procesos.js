// The "Procesos" panel: start one of the organisation's playbooks with the case's files on this computer,
// follow a running process and decide its gates. The engine lives on the server; this panel starts, shows
// and asks. `aJson` is the one reader of the gateway's answers for every cases surface.
import { pintarMarcado } from '../comun/marcado.js';
import { escapar } from '../../comun/html.js';
import { tarjetaDecision, armarConfirmacion, avisoResolucion, confirmarResolucion, cuerpoResolucion, NO_CONFIRMADA } from './decision.js';
import { realzarMarkdown } from '../comun/markdown.js';

export const SONDEO_MS = 15000;

const PASOS = Object.freeze({
  pending: ['○', 'pendiente'], ready: ['▶', 'en curso'], running: ['▶', 'en curso'], waiting_human: ['✋', 'esperando una decisión'],
  waiting_event: ['🖥', 'esperando a tu equipo'], done: ['✓', 'hecho'], skipped: ['—', 'omitido'], failed: ['✗', 'falló'],
});
const DONDE = Object.freeze({ desktop: 'en tu equipo', chat_tools: 'en la plataforma', docfab: 'en la plataforma' });
const own = (t, k) => Object.prototype.hasOwnProperty.call(t, k);

// An answer of the gateway as JSON, or an error carrying its detail text.
export async function aJson(res) {
  if (!res || typeof res.json !== 'function' || typeof res.ok !== 'boolean') return res;
  let cuerpo;
  try {
    const t = await res.text();
    cuerpo = t ? JSON.parse(t) : null;
  } catch { cuerpo = null; }
  if (!res.ok) {
    const d = cuerpo && typeof cuerpo === 'object' ? cuerpo.detail : undefined;
    let m = null;
    if (typeof d === 'string') m = d;
    else if (Array.isArray(d)) m = d.map((x) => (x && x.msg) || '').join(', ');
    else if (d && typeof d === 'object' && typeof d.message === 'string') m = d.message;
    throw new Error(m || `Error ${res.status}`);
  }
  return cuerpo;
}

const hoyIso = (d = new Date()) => `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, '0')}-${String(d.getDate()).padStart(2, '0')}`;
const ultimo = (ruta) => String(ruta).split(/[\\/]/).filter(Boolean).pop() || String(ruta);

export function createProcesos({
  transport, elegirArchivo = async () => null, onAviso = () => {}, onCambio = () => false, onReclamar = () => {},
  doc, panelId = 'procesosPanel', listaId = 'procesosList', timers = globalThis, hoy = () => new Date(),
} = {}) {
  const estado = {
    playbooks: null, misiones: [], vista: 'lista', playbook: null, archivos: [], borrador: { title: null, ref: '' },
    hilo: null, hiloId: null, timer: null, enviando: false, error: null, armada: null, decidiendo: false,
    ultimaEspera: null,
  };
  let cableado = false;
  const $ = (id) => doc?.getElementById(id);
  const pedir = async (ruta, opciones = { method: 'GET' }) => aJson(await transport.authed(ruta, opciones));
  const enviar = (ruta, cuerpo) => pedir(ruta, { method: 'POST', body: JSON.stringify(cuerpo ?? {}) });
  const aviso = (tipo, texto) => { try { onAviso(tipo, texto); } catch { /* the line is an extra */ } };

  async function cargarPlaybooks() {
    try {
      const r = await pedir('/api/v1/runtime/playbooks');
      estado.playbooks = Array.isArray(r?.playbooks) ? r.playbooks : [];
      estado.error = null;
    } catch (e) {
      estado.error = e?.message || String(e);
      if (estado.playbooks === null) estado.playbooks = [];
    }
  }

  async function cargarMisiones() {
    try {
      const r = await pedir('/api/v1/runtime/missions?estado=running');
      estado.misiones = Array.isArray(r?.missions) ? r.missions : [];
    } catch { /* keeps what was known */ }
  }

  const visible = () => Boolean($(panelId) && !$(panelId).hidden);

  function vistaLista() {
    const p = [];
    if (estado.misiones.length) {
      p.push('<h3 class="proc-sec">En curso</h3>');
      for (const m of estado.misiones) {
        const done = m?.progress?.done ?? 0;
        const total = m?.progress?.total ?? '?';
        p.push(`<div class="proc-card"><b>${escapar(m?.title)}</b><p class="proc-meta">${escapar(m?.playbook_key)} · paso ${escapar(done)} de ${escapar(total)}</p>`
          + `<button type="button" class="ghost proc-ver" data-id="${escapar(m?.id)}">Ver el hilo</button></div>`);
      }
    }
    const pbs = estado.playbooks || [];
    if (pbs.length) {
      p.push('<h3 class="proc-sec">Puedes iniciar</h3>');
      pbs.forEach((pb, i) => {
        const pasos = Array.isArray(pb?.steps) ? pb.steps.length : 0;
        p.push(`<div class="proc-card"><b>${escapar(pb?.name)}</b><p class="proc-meta">${pasos} pasos · v${escapar(pb?.version)}</p>`
          + `${pb?.description ? `<p class="proc-desc">${escapar(String(pb.description).slice(0, 200))}</p>` : ''}`
          + `<button type="button" class="primary proc-iniciar" data-i="${i}">Iniciar…</button></div>`);
      });
    }
    if (estado.playbooks !== null && !estado.misiones.length && !pbs.length) {
      p.push(`<p class="proc-vacio">${estado.error ? `No se pudo consultar tus procesos: ${escapar(estado.error)}` : 'Tu organización no te ha asignado procesos todavía.'}</p>`);
    }
    return p.join('');
  }

  function tituloPorDefecto() {
    return `${estado.playbook?.name || ''} — ${hoyIso(hoy())}`;
  }

  function vistaIniciar() {
    const pb = estado.playbook || {};
    const titulo = estado.borrador.title ?? tituloPorDefecto();
    const chips = estado.archivos.map((a, i) => `<span class="proc-archivo" title="${escapar(a)}">${escapar(ultimo(a))}`
      + `<button type="button" class="proc-quitar" data-i="${i}" aria-label="Quitar">×</button></span>`).join('');
    const req = Array.isArray(pb.requiere_del_equipo) && pb.requiere_del_equipo.length
      ? `<p class="proc-req">Este proceso usará en tu equipo: ${pb.requiere_del_equipo.map(escapar).join(' · ')}.</p>` : '';
    return `<h3 class="proc-sec">${escapar(pb.name || 'Iniciar proceso')}</h3>`
      + `<label for="procTitulo">Título</label><input id="procTitulo" maxlength="160" value="${escapar(titulo)}">`
      + `<label for="procRef">Referencia (radicado, expediente…)</label><input id="procRef" maxlength="120" placeholder="Cod Daltro, radicado, expediente…" value="${escapar(estado.borrador.ref)}">`
      + `<p class="proc-sec-t">Archivos del caso</p><p class="proc-ayuda">Se quedan en tu equipo: los leerá el paso que corre aquí.</p>`
      + `<div class="proc-archivos">${chips}</div><button type="button" class="ghost" id="procElegir">Elegir archivo…</button>${req}`
      + `<div class="proc-botones"><button type="button" class="ghost" id="procVolver">Volver</button>`
      + `<button type="button" class="primary" id="procCrear"${estado.enviando ? ' disabled' : ''}>${estado.enviando ? 'Iniciando…' : 'Iniciar el proceso'}</button></div>`;
  }

  function vistaHilo() {
    const m = estado.hilo?.mission;
    if (!m) return '<p>No se pudo abrir el proceso.</p><button type="button" class="ghost" id="procVolver">Volver</button>';
    const costo = Number(m.cost_usd) || 0;
    const pasos = (Array.isArray(m.steps) ? m.steps : []).map((s) => {
      const [icono, palabra] = own(PASOS, s?.status) ? PASOS[s.status] : ['·', String(s?.status ?? '')];
      const donde = s?.kind === 'wait_human' ? 'una persona decide' : (own(DONDE, s?.executor) ? DONDE[s.executor] : '');
      const meta = [s?.agent_slug, donde, palabra].filter(Boolean).map(escapar).join(' · ') + (s?.attempt > 1 ? ` · intento ${escapar(s.attempt)}` : '');
      return `<li class="proc-paso"><span class="proc-icono" aria-hidden="true">${icono}</span> <span class="proc-paso-t">${escapar(s?.title)}</span><p class="proc-meta">${meta}</p></li>`;
    }).join('');
    let fin = '';
    if (m.status && m.status !== 'running' && m.status !== 'waiting_human') {
      if (m.status === 'done') fin = 'Proceso terminado.';
      else if (m.status === 'failed') fin = `El proceso falló: ${escapar(m.error || 'sin detalle')}`;
      else fin = `Proceso ${escapar(m.status)}.`;
    }
    const gate = estado.hilo.waiting;
    return `<h3 class="proc-sec">${escapar(m.title)}</h3><p class="proc-meta">${escapar(m.playbook_key)} v${escapar(m.playbook_version)} · costo ${costo.toFixed(2)} USD</p>`
      + `<ol class="proc-pasos">${pasos}</ol>${fin ? `<p class="proc-fin">${fin}</p>` : ''}`
      + (gate ? tarjetaDecision(gate, { prefijo: 'proc' }) : '')
      + '<button type="button" class="ghost" id="procVolver">Volver</button>';
  }

  function pintar() {
    const el = $(listaId);
    if (!el) return;
    // A repaint draws the reject button afresh: it must be pressed twice again.
    estado.armada = null;
    if (estado.vista === 'iniciar') pintarMarcado(el, vistaIniciar());
    else if (estado.vista === 'hilo') pintarMarcado(el, vistaHilo());
    else pintarMarcado(el, vistaLista());
    if (estado.decidiendo) for (const b of el.querySelectorAll('.proc-resolver')) b.disabled = true;
    realzarMarkdown(doc, el);
  }

  function pararSondeo() {
    if (estado.timer !== null) timers.clearTimeout(estado.timer);
    estado.timer = null;
  }

  function sondear() {
    pararSondeo();
    estado.timer = timers.setTimeout(async () => {
      estado.timer = null;
      if (!visible() || estado.vista !== 'hilo' || !estado.hiloId) return;
      const id = estado.hiloId;
      try {
        await cargarHilo(id, true);
      } catch { /* the next poll tries again */ }
      if (estado.hiloId !== id || estado.vista !== 'hilo') return;
      const st = estado.hilo?.mission?.status;
      if (st === 'running' || st === 'waiting_human') sondear();
    }, SONDEO_MS);
  }

  async function cargarHilo(id, avisar) {
    const r = await pedir(`/api/v1/runtime/missions/${encodeURIComponent(id)}`);
    if (estado.hiloId !== id) return;
    const notaEl = $('procNota');
    const nota = notaEl ? notaEl.value : null;
    estado.hilo = r;
    const w = r?.waiting;
    const clave = w && !w.es_encargo ? w.step_key : null;
    if (avisar && clave && clave !== estado.ultimaEspera) {
      aviso('ok', `El proceso espera tu decisión: ${w.title ?? ''}`);
      try { onCambio({ decision: true, title: w.title }); } catch { /* listener only */ }
    }
    estado.ultimaEspera = clave;
    if (estado.vista === 'hilo') {
      pintar();
      // A poll keeps what the person is typing in the note of the same gate.
      const nueva = $('procNota');
      if (nueva && nota !== null && clave && clave === estado.ultimaEspera) nueva.value = nota;
    }
  }

  async function abrirHilo(id) {
    estado.vista = 'hilo';
    estado.hiloId = id;
    estado.hilo = null;
    estado.ultimaEspera = null;
    estado.armada = null;
    try {
      await cargarHilo(id, false);
      pintar();
      sondear();
    } catch (e) {
      aviso('warn', `No se pudo abrir el proceso: ${e?.message || e}`);
      if (estado.hiloId === id) volverLista();
    }
  }

  function volverLista() {
    pararSondeo();
    estado.vista = 'lista';
    estado.hiloId = null;
    estado.hilo = null;
    pintar();
  }

  function leerBorrador() {
    const t = $('procTitulo');
    const r = $('procRef');
    if (t) estado.borrador.title = t.value;
    if (r) estado.borrador.ref = r.value;
  }

  async function crear() {
    if (estado.enviando || !estado.playbook) return;
    leerBorrador();
    const titulo = String(estado.borrador.title ?? tituloPorDefecto()).trim();
    const ref = String(estado.borrador.ref ?? '').trim();
    if (titulo.length < 2) { aviso('warn', 'Ponle un título al proceso.'); return; }
    estado.enviando = true;
    pintar();
    try {
      const r = await enviar('/api/v1/runtime/missions', {
        playbook_key: estado.playbook.key, title: titulo, external_ref: ref || null,
        input: estado.archivos.length ? { archivos: [...estado.archivos] } : {},
      });
      const id = r?.mission?.id;
      aviso('ok', 'Proceso iniciado. Tu primer paso llegará a Encargos en segundos.');
      let tomado = false;
      try { tomado = (await onCambio({ iniciado: true, id })) === true; } catch { tomado = false; }
      estado.enviando = false;
      if (tomado || !id) { estado.vista = 'lista'; pintar(); cargarMisiones().then(pintar); return; }
      await abrirHilo(id);
      return;
    } catch (e) {
      aviso('warn', `No se pudo iniciar: ${e?.message || e}`);
    }
    estado.enviando = false;
    if (estado.vista === 'iniciar') pintar();
  }

  async function decidir(boton) {
    const w = estado.hilo?.waiting;
    const id = estado.hiloId;
    if (!w || !id || estado.decidiendo) return;
    const res = boton.dataset.res;
    if (armarConfirmacion(estado, boton, w, $(listaId))) return;
    const nota = $('procNota')?.value ?? '';
    const c = await confirmarResolucion({ resolucion: res, compuerta: w, confirmada: estado.armada === res });
    if (!c.ok) { aviso('warn', NO_CONFIRMADA); return; }
    estado.decidiendo = true;
    boton.disabled = true;
    try {
      await enviar(`/api/v1/runtime/missions/${encodeURIComponent(id)}/steps/${encodeURIComponent(w.step_key)}/resolve`,
        cuerpoResolucion(res, nota, c.confirmadoCon));
      aviso('ok', avisoResolucion(res));
      estado.armada = null;
      try { onCambio({ decidido: true }); } catch { /* listener only */ }
      estado.decidiendo = false;
      if (estado.hiloId === id) await cargarHilo(id, false).catch(() => {});
    } catch (e) {
      estado.decidiendo = false;
      boton.disabled = false;
      aviso('warn', `No se pudo enviar la decisión: ${e?.message || e}`);
    }
  }

  async function alClic(ev) {
    const b = ev.target?.closest?.('button');
    if (!b) return;
    if (b.classList.contains('proc-resolver')) { await decidir(b); return; }
    if (b.classList.contains('proc-ver')) { await abrirHilo(b.dataset.id); return; }
    if (b.classList.contains('proc-iniciar')) {
      estado.playbook = (estado.playbooks || [])[Number(b.dataset.i)] || null;
      estado.archivos = [];
      estado.borrador = { title: null, ref: '' };
      estado.vista = 'iniciar';
      pintar();
      return;
    }
    if (b.classList.contains('proc-quitar')) {
      leerBorrador();
      estado.archivos.splice(Number(b.dataset.i), 1);
      pintar();
      return;
    }
    switch (b.id) {
      case 'procElegir': {
        leerBorrador();
        let ruta;
        try { ruta = await elegirArchivo('Elige un archivo del caso'); } catch { ruta = null; }
        if (ruta && !estado.archivos.includes(ruta)) estado.archivos.push(ruta);
        if (estado.vista === 'iniciar') pintar();
        break;
      }
      case 'procCrear': await crear(); break;
      case 'procVolver':
        volverLista();
        await Promise.all([cargarPlaybooks(), cargarMisiones()]);
        pintar();
        break;
      case 'procReclamar': try { onReclamar(); } catch { /* listener only */ } break;
      default:
    }
  }

  function alEscribir(ev) {
    const id = ev.target?.id;
    if (id === 'procTitulo') estado.borrador.title = ev.target.value;
    else if (id === 'procRef') estado.borrador.ref = ev.target.value;
  }

  function montar() {
    if (cableado) return;
    const el = $(listaId);
    if (!el) return;
    cableado = true;
    el.addEventListener('click', (ev) => { alClic(ev).catch(() => {}); });
    el.addEventListener('input', alEscribir);
  }

  async function abrir() {
    montar();
    const p = $(panelId);
    if (p) p.hidden = false;
    pintar();
    await Promise.all([cargarPlaybooks(), cargarMisiones()]);
    pintar();
    if (estado.vista === 'hilo' && estado.hiloId && estado.timer === null) sondear();
  }

  function cerrar() {
    pararSondeo();
    const p = $(panelId);
    if (p) p.hidden = true;
  }

  function tecla(ev) {
    if (ev?.key === 'Escape' && visible()) {
      ev.preventDefault?.();
      cerrar();
      return true;
    }
    return false;
  }

  return {
    cargarPlaybooks, cargarMisiones, abrirHilo, pintar, montar, escapar, estado, abrir, cerrar, tecla,
    get visible() { return visible(); },
    get hayAlgo() { return (estado.playbooks?.length || 0) > 0 || estado.misiones.length > 0; },
  };
}
