// What the local gateway's stand-in agent does with each question: it picks a script (a "guion") by the
// question's words, asks this device for the tool calls the request needs, answers from their results, and
// keeps every conversation, so that history lists and reopens what was said in the run. Each suggestion
// of the empty state has its own script; any other question lists ~/Documents.
//   const c = crearConversaciones({ sesiones });   // sesiones: the gateway's history list, changed in place
//   c.leg(cuerpo) → the events of one leg of POST /api/v1/runtime/chat
import crypto from 'node:crypto';

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const normalizar = (s) => texto(s).toLowerCase().normalize('NFD').replace(/[\u0300-\u036f]/g, '');
const base = (ruta) => texto(ruta).split('/').filter(Boolean).pop() || texto(ruta);
const plural = (n, uno, varios) => `${n} ${n === 1 ? uno : varios}`;
// "a, b y c"; "e" before a word that starts with the sound i.
export function enumerar(xs) {
  const l = xs.map(texto);
  if (l.length < 2) return l.join('');
  const ultimo = l[l.length - 1];
  return `${l.slice(0, -1).join(', ')} ${/^h?[ií](?![aeoáéó])/i.test(ultimo) ? 'e' : 'y'} ${ultimo}`;
}

export const DOCUMENTOS = '~/Documents';
export const ESCRITORIO = '~/Desktop';
export const PROPUESTA = `${DOCUMENTOS}/Propuesta comercial.docx`;
export const COBRO = `${DOCUMENTOS}/Cuadro de cobro.xlsx`;
export const PRESENTACION = `${DOCUMENTOS}/Presentación de servicios.pptx`;
export const INDICE = 'Índice.txt';
export const SIN_TURNO = 'El gateway local no esperaba esta respuesta: empieza de nuevo con una pregunta.';

// What the device sent back for one call of the last leg.
function resultadoDe(cuerpo, id) {
  const r = ((cuerpo && cuerpo.tool_results) || []).find((x) => x && x.tool_call_id === id);
  return r ? r.result || { ok: false, error: 'sin resultado' } : null;
}

const fallo = (res) => (res && res.error) || 'sin respuesta del equipo';

// What the device sent back for the listing, said in one sentence.
export function respuestaListado(cuerpo, id) {
  const res = id ? resultadoDe(cuerpo, id)
    : (((cuerpo && cuerpo.tool_results) || []).find((x) => x && x.name === 'files.list_dir') || {}).result;
  if (!res || res.ok === false) return `No pude ver tu carpeta Documentos: ${fallo(res)}.`;
  const nombres = (res.entries || []).map((e) => e.name).filter(Boolean);
  if (!nombres.length) return 'Tu carpeta Documentos está vacía.';
  const muestra = nombres.slice(0, 10).join(', ');
  const resto = nombres.length > 10 ? ` y ${nombres.length - 10} más` : '';
  return `En tu carpeta Documentos hay ${plural(nombres.length, 'elemento', 'elementos')}: ${muestra}${resto}.`;
}

// Desktop files by kind; anything else (launchers, folders, hidden files) stays where it is.
export const TIPOS = [
  ['PDF', ['pdf']],
  ['Documentos', ['doc', 'docx', 'odt', 'rtf', 'txt', 'md']],
  ['Hojas de cálculo', ['xls', 'xlsx', 'ods', 'csv']],
  ['Presentaciones', ['ppt', 'pptx', 'odp']],
  ['Imágenes', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'bmp', 'tif', 'tiff', 'heic']],
  ['Audio y vídeo', ['mp3', 'wav', 'ogg', 'm4a', 'flac', 'mp4', 'mov', 'mkv', 'webm', 'avi']],
  ['Comprimidos', ['zip', 'tar', 'gz', 'tgz', 'bz2', 'xz', '7z', 'rar']],
];

export function tipoDe(nombre) {
  const n = texto(nombre);
  if (n.startsWith('.')) return null;
  const m = /\.([^.]+)$/.exec(n.toLowerCase());
  if (!m) return null;
  const t = TIPOS.find(([, ext]) => ext.includes(m[1]));
  return t ? t[0] : null;
}

// {folder → [file names]} for the loose files of a listing, in the order of TIPOS; existing folders are named too.
export function planDeEscritorio(entradas) {
  const lista = Array.isArray(entradas) ? entradas : [];
  const carpetas = new Set(lista.filter((e) => e && e.dir).map((e) => e.name));
  const grupos = new Map();
  for (const e of lista) {
    if (!e || e.dir) continue;
    const t = tipoDe(e.name);
    if (!t) continue;
    if (!grupos.has(t)) grupos.set(t, []);
    grupos.get(t).push(e.name);
  }
  return TIPOS.map(([t]) => t).filter((t) => grupos.has(t))
    .map((t) => ({ carpeta: t, archivos: grupos.get(t), existe: carpetas.has(t) }));
}

const PROPUESTA_BLOQUES = [
  { tipo: 'titulo', nivel: 1, texto: 'Propuesta comercial' },
  { tipo: 'parrafo', texto: 'Gracias por la oportunidad de presentarle nuestra propuesta. Este documento resume el alcance, los plazos y las condiciones del servicio.' },
  { tipo: 'titulo', nivel: 2, texto: 'Alcance' },
  { tipo: 'vinetas', items: ['Diagnóstico inicial de la situación actual', 'Implantación por fases con entregas quincenales', 'Acompañamiento y formación del equipo'] },
  { tipo: 'titulo', nivel: 2, texto: 'Inversión' },
  { tipo: 'tabla', encabezados: ['Concepto', 'Importe'], filas: [['Diagnóstico', '1.200'], ['Implantación', '4.800'], ['Formación', '900']] },
  { tipo: 'parrafo', texto: 'El detalle de cobro acompaña esta propuesta en el cuadro de Excel «Cuadro de cobro».' },
];

const COBRO_HOJAS = [{
  nombre: 'Cobro', encabezado: true,
  filas: [['Concepto', 'Fecha', 'Importe'], ['Diagnóstico', '15/01', '1200'], ['Implantación', '15/02', '4800'],
    ['Formación', '15/03', '900'], ['Total', '', '=SUM(C2:C4)']],
}];

const SERVICIOS = [
  { titulo: 'Quiénes somos', vinetas: ['Un equipo cercano y con experiencia', 'Trabajamos con organizaciones de todos los tamaños'] },
  { titulo: 'Consultoría', vinetas: ['Diagnóstico de procesos', 'Hoja de ruta priorizada'] },
  { titulo: 'Implantación', vinetas: ['Entregas por fases', 'Seguimiento quincenal'] },
  { titulo: 'Formación', vinetas: ['Talleres prácticos', 'Material para consulta'] },
  { titulo: 'Soporte', vinetas: ['Atención en horario laboral', 'Tiempos de respuesta acordados'] },
  { titulo: 'Cómo trabajamos', vinetas: ['Un responsable por proyecto', 'Informes claros y periódicos'] },
  { titulo: 'Hablemos', vinetas: ['Cuéntanos qué necesitas'], rol: 'cierre' },
];

// Each script: a step is (cuerpo, turno) → {eventos, siguiente} to ask the device, or {texto, entregables} to answer.
const GUIONES = {
  documentos: {
    inicio: (c, t) => t.pedir([{ name: 'files.list_dir', arguments: { path: DOCUMENTOS } }],
      (r, [id]) => ({ texto: respuestaListado(r, id) })),
  },

  propuesta: {
    inicio: (c, t) => t.pedir([
      { name: 'office.docx_create', arguments: { path: PROPUESTA, titulo: 'Propuesta comercial', subtitulo: 'Servicios de acompañamiento', bloques: PROPUESTA_BLOQUES } },
      { name: 'office.xlsx_create', arguments: { path: COBRO, hojas: COBRO_HOJAS, formulas: ['Cobro!C5'] } },
    ], (r, [doc, hoja]) => {
      const a = resultadoDe(r, doc);
      const b = resultadoDe(r, hoja);
      const partes = [
        a && a.ok !== false ? `la propuesta en ${a.path || PROPUESTA}` : null,
        b && b.ok !== false ? `el cuadro de cobro en ${b.path || COBRO}` : null,
      ].filter(Boolean);
      const fallos = [
        a && a.ok === false ? `la propuesta no se pudo escribir: ${fallo(a)}` : null,
        b && b.ok === false ? `el cuadro de cobro no se pudo escribir: ${fallo(b)}` : null,
      ].filter(Boolean);
      const dicho = partes.length ? `Listo: te dejé ${partes.join(' y ')}.` : 'No pude crear ningún documento.';
      return {
        texto: dicho + (fallos.length ? ` Ojo: ${fallos.join('; ')}.` : ''),
        entregables: [['office.docx_create', a], ['office.xlsx_create', b]],
      };
    }),
  },

  presentacion: {
    inicio: (c, t) => t.pedir([{ name: 'office.pptx_create', arguments: {
      path: PRESENTACION, titulo: 'Nuestros servicios', subtitulo: 'Lo que hacemos y cómo lo hacemos', diapositivas: SERVICIOS,
    } }], (r, [id]) => {
      const a = resultadoDe(r, id);
      if (!a || a.ok === false) return { texto: `No pude crear la presentación: ${fallo(a)}.` };
      return { texto: `Listo: la presentación de 8 diapositivas (portada incluida) está en ${a.path || PRESENTACION}.`, entregables: [['office.pptx_create', a]] };
    }),
  },

  // List the desktop, ask the person before moving anything, then move; a folder that is not there yet is
  // made by writing its index first (no command makes an empty folder).
  escritorio: {
    inicio: (c, t) => t.pedir([{ name: 'files.list_dir', arguments: { path: ESCRITORIO } }], (r, [id], t2) => {
      const res = resultadoDe(r, id);
      if (!res || res.ok === false) return { texto: `No pude ver tu escritorio: ${fallo(res)}.` };
      const plan = planDeEscritorio(res.entries);
      if (!plan.length) return { texto: 'Tu escritorio no tiene archivos sueltos que ordenar.' };
      const n = plan.reduce((s, g) => s + g.archivos.length, 0);
      const resumen = `Mover ${plural(n, 'archivo', 'archivos')} del escritorio a carpetas por tipo: `
        + plan.map((g) => `${g.carpeta} (${g.archivos.length})`).join(', ');
      return t2.confirmar({ tool: 'files.move_many', risk: 'overwrite', summary: resumen }, (r2, aprobado, t3) => {
        if (!aprobado) return { texto: 'De acuerdo: no moví nada de tu escritorio.' };
        const fecha = t3.ahora().toISOString().slice(0, 10);
        const indices = plan.filter((g) => !g.existe).map((g) => ({ name: 'files.write_file', arguments: {
          path: `${ESCRITORIO}/${g.carpeta}/${INDICE}`,
          content: `Archivos que ZOVA ordenó aquí el ${fecha}:\n` + g.archivos.map((a) => `- ${a}\n`).join(''),
        } }));
        const items = plan.flatMap((g) => g.archivos.map((a) => ({ path: `${ESCRITORIO}/${a}`, to: `${ESCRITORIO}/${g.carpeta}/${a}` })));
        return t3.pedir([...indices, { name: 'files.move_many', arguments: { items } }], (r3, ids) => {
          const m = resultadoDe(r3, ids[ids.length - 1]);
          if (!m || m.ok === false) return { texto: `No pude mover los archivos: ${fallo(m)}.` };
          const movidos = Number(m.movidos) || 0;
          const fallidos = Number(m.fallidos) || 0;
          return {
            texto: `Ordené tu escritorio: moví ${plural(movidos, 'archivo', 'archivos')} a ${enumerar(plan.map((g) => g.carpeta))}.`
              + (fallidos ? ` ${plural(fallidos, 'archivo no se pudo', 'archivos no se pudieron')} mover.` : ''),
          };
        });
      });
    }),
  },

  informes: {
    inicio: (c, t) => t.pedir([{ name: 'files.search', arguments: { path: DOCUMENTOS, pattern: '*informe*' } }], (r, [id], t2) => {
      const res = resultadoDe(r, id);
      if (!res || res.ok === false) return { texto: `No pude buscar en tus documentos: ${fallo(res)}.` };
      const hallados = (res.matches || []).map((m) => (typeof m === 'string' ? m : m && (m.path || m.name))).filter(Boolean);
      if (!hallados.length) return { texto: 'No encontré informes en tus documentos (busqué archivos con «informe» en el nombre).' };
      const leer = hallados.slice(0, 3);
      return t2.pedir(leer.map((p) => ({ name: 'files.read_file', arguments: { path: p, max_chars: 2000 } })), (r2, ids) => {
        const lineas = leer.map((p, i) => {
          const l = resultadoDe(r2, ids[i]);
          if (!l || l.ok === false) return `- ${base(p)}: no se pudo leer (${fallo(l)}).`;
          const primera = texto(l.text || l.texto).split('\n').map((x) => x.trim()).find(Boolean);
          return `- ${base(p)}: ${primera ? primera.slice(0, 160) : 'sin texto que resumir'}`;
        });
        const resto = hallados.length > leer.length ? ` Leí los ${leer.length} primeros.` : '';
        return { texto: `Encontré ${plural(hallados.length, 'informe', 'informes')} en tus documentos.${resto}\n\n${lineas.join('\n')}` };
      });
    }),
  },

  capacidades: {
    inicio: () => ({
      texto: 'En este equipo puedo ver y ordenar tus archivos de Documentos y del escritorio, y crear documentos de Word, '
        + 'libros de Excel y presentaciones de PowerPoint sin tener Office instalado. Antes de mover o reemplazar algo te pido permiso, '
        + 'y cada acción queda en tu registro firmado («Mi registro», en el menú de tu cuenta).',
    }),
  },
};

// The script for a question: the empty state's suggestions by their words, anything else the listing.
export function guionPara(pregunta) {
  const q = normalizar(pregunta);
  if (q.includes('escritorio')) return 'escritorio';
  if (q.includes('presentacion') || q.includes('diapositiva')) return 'presentacion';
  if (q.includes('propuesta') || q.includes('cuadro de cobro')) return 'propuesta';
  if (q.includes('informe')) return 'informes';
  if (q.includes('puedes hacer')) return 'capacidades';
  return 'documentos';
}

export function crearConversaciones({ sesiones = [], ahora = () => new Date(), nuevoId = () => 'ses-' + crypto.randomBytes(6).toString('hex') } = {}) {
  // session id → what the next leg continues with
  const pendientes = new Map();
  let llamadas = 0;

  function turnoDe(ses) {
    const t = {
      ahora,
      pedir(calls, siguiente) {
        const conId = calls.map((c) => ({ id: `${ses.id}-c${++llamadas}`, ...c }));
        return { eventos: [{ type: 'ui', calls: conId }], siguiente: (cuerpo) => siguiente(cuerpo, conId.map((c) => c.id), t) };
      },
      confirmar({ tool, risk, summary }, siguiente) {
        const id = `${ses.id}-k${++llamadas}`;
        return {
          eventos: [{ type: 'confirm', tool_call_id: id, tool, risk, summary }],
          siguiente: (cuerpo) => {
            const c = cuerpo && cuerpo.confirm;
            return siguiente(cuerpo, !!(c && c.tool_call_id === id && c.approve === true), t);
          },
        };
      },
    };
    return t;
  }

  function cerrarTurno(ses, r) {
    const dicho = texto(r.texto);
    const momento = ahora().toISOString();
    ses.mensajes.push({ role: 'assistant', content: dicho });
    ses.turns = (Number(ses.turns) || 0) + 1;
    ses.updated_at = momento;
    for (const [tool, res] of r.entregables || []) {
      if (!res || res.ok === false || !res.path) continue;
      ses.entregables = (ses.entregables || []).filter((e) => e.ruta !== res.path);
      ses.entregables.push({ tool, nombre: base(res.path), ruta: res.path, hecho_en: 'local' });
    }
    // The most recent conversation first, as the history lists them.
    const i = sesiones.indexOf(ses);
    if (i > 0) { sesiones.splice(i, 1); sesiones.unshift(ses); }
    return [{ type: 'delta', text: dicho }];
  }

  function seguir(ses, r, previos = []) {
    if (r.siguiente) {
      pendientes.set(ses.id, r.siguiente);
      return { eventos: [...previos, ...r.eventos] };
    }
    pendientes.delete(ses.id);
    return { eventos: [...previos, ...cerrarTurno(ses, r)] };
  }

  function leg(cuerpo) {
    const c = cuerpo && typeof cuerpo === 'object' ? cuerpo : {};
    if (typeof c.message === 'string' && c.message.trim()) {
      let ses = c.session_id ? sesiones.find((s) => s.id === c.session_id) : null;
      const previos = [];
      if (!ses) {
        const momento = ahora().toISOString();
        ses = { id: nuevoId(), title: c.message.trim().slice(0, 60), turns: 0, total_cost_usd: 0,
          created_at: momento, updated_at: momento, entregables: [], mensajes: [] };
        sesiones.unshift(ses);
        previos.push({ type: 'session', session_id: ses.id });
      }
      ses.mensajes.push({ role: 'user', content: c.message });
      return seguir(ses, GUIONES[guionPara(c.message)].inicio(c, turnoDe(ses)), previos);
    }
    const ses = sesiones.find((s) => s.id === c.session_id);
    const siguiente = ses && pendientes.get(ses.id);
    if (!siguiente) return { eventos: [{ type: 'error', message: SIN_TURNO }] };
    return seguir(ses, siguiente(c));
  }

  return { leg, get pendientes() { return pendientes.size; } };
}
