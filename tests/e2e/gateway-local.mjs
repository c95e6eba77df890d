// The project's local gateway for trying the whole road on one machine (scripts/arrancar.sh): the
// fake gateway of the tests on 127.0.0.1 over TLS, one person, a signed policy allowing the files pack on
// ~/Documents, and a chat turn that lists the person's ~/Documents on this device and answers with what
// it found. Prints the address on its first line once it listens.
//   node gateway-local.mjs --llave POLICY-KEY.pem --tls-cert CERT.pem --tls-key KEY.pem [--port N]
import fs from 'node:fs';
import { crearGatewayFalso } from '../../interface/tests/gateway-falso.js';
import { politicaFirmada } from './politica-prueba.mjs';

export const PERSONA = { correo: 'ana@ejemplo.com', clave: 'secreta', codigo: '654321' };

const arg = (n) => {
  const i = process.argv.indexOf(n);
  return i >= 0 ? process.argv[i + 1] : null;
};

// What the device sent back for the listing, said in one sentence.
export function respuestaListado(cuerpo) {
  const r = ((cuerpo && cuerpo.tool_results) || []).find((x) => x && x.name === 'files.list_dir');
  const res = r && r.result;
  if (!res || res.ok === false) {
    return `No pude ver tu carpeta Documentos: ${(res && res.error) || 'sin respuesta del equipo'}.`;
  }
  const nombres = (res.entries || []).map((e) => e.name).filter(Boolean);
  if (!nombres.length) return 'Tu carpeta Documentos está vacía.';
  const muestra = nombres.slice(0, 10).join(', ');
  const resto = nombres.length > 10 ? ` y ${nombres.length - 10} más` : '';
  return `En tu carpeta Documentos hay ${nombres.length} elemento${nombres.length === 1 ? '' : 's'}: ${muestra}${resto}.`;
}

async function main() {
  const tls = { cert: fs.readFileSync(arg('--tls-cert')), key: fs.readFileSync(arg('--tls-key')) };
  const gw = await crearGatewayFalso({ tls, port: Number(arg('--port') || 0) });
  gw.usuarios = {
    [PERSONA.correo]: {
      password: PERSONA.clave, otp: PERSONA.codigo,
      perfil: { full_name: 'Ana Pérez', email: PERSONA.correo, role: 'member', permissions: [], tenant: { display_name: 'Ejemplo SA' } },
    },
  };
  gw.politicaTexto = politicaFirmada(arg('--llave'));
  // Dictation is allowed: the microphone button shows (disabled where the computer has no microphone).
  // Whatever is dictated comes back as the question of the turn below; an answer is "narrated" with a
  // recorded clip of the application, as no speech service runs here.
  gw.vozConfig = { puede_dictar: true };
  gw.vozTranscripcion = { texto: 'Qué hay en mis documentos' };
  gw.vozNarracion = { audio_b64: fs.readFileSync(new URL('../../interface/voz/ulvo/fin-01.mp3', import.meta.url)).toString('base64') };
  // Every turn: first leg asks this device for the listing, the second answers from its result.
  gw.mision = (n, cuerpo) => (n % 2 === 0
    ? { eventos: [{ type: 'session', session_id: 'ses-local' },
      { type: 'ui', calls: [{ id: `c${n}`, name: 'files.list_dir', arguments: { path: '~/Documents' } }] }] }
    : { eventos: [{ type: 'delta', text: respuestaListado(cuerpo) }] });
  process.stdout.write(gw.url + '\n');
  const fin = () => gw.cerrar().then(() => process.exit(0));
  process.on('SIGTERM', fin);
  process.on('SIGINT', fin);
}

if (process.argv[1] && fs.realpathSync(process.argv[1]) === fs.realpathSync(new URL(import.meta.url).pathname)) main();
