// The project's local gateway for trying the whole road on one machine (scripts/arrancar.sh): the
// fake gateway of the tests on 127.0.0.1 over TLS, one person, a signed policy allowing the files and
// office packs on ~/Documents and ~/Desktop, a stand-in agent that answers every question (the empty
// state's suggestions each with their own tool calls, see guiones-local.mjs) and keeps the conversations
// for the history, an empty list of document spaces, and one cloud development server whose terminal (a
// wss: socket on the same port) echoes what is typed. Once it listens it prints four lines: its address, the
// person's e-mail, password and one-time code.
//   node gateway-local.mjs --llave POLICY-KEY.pem --tls-cert CERT.pem --tls-key KEY.pem [--port N] [--estado FILE]
// With --estado, what a person did that the next run needs (the enrolled devices, the sessions signed in,
// the conversations, the person's password and code) is kept in FILE, so a second run finds its session,
// device and history still valid. Tokens are kept only as SHA-256 digests.
import fs from 'node:fs';
import path from 'node:path';
import crypto from 'node:crypto';
import { crearGatewayFalso } from '../../interface/tests/gateway-falso.js';
import { servirKelvo, SERVIDORES_EJEMPLO } from '../../interface/tests/kelvo-falso.js';
import { servirEspejo } from '../../interface/tests/espejo-falso.js';
import { politicaFirmada } from './politica-prueba.mjs';
import { crearConversaciones, DOCUMENTOS, ESCRITORIO } from './guiones-local.mjs';

export const PERSONA = { correo: 'ana@ejemplo.com', clave: 'secreta', codigo: '654321' };

// A kept run signs in with a password and code of its own, made at its first start: on a shared computer
// another user cannot open this person's trial (and read its conversations) with a password known to all.
export function personaDe(estado) {
  const p = estado && estado.persona;
  if (p && typeof p.clave === 'string' && /^\d{6}$/.test(String(p.codigo))) return { correo: PERSONA.correo, clave: p.clave, codigo: String(p.codigo) };
  return {
    correo: PERSONA.correo,
    clave: crypto.randomBytes(6).toString('base64url').replace(/[-_]/g, 'x').toLowerCase(),
    codigo: String(crypto.randomInt(0, 1e6)).padStart(6, '0'),
  };
}
export const PUERTO_OCUPADO = (p) => `el puerto ${p} ya está en uso (¿hay otra prueba local abierta?). `
  + 'Ciérrala, o elige otro puerto con ZOVA_PUERTO_LOCAL=….';

const digest = (t) => crypto.createHash('sha256').update(String(t)).digest('hex');

// A set of tokens that holds only their digests: what is written to disk cannot be replayed.
export class Fichas extends Set {
  has(t) { return super.has(digest(t)); }
  add(t) { return super.add(digest(t)); }
  delete(t) { return super.delete(digest(t)); }
  cargar(digests) {
    for (const d of Array.isArray(digests) ? digests : []) if (/^[0-9a-f]{64}$/.test(d)) super.add(d);
    return this;
  }
  digests() { return [...super.values()]; }
}

export function leerEstado(ruta) {
  if (!ruta) return {};
  try {
    const e = JSON.parse(fs.readFileSync(ruta, 'utf8'));
    return e && typeof e === 'object' ? e : {};
  } catch {
    // Missing or unreadable: the run starts afresh.
    return {};
  }
}

export function estadoDe(gw) {
  return {
    persona: gw.persona,
    dispositivos: [...gw.dispositivos.values()],
    accesos: gw.accesos.digests(), refrescos: gw.refrescos.digests(), refrescosUsados: gw.refrescosUsados.digests(),
    sesiones: gw.sesiones,
  };
}

// Whole or nothing, readable by this user only.
export function guardarEstado(ruta, estado) {
  fs.mkdirSync(path.dirname(ruta), { recursive: true, mode: 0o700 });
  const tmp = `${ruta}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(estado), { mode: 0o600 });
  fs.renameSync(tmp, ruta);
}

// The gateway of the local trial, on `port` (0: any free one), with what `estado` kept from an earlier run.
export async function crearGatewayLocal({ tls, llave, port = 0, estado = {}, persona = PERSONA, ahora } = {}) {
  const gw = await crearGatewayFalso({ tls, port, control: false });
  gw.persona = persona;
  gw.usuarios = {
    [persona.correo]: {
      password: persona.clave, otp: persona.codigo,
      perfil: { full_name: 'Ana Pérez', email: persona.correo, role: 'member', permissions: [], tenant: { display_name: 'Ejemplo SA' } },
    },
  };
  for (const d of Array.isArray(estado.dispositivos) ? estado.dispositivos : []) if (d && d.id) gw.dispositivos.set(d.id, d);
  gw.accesos = new Fichas().cargar(estado.accesos);
  gw.refrescos = new Fichas().cargar(estado.refrescos);
  gw.refrescosUsados = new Fichas().cargar(estado.refrescosUsados);
  gw.sesiones = Array.isArray(estado.sesiones) ? estado.sesiones.filter((s) => s && s.id) : [];
  gw.politicaTexto = politicaFirmada(llave, { carpetas: [DOCUMENTOS, ESCRITORIO] });
  gw.kelvo = servirKelvo(gw, structuredClone(SERVIDORES_EJEMPLO));
  // No document spaces here: the settings list them as none, and nothing is copied.
  gw.espejo = servirEspejo(gw, { lista: [] });
  // Dictation is allowed: the microphone button shows (disabled where the computer has no microphone).
  // Whatever is dictated comes back as the question of a turn; an answer is "narrated" with a recorded clip
  // of the application, as no speech service runs here.
  gw.vozConfig = { puede_dictar: true };
  gw.vozTranscripcion = { texto: 'Qué hay en mis documentos' };
  gw.vozNarracion = { audio_b64: fs.readFileSync(new URL('../../interface/voz/ulvo/fin-01.mp3', import.meta.url)).toString('base64') };
  const conversaciones = crearConversaciones({ sesiones: gw.sesiones, ...(ahora ? { ahora } : {}) });
  gw.mision = (n, cuerpo) => conversaciones.leg(cuerpo);
  return gw;
}

const arg = (n) => {
  const i = process.argv.indexOf(n);
  return i >= 0 ? process.argv[i + 1] : null;
};

async function main() {
  const rutaEstado = arg('--estado');
  const port = Number(arg('--port') || 0);
  const estado = leerEstado(rutaEstado);
  let gw;
  try {
    gw = await crearGatewayLocal({
      tls: { cert: fs.readFileSync(arg('--tls-cert')), key: fs.readFileSync(arg('--tls-key')) },
      llave: arg('--llave'), port, estado, persona: rutaEstado ? personaDe(estado) : PERSONA,
    });
  } catch (e) {
    process.stderr.write((e && e.code === 'EADDRINUSE' ? PUERTO_OCUPADO(port) : String(e && e.message)) + '\n');
    process.exit(2);
  }
  let guardado = '';
  const guardar = () => {
    if (!rutaEstado) return;
    const e = estadoDe(gw);
    const t = JSON.stringify(e);
    if (t === guardado) return;
    try {
      guardarEstado(rutaEstado, e);
      guardado = t;
    } catch (err) {
      process.stderr.write(`no se pudo guardar el estado del gateway local: ${err.message}\n`);
    }
  };
  guardar();
  // Every second, and on the way out: a sign-in or a conversation is never more than a second from disk.
  // Nothing here reads the request log, which would otherwise hold every password and token of the run.
  const cada = setInterval(() => { gw.log.length = 0; guardar(); }, 1000);
  const p = gw.persona;
  process.stdout.write([gw.url, p.correo, p.clave, p.codigo].join('\n') + '\n');
  const fin = () => { clearInterval(cada); guardar(); gw.cerrar().then(() => process.exit(0)); };
  for (const s of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(s, fin);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(new URL(import.meta.url).pathname)) main();
