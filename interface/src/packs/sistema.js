// Everyday reach beyond files: the application in front and the opener, the clipboard, public web pages,
// portal queries, forced text recognition, the local copy of the document spaces, and on the phone the
// camera and the share sheet.
import { herramienta } from './herramienta.js';
import { juzgarApertura } from './abridor.js';
import { resolveInScope, isSensitivePath } from './rutas.js';
import { sinSecretos, textosSecretos, enmascarar } from '../core/protocol.js';

const texto = (v) => (v === undefined || v === null ? '' : String(v));
const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const falloEntorno = (e) => ({ ok: false, error: mensaje(e), error_class: 'environment' });
const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// ── apps ──────────────────────────────────────────────────────────────────────────────────────────────
export const ABRIR_MOTIVO = 'Se abrirá con la aplicación predeterminada del equipo.';

export function createAppsPack({ sysApi, fsApi = null, scopes = [], home = null, policy = null } = {}) {
  if (!sysApi) return [];
  const activo = herramienta('apps.active_context',
    'Qué aplicación y ventana tiene el foco en este momento (nombre y título, nunca su contenido). Úsalo para entender sobre qué está trabajando el usuario.',
    {}, [], async () => {
      try {
        const r = await sysApi.activeContext();
        return { ok: true, ...(esObjeto(r) ? r : {}) };
      } catch (e) {
        return falloEntorno(e);
      }
    }, { pack: 'apps', risk: 'safe', describe: () => 'Ver la app activa' });

  const abrir = herramienta('apps.open',
    'Abre un archivo o carpeta con la aplicación predeterminada del sistema (Excel para .xlsx, el visor de PDF, el explorador para carpetas).',
    { path: { type: 'string', description: 'Ruta a abrir.' } }, ['path'], async (args) => {
      const j = await juzgarApertura(texto(args && args.path), {
        stat: fsApi && typeof fsApi.stat === 'function' ? (p) => fsApi.stat(p) : null, scopes, home, policy,
      });
      if (!j.ok) return j;
      try {
        await sysApi.open(j.destino);
        return { ok: true, path: j.destino };
      } catch (e) {
        return falloEntorno(e);
      }
    }, {
      pack: 'apps', risk: 'overwrite', describe: (a) => 'Abrir ' + texto(a && a.path),
      // Opening changes what the person sees: each call is put to the person.
      precheck: async (a) => ({ needsConfirm: true, reason: ABRIR_MOTIVO, preview: texto(a && a.path) }),
    });
  return [activo, abrir];
}

// ── clipboard ─────────────────────────────────────────────────────────────────────────────────────────
export function createClipboardPack({ sysApi } = {}) {
  if (!sysApi) return [];
  const leer = herramienta('clipboard.read', 'Lee el texto del portapapeles del usuario.', {}, [], async () => {
    try {
      return { ok: true, text: texto(await sysApi.clipboardRead()) };
    } catch (e) {
      return falloEntorno(e);
    }
  }, { pack: 'clipboard', risk: 'sensitive', describe: () => 'Leer el portapapeles' });
  const escribir = herramienta('clipboard.write', 'Copia un texto al portapapeles del usuario.',
    { text: { type: 'string' } }, ['text'], async (args) => {
      const t = texto(args && args.text);
      try {
        await sysApi.clipboardWrite(t);
        return { ok: true, chars: [...t].length };
      } catch (e) {
        return falloEntorno(e);
      }
    }, { pack: 'clipboard', risk: 'overwrite', describe: () => 'Copiar al portapapeles' });
  return [leer, escribir];
}

// ── web ───────────────────────────────────────────────────────────────────────────────────────────────
export function dominioDe(url) {
  const t = texto(url).trim();
  const i = t.indexOf('://');
  if (i < 0) return '';
  let host = t.slice(i + 3);
  const fin = host.search(/[/?#]/);
  if (fin >= 0) host = host.slice(0, fin);
  const arroba = host.lastIndexOf('@');
  if (arroba >= 0) host = host.slice(arroba + 1);
  if (host.startsWith('[')) {
    const c = host.indexOf(']');
    host = c >= 0 ? host.slice(1, c) : host.slice(1);
  } else {
    const dp = host.indexOf(':');
    if (dp >= 0) host = host.slice(0, dp);
  }
  return host.toLowerCase();
}

export const WEB_SIN_DIRECCION = 'Esa no es una dirección web completa (falta http:// o https://).';

export function createWebPack({ webApi, policy = null } = {}) {
  if (!webApi) return [];
  return [herramienta('web.fetch',
    'Consulta una página pública de internet y devuelve su texto. Úsalo cuando necesites un dato que no está en el equipo: precios publicados, documentación, una noticia. Devuelve el texto tal como está en la página, con su título y su dirección final — cítala. No ejecuta JavaScript ni puede ver nada que requiera iniciar sesión.',
    {
      url: { type: 'string', description: 'Dirección completa, con http:// o https://' },
      max_bytes: { type: 'integer', description: 'Techo de lectura (opcional)' },
    }, ['url'], async (args) => {
      const a = args || {};
      const dominio = dominioDe(a.url);
      if (!dominio) return { ok: false, error: WEB_SIN_DIRECCION, error_class: 'not_found' };
      if (policy && !policy.outboundAllowed(dominio)) {
        return {
          ok: false, error_class: 'permission',
          error: `Tu organización no autoriza salir hacia «${dominio}». Pídeselo a quien administra la política de tu equipo.`,
        };
      }
      try {
        // Only a whole positive cap is a cap; anything else leaves the native default.
        const tope = Number.isInteger(a.max_bytes) && a.max_bytes > 0 ? a.max_bytes : undefined;
        const r = await webApi.fetch(texto(a.url), tope);
        if (!esObjeto(r) || r.ok !== true) {
          return { ok: false, error: (esObjeto(r) && r.error) || 'No se pudo consultar la página.', error_class: 'environment' };
        }
        return r;
      } catch (e) {
        // The native refusal of an internal address: retrying cannot help.
        const m = mensaje(e);
        return { ok: false, error: m, error_class: m.includes('interna de tu red') ? 'permission' : 'environment' };
      }
    }, {
      pack: 'web', risk: 'outbound',
      describe: (a) => 'Consultar ' + (dominioDe(a && a.url) || 'una página web'),
    })];
}

// ── navegador ─────────────────────────────────────────────────────────────────────────────────────────
export function createNavegadorPack({ navegadorApi } = {}) {
  if (!navegadorApi) return [];
  return [herramienta('navegador.consultar',
    'Ejecuta una consulta de portal EN este equipo con un navegador real (para portales con consulta en JavaScript o de sesión única). La receta y la credencial las provee el servidor; devuelve los datos extraídos.',
    {
      receta: { type: 'object', description: 'Receta del portal (base_url, campos de login, extracción).' },
      credencial: { type: 'object', description: 'Credencial de la persona para el portal (la inyecta el servidor).' },
    }, ['receta', 'credencial'], async (args) => {
      const a = args || {};
      // The credential travels only inside the call; whatever comes back is cleaned of it, since the
      // answer reaches the model, the chat and the ledger.
      const secretos = textosSecretos({ credencial: a.credencial });
      try {
        const r = await navegadorApi.consultar(a.receta, a.credencial);
        if (!esObjeto(r) || r.ok !== true) {
          const err = (esObjeto(r) && r.error) || 'No se pudo completar la consulta en el navegador.';
          return { ok: false, error: enmascarar(texto(err), secretos), error_class: 'environment' };
        }
        return sinSecretos(r, secretos);
      } catch (e) {
        return { ok: false, error: enmascarar(mensaje(e), secretos), error_class: 'environment' };
      }
    }, {
      pack: 'navegador', risk: 'outbound',
      describe: (a) => 'Consultar ' + ((a && esObjeto(a.receta) && a.receta.portal_nombre) || 'un portal') + ' en tu equipo',
    })];
}

// ── ocr ───────────────────────────────────────────────────────────────────────────────────────────────
export const AVISO_OCR = 'Texto obtenido por OCR del equipo: puede tener errores de lectura. Verifica cifras y nombres propios contra el original.';

function lecturaOcr(r, path) {
  const v = esObjeto(r) ? r : {};
  const out = { ok: true, procedencia: 'ocr-local', aviso: AVISO_OCR };
  if (v.paginas !== undefined && v.paginas !== null) out.paginas = v.paginas;
  out.pages = (Array.isArray(v.pages) ? v.pages : []).map((p, i) => ({
    page: esObjeto(p) && typeof p.page === 'number' ? p.page : i + 1,
    chars: esObjeto(p) && typeof p.text === 'string' ? p.text.length : 0,
  }));
  out.text = typeof v.text === 'string' ? v.text : '';
  out.path = path;
  return out;
}

export function createOcrPack({ ocrApi } = {}) {
  if (!ocrApi) return [];
  const leer = (op) => async (args) => {
    const a = args || {};
    const path = texto(a.path);
    const info = op === 'pdf'
      ? { op: 'pdf', forzar: true, paginas: typeof a.pages === 'number' && Number.isFinite(a.pages) ? Math.trunc(a.pages) : 0 }
      : { op: 'imagen' };
    try {
      return lecturaOcr(await ocrApi.leer(path, info), path);
    } catch (e) {
      return { ok: false, error_class: 'environment', error: `El OCR del equipo no pudo leer el documento: ${mensaje(e)}` };
    }
  };
  return [
    herramienta('ocr.read_pdf',
      'MIRA un PDF y transcribe lo que está impreso, ignorando su capa de texto. Úsalo cuando necesites lo que se VE y no lo que el archivo dice que dice: un anexo escaneado dentro de un PDF digital, un sello, una firma, un «RECIBIDO» con fecha, o para verificar que lo impreso coincide con el texto. Para LEER un documento normal usa files.read_file, que ya hace esto solo cuando hace falta. Ocurre en el equipo, sin conexión y sin que el archivo salga de la máquina.',
      {
        path: { type: 'string', description: 'Ruta del PDF en el equipo.' },
        pages: { type: 'integer', description: 'Cuántas páginas mirar (por defecto 40; el OCR tarda ~1 s por página).' },
      }, ['path'], leer('pdf'),
      { pack: 'ocr', risk: 'safe', describe: (a) => 'Mirar y transcribir ' + texto(a && a.path) }),
    herramienta('ocr.read_image',
      'Transcribe el texto de una IMAGEN del equipo: una foto de un documento, una captura de pantalla, un escaneo suelto. Ocurre en el equipo, sin conexión.',
      { path: { type: 'string', description: 'Ruta de la imagen (.png, .jpg, .tif, .heic…).' } }, ['path'], leer('imagen'),
      { pack: 'ocr', risk: 'safe', describe: (a) => 'Transcribir la imagen ' + texto(a && a.path) }),
    herramienta('ocr.status',
      'Qué motor de OCR tiene este equipo y en qué idiomas sabe leer. Consúltalo ANTES de prometerle a alguien que vas a transcribir un escaneo, y dilo tal cual: un motor sin español lee casi todo pero se come las tildes.',
      {}, [], async () => {
        // The lack of text recognition is an answer the agent must be able to give with its reason.
        try {
          const r = await ocrApi.estado();
          const v = esObjeto(r) ? r : {};
          return {
            ok: true, disponible: v.disponible === true, motor: v.motor ?? null,
            idiomas: Array.isArray(v.idiomas) ? v.idiomas : [], detalle: v.detalle ?? null,
          };
        } catch (e) {
          return { ok: true, disponible: false, motor: null, idiomas: [], detalle: `no se pudo consultar el OCR del equipo: ${mensaje(e)}` };
        }
      }, { pack: 'ocr', risk: 'safe', describe: () => 'Comprobar el OCR del equipo' }),
  ];
}

// ── rag ───────────────────────────────────────────────────────────────────────────────────────────────
export const ORIGEN_LOCAL = 'copia local de este equipo';
export const RAG_SIN_ESPACIOS_NOTA = 'No hay Espacios copiados en este equipo. Se pueden consultar con conexión, o activarse desde Ajustes → Espacios.';
export const RAG_ESPACIO_AUSENTE = 'Ese Espacio no está copiado en este equipo. Puedes consultarlo con conexión, o activarlo desde Ajustes → Espacios.';
export const RAG_SIN_ESPACIOS = 'No hay Espacios copiados en este equipo.';
export const RAG_SIN_PASAJES = 'Ningún pasaje de los Espacios copiados se parece lo bastante a la consulta. No inventes: dilo, y ofrece buscar con conexión.';
export const RAG_ARCHIVO_AUSENTE = 'Ese archivo no está copiado en este equipo. Con conexión se puede descargar.';
export const RAG_NINGUNO_RESPONDE = 'No se pudo buscar en ningún Espacio de este equipo: ';

export function createRagPack({ sync, servidor } = {}) {
  if (!sync) return [];
  const base = () => texto(typeof servidor === 'function' ? servidor() : servidor);
  const usables = async () => {
    const e = await sync.estado();
    const lista = esObjeto(e) && Array.isArray(e.espacios) ? e.espacios : [];
    return lista.filter((s) => esObjeto(s) && s.estado === 'listo');
  };

  const espacios = herramienta('rag.espacios',
    'Lista los Espacios de conocimiento de la organización que están COPIADOS en este equipo y se pueden consultar sin conexión. Úsalo antes de rag.buscar si no sabes en cuál buscar, o para responder «¿qué documentación tengo disponible?».',
    {}, [], async () => {
      try {
        const u = await usables();
        if (!u.length) return { ok: true, espacios: [], nota: RAG_SIN_ESPACIOS_NOTA };
        return { ok: true, espacios: u.map((s) => ({ id: s.id, nombre: s.nombre, fragmentos: s.trozos })) };
      } catch (e) {
        return falloEntorno(e);
      }
    }, { pack: 'rag', risk: 'safe', describe: () => 'Ver qué Espacios hay en este equipo' });

  const buscar = herramienta('rag.buscar',
    'Busca pasajes en los documentos de un Espacio de la organización, en la copia de ESTE equipo y sin conexión. Devuelve los fragmentos más relevantes con el archivo y la página de donde salen, para que puedas citarlos. Si no indicas espacio_id, busca en todos los que estén copiados aquí.',
    {
      consulta: { type: 'string', description: 'Lo que se busca, en lenguaje natural.' },
      espacio_id: { type: 'string', description: 'Id del Espacio (de rag.espacios). Opcional.' },
      k: { type: 'integer', description: 'Cuántos pasajes traer (por defecto los que fije la organización).' },
    }, ['consulta'], async (args) => {
      const a = args || {};
      let u;
      try { u = await usables(); } catch (e) { return falloEntorno(e); }
      const conId = a.espacio_id !== undefined && a.espacio_id !== null && a.espacio_id !== '';
      const objetivos = conId ? u.filter((s) => String(s.id) === String(a.espacio_id)) : u;
      if (!objetivos.length) return { ok: false, error: conId ? RAG_ESPACIO_AUSENTE : RAG_SIN_ESPACIOS, error_class: 'not_found' };
      const fragmentos = [];
      const noDisponibles = [];
      for (const s of objetivos) {
        try {
          const r = await sync.buscar(base(), s.id, texto(a.consulta), { k: a.k });
          for (const f of esObjeto(r) && Array.isArray(r.fragmentos) ? r.fragmentos : []) {
            fragmentos.push({ ...f, espacio_id: s.id, espacio: s.nombre });
          }
        } catch (e) {
          noDisponibles.push({ espacio_id: s.id, espacio: s.nombre, no_disponible: mensaje(e) });
        }
      }
      // Nothing was searched at all: that is a failure, not "no passage resembles the query".
      if (noDisponibles.length === objetivos.length) {
        return {
          ok: false, error: RAG_NINGUNO_RESPONDE + noDisponibles[0].no_disponible, error_class: 'environment',
          no_disponibles: noDisponibles,
        };
      }
      const puntaje = (f) => (typeof f.score === 'number' && Number.isFinite(f.score) ? f.score : 0);
      fragmentos.sort((x, y) => puntaje(y) - puntaje(x));
      const k = typeof a.k === 'number' && Number.isFinite(a.k) && a.k ? a.k : 6;
      const r = { ok: true, fragmentos: fragmentos.slice(0, Math.max(1, Math.min(k, 12))), origen: ORIGEN_LOCAL };
      if (!fragmentos.length) r.nota = RAG_SIN_PASAJES;
      if (noDisponibles.length) r.no_disponibles = noDisponibles;
      return r;
    }, {
      pack: 'rag', risk: 'safe',
      describe: (a) => 'Buscar «' + texto(a && a.consulta).slice(0, 60) + '» en los Espacios de este equipo',
    });

  const abrir = herramienta('rag.abrir',
    'Abre un documento de un Espacio desde la copia de este equipo y devuelve su contenido en base64. Úsalo cuando necesites el archivo entero y no solo el pasaje que devolvió rag.buscar — por ejemplo para adjuntarlo o convertirlo.',
    {
      espacio_id: { type: 'string', description: 'Id del Espacio.' },
      file_id: { type: 'string', description: 'Id del archivo (viene en los resultados de rag.buscar).' },
    }, ['espacio_id', 'file_id'], async (args) => {
      const a = args || {};
      try {
        const b64 = await sync.abrir(base(), a.espacio_id, a.file_id);
        if (b64 === null || b64 === undefined || b64 === '') return { ok: false, error: RAG_ARCHIVO_AUSENTE, error_class: 'not_found' };
        return { ok: true, contenido_b64: b64, origen: ORIGEN_LOCAL };
      } catch (e) {
        return falloEntorno(e);
      }
    }, { pack: 'rag', risk: 'safe', describe: () => 'Abrir un documento del Espacio' });

  return [espacios, buscar, abrir];
}

// ── camara (phone) ────────────────────────────────────────────────────────────────────────────────────
export function createCamaraPack({ camaraApi, policy = null } = {}) {
  if (!camaraApi) return [];
  return [herramienta('camara.documento',
    'Pide a la PERSONA que fotografíe un documento con la cámara de su teléfono y devuelve el texto que se lea en él. Úsalo cuando lo que necesitas está en papel: un contrato firmado, una factura, un tablero. La foto la toma la persona: tú no puedes abrir la cámara por tu cuenta. El texto viene del OCR del propio aparato, así que puede traer erratas — dilo si algo no cuadra.',
    {
      motivo: { type: 'string', description: 'Qué necesitas ver, en una frase. Se le muestra a la persona antes de abrir la cámara: «la última página del contrato», «la factura completa».' },
    }, ['motivo'], async (args) => {
      if (policy && !policy.packAllowed('camara')) {
        return { ok: false, error: 'la cámara no está habilitada en este equipo', error_class: 'permission' };
      }
      try {
        const r = await camaraApi.capturar(texto(args && args.motivo).slice(0, 120));
        if (!esObjeto(r) || r.cancelado || r.cancelada || r.cancelled) {
          return { ok: false, error: 'la persona no tomó la foto', error_class: 'user_abort' };
        }
        const t = typeof r.texto === 'string' ? r.texto : '';
        return {
          ok: true, texto: t, procedencia: 'ocr-local',
          aviso: t ? 'Texto leído por el OCR del teléfono: puede traer erratas.' : 'No se pudo leer texto en la foto.',
          archivo: r.archivo ?? null,
        };
      } catch (e) {
        return falloEntorno(e);
      }
    }, { pack: 'camara', risk: 'safe', describe: (a) => 'Fotografiar: ' + (texto(a && a.motivo) || 'un documento') })];
}

// ── compartir (phone) ─────────────────────────────────────────────────────────────────────────────────
export const COMPARTIR_FUERA = 'Esa ruta está fuera de las carpetas permitidas de este equipo.';

export function createCompartirPack({ documentoApi, policy = null, scopes = [], home = null } = {}) {
  if (!documentoApi) return [];
  return [herramienta('compartir.archivo',
    'Abre la hoja de COMPARTIR del teléfono con un archivo que está en el aparato, para que la persona lo mande a donde quiera: correo, WhatsApp, Archivos, otra aplicación. Úsalo cuando acabes de fabricar un documento y la persona necesite sacarlo del teléfono. No elige destinatario: lo elige ella en la hoja del sistema. Para solo MIRARLO sin mandarlo, la bandeja de entregables ya tiene «Ver».',
    { path: { type: 'string', description: 'Ruta del archivo en el aparato.' } }, ['path'], async (args) => {
      if (policy && !policy.packAllowed('compartir')) {
        return { ok: false, error_class: 'permission', error: 'Tu organización no habilitó compartir desde este equipo.' };
      }
      const r = resolveInScope(texto(args && args.path), scopes, home);
      // Sensitive files are never shared, even with the person's confirmation.
      if (!r.ok || isSensitivePath(r.path)) return { ok: false, error_class: 'permission', error: COMPARTIR_FUERA };
      try {
        const a = await documentoApi.compartir(r.path);
        if (!esObjeto(a) || !a.ok) {
          return {
            ok: false, error_class: 'environment',
            error: 'No se pudo abrir la hoja de compartir: ' + ((esObjeto(a) && a.error) || 'sin detalle'),
          };
        }
        return { ok: true, hecho_en: 'equipo', abierto: true, path: r.path, aviso: 'Se abrió la hoja de compartir del teléfono. Elige a dónde va.' };
      } catch (e) {
        return { ok: false, error_class: 'environment', error: `No se pudo compartir: ${mensaje(e)}` };
      }
    }, { pack: 'compartir', risk: 'outbound', describe: (a) => 'Compartir ' + texto(a && a.path) + ' desde el teléfono' })];
}
