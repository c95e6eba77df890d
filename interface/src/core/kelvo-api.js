// Client of the organisation's cloud development servers (Kelvo) through the gateway, plus the pure rules
// the screens share. No document access: usable without a page.

export const RAIZ = '/api/v1/kelvo';
export const ID_NO_VALIDO = 'Identificador de servidor no válido';

export const ETIQUETAS = Object.freeze({
  creating: 'Creando…',
  running: 'Encendido',
  stopped: 'Detenido',
  starting: 'Encendiendo…',
  stopping: 'Deteniendo…',
  resizing: 'Cambiando capacidad…',
  hibernating: 'Hibernando…',
  hibernated: 'Hibernado (arranca en 2-4 min)',
  error: 'Error',
});

export function etiqueta(estado) {
  if (estado === null || estado === undefined || estado === '') return '';
  const s = String(estado);
  return Object.hasOwn(ETIQUETAS, s) ? ETIQUETAS[s] : s;
}

export function enTransicion(estado) {
  const s = typeof estado === 'string' ? estado : '';
  return s === 'creating' || (s.endsWith('ing') && s !== 'running');
}

export function acciones(estado) {
  const s = typeof estado === 'string' ? estado : '';
  const encendido = s === 'running';
  return {
    encender: s === 'stopped' || s === 'error' || s === 'hibernated',
    apagar: encendido, reiniciar: encendido, terminal: encendido,
  };
}

// The gateway's `detail`, whatever its shape, as one readable text (never "[object Object]").
export function textoDeDetalle(d) {
  if (typeof d === 'string') return d;
  if (Array.isArray(d)) {
    const partes = d.map((x) => (typeof x === 'string' ? x : x && typeof x.msg === 'string' ? x.msg : '')).filter(Boolean);
    return partes.length ? partes.join(', ') : null;
  }
  if (d && typeof d === 'object' && typeof d.message === 'string' && d.message) return d.message;
  return null;
}

export class ErrorKelvo extends Error {
  constructor(message, status) {
    super(message);
    this.name = 'ErrorKelvo';
    this.status = status;
  }
}

// One path segment: an empty, "." or ".." identifier (also when percent-encoded) would climb the route.
export function segmento(valor) {
  const s = valor === null || valor === undefined ? '' : String(valor);
  let claro = s;
  try { claro = decodeURIComponent(s); } catch { /* not percent-encoded text: kept as it is */ }
  if (claro === '' || claro === '.' || claro === '..' || s.trim() === '') throw new ErrorKelvo(ID_NO_VALIDO, 0);
  return encodeURIComponent(s);
}

export function createKelvo({ transport } = {}) {
  async function llamar(ruta, opciones = {}) {
    const res = await transport.authed(RAIZ + ruta, opciones);
    if (res.status === 204) return null;
    if (!res.ok) {
      let detalle;
      try { detalle = textoDeDetalle(JSON.parse(await res.text())?.detail); } catch { detalle = null; }
      throw new ErrorKelvo(detalle || 'Error ' + res.status, res.status);
    }
    const t = await res.text();
    return t ? JSON.parse(t) : null;
  }
  const get = (r) => llamar(r, { method: 'GET' });
  const post = (r) => llamar(r, { method: 'POST' });
  const enc = encodeURIComponent;

  return {
    async catalogo() {
      const j = (await get('/catalog')) || {};
      return {
        habilitado: j.enabled === true,
        terminal: !!(j.capabilities && j.capabilities.terminal === true),
        tamanos: Array.isArray(j.flavors) ? j.flavors : [],
      };
    },
    servidores: () => get('/environments'),
    flota: () => get('/metrics/fleet'),
    alertas: () => get('/alerts'),
    async historia(id, rango = 3600, rol = 'host') {
      return get(`/environments/${segmento(id)}/metrics?range_s=${enc(String(rango))}&role=${enc(String(rol))}`);
    },
    async enVivo(id, ventana = 900) {
      return get(`/environments/${segmento(id)}/metrics/live?window=${enc(String(ventana))}`);
    },
    async energia(id, accion) {
      if (accion !== 'start' && accion !== 'stop') throw new ErrorKelvo('Acción no válida', 0);
      return post(`/environments/${segmento(id)}/${accion}`);
    },
    terminales: () => get('/terminales'),
    async boletoDeTerminal(id, tema) {
      return post(`/environments/${segmento(id)}/terminal-ticket` + (tema ? '?tema=' + enc(String(tema)) : ''));
    },
  };
}
