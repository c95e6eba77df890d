// The case thread in the centre of the window: identity, progress, the case sheet, the decision card under a
// big clock, the split of the cycle by world, the steps by stage and what each did, the closing summary and
// the metrics on demand. Everything comes computed from the server; the builders only lay it out.
import { estadoDe, esperaMia, esTerminal, claveAtencion, segundosDesde, franja, reloj, duracion } from '../../core/atencion.js';
import {
  tarjetaDecision, armarConfirmacion, avisoResolucion, confirmarResolucion, cuerpoResolucion, NO_CONFIRMADA,
} from './decision.js';
import { escapar } from '../../comun/html.js';
import { fichaCompacta, tableroInicial, resumenCierre } from './ficha.js';
import { nombreDeCaso, MUNDOS } from './tablero.js';
import { aJson } from './procesos.js';
import { realzarMarkdown } from '../comun/markdown.js';
import { pintarMarcado } from '../comun/marcado.js';
import { expedienteHtml } from './expediente.js';

const own = (t, k) => Object.prototype.hasOwnProperty.call(t, k);
const hay = (v) => v !== null && v !== undefined && v !== '';
const lista = (v) => (Array.isArray(v) ? v : []);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const uno = (n) => Math.round(n * 10) / 10;

export const ICONOS = Object.freeze({
  pending: '○', ready: '▶', running: '▶', claimed: '▶', waiting_human: '✋', waiting_event: '🖥', done: '✓', skipped: '—', failed: '✗',
});
const PALABRAS = Object.freeze({
  pending: 'pendiente', ready: 'en cola', running: 'trabajando', claimed: 'trabajando', waiting_human: 'esperando una decisión',
  waiting_event: 'esperando a un equipo', done: 'hecho', skipped: 'omitido', failed: 'falló',
});
const ESTADOS = Object.freeze({
  running: 'en marcha', waiting_human: 'espera una decisión', paused_budget: 'pausado', done: 'terminado', failed: 'falló',
  canceled: 'cancelado', expired: 'abandonado',
});
const PASADO = Object.freeze({ confirmar: 'confirmó', rechazar: 'rechazó', solicitar_informacion: 'pidió información' });
export const REPARTO = Object.freeze([['persona', 'Personas'], ['equipo', 'Equipos'], ['modelo', 'Agentes'], ['codigo', 'Plataforma'], ['otros', 'Otros']]);
const MARCAS_TRAZA = Object.freeze({ ok: '✓', error: '✗', unknown: '?' });
const EN_MANOS = Object.freeze({ persona: 'de una persona', equipo: 'de un equipo', modelo: 'de un agente', codigo: 'de la plataforma' });
const QUIEN_DECIDE = Object.freeze({ lider: 'un líder', iniciador: 'quien lo inició' });
const RESUMENES = ['paso_actual', 'progreso', 'atencion', 'identidad', 'tiempos_vivos', 'mia'];

// Older gateways put the case's summaries beside the mission instead of inside it.
export function unir(detalle) {
  if (!detalle || typeof detalle !== 'object' || !detalle.mission) return detalle;
  const m = { ...detalle.mission };
  for (const k of RESUMENES) if (m[k] === undefined && detalle[k] !== undefined) m[k] = detalle[k];
  return { ...detalle, mission: m };
}

export function objetivoLegible(seg) {
  return num(seg) !== null && seg > 0 ? `objetivo ${duracion(seg)}` : 'sin objetivo declarado';
}

export function cronometro(desde, objetivo, ahoraMs, { quien = 'te espera' } = {}) {
  const seg = segundosDesde(desde, ahoraMs);
  const obj = num(objetivo) !== null && objetivo > 0 ? objetivo : null;
  const banda = franja(seg, obj) || 'sin';
  const barra = obj ? `<span class="caso-crono-barra"><span class="caso-crono-lleno" data-pct="${uno(Math.min(100, (100 * (seg || 0)) / obj))}"></span></span>` : '';
  return `<div class="caso-crono fr-${banda}" data-desde="${escapar(desde)}"${obj ? ` data-obj="${obj}"` : ''}>`
    + `<span class="caso-crono-num">${escapar(reloj(seg))}</span><span class="caso-crono-t">${escapar(quien)} · ${escapar(objetivoLegible(obj))}</span>${barra}</div>`;
}

export function barraReparto(t, { clase = 'caso-rep' } = {}) {
  const ciclo = num(t?.ciclo_s);
  if (!ciclo) return '';
  const partes = REPARTO.filter(([k]) => num(t[`${k}_s`]) > 0);
  const seg = partes.map(([k]) => `<span class="${escapar(clase)}-seg m-${k}" data-pct="${uno((100 * t[`${k}_s`]) / ciclo)}"></span>`).join('');
  const leyenda = partes.map(([k, w]) => `<span class="${escapar(clase)}-ley m-${k}">${w} ${duracion(t[`${k}_s`])}</span>`).join('');
  return `<div class="${escapar(clase)}"><div class="${escapar(clase)}-barra">${seg}</div><p class="${escapar(clase)}-leyenda">${leyenda}<span>ciclo ${duracion(ciclo)}</span></p></div>`;
}

const etapaDe = (titulo) => {
  const m = /^\s*(\d+[A-Za-z]?)\s*[·.\-–]/.exec(String(titulo ?? ''));
  return m ? m[1] : null;
};

export function agruparPorEtapa(pasos) {
  const grupos = [];
  for (const p of lista(pasos)) {
    const e = etapaDe(p?.title);
    const ultimo = grupos.at(-1);
    if (ultimo && ultimo.etapa === e) ultimo.pasos.push(p);
    else grupos.push({ etapa: e, pasos: [p] });
  }
  return grupos;
}

export function vistoAlDecidir(v) {
  if (!v || (!lista(v.evidencia).length && !hay(v.reason) && !lista(v.faltas).length)) return '';
  const p = ['<details class="caso-visto"><summary>Lo que viste al decidir</summary>'];
  p.push(fichaCompacta(v.ficha, { rotulo: 'El caso, tal como estaba al decidir' }));
  if (hay(v.reason)) p.push(`<p class="caso-razon">${escapar(v.reason)}</p>`);
  if (lista(v.faltas).length) p.push(`<p>Lo que el agente NO pudo obtener:</p><ul>${v.faltas.map((f) => `<li>${escapar(f)}</li>`).join('')}</ul>`);
  for (const e of lista(v.evidencia)) {
    p.push(`<div class="caso-ev"><b>${escapar(e?.step_key)}</b><pre>${escapar(e?.texto)}</pre>${hay(e?.note) ? `<p>Nota: ${escapar(e.note)}</p>` : ''}</div>`);
  }
  const et = v.etiquetas && typeof v.etiquetas === 'object' ? v.etiquetas : {};
  const ofrecidas = ['confirmar', 'solicitar_informacion', 'rechazar'].filter((k) => hay(et[k])).map((k) => `<li>${escapar(et[k])}</li>`).join('');
  if (ofrecidas) p.push(`<p>Opciones que se te ofrecieron:</p><ul>${ofrecidas}</ul>`);
  p.push('</details>');
  return p.join('');
}

export function interior(paso) {
  const traza = lista(paso?.traza);
  if (!hay(paso?.salida) && !traza.length && !hay(paso?.decision) && !hay(paso?.resolution)) return '';
  let resumen = 'Ver lo que hizo';
  if (traza.length) resumen += ` · ${traza.length} ${traza.length === 1 ? 'herramienta' : 'herramientas'}`;
  if (hay(paso.modelo)) resumen += ` · ${escapar(paso.modelo)}`;
  const p = [`<details class="caso-int"><summary>${resumen}</summary>`];
  if (traza.length) {
    p.push(`<p class="caso-traza">${traza.map((t) => `<span class="caso-herr">${own(MARCAS_TRAZA, t?.estado) ? MARCAS_TRAZA[t.estado] : '·'} ${escapar(t?.nombre || t?.tipo)}${hay(t?.hits) ? ` (${escapar(t.hits)})` : ''}</span>`).join(' ')}</p>`);
  }
  if (hay(paso.decision)) p.push(`<p><b>Eligió: ${escapar(paso.decision)}</b></p>`);
  if (hay(paso.resolution)) p.push(`<p><b>La persona: ${escapar(paso.resolution)}</b>${hay(paso.nota) ? ` — «${escapar(paso.nota)}»` : ''}</p>`);
  if (hay(paso.salida)) p.push(`<pre class="md-fuente">${escapar(paso.salida)}</pre>`);
  p.push(vistoAlDecidir(paso.visto));
  p.push('</details>');
  return p.join('');
}

export function contextoDelCaso(caso, inicial, ficha) {
  if (esTerminal(caso) && inicial) return inicial;
  if (!ficha) return inicial || null;
  return { ficha, narrativa: inicial?.narrativa, layout: ficha.layout || inicial?.layout };
}

export function fraseCuello(t) {
  const c = t?.cuello;
  const ciclo = num(t?.ciclo_s);
  if (!c || !ciclo) return '';
  let f = `El paso que más pesó fue «${escapar(c.title)}»${c.visita > 1 ? ` (vuelta ${escapar(c.visita)})` : ''}: ${duracion(c.total_s)}, el ${escapar(c.pct)} % del ciclo, en manos ${own(EN_MANOS, c.mundo) ? EN_MANOS[c.mundo] : EN_MANOS.modelo}.`;
  const cp = t.cuello_persona;
  if (cp && cp.step_key !== c.step_key && num(cp.espera_s) > 0) {
    f += ` La espera humana más larga fue «${escapar(cp.title)}»: ${duracion(cp.espera_s)} (${escapar(cp.pct)} %).`;
  }
  return f;
}

export function pintarMetricas(m) {
  if (!m || !m.totales) return '<p class="caso-met-vacio">No se pudieron calcular las métricas.</p>';
  const t = m.totales;
  let linea = `Ciclo: ${duracion(t.ciclo_s)} · Personas: ${duracion(t.persona_s)}`;
  if (num(t.decisiones) !== null) linea += ` · Decisiones: ${t.decisiones}${num(t.mediana_decision_s) !== null ? ` (mediana ${duracion(t.mediana_decision_s)})` : ''}`;
  if (num(t.mis_decisiones) > 0) linea += ` · Tu tiempo: ${duracion(t.mi_tiempo_s)} en ${t.mis_decisiones} decisión(es)`;
  if (num(t.cost_usd) !== null) linea += ` · Costo: ${t.cost_usd.toFixed(3)} USD`;
  const p = [`<p class="caso-met-tot">${linea}</p>`, barraReparto(t), `<p class="caso-cuello">${fraseCuello(t)}</p>`];
  const visitas = lista(m.visitas).filter((v) => v?.mundo !== 'control');
  const mayor = Math.max(1, ...visitas.map((v) => num(v.total_s) || 0));
  const ref = m.referencia?.pasos || {};
  for (const v of visitas) {
    const mundo = own(MUNDOS, v.mundo) ? MUNDOS[v.mundo] : MUNDOS.modelo;
    const r = ref[v.step_key];
    const normal = r?.confiable && num(r.p50_total_s) !== null ? ` · normal ${duracion(r.p50_total_s)}` : '';
    const tramos = [['cola', v.cola_s], [`ejec m-${own(MUNDOS, v.mundo) ? v.mundo : 'modelo'}`, v.ejecucion_s], ['humana', v.espera_humana_s], ['equipo', v.espera_equipo_s]];
    const usados = tramos.reduce((s, [, x]) => s + (num(x) || 0), 0);
    tramos.push(['resto', Math.max(0, (num(v.total_s) || 0) - usados)]);
    const barra = tramos.filter(([, x]) => num(x) > 0).map(([c, x]) => `<span class="caso-vis-${c}" data-pct="${uno((100 * x) / mayor)}"></span>`).join('');
    const dec = lista(v.decisiones).map((d) => (d?.abierta ? '<li>Esperando</li>'
      : `<li>${escapar(d?.quien)} ${own(PASADO, d?.resolution) ? PASADO[d.resolution] : escapar(d?.resolution)}${num(d?.espera_s) !== null ? ` en ${duracion(d.espera_s)}` : ''}${hay(d?.nota) ? ` «${escapar(String(d.nota).slice(0, 160))}»` : ''}</li>`)).join('');
    p.push(`<div class="caso-vis"><p>${mundo.glifo} ${escapar(v.title)}${v.visita > 1 ? ` · vuelta ${escapar(v.visita)}` : ''} <span>${duracion(v.total_s)}${normal}</span></p>`
      + `<div class="caso-vis-barra">${barra}</div>${dec ? `<ul class="caso-vis-dec">${dec}</ul>` : ''}</div>`);
  }
  const min = m.referencia?.min_confiable ?? 20;
  p.push(`<p class="caso-met-nota">La cola es el tiempo antes de empezar; la espera humana corre desde que se pidió la decisión hasta que alguien la tomó. "Normal" aparece cuando el proceso tiene ${escapar(min)} visitas del paso.</p>`);
  return p.join('');
}

function lineaPaso(s, actual) {
  const mundo = s?.kind === 'wait_human' ? 'persona' : (s?.executor === 'desktop' ? 'equipo' : 'modelo');
  const dur = num(s?.duracion_s) ?? num(s?.dur_s);
  const meta = [s?.agent_slug ? escapar(s.agent_slug) : '', MUNDOS[mundo].texto, own(PALABRAS, s?.status) ? PALABRAS[s.status] : escapar(s?.status),
    dur !== null ? duracion(dur) : '', num(s?.cost_usd) !== null ? `${s.cost_usd.toFixed(3)} USD` : '', s?.attempt > 1 ? `intento ${escapar(s.attempt)}` : '']
    .filter(Boolean).join(' · ');
  return `<li class="caso-paso${actual ? ' actual' : ''}"><span aria-hidden="true">${own(ICONOS, s?.status) ? ICONOS[s.status] : '·'}</span> <b>${escapar(s?.title)}</b>`
    + `<p class="caso-paso-meta">${meta}</p>${s?.status === 'failed' && hay(s?.error) ? `<p class="caso-paso-error">${escapar(s.error)}</p>` : ''}${interior(s)}</li>`;
}

export function createHilo({
  doc, transport, onAviso = () => {}, onCerrar = () => {}, onDecidido = () => {}, onReclamar = () => {},
  ahoraMs = () => Date.now(), win = null,
} = {}) {
  const $ = (id) => doc?.getElementById(id);
  const estado = { id: null, detalle: null, metricas: null, metAbiertas: false, armada: null, enviando: false, metError: null };
  let cableado = false;
  const pedir = async (ruta, o = { method: 'GET' }) => aJson(await transport.authed(ruta, o));
  const aviso = (k, t) => { try { onAviso(k, t); } catch { /* extra */ } };

  function aplicarAnchos(raiz) {
    for (const el of raiz.querySelectorAll('[data-pct]')) el.style.width = `${el.dataset.pct}%`;
  }

  function cabecera(m) {
    const st = own(ESTADOS, m.status) ? ESTADOS[m.status] : escapar(m.status);
    return `<header class="caso-cab"><button type="button" id="casoVolver" class="ghost" title="Volver al chat (Esc)">←</button>`
      + `<div class="caso-id"><h2>${escapar(nombreDeCaso(m))}</h2><p class="caso-sub">${escapar(m.title)} · ${escapar(m.playbook_key)} v${escapar(m.playbook_version)}</p></div>`
      + `<span class="caso-estado est-${escapar(estadoDe(m))}">${st}</span>`
      + (esTerminal(m) ? '<button type="button" id="casoExportar" class="ghost" title="Exportar el detalle a PDF (evidencia)">Exportar a PDF</button>' : '')
      + '</header>';
  }

  function progreso(m) {
    const pr = m.progreso || {};
    let texto;
    let pct;
    if (pr.etapas_total) {
      texto = `Etapa ${escapar(pr.etapa || 1)} de ${escapar(pr.etapas_total)}${hay(pr.etapa_nombre) ? ` · ${escapar(pr.etapa_nombre)}` : ''}`;
      pct = num(pr.pct) ?? (100 * (pr.etapa || 1)) / pr.etapas_total;
    } else {
      pct = num(pr.pct) ?? (m.progress?.total ? Math.round((100 * (m.progress.done || 0)) / m.progress.total) : 0);
      texto = `${Math.round(pct)} %`;
    }
    const act = m.paso_actual?.actividad;
    const mundo = own(MUNDOS, m.paso_actual?.mundo) ? MUNDOS[m.paso_actual.mundo] : MUNDOS.modelo;
    const actividad = hay(act?.etiqueta)
      ? `<p class="caso-act">${mundo.glifo} ${escapar(act.etiqueta)} — ${escapar(m.paso_actual.title)}${act.n > 1 ? ` · ${escapar(act.n)} acciones` : ''}</p>` : '';
    return `<div class="caso-prog"><p>${texto}</p><span class="caso-prog-barra"><span class="caso-prog-lleno" data-pct="${uno(Math.max(0, Math.min(100, pct)))}"></span></span>${actividad}</div>`;
  }

  function decision(m, w) {
    if (!w) return '';
    const a = m.atencion;
    if (!a || a.mia || w.es_encargo) {
      const mia = a && esperaMia(m) && !w.es_encargo;
      const cab = mia ? cronometro(a.desde_at, a.objetivo_s, ahoraMs()) : '';
      return tarjetaDecision(w, { prefijo: 'caso', cabecera: cab, contexto: false });
    }
    const quien = own(QUIEN_DECIDE, a.decide) ? QUIEN_DECIDE[a.decide] : 'otra persona';
    return `<section class="caso-ajena"><p>✋ ${escapar(w.title)} — lo decide ${quien}.</p>${cronometro(a.desde_at, a.objetivo_s, ahoraMs(), { quien: 'esperando' })}</section>`;
  }

  function pintar() {
    const el = $('casoHilo');
    if (!el) return;
    estado.armada = null;
    const d = estado.detalle;
    const m = d?.mission;
    if (!m) { pintarMarcado(el, '<p class="caso-vacio">No se pudo abrir el caso.</p>'); return; }
    const ctx = contextoDelCaso(m, d.inicial, d.ficha);
    const vivo = !esTerminal(m) && ctx && ctx.ficha === d.ficha && Boolean(d.ficha);
    const pasos = lista(m.steps);
    const actual = m.paso_actual?.step_key;
    const grupos = agruparPorEtapa(pasos).map((g) => `${g.etapa ? `<h4 class="caso-etapa">Etapa ${escapar(g.etapa)}</h4>` : ''}<ol class="caso-pasos">${g.pasos.map((s) => lineaPaso(s, s?.step_key === actual)).join('')}</ol>`).join('');
    let fin = '';
    if (esTerminal(m)) {
      if (m.status === 'done') fin = 'Caso terminado.';
      else if (m.status === 'failed') fin = `El caso falló: ${escapar(m.error || 'sin detalle')}`;
      else fin = `Caso ${own(ESTADOS, m.status) ? ESTADOS[m.status] : escapar(m.status)}.`;
    }
    let met = 'Calculando…';
    if (estado.metError) met = `No se pudieron calcular: ${escapar(estado.metError)}`;
    else if (estado.metricas) met = pintarMetricas(estado.metricas);
    pintarMarcado(el, cabecera(m) + progreso(m)
      + (ctx ? tableroInicial(ctx, { vivo }) : '')
      + decision(m, d.waiting)
      + barraReparto(m.tiempos_vivos || {})
      + grupos
      + (fin ? `<p class="caso-fin">${fin}</p>` : '')
      + resumenCierre(d.cierre)
      + `<details id="casoMet" class="caso-met"${estado.metAbiertas ? ' open' : ''}><summary>Métricas del caso</summary><div class="caso-met-cuerpo">${met}</div></details>`
      + '<p id="casoAviso" class="caso-aviso" role="status"></p>');
    if (estado.enviando) for (const b of el.querySelectorAll('.proc-resolver')) b.disabled = true;
    aplicarAnchos(el);
    realzarMarkdown(doc, el);
  }

  async function cargarMetricas() {
    const id = estado.id;
    if (!id) return;
    try {
      const r = await pedir(`/api/v1/runtime/missions/${encodeURIComponent(id)}/metricas`);
      if (estado.id !== id) return;
      estado.metricas = r;
      estado.metError = null;
    } catch (e) {
      if (estado.id !== id) return;
      estado.metError = e?.message || String(e);
    }
    const cuerpo = $('casoMet')?.querySelector('.caso-met-cuerpo');
    if (cuerpo) {
      pintarMarcado(cuerpo, estado.metError ? `No se pudieron calcular: ${escapar(estado.metError)}` : pintarMetricas(estado.metricas));
      aplicarAnchos(cuerpo);
    }
  }

  async function cargar() {
    const id = estado.id;
    const r = await pedir(`/api/v1/runtime/missions/${encodeURIComponent(id)}`);
    if (estado.id !== id) return;
    estado.detalle = unir(r);
    pintar();
    if (estado.metAbiertas && !estado.metricas) await cargarMetricas();
  }

  async function decidir(boton) {
    const w = estado.detalle?.waiting;
    const id = estado.id;
    if (!w || !id || estado.enviando) return;
    const res = boton.dataset.res;
    if (armarConfirmacion(estado, boton, w, $('casoHilo'))) return;
    const nota = $('casoNota')?.value ?? '';
    estado.enviando = true;
    const c = await confirmarResolucion({ resolucion: res, compuerta: w, confirmada: estado.armada === res });
    if (!c.ok) { estado.enviando = false; aviso('warn', NO_CONFIRMADA); return; }
    boton.disabled = true;
    try {
      await pedir(`/api/v1/runtime/missions/${encodeURIComponent(id)}/steps/${encodeURIComponent(w.step_key)}/resolve`,
        { method: 'POST', body: JSON.stringify(cuerpoResolucion(res, nota, c.confirmadoCon)) });
      const texto = avisoResolucion(res);
      const linea = $('casoAviso');
      if (linea) linea.textContent = texto;
      aviso('ok', texto);
      estado.enviando = false;
      try { onDecidido(); } catch { /* listener only */ }
      if (estado.id === id) await cargar().catch(() => {});
    } catch (e) {
      estado.enviando = false;
      boton.disabled = false;
      aviso('warn', `No se pudo enviar la decisión: ${e?.message || e}`);
    }
  }

  function tic() {
    const el = $('casoHilo');
    if (!el) return;
    const ahora = ahoraMs();
    for (const c of el.querySelectorAll('.caso-crono')) {
      const seg = segundosDesde(c.dataset.desde, ahora);
      const obj = Number(c.dataset.obj) || null;
      const n = c.querySelector('.caso-crono-num');
      if (n) n.textContent = reloj(seg);
      const b = franja(seg, obj) || 'sin';
      for (const k of ['sin', 'oportuna', 'atrasada', 'critica']) c.classList.toggle(`fr-${k}`, k === b);
      const lleno = c.querySelector('.caso-crono-lleno');
      if (lleno && obj) lleno.style.width = `${uno(Math.min(100, (100 * (seg || 0)) / obj))}%`;
    }
  }

  async function exportarPdf() {
    const w = win || doc?.defaultView;
    if (!estado.detalle) return;
    if (!estado.metricas) await cargarMetricas();
    doc.getElementById('casoExpediente')?.remove();
    const html = expedienteHtml(estado.detalle, estado.metricas, { ahora: new Date(ahoraMs()), render: { interior, pintarMetricas } });
    const raiz = doc.createElement('div');
    raiz.id = 'casoExpediente';
    raiz.className = 'expediente';
    raiz.hidden = true;
    pintarMarcado(raiz, html);
    for (const d of raiz.querySelectorAll('details')) d.open = true;
    aplicarAnchos(raiz);
    realzarMarkdown(doc, raiz);
    doc.body.appendChild(raiz);
    const root = doc.documentElement;
    root.classList.add('print-caso');
    raiz.hidden = false;
    // The printable copy goes only when the dialog has closed; a timer could fire while it is still open.
    const limpiar = () => {
      root.classList.remove('print-caso');
      doc.getElementById('casoExpediente')?.remove();
    };
    w?.addEventListener?.('afterprint', limpiar, { once: true });
    try { w?.print?.(); } catch { limpiar(); }
  }

  function montar() {
    if (cableado) return;
    const el = $('casoHilo');
    if (!el) return;
    cableado = true;
    el.addEventListener('click', (ev) => {
      const b = ev.target?.closest?.('button');
      if (!b) return;
      if (b.classList.contains('proc-resolver')) { decidir(b).catch(() => {}); return; }
      if (b.id === 'casoVolver') onCerrar();
      else if (b.id === 'casoReclamar') onReclamar();
      else if (b.id === 'casoExportar') exportarPdf().catch(() => {});
    });
    el.addEventListener('toggle', (ev) => {
      if (ev.target?.id !== 'casoMet') return;
      estado.metAbiertas = ev.target.open;
      if (ev.target.open && !estado.metricas) cargarMetricas();
    }, true);
  }

  async function abrir(id, { metricas = false } = {}) {
    montar();
    if (id !== estado.id) {
      estado.metricas = null;
      estado.metError = null;
      estado.armada = null;
      estado.detalle = null;
    }
    estado.id = id;
    estado.metAbiertas = Boolean(metricas) || estado.metAbiertas;
    const el = $('casoHilo');
    if (el && !estado.detalle) pintarMarcado(el, '<p class="caso-vacio">Abriendo el caso…</p>');
    try {
      await cargar();
    } catch (e) {
      if (estado.id === id && el) pintarMarcado(el, `<p class="caso-vacio">No se pudo abrir el caso: ${escapar(e?.message || e)}</p>`);
    }
  }

  // After the poll saw changes: a half-written note and its focus survive the reload.
  async function refrescar() {
    if (!estado.id || estado.enviando) return;
    const nota = $('casoNota');
    const texto = nota ? nota.value : null;
    const foco = nota && doc.activeElement === nota;
    // The note belongs to one wait: the same gate reopened later is another decision and starts clean.
    const gate = () => `${claveAtencion(estado.detalle?.mission) ?? ''}|${estado.detalle?.waiting?.step_key ?? ''}`;
    const clave = gate();
    try { await cargar(); } catch { return; }
    const nueva = $('casoNota');
    if (nueva && texto !== null && gate() === clave) {
      nueva.value = texto;
      if (foco) nueva.focus();
    }
  }

  function cerrar() {
    estado.id = null;
    estado.detalle = null;
    estado.metricas = null;
    estado.metError = null;
  }

  return {
    get id() { return estado.id; }, estado, montar, pintar, cargarMetricas, abrir, refrescar, cerrar, tic, exportarPdf,
  };
}
