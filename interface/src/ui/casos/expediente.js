// The printable case file: verdict first, then the case at start, every step as it was shown to each person,
// and the metrics. Pure: the thread hands in its own builders so the file and the screen never disagree.
import { escapar } from '../../comun/html.js';
import { tableroInicial, resumenCierre } from './ficha.js';
import { esTerminal } from '../../core/atencion.js';

const ESTADOS = Object.freeze({
  running: 'En marcha', waiting_human: 'Esperando una decisión', paused_budget: 'Pausado', done: 'Terminado', failed: 'Falló',
  canceled: 'Cancelado', expired: 'Abandonado',
});
const CIERRES = Object.freeze({
  respondido: 'Respondido', escalado: 'Escalado a la misional', detenido: 'Detenido por una persona', cancelado: 'Cancelado',
  vencido: 'Abandonado', fallido: 'Falló', en_curso: 'En curso',
});
const PALABRAS = Object.freeze({
  done: 'hecho', failed: 'falló', skipped: 'omitido', running: 'en marcha', claimed: 'en marcha', ready: 'en cola',
  waiting_human: 'esperando una decisión', waiting_event: 'esperando a un equipo',
});
const own = (t, k) => Object.prototype.hasOwnProperty.call(t, k);
const hay = (v) => v !== null && v !== undefined && v !== '';
const dos = (n) => String(n).padStart(2, '0');

export function fechaHora(v) {
  if (!hay(v)) return '—';
  const t = v instanceof Date ? v.getTime() : Date.parse(String(v));
  if (!Number.isFinite(t)) return '—';
  const d = new Date(t);
  return `${dos(d.getDate())}/${dos(d.getMonth() + 1)}/${d.getFullYear()} ${dos(d.getHours())}:${dos(d.getMinutes())}`;
}

export function duracionCorta(s) {
  if (typeof s !== 'number' || !Number.isFinite(s)) return '';
  if (s < 120) return `${Math.round(s)} s`;
  if (s < 5400) return `${Math.round(s / 60)} min`;
  return `${(s / 3600).toFixed(1)} h`;
}

export function expedienteHtml(detalle, metricas, { ahora = new Date(), render = {}, version = '' } = {}) {
  const m = detalle?.mission;
  if (!m) return '';
  const interior = typeof render.interior === 'function' ? render.interior : () => '';
  const pintarMetricas = typeof render.pintarMetricas === 'function' ? render.pintarMetricas : () => '';
  const cierre = detalle.cierre || null;
  const inicial = detalle.inicial || null;
  const ficha = detalle.ficha || null;
  const ref = m.identidad?.referencia || m.external_ref || ficha?.referencia || inicial?.ficha?.referencia || m.title || '';
  const estadoCaso = own(ESTADOS, m.status) ? ESTADOS[m.status] : String(m.status ?? '');
  const estado = cierre ? (own(CIERRES, cierre.estado) ? CIERRES[cierre.estado] : String(cierre.estado ?? '')) : estadoCaso;
  const pasos = (Array.isArray(m.steps) ? m.steps : []).filter((s) => s && s.status !== 'pending');
  const decisiones = pasos.filter((s) => hay(s.resolution)).length;
  const costo = typeof m.cost_usd === 'number' ? m.cost_usd : (typeof cierre?.costo_usd === 'number' ? cierre.costo_usd : null);
  const dato = (k, v) => `<tr><th>${k}</th><td>${escapar(v)}</td></tr>`;
  const p = ['<article class="exp">'];
  p.push(`<section class="exp-portada"><p class="exp-tipo">Expediente del caso</p><h1>Caso ${escapar(ref)}</h1>`
    + `${hay(m.identidad?.peticionario) ? `<p class="exp-pet">${escapar(m.identidad.peticionario)}</p>` : ''}`
    + `<p>${escapar(m.title)} · ${escapar(m.playbook_key)} v${escapar(m.playbook_version)}</p><table class="exp-datos">`
    + dato('Estado', estado) + dato('Iniciado', fechaHora(m.started_at || m.created_at)) + dato('Terminado', fechaHora(m.ended_at))
    + dato('Pasos', `${pasos.length} ejecutado(s) · ${decisiones} decisión(es) humana(s)`)
    + dato('Costo', costo === null ? '—' : `${costo.toFixed(3)} USD`) + dato('Exportado', fechaHora(ahora)) + '</table></section>');
  p.push('<nav class="exp-indice"><ol><li>Resultado y cumplimiento</li><li>El caso al arrancar</li><li>Cómo se procesó, paso a paso</li><li>Métricas</li></ol></nav>');
  p.push('<section class="exp-sec"><h2>1. Resultado y cumplimiento</h2>');
  // A finished case whose closing summary did not come must not read as if it were still running.
  let veredicto;
  if (cierre) veredicto = resumenCierre(cierre);
  else if (esTerminal(m)) veredicto = `<p>Estado del caso: ${escapar(estadoCaso.toLowerCase())}. La plataforma no entregó su resultado ni el checklist de cumplimiento; lo que sigue es el estado al momento de exportar.</p>`;
  else veredicto = `<p>El caso sigue ${escapar(estadoCaso.toLowerCase())}: el resultado y el checklist de cumplimiento se escriben cuando termine. Lo que sigue es el estado al momento de exportar.</p>`;
  p.push(veredicto);
  p.push('</section><section class="exp-sec"><h2>2. El caso al arrancar</h2>');
  const arranque = inicial || (ficha ? { ficha } : null);
  const tablero = arranque ? tableroInicial(arranque, { layout: 'vertical' }) : '';
  p.push(tablero || '<p>No hay contexto de arranque: el caso no llegó a leer la Ficha.</p>');
  p.push('</section><section class="exp-sec"><h2>3. Cómo se procesó, paso a paso</h2>');
  if (!pasos.length) p.push('<p>Ningún paso ha corrido todavía.</p>');
  pasos.forEach((s, i) => {
    const dur = duracionCorta(typeof s.duracion_s === 'number' ? s.duracion_s : s.dur_s);
    const partes = [own(PALABRAS, s.status) ? PALABRAS[s.status] : escapar(s.status)];
    if (dur) partes.push(dur);
    let linea = partes.join(' · ');
    if (hay(s.agent_slug)) linea += ` · agente ${escapar(s.agent_slug)}`;
    if (hay(s.resolution)) linea += ` · la persona: ${escapar(s.resolution)}`;
    p.push(`<div class="exp-paso"><h3>3.${i + 1} ${escapar(s.title || s.step_key)}</h3><p>${linea}</p>`
      + `${hay(s.error) ? `<p class="exp-error">${escapar(String(s.error).slice(0, 200))}</p>` : ''}${interior(s)}</div>`);
  });
  p.push('</section><section class="exp-sec"><h2>4. Métricas</h2>');
  p.push(metricas ? pintarMetricas(metricas) : '<p>Las métricas no estaban disponibles al exportar.</p>');
  p.push('</section>');
  p.push(`<footer class="exp-pie">Este documento reproduce lo que el proceso registró, tal como se le mostró a cada persona al decidir. El original y su cadena de eventos viven en la plataforma ZOVA${version ? ` · Runtime ${escapar(version)}` : ''}.</footer>`);
  p.push('</article>');
  return p.join('');
}
