import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ideasPara, pintarVacio } from '../src/ui/chat/vacio.js';
import { icono, nombresDeIcono } from '../src/ui/chat/iconos.js';
import { createOpciones, respuestaDe } from '../src/ui/chat/opciones.js';
import { createNps } from '../src/ui/chat/nps.js';
import { createAutoscroll } from '../src/ui/chat/autoscroll.js';
import { vestir, createVivo } from '../src/ui/ave/vivo.js';
import { vueloDeMarca } from '../src/ui/ave/arranque-ave.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';
import { fechaHora } from '../src/ui/comun/comun.js';

test('empty state ideas follow the declared packs and the body', () => {
  assert.deepEqual(ideasPara(['files']), [
    ['Organiza mi escritorio por tipo de archivo', 'carpeta'], ['Busca los informes de este trimestre y resúmelos', 'lupa'],
  ]);
  assert.deepEqual(ideasPara([]), [['Cuéntame qué puedes hacer en este equipo', 'chat']]);
  assert.deepEqual(ideasPara(undefined, 'movil'), [['Comparte un documento desde otra app y te lo resumo', 'compartir']]);
  assert.equal(ideasPara(['office', 'files', 'camara'], 'movil').length, 3);
  assert.equal(ideasPara(['office', 'files']).map(([t]) => t)[2], 'Arma una presentación de 8 diapositivas sobre nuestros servicios');
});

test('the empty state paints only into an empty chat, and the phone test picks the body', () => {
  const { doc } = ventana();
  const chat = doc.getElementById('chat');
  const caja = pintarVacio({ doc, chat, packs: ['camara'], esMovil: () => true });
  assert.equal(caja.querySelector('.empty-title').textContent, '¿Qué necesitas?');
  assert.equal(caja.querySelectorAll('.empty-idea').length, 2);
  assert.ok(caja.querySelector('svg.empty-ico'));
  assert.equal(pintarVacio({ doc, chat, packs: [] }), null, 'a chat with content is left alone');
  chat.replaceChildren();
  const desk = pintarVacio({ doc, chat, packs: [], esMovil: () => { throw new Error('x'); } });
  assert.equal(desk.querySelector('.empty-title').textContent, '¿Qué necesitas hacer?');
});

test('icons by name', () => {
  const { doc } = ventana({ conIndex: false });
  assert.deepEqual(nombresDeIcono(), ['documento', 'carpeta', 'presentacion', 'lupa', 'chat', 'camara', 'compartir']);
  const svg = icono('lupa', { doc });
  assert.equal(svg.getAttribute('class'), 'ico');
  assert.equal(svg.getAttribute('aria-hidden'), 'true');
  assert.equal(svg.querySelector('path').getAttribute('stroke-width'), '1.6');
  assert.equal(icono('nada', { doc }), null);
  assert.equal(icono('constructor', { doc }), null);
});

const PREGUNTAS = [
  { titulo: 'Formato', pregunta: '¿Cómo lo quieres?', multiple: true, opciones: [{ etiqueta: 'A', detalle: 'uno' }, { etiqueta: 'B' }] },
  { titulo: 'Plazo', pregunta: '¿Para cuándo?', multiple: false, opciones: [{ etiqueta: 'Hoy' }, { etiqueta: 'Mañana' }] },
];

test('options card: choices in order, the unanswered note and the free text', () => {
  const { doc, win } = ventana();
  const enviados = [];
  const { pintar } = createOpciones({ doc, onEnviar: (t) => enviados.push(t) });
  const chat = doc.getElementById('chat');
  assert.equal(pintar(chat, { preguntas: [] }), null);
  const card = pintar(chat, { intro: '<b>Dos</b> preguntas', preguntas: PREGUNTAS });
  assert.equal(card.querySelector('.opc-intro').textContent, '<b>Dos</b> preguntas');
  assert.equal(card.querySelectorAll('[role="group"]').length, 2);
  assert.equal(card.querySelector('.opc-varias').textContent, 'puedes elegir varias');
  const [a, b, hoy, manana] = card.querySelectorAll('.opc-op');
  const nota = card.querySelector('.opc-nota');
  const enviar = card.querySelector('.opc-enviar');
  const libre = card.querySelector('.opc-libre');
  assert.equal(a.getAttribute('aria-pressed'), 'false');
  assert.equal(enviar.disabled, true);
  assert.equal(nota.textContent, 'Elige algo o escríbelo');
  b.click();
  a.click();
  assert.equal(a.getAttribute('aria-pressed'), 'true');
  assert.ok(b.classList.contains('sel'));
  assert.equal(enviar.disabled, false);
  assert.equal(nota.textContent, '1 sin responder: lo decide el agente');
  libre.value = 'urgente';
  libre.dispatchEvent(new win.Event('input'));
  libre.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Enter' }));
  assert.deepEqual(enviados, ['Formato: B, A\nurgente']);
  assert.ok(card.classList.contains('opc-hecha'));
  assert.equal(card.querySelector('.opc-pie'), null);
  assert.ok(Array.from(card.querySelectorAll('.opc-op')).every((x) => x.disabled));
  hoy.click();
  manana.click();
  assert.equal(enviados.length, 1, 'a used card cannot be answered again');
});

test('single choice: another option replaces, the same one unselects', () => {
  const { doc } = ventana();
  const enviados = [];
  const card = createOpciones({ doc, onEnviar: (t) => enviados.push(t) }).pintar(doc.getElementById('chat'), { preguntas: PREGUNTAS });
  const [, , hoy, manana] = card.querySelectorAll('.opc-op');
  hoy.click();
  manana.click();
  assert.equal(hoy.classList.contains('sel'), false);
  assert.equal(manana.classList.contains('sel'), true);
  manana.click();
  assert.equal(manana.classList.contains('sel'), false);
  manana.click();
  card.querySelector('.opc-enviar').click();
  assert.deepEqual(enviados, ['Plazo: Mañana']);
  assert.equal(respuestaDe(PREGUNTAS, [[], []], '   '), '');
});

function almacen(inicial = {}) {
  const datos = { ...inicial };
  return { datos, get: async (k) => (k in datos ? datos[k] : null), set: async (k, v) => { datos[k] = String(v); } };
}

test('the satisfaction question appears at the fifth good turn and a score is sent once', async () => {
  const { doc } = ventana();
  const store = almacen();
  const enviados = [];
  const estados = [];
  const transport = { authed: async (ruta, op) => { enviados.push([ruta, op.method, JSON.parse(op.body)]); return { ok: true }; } };
  const maybeAskNps = createNps({ doc, store, transport, setStatus: (k, t) => estados.push([k, t]) });
  const panel = doc.getElementById('nps');
  for (let i = 0; i < 4; i += 1) await maybeAskNps();
  assert.equal(panel.hidden, true);
  assert.equal(store.datos.nps_turns, '4');
  await maybeAskNps();
  assert.equal(panel.hidden, false);
  const botones = doc.querySelectorAll('#npsScale button');
  assert.deepEqual(Array.from(botones).map((b) => b.textContent), ['0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '10']);
  doc.getElementById('npsComment').value = 'c'.repeat(400);
  botones[9].click();
  await tick();
  await tick();
  assert.equal(panel.hidden, true);
  assert.equal(store.datos.nps_done, '1');
  assert.equal(enviados.length, 1);
  assert.deepEqual([enviados[0][0], enviados[0][1], enviados[0][2].score, enviados[0][2].comment.length], ['/api/v1/runtime/feedback', 'POST', 9, 300]);
  assert.deepEqual(estados, [['ok', '¡Gracias! Tu respuesta ayuda a decidir qué construimos después.']]);
  await maybeAskNps();
  assert.equal(panel.hidden, true);
});

test('declining the satisfaction question means it is never shown again; a failed send is silent', async () => {
  const { doc } = ventana();
  const store = almacen({ nps_turns: '9' });
  const maybeAskNps = createNps({ doc, store, transport: { authed: async () => { throw new Error('red'); } } });
  await maybeAskNps();
  doc.getElementById('npsSkip').click();
  await tick();
  assert.equal(store.datos.nps_done, '1');
  await maybeAskNps();
  assert.equal(doc.getElementById('nps').hidden, true);

  const otro = ventana();
  const st2 = almacen({ nps_turns: '4' });
  const estados = [];
  const m2 = createNps({ doc: otro.doc, store: st2, transport: { authed: async () => { throw new Error('red'); } }, setStatus: (...a) => estados.push(a) });
  await m2();
  otro.doc.querySelector('#npsScale button').click();
  await tick();
  await tick();
  assert.deepEqual(estados, []);
  assert.equal(st2.datos.nps_done, '1');
});

function chatMedido(doc, { alto = 1000, visible = 400 } = {}) {
  const chat = doc.getElementById('chat');
  let top = 0;
  Object.defineProperty(chat, 'scrollHeight', { get: () => alto, configurable: true });
  Object.defineProperty(chat, 'clientHeight', { get: () => visible, configurable: true });
  Object.defineProperty(chat, 'scrollTop', { get: () => top, set: (v) => { top = Math.min(v, alto - visible); }, configurable: true });
  return chat;
}

test('on a phone a reply arriving 300 px above the end shows the notice; 100 px above the end follows', () => {
  const { doc, win } = ventana();
  const chat = chatMedido(doc);
  const abajo = createAutoscroll({ chat, doc, esMovil: () => true });
  chat.scrollTop = 300; // 300 px above the end
  chat.dispatchEvent(new win.Event('scroll'));
  assert.equal(abajo.pegado(), false);
  abajo();
  assert.equal(chat.scrollTop, 300, 'the chat does not move');
  const boton = doc.querySelector('.nuevas');
  assert.equal(boton.textContent, '↓ Nuevas');
  assert.equal(boton.parentElement, chat.parentElement);
  assert.equal(boton.hidden, false);
  boton.click();
  assert.equal(chat.scrollTop, 600);
  assert.equal(boton.hidden, true);
  chat.scrollTop = 500; // 100 px above the end
  chat.dispatchEvent(new win.Event('scroll'));
  abajo();
  assert.equal(chat.scrollTop, 600);
});

test('on a desktop there is no notice; a forced scroll always goes to the end', () => {
  const { doc, win } = ventana();
  const chat = chatMedido(doc);
  const abajo = createAutoscroll({ chat, doc });
  chat.scrollTop = 100;
  chat.dispatchEvent(new win.Event('scroll'));
  abajo();
  assert.equal(doc.querySelector('.nuevas'), null);
  assert.equal(chat.scrollTop, 100);
  abajo(true);
  assert.equal(chat.scrollTop, 600);
  assert.doesNotThrow(() => createAutoscroll({ chat: null })());
});

test('vestir sets the sheet variables; the take-off sheet makes a 165 px box', () => {
  const { doc } = ventana({ conIndex: false });
  const el = doc.createElement('div');
  assert.equal(vestir(el, { src: './vivo/ave.webp' }), false);
  assert.equal(vestir(null, { src: 'x', fotogramas: 3 }), false);
  assert.equal(vestir(el, { src: './vivo/arranque.webp', fotogramas: 36, fps: 18, px: 256, reposo: 0.668 }), true);
  assert.ok(el.classList.contains('vivo'));
  assert.equal(el.style.getPropertyValue('--vivo-src'), 'url("zova://localhost/vivo/arranque.webp")');
  assert.equal(el.style.getPropertyValue('--vivo-n'), '36');
  assert.equal(el.style.getPropertyValue('--vivo-pasos'), 'steps(35)');
  assert.equal(el.style.getPropertyValue('--vivo-dur'), '2.000s');
  assert.equal(el.getAttribute('data-vivo-px'), '256');
  assert.equal(el.style.getPropertyValue('--vivo-caja'), '165px');
  assert.equal(el.getAttribute('data-reposo'), '0.668');
  const uno = doc.createElement('div');
  vestir(uno, { src: 'a"b.webp', fotogramas: 1, reposo: 2 });
  assert.equal(uno.style.getPropertyValue('--vivo-pasos'), 'steps(1)');
  assert.equal(uno.style.getPropertyValue('--vivo-dur'), '0.083s');
  assert.equal(uno.style.getPropertyValue('--vivo-caja'), '', 'a rest share above 1 is ignored');
  assert.ok(!uno.style.getPropertyValue('--vivo-src').includes('a"b'), 'a quote cannot end the url()');
});

function respuesta(cuerpo) {
  return { ok: cuerpo !== null, json: async () => cuerpo };
}

test('montar dresses the bird marks and what is added later; agent sheets are fetched once per address', async () => {
  const { doc } = ventana();
  const reloj = relojFalso();
  const pedidos = [];
  const fetchImpl = async (url) => {
    pedidos.push(url);
    if (url === './vivo/ave.json') return respuesta({ fotogramas: 34, fps: 12, px: 220, pingpong: true });
    if (url === './vivo/arranque.json') return respuesta(null);
    if (url === 'https://gw.example/agentes/a1/vivo.json') return respuesta({ fotogramas: 8, fps: 8, px: 128 });
    return respuesta(null);
  };
  const imagenes = [];
  const transport = {
    base: () => 'https://gw.example',
    imagenComoDato: async (u) => { imagenes.push(u); return 'data:image/webp;base64,AAAA'; },
  };
  const vivo = createVivo({ doc, transport, fetchImpl, timers: reloj, random: () => 0 });
  await vivo.montar();
  assert.ok(doc.documentElement.classList.contains('vivo-ave'));
  assert.equal(vivo.arranque, null, 'a missing sheet is simply absent');
  assert.ok(doc.getElementById('brandMark').classList.contains('vivo'));

  const tray = doc.createElement('img');
  tray.className = 'tray-logo';
  doc.body.appendChild(tray);
  await tick();
  assert.ok(tray.classList.contains('vivo'), 'elements added later are dressed too');

  assert.equal(vivo.hojaDe('/agentes/a1/avatar.webp'), null);
  assert.equal(vivo.hojaDe('/agentes/a1/avatar.webp'), null, 'a second call answers nothing rather than waiting');
  const cara = doc.createElement('span');
  cara.className = 'mono mono-cara';
  cara.setAttribute('data-avatar', '/agentes/a1/avatar.webp');
  doc.body.appendChild(cara);
  for (let i = 0; i < 5; i += 1) await tick();
  assert.ok(cara.classList.contains('vivo'));
  assert.equal(cara.style.getPropertyValue('--vivo-src'), 'url("data:image/webp;base64,AAAA")');
  assert.deepEqual(imagenes, ['/agentes/a1/vivo.webp']);
  assert.equal(pedidos.filter((u) => u.endsWith('vivo.json')).length, 1);
  assert.equal(vivo.hojaDe('/agentes/a1/foto.png'), null);

  // The greeting: 6 s after mounting, on a dressed mark that is shown and not working.
  reloj.avanzar(5999);
  assert.equal(doc.querySelector('.saluda'), null);
  doc.getElementById('main').hidden = false;
  reloj.avanzar(1);
  assert.equal(doc.querySelector('.login-mark').classList.contains('saluda'), false);
  assert.ok(doc.getElementById('brandMark').classList.contains('saluda'));
  reloj.avanzar(2882);
  assert.equal(doc.getElementById('brandMark').classList.contains('saluda'), true);
  reloj.avanzar(1);
  assert.equal(doc.getElementById('brandMark').classList.contains('saluda'), false);
});

test('the start-up layer withdraws at once with reduced motion and after 1.5 s when nothing is found', () => {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  const quieto = { matchMedia: () => ({ matches: true }) };
  const r = vueloDeMarca({ doc, win: quieto, timers: reloj });
  assert.equal(r.caja, undefined);
  assert.equal(doc.querySelector('.vuelo'), null);

  let t = 0;
  const frames = [];
  const w = {
    matchMedia: () => ({ matches: false }),
    requestAnimationFrame: (fn) => frames.push(fn),
    performance: { now: () => t },
    innerWidth: 460,
    innerHeight: 680,
  };
  const v = vueloDeMarca({ doc, win: w, timers: reloj });
  assert.ok(doc.querySelector('.vuelo > .vuelo-ave > img'));
  while (frames.length && t < 2000) {
    t += 100;
    frames.shift()();
  }
  assert.ok(v.capa.classList.contains('ido'));
  reloj.avanzar(260);
  assert.equal(doc.querySelector('.vuelo'), null);
  void win;
});

test('the start-up bird flies to the header mark once the chat pane shows', () => {
  const { doc } = ventana();
  const reloj = relojFalso();
  const frames = [];
  const w = { matchMedia: () => ({ matches: false }), requestAnimationFrame: (fn) => frames.push(fn), performance: { now: () => 0 }, innerWidth: 460, innerHeight: 680 };
  const v = vueloDeMarca({ doc, win: w, timers: reloj });
  frames.shift()();
  doc.getElementById('main').hidden = false;
  doc.getElementById('brandMark').getBoundingClientRect = () => ({ left: 10, top: 8, width: 28, height: 28 });
  v.caja.getBoundingClientRect = () => ({ width: 110 });
  frames.shift()();
  assert.equal(v.caja.style.getPropertyValue('transform'), `translate(${24 - 230}px, ${22 - 340}px) scale(${28 / 110})`);
  reloj.avanzar(439);
  assert.equal(v.capa.classList.contains('ido'), false);
  reloj.avanzar(1);
  assert.ok(v.capa.classList.contains('ido'));
});

test('a header mark with no width (the phone drawer) shrinks the bird and withdraws after 260 ms', () => {
  const { doc } = ventana();
  const reloj = relojFalso();
  const frames = [];
  const w = { matchMedia: () => ({ matches: false }), requestAnimationFrame: (fn) => frames.push(fn), performance: { now: () => 0 } };
  doc.getElementById('main').hidden = false;
  doc.getElementById('brandMark').getBoundingClientRect = () => ({ left: 0, top: 0, width: 0, height: 0 });
  const v = vueloDeMarca({ doc, win: w, timers: reloj });
  frames.shift()();
  assert.equal(v.caja.style.getPropertyValue('transform'), 'scale(.86)');
  assert.equal(frames.length, 0, 'the search stops');
  reloj.avanzar(259);
  assert.equal(v.capa.classList.contains('ido'), false);
  reloj.avanzar(1);
  assert.ok(v.capa.classList.contains('ido'));
  v.retirar();
  reloj.avanzar(260);
  assert.equal(doc.querySelector('.vuelo'), null);
});

test('dates and times read in Spanish, whatever the system language; what is not a date stays as it came', () => {
  const casos = [
    [new Date(2026, 11, 15, 5, 14, 41), '15 de dic de 2026, 5:14 a. m.'],
    [new Date(2026, 0, 3, 17, 2), '3 de ene de 2026, 5:02 p. m.'],
    ['no es fecha', 'no es fecha'],
    [null, ''],
    [undefined, ''],
  ];
  for (const [v, esperado] of casos) assert.equal(fechaHora(v).replace(/\u00a0/g, ' '), esperado, String(v));
  assert.equal(fechaHora(new Date(2026, 0, 3, 17, 2).toISOString()).replace(/\u00a0/g, ' '), '3 de ene de 2026, 5:02 p. m.');
});
