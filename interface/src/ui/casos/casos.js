// "Mis casos": the person's own history and mirror. Compared with oneself before others; the wait counts from
// the moment the process asked, nights included; less time is better.
import { estadoDe, duracion } from '../../core/atencion.js';
import { pintarMarcado } from '../comun/marcado.js';
import { escapar } from '../../comun/html.js';
import { nombreDeCaso } from './tablero.js';

const FILTROS = Object.freeze([['todos', 'Todos'], ['curso', 'En curso'], ['hechos', 'Terminados'], ['fallos', 'Fallidos']]);
const PALABRAS = Object.freeze({
  'te-espera': 'te espera', 'tu-equipo': 'tu equipo', vivo: 'en marcha', 'en-cola': 'en cola', pausado: 'pausado',
  'otra-persona': 'espera a otra persona', fallo: 'falló', terminado: 'terminado',
});
const MESES = ['ene', 'feb', 'mar', 'abr', 'may', 'jun', 'jul', 'ago', 'sep', 'oct', 'nov', 'dic'];
const PERIODOS = [7, 30, 90];
const NOTA_METODO = 'La espera humana se mide para verla, no para ahorrarla a costa de decidir mal.';
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function pasaFiltro(caso, filtro, texto) {
  const e = estadoDe(caso);
  if (filtro === 'curso' && (e === 'terminado' || e === 'fallo')) return false;
  if (filtro === 'hechos' && e !== 'terminado') return false;
  if (filtro === 'fallos' && e !== 'fallo') return false;
  const q = String(texto ?? '').trim().toLowerCase();
  if (!q) return true;
  return [caso?.title, caso?.playbook_key, caso?.identidad?.referencia, caso?.identidad?.peticionario]
    .some((v) => v !== null && v !== undefined && String(v).toLowerCase().includes(q));
}

export function fraseVsPrevio(d) {
  const p = d?.vs_previo_pct;
  if (p === null || p === undefined || !Number.isFinite(Number(p))) {
    return { clase: 'neutro', texto: `Te comparamos contigo cuando tengas ${d?.min_comparable ?? 10} decisiones en cada periodo (ahora ${d?.yo?.decisiones ?? 0} y ${d?.previo?.decisiones ?? 0}).` };
  }
  const n = Number(p);
  if (n === 0) return { clase: 'neutro', texto: 'Decides al mismo ritmo que en el periodo anterior.' };
  if (n < 0) return { clase: 'mejor', texto: `Decides un ${Math.abs(n)} % más rápido que en tus ${d.dias} días anteriores.` };
  return { clase: 'peor', texto: `Decides un ${n} % más lento que en tus ${d.dias} días anteriores.` };
}

export function pintarDesempeno(d) {
  if (!d || !d.yo) return '<p class="cs-sin">No se pudo consultar tu desempeño.</p>';
  const hoy = d.hoy || {};
  const yo = d.yo;
  const cifra = (t, n, sub) => `<div class="cs-cifra"><p class="cs-cifra-t">${t}</p><p class="cs-cifra-n">${n}</p><p class="cs-cifra-s">${sub}</p></div>`;
  const p = ['<div class="cs-cifras">',
    cifra('Hoy', `${escapar(hoy.decisiones ?? 0)} decisiones`, hoy.decisiones ? `mediana ${duracion(hoy.mediana_s)}` : 'aún sin decisiones'),
    cifra(`${escapar(d.dias)} días`, num(yo.mediana_s) !== null ? duracion(yo.mediana_s) : '—', `mediana de ${escapar(yo.decisiones ?? 0)} decisiones · p95 ${duracion(yo.p95_s)}`),
    cifra('Casos', escapar(yo.casos ?? 0), num(yo.casos_por_dia) ? `${escapar(yo.casos_por_dia)} por día activo` : 'sin días activos'),
    '</div>'];
  const f = fraseVsPrevio(d);
  p.push(`<p class="cs-vs ${f.clase}">${escapar(f.texto)}</p>`);
  for (const pb of Array.isArray(d.por_playbook) ? d.por_playbook : []) {
    const mio = pb?.yo || {};
    const eq = pb?.playbook || {};
    let cmp;
    if (!eq.confiable || num(eq.mediana_s) === null) {
      cmp = `<p class="cs-faltan">Faltan ${escapar(eq.faltan ?? '?')} decisiones del equipo para comparar.</p>`;
    } else {
      const mayor = Math.max(num(mio.mediana_s) || 0, eq.mediana_s) || 1;
      cmp = `<div class="cs-barras"><span class="cs-barra cs-yo" data-pct="${Math.round((100 * (num(mio.mediana_s) || 0)) / mayor)}"></span>`
        + `<span class="cs-barra cs-eq" data-pct="${Math.round((100 * eq.mediana_s) / mayor)}"></span></div>`
        + `<p class="cs-cmp">Tú ${duracion(mio.mediana_s)} · equipo ${duracion(eq.mediana_s)}</p>`;
    }
    p.push(`<div class="cs-pb"><p class="cs-pb-k">${escapar(pb?.playbook_key)}</p><p>${escapar(mio.decisiones ?? 0)} decisiones tuyas · mediana ${duracion(mio.mediana_s)}</p>${cmp}</div>`);
  }
  return p.join('');
}

export function filaCaso(c) {
  const e = estadoDe(c);
  const t = Date.parse(c?.created_at ?? '');
  let cuando = '';
  if (Number.isFinite(t)) {
    const d = new Date(t);
    cuando = `${d.getDate()} ${MESES[d.getMonth()]} ${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
  }
  const tv = c?.tiempos_vivos || {};
  let meta = `${cuando} · ${escapar(c?.playbook_key ?? '')}`;
  if (num(tv.ciclo_s) !== null) meta += ` · ciclo ${duracion(tv.ciclo_s)}`;
  if (num(tv.persona_s) !== null) meta += ` · en manos de personas ${duracion(tv.persona_s)}`;
  const ciclo = num(tv.ciclo_s);
  const barra = ciclo ? ['persona', 'equipo', 'modelo', 'codigo', 'otros'].filter((k) => num(tv[`${k}_s`]) > 0)
    .map((k) => `<span class="cs-seg m-${k}" data-pct="${Math.round((1000 * tv[`${k}_s`]) / ciclo) / 10}"></span>`).join('') : '';
  return `<button type="button" class="cs-fila est-${e}" data-id="${escapar(c?.id)}"><span class="cs-nombre">${escapar(nombreDeCaso(c))}</span>`
    + ` <span class="cs-chip">${PALABRAS[e] || e}</span><span class="cs-meta">${meta}</span><span class="cs-reparto">${barra}</span></button>`;
}

export function createCasos({ doc, pedir, onAbrir = () => {}, onCerrar = () => {} } = {}) {
  const $ = (id) => doc?.getElementById(id);
  const estado = { dias: 30, filtro: 'todos', texto: '', desempeno: null, casos: [], cargando: false, error: null, cargado: false };
  let cableado = false;

  function pintar() {
    const el = $('casoHist');
    if (!el) return;
    const filas = estado.casos.filter((c) => pasaFiltro(c, estado.filtro, estado.texto));
    let listado;
    if (estado.error && !estado.casos.length) listado = `<p class="cs-sin">No se pudo consultar: ${escapar(estado.error)}</p>`;
    else if (!filas.length) listado = '<p class="cs-sin">Sin casos en este filtro.</p>';
    else listado = filas.map(filaCaso).join('');
    pintarMarcado(el, '<header class="cs-cab"><button type="button" id="casosVolver" class="ghost" title="Volver (Esc)">←</button>'
      + '<div><h2>Mis casos</h2><p class="cs-sub">tus tiempos y tu historial</p></div>'
      + `<select id="casosDias" aria-label="Periodo">${PERIODOS.map((d) => `<option value="${d}"${d === estado.dias ? ' selected' : ''}>${d} días</option>`).join('')}</select></header>`
      + (estado.cargando && !estado.cargado ? '<p class="cs-sin">Cargando tus casos…</p>' : pintarDesempeno(estado.desempeno))
      + `<div class="cs-filtros" role="tablist">${FILTROS.map(([k, t]) => `<button type="button" class="cs-filtro${k === estado.filtro ? ' actual' : ''}" data-f="${k}" role="tab" aria-selected="${k === estado.filtro}">${t}</button>`).join('')}</div>`
      + `<input id="casosBuscar" type="search" placeholder="Buscar por referencia o título" value="${escapar(estado.texto)}">`
      + `<div class="cs-lista">${listado}</div>`
      + `<p class="cs-metodo">${estado.desempeno?.metodo ? `${escapar(estado.desempeno.metodo)} ` : ''}${NOTA_METODO}</p>`);
    for (const b of el.querySelectorAll('[data-pct]')) b.style.width = `${b.dataset.pct}%`;
  }

  async function cargar() {
    estado.cargando = true;
    estado.error = null;
    pintar();
    const dias = estado.dias;
    const [d, vivas, cerradas] = await Promise.allSettled([
      pedir(`/api/v1/runtime/mi-desempeno?dias=${dias}`),
      pedir('/api/v1/runtime/missions?estado=vivas'),
      pedir(`/api/v1/runtime/missions?estado=cerradas&dias=${dias}`),
    ]);
    if (dias !== estado.dias) return;
    if (d.status === 'fulfilled') estado.desempeno = d.value;
    const vistos = new Set();
    const casos = [];
    for (const r of [vivas, cerradas]) {
      if (r.status !== 'fulfilled') continue;
      for (const c of Array.isArray(r.value?.missions) ? r.value.missions : []) {
        if (vistos.has(c?.id)) continue;
        vistos.add(c?.id);
        casos.push(c);
      }
    }
    if (vivas.status === 'fulfilled' || cerradas.status === 'fulfilled') estado.casos = casos;
    if (!casos.length && cerradas.status === 'rejected') estado.error = cerradas.reason?.message || 'sin respuesta';
    estado.cargando = false;
    estado.cargado = true;
    pintar();
  }

  function montar() {
    if (cableado) return;
    const el = $('casoHist');
    if (!el) return;
    cableado = true;
    el.addEventListener('click', (ev) => {
      const b = ev.target?.closest?.('button');
      if (!b) return;
      if (b.classList.contains('cs-fila')) onAbrir(b.dataset.id);
      else if (b.classList.contains('cs-filtro')) { estado.filtro = b.dataset.f; pintar(); } else if (b.id === 'casosVolver') onCerrar();
    });
    el.addEventListener('change', (ev) => {
      if (ev.target?.id !== 'casosDias') return;
      const n = Number(ev.target.value);
      estado.dias = PERIODOS.includes(n) ? n : 30;
      cargar().catch(() => {});
    });
    el.addEventListener('input', (ev) => {
      if (ev.target?.id !== 'casosBuscar') return;
      estado.texto = ev.target.value;
      const pos = ev.target.selectionStart;
      pintar();
      const campo = $('casosBuscar');
      if (campo) {
        campo.focus();
        try { campo.setSelectionRange(pos, pos); } catch { /* some inputs have no caret */ }
      }
    });
  }

  async function abrir() {
    montar();
    await cargar();
  }

  return { estado, montar, pintar, abrir, cargar };
}
