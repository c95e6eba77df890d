// The cloud development servers on the fake gateway: catalogue, servers, fleet, open terminals, switching,
// single-use terminal tickets, and the terminal socket itself (wss: when the gateway serves TLS). The socket
// admits only a ticket just issued, offered as the second subprotocol; it opens the session, greets, and
// echoes what it receives as a tiny shell would (each character, then "eco: <line>" on Enter).
//
// modelo: {catalogo (the /catalog answer), servidores (environments), flota (fleet readings), terminales
//          (open terminal sessions), boleto403 (the ticket route answers 403)}
import crypto from 'node:crypto';
import { aceptar, escucharTramas, protocolosOfrecidos, rechazar, trama } from './ws-falso.js';

export const PROTOCOLO_TERMINAL = 'zova.term.v1';
export const RUTA_SOCKET = '/api/v1/kelvo/terminal/';
const VIDA_BOLETO_MS = 60 * 1000;

// The organisation's cloud development servers: one switched on with a reading, one switched off.
export const SERVIDORES_EJEMPLO = {
  servidores: [
    { id: 'env-e2e', slug: 'srv-e2e', name: 'Servidor E2E', status: 'running', flavor_code: 'm2', region: 'bog', connectivity: 'ok',
      last_heartbeat_at: new Date().toISOString() },
    { id: 'env-apagado', slug: 'srv-apagado', name: 'Pruebas nocturnas', status: 'stopped', flavor_code: 's1', region: 'bog' },
  ],
  flota: [{ slug: 'srv-e2e', cpu_pct: 12.5, mem_pct: 40, mem_used_bytes: 1.6e9, mem_limit_bytes: 4e9, disk_used_bytes: 9e9,
    disk_total_bytes: 4e10, net_rx_rate: 2048, net_tx_rate: 512 }],
};

export const saludo = (nombre) => `${nombre} · Open Code\r\n$ `;

export function servirKelvo(gw, modelo = {}) {
  const k = {
    catalogo: { enabled: true, capabilities: { terminal: true }, flavors: [] },
    servidores: [], flota: [], terminales: [], boleto403: false,
    ...modelo,
    // ticket → {env, hasta, usado}
    boletos: new Map(),
    // One entry per admitted socket: {url, protocolos, env, recibido (text typed), controles (JSON frames)}.
    sockets: [],
    rechazados: [],
  };
  const envDe = (id) => k.servidores.find((e) => String(e.id) === id) || null;

  // Answers [status, body] for a route under /api/v1/kelvo, or null.
  k.responder = (metodo, url) => {
    const p = url.pathname.slice('/api/v1/kelvo'.length);
    if (metodo === 'GET' && p === '/catalog') return [200, k.catalogo];
    if (metodo === 'GET' && p === '/environments') return [200, k.servidores];
    if (metodo === 'GET' && p === '/metrics/fleet') return [200, { machines: k.flota }];
    if (metodo === 'GET' && p === '/alerts') return [200, []];
    if (metodo === 'GET' && p === '/terminales') return [200, { terminales: k.terminales }];
    const m = /^\/environments\/([^/]+)\/(metrics|metrics\/live|start|stop|terminal-ticket)$/.exec(p);
    if (!m) return null;
    const env = envDe(decodeURIComponent(m[1]));
    if (!env) return [404, { detail: 'Ese servidor no existe' }];
    const accion = m[2];
    if (metodo === 'GET' && accion === 'metrics') return [200, { points: [] }];
    if (metodo === 'GET' && accion === 'metrics/live') {
      const lectura = k.flota.find((x) => x.slug === env.slug) || null;
      return [200, { current: { host: lectura }, heartbeat_age_s: 2, stale: false }];
    }
    if (metodo === 'POST' && (accion === 'start' || accion === 'stop')) {
      env.status = accion === 'start' ? 'running' : 'stopped';
      return [200, env];
    }
    if (metodo === 'POST' && accion === 'terminal-ticket') {
      if (k.boleto403) return [403, { detail: 'La terminal no está habilitada' }];
      const boleto = crypto.randomBytes(18).toString('hex');
      k.boletos.set(boleto, { env: String(env.id), hasta: Date.now() + VIDA_BOLETO_MS, usado: false });
      return [200, {
        ws_url: gw.url.replace(/^http/, 'ws') + RUTA_SOCKET + encodeURIComponent(String(env.id)),
        subprotocolo: PROTOCOLO_TERMINAL, boleto, modelo: 'kelvo-code', modelos: ['kelvo-code', 'kelvo-code-mini'],
        servidor: env.name, env_id: String(env.id), tema: url.searchParams.get('tema'),
      }];
    }
    return null;
  };

  k.servir = (req, body, res, url) => {
    const r = k.responder(req.method, url) || [404, { detail: 'ruta desconocida' }];
    res.writeHead(r[0], { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(r[1]));
  };

  // An upgrade request: answers whether it was the terminal's.
  k.actualizar = (req, sock) => {
    const url = new URL(req.url, 'https://x');
    if (!url.pathname.startsWith(RUTA_SOCKET)) return false;
    const env = decodeURIComponent(url.pathname.slice(RUTA_SOCKET.length));
    const protocolos = protocolosOfrecidos(req);
    const b = k.boletos.get(protocolos[1]);
    if (protocolos.length !== 2 || protocolos[0] !== PROTOCOLO_TERMINAL || !b || b.usado || b.hasta < Date.now() || b.env !== env) {
      k.rechazados.push({ url: req.url, protocolos });
      rechazar(sock, 401, 'Unauthorized');
      return true;
    }
    b.usado = true;
    const entrada = { url: req.url, protocolos, env, recibido: '', controles: [] };
    k.sockets.push(entrada);
    aceptar(req, sock, PROTOCOLO_TERMINAL);
    const sesion = url.searchParams.get('sesion');
    sock.write(trama(1, JSON.stringify({ t: 'abierta', sesion: sesion || `ses-${k.sockets.length}`, reenganche: !!sesion })));
    sock.write(trama(2, Buffer.from(saludo(envDe(env)?.name ?? env))));
    let linea = '';
    escucharTramas(sock, (f) => {
      if (f.op === 1) {
        try { entrada.controles.push(JSON.parse(f.datos.toString('utf8'))); } catch { /* not JSON: ignored */ }
        return;
      }
      if (f.op !== 2) return;
      const texto = f.datos.toString('utf8');
      entrada.recibido += texto;
      let salida = '';
      for (const c of texto) {
        if (c === '\r') {
          salida += `\r\neco: ${linea}\r\n$ `;
          linea = '';
        } else if (c === '\x7f') {
          if (linea) { linea = [...linea].slice(0, -1).join(''); salida += '\b \b'; }
        } else if (c >= ' ') {
          linea += c;
          salida += c;
        }
      }
      if (salida) sock.write(trama(2, Buffer.from(salida)));
    });
    return true;
  };

  k.estado = () => ({
    boletos: [...k.boletos.keys()], sockets: k.sockets, rechazados: k.rechazados,
  });
  return k;
}
