// The case sheet pieces: the compact sheet at the top of a gate, the case context at start and the closing
// summary. Only what the server computed is shown; no state is told by colour alone (glyph, word and title).
// Pure: no document access.
import { escapar } from '../../comun/html.js';

export const SEMAFORO = Object.freeze({
  ok: Object.freeze({ glifo: '●', palabra: 'al día' }),
  alerta: Object.freeze({ glifo: '▲', palabra: 'atención' }),
  falta: Object.freeze({ glifo: '○', palabra: 'sin dato' }),
  info: Object.freeze({ glifo: '·', palabra: 'informativo' }),
});
const MARCAS = Object.freeze({
  cumple: ['✓', 'cumple'], incumple: ['✗', 'NO cumple'], no_aplica: ['–', 'no aplica'], sin_datos: ['?', 'sin datos'],
});
const CIERRES = Object.freeze({
  respondido: 'Respondido', escalado: 'Escalado a la misional', detenido: 'Detenido por una persona', cancelado: 'Cancelado',
  vencido: 'Abandonado', fallido: 'Falló', en_curso: 'En curso',
});
const CLAVE_PLAZO = 'Términos';

const lista = (v) => (Array.isArray(v) ? v : []);
const hay = (v) => v !== null && v !== undefined && v !== '';
const own = (tabla, k) => Object.prototype.hasOwnProperty.call(tabla, k);
const estadoDe = (i) => (own(SEMAFORO, i?.estado) ? i.estado : 'info');
const nombres = (v) => lista(v).map(escapar).join(', ');

// Year-month-day dates read day/month/year; anything else is shown as it came.
function fecha(v) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(v ?? ''));
  return m ? `${m[3]}/${m[2]}/${m[1]}` : String(v ?? '');
}

export function indicador(i) {
  if (!i) return '';
  const e = estadoDe(i);
  const s = SEMAFORO[e];
  return `<li class="fc-ind fc-${e}" title="${escapar(i.clave)}: ${s.palabra}"><span class="fc-glifo" aria-hidden="true">${s.glifo}</span> `
    + `<span class="fc-clave">${escapar(i.clave)}</span> <span class="fc-valor">${escapar(i.valor)}</span> <span class="fc-palabra">${s.palabra}</span></li>`;
}

export function fichaCompacta(c, { titulo = 'El caso, de un vistazo', rotulo = null } = {}) {
  if (!c || typeof c !== 'object') return '';
  const senales = lista(c.senales);
  if (!hay(c.referencia) && !hay(c.tipo) && !senales.length) return '';
  const partes = [`<section class="fc" aria-label="${escapar(titulo)}">`];
  if (hay(rotulo)) partes.push(`<p class="fc-rotulo">${escapar(rotulo)}</p>`);
  const cabeza = [c.referencia, c.tipo, c.municipio].filter(hay).map(escapar).join(' · ');
  partes.push(`<p class="fc-cabeza">${cabeza || escapar(titulo)}</p>`);
  if (hay(c.quien)) {
    const n = Number(c.nucleo);
    partes.push(`<p class="fc-quien">👤 ${escapar(c.quien)}${n > 1 ? ` y ${n - 1} más` : ''}${hay(c.hecho) ? ` · ${escapar(c.hecho)}` : ''}</p>`);
  }
  const inds = ['terminos', 'insumo', 'portales'].filter((k) => c[k]).map((k) => indicador(c[k])).join('');
  if (inds) partes.push(`<ul class="fc-inds">${inds}</ul>`);
  for (const s of senales) {
    partes.push(`<p class="fc-senal"><span aria-hidden="true">⚠</span> <b>${escapar(s?.titulo)}</b> ${escapar(s?.porque)}</p>`);
  }
  const faltan = lista(c.faltantes);
  if (faltan.length) partes.push(`<p class="fc-faltan">Sin dato en la Ficha: ${nombres(faltan)}</p>`);
  partes.push('</section>');
  return partes.join('');
}

function piePlazo(campos) {
  const k = campos || {};
  const partes = [];
  if (hay(k.fecha_notificacion)) partes.push(`notificado ${escapar(fecha(k.fecha_notificacion))}`);
  else if (k.vencimiento_desde === 'radicación' && hay(k.fecha_radicacion)) {
    partes.push(`contado desde la radicación (${escapar(fecha(k.fecha_radicacion))}), sin fecha de notificación`);
  }
  if (hay(k.dias_para_contestar)) {
    partes.push(`plazo ${escapar(k.dias_para_contestar)} días ${k.plazo_en_habiles === false ? 'corridos' : 'hábiles'}`);
  }
  return partes.join(' · ');
}

export function heroPlazo(t, campos) {
  if (!t) return '';
  const k = campos || {};
  const pie = piePlazo(k);
  const piePropio = pie ? `<p class="hp-pie">${pie}</p>` : '';
  const d = t.datos && typeof t.datos === 'object' ? t.datos : null;
  if (!d) {
    const vence = hay(k.vencimiento) ? `<p class="hp-vence">Vence el <b>${escapar(fecha(k.vencimiento))}</b></p>` : '';
    return `<div class="hp hp-simple"><p class="hp-valor">${escapar(t.valor)}</p>${vence}${piePropio}</div>`;
  }
  const rotulo = d.vencido ? 'de mora' : d.hoy ? 'vence hoy' : 'para responder';
  const titulo = d.vencido ? 'Fuera de término' : d.hoy ? 'Vence hoy' : 'En términos';
  const numero = d.hoy ? '<span class="hp-num">HOY</span>'
    : `<span class="hp-num">${escapar(d.dias)}</span> <span class="hp-unidad">días ${escapar(d.unidad)}</span>`;
  const venc = hay(d.vencimiento) ? d.vencimiento : k.vencimiento;
  const partes = [`<div class="hp" data-hp="${d.vencido ? 'vencido' : d.hoy ? 'hoy' : 'en'}"><p class="hp-titulo">${titulo}</p>`,
    `<p class="hp-grande">${numero} <span class="hp-rotulo">${rotulo}</span></p>`];
  if (hay(venc)) partes.push(`<p class="hp-vence">Vence el ${escapar(fecha(venc))}</p>`);
  partes.push(piePropio);
  const pct = Number(d.consumido_pct);
  if (hay(d.consumido_pct) && Number.isFinite(pct)) {
    const ancho = Math.max(2, Math.min(100, pct));
    partes.push(`<div class="hp-barra" role="img" aria-label="${escapar(pct)} % del plazo consumido"><span class="hp-lleno" data-pct="${ancho}"></span></div>`
      + `<p class="hp-consumido">${escapar(pct)} % del plazo consumido</p>`);
  }
  partes.push('</div>');
  return partes.join('');
}

export function medidor(i) {
  if (!i) return '';
  const e = estadoDe(i);
  const s = SEMAFORO[e];
  return `<li class="tb-med" data-e="${e}" title="${escapar(i.clave)}: ${s.palabra}"><span aria-hidden="true">${s.glifo}</span> ${escapar(i.clave)} <b>${escapar(i.valor)}</b> ${s.palabra}</li>`;
}

function detalle(f, layout) {
  const k = f.campos || {};
  const pretensiones = lista(f.pretensiones);
  const personas = lista(f.personas);
  const sgda = hay(k.cod_sgda) ? `<p class="tb-sgda">Cod SGDA ${escapar(k.cod_sgda)}</p>` : '';
  if (!pretensiones.length && !personas.length) return sgda;
  let resumen = 'Detalle';
  if (pretensiones.length) resumen += ` · ${pretensiones.length} pretensión(es)`;
  if (personas.length) resumen += ` · núcleo de ${personas.length}`;
  if (hay(k.cod_sgda)) resumen += ` · SGDA ${escapar(k.cod_sgda)}`;
  const pret = pretensiones.map((p) => `<li>${hay(p?.pretension) ? escapar(p.pretension) : '—'}${hay(p?.area) ? ` <span class="tb-area">${escapar(p.area)}</span>` : ''}</li>`).join('');
  const gente = personas.map((p) => `<li>${hay(p?.nombre) ? escapar(p.nombre) : '(sin nombre)'} <span class="tb-doc">${hay(p?.documento) ? escapar(p.documento) : 'sin documento'}</span>${hay(p?.rol) ? ` · ${escapar(p.rol)}` : ''}</li>`).join('');
  return `<details class="tb-detalle"${layout === 'horizontal' ? '' : ' open'}><summary>${resumen}</summary><div class="tb-det-cols">`
    + `<div class="tb-det-col"><h4>Pretensiones y área</h4><ol>${pret}</ol></div>`
    + `<div class="tb-det-col"><h4>Núcleo · ${personas.length} persona(s)</h4><ul>${gente}</ul></div></div>${sgda}</details>`;
}

export function tableroInicial(d, { vivo = false, layout = null } = {}) {
  if (!d || typeof d !== 'object') return '';
  const f = d.ficha && typeof d.ficha === 'object' ? d.ficha : d;
  if (!f.campos || typeof f.campos !== 'object') return '';
  const k = f.campos;
  const indicadores = lista(f.indicadores);
  const plazo = indicadores.find((i) => i?.clave === CLAVE_PLAZO) || null;
  let urg = 'ok';
  if (!plazo || plazo.estado === 'falta') urg = 'sin';
  else if (plazo.datos?.vencido) urg = 'vencido';
  else if (plazo.estado === 'alerta') urg = 'critico';
  const forma = layout || d.layout || f.layout || 'vertical';
  const senales = lista(f.senales);
  const chips = [k.tipo_recurso, k.municipio, k.hecho_victimizante].filter(hay).map((c) => `<span class="tb-chip">${escapar(c)}</span>`).join('');
  const partes = [`<details class="tb" data-urg="${urg}" data-layout="${escapar(forma)}" open>`,
    `<summary>Contexto del caso${vivo ? ' (ahora)' : ' al arrancar'}${hay(f.referencia) ? ` <span class="tb-ref">${escapar(f.referencia)}</span>` : ''}</summary>`,
    '<div class="tb-fila">',
    `<div class="tb-col tb-plazo">${heroPlazo(plazo, k)}</div>`,
    `<div class="tb-col tb-caso">${hay(d.narrativa) ? `<p class="tb-narrativa">${escapar(d.narrativa)}</p>` : ''}${chips ? `<p class="tb-chips">${chips}</p>` : ''}</div>`];
  if (senales.length) {
    partes.push(`<div class="tb-col tb-hechos">${senales.map((s) => `<p class="tb-senal"><b>${escapar(s?.titulo)}</b> ${escapar(s?.porque)}${hay(s?.cita) ? ` <q>${escapar(s.cita)}</q>` : ''}</p>`).join('')}</div>`);
  }
  partes.push('</div>');
  const otros = indicadores.filter((i) => i && i !== plazo).map(medidor).join('');
  if (otros) partes.push(`<ul class="tb-meds">${otros}</ul>`);
  partes.push(detalle(f, forma));
  const faltan = lista(f.faltantes);
  if (faltan.length) partes.push(`<p class="tb-faltan">La Ficha no trae: ${nombres(faltan)}</p>`);
  partes.push('</details>');
  return partes.join('');
}

export function resumenCierre(r) {
  if (!r || typeof r !== 'object') return '';
  const estado = own(CIERRES, r.estado) ? CIERRES[r.estado] : r.estado;
  const partes = [`<section class="rc"><h3>Cierre del caso — ${escapar(estado)}</h3>`];
  if (hay(r.narrativa)) partes.push(`<p class="rc-narrativa">${escapar(r.narrativa)}</p>`);
  const checklist = lista(r.checklist);
  if (checklist.length) {
    const c = r.cumplimiento || {};
    const cuentas = [['cumple', 'cumple(n)'], ['incumple', 'NO cumple(n)'], ['no_aplica', 'no aplica(n)'], ['sin_datos', 'sin datos']]
      .filter(([k]) => Number.isFinite(c[k])).map(([k, w]) => `${c[k]} ${w}`).join(' · ');
    partes.push(`<p class="rc-cumpl">Cumplimiento del lineamiento${cuentas ? ` — ${cuentas}` : ''}:</p><ul class="rc-lista">`);
    for (const it of checklist) {
      const [glifo, palabra] = own(MARCAS, it?.estado) ? MARCAS[it.estado] : MARCAS.sin_datos;
      const clase = own(MARCAS, it?.estado) ? it.estado : 'sin_datos';
      partes.push(`<li class="rc-${clase}"><span aria-hidden="true">${glifo}</span> <b>${palabra}</b> ${escapar(it?.regla)}`
        + `${hay(it?.nota) ? ` <span class="rc-nota">${escapar(it.nota)}</span>` : ''}${hay(it?.cita) ? ` <q>${escapar(it.cita)}</q>` : ''}</li>`);
    }
    partes.push('</ul>');
  }
  const delta = lista(r.delta);
  if (delta.length) {
    const celda = (v) => (hay(v) ? escapar(v) : '—');
    partes.push('<p class="rc-delta-t">Qué cambió entre el arranque y el cierre:</p><table class="rc-delta"><thead><tr><th>Indicador</th><th>Al arrancar</th><th>Al cerrar</th></tr></thead><tbody>');
    for (const x of delta) {
      partes.push(`<tr><td>${celda(x?.clave)}</td><td>${celda(x?.antes)}</td><td class="fc-${estadoDe(x)}">${celda(x?.despues)}</td></tr>`);
    }
    partes.push('</tbody></table>');
  }
  const ruta = lista(r.ruta);
  if (ruta.length) {
    partes.push(`<details class="rc-ruta"><summary>Cómo se procesó (${ruta.length} pasos)</summary><ol>`);
    for (const p of ruta) {
      const como = hay(p?.etiqueta) ? p.etiqueta : p?.resolucion;
      partes.push(`<li><b>${escapar(p?.title)}</b>${hay(como) ? ` · ${escapar(como)}` : ''}${hay(p?.nota) ? ` «${escapar(p.nota)}»` : ''}`
        + `${hay(p?.error) ? ` <span class="rc-error">${escapar(p.error)}</span>` : ''}</li>`);
    }
    partes.push('</ol></details>');
  }
  partes.push('</section>');
  return partes.join('');
}
