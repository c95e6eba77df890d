// The deliverables tray: a floating card over the chat with one row per document being produced.
// Presentation only: every member swallows its own failures and answers null, so a turn never breaks here.

import { EN_CURSO, stateLabel } from '../comun/deliverables.js';
import { nodo, sinFallo } from '../comun/comun.js';

const ICONOS = {
  docx: './iconos/word.svg',
  xlsx: './iconos/excel.svg',
  pptx: './iconos/powerpoint.svg',
  pdf: './iconos/pdf.svg',
};
const ICONO_GENERICO = './iconos/documento.svg';
const CON_BARRA = new Set(['drafting', 'generating', 'branding']);
const AUTOLIMPIEZA_MS = 12000;

const DEFECTO = Object.freeze({
  kind: 'file', name: 'Documento', state: 'queued', local: true, path: null, total: 0, hechos: null, detalle: null,
});

function seguro(fn) {
  return (...args) => {
    try {
      return fn(...args);
    } catch {
      return null;
    }
  };
}

export function createTray({ doc = globalThis.document, onOpen = null, timers = globalThis, alCambiar = null } = {}) {
  const filas = []; // insertion order
  const vistas = new Map(); // id -> row elements
  let raiz = null;
  let partes = null;
  let temporizador = null;

  const enCurso = (f) => EN_CURSO.includes(f.state);
  // Whoever lays out the chat learns every change of the tray's size.
  const cambio = () => { try { alCambiar?.(); } catch { /* presentation only */ } };
  const buscar = (id) => filas.find((f) => f.id === id) ?? null;

  function cancelarLimpieza() {
    if (temporizador !== null) timers.clearTimeout(temporizador);
    temporizador = null;
  }

  const el = (tag, clase, texto) => nodo(doc, tag, clase, texto);

  function crearRaiz() {
    raiz = el('div', 'tray collapsed');
    raiz.setAttribute('role', 'status');
    raiz.setAttribute('aria-live', 'polite');
    const head = el('div', 'tray-head');
    const logo = el('img', 'tray-logo');
    logo.src = './logo.png';
    logo.alt = '';
    const titulo = el('span', 'tray-title', 'Preparando tus documentos');
    const cuenta = el('span', 'tray-count');
    const toggle = el('span', 'tray-toggle', '▾');
    head.append(logo, titulo, cuenta, toggle);
    head.addEventListener('click', () => { raiz.classList.toggle('collapsed'); cambio(); });
    const barra = el('div', 'tray-bar');
    barra.appendChild(el('div', 'tray-bar-fill'));
    const cuerpo = el('div', 'tray-body');
    const pie = el('div', 'tray-foot');
    pie.hidden = true;
    raiz.append(head, barra, cuerpo, pie);
    partes = { titulo, cuenta, barra, cuerpo, pie };
    (doc.getElementById('main') ?? doc.body).appendChild(raiz);
    // Its entrance moves it: measured again once it rests.
    raiz.addEventListener('animationend', cambio);
  }

  function vistaDe(fila) {
    let v = vistas.get(fila.id);
    if (v) return v;
    const row = el('div');
    const ico = el('img', 'tray-ico');
    ico.alt = '';
    const info = el('div', 'tray-info');
    const nombre = el('div', 'tray-name');
    const estado = el('div', 'tray-state');
    const barra = el('div', 'tray-prog');
    barra.appendChild(el('div', 'tray-prog-fill'));
    info.append(nombre, estado, barra);
    const aqui = el('span', 'tray-aqui', 'Aquí');
    aqui.title = 'Fabricado en este equipo, sin pasar por el servidor';
    row.append(ico, info, aqui);
    v = { row, ico, nombre, estado, barra, aqui, fila };
    row.addEventListener('click', () => {
      const f = v.fila;
      if (f.state === 'done' && f.path) sinFallo(onOpen, f.path);
    });
    vistas.set(fila.id, v);
    partes.cuerpo.appendChild(row);
    return v;
  }

  function pintarFila(fila) {
    const v = vistaDe(fila);
    v.fila = fila;
    v.row.className = 'tray-row ' + fila.state;
    v.row.dataset.id = fila.id;
    v.ico.src = ICONOS[fila.kind] ?? ICONO_GENERICO;
    v.nombre.textContent = String(fila.name ?? '');
    v.estado.textContent = stateLabel(fila.state, fila.detalle);
    const conBarra = CON_BARRA.has(fila.state);
    v.barra.hidden = !conBarra;
    const exacta = conBarra && fila.total > 0 && fila.hechos !== null && fila.hechos !== undefined;
    v.barra.classList.toggle('exact', exacta);
    if (exacta) v.barra.style.setProperty('--pct', Math.round((fila.hechos / fila.total) * 100) + '%');
    else v.barra.style.removeProperty('--pct');
    v.aqui.hidden = !(fila.state === 'done' && fila.local);
    if (fila.state === 'done' && fila.path) {
      v.row.title = 'Abrir ' + fila.path;
      v.row.dataset.ruta = fila.path;
    } else {
      v.row.removeAttribute('title');
      delete v.row.dataset.ruta;
    }
  }

  function pintarCabecera() {
    const total = filas.length;
    const hechas = filas.filter((f) => f.state === 'done').length;
    const curso = filas.filter(enCurso).length;
    const fallidas = filas.filter((f) => f.state === 'error').length;
    const locales = filas.filter((f) => f.state === 'done' && f.local).length;

    partes.cuenta.textContent = total > 1 ? `${hechas} de ${total}` : '';
    partes.cuenta.hidden = total <= 1;
    partes.barra.style.setProperty('--pct', (total ? Math.round((hechas / total) * 100) : 0) + '%');
    partes.barra.hidden = curso === 0 && hechas === 0;
    partes.barra.classList.toggle('indeterminada', curso > 0 && hechas === 0);

    if (curso > 0) partes.titulo.textContent = total > 1 ? 'Preparando tus documentos' : 'Preparando tu documento';
    else if (fallidas > 0) partes.titulo.textContent = 'Terminado con incidencias';
    else partes.titulo.textContent = total > 1 ? 'Tus documentos están listos' : 'Tu documento está listo';

    if (curso === 0 && locales > 0) {
      partes.pie.textContent = locales > 1
        ? `${locales} documentos hechos en tu equipo — el servidor no intervino.`
        : 'Hecho en tu equipo — el servidor no intervino.';
      partes.pie.hidden = false;
    } else {
      partes.pie.textContent = '';
      partes.pie.hidden = true;
    }
    raiz.classList.toggle('listo', curso === 0);

    cancelarLimpieza();
    if (total > 0 && curso === 0 && fallidas === 0) {
      temporizador = timers.setTimeout(() => {
        temporizador = null;
        clear();
      }, AUTOLIMPIEZA_MS);
    }
  }

  function upsert(id, patch) {
    if (id === undefined || id === null || id === '') return null;
    if (!raiz) crearRaiz();
    cancelarLimpieza();
    let fila = buscar(id);
    if (fila) Object.assign(fila, patch ?? {}, { id });
    else {
      fila = { id, ...DEFECTO, ...(patch ?? {}) };
      fila.id = id;
      filas.push(fila);
    }
    pintarFila(fila);
    pintarCabecera();
    cambio();
    return { ...fila };
  }

  function clear() {
    cancelarLimpieza();
    filas.length = 0;
    vistas.clear();
    const habia = raiz !== null;
    if (raiz) raiz.remove();
    raiz = null;
    partes = null;
    if (habia) cambio();
  }

  function announce(items) {
    for (const item of Array.isArray(items) ? items : []) {
      if (!item || !item.id) continue;
      // The plan arrived after the real call: a queued row for that kind would never end.
      if (filas.some((f) => f.kind === item.kind && f.state !== 'queued')) continue;
      upsert(item.id, item);
    }
  }

  function adopt(id, info) {
    const datos = { ...(info ?? {}) };
    if (buscar(id)) return upsert(id, { ...datos, detalle: datos.detalle ?? null });
    const anunciada = filas.find((f) => f.state === 'queued' && f.kind === datos.kind && String(f.id).startsWith('plan:'));
    if (anunciada) {
      const v = vistas.get(anunciada.id);
      vistas.delete(anunciada.id);
      anunciada.id = id;
      if (v) vistas.set(id, v);
    }
    return upsert(id, datos);
  }

  function finish() {
    if (!raiz) return;
    for (let i = filas.length - 1; i >= 0; i -= 1) {
      if (filas[i].state !== 'queued') continue;
      vistas.get(filas[i].id)?.row.remove();
      vistas.delete(filas[i].id);
      filas.splice(i, 1);
    }
    if (filas.length === 0) {
      clear();
      return;
    }
    pintarCabecera();
    raiz.classList.add('listo');
    cambio();
  }

  return {
    get visible() {
      return raiz !== null && raiz.isConnected;
    },
    get items() {
      return filas.map((f) => ({ ...f }));
    },
    announce: seguro(announce),
    upsert: seguro(upsert),
    adopt: seguro(adopt),
    done: seguro((id, info) => upsert(id, { ...(info ?? {}), state: 'done' })),
    fail: seguro((id, mensaje) => upsert(id, {
      state: 'error',
      detalle: mensaje === undefined || mensaje === null || mensaje === '' ? null : String(mensaje).slice(0, 120),
    })),
    finish: seguro(finish),
    clear: seguro(clear),
  };
}
