import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { montarServidores, avisoDeServidor, urlWeb, ANCHO, ANCHO_FICHA, LATIDO_MS } from '../src/ui/servidores/servidores-arranque.js';
import { nombreDeEquipo, nombreDeEsteEquipo } from '../src/ui/servidores/terminal-componente.js';
import { HOST_INFO } from './nativo-falso.js';
import { ventana } from './ui-fixture.js';
import { createUI } from '../src/ui/chat/dom.js';
import { createServidores, lineaDeFlota, tarjetaServidor, TEXTOS, preguntaApagar } from '../src/ui/servidores/servidores.js';

const PANEL = `<button id="servidoresBtn" hidden></button><textarea id="input"></textarea>
<aside id="servidoresPanel" hidden><button id="servidoresCerrar"></button><div id="servidoresFlota"></div>
<div id="servidoresAbiertas" hidden></div><div id="servidoresLista"></div><div id="servidoresFicha" hidden></div></aside>`;

const ENVS = [
  { id: 'a', slug: 'sa', name: 'alfa', status: 'running' },
  { id: 'b', slug: 'sb', name: 'beta', status: 'stopped' },
  { id: 'c', slug: 'sc', name: 'gamma', status: 'running' },
];

function relojes() {
  let n = 0;
  const activos = new Map();
  return {
    setInterval(f, ms) { activos.set(++n, { f, ms }); return n; },
    clearInterval(id) { activos.delete(id); },
    activos,
    async latir(ms) { for (const x of [...activos.values()]) if (x.ms === ms) x.f(); await espera(); },
  };
}
const espera = () => new Promise((r) => setImmediate(r));

function apiFalsa(extra = {}) {
  const llamadas = [];
  const api = {
    llamadas,
    async catalogo() { llamadas.push('catalogo'); return { habilitado: true, terminal: true, tamanos: [] }; },
    async servidores() { llamadas.push('servidores'); return ENVS.map((e) => ({ ...e })); },
    async flota() { llamadas.push('flota'); return { machines: [] }; },
    async terminales() { llamadas.push('terminales'); return { terminales: [] }; },
    async alertas() { return []; },
    async historia() { llamadas.push('historia'); return { points: [] }; },
    async enVivo() { return null; },
    async energia(id, a) { llamadas.push(`energia ${id} ${a}`); return { ...ENVS.find((e) => e.id === id), status: a === 'stop' ? 'stopping' : 'starting' }; },
    async boletoDeTerminal(id) { llamadas.push(`boleto ${id}`); return { env_id: id, servidor: 'del boleto' }; },
    ...extra,
  };
  return api;
}

function montaje({ api = apiFalsa(), columna = true, movil = false, confirmar = () => true, ...resto } = {}) {
  const win = new Window();
  const doc = win.document;
  doc.body.innerHTML = PANEL;
  const avisos = [];
  const ventana = [];
  const abiertas = [];
  const timers = relojes();
  const s = montarServidores({
    doc, win, api, movil, timers, confirmar,
    platform: {
      ventanaPanel: async (abierto, ancho, aplicado) => { ventana.push([abierto, ancho, aplicado]); return columna ? { modo: 'columna', aplicado: ancho } : { modo: 'superpuesto', aplicado: 0 }; },
      openExternal: async (u) => abiertas.push(['web', u]),
    },
    transport: { base: () => 'https://gw.ejemplo/' },
    abrirVentana: async (id, nombre) => abiertas.push([id, nombre]),
    onAviso: (k, t) => avisos.push([k, t]),
    ...resto,
  });
  return { s, doc, win, api, avisos, ventana, abiertas, timers };
}

test('without the product the header button never shows and no timer runs', async () => {
  const api = apiFalsa({ async catalogo() { return { habilitado: false, terminal: false }; } });
  const { s, doc, timers } = montaje({ api });
  s.arrancar(); await s.arranque;
  await s.abrir();
  assert.equal(doc.getElementById('servidoresBtn').hidden, true);
  assert.equal(timers.activos.size, 0);
  assert.ok(!api.llamadas.includes('servidores'));
  // A failing catalogue is silent too.
  const roto = montaje({ api: apiFalsa({ async catalogo() { throw new Error('x'); } }) });
  roto.s.arrancar(); await roto.s.arranque;
  assert.deepEqual(roto.avisos, []);
  assert.equal(roto.doc.getElementById('servidoresBtn').hidden, true);
});

test('start shows the button when there are servers; open asks for the column, close gives the width back', async () => {
  const { s, doc, ventana } = montaje();
  s.arrancar(); await s.arranque;
  assert.equal(doc.getElementById('servidoresBtn').hidden, false);
  await s.abrir();
  assert.equal(doc.getElementById('servidoresPanel').hidden, false);
  assert.deepEqual(ventana[0], [true, ANCHO, 0]);
  await s.pantalla.seleccionar('a');
  assert.deepEqual(ventana.at(-1), [true, ANCHO_FICHA, ANCHO]);
  assert.ok(doc.getElementById('servidoresPanel').classList.contains('con-ficha'));
  await s.cerrar();
  assert.deepEqual(ventana.at(-1), [false, ANCHO_FICHA, ANCHO_FICHA]);
  assert.equal(doc.getElementById('servidoresPanel').hidden, true);
  assert.equal(s.pantalla.seleccion, null);
});

test('a window too narrow for a column shows the surface over the chat with a compact detail panel', async () => {
  const { s, doc } = montaje({ columna: false });
  s.arrancar(); await s.arranque;
  await s.abrir();
  assert.ok(doc.getElementById('servidoresPanel').classList.contains('sobrepuesto'));
  await s.pantalla.seleccionar('a');
  assert.equal(s.ficha.compacta, true);
  assert.ok(doc.getElementById('servidoresFicha').classList.contains('compacta'));
});

test('ticks while the document is hidden ask nothing; coming back refreshes at once', async () => {
  const { s, win, api, timers } = montaje();
  s.arrancar(); await s.arranque;
  await s.abrir();
  let oculto = true;
  Object.defineProperty(win.document, 'visibilityState', { configurable: true, get: () => (oculto ? 'hidden' : 'visible') });
  const antes = api.llamadas.length;
  await timers.latir(LATIDO_MS);
  assert.equal(api.llamadas.length, antes);
  oculto = false;
  win.document.dispatchEvent(new win.Event('visibilitychange'));
  await espera();
  assert.ok(api.llamadas.slice(antes).includes('servidores'));
});

test('a tick while the previous refresh still runs starts no second one', async () => {
  let soltar;
  let n = 0;
  const api = apiFalsa({ servidores() { n++; return n === 1 ? ENVS : new Promise((r) => { soltar = r; }); } });
  const { s } = montaje({ api });
  s.arrancar(); await s.arranque;
  const uno = s.refrescar();
  const dos = s.refrescar();
  assert.equal(uno, dos);
  assert.equal(n, 2);
  soltar(ENVS);
  await uno;
});

test('switching off asks first; a refusal makes no call; the answer replaces the row only when it is that server', async () => {
  const preguntas = [];
  let si = false;
  const api = apiFalsa();
  const { s } = montaje({ api, confirmar: (req) => { preguntas.push(req); return si; } });
  s.arrancar(); await s.arranque;
  await s.pantalla.energia('a', 'apagar');
  assert.deepEqual(preguntas, [{ desc: preguntaApagar('alfa'), etiqueta: 'Apagar' }]);
  assert.ok(!api.llamadas.some((x) => x.startsWith('energia')));
  si = true;
  await s.pantalla.energia('a', 'apagar');
  assert.equal(s.pantalla.servidores.find((e) => e.id === 'a').status, 'stopping');
  api.energia = async () => ({ id: 'zzz', status: 'running' });
  await s.pantalla.energia('b', 'encender');
  assert.deepEqual(s.pantalla.servidores.map((e) => e.id), ['a', 'b', 'c']);
  api.energia = async () => [1, 2];
  await s.pantalla.energia('b', 'encender');
  assert.equal(s.pantalla.servidores[1].status, 'stopped');
});

test('switching off asks in the window\'s plain confirmation labelled "Apagar", never in the engine\'s own box', async () => {
  const { doc: docUi, win: winUi } = ventana();
  const ui = createUI({ doc: docUi });
  const $ = (id) => docUi.getElementById(id);
  const visible = (el) => !el.hidden && !el.classList.contains('hidden');
  const api = apiFalsa();
  const { s, win } = montaje({ api, confirmar: (req) => ui.confirm(req) });
  win.confirm = () => { throw new Error('the engine\'s own dialog was opened'); };
  winUi.confirm = win.confirm;
  s.arrancar(); await s.arranque;
  const negado = s.pantalla.energia('a', 'apagar');
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(visible($('modal')), true);
  assert.equal($('modalText').textContent, preguntaApagar('alfa'));
  assert.equal($('modalOk').textContent, 'Apagar');
  assert.deepEqual(['modalAll', 'modalAlways', 'modalDangerRow'].filter((id) => visible($(id))), []);
  $('modalCancel').click();
  await negado;
  assert.ok(!api.llamadas.some((x) => x.startsWith('energia')));
  const aceptado = s.pantalla.energia('a', 'apagar');
  await new Promise((r) => setTimeout(r, 0));
  $('modalOk').click();
  await aceptado;
  assert.deepEqual(api.llamadas.filter((x) => x.startsWith('energia')), ['energia a stop']);
});

test('without the window\'s confirmation nothing is switched off', async () => {
  const api = apiFalsa();
  const { s, win } = montaje({ api, confirmar: null });
  win.confirm = () => true;
  s.arrancar(); await s.arranque;
  await s.pantalla.energia('a', 'apagar');
  assert.ok(!api.llamadas.some((x) => x.startsWith('energia')));
});

test('opening a terminal: 403, other failures, and the identifier handed to the window', async () => {
  const casos = [
    [Object.assign(new Error('no'), { status: 403 }), TEXTOS.terminal403],
    [Object.assign(new Error('caído'), { status: 502 }), 'caído'],
    [Object.assign(new Error(''), { status: 500 }), TEXTOS.sinAbrir],
  ];
  for (const [err, texto] of casos) {
    const { s, avisos, abiertas } = montaje({ api: apiFalsa({ async boletoDeTerminal() { throw err; } }) });
    s.arrancar(); await s.arranque;
    await s.pantalla.terminal('a');
    assert.deepEqual(avisos.at(-1), ['error', texto]);
    assert.equal(abiertas.length, 0);
  }
  const { s, abiertas, avisos } = montaje();
  s.arrancar(); await s.arranque;
  await s.pantalla.terminal('a');
  await s.pantalla.terminal('fuera-de-lista');
  assert.deepEqual(avisos[0], ['info', TEXTOS.preparando]);
  assert.deepEqual(abiertas, [['a', 'alfa'], ['fuera-de-lista', 'del boleto']]);
});

test('without terminals in the catalogue nothing is asked', async () => {
  const api = apiFalsa({ async catalogo() { return { habilitado: true, terminal: false }; } });
  const { s, avisos } = montaje({ api });
  s.arrancar(); await s.arranque;
  await s.pantalla.terminal('a');
  assert.deepEqual(avisos, [['error', TEXTOS.sinTerminal]]);
  assert.ok(!api.llamadas.some((x) => x.startsWith('boleto')));
});

test('"Continuar aquí" opens the requested server; terminals attached to this computer, known by its host name, are left out', async () => {
  const api = apiFalsa({
    async terminales() {
      return { terminales: [
        { env_id: 'c', servidor: 'gamma', equipo: 'pc-ana', atada: true, hace_s: 3 },
        // The person's other Linux computer: same system, another host name.
        { env_id: 'b', servidor: 'beta', equipo: 'pc-casa', atada: true, hace_s: 30 },
        { env_id: 'a', servidor: 'alfa', equipo: 'tu iPhone', atada: true, hace_s: 100, guardada: true },
      ] };
    },
  });
  const { s, doc, abiertas, win } = montaje({ api, hostInfo: async () => ({ ...HOST_INFO, hostname: 'pc-ana' }) });
  s.arrancar(); await s.arranque;
  const caja = doc.getElementById('servidoresAbiertas');
  assert.equal(caja.hidden, false);
  assert.deepEqual([...caja.querySelectorAll('.srv-abierta strong')].map((e) => e.textContent), ['beta', 'alfa']);
  assert.match(caja.textContent, /betaen pc-casa · hace 30 s/);
  assert.match(caja.textContent, /alfaen tu iPhone · hace 2 min · guardada/);
  caja.querySelectorAll('button')[1].click();
  await espera();
  assert.deepEqual(abiertas, [['a', 'alfa']]);
  // The name compared is the one the terminal window announces for this computer.
  assert.equal(await nombreDeEsteEquipo({ win, hostInfo: async () => ({ ...HOST_INFO, hostname: 'pc-ana' }) }), 'pc-ana');
});

test('a computer names itself by its host name, never by the browser\'s platform; a phone by its kind', async () => {
  const win = { navigator: { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)' } };
  const casos = [
    [{ hostname: 'pc-ana' }, false, 'pc-ana'],
    [{ hostname: '  portatil \n' }, false, 'portatil'],
    [{ hostname: '' }, false, 'Mi PC'],
    [null, false, 'Mi PC'],
    [{ hostname: 'pc-ana' }, true, 'tu iPhone'],
  ];
  for (const [host, movil, nombre] of casos) {
    assert.equal(nombreDeEquipo({ win, movil, host }), nombre, JSON.stringify(host));
    assert.equal(await nombreDeEsteEquipo({ win, movil, hostInfo: async () => host }), nombre);
  }
  assert.equal(await nombreDeEsteEquipo({ win, hostInfo: async () => { throw 'sin puente'; } }), 'Mi PC');
});

test('keys: toggle anywhere, the rest only inside the surface and never in a text field', async () => {
  const { s, doc } = montaje();
  s.arrancar(); await s.arranque;
  const ev = (key, target, extra = {}) => ({ key, target, preventDefault() {}, ...extra });
  assert.equal(s.tecla(ev('S', doc.getElementById('input'), { ctrlKey: true, shiftKey: true })), true);
  await espera();
  assert.equal(s.abierto, true);
  // Enter in the composer is the composer's.
  assert.equal(s.tecla(ev('Enter', doc.getElementById('input'))), false);
  assert.equal(s.tecla(ev('ArrowDown', doc.body)), false);
  const dentro = doc.getElementById('servidoresLista');
  assert.equal(s.tecla(ev('ArrowDown', dentro)), true);
  assert.equal(s.pantalla.seleccion, 'a');
  s.tecla(ev('ArrowUp', dentro));
  assert.equal(s.pantalla.seleccion, 'a');
  s.tecla(ev('ArrowDown', dentro));
  s.tecla(ev('ArrowDown', dentro));
  s.tecla(ev('ArrowDown', dentro));
  assert.equal(s.pantalla.seleccion, 'c');
  s.tecla(ev('Escape', dentro));
  await espera();
  assert.equal(s.pantalla.seleccion, null);
  assert.equal(s.abierto, true);
  s.tecla(ev('Escape', dentro));
  await espera();
  assert.equal(s.abierto, false);
});

test('opened from its header button, the surface takes the focus, and the arrows keep it on the chosen card', async () => {
  const { s, doc } = montaje();
  s.arrancar(); await s.arranque;
  const boton = doc.getElementById('servidoresBtn');
  boton.focus();
  boton.click();
  await espera();
  assert.equal(s.abierto, true);
  const panel = doc.getElementById('servidoresPanel');
  assert.ok(panel.contains(doc.activeElement), 'focus left on ' + (doc.activeElement?.id || doc.activeElement?.tagName));
  // Each key goes where the focus is, as the window's key handler hands it over.
  const pulsar = async (key) => { s.tecla({ key, target: doc.activeElement, preventDefault() {} }); await espera(); };
  await pulsar('ArrowDown');
  await pulsar('ArrowDown');
  assert.equal(s.pantalla.seleccion, 'b');
  assert.equal(doc.activeElement?.getAttribute('data-id'), 'b', 'the repainted list gives the focus to the chosen card');
  await pulsar('Escape');
  assert.equal(s.pantalla.seleccion, null);
  await pulsar('Escape');
  assert.equal(s.abierto, false);

  // A surface without servers gives the focus to its close button.
  const vacio = montaje({ api: apiFalsa({ servidores: () => [] }) });
  vacio.s.arrancar(); await vacio.s.arranque;
  await vacio.s.abrir();
  assert.equal(vacio.s.abierto, true);
  assert.equal(vacio.doc.activeElement?.id, 'servidoresCerrar');
});

test('fleet readings: no CPU adds nothing, 61 readings keep the last 60, the line sums CPU and averages RAM', () => {
  const p = createServidores({ api: apiFalsa(), ahora: () => 0 });
  p.registrarFlota([{ slug: 'x', mem_pct: 10 }]);
  assert.equal(p.historias.get('x'), undefined);
  for (let i = 0; i < 61; i++) p.registrarFlota([{ slug: 'x', cpu_pct: i }]);
  assert.equal(p.historias.get('x').length, 60);
  assert.equal(p.historias.get('x')[0], 1);
  const lecturas = new Map([['a', { lectura: { cpu_pct: 50, mem_pct: 40 } }], ['b', { lectura: { cpu_pct: 20, mem_pct: 20 } }], ['c', { lectura: { cpu_pct: 30 } }]]);
  assert.equal(lineaDeFlota(ENVS, lecturas, new Map([['a', 3], ['b', 40]])), '3 servidores · 2 encendidos · CPU 100 % · RAM 30 % · hace 3 s');
  assert.equal(lineaDeFlota([ENVS[1]], new Map(), new Map()), '1 servidor · 0 encendidos');
});

test('cards: state classes, placeholders in transition, no-signal warning and a markup-proof name', () => {
  const vivo = tarjetaServidor({ id: 'a', name: '<i>x</i>', status: 'running', flavor_code: 'm1', region: 'scl' }, { cpu_pct: 12.5, mem_pct: 50, net_rx_rate: 0, net_tx_rate: 0 }, { historia: [1, 2], seleccionado: true, edadS: 0 });
  assert.match(vivo, /class="srv-tarjeta e-running sel"/);
  assert.match(vivo, /aria-label="&lt;i&gt;x&lt;\/i&gt;, Encendido"/);
  assert.doesNotMatch(vivo, /<i>/);
  assert.match(vivo, /12,5 %/);
  assert.match(vivo, /srv-chispa/);
  assert.doesNotMatch(vivo, /srv-red/);
  assert.match(vivo, /M1 · scl/);
  assert.match(tarjetaServidor({ id: 'b', name: 'b', status: 'resizing' }, null), /transito[\s\S]*srv-hueco/);
  const muda = tarjetaServidor({ id: 'c', name: 'c', status: 'running', connectivity: 'down' }, null);
  assert.match(muda, /dormido/);
  assert.match(muda, /Sin señal · último latido desconocido/);
  assert.match(tarjetaServidor({ id: 'd', name: 'd', status: 'hibernated' }, null), /Hibernado · arranca en 2–4 minutos[\s\S]*data-accion="encender"/);
  assert.match(tarjetaServidor({ id: 'e', name: 'e', status: 'stopped' }, null), /data-accion="terminal" title="[^"]*" disabled/);
});

test('phone notices and the web address', () => {
  assert.equal(avisoDeServidor('servidor_disco'), 'Un servidor tuyo se está quedando sin disco.');
  assert.equal(avisoDeServidor('servidor_otro'), 'Un servidor tuyo necesita que lo mires.');
  assert.equal(avisoDeServidor('caso_nuevo'), null);
  assert.equal(urlWeb('https://gw.ejemplo//', 'a b/c'), 'https://gw.ejemplo/kelvo?env=a%20b%2Fc');
});

test('a failed server list while open is an error notice; the surface never throws', async () => {
  const api = apiFalsa();
  const { s, avisos } = montaje({ api });
  s.arrancar(); await s.arranque;
  await s.abrir();
  api.servidores = async () => { throw new Error(''); };
  await s.refrescar();
  assert.deepEqual(avisos.at(-1), ['error', TEXTOS.sinLista]);
});

test('the sign-in sequence does not wait for the catalogue', async () => {
  let soltar;
  const api = apiFalsa({ catalogo: () => new Promise((r) => { soltar = r; }) });
  const { s, doc } = montaje({ api });
  assert.equal(s.arrancar(), undefined);
  soltar({ habilitado: true, terminal: true });
  await s.arranque;
  assert.equal(doc.getElementById('servidoresBtn').hidden, false);
});
