// The "files" pack: the person's file system, behind the policy, the pack's scope and the sensitive list.
import {
  guardarRuta, guardarExistente, esGuionEjecutable, globARegExp, explainOsDenial, classifyError, entradasDe,
  nombreDeEntrada, esCarpeta, expandHomePath,
} from './rutas.js';
import { herramienta } from './herramienta.js';

export {
  expandHomePath, resolveInScope, isSensitivePath, sugerirRuta, esGuionEjecutable, globARegExp, explainOsDenial,
  classifyError, SENSITIVE_PATTERNS, normalizarNombre, resolverNombreReal, guardarRuta,
} from './rutas.js';

export const MAX_MOVER_PATRON = 500;
export const MAX_MOVER_VARIOS = 200;
export const LECTURA_DEFECTO = 20000;
export const LECTURA_MAXIMA = 60000;
export const YA_EXISTE = 'El archivo ya existe y no lo creó el agente.';
const NINGUN_MOVIMIENTO = 'No se recibió ningún movimiento.';
const NADA_MOVIDO = 'No se movió ningún archivo.';

const DESC_LEER = 'Lee el contenido de un archivo del equipo: texto, hojas de cálculo, documentos, PDF —incluidos los escaneados, que se leen con el OCR del propio equipo— e imágenes. Devuelve el texto/valores extraídos, nunca el binario. NO pidas al usuario que copie y pegue el contenido ni que convierta el archivo: esta herramienta ya lo hace. `procedencia` dice si el texto es exacto («capa-de-texto») o leído por OCR («ocr-local»), que puede tener errores.';

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const fallo = (e, path) => ({ ok: false, error: explainOsDenial(e, path), error_class: classifyError(e) });

export function createFilesPack({ fsApi, scopes = [], allowSensitive = false, policy = null, home = null, ocr = null } = {}) {
  if (!fsApi) return [];
  const opciones = { policy, home, scopes, allowSensitive };
  const guardia = (p) => guardarRuta(p, opciones);
  const existente = (p) => guardarExistente(fsApi, p, opciones);

  // Guard (and the name on disk for files that must exist), then the operation; nothing throws out.
  const unaRuta = (debeExistir, op) => async (args) => {
    const a = args || {};
    const g = debeExistir ? await existente(a.path) : guardia(a.path);
    if (!g.ok) return g;
    try {
      return await op(g.path, a);
    } catch (e) {
      return fallo(e, g.path);
    }
  };

  async function mover(origen, destino) {
    const d = guardia(destino);
    const o = await existente(origen);
    if (!o.ok) return o;
    if (!d.ok) return d;
    await fsApi.move(o.path, d.path);
    return { ok: true, path: o.path, to: d.path };
  }

  const list = herramienta('files.list_dir', 'Lista archivos y carpetas de un directorio del equipo del usuario.',
    { path: { type: 'string', description: 'Ruta de la carpeta.' } }, ['path'],
    unaRuta(false, async (p) => ({ ok: true, path: p, entries: await fsApi.list(p) })),
    { pack: 'files', risk: 'safe', describe: (a) => `Listar ${texto(a && a.path)}` });

  const read = herramienta('files.read_file', DESC_LEER, {
    path: { type: 'string', description: 'Ruta del archivo.' },
    max_chars: { type: 'integer', description: 'Máximo de caracteres a devolver (por defecto 20000).' },
  }, ['path'], unaRuta(true, async (p, a) => {
    const n = typeof a.max_chars === 'number' && Number.isFinite(a.max_chars) ? Math.floor(a.max_chars) : LECTURA_DEFECTO;
    // At least one character: a zero or negative cap would slice from the end of the text.
    const max = Math.max(1, Math.min(n, LECTURA_MAXIMA));
    return { ok: true, path: p, ...(await fsApi.read(p, max, ocr)) };
  }), { pack: 'files', risk: 'safe', describe: (a) => `Leer ${texto(a && a.path)}` });

  const search = herramienta('files.search', 'Busca archivos por nombre (patrón glob) bajo una carpeta.', {
    path: { type: 'string', description: 'Carpeta donde buscar.' },
    pattern: { type: 'string', description: 'Patrón, p. ej. *.xlsx' },
  }, ['path', 'pattern'], unaRuta(false, async (p, a) => {
    const patronTexto = texto(a.pattern).trim() || '*';
    return { ok: true, path: p, matches: await fsApi.search(p, patronTexto) };
  }), { pack: 'files', risk: 'safe', describe: (a) => `Buscar ${texto(a && a.pattern)} en ${texto(a && a.path)}` });

  const write = herramienta('files.write_file', 'Escribe (o crea) un archivo de texto en el equipo del usuario.', {
    path: { type: 'string' },
    content: { type: 'string', description: 'Contenido completo del archivo.' },
  }, ['path', 'content'], unaRuta(false, async (p, a) => {
    const contenido = texto(a.content);
    const guion = esGuionEjecutable(p, contenido);
    if (guion) return guion;
    const r = await fsApi.write(p, contenido);
    return { ok: true, path: p, bytes: r && typeof r.bytes === 'number' ? r.bytes : new TextEncoder().encode(contenido).length };
  }), {
    pack: 'files', risk: 'overwrite', describe: (a) => `Escribir ${texto(a && a.path)}`,
    async precheck(args, agent) {
      const crudo = texto(args && args.path);
      const abs = expandHomePath(crudo, home);
      if (agent && typeof agent.ledgerHas === 'function' && (agent.ledgerHas(crudo) || agent.ledgerHas(abs))) return null;
      if (typeof fsApi.stat !== 'function') return null;
      let st;
      try { st = await fsApi.stat(abs); } catch { return null; }
      if (!st || st.dir) return null;
      return { needsConfirm: true, reason: YA_EXISTE, preview: `${abs} (${Number(st.size) || 0} bytes)` };
    },
  });

  const move = herramienta('files.move', 'Mueve o renombra un archivo o carpeta.', {
    path: { type: 'string', description: 'Origen.' },
    to: { type: 'string', description: 'Destino.' },
  }, ['path', 'to'], async (args) => {
    const a = args || {};
    try {
      return await mover(a.path, a.to);
    } catch (e) {
      return { ok: false, error: e && typeof e.message === 'string' ? e.message : String(e), error_class: classifyError(e) };
    }
  }, { pack: 'files', risk: 'overwrite', describe: (a) => `Mover ${texto(a && a.path)} → ${texto(a && a.to)}` });

  const moveMatching = herramienta('files.move_matching', 'Mueve de una sola vez todos los archivos de una carpeta que coincidan con un patrón. ÚSALA para reorganizar: no enumeres archivos uno por uno.', {
    from_dir: { type: 'string', description: 'Carpeta de origen.' },
    pattern: { type: 'string', description: 'Patrón tipo glob sobre el NOMBRE, p. ej. «Captura*.png» o «*.pdf».' },
    to_dir: { type: 'string', description: 'Carpeta de destino (se usa el mismo nombre de archivo).' },
  }, ['from_dir', 'pattern', 'to_dir'], async (args) => {
    const a = args || {};
    const desde = guardia(a.from_dir);
    if (!desde.ok) return desde;
    const hacia = guardia(a.to_dir);
    if (!hacia.ok) return hacia;
    let lista;
    try {
      lista = entradasDe(await fsApi.list(desde.path));
    } catch {
      return { ok: false, error: `No se pudo leer ${desde.path}.`, error_class: 'not_found' };
    }
    const patronTexto = texto(a.pattern).trim() || '*';
    const re = globARegExp(patronTexto);
    const nombres = lista.filter((e) => !esCarpeta(e)).map(nombreDeEntrada)
      .filter((n) => typeof n === 'string' && re.test(n));
    if (!nombres.length) {
      return { ok: false, error: `Ningún archivo de ${desde.path} coincide con «${patronTexto}».`, error_class: 'not_found' };
    }
    const movidos = [];
    const fallidos = [];
    for (const nombre of nombres.slice(0, MAX_MOVER_PATRON)) {
      // Each source is judged on its own: a folder in scope can still hold a protected file.
      const o = guardia(desde.path + '/' + nombre);
      const d = guardia(hacia.path + '/' + nombre);
      const rechazo = !o.ok ? o : !d.ok ? d : null;
      if (rechazo) {
        fallidos.push({ path: desde.path + '/' + nombre, error: rechazo.error, clase: rechazo.error_class });
        continue;
      }
      try {
        await fsApi.move(o.path, d.path);
        movidos.push(nombre);
      } catch (e) {
        fallidos.push({ path: o.path, error: explainOsDenial(e, nombre), clase: classifyError(e) });
      }
    }
    return resumenMovimientos(movidos, fallidos, 5, { ejemplo_movidos: movidos.slice(0, 3) });
  }, {
    pack: 'files', risk: 'overwrite',
    describe: (a) => `Mover «${texto(a && a.pattern)}» de ${texto(a && a.from_dir)} → ${texto(a && a.to_dir)}`,
  });

  const moveMany = herramienta('files.move_many', 'Mueve o renombra VARIOS archivos de una vez. Úsala siempre que reorganices una carpeta: mover de a uno agota el presupuesto de pasos.', {
    items: {
      type: 'array', description: 'Lista de movimientos, máximo 200.',
      items: {
        type: 'object',
        properties: { path: { type: 'string', description: 'Origen.' }, to: { type: 'string', description: 'Destino.' } },
        required: ['path', 'to'],
      },
    },
  }, ['items'], async (args) => {
    const items = Array.isArray(args && args.items) ? args.items.slice(0, MAX_MOVER_VARIOS) : [];
    if (!items.length) return { ok: false, error: NINGUN_MOVIMIENTO };
    const movidos = [];
    const fallidos = [];
    for (const it of items) {
      const origen = texto(it && it.path);
      try {
        const r = await mover(origen, it && it.to);
        if (r.ok) movidos.push(r.path);
        else fallidos.push({ path: origen, error: r.error, clase: r.error_class });
      } catch (e) {
        fallidos.push({ path: origen, error: explainOsDenial(e, origen), clase: classifyError(e) });
      }
    }
    return resumenMovimientos(movidos, fallidos, 20, {});
  }, {
    pack: 'files', risk: 'overwrite',
    describe: (a) => `Mover ${Array.isArray(a && a.items) ? a.items.length : 0} archivos`,
  });

  const del = herramienta('files.delete', 'Elimina un archivo. Acción destructiva: el usuario debe autorizarla.',
    { path: { type: 'string' } }, ['path'],
    unaRuta(true, async (p) => {
      await fsApi.remove(p);
      return { ok: true, path: p, _undo: null };
    }), { pack: 'files', risk: 'destructive', describe: (a) => `ELIMINAR ${texto(a && a.path)}` });

  return [list, read, search, write, move, moveMatching, moveMany, del];
}

// A partial success is a success, so the agent reports it instead of giving everything up.
function resumenMovimientos(movidos, fallidos, maxDetalle, extra) {
  const r = {
    ok: movidos.length > 0, movidos: movidos.length, fallidos: fallidos.length, ...extra,
    detalle_fallidos: fallidos.slice(0, maxDetalle).map(({ path, error }) => ({ path, error })),
  };
  if (!movidos.length) {
    r.error = fallidos.length ? fallidos[0].error : NADA_MOVIDO;
    if (fallidos.length && fallidos[0].clase) r.error_class = fallidos[0].clase;
  }
  return r;
}
