// The narrator with a fake audio element, a fake native audio bridge and a fake gateway.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createNarrador, SONIDO_DESBLOQUEO } from '../src/ui/voz/narrador.js';
import { relojFalso, tick } from './ui-fixture.js';

const CATALOGO = JSON.parse(readFileSync(new URL('../voz/catalogo.json', import.meta.url), 'utf8'));
const esperar = async (n = 8) => { for (let i = 0; i < n; i++) await tick(); };

function audioFalso() {
  const a = {
    src: '', volume: 1, error: null, onended: null, onerror: null, reproducidos: [], pausas: 0, rechazo: null,
    load() {},
    play() {
      a.reproducidos.push(a.src);
      return a.rechazo ? Promise.reject(a.rechazo) : Promise.resolve();
    },
    pause() { a.pausas++; },
    terminar() { a.onended?.(); },
  };
  return a;
}

function audioApiFalso({ nativo = true } = {}) {
  const guardados = new Map();
  let id = 0;
  let alFin = null;
  const api = {
    guardados, reproducidos: [], paradas: 0,
    async guardar(clave, b64) { guardados.set(clave, b64); },
    async leer(clave) { return guardados.get(clave) ?? null; },
    async reproducir(clave, volumen) {
      if (!nativo) return false;
      api.reproducidos.push([clave, volumen]);
      return ++id;
    },
    alTerminar(cb) { alFin = cb; },
    async parar() { api.paradas++; },
    fin(n) { alFin?.(n); },
  };
  return api;
}

function montaje({ nativo = true, narrar = null, azar = () => 0 } = {}) {
  const reloj = relojFalso();
  const a = audioFalso();
  const audioApi = audioApiFalso({ nativo });
  const avisos = [];
  const narraciones = [];
  const peticiones = [];
  const transport = {
    vozNarrar: narrar || (async (texto, voz, sid, vel, opc) => {
      peticiones.push({ texto, voz, sid, vel, ...opc });
      return { audio_b64: 'QUJD', texto };
    }),
  };
  const urls = [];
  const URLImpl = { createObjectURL: () => { urls.push('blob:' + urls.length); return urls[urls.length - 1]; }, revokeObjectURL() {} };
  const fetchImpl = async (ruta) => ({ ok: true, blob: async () => ({ ruta }) });
  const n = createNarrador({
    crearAudio: () => a, onAviso: (k, t) => avisos.push([k, t]), transport, audioApi,
    onNarracion: (x) => narraciones.push(x), azar, ahora: reloj.now,
    temporizador: { set: (f, ms) => reloj.setTimeout(f, ms), clear: (i) => reloj.clearTimeout(i) },
    fetchImpl, URLImpl,
  });
  n.configurar({ voz: 'ulvo', catalogo: CATALOGO });
  return { n, a, audioApi, avisos, narraciones, peticiones, reloj, transport };
}

test('the catalogue: 51 clips with both recordings each, and the texts given', () => {
  assert.equal(CATALOGO.clips.length, 51);
  const por = Object.fromEntries(CATALOGO.clips.map((c) => [c.id, c]));
  assert.equal(por['ack-01'].texto, 'Perfecto, te entiendo. Voy a evaluarlo.');
  assert.equal(por['arch-04'].texto, 'Ahora el segundo archivo.');
  assert.equal(por['plan-05'].texto, 'Mmm… por aquí no era. Voy a probar de otra forma.');
  assert.equal(por['fin-01'].texto, 'Ya casi está listo.');
  assert.equal(por['err-03'].texto, 'Aquí no tengo permiso. Se lo digo.');
  const grupos = {};
  for (const c of CATALOGO.clips) {
    grupos[c.disparador] = (grupos[c.disparador] || 0) + 1;
    assert.equal(c.tipo, ['turno_inicio', 'turno_largo'].includes(c.disparador) ? 'acuse' : 'susurro', c.id);
    for (const voz of ['ulvo', 'lumira']) {
      const mp3 = readFileSync(new URL(`../voz/${voz}/${c.id}.mp3`, import.meta.url));
      assert.ok(mp3.length > 500 && (mp3[0] === 0xff || mp3.subarray(0, 3).toString() === 'ID3'), `${voz}/${c.id}`);
    }
  }
  assert.deepEqual(grupos, {
    turno_inicio: 12, turno_largo: 3, plan: 4, replan: 2, pensando: 7, archivo_inicio: 6, archivo_fin: 2,
    archivo_progreso: 1, rag: 3, lee_archivo: 2, paralelo: 2, casi: 4, error: 2, permiso: 1,
  });
});

test('a young turn gets its acknowledgement only; caps of four and fourteen', async () => {
  const m = montaje();
  m.n.turnoInicio('s1', 1);
  await esperar();
  assert.equal(m.n.dichosEnTurno, 1);
  assert.match(m.a.reproducidos[0], /^blob:/, 'clips play from an in-memory address');
  assert.equal(m.a.volume, 0.8);
  m.reloj.avanzar(2000);
  assert.equal(m.n.decir('rag'), null, 'younger than 3 s');
  m.reloj.avanzar(1500);
  assert.ok(m.n.decir('rag'));
  assert.ok(m.n.decir('rag'));
  assert.ok(m.n.decir('rag'));
  assert.equal(m.n.decir('rag'), null, 'the fifth clip of an essential turn');
  m.n.configurar({ modo: 'enterprise' });
  m.n.turnoInicio('s1', 2);
  m.reloj.avanzar(3500);
  let n = 1;
  while (m.n.decir('pensando')) n++;
  assert.equal(n, 14);
});

test('clips queue one after another on the one element, whispers lower', async () => {
  const m = montaje();
  m.n.turnoInicio('s', 1);
  m.reloj.avanzar(3500);
  m.n.decir('rag');
  await esperar();
  assert.equal(m.a.reproducidos.length, 1, 'the second clip waits for the first');
  m.a.terminar();
  await esperar();
  assert.equal(m.a.reproducidos.length, 2);
  assert.equal(m.a.volume, 0.45);
});

test('configurar changes only what it is given', () => {
  const m = montaje();
  assert.equal(m.n.configurar({ modo: 'turbo' }), true);
  assert.equal(m.n.modo, 'esencial');
  m.n.configurar({ velocidad: 1.45 });
  assert.equal(m.n.vozActual, 'ulvo');
  assert.equal(m.n.configurar({ voz: '' }), false);
  assert.equal(m.n.configurar({ voz: 'lumira', catalogo: { clips: [] } }), false);
});

test('essential narration is stored, then played natively under its key', async () => {
  const m = montaje();
  m.n.configurar({ velocidad: 1.45 });
  const r = await m.n.narrar('Hecho.', 'a1-b2', 3);
  assert.deepEqual(r, { clave: 'n-a1b2-3-ulvo', texto: 'Hecho.' });
  assert.equal(m.audioApi.guardados.get('n-a1b2-3-ulvo'), 'QUJD');
  assert.deepEqual(m.audioApi.reproducidos, [['n-a1b2-3-ulvo', 0.85]]);
  assert.deepEqual(m.peticiones, [{ texto: 'Hecho.', voz: 'ulvo', sid: 'a1-b2', vel: 1.45, tipo: 'mensaje', parte: 0 }]);
  assert.deepEqual(m.narraciones, [{ clave: 'n-a1b2-3-ulvo', texto: 'Hecho.' }]);
});

test('without native playback the stored bytes play in the web view; replay of nothing answers false', async () => {
  const m = montaje({ nativo: false });
  await m.n.narrar('Hola.', 's', 1);
  assert.match(m.a.reproducidos.at(-1), /^blob:/);
  assert.equal(m.a.volume, 0.85);
  assert.equal(await m.n.reescuchar('n-s-1-ulvo'), true);
  assert.equal(await m.n.reescuchar('n-nada-ulvo'), false);
});

test('a narration that arrives after callar or a new turn is stored but never played', async () => {
  let soltar;
  const m = montaje({ narrar: () => new Promise((r) => { soltar = r; }) });
  const p = m.n.narrar('Tarde.', 's', 1);
  m.n.callar();
  soltar({ audio_b64: 'QUJD', texto: 'Tarde.' });
  assert.deepEqual(await p, { clave: 'n-s-1-ulvo', texto: 'Tarde.' });
  assert.equal(m.audioApi.guardados.get('n-s-1-ulvo'), 'QUJD', 'kept for replay');
  assert.deepEqual(m.audioApi.reproducidos, []);
});

test('synthesis failures warn each time in essential mode; playback failures once in a life', async () => {
  const m = montaje({ narrar: async () => { throw new Error('sin red'); } });
  assert.equal(await m.n.narrar('x', 's', 1), null);
  assert.equal(await m.n.narrar('y', 's', 2), null);
  assert.deepEqual(m.avisos, [
    ['warn', 'No se pudo generar la narración de voz: sin red. El chat sigue igual.'],
    ['warn', 'No se pudo generar la narración de voz: sin red. El chat sigue igual.'],
  ]);
  const f = montaje();
  f.a.rechazo = { name: 'NotAllowedError' };
  f.n.turnoInicio('s', 1);
  await esperar();
  f.reloj.avanzar(3500);
  f.n.decir('rag');
  await esperar();
  assert.deepEqual(f.avisos, [['warn', 'No se pudo reproducir el audio del asistente en este equipo (NotAllowedError; origen blob; código 0). La voz queda en silencio; el chat sigue igual.']]);
});

test('enterprise: messages chain natively; callar ends the pending sound at once', async () => {
  const m = montaje();
  m.n.configurar({ modo: 'enterprise' });
  m.n.turnoInicio('ses', 4);
  assert.equal(m.n.mensaje('Primero.', { indice: 2 }), 1);
  assert.equal(m.n.mensaje('Segundo.', { indice: 3 }), 2);
  await esperar(12);
  assert.deepEqual(m.audioApi.reproducidos, [['n-ses-4-1-ulvo', 0.85]]);
  assert.deepEqual(m.narraciones.map((x) => [x.clave, x.indice]), [['n-ses-4-1-ulvo', 2], ['n-ses-4-2-ulvo', 3]]);
  m.audioApi.fin(1);
  await esperar(12);
  assert.deepEqual(m.audioApi.reproducidos.at(-1), ['n-ses-4-2-ulvo', 0.85]);
  // The next playback's end never comes: callar releases it instead of leaving it registered.
  m.n.callar();
  await esperar(12);
  assert.equal(m.n.hablando, false);
  assert.ok(m.audioApi.paradas >= 1);
  m.n.configurar({ modo: 'enterprise' });
  m.n.turnoInicio('ses', 5);
  m.n.mensaje('Nuevo turno.');
  await esperar(12);
  assert.deepEqual(m.audioApi.reproducidos.at(-1), ['n-ses-5-1-ulvo', 0.85], 'the next turn sounds without waiting');
});

test('a generic gap is filled by a free clip first; a concrete one is synthesised', async () => {
  const m = montaje();
  m.n.configurar({ modo: 'enterprise' });
  m.n.turnoInicio('s', 1);
  await esperar();
  m.a.terminar();
  m.reloj.avanzar(2500);
  await esperar(12);
  assert.deepEqual(m.peticiones, [], 'the gap was filled by a recorded clip');
  m.n.evento({ type: 'step', status: 'running', label: 'leyendo el contrato', tool: 'x' });
  m.a.terminar();
  await esperar();
  m.reloj.avanzar(2500);
  await esperar(12);
  assert.equal(m.peticiones.length, 1);
  assert.equal(m.peticiones[0].tipo, 'puente');
  assert.match(m.peticiones[0].texto, /leyendo el contrato/);
});

test('the unlock plays the silent sound once at volume zero', async () => {
  const m = montaje();
  m.n.desbloquear();
  m.n.desbloquear();
  await esperar();
  assert.equal(m.a.reproducidos.length, 1);
  assert.match(m.a.reproducidos[0], /^blob:/, 'the content policy refuses data addresses for media');
  assert.equal(m.a.volume, 0);
  const wav = Buffer.from(SONIDO_DESBLOQUEO.split(',')[1], 'base64');
  assert.equal(wav.length, 124);
  assert.equal(wav.readUInt32LE(24), 8000);
  assert.equal(wav.readUInt16LE(34), 8);
  assert.ok(wav.subarray(44).every((b) => b === 128));
});

test('a clip cut short on purpose is no playback failure: the answer still narrates and nothing is reported', async () => {
  const m = montaje();
  // As in the web view: a play() still pending when the element is paused rejects with AbortError.
  let abortar = null;
  m.a.play = () => {
    m.a.reproducidos.push(m.a.src);
    return new Promise((_, rechazar) => { abortar = () => rechazar({ name: 'AbortError' }); });
  };
  m.a.pause = () => { m.a.pausas++; abortar?.(); };
  m.n.turnoInicio('s', 1);
  await esperar();
  assert.equal(m.a.reproducidos.length, 1, 'the turn-start clip is playing');
  // The answer's narration silences the clip before it plays natively; a new clip replaces nothing reported either.
  await m.n.narrar('Hecho.', 's', 1);
  await esperar();
  assert.deepEqual(m.audioApi.reproducidos, [['n-s-1-ulvo', 0.85]]);
  assert.deepEqual(m.avisos, []);
  // A real refusal afterwards is still reported once.
  m.a.play = () => Promise.reject({ name: 'NotAllowedError' });
  m.n.decir('turno_inicio', { inmediato: true });
  await esperar();
  assert.equal(m.avisos.length, 1);
  assert.match(m.avisos[0][1], /NotAllowedError/);
});

test('the native player is told to stop before the narration that follows the silence, never after it', async () => {
  const m = montaje();
  // The native side runs commands in the order they are sent: a stop sent after the play kills the narration.
  const enviados = [];
  const { parar, reproducir } = m.audioApi;
  m.audioApi.parar = () => { enviados.push('parar'); return parar(); };
  m.audioApi.reproducir = (clave, v) => { enviados.push(`reproducir ${clave}`); return reproducir(clave, v); };
  await m.n.narrar('Hecho.', 's', 1);
  await esperar();
  assert.deepEqual(enviados, ['parar', 'reproducir n-s-1-ulvo']);
  enviados.length = 0;
  await m.n.reescuchar('n-s-1-ulvo');
  await esperar();
  assert.deepEqual(enviados, ['parar', 'reproducir n-s-1-ulvo']);
});
