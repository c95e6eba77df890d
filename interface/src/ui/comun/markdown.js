// Markdown subset for model-written text. Everything is built as elements with text content: nothing the
// model writes can become markup, an attribute, a script, an image or a link to an unapproved scheme.

import { splitRefs } from '../../core/protocol.js';
import { nodo, sinFallo } from './comun.js';

const RE_FENCE = /^\s*```(\w*)\s*$/;
const RE_FENCE_FIN = /^\s*```\s*$/;
const RE_SEPARADOR = /^[ \t]*\|?[ \t:]*-[ \t:|-]*\|?[ \t]*$/;
const RE_TITULO = /^(#{1,4})\s+(.*)$/;
const RE_REGLA = /^\s*([-*_])\s*\1\s*\1[\s*_-]*$/;
const RE_CITA = /^\s*> ?(.*)$/;
const RE_LISTA = /^\s*([-*+]|\d+[.)])\s+(.*)$/;
const RE_CORTE_TITULO = /^\s*#{1,4}\s/;
const RE_CORTE_CITA = /^\s*>/;
const RE_CORTE_FENCE = /^\s*```/;
const RE_CORTE_LISTA = /^\s*([-*+]|\d+[.)])\s/;
const RE_ESQUEMA_VIVO = /^(https?|mailto):/i;
const RE_PALABRA = /[\p{L}\p{N}_]/u;
const RE_ESPACIO = /\s/;

export function inline(texto) {
  const s = String(texto ?? '');
  const tokens = [];
  let buf = '';
  const volcar = () => {
    if (buf) tokens.push({ t: 'text', v: buf });
    buf = '';
  };
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === '`') {
      const j = s.indexOf('`', i + 1);
      // Like "****", an empty pair stays literal rather than an empty element.
      if (j > i + 1) {
        volcar();
        tokens.push({ t: 'code', v: s.slice(i + 1, j) });
        i = j + 1;
        continue;
      }
    }
    if (c === '*' && s[i + 1] === '*') {
      const j = s.indexOf('**', i + 2);
      if (j > i + 2) {
        volcar();
        tokens.push({ t: 'bold', v: s.slice(i + 2, j) });
        i = j + 2;
        continue;
      }
    }
    if (c === '*' && s[i + 1] !== '*' && !(i > 0 && RE_PALABRA.test(s[i - 1]))) {
      let j = s.indexOf('*', i + 2);
      while (j > -1 && RE_ESPACIO.test(s[j - 1])) j = s.indexOf('*', j + 1);
      if (j > -1) {
        volcar();
        tokens.push({ t: 'italic', v: s.slice(i + 1, j) });
        i = j + 1;
        continue;
      }
    }
    if (c === '[') {
      const k = s.indexOf(']', i + 1);
      if (k > -1 && s[k + 1] === '(') {
        const m = s.indexOf(')', k + 2);
        if (m > -1) {
          const label = s.slice(i + 1, k);
          const url = s.slice(k + 2, m).trim();
          if (RE_ESQUEMA_VIVO.test(url)) {
            volcar();
            tokens.push({ t: 'link', v: label, url });
          } else {
            buf += `${label} (${url})`;
          }
          i = m + 1;
          continue;
        }
      }
    }
    buf += c;
    i += 1;
  }
  volcar();
  return tokens;
}

// Links and chips hand their target to onRef; a failing opener must not break the chat.
function boton(doc, clase, texto, titulo, onClick) {
  const b = nodo(doc, 'button', clase, texto);
  b.type = 'button';
  b.title = titulo;
  b.addEventListener('click', (ev) => {
    ev.preventDefault();
    onClick();
  });
  return b;
}

export function pintarInline(doc, el, texto, onRef) {
  for (const tok of inline(texto)) {
    if (tok.t === 'code') {
      const c = doc.createElement('code');
      c.className = 'md-code';
      c.textContent = tok.v;
      el.appendChild(c);
    } else if (tok.t === 'bold' || tok.t === 'italic') {
      const e = doc.createElement(tok.t === 'bold' ? 'strong' : 'em');
      pintarInline(doc, e, tok.v, onRef);
      el.appendChild(e);
    } else if (tok.t === 'link') {
      const url = tok.url;
      el.appendChild(boton(doc, 'md-link', tok.v || url, url, () => sinFallo(onRef, url)));
    } else {
      for (const seg of splitRefs(tok.v)) {
        if (seg.ref !== undefined) {
          const ref = seg.ref;
          el.appendChild(boton(doc, 'ref-chip', ref, 'Abrir ' + ref, () => sinFallo(onRef, ref)));
        } else {
          el.appendChild(doc.createTextNode(seg.text));
        }
      }
    }
  }
  return el;
}

function celdas(linea) {
  let l = linea.trim();
  if (l.startsWith('|')) l = l.slice(1);
  if (l.endsWith('|')) l = l.slice(0, -1);
  return l.split('|').map((c) => c.trim());
}

function esCabeceraTabla(lineas, i) {
  return lineas[i].includes('|') && i + 1 < lineas.length && RE_SEPARADOR.test(lineas[i + 1]);
}

function bloque(doc, tag, clase) {
  return nodo(doc, tag, clase);
}

export function renderMarkdown(doc, el, texto, onRef) {
  el.replaceChildren();
  const lineas = String(texto ?? '').split('\n');
  let i = 0;
  while (i < lineas.length) {
    const linea = lineas[i];

    const fence = RE_FENCE.exec(linea);
    if (fence) {
      const cuerpo = [];
      i += 1;
      while (i < lineas.length && !RE_FENCE_FIN.test(lineas[i])) cuerpo.push(lineas[i++]);
      i += 1; // the closing fence, when there is one
      const pre = bloque(doc, 'pre', 'md-pre');
      const code = doc.createElement('code');
      if (fence[1]) code.setAttribute('data-lang', fence[1]);
      code.textContent = cuerpo.join('\n');
      pre.appendChild(code);
      el.appendChild(pre);
      continue;
    }

    if (esCabeceraTabla(lineas, i)) {
      const wrap = bloque(doc, 'div', 'md-tablewrap');
      const table = bloque(doc, 'table', 'md-table');
      const thead = doc.createElement('thead');
      const tbody = doc.createElement('tbody');
      const fila = (tr, textos, tag) => {
        for (const t of textos) tr.appendChild(pintarInline(doc, doc.createElement(tag), t, onRef));
        return tr;
      };
      thead.appendChild(fila(doc.createElement('tr'), celdas(linea), 'th'));
      i += 2;
      while (i < lineas.length && lineas[i].includes('|')) {
        tbody.appendChild(fila(doc.createElement('tr'), celdas(lineas[i]), 'td'));
        i += 1;
      }
      table.appendChild(thead);
      table.appendChild(tbody);
      wrap.appendChild(table);
      el.appendChild(wrap);
      continue;
    }

    const titulo = RE_TITULO.exec(linea);
    if (titulo) {
      el.appendChild(pintarInline(doc, bloque(doc, 'div', `md-h md-h${titulo[1].length}`), titulo[2], onRef));
      i += 1;
      continue;
    }

    if (RE_REGLA.test(linea)) {
      el.appendChild(bloque(doc, 'div', 'md-hr'));
      i += 1;
      continue;
    }

    if (RE_CITA.test(linea)) {
      const partes = [];
      let m;
      while (i < lineas.length && (m = RE_CITA.exec(lineas[i]))) {
        partes.push(m[1]);
        i += 1;
      }
      el.appendChild(pintarInline(doc, bloque(doc, 'div', 'md-quote'), partes.join('\n'), onRef));
      continue;
    }

    const primero = RE_LISTA.exec(linea);
    if (primero) {
      const lista = bloque(doc, /^\d/.test(primero[1]) ? 'ol' : 'ul', 'md-list');
      let m;
      while (i < lineas.length && (m = RE_LISTA.exec(lineas[i]))) {
        lista.appendChild(pintarInline(doc, doc.createElement('li'), m[2], onRef));
        i += 1;
      }
      el.appendChild(lista);
      continue;
    }

    if (linea.trim() === '') {
      i += 1;
      continue;
    }

    const parrafo = [linea];
    i += 1;
    while (i < lineas.length) {
      const l = lineas[i];
      if (l.trim() === '' || RE_CORTE_TITULO.test(l) || RE_CORTE_CITA.test(l) || RE_CORTE_FENCE.test(l)
        || RE_CORTE_LISTA.test(l) || esCabeceraTabla(lineas, i)) break;
      parrafo.push(l);
      i += 1;
    }
    el.appendChild(pintarInline(doc, bloque(doc, 'div', 'md-p'), parrafo.join('\n'), onRef));
  }
  return el;
}

export function partirError(mensaje) {
  const m = String(mensaje ?? '').trim();
  const k = m.search(/[.:]/);
  if (k < 0) return { que: m, comoResolver: null };
  const primera = m.slice(0, k + 1);
  const resto = m.slice(k + 1).trimStart();
  if (resto === '' || primera.length > 160) return { que: m, comoResolver: null };
  return { que: primera.endsWith(':') ? primera.slice(0, -1) + '.' : primera, comoResolver: resto };
}

export function realzarMarkdown(doc, root, onRef) {
  if (!doc || !root) return 0;
  let n = 0;
  for (const pre of Array.from(root.querySelectorAll('pre.md-fuente'))) {
    const div = bloque(doc, 'div', 'md-body');
    renderMarkdown(doc, div, pre.textContent, onRef);
    pre.replaceWith(div);
    n += 1;
  }
  return n;
}
