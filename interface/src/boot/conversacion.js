// Conversation controls of the main window: the composer's submission and keys, stop, a new
// conversation, reopening a past one, and the follow-up of the document workshop's jobs, whose
// files are brought to ~/Documents/ZOVA/.

import { TOOLS, kindFromPath, baseName } from '../ui/comun/deliverables.js';
import { esDatoDeImagen, esColorHex } from '../core/avatares.js';
import { fechaHora } from '../ui/comun/comun.js';

export const ATENCION_MS = 20000;
export const TAREA_TERMINADA = 'Tarea terminada';
export const MISION_EN_CURSO = 'Hay una misión en curso.';
export const ALTURA_MAX_PX = 160;
export const SEGUIMIENTO_MS = 300000;
export const ESTADOS_FALLIDOS = Object.freeze(['error', 'canceled', 'cancelled', 'failed']);
export const TALLER = Object.freeze({
  noGenerado: 'no se pudo generar',
  enPortal: 'sigue en el Taller; lo tienes en el portal',
  trayendo: 'trayendo el archivo…',
  listo: 'listo — pulsa para abrirlo',
  sinTraer: 'listo, pero no se pudo traer al equipo: está en el portal',
});
export const RECUPERADA = (costo) => `Conversación recuperada: sigue escribiendo donde la dejaste${costo}.`;
export const RECUPERADA_FALTAN = (n, costo) => `Conversación recuperada. ${n} de sus documentos ya no están en el equipo${costo}.`;
export const ESPERABA_AUTORIZACION = 'Esta conversación quedó esperando una autorización tuya. Si continúas, esa acción se dará por no realizada.';
export const NO_SE_ABRIO = 'No se pudo abrir esa conversación: ';
export const SIN_PROYECTO = 'Sin proyecto: este chat no lleva carpetas declaradas.';
export const PROYECTO = (nombre, conRutas) => `Proyecto «${nombre}». `
  + (conRutas ? 'El agente ya sabe dónde leer y dónde guardar.' : 'Dile dónde leer y dónde guardar para no repetirlo cada vez.');
export const CON_AGENTE = (nombre) => `Trabajas con ${nombre}. Aporta su criterio y su caja; ejecutas tú, con tus permisos.`;
export const CON_ZOVA = 'Trabajas con ZOVA, el asistente general.';
export const CHIP_ZOVA = 'Trabajas con ZOVA, el asistente general. Pulsa para elegir un especialista.';
export const REGISTRO_VACIO = 'Aún no he hecho nada en tu equipo.';
export const REGISTRO_RESUMEN = (n, pendientes, nivel) =>
  `${n} acciones registradas · ${pendientes} por sincronizar con tu organización · nivel de detalle: ${nivel}`;

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const recortar = (t, n) => Array.from(texto(t)).slice(0, n).join('');

// Wait before each poll of a workshop job: 2 s, growing by a tenth of the elapsed time, 6 s at most.
export function esperaDeSondeo(transcurrido) {
  return Math.min(2000 + Math.max(0, transcurrido) / 10, 6000);
}

// What the attention request says when a long turn ends.
export function resumenAtencion(hechos) {
  if (hechos === 1) return '1 documento listo';
  if (hechos > 1) return `${hechos} documentos listos`;
  return TAREA_TERMINADA;
}

// A file name from the gateway becomes one plain name inside ~/Documents/ZOVA/: no separators, no
// reserved or control characters, no ".." and no leading dot; cut to 120 characters.
export function nombreSeguro(nombre, respaldo = 'documento.bin') {
  let n = texto(nombre)
    .replace(/[\\/:*?"<>|]/g, '-')
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f]/g, '-')
    .replace(/\.{2,}/g, '.')
    .replace(/^[.\s]+/, '')
    .replace(/[.\s]+$/, '');
  n = recortar(n, 120).replace(/[.\s]+$/, '');
  return n === '' ? recortar(respaldo, 120) : n;
}

// The name to save a job's file under: the job's own, else the download's, else title + format.
export function nombreDelTrabajo(ev, trabajo, descarga) {
  const formato = texto(ev && ev.format) || 'bin';
  const porDefecto = (texto(ev && ev.title) || 'documento') + '.' + formato;
  const crudo = texto(trabajo && trabajo.file_name) || texto(descarga && descarga.nombre) || porDefecto;
  return nombreSeguro(crudo, nombreSeguro(porDefecto, 'documento.' + formato));
}

// The tray's kind of a reopened deliverable: its tool's, else its file's.
function tipoDeEntregable(tool, ruta) {
  const k = typeof tool === 'string' && Object.prototype.hasOwnProperty.call(TOOLS, tool) ? TOOLS[tool] : null;
  return k && k !== 'file' ? k : kindFromPath(ruta);
}

const esperarCon = (timers, ms) => new Promise((r) => timers.setTimeout(r, ms));
const valor = (x) => (typeof x === 'function' ? x() : x);

// d: {doc, ui, agent, mission, platform, transport, fsApi, policyEngine, ledger, estado, setStatus, maybeAskNps,
//     beatNow, endSession, esSesionCaducada, packsDeclarados, timers, ahora} and late-bound surfaces as functions answering the
//     object or null: actualizacion, historial, panelAgente, agentes, avatares.
export function createConversacion(d) {
  const { doc, ui, agent, mission, platform, setStatus } = d;
  const timers = d.timers || globalThis;
  const ahora = typeof d.ahora === 'function' ? d.ahora : () => Date.now();
  const $ = (id) => doc.getElementById(id);
  const opc = (n) => { try { return valor(d[n]) || null; } catch { return null; } };
  const silencio = async (f) => { try { return await f(); } catch { return undefined; } };
  const aviso = (t) => { try { setStatus('warn', t); } catch { /* no status line */ } };
  const herramientas = () => (Array.isArray(agent && agent.declaredTools) ? agent.declaredTools : []);
  // Set from the check until the turn ends: the engines only turn busy after the busy mark's await.
  let enviando = false;
  const enCurso = () => enviando || !!((mission && mission.busy) || (agent && agent.busy));

  function documentosListos() {
    try { return (ui.tray?.items || []).filter((f) => f.state === 'done').length; } catch { return 0; }
  }

  // ---- composer ----

  async function enviar(e) {
    e?.preventDefault?.();
    const input = $('input');
    const t = texto(input && input.value).trim();
    if (!t) return null;
    const act = opc('actualizacion');
    if (act && typeof act.permiteTrabajar === 'function' && act.permiteTrabajar() === false) {
      aviso(texto(typeof act.texto === 'function' ? act.texto() : act.texto));
      return null;
    }
    // A second message while a turn runs is refused here, before the field is emptied: the text stays
    // to be sent later and the running turn keeps its busy mark.
    if (enCurso()) {
      aviso(MISION_EN_CURSO);
      return { ok: false, error: MISION_EN_CURSO };
    }
    enviando = true;
    input.value = '';
    if (input.style) input.style.height = '';
    silencio(() => ui.clearEmptyState());
    // An unanswered satisfaction question does not stay over the new turn; it comes back after it.
    silencio(() => d.maybeAskNps?.retirar?.());
    const t0 = ahora();
    let r;
    let lanzado = null;
    try {
      await silencio(() => platform.setBusy(true));
      const tools = herramientas();
      r = tools.length ? await mission.send(t, { tools }) : await agent.send(t);
    } catch (err) {
      const msg = texto(err && err.message) || 'Error inesperado';
      silencio(() => ui.error(msg));
      r = { ok: false, error: msg };
      lanzado = err;
    } finally {
      await silencio(() => platform.setBusy(false));
      enviando = false;
    }
    r = r && typeof r === 'object' ? r : { ok: false };
    if (ahora() - t0 > ATENCION_MS) await silencio(() => platform.notifyDone(resumenAtencion(documentosListos())));
    const error = texto(r.error);
    if (/actualiza|update_required/i.test(error)) silencio(() => d.beatNow?.());
    // Only the typed expiry ends the session: tool and portal errors often say "sesión" in their text.
    const causa = r.causa || lanzado;
    if (causa && typeof d.esSesionCaducada === 'function' && d.esSesionCaducada(causa)) await silencio(() => d.endSession?.(error));
    if (r.ok) silencio(() => d.maybeAskNps?.());
    return r;
  }

  function ajustarAltura() {
    const input = $('input');
    if (!input || !input.style) return;
    input.style.height = 'auto';
    input.style.height = Math.min(Number(input.scrollHeight) || 0, ALTURA_MAX_PX) + 'px';
  }

  // Escape is left to the window's key order (narrator, open panels, then hiding the window).
  function tecla(e) {
    if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
      e.preventDefault();
      $('composer')?.requestSubmit?.();
    }
  }

  function detener() {
    try { agent.stop(); } catch { /* ignored */ }
    try { mission.stop(); } catch { /* ignored */ }
    try { ui.abortPending(); } catch { /* ignored */ }
  }

  // ---- conversations ----

  function vaciarChat() {
    $('chat')?.replaceChildren();
  }

  function nuevaConversacion() {
    silencio(() => agent.reset());
    silencio(() => mission.reset());
    const panelAgente = opc('panelAgente');
    silencio(() => panelAgente?.limpiar?.());
    silencio(() => panelAgente?.setPlan?.(null));
    silencio(() => panelAgente?.pintar?.());
    silencio(() => opc('historial')?.marcarActual?.(null));
    silencio(() => ui.tray.clear());
    vaciarChat();
    silencio(() => ui.emptyState(d.packsDeclarados ? d.packsDeclarados() : []));
  }

  async function abrirConversacion(id) {
    silencio(() => opc('historial')?.cerrar?.());
    try {
      const s = await d.transport.session(id);
      const sesion = s && typeof s === 'object' ? s : {};
      silencio(() => agent.reset());
      silencio(() => mission.reset());
      vaciarChat();
      silencio(() => ui.clearEmptyState());
      const mensajes = Array.isArray(sesion.mensajes) ? sesion.mensajes : [];
      for (const m of mensajes) {
        if (!m || typeof m !== 'object') continue;
        if (m.role === 'user') ui.userMessage(texto(m.content));
        else if (m.role === 'assistant' && texto(m.content) !== '') ui.assistantDone(texto(m.content));
      }
      silencio(() => opc('panelAgente')?.limpiar?.());
      if (sesion.plan) {
        silencio(() => ui.plan(sesion.plan));
        silencio(() => opc('panelAgente')?.terminado?.(id));
      }
      mission.resume(id);
      agent.restore?.(mensajes);
      silencio(() => opc('historial')?.marcarActual?.(id));
      const fsApi = valor(d.fsApi);
      let faltan = 0;
      for (const en of Array.isArray(sesion.entregables) ? sesion.entregables : []) {
        const ruta = en && typeof en.ruta === 'string' ? en.ruta : '';
        if (!ruta) continue;
        let existe = true;
        if (fsApi) { try { await fsApi.stat(ruta); } catch { existe = false; } }
        if (!existe) { faltan += 1; continue; }
        silencio(() => ui.tray.upsert('d:hist:' + ruta.toLowerCase(), {
          kind: tipoDeEntregable(en.tool, ruta), name: texto(en.nombre) || baseName(ruta),
          path: ruta, state: 'done', local: en.hecho_en === 'local',
        }));
      }
      silencio(() => ui.tray.finish());
      const c = Number(sesion.total_cost_usd);
      const costo = Number.isFinite(c) && c > 0 ? ` · llevas $${c.toFixed(4)} en esta conversación` : '';
      if (faltan > 0) aviso(RECUPERADA_FALTAN(faltan, costo));
      else setStatus('ok', RECUPERADA(costo));
      if (sesion.pendiente) ui.error(ESPERABA_AUTORIZACION);
      $('input')?.focus?.();
    } catch (e) {
      aviso(NO_SE_ABRIO + texto(e && e.message));
    }
  }

  // ---- project and agent: each choice opens a new conversation ----

  function alCambiarProyecto(p) {
    nuevaConversacion();
    if (!p || typeof p !== 'object') { setStatus('ok', SIN_PROYECTO); return; }
    setStatus('ok', PROYECTO(texto(p.nombre), Array.isArray(p.rutas) && p.rutas.length > 0));
  }

  function pintarChipAgente() {
    const agentes = opc('agentes');
    const chip = $('agBtn');
    if (!chip) return;
    const lista = agentes && Array.isArray(agentes.lista) ? agentes.lista : [];
    chip.hidden = lista.length === 0;
    const a = agentes ? agentes.actual || null : null;
    const nombre = a && a.name ? texto(a.name) : 'ZOVA';
    const etiqueta = $('agNombre');
    if (etiqueta) etiqueta.textContent = nombre;
    chip.classList.toggle('activo', !!a);
    chip.title = a ? `Trabajas con ${nombre}` + (a.specialty ? ` — ${texto(a.specialty)}` : '') + '. Pulsa para ver su ficha.' : CHIP_ZOVA;
    const cara = $('agCara');
    if (!cara) return;
    const avatares = opc('avatares');
    const url = a ? a.avatar_mini || a.avatar || null : null;
    let dato;
    try { dato = url && avatares ? avatares.cacheada(url) : null; } catch { dato = null; }
    // Only raster image data, and nothing that could close the CSS url(); the background only a hex colour.
    if (esDatoDeImagen(dato)) {
      if (cara.tagName === 'IMG') cara.src = dato;
      else cara.style.backgroundImage = `url("${dato}")`;
      cara.style.backgroundColor = esColorHex(a.avatar_bg) ? a.avatar_bg : '';
      cara.hidden = false;
      return;
    }
    cara.hidden = true;
    if (url && avatares && typeof avatares.pedir === 'function') {
      Promise.resolve().then(() => avatares.pedir(url)).then((v) => { if (v) pintarChipAgente(); }).catch(() => {});
    }
  }

  async function alElegirAgente(id) {
    const agentes = opc('agentes');
    if (!agentes) return;
    const cambio = await agentes.elegir(id);
    pintarChipAgente();
    silencio(() => opc('panelAgente')?.pintar?.());
    if (!cambio) return;
    nuevaConversacion();
    const a = agentes.actual || null;
    setStatus('ok', a ? CON_AGENTE(texto(a.name)) : CON_ZOVA);
  }

  // ---- document workshop ----

  async function seguirTrabajoDoc(ev, { card, estado } = {}) {
    const e = ev && typeof ev === 'object' ? ev : {};
    const decir = (t) => { if (estado) estado.textContent = t; };
    const mal = (t) => { card?.classList?.add('docjob-mal'); decir(t); };
    if (!e.job_id || !d.transport) return;
    const inicio = ahora();
    let job = null;
    for (;;) {
      const transcurrido = ahora() - inicio;
      if (transcurrido >= SEGUIMIENTO_MS) break;
      await esperarCon(timers, Math.min(esperaDeSondeo(transcurrido), SEGUIMIENTO_MS - transcurrido));
      let r;
      try { r = await d.transport.trabajoDoc(e.job_id); } catch { r = null; }
      const j = r && typeof r === 'object' && r.job && typeof r.job === 'object' ? r.job : null;
      if (!j) continue;
      if (j.progress !== undefined && j.progress !== null && j.progress !== '') decir(recortar(j.progress, 90));
      if (j.status === 'done') { job = j; break; }
      if (ESTADOS_FALLIDOS.includes(j.status)) {
        mal(j.error ? recortar(j.error, 120) : TALLER.noGenerado);
        return;
      }
    }
    if (!job) { decir(TALLER.enPortal); return; }
    try {
      decir(TALLER.trayendo);
      const fsApi = valor(d.fsApi);
      if (!fsApi) throw new Error('sin puente de archivos');
      const home = texto(d.estado && d.estado.homeDir) || '~';
      // The name is settled before the download only when the job names it; the policy check needs the path.
      const destinoDe = (nombre) => home.replace(/\/+$/, '') + '/Documents/ZOVA/' + nombre;
      const politica = d.policyEngine;
      const admitida = (ruta) => !politica || typeof politica.pathAllowed !== 'function' || politica.pathAllowed(ruta, home);
      if (!admitida(destinoDe('x'))) throw new Error('fuera de las carpetas autorizadas');
      const descarga = await d.transport.archivoDoc(e.job_id);
      if (!descarga || typeof descarga.b64 !== 'string') throw new Error('sin archivo');
      const pedido = destinoDe(nombreDelTrabajo(e, job, descarga));
      if (!admitida(pedido)) throw new Error('fuera de las carpetas autorizadas');
      const r = await fsApi.writeB64(pedido, descarga.b64);
      const ruta = typeof r === 'string' && r ? r : (r && typeof r.path === 'string' && r.path ? r.path : pedido);
      if (card) {
        card.classList.add('docjob-listo');
        card.setAttribute('role', 'button');
        card.tabIndex = 0;
        card.title = ruta;
        const abrir = () => { silencio(() => platform.openExternal(ruta)); };
        card.addEventListener('click', abrir);
        card.addEventListener('keydown', (k) => {
          if (k.key === 'Enter' || k.key === ' ') { k.preventDefault(); abrir(); }
        });
      }
      decir(TALLER.listo);
      silencio(() => ui.tray.upsert('d:job:' + e.job_id, {
        kind: texto(e.format) || 'doc', name: baseName(ruta), path: ruta, state: 'done', local: false,
      }));
    } catch {
      mal(TALLER.sinTraer);
    }
  }

  // ---- "Mi registro": what the runtime did on this computer, whatever the organisation shows ----


  function abrirRegistro() {
    const ledger = d.ledger;
    let entradas;
    try { entradas = ledger && typeof ledger.entries === 'function' ? ledger.entries(200) : []; } catch { entradas = []; }
    entradas = Array.isArray(entradas) ? entradas : [];
    const pendientes = Number(ledger && ledger.pending) || 0;
    let nivel = 'actions';
    try { nivel = texto(d.policyEngine && d.policyEngine.telemetryLevel) || nivel; } catch { /* default level */ }
    const resumen = $('logSummary');
    if (resumen) resumen.textContent = entradas.length ? REGISTRO_RESUMEN(entradas.length, pendientes, nivel) : REGISTRO_VACIO;
    const lista = $('logList');
    if (lista) {
      lista.replaceChildren();
      for (const en of entradas) {
        if (!en || typeof en !== 'object') continue;
        const fila = doc.createElement('div');
        fila.className = en.ok === false ? 'log-row err' : 'log-row';
        const marca = doc.createElement('span');
        marca.className = 'log-mark';
        marca.textContent = en.ok === false ? '✕' : '✓';
        const que = doc.createElement('span');
        que.className = 'log-que';
        que.textContent = texto(en.tool || en.kind) + (en.target_display ? ' · ' + texto(en.target_display) : '');
        const cuando = doc.createElement('span');
        cuando.className = 'log-cuando';
        cuando.textContent = fechaHora(en.when || en.ts);
        fila.append(marca, que, cuando);
        lista.appendChild(fila);
      }
    }
    const panel = $('logPanel');
    if (panel) panel.hidden = false;
  }

  // Wired once per load of the document.
  function montar() {
    $('composer')?.addEventListener('submit', (e) => { enviar(e).catch(() => {}); });
    const input = $('input');
    input?.addEventListener('keydown', tecla);
    input?.addEventListener('input', ajustarAltura);
    $('stop')?.addEventListener('click', detener);
    $('newChat')?.addEventListener('click', nuevaConversacion);
    $('myLog')?.addEventListener('click', abrirRegistro);
    $('logClose')?.addEventListener('click', () => { const p = $('logPanel'); if (p) p.hidden = true; });
  }

  return { enviar, tecla, detener, nuevaConversacion, abrirConversacion, seguirTrabajoDoc, abrirRegistro, montar, ajustarAltura,
    alCambiarProyecto, alElegirAgente, pintarChipAgente,
  };
}
