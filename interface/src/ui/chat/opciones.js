// Options card: the person answers the agent's questions by choosing; the answer travels as a message.
// Labels and details are model-written, so they are set as text only.
import { nodo } from '../comun/comun.js';

function texto(v) {
  return v === undefined || v === null ? '' : String(v);
}

// `elegido[i]` holds the labels chosen for question i, in the order they were chosen.
export function respuestaDe(preguntas, elegido, libre) {
  const lineas = [];
  (Array.isArray(preguntas) ? preguntas : []).forEach((p, i) => {
    const sel = Array.isArray(elegido?.[i]) ? elegido[i] : [];
    if (sel.length > 0) lineas.push(`${texto(p?.titulo)}: ${sel.join(', ')}`);
  });
  const t = texto(libre).trim();
  if (t !== '') lineas.push(t);
  return lineas.join('\n');
}

export function createOpciones({ doc = globalThis.document, onEnviar = null } = {}) {
  const el = (tag, clase, t) => nodo(doc, tag, clase, t);

  function pintar(chat, datos) {
    const preguntas = Array.isArray(datos?.preguntas) ? datos.preguntas.filter((p) => p && typeof p === 'object') : [];
    if (!chat || preguntas.length === 0) return null;
    const caja = el('div', 'opc');
    if (datos.intro) caja.appendChild(el('p', 'opc-intro', texto(datos.intro)));

    const elegidos = preguntas.map(() => []); // indices in the order chosen
    const botones = preguntas.map(() => []);
    let usada = false;

    preguntas.forEach((p, qi) => {
      const grupo = el('div', 'opc-grupo');
      grupo.setAttribute('role', 'group');
      grupo.setAttribute('aria-label', texto(p.titulo));
      const cab = el('div', 'opc-titulo', texto(p.titulo));
      if (p.multiple) cab.appendChild(el('span', 'opc-varias', 'puedes elegir varias'));
      grupo.appendChild(cab);
      if (p.pregunta) grupo.appendChild(el('div', 'opc-pregunta', texto(p.pregunta)));
      const ops = el('div', 'opc-ops');
      (Array.isArray(p.opciones) ? p.opciones : []).forEach((o, oi) => {
        const b = el('button', 'opc-op');
        b.type = 'button';
        b.setAttribute('aria-pressed', 'false');
        b.appendChild(el('span', 'opc-etiqueta', texto(o?.etiqueta)));
        if (o?.detalle) b.appendChild(el('span', 'opc-detalle', texto(o.detalle)));
        b.addEventListener('click', () => elegir(qi, oi));
        botones[qi][oi] = b;
        ops.appendChild(b);
      });
      grupo.appendChild(ops);
      caja.appendChild(grupo);
    });

    const pie = el('div', 'opc-pie');
    const libre = el('input', 'opc-libre');
    libre.type = 'text';
    libre.placeholder = '…o escríbelo tú';
    libre.setAttribute('aria-label', 'Responder con tus propias palabras');
    const nota = el('span', 'opc-nota');
    const enviar = el('button', 'opc-enviar', 'Enviar');
    enviar.type = 'button';
    pie.append(libre, nota, enviar);
    caja.appendChild(pie);

    function actualizar() {
      botones.forEach((lista, qi) => lista.forEach((b, oi) => {
        if (!b) return;
        const sel = elegidos[qi].includes(oi);
        b.classList.toggle('sel', sel);
        b.setAttribute('aria-pressed', sel ? 'true' : 'false');
      }));
      const n = elegidos.filter((e) => e.length > 0).length;
      const blanco = libre.value.trim() === '';
      enviar.disabled = n === 0 && blanco;
      const k = preguntas.length - n;
      if (n === 0 && blanco) nota.textContent = 'Elige algo o escríbelo';
      else if (k > 0) nota.textContent = `${k} sin responder: lo decide el agente`;
      else nota.textContent = '';
    }

    function elegir(qi, oi) {
      if (usada) return;
      const lista = elegidos[qi];
      const ya = lista.indexOf(oi);
      if (ya >= 0) lista.splice(ya, 1);
      else if (preguntas[qi].multiple) lista.push(oi);
      else lista.splice(0, lista.length, oi);
      actualizar();
    }

    function mandar() {
      if (usada) return;
      const etiquetas = elegidos.map((lista, qi) => lista.map((oi) => texto(preguntas[qi].opciones[oi]?.etiqueta)));
      const t = respuestaDe(preguntas, etiquetas, libre.value);
      if (t.trim() === '') return;
      usada = true;
      caja.classList.add('opc-hecha');
      caja.querySelectorAll('button, input').forEach((n) => { n.disabled = true; });
      pie.remove();
      if (typeof onEnviar === 'function') onEnviar(t);
    }

    libre.addEventListener('input', actualizar);
    libre.addEventListener('keydown', (ev) => {
      if (ev.key === 'Enter') {
        ev.preventDefault();
        if (!enviar.disabled) mandar();
      }
    });
    enviar.addEventListener('click', mandar);
    actualizar();
    chat.appendChild(caja);
    return caja;
  }

  return { pintar };
}
