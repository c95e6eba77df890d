import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { Window } from 'happy-dom';
import { arrancar, abrirVentanaDeTerminal, argumentosDePagina, FUERA_DEL_SHELL, SIN_SERVIDOR, GUARDADA } from '../src/ui/servidores/terminal.js';

const HTML = readFileSync(new URL('../terminal.html', import.meta.url), 'utf8');

function pagina(semilla) {
  const win = new Window({ url: 'zova://localhost/terminal.html' });
  const doc = win.document;
  doc.write(HTML.replace(/<script[\s\S]*?<\/script>/g, '').replace(/<link[^>]*>/g, ''));
  if (semilla) win.__ZOVA_TERMINAL__ = semilla;
  return { win, doc };
}

function socketsFalsos() {
  const creados = [];
  class WS {
    constructor(url, p) { this.url = url; this.p = p; this.readyState = 0; this.enviados = []; creados.push(this); }
    send(x) { this.enviados.push(x); }
    close() { this.readyState = 3; }
    abrir() { this.readyState = 1; this.onopen?.(); }
    recibir(m) { this.onmessage?.({ data: JSON.stringify(m) }); }
  }
  return { WS, creados };
}

const emulador = () => ({
  cols: 80, rows: 24, options: {}, escritos: [],
  onData() { return { dispose() {} }; }, onResize() { return { dispose() {} }; },
  write(x) { this.escritos.push(x); }, dispose() {}, attachCustomKeyEventHandler(f) { this.teclas = f; }, getSelection: () => 'sel',
  paste(t) { this.pegado = t; }, enfocado: 0, focus() { this.enfocado++; },
});

async function arrancada(boleto = {}, semilla = { env: 'e1', nombre: 'web' }, hostInfo = undefined) {
  const { win, doc } = pagina(semilla);
  const { WS, creados } = socketsFalsos();
  const pedidos = [];
  const term = emulador();
  const portapapeles = { copiado: null, leer: async () => 'pegado', escribir: async (t) => { portapapeles.copiado = t; } };
  const comp = await arrancar({
    doc, win, term, WebSocket: WS, on: null, portapapeles, hostInfo,
    timers: { setTimeout: () => 0, clearTimeout() {} },
    api: { boletoDeTerminal: async (id) => { pedidos.push(id); return { ws_url: 'wss://h/ws', subprotocolo: 'p', boleto: 'b', ...boleto }; } },
  });
  return { win, doc, comp, creados, pedidos, term, portapapeles };
}

test('the terminal window announces this computer by its host name', async () => {
  const { creados } = await arrancada({}, undefined, async () => ({ platform: 'linux', pretty_name: 'Debian 12', hostname: 'pc-ana', home: '/home/ana', atajo_global: false }));
  assert.equal(new URL(creados[0].url).searchParams.get('equipo'), 'pc-ana');
});

test('the seed wins over the query, and the query fills in without it', () => {
  assert.deepEqual(argumentosDePagina({ env: 'a', nombre: '' }, 'zova://localhost/terminal.html?env=b&nombre=B'), { env: 'a', nombre: 'servidor' });
  assert.deepEqual(argumentosDePagina(null, 'zova://localhost/terminal.html?env=b&nombre=B'), { env: 'b', nombre: 'B' });
  assert.deepEqual(argumentosDePagina({ env: '' }, 'zova://localhost/terminal.html'), { env: '', nombre: 'servidor' });
});

test('a title with markup, quotes and a backslash is shown as text', async () => {
  const nombre = '</script><script>x()</script> "a" \\';
  const { doc } = await arrancada({}, { env: 'e1', nombre });
  assert.equal(doc.getElementById('termNombre').textContent, nombre);
  assert.equal(doc.querySelectorAll('script').length, 0);
  assert.match(doc.getElementById('termMono').className, /srv-mono g\d/);
});

test('without a server the window says so and asks for nothing', async () => {
  const { win, doc } = pagina({ env: '', nombre: 'x' });
  let pedidos = 0;
  await arrancar({ doc, win, term: emulador(), on: null, api: { boletoDeTerminal: async () => { pedidos++; } } });
  assert.equal(doc.getElementById('termTexto').textContent, SIN_SERVIDOR);
  assert.equal(doc.getElementById('termPunto').className, 'term-punto muerta');
  assert.equal(pedidos, 0);
});

test('the model badge counts the ticket\'s models and the other server name shows', async () => {
  const { doc } = await arrancada({ modelo: 'gpt', modelos: ['gpt', 'otro'], servidor: 'web-prod' });
  const b = doc.getElementById('termModelo');
  assert.equal(b.hidden, false);
  assert.equal(b.textContent, 'Open Code · 2 modelos de ZOVA');
  assert.equal(b.title, 'Modelo por defecto: gpt');
  assert.equal(doc.getElementById('termDonde').textContent, 'web-prod');
  const uno = await arrancada({ modelo: 'gpt', modelos: ['gpt'], servidor: 'web' });
  assert.equal(uno.doc.getElementById('termModelo').textContent, 'Open Code · 1 modelo de ZOVA');
  assert.equal(uno.doc.getElementById('termDonde').textContent, '');
});

test('state pill and buttons: live hides "Reconectar"; keeping says so only when it was sent', async () => {
  const { doc, creados } = await arrancada();
  const volver = doc.getElementById('termVolver');
  doc.getElementById('termGuardar').click();
  assert.notEqual(doc.getElementById('termTexto').textContent, GUARDADA);
  creados[0].abrir();
  assert.equal(volver.hidden, true);
  assert.equal(doc.getElementById('termPunto').className, 'term-punto viva');
  doc.getElementById('termGuardar').click();
  assert.equal(doc.getElementById('termTexto').textContent, GUARDADA);
  assert.equal(creados[0].enviados.at(-1), '{"t":"guardar"}');
});

test('taken elsewhere offers "Recuperar"; a lost session offers to resume, which reconnects with retomar', async () => {
  const { doc, creados } = await arrancada();
  creados[0].abrir();
  creados[0].recibir({ t: 'perdida' });
  const volver = doc.getElementById('termVolver');
  assert.equal(volver.textContent, 'Retomar la conversación');
  volver.click();
  await new Promise((r) => setImmediate(r));
  assert.match(creados.at(-1).url, /retomar=ultima/);
  assert.equal(volver.textContent, 'Reconectar');
  creados.at(-1).abrir();
  creados.at(-1).recibir({ t: 'tomada', por: 'tu iPhone' });
  assert.equal(volver.textContent, 'Recuperar');
  assert.equal(volver.title, 'Ahora sigue en tu iPhone');
  assert.equal(volver.hidden, false);
});

test('Ctrl+Shift+C copies the selection and Ctrl+Shift+V pastes through the emulator; Ctrl+C stays with the terminal', async () => {
  const { term, portapapeles } = await arrancada();
  assert.equal(term.teclas({ type: 'keydown', ctrlKey: true, shiftKey: true, key: 'C' }), false);
  assert.equal(term.teclas({ type: 'keydown', ctrlKey: true, shiftKey: false, key: 'c' }), true);
  assert.equal(term.teclas({ type: 'keydown', ctrlKey: true, shiftKey: true, key: 'V' }), false);
  await new Promise((r) => setImmediate(r));
  assert.equal(portapapeles.copiado, 'sel');
  assert.equal(term.pegado, 'pegado');
});

test('the emulator takes the keyboard when the window opens and when it comes back to the front', async () => {
  const { win, term } = await arrancada();
  assert.equal(term.enfocado, 1);
  win.dispatchEvent(new win.Event('focus'));
  assert.equal(term.enfocado, 2);
});

test('the native stop hook stops the component', async () => {
  const { win, creados } = await arrancada();
  creados[0].abrir();
  win.__zovaDetenerTerminal();
  assert.equal(creados[0].readyState, 3);
});

test('opening a window: outside the shell it fails; inside it calls the command with text arguments', async () => {
  await assert.rejects(abrirVentanaDeTerminal('e', 'x', { shell: () => false }), { message: FUERA_DEL_SHELL });
  const llamadas = [];
  await abrirVentanaDeTerminal(7, '', { shell: () => true, llamar: async (c, a) => { llamadas.push([c, a]); return null; } });
  assert.deepEqual(llamadas, [['abrir_terminal', { envId: '7', titulo: 'Servidor' }]]);
});

test('the page loads the emulator, its add-on and its own module in that order, without inline code', () => {
  const doc = new Window().document;
  doc.write(HTML);
  assert.equal(doc.title, 'Terminal · ZOVA');
  assert.deepEqual([...doc.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')), ['vendor/xterm/xterm.css', 'src/terminal.css']);
  assert.deepEqual([...doc.querySelectorAll('script')].map((s) => [s.getAttribute('src'), s.textContent.trim()]),
    [['vendor/xterm/xterm.js', ''], ['vendor/xterm/addon-fit.js', ''], ['src/ui/servidores/terminal.js', '']]);
  assert.equal(doc.querySelectorAll('[style]').length, 0);
  assert.equal(doc.getElementById('termGuardar').title, 'Deja la sesión esperando 30 minutos para seguirla en tu teléfono');
});
