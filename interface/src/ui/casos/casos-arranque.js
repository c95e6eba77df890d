// Puts the cases into the desktop window: the processes panel, the board on the left, the case thread and
// "Mis casos" in the centre, and the one cases poll. It decides the board's width, which view is shown, the
// notices by order of intrusion (board, count, attention request, chime), the keys, and when all of it stops.
import { createAtencion, esperaMia, estadoDe, segundosDesde, duracion } from '../../core/atencion.js';
import { createProcesos, aJson } from './procesos.js';
import { createTablero, nombreDeCaso } from './tablero.js';
import { createHilo } from './hilo.js';
import { createCasos } from './casos.js';
import { atencionCasos as atencionNativa } from '../../platform/casos.js';
import { esCampoDeTexto } from '../comun/comun.js';

export const ANCHO = 300;
export const ANCHO_CARRIL = 64;
const CLAVE_SONIDO = 'zova.casos.sonido';

export function textoEspera(n) {
  return n === 1 ? '1 caso te espera' : `${n} casos te esperan`;
}

// Two short sine notes; without audio nothing plays.
export function tocarCampana(win) {
  const Ctx = win?.AudioContext || win?.webkitAudioContext;
  if (!Ctx) return false;
  try {
    const ctx = new Ctx();
    const t0 = ctx.currentTime;
    for (const [f, d] of [[880, 0], [1318.5, 0.09]]) {
      const o = ctx.createOscillator();
      const g = ctx.createGain();
      o.type = 'sine';
      o.frequency.value = f;
      g.gain.setValueAtTime(0.0001, t0 + d);
      g.gain.exponentialRampToValueAtTime(0.12, t0 + d + 0.02);
      g.gain.exponentialRampToValueAtTime(0.0001, t0 + d + 0.18);
      o.connect(g);
      g.connect(ctx.destination);
      o.start(t0 + d);
      o.stop(t0 + d + 0.2);
    }
    win.setTimeout(() => { try { ctx.close(); } catch { /* already closed */ } }, 600);
    return true;
  } catch {
    return false;
  }
}

export function montarCasos({
  transport, elegirArchivo = async () => null, platform = null, encargos = () => null, onAviso = () => {}, doc,
  win = doc?.defaultView ?? null, timers = win || globalThis, atencionCasos = atencionNativa,
  turnoEnCurso = () => false, campana = () => tocarCampana(win), relojMs = () => Date.now(),
} = {}) {
  const $ = (id) => doc?.getElementById(id);
  const enc = () => (typeof encargos === 'function' ? encargos() : encargos) || null;
  const aviso = (k, t) => { try { onAviso(k, t); } catch { /* status line only */ } };
  const pedir = async (ruta, o = { method: 'GET' }) => aJson(await transport.authed(ruta, o));
  const ls = (() => { try { return win?.localStorage ?? null; } catch { return null; } })();
  const estado = {
    vista: null, aplicado: 0, flota: false, movil: false, arrancado: false, reloj: null, vigia: null, autoIniciados: new Set(),
    autoEnCurso: false,
  };
  const baseTitulo = (doc?.title || '').trim() || 'ZOVA';

  const sonidoActivo = () => { try { return ls?.getItem(CLAVE_SONIDO) !== '0'; } catch { return true; } };
  const pedirAtencion = (texto) => { try { platform?.notifyDone?.(texto)?.catch?.(() => {}); } catch { /* an extra */ } };
  const visibleDoc = () => doc?.visibilityState !== 'hidden';

  const procesos = createProcesos({
    transport, elegirArchivo, doc, onAviso, timers,
    onReclamar: () => { procesos.cerrar(); enc()?.abrir?.(); },
    onCambio: (c) => {
      try { enc()?.refrescar?.()?.catch?.(() => {}); } catch { /* steps only */ }
      atencion.forzar().catch(() => {});
      if (c?.decision) pedirAtencion(`Un proceso espera tu decisión: ${c.title ?? ''}`);
      if (c?.iniciado && c.id && !estado.movil) {
        abrirCaso(c.id);
        return true;
      }
      return false;
    },
  });

  const atencion = createAtencion({
    pedir, relojMs, programar: (fn, ms) => timers.setTimeout(fn, ms), cancelar: (h) => timers.clearTimeout(h),
    enfocada: () => { try { return doc?.hasFocus?.() !== false; } catch { return true; } },
    alCambiar: (filas, meta) => alCambiar(filas, meta),
    alDecisionNueva: (f) => {
      pedirAtencion(`Un caso te espera: ${nombreDeCaso(f)} — ${f?.atencion?.title ?? ''}`);
      if (sonidoActivo()) { try { campana(); } catch { /* no audio */ } }
    },
    alFranja: (f, b) => {
      const d = duracion(segundosDesde(f?.atencion?.desde_at, atencion.ahoraServidor()));
      pedirAtencion(b === 'critica'
        ? `Lleva ${d} esperándote, más del doble del objetivo: ${nombreDeCaso(f)}`
        : `Lleva ${d} esperándote y pasó su objetivo: ${nombreDeCaso(f)}`);
    },
  });
  // One clock for bands, notices, the board and the thread: the server's, corrected once per list.
  const ahoraServidor = () => atencion.ahoraServidor();

  const tablero = createTablero({
    doc, timers, ahoraMs: ahoraServidor, sonidoActivo,
    onAbrir: (id) => abrirCaso(id),
    onIniciar: () => { cerrarVista(); enc()?.cerrar?.(); procesos.abrir().catch(() => {}); },
    onHistorial: () => abrirHistorial(),
    onSonido: () => { try { ls?.setItem(CLAVE_SONIDO, sonidoActivo() ? '0' : '1'); } catch { /* storage is an extra */ } },
    onPlegar: (plegado) => { alPlegar(plegado).catch(() => {}); },
  });
  const hilo = createHilo({
    doc, win, transport, onAviso, ahoraMs: ahoraServidor,
    onCerrar: () => cerrarVista(),
    onDecidido: () => { atencion.forzar().catch(() => {}); },
    onReclamar: () => { enc()?.abrir?.(); },
  });
  const casos = createCasos({ doc, pedir, onAbrir: (id) => abrirCaso(id, { metricas: true }), onCerrar: () => cerrarVista() });

  async function ensanchar(ancho) {
    let r;
    try { r = await platform?.ventanaPanel?.(true, ancho, estado.aplicado); } catch { r = null; }
    if (r && r.modo === 'columna') {
      estado.aplicado = typeof r.aplicado === 'number' ? r.aplicado : ancho;
      return 'columna';
    }
    return r?.modo || 'superpuesto';
  }

  async function devolverAncho() {
    if (!estado.aplicado) return;
    const a = estado.aplicado;
    estado.aplicado = 0;
    try { await platform?.ventanaPanel?.(false, 0, a); } catch { /* the window keeps its width */ }
  }

  async function aparecer() {
    tablero.montar();
    if (tablero.visible) return;
    tablero.mostrar(true);
    tablero.pintar();
    const modo = await ensanchar(tablero.carril ? ANCHO_CARRIL : ANCHO);
    // On a screen without room the board is born folded and the chat is not squeezed.
    if (modo !== 'columna' && !tablero.carril) tablero.plegar(true);
  }

  async function alPlegar(plegado) {
    const col = $('tablero');
    if (estado.flota && plegado) {
      estado.flota = false;
      col?.classList.remove('flota');
      return;
    }
    if (plegado) { await ensanchar(ANCHO_CARRIL); return; }
    const modo = await ensanchar(ANCHO);
    if (modo !== 'columna') {
      estado.flota = true;
      col?.classList.add('flota');
    }
  }

  function mostrarVista(v) {
    estado.vista = v;
    $('taller')?.classList.toggle('con-caso', Boolean(v));
    const vista = $('casoVista');
    if (vista) vista.hidden = !v;
    const h = $('casoHilo');
    if (h) h.hidden = v !== 'hilo';
    const c = $('casoHist');
    if (c) c.hidden = v !== 'casos';
    if (v && estado.flota) tablero.plegar(true);
  }

  function abrirCaso(id, opciones = {}) {
    procesos.cerrar();
    mostrarVista('hilo');
    tablero.marcarAbierto(id);
    return hilo.abrir(id, opciones);
  }

  function abrirHistorial() {
    procesos.cerrar();
    tablero.marcarAbierto(null);
    mostrarVista('casos');
    return casos.abrir();
  }

  function cerrarVista() {
    hilo.cerrar();
    tablero.marcarAbierto(null);
    mostrarVista(null);
  }

  const mostrarBotonProcesos = (hayFilas) => {
    const b = $('procesosBtn');
    if (b) b.hidden = !(procesos.hayAlgo || hayFilas);
  };

  // A step of a case the person started continues that person's decision: it runs without asking again, one
  // at a time and only while no turn runs, and is marked started only when it really starts.
  async function iniciarPropios(filas) {
    if (estado.autoEnCurso || !visibleDoc()) return;
    const candidatos = filas.filter((f) => f?.mia && f.atencion?.kind === 'encargo' && f.atencion.mia
      && !f.atencion.en_curso_mio && !f.atencion.en_curso_otro);
    const e = enc();
    if (!candidatos.length || !e?.refrescar || !e?.ejecutarAhora) return;
    estado.autoEnCurso = true;
    try {
      let pendientes;
      try { pendientes = await e.refrescar(); } catch { return; }
      const lista = Array.isArray(pendientes) ? pendientes : (Array.isArray(e.pendientes) ? e.pendientes : []);
      // The step tray's own automatic road when it has one (it knows whether its desk is free); else the
      // plain run, held back here while a turn runs.
      const correr = typeof e.ejecutarAutomatico === 'function'
        ? (p, alEmpezar) => e.ejecutarAutomatico(p.step_id, { alEmpezar })
        : async (p, alEmpezar) => {
          if (turnoEnCurso()) return { ocupado: true };
          alEmpezar(p);
          return e.ejecutarAhora(p.step_id);
        };
      for (const f of candidatos) {
        const paso = lista.find((p) => p?.mission_id === f.id);
        if (!paso || estado.autoIniciados.has(paso.step_id)) continue;
        if (!estado.arrancado) break;
        let r = null;
        try {
          r = await correr(paso, () => {
            estado.autoIniciados.add(paso.step_id);
            aviso('ok', `Tu equipo tomó el encargo «${paso.title || f.atencion.title || ''}» de ${nombreDeCaso(f)}.`);
          });
        } catch { /* the step reports its own failure */ }
        if (r?.ocupado) break;
        atencion.forzar().catch(() => {});
      }
    } finally {
      estado.autoEnCurso = false;
    }
  }

  function alCambiar(filas, meta) {
    tablero.actualizar(filas, meta);
    if (filas.some((f) => estadoDe(f) === 'tu-equipo')) {
      try { enc()?.refrescar?.()?.catch?.(() => {}); } catch { /* steps only */ }
      iniciarPropios(filas).catch(() => {});
    }
    if (filas.length || procesos.hayAlgo) aparecer().catch(() => {});
    mostrarBotonProcesos(filas.length > 0);
    const n = filas.filter(esperaMia).length;
    if (doc) doc.title = n ? `(${n}) ${baseTitulo}` : baseTitulo;
    Promise.resolve(atencionCasos(n, textoEspera(n))).catch(() => {});
    if (estado.vista === 'hilo') hilo.refrescar().catch(() => {});
  }

  function tic() {
    atencion.tic();
    if (!visibleDoc()) return;
    tablero.tic();
    if (estado.vista === 'hilo') hilo.tic();
  }

  function vigilarSesion() {
    if (estado.vigia || !win?.MutationObserver) return;
    const pane = $('main');
    if (!pane) return;
    estado.vigia = new win.MutationObserver(() => {
      if (pane.hidden || pane.classList.contains('hidden')) parar();
    });
    estado.vigia.observe(pane, { attributes: true, attributeFilter: ['class', 'hidden'] });
  }

  async function arrancar() {
    // The sign-in does not wait for the processes: their button appears when they arrive.
    Promise.all([procesos.cargarPlaybooks(), procesos.cargarMisiones()])
      .then(() => mostrarBotonProcesos(tablero.filas.length > 0)).catch(() => {});
    estado.movil = Boolean(doc?.documentElement?.classList.contains('movil'));
    if (estado.movil || estado.arrancado) return;
    estado.arrancado = true;
    vigilarSesion();
    tablero.montar();
    atencion.iniciar();
    if (estado.reloj === null) estado.reloj = timers.setInterval(tic, 1000);
  }

  function parar() {
    if (!estado.arrancado) return;
    estado.arrancado = false;
    atencion.parar();
    if (estado.reloj !== null) timers.clearInterval(estado.reloj);
    estado.reloj = null;
    cerrarVista();
    tablero.mostrar(false);
    if (doc) doc.title = baseTitulo;
    Promise.resolve(atencionCasos(0, '')).catch(() => {});
    devolverAncho().catch(() => {});
  }

  function tecla(e) {
    if (procesos.tecla(e)) return true;
    if (estado.movil) return false;
    if (e.key === 'Escape' && estado.vista) {
      const t = e.target;
      // A half-written note is not lost: the first Escape only leaves the field.
      if (esCampoDeTexto(t) && String(t.value ?? t.textContent ?? '').length > 0) {
        e.preventDefault?.();
        t.blur?.();
        return true;
      }
      cerrarVista();
      return true;
    }
    const mod = e.metaKey || e.ctrlKey;
    if (mod && e.shiftKey && !esCampoDeTexto(e.target)) {
      const k = String(e.key || '').toLowerCase();
      if (k === 'h') { e.preventDefault?.(); abrirHistorial(); return true; }
      if (k === 'e') {
        const f = tablero.primeraEspera();
        if (f) { e.preventDefault?.(); abrirCaso(f.id); return true; }
      }
    }
    return false;
  }

  function montar() {
    $('procesosBtn')?.addEventListener('click', () => {
      if (procesos.visible) procesos.cerrar();
      else { enc()?.cerrar?.(); procesos.abrir().catch(() => {}); }
    });
    $('procesosClose')?.addEventListener('click', () => procesos.cerrar());
  }
  montar();

  return {
    procesos, tablero, hilo, casos, latido: atencion, get vista() { return estado.vista; },
    abrirCaso, abrirHistorial, cerrarVista, arrancar, parar, detener: parar, tecla, tic, aparecer,
  };
}
