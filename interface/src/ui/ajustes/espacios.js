// Settings section "Espacios": the organisation's document spaces, which are copied to this computer and in
// what state, the person's choice when the policy leaves it to them, a cycle on demand and one confirmed
// erase. Every gateway text is put as text, never as markup.
import { nodo, fechaHora } from '../comun/comun.js';

export const ESPACIOS = Object.freeze({
  apagado: 'Tu organización no permite guardar copias de los Espacios en los equipos. Puedes consultarlos igual, con conexión.',
  vacio: 'Todavía no tienes Espacios. Crea uno desde ZOVA en el navegador o pídele a tu administrador que te comparta el de tu área.',
  errorLista: (s) => `No se pudieron listar los Espacios (HTTP ${s}).`,
  sinEstado: 'Se consulta en el servidor',
  sinNombre: 'Espacio',
  sincronizar: 'Sincronizar ahora',
  quitar: 'Quitar las copias de este equipo',
  comprobando: 'Comprobando tus Espacios…',
  copiara: 'Se copiará a este equipo en la próxima sincronización.',
  quitara: 'Se quitará de este equipo en la próxima sincronización.',
  borradas: 'Copias borradas de este equipo.',
  todaviaNo: 'todavía no',
  nota: (cuando, tam) => `Última comprobación: ${cuando}. Ocupan ${tam} en este equipo. Se guardan cifrados y dejan de servir si tu organización te retira el acceso.`,
  sonda: 'Este equipo calcula las búsquedas de forma distinta a la del servidor, así que las preguntas se resuelven en el servidor para que la respuesta sea la misma que en la web. Los documentos copiados siguen abriéndose sin conexión.',
  redDesconocida: 'Tu organización pide copiar solo por wifi y no se puede saber qué red usa este equipo, así que la copia sigue igual.',
  confirmar: Object.freeze({
    titulo: 'Quitar las copias de este equipo',
    texto: 'Se borrarán los documentos copiados y dejarás de poder consultarlos sin conexión. Los Espacios y su contenido NO se tocan: siguen en ZOVA.',
    confirmar: 'Quitar',
  }),
});

export const ETIQUETAS = Object.freeze({
  listo: 'En este equipo',
  'sin-busqueda-local': 'Copiado, se busca en el servidor',
  'en-la-nube': 'En la nube',
});

const KB = 1024;
const MB = 1048576;

export function tamaño(bytes) {
  const b = Number(bytes) || 0;
  if (b <= 0) return '—';
  if (b < MB) return Math.max(1, Math.round(b / KB)) + ' KB';
  return (b / MB).toFixed(b < 10 * MB ? 1 : 0) + ' MB';
}

// The card's line under the name, or null when the space has no status entry with a known state.
export function lineaDeEstado(local) {
  if (!local || !Object.hasOwn(ETIQUETAS, local.estado)) return null;
  const partes = [ETIQUETAS[local.estado]];
  if (local.trozos) partes.push(`${local.trozos} fragmentos`);
  if (local.bytes) partes.push(tamaño(local.bytes));
  return partes.join(' · ');
}

// Only a clear yes erases: true, or an object whose `ok` is true.
export const esSi = (r) => r === true || !!(r && typeof r === 'object' && r.ok === true);

const ICONO = 'M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z';

export function createEspacios({ doc, transport, store, setStatus, confirmar, policy, sync, red = null, fecha = null }) {
  let cont = null;
  const avisar = (k, t) => { try { setStatus?.(k, t); } catch { /* no status line */ } };
  const rl = () => (policy && policy.raw && policy.raw.rag_local) || {};
  const cuando = (iso) => {
    if (!iso) return ESPACIOS.todaviaNo;
    if (typeof fecha === 'function') return fecha(iso);
    return fechaHora(iso);
  };

  async function listar() {
    const r = await transport.authed('/api/v1/runtime/rag-spaces');
    if (!r.ok) throw new Error(ESPACIOS.errorLista(r.status));
    const j = await r.json();
    return Array.isArray(j) ? j.filter((s) => s && typeof s === 'object') : [];
  }

  function icono() {
    const ns = 'http://www.w3.org/2000/svg';
    const svg = doc.createElementNS(ns, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '18');
    svg.setAttribute('height', '18');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('class', 'esp-icono');
    const p = doc.createElementNS(ns, 'path');
    p.setAttribute('d', ICONO);
    svg.appendChild(p);
    return svg;
  }

  function tarjeta(s, local, marcados, automatico) {
    const c = nodo(doc, 'div', 'esp-tarjeta');
    const id = String(s.id);
    c.dataset.espacio = id;
    const nombre = (typeof s.nombre === 'string' && s.nombre) || ESPACIOS.sinNombre;
    const cuerpo = nodo(doc, 'div', 'esp-cuerpo');
    cuerpo.appendChild(nodo(doc, 'div', 'esp-nombre', nombre));
    const linea = lineaDeEstado(local);
    if (linea !== null) {
      cuerpo.appendChild(nodo(doc, 'div', 'esp-estado', linea));
      if (local.motivo) cuerpo.appendChild(nodo(doc, 'div', 'esp-motivo', String(local.motivo)));
    } else {
      cuerpo.appendChild(nodo(doc, 'div', 'esp-estado', (typeof s.descripcion === 'string' && s.descripcion) || ESPACIOS.sinEstado));
    }
    c.append(icono(), cuerpo);
    if (!automatico) {
      const sw = doc.createElement('input');
      sw.type = 'checkbox';
      sw.className = 'esp-interruptor';
      sw.setAttribute('role', 'switch');
      sw.setAttribute('aria-label', 'Guardar «' + nombre + '» en este equipo');
      sw.checked = marcados.has(id);
      sw.addEventListener('change', async () => {
        sw.disabled = true;
        const quiere = sw.checked;
        try {
          await sync.marcar(store, id, quiere);
          avisar('ok', quiere ? ESPACIOS.copiara : ESPACIOS.quitara);
        } catch (e) {
          avisar('warn', (e && e.message) || String(e));
        }
        await ciclo(false);
      });
      c.appendChild(sw);
    }
    return c;
  }

  async function pintar() {
    if (!cont) return;
    const c = cont;
    const piezas = [];
    const muda = (t, clase = '') => nodo(doc, 'div', 'esp-muda' + (clase ? ' ' + clase : ''), t);
    if (rl().allow === false) {
      c.replaceChildren(muda(ESPACIOS.apagado));
      return;
    }
    let lista;
    try {
      lista = await listar();
    } catch (e) {
      c.replaceChildren(muda((e && e.message) || String(e)));
      return;
    }
    const est = sync.estado() || {};
    const marcados = await Promise.resolve(sync.marcados(store)).catch(() => new Set());
    const automatico = rl().automatico !== false;
    if (!lista.length) {
      c.replaceChildren(muda(ESPACIOS.vacio));
      return;
    }
    const porId = new Map((est.espacios || []).map((e) => [String(e.id), e]));
    const tarjetas = nodo(doc, 'div', 'esp-lista');
    for (const s of lista) tarjetas.appendChild(tarjeta(s, porId.get(String(s.id)), marcados, automatico));
    piezas.push(tarjetas);

    const pie = nodo(doc, 'div', 'esp-pie');
    const b = nodo(doc, 'button', 'cfg-elegir esp-sincronizar', ESPACIOS.sincronizar);
    b.type = 'button';
    b.addEventListener('click', async () => {
      b.disabled = true;
      await ciclo(true);
      b.disabled = false;
    });
    pie.appendChild(b);
    const entradas = est.espacios || [];
    if (entradas.some((e) => e.estado === 'listo' || e.estado === 'sin-busqueda-local')) {
      const q = nodo(doc, 'button', 'cfg-elegir esp-quitar', ESPACIOS.quitar);
      q.type = 'button';
      q.addEventListener('click', () => { quitar().catch(() => {}); });
      pie.appendChild(q);
    }
    const total = entradas.reduce((s, e) => s + (Number(e.bytes) || 0), 0);
    pie.appendChild(muda(ESPACIOS.nota(cuando(est.ultima), tamaño(total)), 'esp-nota'));
    if ((est.sonda || []).some((x) => x && x.ok === false)) pie.appendChild(muda(ESPACIOS.sonda, 'esp-nota'));
    if (rl().solo_wifi === true && typeof red === 'function') {
      let r;
      try { r = await red(); } catch { r = null; }
      if (r === null) pie.appendChild(muda(ESPACIOS.redDesconocida, 'esp-nota'));
    }
    piezas.push(pie);
    if (cont === c) c.replaceChildren(...piezas);
  }

  async function ciclo(conAviso) {
    if (conAviso) avisar('ok', ESPACIOS.comprobando);
    try { await sync.sincronizar(); } catch { /* the synchronisation absorbs its own failures */ }
    await pintar();
  }

  async function quitar() {
    let r;
    try { r = await confirmar({ ...ESPACIOS.confirmar }); } catch { r = false; }
    if (!esSi(r)) return;
    await sync.borrarTodo();
    avisar('ok', ESPACIOS.borradas);
    await pintar();
  }

  async function render(contenedor) {
    cont = contenedor || null;
    await pintar();
    try { await sync.sincronizar(); } catch { /* ignored */ }
    await pintar();
  }

  return { render, pintar };
}
