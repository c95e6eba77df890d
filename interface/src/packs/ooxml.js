// The document pack: Word, Excel and PowerPoint files made and read on this computer by the native
// commands, each with the organisation's brand. Only paths cross to the native side, never template bytes.
import { herramienta } from './herramienta.js';
import { expandHomePath, resolveInScope, isSensitivePath, sugerirRuta } from './rutas.js';

export const OFIMATICA_NO_HABILITADA = 'Tu organización no habilitó la ofimática en este equipo.';
export const RUTA_PROTEGIDA = 'Ruta protegida.';
export const FORMATO_INVALIDO = 'formato: docx | pptx | xlsx';
export const FALTA_HOJA = 'Di qué hoja leer, o usa `buscar` para recorrerlas todas. Con office.xlsx_sheets ves cuáles hay.';
export const NOTA_AVISOS = 'Hay avisos sobre este archivo: dilo al entregar.';

export const EXTENSION_DE_TIPO = Object.freeze({ word: 'docx', excel: 'xlsx', pptx: 'pptx' });
export const TIPO_DE_FORMATO = Object.freeze({ docx: 'word', pptx: 'pptx', xlsx: 'excel' });
export const extensionDe = (kind) => EXTENSION_DE_TIPO[kind] || 'docx';

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// Kept when it already ends with ".ext" in any case; otherwise the last extension gives way to ".ext".
export function conExtension(path, ext) {
  const t = texto(path).trim();
  if (t.toLowerCase().endsWith('.' + String(ext).toLowerCase())) return t;
  return t.replace(/\.[^./\\]*$/, '') + '.' + ext;
}

export const avisoSinPlantilla = (motivo, kind) => `SIN LA PLANTILLA CORPORATIVA: ${motivo}. El archivo lleva los colores y tipografías de la marca, pero no el membrete ni los patrones de la plantilla de ${kind}. DÍSELO a la persona al entregarlo.`;

export function identidad(marca, plantilla, kind) {
  const ruta = plantilla && plantilla.ruta ? plantilla.ruta : null;
  const aviso = plantilla && !ruta && plantilla.motivo ? avisoSinPlantilla(plantilla.motivo, kind) : null;
  return {
    marca: marca ?? null,
    plantillaPath: ruta,
    aviso,
    opciones: {
      logo_garantizado: !!(plantilla && plantilla.source === 'generated'),
      base_origen: ruta ? 'kit' : 'ninguna',
    },
  };
}

// The one shape of every document result the model sees.
export function veredicto(path, r, avisoIdentidad) {
  const a = r && typeof r === 'object' ? r : {};
  const avisos = [...(Array.isArray(a.avisos) ? a.avisos : [])];
  if (avisoIdentidad) avisos.push(avisoIdentidad);
  const out = {
    ok: true, path, bytes: a.bytes ?? null, hecho_en: 'equipo', conservado: a.conservado ?? null, aportado: a.aportado ?? null,
  };
  if (avisos.length) {
    out.avisos = avisos;
    out.aviso = avisos.join(' · ');
    out.nota = NOTA_AVISOS;
  }
  if (a.respaldo) out.respaldo = a.respaldo;
  return out;
}

class FallaHerramienta extends Error {
  constructor(r) { super(r.error); this.resultado = r; }
}

export function createOoxmlPack({
  ooxmlApi = null, fsApi = null, marca = null, marcaKits = [], marcaPlantillas = [], resolverKit = null, plantillaDe = null,
  policy = null, home = null, scopes = [],
} = {}) {
  if (!ooxmlApi) return [];
  const ambitos = Array.isArray(scopes) ? scopes : [];

  function guard(crudo, ext) {
    const path = conExtension(expandHomePath(crudo, home), ext);
    const niega = (error) => { throw new FallaHerramienta({ ok: false, error, error_class: 'permission' }); };
    if (policy) {
      if (!policy.packAllowed('office')) niega(OFIMATICA_NO_HABILITADA);
      if (!policy.pathAllowed(path, home)) {
        const s = sugerirRuta(path, ambitos);
        const lista = ambitos.filter(Boolean);
        niega(`«${path}» está fuera de lo autorizado. ` + (s ? `Usa esta ruta: «${s}». ` : '')
          + `Carpetas permitidas: ${lista.length ? lista.join(', ') : 'ninguna'}.`);
      }
    }
    const r = resolveInScope(path, ambitos, home);
    if (!r.ok) throw new FallaHerramienta(r);
    if (isSensitivePath(r.path)) niega(RUTA_PROTEGIDA);
    return r.path;
  }

  async function identidadPara(kit, kind) {
    if (kit && resolverKit) {
      const r = await resolverKit(kit);
      if (!r) {
        const nombres = (Array.isArray(marcaKits) ? marcaKits : []).map((k) => k && k.nombre).filter(Boolean);
        throw new Error(`No existe un kit de marca llamado «${kit}». Disponibles: ${nombres.length ? nombres.join(', ') : 'ninguno'}`);
      }
      const declara = Array.isArray(r.plantillas) && r.plantillas.includes(kind);
      const plantilla = declara && plantillaDe ? await plantillaDe(kind, r.kitId, r.plantillas, r.meta) : null;
      return identidad(r.marca, plantilla, kind);
    }
    const declara = Array.isArray(marcaPlantillas) && marcaPlantillas.includes(kind);
    const plantilla = declara && plantillaDe ? await plantillaDe(kind) : null;
    return identidad(marca, plantilla, kind);
  }

  const motivoEdicion = (p) => `«${p}» ya existe y no se ha leído en esta conversación: escribir ahora reemplazaría lo que tiene. Se guardará una copia en .zova-respaldos, pero conviene leerlo antes de reescribirlo.`;
  async function prechequeoEdicion(args, agent) {
    const crudo = texto(args && args.path);
    if (!crudo || !fsApi || typeof fsApi.stat !== 'function') return null;
    if (agent && typeof agent.ledgerHas === 'function' && agent.ledgerHas(crudo)) return null;
    try {
      const st = await fsApi.stat(expandHomePath(crudo, home));
      if (!st) return null;
    } catch {
      return null;
    }
    if (agent && typeof agent.leyoArchivo === 'function' && agent.leyoArchivo(crudo)) return null;
    return { needsConfirm: true, reason: motivoEdicion(crudo) };
  }

  // A refusal or a native error text never escapes as an exception.
  const seguro = (f) => async (args) => {
    try {
      return await f(args || {});
    } catch (e) {
      if (e instanceof FallaHerramienta) return e.resultado;
      return { ok: false, error: mensaje(e), error_class: 'environment' };
    }
  };
  const sobrescribe = (describe) => ({ pack: 'office', risk: 'overwrite', describe, precheck: prechequeoEdicion });
  const lee = (describe) => ({ pack: 'office', risk: 'safe', describe });

  const KIT = { type: 'string', description: 'Nombre del kit de marca a aplicar. Solo si el usuario indicó cuál.' };

  const docxCreate = herramienta('office.docx_create', 'Crea un documento de Word (.docx) EN ESTE EQUIPO. No necesita Office instalado. Úsala para informes, contratos, actas y cualquier texto formal.', {
    path: { type: 'string', description: 'Ruta destino (.docx).' },
    titulo: { type: 'string', description: 'Título de portada (opcional).' },
    subtitulo: { type: 'string', description: 'Subtítulo de la portada (opcional).' },
    portada: { type: 'boolean', description: 'Portada de la plantilla corporativa. Por defecto SÍ cuando hay título y la plantilla trae una.' },
    bloques: {
      type: 'array', description: 'Contenido en orden. Cada bloque declara su «tipo».',
      items: {
        type: 'object', required: ['tipo'],
        properties: {
          tipo: { type: 'string', enum: ['titulo', 'parrafo', 'vinetas', 'tabla', 'salto_pagina'] },
          nivel: { type: 'integer', description: 'Para «titulo»: 1, 2 o 3.' },
          texto: { type: 'string', description: 'Para «titulo» y «parrafo».' },
          negrita: { type: 'boolean' },
          cursiva: { type: 'boolean' },
          notas: { type: 'array', items: { type: 'string' }, description: 'NOTAS AL PIE reales del párrafo. El texto lleva los marcadores «[1]», «[2]»… donde van; aquí va su contenido, en ese orden. Word las numera y las pone al pie de su página. Un marcador sin nota se queda como texto.' },
          fuente: { type: 'string', description: 'Fuente EXIGIDA por el formato (p. ej. «Verdana»).' },
          tamano_pt: { type: 'number', description: 'Tamaño en PUNTOS (9, 10…).' },
          items: { type: 'array', items: { type: 'string' }, description: 'Para «vinetas».' },
          encabezados: { type: 'array', items: { type: 'string' }, description: 'Para «tabla».' },
          filas: { type: 'array', items: { type: 'array', items: { type: 'string' } }, description: 'Para «tabla».' },
        },
      },
    },
    kit: KIT,
    plantilla_path: { type: 'string', description: 'Ruta de un .docx del equipo que se usa como PLANTILLA: se conservan su membrete, encabezados, pies, estilos y márgenes, y el contenido nuevo se injerta dentro. Es como se fabrica sobre el formato oficial que entrega una entidad, sin copiarlo a mano ni destruirlo.' },
  }, ['path', 'bloques'], seguro(async (a) => {
    const path = guard(a.path, 'docx');
    const id = await identidadPara(a.kit, 'word');
    let plantillaPath = id.plantillaPath;
    let opciones = id.opciones;
    if (a.plantilla_path) {
      plantillaPath = guard(a.plantilla_path, 'docx');
      opciones = { logo_garantizado: false, base_origen: 'equipo' };
    }
    const spec = {
      marca: id.marca, titulo: a.titulo ?? null, subtitulo: a.subtitulo ?? null,
      portada: typeof a.portada === 'boolean' ? a.portada : null, bloques: Array.isArray(a.bloques) ? a.bloques : [],
      logo_garantizado: opciones.logo_garantizado, base_origen: opciones.base_origen,
    };
    const r = await ooxmlApi.docx(spec, path, plantillaPath);
    return veredicto(path, r, id.aviso);
  }), sobrescribe((a) => `Crear documento Word ${texto(a && a.path)}`));

  const xlsxCreate = herramienta('office.xlsx_create', 'Crea un libro de Excel (.xlsx) EN ESTE EQUIPO, con una o varias hojas. No necesita Office instalado.', {
    path: { type: 'string', description: 'Ruta destino (.xlsx).' },
    hojas: {
      type: 'array', description: 'Hojas del libro.',
      items: {
        type: 'object', required: ['filas'],
        properties: {
          nombre: { type: 'string' },
          encabezado: { type: 'boolean', description: 'La primera fila es encabezado.' },
          filas: { type: 'array', items: { type: 'array', items: { type: 'string' } } },
        },
      },
    },
    formulas: { type: 'array', items: { type: 'string' }, description: 'Celdas que SÍ son fórmulas, p. ej. «Cobro!B4». Sin declararlas, un texto que empieza por «=» se guarda como texto.' },
    kit: KIT,
  }, ['path', 'hojas'], seguro(async (a) => {
    const path = guard(a.path, 'xlsx');
    const id = await identidadPara(a.kit, 'excel');
    const spec = {
      marca: id.marca, hojas: Array.isArray(a.hojas) ? a.hojas : [], formulas: Array.isArray(a.formulas) ? a.formulas : [],
      logo_garantizado: id.opciones.logo_garantizado, base_origen: id.opciones.base_origen,
    };
    return veredicto(path, await ooxmlApi.xlsx(spec, path, id.plantillaPath), id.aviso);
  }), sobrescribe((a) => `Crear libro Excel ${texto(a && a.path)}`));

  const pptxCreate = herramienta('office.pptx_create', 'Crea una presentación (.pptx) EN ESTE EQUIPO. No necesita Office instalado.', {
    path: { type: 'string', description: 'Ruta destino (.pptx).' },
    titulo: { type: 'string', description: 'Título de la portada.' },
    subtitulo: { type: 'string' },
    diapositivas: {
      type: 'array',
      items: {
        type: 'object', required: ['titulo'],
        properties: {
          titulo: { type: 'string' },
          vinetas: { type: 'array', items: { type: 'string' } },
          notas: { type: 'string', description: 'Notas del ponente (no se proyectan).' },
          rol: { type: 'string', enum: ['contenido', 'seccion', 'cierre'], description: 'Diseño de la plantilla sobre el que nace: «seccion» para separar capítulos, «cierre» para la última. Por defecto «contenido».' },
        },
      },
    },
    kit: KIT,
  }, ['path', 'diapositivas'], seguro(async (a) => {
    const path = guard(a.path, 'pptx');
    const id = await identidadPara(a.kit, 'pptx');
    const spec = {
      marca: id.marca, titulo: a.titulo ?? null, subtitulo: a.subtitulo ?? null,
      diapositivas: Array.isArray(a.diapositivas) ? a.diapositivas : [],
      logo_garantizado: id.opciones.logo_garantizado, base_origen: id.opciones.base_origen,
    };
    return veredicto(path, await ooxmlApi.pptx(spec, path, id.plantillaPath), id.aviso);
  }), sobrescribe((a) => `Crear presentación ${texto(a && a.path)}`));

  const fabricarSobre = herramienta('office.fabricar_sobre', 'Fabrica un archivo de Office SOBRE otro, EN ESTE EQUIPO, garantizando el archivo base y el contenido. Modos: «injertar» (el contenido sustituye el cuerpo y se conserva el chasis de la base: membrete, portada, patrones, banners, impresión), «conservar» (la base queda entera y el contenido se añade o actualiza) y «rellenar» (la base es un formulario con {{campo}} y filas repetibles {{#lista}}…{{/lista}}; `contenido.campos` los rellena). Sin base_path, en «injertar» se usa la plantilla del kit de marca. Devuelve `conservado` y `aportado` MEDIDOS sobre el archivo producido: relátalos tal cual.', {
    formato: { type: 'string', enum: ['docx', 'pptx', 'xlsx'] },
    modo: { type: 'string', enum: ['injertar', 'conservar', 'rellenar'] },
    path: { type: 'string', description: 'Ruta destino.' },
    base_path: { type: 'string', description: 'Archivo base del equipo (formato oficial, formulario, documento a editar). Opcional en «injertar»: sin él, la plantilla del kit.' },
    contenido: { type: 'object', description: 'Lo mismo que reciben docx_create / xlsx_create / pptx_create (bloques | hojas+formulas | titulo+diapositivas), o {campos:{…}} en «rellenar».' },
    kit: { type: 'string', description: 'Nombre del kit de marca. Solo si el usuario indicó cuál.' },
  }, ['formato', 'modo', 'path', 'contenido'], seguro(async (a) => {
    const formato = a.formato;
    if (!Object.hasOwn(TIPO_DE_FORMATO, formato)) return { ok: false, error: FORMATO_INVALIDO, error_class: 'environment' };
    const path = guard(a.path, formato);
    const id = await identidadPara(a.kit, TIPO_DE_FORMATO[formato]);
    let basePath = null;
    let opciones = id.opciones;
    if (a.base_path) {
      basePath = guard(a.base_path, formato);
      opciones = { logo_garantizado: false, base_origen: a.modo === 'conservar' ? 'destino' : 'equipo' };
    } else if (a.modo === 'injertar') {
      basePath = id.plantillaPath;
    }
    const contenido = { marca: id.marca, ...(esObjeto(a.contenido) ? a.contenido : {}) };
    const r = await ooxmlApi.fabricarSobre(formato, a.modo, contenido, path, basePath, opciones);
    return veredicto(path, r, basePath ? null : id.aviso);
  }), sobrescribe((a) => `Fabricar ${texto(a && a.formato).toUpperCase()} sobre ${(a && a.base_path) || 'la plantilla del kit'} → ${texto(a && a.path)}`));

  const docxRead = herramienta('office.docx_read', 'Lee un documento de Word del equipo COMO DATO: sus párrafos con el estilo, la FUENTE y el TAMAÑO de cada uno, y sus NOTAS AL PIE con el texto de cada una. Úsala para verificar que un documento cumple un formato exigido, no para leer su contenido corrido (para eso está files.read_file). No necesita Word instalado.', {
    path: { type: 'string', description: 'Ruta del .docx.' },
  }, ['path'], seguro(async (a) => {
    const path = guard(a.path, 'docx');
    return { ok: true, path, ...(await ooxmlApi.leerDocx(path)) };
  }), lee((a) => `Revisar el formato de ${texto(a && a.path)}`));

  const xlsxSheets = herramienta('office.xlsx_sheets', 'Lista las hojas de un libro de Excel del equipo, en el orden de sus pestañas. No necesita Excel instalado.', {
    path: { type: 'string', description: 'Ruta del .xlsx.' },
  }, ['path'], seguro(async (a) => {
    const path = guard(a.path, 'xlsx');
    return { ok: true, path, ...(await ooxmlApi.hojasXlsx(path)) };
  }), lee((a) => `Ver las hojas de ${texto(a && a.path)}`));

  const xlsxRead = herramienta('office.xlsx_read', 'Lee filas de UNA hoja de un libro del equipo. Cada valor viene con su CELDA real («C17»), su columna y su fila: no hay que contar columnas ni suponer dónde está un dato. Sin `buscar`, devuelve el rango de filas pedido; con `buscar`, devuelve solo las filas donde aparece ese valor —y la fila ENTERA de cada acierto, para poder comparar cuando el mismo código existe en varias hojas con texto distinto. No necesita Excel instalado.', {
    path: { type: 'string', description: 'Ruta del .xlsx.' },
    hoja: { type: 'string', description: 'Nombre de la hoja. Sin él, `buscar` recorre TODAS.' },
    buscar: { type: 'string', description: 'Valor a encontrar (p. ej. un código de párrafo aprobado).' },
    exacto: { type: 'boolean', description: 'true: la celda debe ser ese valor. false (por defecto): lo contiene.' },
    desde: { type: 'integer', description: 'Primera fila (1 por defecto).' },
    hasta: { type: 'integer', description: 'Última fila (0 = hasta el final).' },
  }, ['path'], seguro(async (a) => {
    const path = guard(a.path, 'xlsx');
    const hoja = a.hoja === undefined || a.hoja === null || a.hoja === '' ? null : String(a.hoja);
    if (a.buscar !== undefined && a.buscar !== null) {
      return { ok: true, path, ...(await ooxmlApi.buscarXlsx(path, String(a.buscar), hoja, a.exacto === true)) };
    }
    if (!hoja) return { ok: false, error_class: 'environment', error: FALTA_HOJA };
    const n = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : d);
    return { ok: true, path, ...(await ooxmlApi.leerXlsx(path, hoja, n(a.desde, 1), n(a.hasta, 0))) };
  }), lee((a) => `Leer ${(a && a.hoja) || 'el libro'} de ${texto(a && a.path)}`));

  return [docxCreate, xlsxCreate, pptxCreate, fabricarSobre, docxRead, xlsxSheets, xlsxRead];
}
