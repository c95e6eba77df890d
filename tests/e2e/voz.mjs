// The end-to-end helper's voice orders and checks: the gateway's voice routes, speech written into the
// sound server's pipe source, and what reached its null sink (the recording of the sink's monitor).
//   node ayudante.mjs voz <mp3>…                  turns the organisation's voice on: dictation, a narration made of
//                                                  the recordings given one after another, a one-leg turn
//   node ayudante.mjs hablar <fifo> <seconds>     speech-like 16 kHz PCM into the pipe source
//   node ayudante.mjs sonido <from byte> <seconds> [program [streams before]]   waits for sound in the sink after a
//                                                  mark; with a program, from a stream of it not among those before
// Environment: PULSE_SERVER (pactl asks the test's server who is playing).
import fs from 'node:fs';
import { execFile } from 'node:child_process';

export const DICTADO = 'Redacta el informe de la semana';
export const RESPUESTA = 'El informe de la semana está listo en tus documentos.';
const TASA = 16000;
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

// A tone under a syllable-rate envelope: what the computer's voice detection takes for speech.
export function pcmHabla(segundos) {
  const n = Math.round(segundos * TASA);
  const b = Buffer.alloc(2 * n);
  for (let i = 0; i < n; i++) {
    const t = i / TASA;
    const v = 0.4 * (0.5 + 0.5 * Math.sin(2 * Math.PI * 3 * t)) * Math.sin(2 * Math.PI * 200 * t);
    b.writeInt16LE(Math.round(v * 32767), 2 * i);
  }
  return b;
}

// The loudest 20-ms window of 16-bit samples, as RMS of full scale.
export function rmsMaximo(b) {
  const ventana = (TASA / 50) * 2;
  let max = 0;
  for (let p = 0; p + ventana <= b.length; p += ventana) {
    let s = 0;
    for (let k = p; k < p + ventana; k += 2) s += (b.readInt16LE(k) / 32768) ** 2;
    max = Math.max(max, Math.sqrt(s / (ventana / 2)));
  }
  return max;
}

// What plays into the server now: each sink input's index and program (application.name).
function quienesSuenan() {
  return new Promise((resolve) => {
    execFile('pactl', ['list', 'sink-inputs'], { timeout: 3000 }, (e, salida) => {
      if (e) return resolve([]);
      resolve(String(salida).split(/^Sink Input #/m).slice(1).map((b) => ({
        id: b.split('\n')[0].trim(), programa: (/application\.name = "([^"]*)"/.exec(b) || [])[1] || '?',
      })));
    });
  });
}

async function sonido(archivo, desde, segundos, programa, antes) {
  const fin = Date.now() + segundos * 1000;
  const vistos = new Set();
  // When a program is named, only a stream of it that was not playing before (the indexes the caller
  // saw before acting) counts, and only what sounds from its first sighting on (less 0.2 s).
  const previos = new Set(String(antes || '').split(',').filter(Boolean));
  let marca = programa ? null : Number(desde);
  let rms = 0;
  for (;;) {
    const ahora = await quienesSuenan();
    ahora.forEach((s) => vistos.add(s.programa));
    if (marca === null && ahora.some((s) => s.programa === programa && !previos.has(s.id))) {
      marca = Math.max(Number(desde), fs.statSync(archivo).size - 0.2 * TASA * 2);
    }
    if (marca !== null) {
      rms = rmsMaximo(fs.readFileSync(archivo).subarray(marca - (marca % 2)));
      if (rms > 0.01) return `sonó en el altavoz (RMS máximo ${rms.toFixed(3)}) desde ${[...vistos].join(', ') || '?'}`;
    }
    if (Date.now() > fin) {
      throw new Error(`nada sonó en el altavoz en ${segundos} s (RMS máximo ${rms.toFixed(4)}; sonaban: ${[...vistos].join(', ') || 'nadie'}`
        + `${programa ? `; se esperaba ${programa}` : ''})`);
    }
    await dormir(100);
  }
}

export const PASOS_VOZ = {
  // The dictation reached the transcription route: a WAV of speech, as long as what was spoken.
  dictado: ({ dictados }) => {
    const d = (dictados || []).at(-1);
    if (!d) return null;
    if (d.tasa !== TASA || d.canales !== 1 || d.muestras < 0.8 * TASA || d.rms < 0.05) {
      throw new Error('el dictado no trae la voz dicha: ' + JSON.stringify(d));
    }
    return `dictado recibido: ${(d.muestras / TASA).toFixed(2)} s a ${d.tasa} Hz, RMS ${d.rms.toFixed(3)}, declarado ${d.segundos} s`;
  },
  narracion: ({ log }) => {
    const n = log.find((e) => e.method === 'POST' && e.path === '/api/v1/runtime/voz/narrar');
    if (!n) return null;
    if (n.body.texto !== RESPUESTA || n.body.voz !== 'ulvo') throw new Error('narración pedida de otra cosa: ' + JSON.stringify(n.body));
    return `narración pedida con la voz ${n.body.voz}`;
  },
};

export const PANTALLAS_VOZ = {
  microfono: (v) => v.main && v.campos.mic && v.microfono && !v.microfono.disabled,
  voz: (v) => {
    const { vozUlvo: elegir, vozOirUlvo: oir } = v.campos;
    if (!v.ajustes || !elegir || !oir || !(v.ajustesSec || '').includes('Voz del asistente')) return false;
    // The sample button sits at the end of its voice's row, not under it.
    if (Math.abs(oir.y - elegir.y) > 6 || oir.x <= elegir.x) throw new Error(`el botón de la muestra no está en su fila: ${JSON.stringify({ elegir, oir })}`);
    return true;
  },
  vozElegida: (v) => v.ajustes && (v.ajustesSec || '').includes('Modo de voz'),
  grabando: (v) => v.microfono && /\bgrabando\b/.test(v.microfono.clase),
  dictado: (v) => v.main && v.entrada === DICTADO && v.microfono && !/\b(grabando|pensando)\b/.test(v.microfono.clase),
  narrada: (v) => v.main && (v.chat || '').includes(RESPUESTA),
  reescuchar: (v) => v.main && v.campos.narrPlay,
};

// Orders: each answers the line to print.
export const ORDENES_VOZ = {
  voz: async ({ pedir, args }) => {
    await pedir('POST', '/_falso/config', {
      reiniciarContadores: true,
      vozConfig: { puede_dictar: true },
      vozTranscripcion: { texto: DICTADO },
      // MP3 frames chain: recordings one after another are one longer narration.
      vozNarracion: { audio_b64: Buffer.concat(args.map((f) => fs.readFileSync(f))).toString('base64'), texto: RESPUESTA },
      mision: [[{ type: 'session', session_id: 'ses-voz' }, { type: 'delta', text: RESPUESTA }]],
    });
    return '';
  },
  hablar: async ({ a1, a2 }) => {
    fs.writeFileSync(a1, pcmHabla(Number(a2 || 1)));
    return '';
  },
  sonido: ({ a1, a2, a3, args }) => sonido(`${process.env.E2E_T}/pulse/oido.raw`, a1, Number(a2 || 20), a3, args[3]),
};
