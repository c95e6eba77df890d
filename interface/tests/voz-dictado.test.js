// Push-to-talk dictation and the voice settings section, on the real window document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createDictado } from '../src/ui/voz/dictado.js';
import { createConfig } from '../src/ui/voz/config.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

const esperar = async (n = 8) => { for (let i = 0; i < n; i++) await tick(); };

function montaje({ conf = { puede_dictar: true }, estado = { listo: true, microfono: 'M' }, detener = null, texto = 'informe' } = {}) {
  const { win, doc } = ventana();
  const reloj = relojFalso();
  const llamadas = [];
  const avisos = [];
  let abrir = null;
  const vozApi = {
    estado: async () => { llamadas.push('estado'); return estado; },
    iniciar: () => { llamadas.push('iniciar'); return abrir ? abrir() : Promise.resolve(null); },
    detener: async () => { llamadas.push('detener'); return detener ? detener() : { hay_voz: true, segundos: 2, wav_b64: 'UklGRg==' }; },
    cancelar: async () => { llamadas.push('cancelar'); return null; },
  };
  const transport = {
    vozConfig: async () => { if (conf instanceof Error) throw conf; return conf; },
    vozTranscribir: async (wav, seg, proy) => { llamadas.push(['transcribir', wav, seg, proy]); return { texto }; },
  };
  const d = createDictado({
    doc, vozApi, transport, getProyecto: () => 'p1', onAviso: (k, t) => avisos.push([k, t]),
    timers: reloj, ahora: reloj.now,
  });
  return { win, doc, reloj, d, llamadas, avisos, mic: doc.getElementById('mic'), input: doc.getElementById('input'), setAbrir: (f) => { abrir = f; } };
}

test('mounting: hidden without permission, disabled with the reason, and a capture left open is cancelled first', async () => {
  for (const conf of [{ puede_dictar: false }, new Error('sin red'), null]) {
    const m = montaje({ conf });
    assert.equal(await m.d.montar(), false);
    assert.equal(m.mic.hidden, true);
  }
  const sin = montaje({ estado: { listo: false, motivo: 'Este equipo no tiene ningún micrófono disponible.' } });
  assert.equal(await sin.d.montar(), false);
  assert.equal(sin.mic.hidden, false);
  assert.equal(sin.mic.disabled, true);
  assert.equal(sin.mic.title, 'Este equipo no tiene ningún micrófono disponible.');
  const ok = montaje();
  assert.equal(await ok.d.montar(), true);
  assert.equal(ok.llamadas[0], 'cancelar');
  assert.equal(ok.mic.title, 'Mantén pulsado para dictar');
});

test('hold, release: the text joins the composer unsent, caret at the end', async () => {
  const m = montaje();
  await m.d.montar();
  m.input.value = '  revisar el ';
  let entradas = 0;
  m.doc.addEventListener('input', () => entradas++);
  await m.d.empezar();
  assert.equal(m.d.grabando, true);
  assert.ok(m.mic.classList.contains('grabando'));
  m.reloj.avanzar(7000);
  assert.equal(m.mic.querySelector('.mic-t').textContent, '0:07');
  await m.d.terminar();
  assert.equal(m.input.value, 'revisar el informe');
  assert.equal(m.input.selectionStart, m.input.value.length);
  assert.equal(entradas, 1);
  assert.deepEqual(m.llamadas.find((x) => x[0] === 'transcribir'), ['transcribir', 'UklGRg==', 2, 'p1']);
  assert.equal(m.mic.classList.contains('grabando') || m.mic.classList.contains('pensando'), false);
  assert.equal(m.mic.querySelector('.mic-t').textContent, '');
});

test('recordings without speech never reach the gateway', async () => {
  const casos = [
    [{ hay_voz: false, segundos: 0.2 }, 'Mantén pulsado el micrófono mientras hablas.'],
    [{ hay_voz: false, segundos: 3 }, 'No se oyó voz en esa grabación. Acércate al micrófono e inténtalo otra vez.'],
  ];
  for (const [r, linea] of casos) {
    const m = montaje({ detener: () => r });
    await m.d.montar();
    await m.d.empezar();
    await m.d.terminar();
    assert.deepEqual(m.avisos, [['ok', linea]]);
    assert.equal(m.llamadas.some((x) => x[0] === 'transcribir'), false);
  }
  const vacio = montaje({ texto: '' });
  await vacio.d.montar();
  await vacio.d.empezar();
  await vacio.d.terminar();
  assert.deepEqual(vacio.avisos, [['ok', 'El dictado no trajo palabras reconocibles.']]);
});

test('failures end in one warning and an idle button', async () => {
  const m = montaje();
  await m.d.montar();
  m.setAbrir(() => Promise.reject(new Error('No se encontró ningún micrófono en este equipo.')));
  await m.d.empezar();
  assert.deepEqual(m.avisos, [['warn', 'No se pudo abrir el micrófono: No se encontró ningún micrófono en este equipo.']]);
  assert.equal(m.d.grabando, false);
  const c = montaje({ detener: () => { throw new Error('buffer bloqueado'); } });
  await c.d.montar();
  await c.d.empezar();
  await c.d.terminar();
  assert.deepEqual(c.avisos, [['warn', 'No se pudo cerrar el micrófono: buffer bloqueado']]);
});

test('the recording stops itself at 115 seconds and is transcribed', async () => {
  const m = montaje();
  await m.d.montar();
  await m.d.empezar();
  m.reloj.avanzar(114000);
  assert.equal(m.d.grabando, true);
  m.reloj.avanzar(1000);
  await esperar();
  assert.equal(m.d.grabando, false);
  assert.ok(m.llamadas.includes('detener'));
  assert.equal(m.input.value, 'informe');
  assert.equal(m.reloj.pendientes(), 0, 'no stopwatch left running');
});

test('Escape cancels silently; a release or Escape before the microphone opens stops it as soon as it starts', async () => {
  const m = montaje();
  await m.d.montar();
  await m.d.empezar();
  const ev = { key: 'Escape', preventDefault() { ev.prevenido = true; } };
  assert.equal(m.d.tecla(ev), true);
  assert.ok(ev.prevenido);
  await esperar();
  assert.ok(m.llamadas.includes('cancelar'));
  assert.deepEqual(m.avisos, []);
  assert.equal(m.d.tecla({ key: 'Escape' }), false, 'nothing to cancel');

  for (const [soltar, esperado] of [[(d) => d.terminar(), 'detener'], [(d) => d.tecla({ key: 'Escape', preventDefault() {} }), 'cancelar']]) {
    const p = montaje();
    await p.d.montar();
    p.llamadas.length = 0;
    let abierto;
    p.setAbrir(() => new Promise((r) => { abierto = r; }));
    const inicio = p.d.empezar();
    await soltar(p.d);
    assert.equal(p.llamadas.includes(esperado), false, 'nothing to stop yet');
    abierto(null);
    await inicio;
    await esperar();
    assert.ok(p.llamadas.includes(esperado), esperado);
    assert.equal(p.d.grabando, false);
  }
});

test('pointer events drive the button', async () => {
  const m = montaje();
  await m.d.montar();
  const Ev = m.win.PointerEvent || m.win.Event;
  m.mic.dispatchEvent(new Ev('pointerdown', { bubbles: true }));
  await esperar();
  assert.equal(m.d.grabando, true);
  m.mic.dispatchEvent(new Ev('pointerup', { bubbles: true }));
  await esperar();
  assert.equal(m.input.value, 'informe');
  const menu = new m.win.Event('contextmenu', { cancelable: true });
  m.mic.dispatchEvent(menu);
  assert.equal(menu.defaultPrevented, true);
});

// ---- voice settings ----

function ajustes() {
  const { doc } = ventana();
  const datos = new Map();
  const store = { get: async (k) => datos.get(k) ?? null, set: async (k, v) => { datos.set(k, v); } };
  const configurados = [];
  const cambios = [];
  const avisos = [];
  const audios = [];
  const narrador = { configurar: (o) => configurados.push(o) };
  const cont = doc.createElement('div');
  doc.body.appendChild(cont);
  const c = createConfig({
    doc, store, narrador, onCambioVoz: (v) => cambios.push(v), onAviso: (k, t) => avisos.push([k, t]),
    crearAudio: (src) => { const a = { src, volume: 1, play: async () => {}, pause() {} }; audios.push(a); return a; },
    fetchImpl: async () => ({ ok: false }),
  });
  return { doc, c, datos, configurados, cambios, avisos, audios, cont };
}

test('settings: voice rows, then the mode and speed rows only once a voice is chosen', async () => {
  const s = ajustes();
  await s.c.abrir(s.cont);
  const filas = () => [...s.cont.querySelectorAll('.hist-item')].map((f) => f.className);
  assert.deepEqual(filas(), ['hist-item cfg-voz actual', 'hist-item cfg-voz', 'hist-item cfg-voz']);
  assert.ok(s.cont.querySelector('.cfg-sec .hist-group'));
  assert.equal(s.cont.querySelector('.cfg-pista').textContent, 'Elige una voz para ajustar el modo —Esencial o Enterprise— y la velocidad.');
  assert.deepEqual([...s.cont.querySelectorAll('.cfg-oir')].map((b) => b.title), ['Escuchar a Ulvo', 'Escuchar a Lumira']);

  s.cont.querySelectorAll('.cfg-voz .cfg-elegir')[2].click();
  await tick();
  assert.equal(s.datos.get('voz_narrador'), 'lumira');
  assert.deepEqual(s.cambios, ['lumira']);
  assert.equal(s.audios[0].src, './voz/lumira/ack-01.mp3');
  assert.equal(s.audios[0].volume, 0.9);
  assert.equal(s.cont.querySelectorAll('.cfg-modo').length, 2);
  assert.deepEqual([...s.cont.querySelectorAll('.cfg-vel')].map((f) => f.dataset.vel), ['1', '1.25', '1.45']);
  assert.ok(s.cont.querySelector('.cfg-vel[data-vel="1.25"]').classList.contains('actual'));

  s.cont.querySelector('.cfg-modo[data-modo="enterprise"] .cfg-elegir').click();
  assert.equal(s.datos.get('voz_modo'), 'enterprise');
  assert.equal(s.c.elegirModo('turbo'), 'esencial');
  assert.equal(s.c.elegirVelocidad('abc'), 1.25);
  assert.equal(s.datos.get('voz_velocidad'), '1.25');
  assert.equal(s.c.elegirVelocidad(1.45), 1.45);
  assert.deepEqual(s.configurados, [{ modo: 'enterprise' }, { modo: 'esencial' }, { velocidad: 1.25 }, { velocidad: 1.45 }]);
  assert.equal(s.cont.querySelectorAll('.cfg-body').length, 1, 'one body however often it paints');
});

test('settings: stored choices are read back, and a sample that cannot play warns', async () => {
  const s = ajustes();
  s.datos.set('voz_narrador', 'ulvo');
  s.datos.set('voz_velocidad', '0');
  s.datos.set('voz_modo', 'enterprise');
  await s.c.abrir(s.cont);
  assert.equal(s.c.voz, 'ulvo');
  assert.equal(s.c.velocidad, 1.25);
  assert.equal(s.c.modo, 'enterprise');
  s.audios.length = 0;
  const falla = ajustes();
  const c2 = createConfig({
    doc: falla.doc, store: { get: async () => null, set: async () => {} }, onAviso: (k, t) => falla.avisos.push([k, t]),
    crearAudio: (src) => ({ src, play: () => Promise.reject(new Error('NotSupportedError')), pause() {} }),
    fetchImpl: async () => ({ ok: false }),
  });
  await c2.abrir(falla.cont);
  c2.elegir('ulvo');
  await esperar();
  assert.deepEqual(falla.avisos, [['warn', 'No se pudo reproducir la muestra de voz. Comprueba el volumen del equipo; si persiste, avisa a tu administrador.']]);
});

test('settings: a sample stopped on purpose (another voice, the panel closed) warns of nothing', async () => {
  const s = ajustes();
  const avisos = [];
  // As in the web view: pausing while play() is pending rejects it with AbortError.
  const crearAudio = (src) => {
    let abortar = null;
    return { src, play: () => new Promise((_, no) => { abortar = () => no({ name: 'AbortError' }); }), pause: () => abortar?.() };
  };
  const c = createConfig({
    doc: s.doc, store: { get: async () => null, set: async () => {} }, onAviso: (k, t) => avisos.push([k, t]),
    crearAudio, fetchImpl: async () => ({ ok: false }),
  });
  await c.abrir(s.cont);
  c.elegir('ulvo');
  await esperar();
  c.elegir('lumira');
  await esperar();
  c.cerrar();
  await esperar();
  assert.deepEqual(avisos, []);
});
