// The person's own Office applications as tools: read and write the open workbook or document,
// create files with their templates and add-ins, draft or send mail. The model's data reaches the
// bridge only as JSON arguments, never inside a script.
import { herramienta } from './herramienta.js';
import { expandHomePath } from './rutas.js';

export const OPS = Object.freeze({
  EXCEL_READ: 'excel.read', EXCEL_WRITE: 'excel.write', WORD_READ: 'word.read', WORD_APPEND: 'word.append',
  WORD_CREATE: 'word.create', EXCEL_CREATE: 'excel.create', PPT_CREATE: 'ppt.create',
  OUTLOOK_DRAFT: 'outlook.draft', OUTLOOK_SEND: 'outlook.send',
});

export const OFFICE_NO_HABILITADO = 'Tu organización no habilitó Office en este equipo.';
export const RANGO_CON_DATOS = 'El rango ya tiene datos del usuario.';
export const RANGO_SIN_COMPROBAR = 'No se pudo comprobar si el rango ya tiene datos: ';
export const ADJUNTOS_INVALIDOS = 'attachments debe ser una lista de rutas.';
export const ADJUNTO_FALLIDO = (p, m) => `No se puede adjuntar «${p}»: ${m}. No se envió nada.`;
export const ADJUNTO_NO_ARCHIVO = 'no es un archivo';
export const MAX_TEXTO = 20000;
export const MAX_LISTA = 500;
export const MAX_VISTA = 8;

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const largo = (v) => [...texto(v)].length;

// First match wins; anything else is the environment's fault.
const CLASES = [
  [['no está instalad', 'no esta instalad', 'not installed', 'no disponible'], 'environment'],
  [['permis', 'denied', 'denegad'], 'permission'],
  [['busy', 'locked', 'ocupado', 'bloquead'], 'transient'],
  [['no such', 'not found', 'no existe'], 'not_found'],
];

export function claseDeFallo(msg) {
  const m = texto(msg).toLowerCase();
  for (const [marcas, clase] of CLASES) if (marcas.some((x) => m.includes(x))) return clase;
  return 'environment';
}

// A text never ends on half of a surrogate pair.
function cortarTexto(s, n) {
  let t = s.slice(0, n);
  const u = t.charCodeAt(t.length - 1);
  if (u >= 0xd800 && u <= 0xdbff) t = t.slice(0, -1);
  return t;
}

// Top-level texts and lists are cut; what was cut is reported, not silently lost.
export function sanear(args) {
  const a = esObjeto(args) ? args : {};
  const out = {};
  const recortes = [];
  for (const [k, v] of Object.entries(a)) {
    if (typeof v === 'string' && v.length > MAX_TEXTO) {
      out[k] = cortarTexto(v, MAX_TEXTO);
      recortes.push(`${k}: ${v.length} → ${out[k].length} caracteres`);
    } else if (Array.isArray(v) && v.length > MAX_LISTA) {
      out[k] = v.slice(0, MAX_LISTA);
      recortes.push(`${k}: ${v.length} → ${MAX_LISTA} elementos`);
    } else out[k] = v;
  }
  return { args: out, recortes };
}

const aLetras = (n) => {
  let s = '';
  for (let x = n + 1; x > 0; x = Math.floor((x - 1) / 26)) s = String.fromCharCode(65 + ((x - 1) % 26)) + s;
  return s;
};
const deLetras = (l) => [...l].reduce((n, c) => n * 26 + c.charCodeAt(0) - 64, 0) - 1;

// A single top-left cell grows to the matrix it receives ("B2" with 3 rows of 2 → "B2:C4"), so
// the check before writing reads every cell the write will cover.
export function rangoDestino(range, values) {
  const r = texto(range).trim();
  const m = /^((?:.*!)?)\$?([A-Za-z]{1,3})\$?(\d+)$/.exec(r);
  if (!m || !Array.isArray(values) || !values.length) return r;
  const ancho = Math.max(1, ...values.map((f) => (Array.isArray(f) ? f.length : 1)));
  const col = deLetras(m[2].toUpperCase());
  const fila = Number(m[3]);
  if (ancho === 1 && values.length === 1) return r;
  return `${m[1]}${m[2].toUpperCase()}${fila}:${aLetras(col + ancho - 1)}${fila + values.length - 1}`;
}

const P = (description, extra = {}) => ({ type: 'string', ...(description ? { description } : {}), ...extra });
const FILAS = (description) => ({ type: 'array', description, items: { type: 'array', items: { type: 'string' } } });
const ADJUNTOS = { type: 'array', description: 'Rutas a adjuntar.', items: { type: 'string' } };

const DEFINICIONES = [
  {
    name: 'office.excel_read', app: 'excel', op: OPS.EXCEL_READ, risk: 'safe', required: [],
    description: 'Lee un rango del libro de Excel ABIERTO en el equipo (o de un archivo). Devuelve los valores tal como los ve el usuario, con las fórmulas ya calculadas.',
    properties: {
      path: P('Ruta del libro; vacío = el libro activo.'), sheet: P('Hoja; vacío = la hoja activa.'),
      range: P('Rango A1, p. ej. A1:D50. Vacío = región usada.'),
    },
    describe: (a) => 'Leer Excel ' + (texto(a.range) || '(región usada)'),
  },
  {
    name: 'office.excel_write', app: 'excel', op: OPS.EXCEL_WRITE, risk: 'overwrite', required: ['range', 'values'],
    description: 'Escribe valores en un rango de Excel. Los valores son una matriz de filas.',
    properties: { path: P(), sheet: P(), range: P('Celda superior izquierda o rango destino.'), values: FILAS('Filas de valores.') },
    describe: (a) => 'Escribir en Excel ' + texto(a.range),
  },
  {
    name: 'office.word_read', app: 'word', op: OPS.WORD_READ, risk: 'safe', required: [],
    description: 'Lee el texto del documento de Word abierto (o de un archivo), con su estructura.',
    properties: { path: P() },
    describe: (a) => 'Leer Word ' + (texto(a.path) || '(activo)'),
  },
  {
    name: 'office.word_append', app: 'word', op: OPS.WORD_APPEND, risk: 'overwrite', required: ['text'],
    description: 'Añade texto al final del documento de Word, con un estilo del documento.',
    properties: {
      path: P(), text: P('Texto a añadir (una línea por párrafo).'), style: P('Estilo, p. ej. «Título 1» o «Normal».'),
    },
    describe: (a) => `Escribir en Word (${largo(a.text)} caracteres)`,
  },
  {
    name: 'office.word_create', app: 'word', op: OPS.WORD_CREATE, risk: 'overwrite', required: ['path', 'text'],
    description: 'Crea un documento NUEVO de Word en el equipo y lo guarda como .docx. Úsala para redactar entregables en el propio computador.',
    properties: { path: P('Ruta destino (.docx).'), text: P('Contenido; una línea por párrafo.') },
    describe: (a) => 'Crear documento de Word ' + texto(a.path),
  },
  {
    name: 'office.excel_create', app: 'excel', op: OPS.EXCEL_CREATE, risk: 'overwrite', required: ['path', 'sheets'],
    description: 'Crea un libro NUEVO de Excel en el equipo y lo guarda como .xlsx. Acepta varias hojas de una vez.',
    properties: {
      path: P('Ruta destino (.xlsx).'),
      sheets: {
        type: 'array', description: 'Hojas del libro.',
        items: {
          type: 'object', properties: { name: P(), values: FILAS('Filas; cada fila es una lista de celdas.') },
          required: ['values'],
        },
      },
    },
    describe: (a) => 'Crear libro de Excel ' + texto(a.path),
  },
  {
    name: 'office.ppt_create', app: 'powerpoint', op: OPS.PPT_CREATE, risk: 'overwrite', required: ['path', 'slides'],
    description: 'Crea una presentación con PowerPoint del equipo, respetando la plantilla corporativa instalada. Cada diapositiva lleva título y viñetas.',
    properties: {
      path: P('Dónde guardarla (.pptx).'), title: P('Título de la portada.'),
      slides: {
        type: 'array', description: 'Diapositivas en orden.',
        items: {
          type: 'object',
          properties: { title: P(), bullets: { type: 'array', items: { type: 'string' } }, notes: P('Notas del orador (opcional).') },
          required: ['title'],
        },
      },
      template: P('Plantilla .potx a usar (opcional).'),
    },
    describe: (a) => `Crear presentación «${texto(a.title) || texto(a.path)}» (${Array.isArray(a.slides) ? a.slides.length : 0} diapositivas)`,
  },
  {
    name: 'office.outlook_draft', app: 'outlook', op: OPS.OUTLOOK_DRAFT, risk: 'overwrite', required: ['to', 'subject', 'body'],
    description: 'Prepara un BORRADOR de correo en Outlook y lo abre para que el usuario lo revise. No envía nada.',
    properties: { to: P('Destinatarios separados por ;'), subject: P(), body: P(), attachments: ADJUNTOS },
    describe: (a) => 'Preparar correo para ' + texto(a.to),
  },
  {
    name: 'office.outlook_send', app: 'outlook', op: OPS.OUTLOOK_SEND, risk: 'outbound', required: ['to', 'subject', 'body'],
    description: 'ENVÍA un correo desde la cuenta del usuario. Solo cuando el usuario lo pida explícitamente; siempre requiere su autorización.',
    properties: { to: P(), subject: P(), body: P(), attachments: ADJUNTOS },
    describe: (a) => `ENVIAR correo a ${texto(a.to)} — «${texto(a.subject)}»`,
  },
];

const CORREO = new Set([OPS.OUTLOOK_DRAFT, OPS.OUTLOOK_SEND]);

// What the person approves before a mail leaves: who, what and every file that goes with it.
export function vistaCorreo(a) {
  const adj = Array.isArray(a.attachments) ? a.attachments.map(texto).filter(Boolean) : [];
  return [
    'Para: ' + texto(a.to), 'Asunto: ' + texto(a.subject),
    'Adjuntos: ' + (adj.length ? adj.join(', ') : 'ninguno'),
  ].join('\n');
}

// `officeApi`: {available, exec(op, args)}; `apps`: the applications detected at boot; `fsApi`
// (optional) lets a missing attachment fail before anything is sent.
export function createOfficePack({ officeApi, policy = null, apps = [], fsApi = null, home = null } = {}) {
  if (!officeApi || typeof officeApi.exec !== 'function') return [];
  const detectadas = Array.isArray(apps) ? apps : [];
  const permitido = () => !policy || policy.packAllowed('office');
  const falla = (error, clase) => ({ ok: false, error, error_class: clase });

  async function comprobarAdjuntos(lista) {
    if (lista === undefined || lista === null) return null;
    if (!Array.isArray(lista) || lista.some((x) => typeof x !== 'string' || !x.trim())) return falla(ADJUNTOS_INVALIDOS, 'environment');
    if (!fsApi || typeof fsApi.stat !== 'function') return null;
    for (const p of lista) {
      try {
        const st = await fsApi.stat(expandHomePath(p, home));
        if (!st || st.dir) return falla(ADJUNTO_FALLIDO(p, ADJUNTO_NO_ARCHIVO), 'not_found');
      } catch (e) {
        return falla(ADJUNTO_FALLIDO(p, mensaje(e)), claseDeFallo(mensaje(e)) === 'permission' ? 'permission' : 'not_found');
      }
    }
    return null;
  }

  function preparar(d, args) {
    const { args: a, recortes } = sanear(args);
    if (d.op === OPS.EXCEL_WRITE && a.range !== undefined) a.range = rangoDestino(a.range, a.values);
    return { a, recortes };
  }

  const herramientas = [];
  for (const d of DEFINICIONES) {
    if (!detectadas.includes(d.app)) continue;
    const exec = async (args) => {
      if (!permitido()) return falla(OFFICE_NO_HABILITADO, 'permission');
      const { a, recortes } = preparar(d, args);
      const aviso = recortes.length ? { recortes, aviso: 'Se recortaron argumentos antes de enviarlos: ' + recortes.join('; ') + '.' } : {};
      if (CORREO.has(d.op)) {
        const mal = await comprobarAdjuntos(a.attachments);
        if (mal) return { ...mal, ...aviso };
      }
      try {
        const r = await officeApi.exec(d.op, a);
        return esObjeto(r) ? { ok: true, ...r, ...aviso } : { ok: true, result: r, ...aviso };
      } catch (e) {
        return { ...falla(mensaje(e), claseDeFallo(mensaje(e))), ...aviso };
      }
    };
    const opts = { risk: d.risk, pack: 'office', describe: (args) => d.describe(esObjeto(args) ? args : {}) };
    if (d.op === OPS.EXCEL_WRITE) {
      opts.precheck = async (args) => {
        if (!permitido()) return null;
        const { a } = preparar(d, args);
        let r;
        try {
          r = await officeApi.exec(OPS.EXCEL_READ, { path: a.path, sheet: a.sheet, range: a.range });
        } catch (e) {
          // Unknown contents are treated as the person's data: better one question than a lost sheet.
          return { needsConfirm: true, reason: RANGO_SIN_COMPROBAR + mensaje(e) };
        }
        const filas = esObjeto(r) && Array.isArray(r.values) ? r.values : [];
        const llenos = filas.flatMap((f) => (Array.isArray(f) ? f : [f])).filter((v) => v !== null && v !== undefined && v !== '');
        if (!llenos.length) return { needsConfirm: false };
        return { needsConfirm: true, reason: RANGO_CON_DATOS, preview: llenos.slice(0, MAX_VISTA).map(texto).join(' · ') };
      };
    }
    if (d.op === OPS.OUTLOOK_SEND) opts.precheck = async (args) => ({ needsConfirm: true, preview: vistaCorreo(sanear(args).args) });
    herramientas.push(herramienta(d.name, d.description, d.properties, d.required, exec, opts));
  }
  return herramientas;
}
