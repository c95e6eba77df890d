// The cases board: the column on the left, one row per case, recognisable without reading. It only paints:
// the list is repainted when the poll brings changes, and each second only the clocks are touched.
import {
  ordenar, estadoDe, esperaMia, esTerminal, segundosDesde, franja, reloj, duracion, fueraDeJornada,
} from '../../core/atencion.js';
import { pintarMarcado } from '../comun/marcado.js';
import { escapar } from '../../comun/html.js';

export const FLASH_MS = 6000;
const CLAVE_PLEGADO = 'zova.tablero.carril';
export const MUNDOS = Object.freeze({
  persona: Object.freeze({ glifo: '✋', texto: 'una persona' }),
  equipo: Object.freeze({ glifo: '🖥', texto: 'un equipo' }),
  modelo: Object.freeze({ glifo: '✦', texto: 'un agente' }),
  codigo: Object.freeze({ glifo: '⚙', texto: 'la plataforma' }),
  control: Object.freeze({ glifo: '·', texto: 'control' }),
});
const QUIEN_DECIDE = Object.freeze({ lider: 'un líder', iniciador: 'quien lo inició' });
const own = (t, k) => Object.prototype.hasOwnProperty.call(t, k);
const hay = (v) => v !== null && v !== undefined && v !== '';

export function nombreDeCaso(fila) {
  const ref = fila?.identidad?.referencia;
  if (hay(ref)) return hay(fila.identidad.peticionario) ? `${ref} · ${fila.identidad.peticionario}` : String(ref);
  return hay(fila?.title) ? String(fila.title) : 'Caso';
}

// Any script's letters and digits count; everything else separates words.
export function iniciales(fila) {
  const fuente = hay(fila?.identidad?.peticionario) ? fila.identidad.peticionario : (hay(fila?.title) ? fila.title : '?');
  const palabras = String(fuente).replace(/[^\p{L}\p{N}\s]/gu, ' ').split(/\s+/u).filter(Boolean);
  if (!palabras.length) return '?';
  return palabras.slice(0, 2).map((p) => Array.from(p)[0]).join('').toLocaleUpperCase();
}

export function porcentaje(fila) {
  const pct = fila?.progreso?.pct;
  if (typeof pct === 'number' && Number.isFinite(pct)) return Math.max(0, Math.min(100, pct));
  const p = fila?.progress;
  if (p && Number(p.total) > 0) return Math.round((100 * (Number(p.done) || 0)) / Number(p.total));
  if (fila?.status === 'done') return 100;
  return 0;
}

export function lineaDe(fila) {
  const e = estadoDe(fila);
  const a = fila?.atencion || {};
  const paso = fila?.paso_actual || null;
  switch (e) {
    case 'te-espera': return `Te espera: ${a.title || 'una decisión'}`;
    case 'tu-equipo': return `Tu equipo: ${a.title || 'un encargo'}`;
    case 'otra-persona': return `Espera a ${own(QUIEN_DECIDE, a.decide) ? QUIEN_DECIDE[a.decide] : 'otra persona'}: ${a.title ?? ''}`;
    case 'pausado': return 'Pausado: la organización no tiene saldo';
    case 'fallo': return fila?.error ? `Falló: ${fila.error}` : 'Falló';
    case 'terminado': {
      const base = fila?.status === 'done' ? 'Terminado' : 'Cancelado';
      const ciclo = fila?.tiempos_vivos?.ciclo_s;
      return typeof ciclo === 'number' ? `${base} · ciclo ${duracion(ciclo)}` : base;
    }
    case 'en-cola': return `En cola: ${paso?.title ?? ''}`;
    default:
  }
  const titulo = paso?.title ?? a.title ?? '';
  if (a.kind === 'encargo' && a.en_curso_mio) return `🖥 Tu equipo lo está ejecutando · ${titulo}`;
  if (a.kind === 'encargo' && a.en_curso_otro) return `🖥 Otro equipo lo está ejecutando · ${titulo}`;
  if (paso) {
    const mundo = own(MUNDOS, paso.mundo) ? MUNDOS[paso.mundo] : MUNDOS.modelo;
    const act = paso.actividad?.etiqueta;
    return hay(act) ? `${mundo.glifo} ${act} · ${paso.title ?? ''}` : `${mundo.glifo} ${paso.title ?? ''}`;
  }
  return 'En marcha';
}

export function textoEtapa(fila) {
  const p = fila?.progreso;
  if (!p || !p.etapas_total) return '';
  return `Etapa ${p.etapa || 1} de ${p.etapas_total}${hay(p.etapa_nombre) ? ` · ${p.etapa_nombre}` : ''}`;
}

export function selloDe(fila) {
  const e = estadoDe(fila);
  const a = fila?.atencion;
  if ((e === 'te-espera' || e === 'tu-equipo' || e === 'otra-persona') && hay(a?.desde_at)) return a.desde_at;
  if (hay(a?.en_curso_desde)) return a.en_curso_desde;
  if (!esTerminal(fila) && hay(fila?.paso_actual?.started_at)) return fila.paso_actual.started_at;
  return null;
}

const finDe = (f) => Date.parse(f?.ended_at ?? f?.updated_at ?? f?.created_at ?? '');

export function agrupar(filas, ahoraMs) {
  const g = { esperan: [], marcha: [], otras: [], fallaron: [], hoy: [] };
  const d = new Date(ahoraMs);
  const medianoche = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  for (const f of ordenar(filas, ahoraMs)) {
    const e = estadoDe(f);
    if (e === 'te-espera' || e === 'tu-equipo') g.esperan.push(f);
    else if (e === 'otra-persona') g.otras.push(f);
    else if (e === 'fallo') g.fallaron.push(f);
    else if (e === 'terminado') {
      const fin = finDe(f);
      if (!Number.isFinite(fin) || fin >= medianoche) g.hoy.push(f);
    } else g.marcha.push(f);
  }
  return g;
}

export function createTablero({
  doc, onAbrir = () => {}, onIniciar = () => {}, onHistorial = () => {}, onSonido = () => {}, onPlegar = () => {},
  ahoraMs = () => Date.now(), sonidoActivo = () => true, almacen = null, timers = globalThis,
} = {}) {
  const $ = (id) => doc?.getElementById(id);
  const ls = almacen || (() => { try { return doc?.defaultView?.localStorage ?? null; } catch { return null; } })();
  const estado = {
    filas: [], jornada: null, abierto: null, plegado: false, esperas: new Map(), flashes: new Map(), otrasAbierta: false,
  };
  let montado = false;
  let intervalo = null;

  function filaHtml(f, ahora) {
    const e = estadoDe(f);
    const mia = esperaMia(f);
    const a = f.atencion || {};
    const sello = selloDe(f);
    const obj = mia && Number(a.objetivo_s) > 0 ? Number(a.objetivo_s) : null;
    const seg = sello ? segundosDesde(sello, ahora) : null;
    const banda = mia ? franja(seg, obj) : null;
    const nombre = nombreDeCaso(f);
    const flash = estado.flashes.get(f.id);
    const linea = flash && flash.hasta > ahora ? flash.texto : lineaDe(f);
    const etapa = textoEtapa(f);
    let fuera = '';
    if (mia && sello && estado.jornada) {
      const s = fueraDeJornada(Date.parse(sello), ahora, estado.jornada);
      if (s > 60) fuera = ` · <i>${escapar(duracion(s))} fuera de jornada</i>`;
    }
    const clases = ['tab-fila', `est-${e}`];
    if (banda) clases.push(`fr-${banda}`);
    if (f.id === estado.abierto && f.id !== undefined) clases.push('actual');
    const pct = porcentaje(f);
    const titulo = `${nombre}\n${lineaDe(f)}${etapa ? `\n${etapa}` : ''}`;
    const crono = sello && seg !== null
      ? `<span class="tab-reloj" data-desde="${escapar(sello)}"${obj ? ` data-obj="${obj}"` : ''}>${escapar(reloj(seg))}</span>` : '';
    return `<button type="button" class="${clases.join(' ')}" data-id="${escapar(f.id)}" role="listitem" title="${escapar(titulo)}">`
      + `<span class="tab-ava" data-pct="${pct}"><span class="tab-ini">${escapar(iniciales(f))}</span></span>`
      + `<span class="tab-cuerpo"><span class="tab-l1"><span class="tab-nombre">${escapar(nombre)}</span>${crono}</span>`
      + `<span class="tab-l2">${escapar(linea)}</span>`
      + `<span class="tab-l3">${escapar(etapa || f.playbook_key || '')}${fuera}</span>`
      + `<span class="tab-barra"><span class="tab-lleno" data-pct="${pct}"></span></span></span></button>`;
  }

  const seccion = (clase, titulo, filas, ahora) => (filas.length
    ? `<section class="tab-sec ${clase}"><h4 class="tab-sec-t">${titulo} <span class="tab-n">${filas.length}</span></h4>${filas.map((f) => filaHtml(f, ahora)).join('')}</section>` : '');

  // Widths of rings and bars go through the style object: the window's policy admits no inline style markup.
  function aplicarAnchos(raiz) {
    for (const el of raiz.querySelectorAll('[data-pct]')) {
      const p = `${el.dataset.pct}`;
      if (el.classList.contains('tab-ava')) el.style.setProperty('--pct', p);
      else el.style.width = `${p}%`;
    }
  }

  function pintar() {
    const lista = $('tabLista');
    if (!lista) return;
    const ahora = ahoraMs();
    const g = agrupar(estado.filas, ahora);
    if (!estado.filas.length) {
      pintarMarcado(lista, '<p class="tab-vacio">Ningún caso en curso.</p><button type="button" class="primary tab-iniciar">Iniciar un caso</button>');
    } else {
      pintarMarcado(lista, seccion('tab-sec-esperan', 'Te esperan', g.esperan, ahora)
        + seccion('tab-sec-marcha', 'En marcha', g.marcha, ahora)
        + (g.otras.length ? `<details class="tab-sec tab-sec-otras"${estado.otrasAbierta ? ' open' : ''}><summary class="tab-sec-t">Esperan a otras personas <span class="tab-n">${g.otras.length}</span></summary>${g.otras.map((f) => filaHtml(f, ahora)).join('')}</details>` : '')
        + seccion('tab-sec-fallo', 'Fallaron', g.fallaron, ahora)
        + seccion('tab-sec-hoy', 'Terminados hoy', g.hoy, ahora));
    }
    aplicarAnchos(lista);
    const cuenta = $('tabCuenta');
    if (cuenta) {
      cuenta.textContent = String(g.esperan.length);
      cuenta.hidden = g.esperan.length === 0;
    }
    const son = $('tabSonido');
    if (son) {
      let activo = true;
      try { activo = sonidoActivo() !== false; } catch { /* on by default */ }
      son.classList.toggle('off', !activo);
      son.title = activo ? 'Sonido de avisos: activado' : 'Sonido de avisos: silenciado';
      son.setAttribute('aria-pressed', activo ? 'true' : 'false');
    }
  }

  function actualizar(filas, meta) {
    const nuevas = Array.isArray(filas) ? filas : [];
    const ahora = ahoraMs();
    const esperasNuevas = new Map();
    for (const f of nuevas) {
      if (esperaMia(f) && f.atencion) esperasNuevas.set(f.id, { clave: `${f.atencion.step_key ?? ''}:${f.atencion.desde_at ?? ''}`, desde: f.atencion.desde_at });
    }
    const ids = new Set(nuevas.map((f) => f.id));
    for (const [id, vieja] of estado.esperas) {
      if (!ids.has(id)) continue;
      const ahoraEspera = esperasNuevas.get(id);
      if (ahoraEspera && ahoraEspera.clave === vieja.clave) continue;
      const seg = segundosDesde(vieja.desde, ahora);
      if (seg === null) continue;
      estado.flashes.set(id, { texto: `Respondido en ${duracion(seg)}`, hasta: ahora + FLASH_MS });
    }
    estado.esperas = esperasNuevas;
    estado.filas = nuevas;
    if (meta && meta.jornada) estado.jornada = meta.jornada;
    pintar();
  }

  function tic() {
    const lista = $('tabLista');
    if (!lista) return;
    const ahora = ahoraMs();
    for (const el of lista.querySelectorAll('.tab-reloj')) {
      const seg = segundosDesde(el.dataset.desde, ahora);
      el.textContent = reloj(seg);
      const obj = Number(el.dataset.obj);
      if (obj > 0) {
        const b = franja(seg, obj);
        const fila = el.closest('.tab-fila');
        if (fila && b && !fila.classList.contains(`fr-${b}`)) {
          fila.classList.remove('fr-oportuna', 'fr-atrasada', 'fr-critica');
          fila.classList.add(`fr-${b}`);
        }
      }
    }
    let vencio = false;
    for (const [id, f] of estado.flashes) if (f.hasta <= ahora) { estado.flashes.delete(id); vencio = true; }
    if (vencio) pintar();
  }

  function aplicarPlegado() {
    const col = $('tablero');
    col?.classList.toggle('carril', estado.plegado);
    const b = $('tabPlegar');
    if (b) {
      b.title = estado.plegado ? 'Desplegar el tablero' : 'Plegar el tablero';
      b.setAttribute('aria-expanded', estado.plegado ? 'false' : 'true');
      // The folded lane is 64 px wide: its button shows an arrow that fits, and says its action to readers.
      b.textContent = estado.plegado ? '»' : 'Plegar el tablero';
      if (estado.plegado) b.setAttribute('aria-label', 'Desplegar el tablero');
      else b.removeAttribute('aria-label');
    }
  }

  function plegar(si) {
    estado.plegado = Boolean(si);
    try { ls?.setItem(CLAVE_PLEGADO, estado.plegado ? '1' : '0'); } catch { /* storage is an extra */ }
    aplicarPlegado();
    try { onPlegar(estado.plegado); } catch { /* listener only */ }
  }

  function montar() {
    if (montado) return;
    const col = $('tablero');
    if (!col) return;
    montado = true;
    try { estado.plegado = ls?.getItem(CLAVE_PLEGADO) === '1'; } catch { estado.plegado = false; }
    aplicarPlegado();
    col.addEventListener('click', (ev) => {
      const b = ev.target?.closest?.('button');
      if (!b) return;
      if (b.classList.contains('tab-fila')) { onAbrir(b.dataset.id); return; }
      if (b.classList.contains('tab-iniciar') || b.id === 'tabNuevo') { onIniciar(); return; }
      if (b.id === 'tabHist') { onHistorial(); return; }
      if (b.id === 'tabSonido') { onSonido(); pintar(); return; }
      if (b.id === 'tabPlegar') plegar(!estado.plegado);
    });
    col.addEventListener('toggle', (ev) => {
      if (ev.target?.classList?.contains('tab-sec-otras')) estado.otrasAbierta = ev.target.open;
    }, true);
  }

  function marcarAbierto(id) {
    estado.abierto = id ?? null;
    const lista = $('tabLista');
    if (!lista) return;
    for (const el of lista.querySelectorAll('.tab-fila')) el.classList.toggle('actual', id !== null && id !== undefined && el.dataset.id === String(id));
  }

  return {
    get filas() { return estado.filas; },
    get carril() { return estado.plegado; },
    get montado() { return montado; },
    get visible() { const c = $('tablero'); return Boolean(c && !c.hidden); },
    montar,
    mostrar(si) { const c = $('tablero'); if (c) c.hidden = !si; },
    actualizar, marcarAbierto, plegar, pintar, tic,
    arrancarRelojes() { if (intervalo === null) intervalo = timers.setInterval(tic, 1000); },
    pararRelojes() { if (intervalo !== null) timers.clearInterval(intervalo); intervalo = null; },
    get esperan() { return estado.filas.filter(esperaMia).length; },
    primeraEspera() { return agrupar(estado.filas, ahoraMs()).esperan[0] || null; },
  };
}
