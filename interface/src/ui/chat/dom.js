// The chat window's interface object: everything a turn shows goes through it. Every text is set as text
// content; model-written text goes through the markdown renderer, which builds elements only.

import { renderMarkdown, partirError } from '../comun/markdown.js';
import { faseLabel, pausaReloj, faseClase, duracion, FASES } from './phases.js';
import { classify, registrar, baseName, fromPlan } from '../comun/deliverables.js';
import { createTray } from './tray.js';
import { createAutoscroll } from './autoscroll.js';
import { pintarVacio } from './vacio.js';
import { logoDeFormato } from './logos-formato.js';
import { nodo, sinFallo } from '../comun/comun.js';

const MAX_OPCIONES = 6;

function mostrar(el, visible) {
  if (!el) return;
  el.hidden = !visible;
  if (visible) el.classList.remove('hidden');
}

function textoDe(v) {
  return v === undefined || v === null ? '' : String(v);
}

// The file name shown on a file link; a path ending in a separator is shown whole.
function nombreDeRuta(ruta) {
  const r = ruta.replace(/\\/g, '/');
  const nombre = r.slice(r.lastIndexOf('/') + 1);
  return nombre === '' ? ruta : nombre;
}

// Short verdict of a finished document, from what the writer measured.
export function veredicto(resultado) {
  const r = resultado && typeof resultado === 'object' ? resultado : {};
  const c = r.conservado && typeof r.conservado === 'object' ? r.conservado : null;
  const aviso = (Array.isArray(r.avisos) && r.avisos.length > 0 ? r.avisos[0] : null) ?? (r.aviso || null);
  if (!c && !aviso) return 'Listo';
  const partes = [];
  if (c) {
    const conBase = c.base !== undefined && c.base !== null && c.base !== 'ninguna';
    if (conBase && c.logo_pagina1 === true) partes.push('Con identidad');
    else if (conBase) partes.push('Sin logo en la portada');
    else partes.push('Sin plantilla');
  }
  if (aviso) partes.push(String(aviso).slice(0, 220));
  return partes.join(' · ');
}

// Where the overlays over the chat's end go: the question between the chat column's edges (16 px in from
// each), and the tray lifted above the question when it is shown. Pure: rectangles in, pixels out.
export const MARGEN_CAPA = 16;
export function capasDelChat({ columna, ancho, pregunta = null }) {
  const izq = Math.max(MARGEN_CAPA, Math.round((Number(columna?.left) || 0) + MARGEN_CAPA));
  const der = Math.max(MARGEN_CAPA, Math.round((Number(ancho) || 0) - (Number(columna?.right) || 0) + MARGEN_CAPA));
  const alto = pregunta ? Number(pregunta.height) || 0 : 0;
  return { izq, der, sobrePregunta: alto > 0 ? Math.ceil(alto + 8) : 0 };
}

export function createUI({
  doc = globalThis.document,
  onNavigateRef = null,
  abrir = null,
  onStop = null,
  onOpenFile = null,
  onSeguirDoc = null,
  esMovil = null,
  timers = globalThis,
  now = () => Date.now(),
} = {}) {
  const $ = (id) => doc.getElementById(id);
  const chat = $('chat');
  const input = $('input');
  const send = $('send');
  const stop = $('stop');
  const brandMark = $('brandMark');
  const cost = $('cost');
  const modal = {
    root: $('modal'),
    title: $('modalTitle'),
    text: $('modalText'),
    preview: $('modalPreview'),
    dangerRow: $('modalDangerRow'),
    dangerChk: $('modalDangerChk'),
    cancel: $('modalCancel'),
    always: $('modalAlways'),
    all: $('modalAll'),
    ok: $('modalOk'),
  };

  // Links and chips: the opener (which checks the scheme again) belongs to the composition root.
  const navegar = typeof onNavigateRef === 'function' ? onNavigateRef : (typeof abrir === 'function' ? abrir : null);
  const alRef = (destino) => {
    sinFallo(navegar, destino);
  };
  const abrirArchivo = (ruta) => {
    sinFallo(typeof onOpenFile === 'function' ? onOpenFile : navegar, ruta);
  };

  const scrollDown = createAutoscroll({ chat, doc, avisar: null, esMovil });
  const tray = createTray({ doc, onOpen: abrirArchivo, timers, alCambiar: () => reservar() });

  // The satisfaction question spans the chat column only (never a side column), and the tray stands on it.
  function apilar() {
    const main = $('main');
    const nps = $('nps');
    if (!main || !nps) return;
    const vista = doc.defaultView;
    const visible = !nps.hidden && !nps.classList.contains('hidden');
    const m = main.getBoundingClientRect();
    const antes = capasDelChat({ columna: m, ancho: vista?.innerWidth ?? m.right, pregunta: null });
    nps.style.setProperty('--capa-izq', `${antes.izq}px`);
    nps.style.setProperty('--capa-der', `${antes.der}px`);
    const c = capasDelChat({ columna: m, ancho: vista?.innerWidth ?? m.right, pregunta: visible ? nps.getBoundingClientRect() : null });
    main.style.setProperty('--sobre-pregunta', `${c.sobrePregunta}px`);
  }

  // Overlays that float over the chat's end (the tray, the satisfaction question) get as much room
  // under the last message, so a chat that follows its end keeps its last lines in sight.
  function reservar() {
    if (!chat) return;
    try { apilar(); } catch { /* layout only */ }
    const fin = chat.getBoundingClientRect().bottom;
    let alto = 0;
    for (const o of [doc.querySelector('#main > .tray'), doc.getElementById('nps')]) {
      if (!o || !o.isConnected || o.hidden || o.classList.contains('hidden')) continue;
      const r = o.getBoundingClientRect();
      if (r.height > 0 && r.top < fin) alto = Math.max(alto, fin - r.top + 8);
    }
    const seguia = scrollDown.pegado();
    const nuevo = alto > 0 ? `${Math.ceil(alto)}px` : '';
    if (chat.style.paddingBottom !== nuevo) chat.style.paddingBottom = nuevo;
    if (seguia) scrollDown();
  }
  doc.defaultView?.addEventListener?.('resize', () => reservar());
  // A side column opening or closing changes the chat column without resizing the window.
  const Observador = doc.defaultView?.ResizeObserver;
  if (typeof Observador === 'function' && $('main')) {
    try { new Observador(() => reservar()).observe($('main')); } catch { /* resize events still apply */ }
  }

  let card = null;
  let streaming = null;
  let contador = 0;
  let abortHooks = [];
  const confirmaciones = []; // requests waiting behind the one on screen
  let confirmacionActual = null;

  const el = (tag, clase, texto) => nodo(doc, tag, clase, texto);

  function anexar(item, forzar = false) {
    chat?.appendChild(item);
    scrollDown(forzar);
    return item;
  }

  // ---- messages ----

  function userMessage(text) {
    const m = el('div', 'msg user');
    renderMarkdown(doc, m, textoDe(text), alRef);
    anexar(m, true);
  }

  function assistantStream(full) {
    if (!streaming) {
      streaming = el('div', 'msg assistant streaming');
      chat?.appendChild(streaming);
    }
    renderMarkdown(doc, streaming, textoDe(full), alRef);
    if (card) card.token = true;
    scrollDown();
  }

  function assistantDone(text) {
    const t = textoDe(text);
    let m = streaming;
    streaming = null;
    if (m) {
      if (t !== '') renderMarkdown(doc, m, t, alRef);
      m.classList.remove('streaming');
    } else {
      if (t === '') return null;
      m = el('div', 'msg assistant');
      renderMarkdown(doc, m, t, alRef);
      chat?.appendChild(m);
    }
    contador += 1;
    m.dataset.msg = String(contador);
    scrollDown();
    return contador;
  }

  function error(text) {
    const { que, comoResolver } = partirError(textoDe(text));
    const m = el('div', 'msg error');
    m.appendChild(el('div', 'err-what', que));
    if (comoResolver) m.appendChild(el('div', 'err-how', comoResolver));
    anexar(m);
  }

  function note(text) {
    const t = textoDe(text);
    if (t === '') return;
    anexar(el('div', 'nota', t.slice(0, 300)));
  }

  function fileLink(path, hechoEn) {
    const ruta = textoDe(path);
    const caja = el('div', 'file-link');
    const b = el('button', 'file-link-btn', '📄 ' + nombreDeRuta(ruta));
    b.type = 'button';
    b.title = ruta;
    b.dataset.ruta = ruta;
    b.addEventListener('click', () => abrirArchivo(ruta));
    caja.appendChild(b);
    caja.appendChild(el('span', 'file-link-donde', hechoEn === 'servidor' ? 'generado en el servidor' : 'en tu equipo'));
    return anexar(caja, true);
  }

  function narracionLista({ clave, texto, indice, onReescuchar } = {}) {
    if (!chat || !clave) return null;
    let msg;
    if (indice !== undefined && indice !== null) {
      msg = Array.from(chat.querySelectorAll('.msg.assistant')).find((m) => m.dataset.msg === String(indice)) ?? null;
    } else {
      const todos = chat.querySelectorAll('.msg.assistant');
      msg = todos.length ? todos[todos.length - 1] : null;
    }
    if (!msg) return null;
    msg.querySelectorAll(':scope > .narr').forEach((n) => n.remove());
    const barra = el('div', 'narr');
    const b = el('button', 'narr-play', '▶');
    b.type = 'button';
    b.title = texto ? 'Escuchar: ' + texto : 'Escuchar la narración';
    b.addEventListener('click', () => {
      sinFallo(onReescuchar, clave);
    });
    barra.append(b, el('span', 'narr-label', 'narrado'));
    msg.appendChild(barra);
    return barra;
  }

  function offerResume({ cuando, onSi, onNo } = {}) {
    chat?.querySelectorAll('.retomar').forEach((n) => n.remove());
    const caja = el('div', 'retomar');
    const primera = typeof cuando === 'number' && Number.isFinite(cuando)
      ? `ZOVA se cerró hace ${Math.max(1, Math.round((now() - cuando) / 60000))} min con una tarea a medias.`
      : 'ZOVA se cerró con una tarea a medias.';
    caja.appendChild(el('div', 'retomar-que', primera));
    caja.appendChild(el('div', 'retomar-pregunta', '¿Retomo esa conversación donde quedó?'));
    const fila = el('div', 'retomar-botones');
    const si = el('button', 'retomar-si', 'Retomar');
    const no = el('button', 'retomar-no', 'Empezar de cero');
    si.type = 'button';
    no.type = 'button';
    si.addEventListener('click', () => {
      caja.remove();
      sinFallo(onSi);
    });
    no.addEventListener('click', () => {
      caja.remove();
      sinFallo(onNo);
    });
    fila.append(si, no);
    caja.appendChild(fila);
    anexar(caja, true);
  }

  function emptyState(packs) {
    return sinFallo(() => pintarVacio({
      doc,
      chat,
      packs,
      esMovil,
      onElegir: (texto) => {
        if (!input) return;
        input.value = texto;
        input.focus();
      },
    }));
  }

  function clearEmptyState() {
    chat?.querySelectorAll('.empty').forEach((n) => n.remove());
  }

  // ---- work card ----

  function segundos(c) {
    const pausaAbierta = c.paused !== null ? now() - c.paused : 0;
    return Math.round((now() - c.t0 - c.pausedMs - pausaAbierta) / 1000);
  }

  function refrescarReloj() {
    if (card && card.paused === null) card.time.textContent = `${Math.max(0, segundos(card))}s`;
  }

  function workPause() {
    if (!card || card.paused !== null) return;
    card.paused = now();
  }

  function workResume() {
    if (!card || card.paused === null) return;
    card.pausedMs += now() - card.paused;
    card.paused = null;
    refrescarReloj();
  }

  function workEnd(discard) {
    brandMark?.classList.remove('busy');
    sinFallo(() => tray.finish());
    if (!card) return;
    const c = card;
    card = null;
    timers.clearInterval(c.timer);
    if (discard || c.count === 0) {
      c.root.remove();
      return;
    }
    if (c.paused !== null) {
      c.pausedMs += now() - c.paused;
      c.paused = null;
    }
    const secs = Math.max(1, Math.round((now() - c.t0 - c.pausedMs) / 1000));
    const acciones = c.count === 1 ? `${c.count} acción` : `${c.count} acciones`;
    c.root.classList.add('done');
    c.dot.remove();
    c.status.textContent = c.errors > 0
      ? `⚠ Trabajó ${secs}s · ${acciones} · ${c.errors} con error`
      : `✔ Trabajó ${secs}s · ${acciones}`;
    c.time.textContent = '▸';
    c.body.hidden = true;
    c.head.classList.add('clicable');
    c.head.title = 'Ver el detalle del trabajo';
    c.head.addEventListener('click', () => {
      c.body.hidden = !c.body.hidden;
      c.time.textContent = c.body.hidden ? '▸' : '▾';
    });
  }

  function workBegin() {
    workEnd(true);
    brandMark?.classList.add('busy');
    const root = el('div', 'work');
    const head = el('div', 'work-head');
    const dot = el('span', 'work-dot');
    const status = el('span', 'work-status', 'Pensando…');
    const time = el('span', 'work-time', '0s');
    head.append(dot, status, time);
    const body = el('div', 'work-body');
    root.append(head, body);
    card = {
      root, head, dot, status, time, body,
      t0: now(), pausedMs: 0, paused: null, count: 0, errors: 0, token: false, fase: FASES.PENSANDO,
      timer: timers.setInterval(refrescarReloj, 1000),
    };
    anexar(root);
  }

  function phase(fase, detalle) {
    if (!card) return;
    card.fase = fase;
    const label = faseLabel(fase, detalle);
    if (label) card.status.textContent = label;
    card.dot.className = faseClase(fase);
    if (pausaReloj(fase)) workPause();
    else workResume();
  }

  function workSawToken() {
    if (!card) return;
    card.token = true;
    phase(FASES.ESCRIBIENDO);
  }

  function workStatus(text) {
    const t = textoDe(text);
    if (card && t.trim() !== '') card.status.textContent = t.slice(0, 120);
  }

  function action(desc) {
    if (!card) return null;
    const c = card;
    c.count += 1;
    const inicio = now();
    const fila = el('div', 'work-act running');
    const marca = el('span', 'work-mark', '…');
    const label = el('span', 'work-label', textoDe(desc));
    const t = el('span', 'work-t', '');
    fila.append(marca, label, t);
    c.body.appendChild(fila);
    scrollDown();
    let cerrada = false;
    return {
      ok() {
        if (cerrada) return;
        cerrada = true;
        fila.className = 'work-act ok';
        marca.textContent = '✓';
        t.textContent = duracion(now() - inicio);
      },
      error(mensaje) {
        if (cerrada) return;
        cerrada = true;
        fila.className = 'work-act err';
        marca.textContent = '✕';
        const m = textoDe(mensaje);
        if (m !== '') label.textContent = textoDe(desc) + ' — ' + m.slice(0, 120);
        t.textContent = duracion(now() - inicio);
        c.errors += 1;
      },
    };
  }

  function step(ev) {
    const e = ev && typeof ev === 'object' ? ev : {};
    if (!e.label) return;
    if (e.status === 'error') {
      const h = action(e.label);
      h?.error(e.recovery === 'retry' ? 'reintentando…' : undefined);
    } else {
      workStatus(e.label);
    }
  }

  // ---- deliverables ----

  function deliverableStart(tool, args) {
    try {
      const info = registrar(classify(tool, args));
      if (!info) return null;
      const id = 'd:' + info.kind + ':' + (info.path ? baseName(info.path) : info.name).toLowerCase();
      tray.adopt(id, {
        kind: info.kind,
        name: info.name,
        state: 'generating',
        local: info.local,
        total: info.total,
        hechos: null,
        detalle: info.total > 0 && info.unidad ? `${info.total} ${info.unidad}` : null,
      });
      return id;
    } catch {
      return null;
    }
  }

  function deliverableEnd(id, ok, resultado) {
    if (!id) return;
    const r = resultado && typeof resultado === 'object' ? resultado : {};
    if (!ok) {
      sinFallo(() => tray.fail(id, r.error || 'No se pudo crear'));
      return;
    }
    const info = { detalle: veredicto(r), local: r.hecho_en !== undefined ? r.hecho_en === 'equipo' : true };
    if (r.path) {
      info.path = r.path;
      info.name = baseName(r.path);
    }
    sinFallo(() => tray.done(id, info));
    if (r.path) fileLink(r.path, r.hecho_en);
  }

  function docJob(ev) {
    const e = ev && typeof ev === 'object' ? ev : {};
    const tarjeta = el('div', 'docjob');
    tarjeta.dataset.job = textoDe(e.job_id);
    const logo = sinFallo(() => logoDeFormato(doc, e.format));
    tarjeta.appendChild(logo ?? el('span', 'docjob-ico', '📄'));
    const cuerpo = el('div', 'docjob-info');
    cuerpo.appendChild(el('strong', 'docjob-title', e.title ? String(e.title) : 'documento'));
    const estado = el('div', 'docjob-estado', 'generando en el Taller…');
    cuerpo.appendChild(estado);
    tarjeta.appendChild(cuerpo);
    anexar(tarjeta);
    sinFallo(onSeguirDoc, e, { card: tarjeta, estado });
  }

  function plan(ev) {
    sinFallo(() => tray.announce(fromPlan(ev)));
  }

  // ---- human waits ----

  function askUser({ question, options, allow_other: allowOther } = {}) {
    return new Promise((resolve) => {
      const caja = el('div', 'ask');
      caja.appendChild(el('div', 'ask-q', question ? String(question) : '¿Cómo prefieres continuar?'));
      const opciones = el('div', 'ask-opts');
      const botones = [];
      let campo = null;
      let resuelto = false;
      let hook = null;

      const cerrar = (valor, elegido) => {
        if (resuelto) return;
        resuelto = true;
        if (elegido) elegido.classList.add('chosen');
        caja.classList.add('answered');
        caja.querySelectorAll('button, input').forEach((n) => { n.disabled = true; });
        abortHooks = abortHooks.filter((h) => h !== hook);
        resolve(valor);
      };

      for (const op of (Array.isArray(options) ? options : []).slice(0, MAX_OPCIONES)) {
        const texto = textoDe(op);
        const b = el('button', 'ask-opt', texto);
        b.type = 'button';
        b.addEventListener('click', () => cerrar(texto, b));
        botones.push(b);
        opciones.appendChild(b);
      }
      caja.appendChild(opciones);

      if (allowOther) {
        const otra = el('div', 'ask-otra');
        campo = el('input', 'ask-field');
        campo.type = 'text';
        campo.placeholder = 'Otra respuesta…';
        const okBtn = el('button', 'ask-ok', 'OK');
        okBtn.type = 'button';
        const enviarLibre = () => {
          const t = campo.value.trim();
          if (t !== '') cerrar(t, null);
        };
        okBtn.addEventListener('click', enviarLibre);
        campo.addEventListener('keydown', (ev) => {
          if (ev.key === 'Enter') {
            ev.preventDefault();
            enviarLibre();
          }
        });
        otra.append(campo, okBtn);
        caja.appendChild(otra);
      }

      hook = () => cerrar(null, null);
      abortHooks.push(hook);
      anexar(caja);
    });
  }

  // The authorisation dialog keeps the keyboard while open: Tab cycles through its own controls and
  // Escape answers it as refused, before any window shortcut sees the key.
  let focoPrevio = null;
  const enfocables = () => Array.from(modal.root?.querySelectorAll('button, input, [tabindex]:not([tabindex="-1"])') || [])
    .filter((b) => !b.disabled && !b.closest('[hidden], .hidden'));
  modal.root?.addEventListener('keydown', (ev) => {
    if (!confirmacionActual) return;
    if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      modal.cancel?.click();
      return;
    }
    if (ev.key !== 'Tab') return;
    const lista = enfocables();
    if (!lista.length) return;
    const i = lista.indexOf(doc.activeElement);
    const siguiente = ev.shiftKey ? (i <= 0 ? lista.length - 1 : i - 1) : (i < 0 || i === lista.length - 1 ? 0 : i + 1);
    ev.preventDefault();
    lista[siguiente].focus();
  });

  function soltarFoco() {
    const antes = focoPrevio;
    focoPrevio = null;
    if (antes && antes.isConnected && typeof antes.focus === 'function') antes.focus();
  }

  function limpiarManejadores() {
    for (const b of [modal.ok, modal.cancel, modal.all, modal.always]) if (b) b.onclick = null;
  }

  function abrirSiguienteConfirmacion() {
    if (confirmacionActual || confirmaciones.length === 0) return;
    confirmacionActual = confirmaciones.shift();
    const { req, resolve } = confirmacionActual;
    const dangerous = req.dangerous === true;
    if (modal.title) modal.title.textContent = req.title ? String(req.title) : 'Confirmar acción';
    if (modal.text) modal.text.textContent = [req.desc, req.reason].filter((x) => x).map(String).join('\n\n');
    if (modal.preview) {
      if (req.preview) {
        modal.preview.textContent = 'Vista previa de lo afectado:\n' + String(req.preview);
        mostrar(modal.preview, true);
      } else {
        modal.preview.textContent = '';
        mostrar(modal.preview, false);
      }
    }
    if (modal.dangerChk) modal.dangerChk.checked = false;
    // A plain confirmation (its own label for the yes) is no tool authorisation: no task-wide choices.
    const sencilla = typeof req.etiqueta === 'string' && req.etiqueta.trim() !== '';
    mostrar(modal.dangerRow, !dangerous && !sencilla);
    if (modal.all) modal.all.textContent = dangerous ? 'Permitir todo (incluye esta clase)' : 'Permitir todo en esta tarea';
    mostrar(modal.all, !sencilla);
    mostrar(modal.always, req.askMode === true && !sencilla);
    if (modal.ok) modal.ok.textContent = sencilla ? req.etiqueta.trim() : 'Permitir';

    const salir = (respuesta) => () => {
      mostrar(modal.root, false);
      limpiarManejadores();
      confirmacionActual = null;
      resolve(typeof respuesta === 'function' ? respuesta() : respuesta);
      abrirSiguienteConfirmacion();
      if (!confirmacionActual) soltarFoco();
    };
    if (modal.ok) modal.ok.onclick = salir({ ok: true });
    if (modal.cancel) modal.cancel.onclick = salir({ ok: false });
    if (modal.all) modal.all.onclick = salir(() => ({ ok: true, all: true, includeDangerous: dangerous || modal.dangerChk?.checked === true }));
    if (modal.always) modal.always.onclick = salir({ ok: true, all: true, includeDangerous: dangerous, always: true });
    mostrar(modal.root, true);
    if (!focoPrevio && doc.activeElement && !modal.root?.contains(doc.activeElement)) focoPrevio = doc.activeElement;
    enfocables().find((b) => b.tagName === 'BUTTON')?.focus();
  }

  function confirm(req) {
    return new Promise((resolve) => {
      confirmaciones.push({ req: req && typeof req === 'object' ? req : {}, resolve });
      abrirSiguienteConfirmacion();
    });
  }

  // A stop answers every open or waiting authorisation as refused, so no tool runs after it.
  function rechazarConfirmaciones() {
    const pendientes = confirmacionActual ? [confirmacionActual, ...confirmaciones] : [...confirmaciones];
    confirmaciones.length = 0;
    if (confirmacionActual) {
      mostrar(modal.root, false);
      limpiarManejadores();
      confirmacionActual = null;
      soltarFoco();
    }
    for (const p of pendientes) p.resolve({ ok: false });
  }

  function setBusy(flag) {
    const busy = Boolean(flag);
    mostrar(send, !busy);
    mostrar(stop, busy);
    // The composer stays enabled: the person can always type, and a second send is refused by the engine.
    if (!busy) {
      abortHooks = [];
      streaming = null;
    }
  }

  function abortPending() {
    const hooks = abortHooks;
    abortHooks = [];
    for (const h of hooks) {
      try {
        h();
      } catch {
        // every hook gets its chance
      }
    }
    rechazarConfirmaciones();
    sinFallo(onStop);
  }

  function enableCostBadge(flag) {
    mostrar(cost, Boolean(flag));
  }

  function usage(ev) {
    if (!cost || cost.hidden || cost.classList.contains('hidden')) return;
    const v = Number(ev?.session_cost_usd);
    if (!Number.isFinite(v)) return;
    cost.textContent = '$' + (v > 0 && v < 0.01 ? v.toFixed(4) : v.toFixed(2));
    cost.title = 'Costo de esta sesión. El registro oficial vive en el panel.';
  }

  return {
    userMessage,
    assistantStream,
    assistantDone,
    error,
    note,
    fileLink,
    narracionLista,
    offerResume,
    emptyState,
    clearEmptyState,
    scrollDown,
    workBegin,
    workSawToken,
    phase,
    workStatus,
    workPause,
    workResume,
    action,
    step,
    workEnd,
    tray,
    deliverableStart,
    deliverableEnd,
    docJob,
    plan,
    askUser,
    confirm,
    reservar,
    setBusy,
    abortPending,
    enableCostBadge,
    usage,
    get _abortHooks() {
      return abortHooks;
    },
  };
}
