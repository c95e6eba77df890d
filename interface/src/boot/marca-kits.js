// Brand kits: a kit named by the model found on the gateway, and a kit's template put on disk by the
// native side, so only its path ever reaches the document commands.
import { extensionDe } from '../packs/ooxml.js';

export const SIN_DISCO_PLANTILLAS = 'este equipo no puede guardar plantillas en su disco';
export const REINTENTO_MS = 60000;

const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));
const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// "{kit id letters and digits}_{kind}_{seal}": the seal changes when the kit's template is updated.
export function clavePlantilla(kitId, kind, metaTipo) {
  const id = String(kitId ?? '').replace(/[^A-Za-z0-9]/g, '');
  const digitos = String((esObjeto(metaTipo) && metaTipo.updated_at) || '').replace(/\D/g, '').slice(0, 14);
  return `${id}_${kind}_${digitos || 'v0'}`;
}

export function createMarcaKits({ transport, cachePlantillas, ooxmlApi = null, estado, ahora = () => Date.now() } = {}) {
  const cache = cachePlantillas || new Map();
  const leerEstado = () => (typeof estado === 'function' ? estado() || {} : {});

  async function resolverKit(nombre) {
    try {
      const r = await transport.brand(nombre);
      if (!r || !r.marca) return null;
      return {
        marca: r.marca, kitId: r.kit_id,
        plantillas: Array.isArray(r.plantillas) ? r.plantillas : [],
        meta: esObjeto(r.plantillas_meta) ? r.plantillas_meta : {},
      };
    } catch {
      return null;
    }
  }

  async function plantillaDe(kind, kitId, disponibles, meta) {
    const e = leerEstado();
    const id = kitId || e.marcaKitId;
    const lista = disponibles || e.marcaPlantillas || [];
    if (!id || !Array.isArray(lista) || !lista.includes(kind)) return null;
    const metas = meta || e.marcaMeta || {};
    const metaTipo = esObjeto(metas) && esObjeto(metas[kind]) ? metas[kind] : {};
    const clave = clavePlantilla(id, kind, metaTipo);
    const previo = cache.get(clave);
    if (previo && (previo.ruta || (typeof previo.reintentar_tras === 'number' && ahora() < previo.reintentar_tras))) return previo;
    const source = metaTipo.source ?? null;
    let registro;
    try {
      if (!ooxmlApi || typeof ooxmlApi.baseAsegurar !== 'function') throw new Error(SIN_DISCO_PLANTILLAS);
      const { url, token } = await transport.plantillaUrl(id, kind);
      const r = await ooxmlApi.baseAsegurar(clave, url, token, extensionDe(kind));
      registro = { ruta: r.ruta, origen: r.origen, source, motivo: null };
    } catch (err) {
      registro = { ruta: null, motivo: mensaje(err), source, reintentar_tras: ahora() + REINTENTO_MS };
    }
    cache.set(clave, registro);
    return registro;
  }

  return { resolverKit, plantillaDe };
}
