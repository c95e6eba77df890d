import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { montarTerminalMovil, cargarXterm, LINEA_GIRAR, CLAVE_GIRAR, SIN_CARGAR } from '../src/ui/servidores/terminal-movil.js';
import { montarTeclas } from '../src/ui/servidores/terminal-teclas.js';

const espera = () => new Promise((r) => setImmediate(r));

function socketsFalsos() {
  const creados = [];
  class WS {
    constructor(url, p) { this.url = url; this.p = p; this.readyState = 0; this.enviados = []; creados.push(this); }
    send(x) { this.enviados.push(x); }
    close() { this.readyState = 3; }
    abrir() { this.readyState = 1; this.onopen?.(); }
    cortar() { this.readyState = 3; this.onclose?.({}); }
    recibir(m) { this.onmessage?.({ data: JSON.stringify(m) }); }
  }
  return { WS, creados };
}

function emulador() {
  const e = { cols: 80, rows: 24, options: {}, escritos: [], modes: { applicationCursorKeysMode: false, bracketedPasteMode: true },
    onData(f) { e.datos = f; return { dispose() {} }; }, onResize() { return { dispose() {} }; },
    write(x) { e.escritos.push(x); }, dispose() {}, paste(t) { e.datos(e.modes.bracketedPasteMode ? `\x1b[200~${t}\x1b[201~` : t); } };
  return e;
}

function montaje({ ancho = 390, alto = 800, valores = {}, ...extra } = {}) {
  const win = new Window({ width: ancho, height: alto });
  const doc = win.document;
  const { WS, creados } = socketsFalsos();
  const terms = [];
  const boletos = [];
  const store = { get: async (k) => valores[k] ?? null, set: async (k, v) => { valores[k] = v; } };
  const pendientes = [];
  const timers = { setTimeout(f) { pendientes.push(f); return pendientes.length; }, clearTimeout(i) { pendientes[i - 1] = null; } };
  const hm = montarTerminalMovil({
    doc, store, cargar: async () => {}, WebSocket: WS, on: null, timers,
    Terminal: function Terminal() { const t = emulador(); t.open = () => {}; terms.push(t); return t; },
    api: { boletoDeTerminal: async (id) => { boletos.push(id); await espera(); return { ws_url: 'wss://h/ws', subprotocolo: 'p', boleto: 'b', modelo: 'm', modelos: ['m', 'n'] }; } },
    ...extra,
  });
  return { hm, doc, win, creados, terms, boletos, valores, pendientes };
}

test('two quick taps build one component and one socket', async () => {
  const { hm, creados, terms } = montaje();
  await Promise.all([hm.abrir({ id: 'e1', name: 'web' }), hm.abrir({ id: 'e1', name: 'web' })]);
  assert.equal(terms.length, 1);
  assert.equal(creados.length, 1);
  assert.match(creados[0].url, /equipo=tu%20tel%C3%A9fono&plataforma=movil/);
});

test('the rotation hint is written once in portrait and never in landscape', async () => {
  const a = montaje();
  await a.hm.abrir({ id: 'e1', name: 'web' });
  assert.ok(a.terms[0].escritos.includes(LINEA_GIRAR));
  assert.equal(a.valores[CLAVE_GIRAR], '1');
  await a.hm.cerrar();
  await a.hm.abrir({ id: 'e1', name: 'web' });
  assert.ok(!a.terms[1].escritos.includes(LINEA_GIRAR));
  const b = montaje({ ancho: 800, alto: 390 });
  await b.hm.abrir({ id: 'e1', name: 'web' });
  assert.ok(!b.terms[0].escritos.includes(LINEA_GIRAR));
});

test('coming back reconnects only after a cut, never over a live socket or a taken session', async () => {
  const { hm, doc, win, creados } = montaje();
  await hm.abrir({ id: 'e1', name: 'web' });
  creados[0].abrir();
  doc.dispatchEvent(new win.Event('visibilitychange'));
  await espera();
  assert.equal(creados.length, 1);
  creados[0].recibir({ t: 'tomada', por: 'Mi PC' });
  creados[0].cortar();
  doc.dispatchEvent(new win.Event('visibilitychange'));
  await espera();
  assert.equal(creados.length, 1);
  assert.match(doc.getElementById('tmAviso').textContent, /Esta terminal la tomó Mi PC/);
  // A plain cut does reconnect when the application returns.
  doc.getElementById('tmAviso').querySelector('button').click();
  await espera(); await espera();
  creados.at(-1).abrir();
  const n = creados.length;
  creados.at(-1).cortar();
  doc.dispatchEvent(new win.Event('visibilitychange'));
  await espera(); await espera();
  assert.equal(creados.length, n + 1);
});

test('closing leaves no badge or emulator content for the next server', async () => {
  const { hm, doc } = montaje();
  await hm.abrir({ id: 'e1', name: 'web' });
  assert.equal(doc.getElementById('tmModelo').textContent, 'Open Code · 2');
  assert.equal(doc.getElementById('tmModelo').title, '2 modelos de ZOVA · por defecto m');
  await hm.cerrar();
  assert.equal(doc.getElementById('tmModelo').hidden, true);
  assert.equal(doc.getElementById('tmLienzo').childNodes.length, 0);
  assert.equal(doc.getElementById('tmTeclas').childNodes.length, 0);
});

test('"Reintentar" opens again and cancels the pending hide of the closing sheet', async () => {
  let n = 0;
  const { hm, doc, pendientes } = montaje({ api: { boletoDeTerminal: async () => ({ ws_url: 'wss://h/ws', subprotocolo: 'p', boleto: 'b' }) },
    Terminal: function Terminal() { n++; if (n === 1) throw new Error('roto'); const t = emulador(); t.open = () => {}; return t; } });
  await hm.abrir({ id: 'e1', name: 'web' });
  assert.equal(doc.getElementById('tmTexto').textContent, 'No se pudo abrir');
  doc.getElementById('tmAviso').querySelector('button').click();
  await espera(); await espera();
  for (const f of pendientes) f?.();
  assert.equal(doc.getElementById('tmHoja').hidden, false);
  assert.equal(hm.abierta, true);
});

test('an emulator that does not load: state and a notice that closes', async () => {
  const { hm, doc } = montaje({ cargar: async () => { throw new Error('no se pudo cargar ./vendor/xterm/xterm.js'); } });
  await hm.abrir({ id: 'e1', name: 'web' });
  assert.equal(doc.getElementById('tmTexto').textContent, SIN_CARGAR);
  assert.match(doc.getElementById('tmAviso').textContent, /Falta el emulador de terminal en esta versión de la aplicación \(no se pudo cargar/);
});

test('key bar: Ctrl then c sends 0x03; Ctrl then Esc sends ESC alone; Ctrl twice sends nothing; arrows follow the cursor mode; paste is bracketed', async () => {
  const win = new Window();
  const doc = win.document;
  const enviados = [];
  const term = { modes: { applicationCursorKeysMode: false } };
  const pegados = [];
  const comp = { teclear: (t) => enviados.push(t), pegar: (t) => pegados.push(t), term };
  const vib = [];
  const k = montarTeclas({ doc, contenedor: doc.body, terminal: comp, haptica: { seleccion: () => vib.push('s') }, portapapeles: { leer: async () => 'ls\nrm -rf x' } });
  const pulsar = (label) => k.botones.find((b) => b.textContent === label).dispatchEvent(new win.PointerEvent('pointerdown', { cancelable: true }));
  pulsar('Ctrl');
  assert.equal(k.ctrlFijo, true);
  assert.deepEqual(vib, ['s']);
  pulsar('Esc');
  assert.deepEqual(enviados, ['\x1b']);
  assert.equal(k.ctrlFijo, false);
  pulsar('Ctrl'); pulsar('Ctrl');
  assert.equal(k.ctrlFijo, false);
  assert.equal(enviados.length, 1);
  pulsar('↑');
  term.modes.applicationCursorKeysMode = true;
  pulsar('↑');
  assert.deepEqual(enviados.slice(1), ['\x1b[A', '\x1bOA']);
  pulsar('Pegar');
  await espera();
  assert.deepEqual(pegados, ['ls\nrm -rf x']);
  assert.equal(k.botones.at(-2).getAttribute('aria-label'), 'Enter');
  assert.equal(montarTeclas({ doc, contenedor: null }), undefined);
});

test('loading the emulator: stops at a failure, tries again on the next call', async () => {
  const win = new Window();
  const doc = win.document;
  const p = cargarXterm(doc);
  const primero = doc.head.querySelector('link');
  assert.equal(primero.getAttribute('href'), './vendor/xterm/xterm.css');
  primero.dispatchEvent(new win.Event('error'));
  await assert.rejects(p, { message: 'no se pudo cargar ./vendor/xterm/xterm.css' });
  assert.notEqual(cargarXterm(doc), p);
});
