// The least of the WebSocket protocol a test server needs: the opening handshake and the frames (server
// frames unmasked, client frames masked). Enough for terminal sockets on loopback; no extensions.
import crypto from 'node:crypto';

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';

// The offered subprotocols of an upgrade request, in order.
export const protocolosOfrecidos = (req) => String(req.headers['sec-websocket-protocol'] || '')
  .split(',').map((x) => x.trim()).filter(Boolean);

// Answers the handshake, choosing `protocolo`.
export function aceptar(req, sock, protocolo) {
  const acepta = crypto.createHash('sha1').update(req.headers['sec-websocket-key'] + GUID).digest('base64');
  sock.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n'
    + `Sec-WebSocket-Accept: ${acepta}\r\n` + (protocolo ? `Sec-WebSocket-Protocol: ${protocolo}\r\n` : '') + '\r\n');
}

export function rechazar(sock, status, texto) {
  sock.end(`HTTP/1.1 ${status} ${texto}\r\nConnection: close\r\nContent-Length: 0\r\n\r\n`);
}

// One server frame: opcode 1 text, 2 bytes, 8 close.
export function trama(opcode, datos) {
  const d = Buffer.isBuffer(datos) ? datos : Buffer.from(String(datos), 'utf8');
  const n = d.length;
  let cab;
  if (n < 126) cab = Buffer.from([0x80 | opcode, n]);
  else if (n < 65536) cab = Buffer.from([0x80 | opcode, 126, n >> 8, n & 0xff]);
  else {
    cab = Buffer.alloc(10);
    cab[0] = 0x80 | opcode;
    cab[1] = 127;
    cab.writeBigUInt64BE(BigInt(n), 2);
  }
  return Buffer.concat([cab, d]);
}

// The complete client frames of a buffer, unmasked, and what is left of it.
export function leerTramas(buf) {
  const out = [];
  let i = 0;
  while (buf.length - i >= 2) {
    const op = buf[i] & 0x0f;
    let n = buf[i + 1] & 0x7f;
    let p = i + 2;
    if (n === 126) { if (buf.length - p < 2) break; n = buf.readUInt16BE(p); p += 2; } else if (n === 127) { if (buf.length - p < 8) break; n = Number(buf.readBigUInt64BE(p)); p += 8; }
    if (buf.length - p < 4 + n) break;
    const mascara = buf.subarray(p, p + 4);
    const datos = Buffer.from(buf.subarray(p + 4, p + 4 + n));
    for (let k = 0; k < n; k++) datos[k] ^= mascara[k % 4];
    out.push({ op, datos });
    i = p + 4 + n;
  }
  return { tramas: out, resto: buf.subarray(i) };
}

// Calls `alTrama` with every client frame as it completes; a close frame is answered and ends the socket.
export function escucharTramas(sock, alTrama) {
  let buf = Buffer.alloc(0);
  sock.on('data', (c) => {
    const r = leerTramas(Buffer.concat([buf, c]));
    buf = Buffer.from(r.resto);
    for (const f of r.tramas) {
      if (f.op === 8) { sock.end(trama(8, Buffer.alloc(0))); return; }
      alTrama(f);
    }
  });
  sock.on('error', () => {});
}
