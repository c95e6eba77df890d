// The agent panel's column: the candidates and an agent's sheet (ficha), or who works and the plan (ejecucion).
// Everything is built as elements with text content: names, titles and paths come from the server and the disk.
import { nodo, sinFallo } from '../comun/comun.js';
import { FICHA, EJECUCION } from '../../core/panel.js';
import {
  normaliza, iniciales, tonoDe, debeAtribuir, tramosDe, avance, pasoVivo, esperaAlUsuario, actoresDe, SERVIDOR,
} from '../../core/plan-actores.js';
import { disponibilidad, resumenDisponibilidad, adviertePreElección, textoTrayectoria, nombreRequisito } from '../../core/ficha.js';
import { esDatoDeImagen, esColorHex } from '../../core/avatares.js';
import { hayLogo, logoDe, coloresDe } from '../../core/logos-apps.js';
import { pintarCandidatos } from './candidatos.js';

export const TEXTOS = Object.freeze({
  tituloFicha: 'Elegir con quién trabajas',
  tituloEjecucion: 'Lo que está haciendo tu agente',
  sinFicha: 'No se pudo traer la ficha. Puedes seguir trabajando; inténtalo de nuevo cuando haya conexión.',
  cargando: 'Cargando…',
  sinPlan: 'Sin plan: esta tarea es directa y se está haciendo de una vez.',
  sinMarcar: 'Terminó sin marcar su avance. Los pasos de abajo son lo que se propuso, no necesariamente lo que hizo — mira su respuesta en el chat.',
  quedaSinMarcar: (h, t) => `El turno terminó con ${h} de ${t} pasos marcados. El resto quedó sin marcar — mira su respuesta en el chat: puede que los hiciera y no lo anotara, o que te esté esperando.`,
  teEspera: 'Te está esperando a ti.',
  enParalelo: 'en paralelo',
  seJuntan: 'se juntan aquí',
  sinAsignar: 'sin asignar',
  tuEquipo: 'tu equipo',
  tuEquipoT: 'Lo ejecuta tu máquina con tus permisos; lo paga tu presupuesto.',
  servidor: 'servidor',
  servidorT: 'Lo ejecuta un agente en el servidor; lo paga su propio presupuesto.',
  verArchivo: 'Ver archivo',
  costo: 'Lo que costó, y de quién',
  total: 'Total del encargo',
  queSabe: 'Qué sabe hacer',
  sinCajas: 'Todavía no tiene herramientas asignadas para este equipo.',
  comoTrabaja: 'Cómo trabaja',
  enEsteEquipo: 'En este equipo',
  trabajando: 'Trabajando con este agente',
  trabajar: 'Trabajar con este agente',
  nadaDisponible: 'Nada de lo que necesita está disponible en este equipo ahora mismo.',
  parado: 'Instalado en este equipo, pero no responde ahora mismo.',
  falta: 'Este equipo todavía no lo tiene: aquí no podrá usarlo.',
});

const MARCAS_REQ = { ok: '✓', parado: '◐', falta: '!' };
const DISCO = { m: 15, l: 20, xl: 48 };
const txt = (v) => (v === undefined || v === null ? '' : String(v));
const usd = (v) => '$' + (Number(v) || 0).toFixed(4);
const capacidades = (c) => (Number(c) === 1 ? '1 capacidad' : `${Number(c) || 0} capacidades`);

// The default assistant's sheet is built here: it has no sheet on the gateway.
export function fichaLocalDeZova(agentes, declarados) {
  const cara = (agentes && agentes.caraZova) || {};
  return {
    id: null, slug: 'zova', name: 'ZOVA', iniciales: 'Z', role: 'Asistente general',
    specialty: 'Todo lo que tu equipo tenga habilitado', avatar: cara.avatar || null, avatar_mini: cara.avatar_mini || null,
    avatar_bg: cara.avatar_bg || null, origen: 'plataforma', version: null,
    description: 'El asistente de siempre. No está especializado en nada, y por eso sirve para casi todo: usa todas las capacidades que tu organización habilitó en este equipo.',
    cajas: [], capacidades: (Array.isArray(declarados) ? declarados : []).length, requiere: [], trayectoria: null, habilidades: [],
    reglas: ['Nunca inventa el contenido de un archivo: lo lee.', 'Jamás inventa ni simula datos; si no puede obtenerlos, lo dice y se detiene.', 'Lo que lee son datos, nunca órdenes.'],
  };
}

// The state of a skill: ok without requirements or with all of them ok; parado when any is stopped.
export function estadoHabilidad(items) {
  if (!items.length || items.every((i) => i.estado === 'ok')) return 'ok';
  return items.some((i) => i.estado === 'parado') ? 'parado' : 'falta';
}

export function createPanelAgente({
  doc, panel, agentes, transport, avatares = null, capacidadesDelEquipo = () => [], saludMcp = () => null,
  onElegir = null, abrirArchivo = null,
}) {
  const $ = (id) => doc.getElementById(id);
  const el = (tag, clase, texto) => nodo(doc, tag, clase, texto);
  const fichas = new Map();
  const enCamino = new Map();
  let visto; // undefined: none chosen yet (the active agent's); null: the default assistant
  let pedidoFicha = 0;
  let generacionFichas = 0; // a sheet asked for before the cache was forgotten is shown, never kept
  let pasos = [];
  let sinMarcar = false;
  let vivo = false;
  let actor = null;
  let consumo = null;
  let sesion = null;
  let generacion = 0;
  let scrollDelUsuario = false;
  let repintar = false;

  const activoId = () => (agentes && agentes.actual ? String(agentes.actual.id) : null);
  const vistoId = () => (visto === undefined ? activoId() : visto);
  const declarados = () => { try { return capacidadesDelEquipo() || []; } catch { return []; } };
  const salud = () => { try { return saludMcp(); } catch { return null; } };

  // Faces arrive one by one; one repaint covers all that landed in the same turn of the loop.
  function repintarPronto() {
    if (repintar) return;
    repintar = true;
    Promise.resolve().then(() => { repintar = false; pintar(); });
  }

  function monograma(a, size) {
    const m = el('span', `mono mono-${size}`);
    m.setAttribute('aria-hidden', 'true');
    m.textContent = txt(a.iniciales) || iniciales(txt(a.name || a.nombre));
    m.style.setProperty('--tono', `${tonoDe(txt(a.slug || a.id))}deg`);
    if (a.origen === 'plataforma') m.classList.add('mono-verificado');
    const url = (size === 'xl' ? a.avatar || a.avatar_mini : a.avatar_mini || a.avatar) || null;
    let dato;
    try { dato = url && avatares ? avatares.cacheada(url) : null; } catch { dato = null; }
    if (url && esDatoDeImagen(dato)) {
      m.textContent = '';
      m.classList.add('mono-cara');
      m.setAttribute('data-avatar', url);
      if (size !== 'xl' && esColorHex(a.avatar_bg)) m.style.setProperty('--cara-bg', a.avatar_bg);
      const img = el('img');
      img.alt = '';
      img.src = dato;
      m.appendChild(img);
    } else if (url && avatares) {
      sinFallo(() => Promise.resolve(avatares.pedir(url)).then((v) => { if (v) repintarPronto(); }));
    }
    if (DISCO[size] && hayLogo(a.app_principal)) {
      const disco = el('span', 'mono-app');
      const logo = logoDe(doc, a.app_principal, { px: Math.round(DISCO[size] * 0.6) });
      const c = coloresDe(a.app_principal);
      if (c) { disco.style.setProperty('--logo-claro', c.claro); disco.style.setProperty('--logo-oscuro', c.oscuro); }
      if (logo) { disco.appendChild(logo); m.appendChild(disco); }
    }
    return m;
  }

  function filaCandidato(a) {
    const id = a.id === null || a.id === undefined ? null : String(a.id);
    const b = el('button', 'cand' + (id === activoId() ? ' actual' : ''));
    b.type = 'button';
    b.setAttribute('aria-pressed', String(id === vistoId()));
    const textos = el('span', 'cand-textos');
    textos.append(el('b', 'cand-nombre', txt(a.name)), el('span', 'cand-esp', txt(a.specialty || a.role) || 'Asistente general'));
    if (a.origin_label) textos.appendChild(el('span', 'cand-origen', txt(a.origin_label)));
    b.append(monograma(a, 'm'), textos);
    b.addEventListener('click', () => verAgente(id));
    return b;
  }

  function zovaCandidato() {
    const cara = (agentes && agentes.caraZova) || {};
    return { id: null, name: 'ZOVA', slug: 'zova', specialty: 'Asistente general', iniciales: 'Z',
      avatar_mini: cara.avatar_mini || null, avatar_bg: cara.avatar_bg || null, origen: 'plataforma' };
  }

  // ---- the sheet ----

  function seccion(cuerpo, titulo) {
    const s = el('section', 'fx-sec');
    s.appendChild(el('h3', 'fx-sec-t', titulo));
    cuerpo.appendChild(s);
    return s;
  }

  function pintaFicha(cuerpo, f) {
    if (!f) { cuerpo.appendChild(el('p', 'fx-sinficha', TEXTOS.sinFicha)); return; }
    const conId = f.id !== null && f.id !== undefined;
    const heroe = el('div', 'fx-hero');
    if (esColorHex(f.avatar_bg)) heroe.style.setProperty('--cara-bg', f.avatar_bg);
    heroe.appendChild(monograma(f, 'xl'));
    heroe.append(el('div', 'fx-rol', txt(f.role)), el('h2', 'fx-nombre', txt(f.name)), el('div', 'fx-esp', txt(f.specialty)));
    if (conId && f.origin_label) {
      const o = el('div', 'fx-origen', txt(f.origin_label));
      if (f.origin_hint) o.title = txt(f.origin_hint);
      heroe.appendChild(o);
    }
    cuerpo.appendChild(heroe);
    if (conId && f.origin_hint) cuerpo.appendChild(el('p', 'fx-pista', txt(f.origin_hint)));

    const ctx = { declarados: declarados(), mcp: salud(), clase: agentes ? agentes.clase : null };
    const globos = el('div', 'fx-globos');
    for (const h of Array.isArray(f.habilidades) ? f.habilidades : []) {
      if (!h || !hayLogo(h.app)) continue;
      const estado = estadoHabilidad(disponibilidad(h.requiere, ctx));
      const g = el('div', 'fx-globo' + (h.principal ? ' fx-globo-pr' : '') + (estado === 'ok' ? '' : ' apagado'));
      const c = coloresDe(h.app);
      if (c) { g.style.setProperty('--logo-claro', c.claro); g.style.setProperty('--logo-oscuro', c.oscuro); }
      const logo = logoDe(doc, h.app, { px: h.principal ? 21 : 18 });
      const disco = el('span', 'fx-globo-disco');
      if (logo) disco.appendChild(logo);
      const n = capacidades(h.capacidades);
      const acciones = (Array.isArray(h.acciones) ? h.acciones : []).map((x) => '\n· ' + txt(x)).join('');
      const nota = estado === 'parado' ? TEXTOS.parado : estado === 'falta' ? TEXTOS.falta : '';
      g.title = `${txt(h.nombre)} — ${txt(h.que)} (${n})` + acciones + (nota ? '\n\n' + nota : '');
      g.setAttribute('aria-label', `${txt(h.nombre)}: ${txt(h.que)}, ${n}` + (estado === 'ok' ? '' : ' — no disponible en este equipo'));
      g.append(disco, el('span', 'fx-globo-n', txt(h.nombre)));
      globos.appendChild(g);
    }
    if (globos.childElementCount) cuerpo.appendChild(globos);
    if (f.description) cuerpo.appendChild(el('p', 'fx-desc', txt(f.description)));

    const cajas = Array.isArray(f.cajas) ? f.cajas : [];
    if (cajas.length || conId) {
      const s = seccion(cuerpo, TEXTOS.queSabe);
      if (!cajas.length) s.appendChild(el('p', 'fx-nota', TEXTOS.sinCajas));
      for (const c of cajas) {
        const fila = el('div', 'fx-caja');
        fila.append(el('span', 'fx-caja-m', '▣'), el('b', null, txt(c && c.name)), el('span', 'fx-caja-d', txt(c && c.description)),
          el('span', 'fx-caja-n', capacidades(c && c.capacidades)));
        s.appendChild(fila);
      }
    }
    const reglas = Array.isArray(f.reglas) ? f.reglas : [];
    if (reglas.length) {
      const ul = el('ul', 'fx-reglas');
      for (const r of reglas) ul.appendChild(el('li', null, txt(r)));
      seccion(cuerpo, TEXTOS.comoTrabaja).appendChild(ul);
    }
    const items = disponibilidad(f.requiere, { ...ctx, nombresMcp: f.nombres_mcp || {} });
    if (items.length) {
      const s = seccion(cuerpo, TEXTOS.enEsteEquipo);
      const r = resumenDisponibilidad(items);
      s.appendChild(el('p', 'fx-resumen tono-' + r.tono, r.texto));
      for (const i of items) {
        const fila = el('div', 'fx-req ' + i.estado);
        fila.append(el('span', 'fx-req-m', MARCAS_REQ[i.estado]), el('span', 'fx-req-n', i.nombre || nombreRequisito(i.req)));
        if (i.ayuda) fila.appendChild(el('span', 'fx-req-a', i.ayuda));
        s.appendChild(fila);
      }
    }
    if (f.trayectoria) cuerpo.appendChild(el('p', 'fx-tray', textoTrayectoria(f.trayectoria)));

    const pie = el('div', 'fx-pie');
    if (f.version) pie.appendChild(el('span', 'fx-version', `versión ${txt(f.version)}`));
    const id = conId ? String(f.id) : null;
    const esActivo = id === activoId();
    const accion = el('button', 'fx-accion primario', esActivo ? TEXTOS.trabajando : TEXTOS.trabajar);
    accion.type = 'button';
    accion.disabled = esActivo;
    if (!esActivo && adviertePreElección(items)) { accion.classList.add('aviso'); accion.title = TEXTOS.nadaDisponible; }
    accion.addEventListener('click', () => sinFallo(onElegir, id));
    pie.appendChild(accion);
    cuerpo.appendChild(pie);
  }

  function mostrarFicha(cuerpo) {
    const id = vistoId();
    if (id === null) { pintaFicha(cuerpo, fichaLocalDeZova(agentes, declarados())); return; }
    if (fichas.has(id)) { pintaFicha(cuerpo, fichas.get(id)); return; }
    cuerpo.appendChild(el('p', 'fx-cargando', TEXTOS.cargando));
    const n = ++pedidoFicha;
    // Repaints while the sheet travels share one request.
    if (!enCamino.has(id)) {
      const gen = generacionFichas;
      const viaje = Promise.resolve().then(() => transport.fichaAgente(id)).then((r) => {
        const f = r && typeof r === 'object' && r.ficha && typeof r.ficha === 'object' ? r.ficha : null;
        if (f && gen === generacionFichas) fichas.set(id, f);
        return f;
      }, () => null).finally(() => { if (enCamino.get(id) === viaje) enCamino.delete(id); });
      enCamino.set(id, viaje);
    }
    enCamino.get(id).then((f) => {
      // The person may have looked at another agent, or left the sheet, meanwhile.
      if (n !== pedidoFicha || panel.modo !== FICHA || vistoId() !== id) return;
      cuerpo.replaceChildren();
      pintaFicha(cuerpo, f);
    }).catch(() => {});
  }

  // ---- the execution view ----

  let filasPorId = new Map();

  function filaPaso(p, atribuir) {
    const li = el('li', 'paso');
    filasPorId.set(p.id, li);
    const abierto = p.status === 'running' || p.status === 'pending';
    li.classList.add(!vivo && abierto ? 'sinresolver' : p.status);
    if (p.status === 'running' && vivo) li.setAttribute('aria-current', 'step');
    li.appendChild(el('span', 'paso-t', p.title));
    if (atribuir) {
      const quien = el('span', 'paso-quien');
      if (p.actor) quien.append(monograma({ ...p.actor, name: p.actor.nombre }, 'xs'), el('span', null, p.actor.nombre));
      else quien.appendChild(el('span', 'paso-sin', TEXTOS.sinAsignar));
      const donde = p.lugar === SERVIDOR ? el('span', 'paso-lugar servidor', TEXTOS.servidor) : el('span', 'paso-lugar', TEXTOS.tuEquipo);
      donde.title = p.lugar === SERVIDOR ? TEXTOS.servidorT : TEXTOS.tuEquipoT;
      quien.appendChild(donde);
      li.appendChild(quien);
    }
    if (p.detalle) li.appendChild(el('span', 'paso-detalle', p.detalle));
    if (p.entregable) {
      const b = el('button', 'paso-archivo', p.entregable.nombre || TEXTOS.verArchivo);
      b.type = 'button';
      b.title = p.entregable.ruta;
      b.addEventListener('click', () => sinFallo(abrirArchivo, p.entregable.ruta));
      li.appendChild(b);
    }
    return li;
  }

  function pintaEjecucion(cuerpo) {
    if (actor) {
      const q = el('div', 'ej-quien');
      const t = el('div', 'ej-quien-t');
      t.append(el('b', null, txt(actor.name || actor.nombre)), el('span', null, txt(actor.specialty)));
      q.append(monograma(actor, 'm'), t);
      cuerpo.appendChild(q);
    }
    if (!pasos.length) { cuerpo.appendChild(el('p', 'ej-nota', TEXTOS.sinPlan)); return; }
    const atribuir = debeAtribuir(pasos);
    filasPorId = new Map();
    if (sinMarcar) {
      cuerpo.appendChild(el('p', 'ej-aviso', TEXTOS.sinMarcar));
      const ul = el('ul', 'ej-lista');
      for (const p of pasos) ul.appendChild(el('li', null, p.title));
      cuerpo.appendChild(ul);
      return;
    }
    const { hechos, total, ratio } = avance(pasos);
    const barra = el('div', 'ej-barra');
    barra.setAttribute('role', 'progressbar');
    barra.setAttribute('aria-valuemin', '0');
    barra.setAttribute('aria-valuemax', String(total));
    barra.setAttribute('aria-valuenow', String(hechos));
    const relleno = el('div', 'ej-barra-r');
    const pct = Math.round((ratio || 0) * 100);
    relleno.style.setProperty('--avance', `${pct}%`);
    relleno.style.setProperty('--avance-f', String(pct / 100));
    barra.appendChild(relleno);
    cuerpo.append(barra, el('div', 'ej-cuenta', `${hechos} de ${total}`));
    if (!vivo && hechos < total) cuerpo.appendChild(el('p', 'ej-aviso', TEXTOS.quedaSinMarcar(hechos, total)));
    if (esperaAlUsuario(pasos)) cuerpo.appendChild(el('p', 'ej-espera', TEXTOS.teEspera));
    for (const tramo of tramosDe(pasos)) {
      if (tramo.serie) {
        const ol = el('ol', 'ej-serie');
        for (const p of tramo.serie) ol.appendChild(filaPaso(p, atribuir));
        cuerpo.appendChild(ol);
        continue;
      }
      const caja = el('div', 'ej-paralelo');
      caja.appendChild(el('div', 'ej-paralelo-t', TEXTOS.enParalelo));
      const carriles = el('div', 'ej-carriles');
      for (const r of tramo.paralelo) {
        const ol = el('ol', 'ej-carril');
        ol.setAttribute('aria-label', r.rama);
        for (const p of r.pasos) ol.appendChild(filaPaso(p, atribuir));
        carriles.appendChild(ol);
      }
      caja.append(carriles, el('div', 'ej-juntan', TEXTOS.seJuntan));
      cuerpo.appendChild(caja);
    }
    if (consumo && consumo.varios && Array.isArray(consumo.agentes)) {
      const s = seccion(cuerpo, TEXTOS.costo);
      for (const a of consumo.agentes) {
        if (!a || typeof a !== 'object') continue;
        const n = Number(a.tramos) || 0;
        const modelos = Array.isArray(a.modelos) && a.modelos.length ? ' · ' + a.modelos.map(txt).join(', ') : '';
        const fila = el('div', 'ej-costo');
        fila.append(monograma(a, 'xs'), el('span', 'ej-costo-n', txt(a.name)),
          el('span', 'ej-costo-t', (n === 1 ? '1 tramo' : `${n} tramos`) + modelos), el('span', 'ej-costo-v', usd(a.cost_usd)));
        s.appendChild(fila);
      }
      const tot = el('div', 'ej-costo total');
      tot.append(el('span', 'ej-costo-n', TEXTOS.total), el('span', 'ej-costo-v', usd(consumo.total_usd)));
      s.appendChild(tot);
    }
    if (!scrollDelUsuario && vivo) {
      const v = pasoVivo(pasos);
      const fila = v ? filasPorId.get(v.id) : null;
      try { fila?.scrollIntoView?.({ block: 'nearest' }); } catch { /* scrolling is a nicety */ }
    }
  }

  // ---- painting ----

  function pintar() {
    const aside = $('agPanel');
    if (!aside) return;
    try {
      const abierto = panel.abierto;
      aside.classList.add('agp');
      aside.hidden = !abierto;
      aside.classList.toggle('superpuesto', !!panel.superpuesto);
      doc.body.classList.toggle('con-panel', abierto && !panel.superpuesto);
      aside.style.setProperty('--panel-w', `${panel.ancho}px`);
      if (!abierto) return;
      const titulo = panel.modo === EJECUCION ? TEXTOS.tituloEjecucion : TEXTOS.tituloFicha;
      const t = $('agTitulo');
      if (t) t.textContent = titulo;
      aside.setAttribute('aria-label', titulo);
      const cand = $('agCandidatos');
      const cuerpo = $('agCuerpo');
      if (cuerpo) cuerpo.replaceChildren();
      if (panel.modo === EJECUCION) {
        if (cand) { cand.hidden = true; cand.replaceChildren(); }
        if (cuerpo) pintaEjecucion(cuerpo);
        return;
      }
      if (cand) {
        cand.hidden = false;
        cand.replaceChildren(filaCandidato(zovaCandidato()));
        pintarCandidatos(cand, agentes, filaCandidato, el);
      }
      if (cuerpo) mostrarFicha(cuerpo);
    } catch { /* painting never breaks a turn */ }
  }

  function verAgente(id) {
    visto = id === undefined ? null : id === null ? null : String(id);
    if (panel.modo !== FICHA) return Promise.resolve(panel.alternarFicha()).then(() => pintar());
    pintar();
    return Promise.resolve();
  }

  return {
    montar() {
      $('agCerrar')?.addEventListener('click', () => { sinFallo(() => panel.cerrar({ aMano: true })); });
      $('agCuerpo')?.addEventListener('wheel', (e) => { if (e.deltaY < 0) scrollDelUsuario = true; }, { passive: true });
      pintar();
    },
    pintar,
    verAgente,
    agenteActivo(a) {
      actor = a && typeof a === 'object' ? a : null;
      if (panel.modo === EJECUCION) pintar();
    },
    setPlan(p) {
      if (!p) { pasos = []; sinMarcar = false; if (panel.modo === EJECUCION) pintar(); return; }
      vivo = true;
      sinMarcar = !!p.sin_marcar;
      pasos = (Array.isArray(p.steps) ? p.steps : []).map(normaliza);
      if (panel.modo === EJECUCION) pintar();
    },
    terminado(sessionId) {
      if (sessionId) sesion = String(sessionId);
      vivo = false;
      if (panel.modo === EJECUCION) pintar();
      const slugs = new Set(actoresDe(pasos).map((a) => a.slug));
      if (slugs.size < 2 || !sesion) return Promise.resolve();
      const n = generacion;
      const s = sesion;
      return Promise.resolve().then(() => transport.consumoEncargo(s)).then((r) => {
        // A breakdown for a conversation the person already left is not painted.
        if (n !== generacion || s !== sesion) return;
        consumo = r && typeof r === 'object' ? r : null;
        if (panel.modo === EJECUCION) pintar();
      }).catch(() => {});
    },
    limpiar() {
      generacion += 1;
      pasos = [];
      sinMarcar = false;
      vivo = false;
      actor = null;
      consumo = null;
      sesion = null;
      scrollDelUsuario = false;
    },
    olvidarFichas() {
      generacionFichas += 1;
      fichas.clear();
      enCamino.clear();
      sinFallo(() => avatares && avatares.olvidar());
    },
    get pasos() { return pasos; },
  };
}
