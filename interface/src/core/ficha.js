// An agent's sheet crossed with what this device really has now, not at best.
import { existeEnEsteCuerpo, nombreDelCuerpo } from './cuerpo.js';

export const NOMBRES_PACK = Object.freeze({
  files: 'Archivos de tu equipo', office: 'Microsoft Office', apps: 'Aplicaciones del escritorio', clipboard: 'Portapapeles',
  terminal: 'Terminal', git: 'Git', docker: 'Docker', db: 'Bases de datos', mcp: 'Servidores MCP', taller: 'Taller de documentos',
});
export const AYUDA = Object.freeze({
  mcpParado: 'Está instalado pero no responde. Se reintenta solo; si sigue así, reinicia ZOVA.',
  mcpFalta: 'Tu organización tiene que aprobar e instalar este servidor en tu equipo.',
  office: 'No se detectó Office en este equipo. Los documentos se fabricarán en el Taller.',
  noHabilitado: 'Tu organización no habilitó esta capacidad en tu equipo.',
  noExiste: (cuerpo) => `Esto no existe en un ${cuerpo}. En tu computador sí.`,
});

const txt = (v) => (v === undefined || v === null ? '' : String(v));

export function nombreRequisito(req, nombresMcp = {}) {
  const r = txt(req);
  if (r.startsWith('pack:')) {
    const k = r.slice(5);
    return Object.prototype.hasOwnProperty.call(NOMBRES_PACK, k) ? NOMBRES_PACK[k] : k;
  }
  if (r.startsWith('mcp:')) {
    const k = r.slice(4);
    const dado = nombresMcp && Object.prototype.hasOwnProperty.call(nombresMcp, k) ? nombresMcp[k] : null;
    return dado ? txt(dado) : k;
  }
  return r;
}

export function disponibilidad(requiere, { declarados = [], mcp = null, clase = null, nombresMcp = {} } = {}) {
  const packs = new Set((Array.isArray(declarados) ? declarados : []).map(txt));
  const servidores = Array.isArray(mcp) ? mcp : [];
  const cuerpo = clase === 'movil' ? 'movil' : 'escritorio';
  return (Array.isArray(requiere) ? requiere : []).map((req) => {
    const r = txt(req);
    const nombre = nombreRequisito(r, nombresMcp);
    if (r.startsWith('mcp:')) {
      const s = servidores.find((x) => x && txt(x.key) === r.slice(4));
      if (!s) return { req: r, nombre, estado: 'falta', ayuda: AYUDA.mcpFalta };
      return s.corriendo ? { req: r, nombre, estado: 'ok', ayuda: null } : { req: r, nombre, estado: 'parado', ayuda: AYUDA.mcpParado };
    }
    const pack = r.startsWith('pack:') ? r.slice(5) : r;
    const existe = existeEnEsteCuerpo(cuerpo, pack);
    if (packs.has(pack)) return { req: r, nombre, estado: 'ok', existe, ayuda: null };
    let ayuda = AYUDA.noHabilitado;
    if (!existe) ayuda = AYUDA.noExiste(nombreDelCuerpo(cuerpo));
    else if (pack === 'office') ayuda = AYUDA.office;
    return { req: r, nombre, estado: 'falta', existe, ayuda };
  });
}

export function resumenDisponibilidad(items) {
  const lista = Array.isArray(items) ? items : [];
  if (!lista.length) return { tono: 'ok', texto: 'No necesita nada especial de tu equipo.' };
  const faltan = lista.filter((i) => i.estado !== 'ok').length;
  if (!faltan) return { tono: 'ok', texto: 'Todo lo que necesita está listo en tu equipo.' };
  if (faltan === lista.length) return { tono: 'err', texto: 'Nada de lo que necesita está disponible aquí ahora mismo.' };
  return { tono: 'warn', texto: `${faltan} de ${lista.length} cosas que necesita no están disponibles.` };
}

export const adviertePreElección = (items) => Array.isArray(items) && items.length > 0 && items.every((i) => i.estado !== 'ok');

export function textoTrayectoria(t) {
  const n = Number(t && t.conversaciones) || 0;
  if (n <= 0) return 'Todavía no han trabajado juntos.';
  if (n === 1) return 'Han trabajado juntos en 1 conversación.';
  return `Han trabajado juntos en ${n} conversaciones.`;
}
