// Projects: a name, an objective and the folders the agent reads from and saves to, declared once.
import { nodo } from '../comun/comun.js';

export const ROLES = Object.freeze([
  Object.freeze({ rol: 'conocimiento', titulo: 'Conocimiento', ayuda: 'de aquí LEE el agente',
    campo: 'Carpeta de la que leer', quitar: 'Quitar esta carpeta: el agente dejará de leer de aquí' }),
  Object.freeze({ rol: 'entregas', titulo: 'Entregas', ayuda: 'aquí GUARDA lo que produce',
    campo: 'Carpeta donde guardar', quitar: 'Quitar esta carpeta: el agente dejará de guardar aquí' }),
]);
export const PROY = Object.freeze({
  sinProyecto: 'Sin proyecto',
  sinProyectoNota: 'chats sueltos, sin carpetas declaradas',
  ninguno: 'Todavía no tienes proyectos. Crea uno y no vuelvas a explicar dónde está todo.',
  noSeTrajeron: 'No se pudieron traer tus proyectos: ',
  carpetas: 'Definir carpetas de entrada y salida',
  consumo: 'Ver consumo del proyecto',
  nombre: 'Nombre (p. ej. «Propuestas 2026»)',
  objetivo: '¿Qué vas a trabajar aquí? Cuanto más concreto, menos tendrás que repetir.',
  objetivoEditor: '¿Qué se trabaja en este proyecto?',
  creado: (n) => `Proyecto «${n}» creado. Dile de dónde leer y dónde guardar: se lo dices una vez.`,
  noCreado: 'No se pudo crear el proyecto: ',
  noGuardado: 'No se pudo guardar: ',
  noQuitado: 'No se pudo quitar: ',
  noAnadido: 'No se pudo añadir: ',
  sinExplorador: 'Escribe la ruta y pulsa Añadir (sin explorador aquí).',
  cargando: 'Cargando…',
  noConsumo: 'No se pudo traer el consumo: ',
});

const txt = (v) => (v === undefined || v === null ? '' : String(v));
const dinero = (v, d) => '$' + (Number(v) || 0).toFixed(d);

export function motivoLegible(estado, motivo) {
  if (estado === 'ok') return '';
  if (estado === 'no_encontrada') return 'no está en este equipo ahora mismo';
  return txt(motivo) || 'tu organización no permite trabajar en esa carpeta';
}

export function resumenRutas(rutas) {
  const lista = Array.isArray(rutas) ? rutas.filter(Boolean) : [];
  const partes = [];
  const lee = lista.filter((r) => r.rol === 'conocimiento' && r.estado === 'ok').length;
  if (lee) partes.push(`lee de ${lee}`);
  if (lista.some((r) => r.rol === 'entregas' && r.estado === 'ok')) partes.push('guarda en su carpeta');
  const fuera = lista.filter((r) => r.estado !== 'ok').length;
  if (fuera) partes.push(`${fuera} fuera de la política`);
  return partes.length ? partes.join(' · ') : 'sin carpetas declaradas';
}

// The lines of a project's usage box.
export function lineasUso(u) {
  const x = u && typeof u === 'object' ? u : {};
  const lineas = [`${dinero(x.total_cost_usd, 4)} en ${Number(x.periodo_dias) || 0} días · ${Number(x.turnos) || 0} turnos`];
  lineas.push(x.coste_por_entregable === null || x.coste_por_entregable === undefined
    ? 'todavía no ha producido documentos'
    : `${Number(x.entregables) || 0} documentos · ${dinero(x.coste_por_entregable, 4)} por documento`);
  const espacios = (Array.isArray(x.por_conocimiento) ? x.por_conocimiento : []).some((k) => k && k.key !== 'local' && k.key !== 'ninguno');
  lineas.push(espacios ? 'parte del trabajo se apoya en Espacios de la organización' : 'trabaja solo con archivos de este equipo');
  const p = x.presupuesto;
  if (p && typeof p === 'object') {
    lineas.push(`presupuesto: ${dinero(p.gastado, 2)} de ${dinero(p.tope, 2)}` + (p.excedido ? ' — agotado' : p.cerca ? ' — casi' : ''));
  }
  return lineas;
}

export function createProyectos({ doc, transport, onCambio = null, onAviso = null, elegirCarpeta = null }) {
  const $ = (id) => doc.getElementById(id);
  const el = (tag, clase, texto) => nodo(doc, tag, clase, texto);
  let lista = [];
  let activo = null;
  let home = null;
  let device = null;
  let visible = false;
  let formulario = null;
  let editor = null;

  const avisar = (k, t) => { try { onAviso && onAviso(k, t); } catch { /* no status line */ } };
  const cambio = () => { try { const r = onCambio && onCambio(activo); if (r && r.catch) r.catch(() => {}); } catch { /* reported by the root */ } };
  const boton = (clase, texto, titulo) => {
    const b = el('button', clase, texto);
    b.type = 'button';
    if (titulo) { b.title = titulo; b.setAttribute('aria-label', titulo); }
    return b;
  };

  function pintarChip() {
    const chip = $('proyBtn');
    const nombre = $('proyNombre');
    if (nombre) nombre.textContent = activo ? txt(activo.nombre) : PROY.sinProyecto;
    chip?.classList.toggle('activo', !!activo);
    chip?.classList.toggle('vacio', !activo);
  }

  function pintarLista() {
    const l = $('proyList');
    if (!l) return;
    const arriba = [formulario, editor, l.querySelector('.proy-uso')].filter((x) => x && x.isConnected && x.parentNode === l);
    l.replaceChildren(...arriba);
    const suelto = boton('proy-fila' + (activo ? '' : ' actual'));
    suelto.append(el('span', 'proy-nombre', PROY.sinProyecto), el('span', 'proy-meta', PROY.sinProyectoNota));
    suelto.addEventListener('click', () => activar(null));
    l.appendChild(suelto);
    if (!lista.length) { l.appendChild(el('div', 'proy-vacio', PROY.ninguno)); return; }
    for (const p of lista) {
      const fila = el('div', 'proy-item');
      const b = boton('proy-fila' + (activo && activo.id === p.id ? ' actual' : ''));
      const costo = Number(p.total_cost_usd) ? dinero(p.total_cost_usd, 4) : '$0';
      b.append(el('span', 'proy-nombre', txt(p.nombre)), el('span', 'proy-meta', `${Number(p.chats) || 0} chats · ${costo} · ${resumenRutas(p.rutas)}`));
      b.addEventListener('click', () => activar(p.id));
      const ed = boton('proy-accion', '✎', PROY.carpetas);
      ed.addEventListener('click', () => editar(p));
      const uso = boton('proy-accion', '◔', PROY.consumo);
      uso.addEventListener('click', () => verFicha(p));
      fila.append(b, ed, uso);
      l.appendChild(fila);
    }
  }

  const pintar = () => { pintarChip(); pintarLista(); };

  async function recargar() {
    try {
      const r = device ? await transport.proyectos(device) : [];
      lista = Array.isArray(r) ? r.filter((p) => p && typeof p === 'object') : [];
      // Archived from another computer: the active project goes with it.
      activo = activo ? lista.find((p) => p.id === activo.id) || null : null;
      pintar();
      return true;
    } catch (e) {
      // The active project stays: a network hiccup is not a reason to move the person's work.
      lista = [];
      avisar('warn', PROY.noSeTrajeron + txt(e && e.message));
      pintar();
      return false;
    }
  }

  function activar(id) {
    const nuevo = id === null || id === undefined ? null : lista.find((p) => p.id === id) || null;
    const igual = (activo ? activo.id : null) === (nuevo ? nuevo.id : null);
    activo = nuevo;
    pintar();
    cerrar();
    // Choosing the project already active opens nothing new.
    if (!igual) cambio();
  }

  function abrir() {
    visible = true;
    const p = $('proyPanel');
    if (p) p.hidden = false;
    pintarLista();
  }

  function cerrar() {
    visible = false;
    const p = $('proyPanel');
    if (p) p.hidden = true;
  }

  function alTope(nodoArriba) {
    const l = $('proyList');
    if (l) l.prepend(nodoArriba);
  }

  function nuevo() {
    if (formulario || editor) return;
    const f = el('div', 'proy-form');
    const nombre = el('input', 'proy-campo');
    nombre.type = 'text';
    nombre.maxLength = 120;
    nombre.placeholder = PROY.nombre;
    const objetivo = el('textarea', 'proy-campo');
    objetivo.rows = 3;
    objetivo.maxLength = 4000;
    objetivo.placeholder = PROY.objetivo;
    const crear = boton('primario', 'Crear');
    const cancelar = boton('secundario', 'Cancelar');
    const quitar = () => { f.remove(); formulario = null; };
    cancelar.addEventListener('click', quitar);
    crear.addEventListener('click', async () => {
      const n = nombre.value.trim();
      if (Array.from(n).length < 2) { nombre.focus?.(); return; }
      crear.disabled = true;
      let p;
      try {
        p = await transport.crearProyecto(n, objetivo.value.trim());
      } catch (e) {
        crear.disabled = false;
        avisar('warn', PROY.noCreado + txt(e && e.message));
        return;
      }
      quitar();
      await recargar();
      activar(p && p.id !== undefined ? p.id : null);
      abrir();
      const creado = lista.find((x) => p && x.id === p.id);
      if (creado) editar(creado);
      avisar('ok', PROY.creado(txt((creado || p || {}).nombre) || n));
    });
    const botones = el('div', 'proy-botones');
    botones.append(crear, cancelar);
    f.append(nombre, objetivo, botones);
    formulario = f;
    alTope(f);
    nombre.focus?.();
  }

  async function declarar(p, rol, ruta, mensaje) {
    const r0 = txt(ruta).trim();
    if (!r0) return;
    mensaje.textContent = '';
    mensaje.className = 'proy-msg';
    let r;
    try {
      r = await transport.agregarRuta(p.id, rol, r0, { deviceId: device, home });
    } catch (e) {
      mensaje.textContent = PROY.noAnadido + txt(e && e.message);
      mensaje.classList.add('mal');
      return;
    }
    let nota = '';
    let clase = '';
    if (r && r.estado && r.estado !== 'ok') { nota = motivoLegible(r.estado, r.motivo); clase = 'mal'; } else if (r && r.aviso) { nota = txt(r.aviso); clase = 'nota'; }
    const ok = await recargar();
    if (!ok) { mensaje.textContent = nota; if (clase) mensaje.classList.add(clase); return; }
    const fresco = lista.find((x) => x.id === p.id);
    if (fresco) editar(fresco, { rol, nota, clase });
  }

  function editar(p, { rol: rolMsg = null, nota = '', clase = '' } = {}) {
    if (editor) { editor.remove(); editor = null; }
    if (formulario) { formulario.remove(); formulario = null; }
    const ed = el('div', 'proy-editor');
    ed.appendChild(el('h3', 'proy-editor-t', txt(p.nombre)));
    const obj = el('textarea', 'proy-campo');
    obj.rows = 2;
    obj.maxLength = 4000;
    obj.placeholder = PROY.objetivoEditor;
    obj.value = txt(p.objetivo);
    let guardado = txt(p.objetivo).trim();
    obj.addEventListener('change', async () => {
      const v = obj.value.trim();
      if (v === guardado) return;
      try { await transport.editarProyecto(p.id, { objetivo: v }); guardado = v; p.objetivo = v; } catch (e) { avisar('warn', PROY.noGuardado + txt(e && e.message)); }
    });
    ed.appendChild(obj);
    for (const R of ROLES) {
      const s = el('section', 'proy-rol');
      s.appendChild(el('div', 'proy-rol-t', `${R.titulo} — ${R.ayuda}`));
      for (const ru of (Array.isArray(p.rutas) ? p.rutas : []).filter((x) => x && x.rol === R.rol)) {
        const fila = el('div', 'proy-ruta' + (ru.estado === 'ok' ? '' : ' rechazada'));
        fila.appendChild(el('code', null, txt(ru.ruta)));
        const motivo = motivoLegible(ru.estado, ru.motivo);
        if (motivo) fila.appendChild(el('span', 'proy-motivo', motivo));
        const x = boton('proy-quitar', '×', R.quitar);
        x.addEventListener('click', async () => {
          try {
            await transport.quitarRuta(p.id, ru.id);
          } catch (e) {
            avisar('warn', PROY.noQuitado + txt(e && e.message));
            return;
          }
          if (await recargar()) { const f = lista.find((y) => y.id === p.id); if (f) editar(f); }
        });
        fila.appendChild(x);
        s.appendChild(fila);
      }
      const add = el('div', 'proy-add');
      const campo = el('input', 'proy-campo');
      campo.type = 'text';
      campo.placeholder = R.campo;
      const elegir = boton('primario', 'Elegir carpeta…');
      const anadir = boton('secundario', 'Añadir');
      const msg = el('div', 'proy-msg');
      if (rolMsg === R.rol && nota) { msg.textContent = nota; if (clase) msg.classList.add(clase); }
      elegir.addEventListener('click', async () => {
        if (typeof elegirCarpeta !== 'function') { msg.textContent = PROY.sinExplorador; return; }
        let ruta;
        try { ruta = await elegirCarpeta(R.campo); } catch { ruta = null; }
        if (!ruta) return;
        campo.value = ruta;
        await declarar(p, R.rol, ruta, msg);
        campo.value = '';
      });
      anadir.addEventListener('click', async () => { await declarar(p, R.rol, campo.value, msg); campo.value = ''; });
      campo.addEventListener('keydown', (e) => {
        e.stopPropagation();
        if (e.key === 'Enter') { e.preventDefault(); anadir.click(); }
      });
      add.append(campo, elegir, anadir);
      s.append(add, msg);
      ed.appendChild(s);
    }
    const listo = boton('secundario', 'Listo');
    listo.addEventListener('click', () => { ed.remove(); editor = null; });
    ed.appendChild(listo);
    editor = ed;
    alTope(ed);
  }

  async function verFicha(p) {
    const l = $('proyList');
    if (!l) return;
    l.querySelector('.proy-uso')?.remove();
    const caja = el('div', 'proy-uso');
    caja.appendChild(el('div', 'proy-uso-l', PROY.cargando));
    l.prepend(caja);
    try {
      const u = await transport.usoProyecto(p.id, 30);
      const nombre = txt(u && u.proyecto && u.proyecto.nombre) || txt(p.nombre);
      caja.replaceChildren(el('b', 'proy-uso-t', nombre), ...lineasUso(u).map((t) => el('div', 'proy-uso-l', t)));
    } catch (e) {
      caja.replaceChildren(el('div', 'proy-uso-l mal', PROY.noConsumo + txt(e && e.message)));
    }
  }

  function montar() {
    $('proyBtn')?.addEventListener('click', () => { if (visible) cerrar(); else abrir(); });
    $('proyClose')?.addEventListener('click', cerrar);
    $('proyNuevo')?.addEventListener('click', () => { abrir(); nuevo(); });
    pintarChip();
  }

  return {
    get activo() { return activo; },
    get activoId() { return activo ? activo.id : null; },
    get visible() { return visible; },
    get lista() { return lista; },
    verFicha, editar, setHome(h) { home = h || null; }, setDevice(id) { device = id || null; },
    abrir, cerrar, recargar, activar, nuevo, montar, pintarChip,
  };
}
