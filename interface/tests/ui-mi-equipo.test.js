// "ZOVA Desktop" on the phone against the fake gateway with a clock the test drives: the list, the threshold
// with its calls and ping, the renewal, orders with their confirmation, and the mirror read by cursor.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  createMiEquipo, estadoDe, desdeElLatido, TEXTO_ESTADO, NO_RESPONDE, DEJO_DE_RESPONDER, SIN_RESPUESTA, NADA_MANDADO, ESCRIBE,
} from '../src/ui/movil/mi-equipo.js';
import { createEspejo, SIN_SESION } from '../src/ui/movil/espejo.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { hasta, json, transporteConSesion } from './ayuda.js';
import { ventana, relojFalso } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.log.length = 0; gw.rutas.clear(); });

const T0 = Date.parse('2026-12-14T10:00:00Z');
const hace = (s) => new Date(T0 - s * 1000).toISOString();

const transporte = () => transporteConSesion(gw);

test('states and heartbeat texts', () => {
  const casos = [[{ vinculo: true }, 'responde'], [{ ultimo_latido: hace(299) }, 'late'], [{ ultimo_latido: hace(301) }, 'sin_senal'],
    [{ ultimo_latido: 'x' }, 'sin_senal'], [null, 'sin_senal']];
  for (const [e, s] of casos) assert.equal(estadoDe(e, { ahora: T0 }), s, JSON.stringify(e));
  const textos = [[null, 'nunca ha latido'], [hace(30), 'último latido hace 30 s'], [hace(89), 'último latido hace 89 s'],
    [hace(90), 'último latido hace 2 min'], [hace(3600), 'último latido hace 1 h'], [hace(90000), 'último latido hace 1 d']];
  for (const [iso, t] of textos) assert.equal(desdeElLatido(iso, T0), t, String(iso));
});

// The gateway of the person's desktops and orders. `estados`: order id → list of states read one by one
// (the last one repeats); `escuchando` after that many list reads.
function gateway({ equipos, estados = {}, rechazo = null }) {
  const g = { ordenes: [], lecturas: {}, atentos: [], listados: 0 };
  gw.rutas.set('GET /api/v1/runtime/mis-equipos', (req, b, res) => { g.listados++; json(res, { equipos: typeof equipos === 'function' ? equipos(g.listados) : equipos }); });
  for (const id of ['pc1', 'pc2', 'viejo', 'otro']) {
    gw.rutas.set(`POST /api/v1/runtime/mis-equipos/${id}/atento`, (req, b, res) => { g.atentos.push(id); json(res, {}); });
  }
  gw.rutas.set('POST /api/v1/runtime/ordenes', (req, b, res) => {
    if (rechazo && b.verbo !== 'ping') return json(res, { detail: rechazo }, 409);
    const id = 'o' + (g.ordenes.length + 1);
    g.ordenes.push({ id, ...b });
    gw.rutas.set(`GET /api/v1/runtime/ordenes/${id}`, (rq, bb, rs) => {
      g.lecturas[id] = (g.lecturas[id] || 0) + 1;
      const lista = estados[id] || estados['*'] || ['hecha'];
      const e = lista[Math.min(g.lecturas[id], lista.length) - 1];
      json(rs, { orden: typeof e === 'object' ? { id, verbo: b.verbo, ...e } : { id, verbo: b.verbo, estado: e } });
    });
    json(res, { orden: { id, verbo: b.verbo, estado: 'pendiente' } });
  });
  return g;
}

function montar(opciones = {}) {
  const { doc, win } = ventana();
  const reloj = relojFalso(T0);
  const avisos = [];
  const m = createMiEquipo({ transport: transporte(), doc, timers: reloj, ahora: reloj.now, onAviso: (k, t) => avisos.push([k, t]), ...opciones });
  doc.getElementById('miEquipoList').addEventListener('click', (e) => m.clic(e));
  doc.getElementById('miEquipoList').addEventListener('input', (e) => m.entrada(e));
  const $ = (id) => doc.getElementById(id);
  // Lets the code run until it sleeps on the clock, then moves the clock.
  const avanzar = async (ms) => { await hasta(() => reloj.pendientes() > 0); reloj.avanzar(ms); };
  // The same while a condition holds: the code may finish instead of sleeping again.
  const avanzarMientras = async (cond, ms) => {
    while (cond()) {
      await hasta(() => reloj.pendientes() > 0 || !cond());
      if (cond()) reloj.avanzar(ms);
      await new Promise((r) => setTimeout(r, 2));
    }
  };
  return { m, doc, win, reloj, avisos, $, avanzar, avanzarMientras };
}

const PC1 = { id: 'pc1', nombre: 'Portátil', plataforma: 'linux', version: '1.4.0', ultimo_latido: hace(20), mando: true, escuchando: true };

test('the list keeps desktops that may be commanded, asks the others to beat fast only when opened, and disables the silent ones', async () => {
  const g = gateway({ equipos: [PC1, { id: 'viejo', nombre: 'Viejo', plataforma: 'windows', ultimo_latido: hace(400), mando: true },
    { id: 'este', nombre: 'Este', mando: true, ultimo_latido: hace(5) }, { id: 'otro', mando: false }] });
  const { m, $ } = montar({ deviceId: () => 'este' });
  await m.cargar();
  assert.deepEqual(g.atentos, [], 'listing at start asks nobody to beat fast');
  await m.mostrar(true);
  assert.deepEqual(g.atentos.sort(), ['pc1', 'viejo'], 'this device never asks itself');
  const filas = [...$('miEquipoList').querySelectorAll('.eq-fila')];
  assert.deepEqual(filas.map((f) => [f.dataset.equipo, f.disabled]), [['pc1', false], ['viejo', true], ['este', false]]);
  assert.match(filas[1].textContent, /windows · sin versión/);
  assert.match(filas[1].textContent, new RegExp(TEXTO_ESTADO.sin_senal));
  gateway({ equipos: [] });
  await m.cargar();
  m.pintar();
  assert.equal($('miEquipoList').textContent, 'No tienes ningún escritorio enrolado.');
});

test('a desktop not yet listening is called four times at most, then pinged; a ping still delivered after 12 s falls back', async () => {
  const g = gateway({ equipos: [{ ...PC1, escuchando: false }], estados: { '*': ['entregada'] } });
  const { m, $, avanzar, avanzarMientras } = montar();
  await m.mostrar(true);
  const check = m.comprobar('pc1');
  const estadoTxt = () => $('miEquipoList').querySelector('.eq-estado')?.textContent;
  for (const s of [15, 30, 45, 60]) {
    await hasta(() => estadoTxt() === `Llamando a tu equipo… (${s} s)`);
    await avanzar(15000);
  }
  assert.equal(g.listados, 5, 'the list once, then one reload before each of the four waits');
  await hasta(() => g.ordenes.length === 1);
  assert.deepEqual(g.ordenes[0], { id: 'o1', equipo_id: 'pc1', verbo: 'ping' });
  await avanzarMientras(() => m.comprobando, 800);
  await check;
  assert.equal(g.lecturas.o1, 15, 'read every 800 ms for 12 s');
  assert.equal(m.estado, 'late');
  assert.equal($('eqEntrar').disabled, true);
  assert.match($('miEquipoList').textContent, /No puedes mandar hasta que tu equipo responda/);
});

test('a ping done after 2.4 s opens the command screen; renewals poll like the first ping and a silent desktop closes the door', async () => {
  const g = gateway({ equipos: [PC1], estados: { o1: ['entregada', 'entregada', 'hecha'], o2: ['entregada', 'hecha'], o3: ['entregada'] } });
  const { m, $, avanzar, avanzarMientras, avisos } = montar();
  await m.mostrar(true);
  const check = m.comprobar('pc1');
  await avanzarMientras(() => m.comprobando, 800);
  await check;
  assert.equal(m.estado, 'responde');
  assert.equal(g.lecturas.o1, 3);
  assert.ok($('eqSalir') && $('eqTexto') && $('eqMandar') && $('eqDetener'));
  assert.match($('miEquipoList').querySelector('.eq-banda').textContent, /^ZOVA Desktop · Portátil · último latido hace \d+ s · Responde ahora$/);
  // First renewal: answered at the second read (1.6 s), which a single read after 1.5 s would have missed.
  await avanzar(30000);
  await hasta(() => g.ordenes.length === 2);
  await avanzar(800);
  await avanzar(800);
  await hasta(() => g.lecturas.o2 === 2);
  assert.equal(m.estado, 'responde');
  // Second renewal: never done.
  await avanzar(30000);
  await hasta(() => g.ordenes.length === 3);
  for (let i = 0; i < 15; i++) await avanzar(800);
  await hasta(() => m.estado === 'sin_senal');
  assert.deepEqual(avisos, [['warn', DEJO_DE_RESPONDER]]);
  assert.equal($('eqMandar'), null, 'the command screen is gone');
});

async function dentro(opciones = {}, gwOpciones = {}) {
  const g = gateway({ equipos: [PC1], ...gwOpciones });
  const t = montar(opciones);
  await t.m.mostrar(true);
  const check = t.m.comprobar('pc1');
  await t.avanzarMientras(() => t.m.comprobando, 800);
  await check;
  assert.equal(t.m.estado, 'responde');
  return { ...t, g };
}

test('a turn is sent only after the question here is answered, with the mirrored conversation; the answer moves the mirror', async () => {
  const { m, $, g, avanzarMientras, avisos, win } = await dentro({}, { estados: { o1: ['hecha'], o2: ['entregada', { estado: 'hecha', resultado: { resumen: 'Listo', session_id: 'T' } }] } });
  gw.rutas.set('GET /api/v1/runtime/sessions/S', (req, b, res) => json(res, { mensajes: [{ role: 'user', content: 'antes' }], total: 1 }));
  gw.rutas.set('GET /api/v1/runtime/sessions/T', (req, b, res) => json(res, { mensajes: [{ role: 'assistant', content: '<b>hecho</b>' }], total: 1 }));
  await m.espejo.abrir('S');
  m.pintar();
  $('eqMandar').click();
  assert.deepEqual(avisos, [['warn', ESCRIBE]]);
  $('eqTexto').value = '  prepara el informe  ';
  $('eqTexto').dispatchEvent(new win.Event('input', { bubbles: true }));
  $('eqMandar').click();
  assert.equal(g.ordenes.length, 1, 'the first press only asks');
  assert.match($('eqMandar').textContent, /¿Mandar esto a tu equipo\?/);
  $('eqMandar').click();
  await hasta(() => g.ordenes.length === 2 && m.espejo.mirando);
  assert.deepEqual(g.ordenes[1], { id: 'o2', equipo_id: 'pc1', verbo: 'turno', carga: { texto: 'prepara el informe', session_id: 'S' }, confirmado_con: 'dialogo' });
  await avanzarMientras(() => !(m.espejo.sesion === 'T' && m.orden.estado === 'hecha'), 3000);
  assert.ok(g.lecturas.o2 >= 2, 'followed every 3 s until done');
  await hasta(() => /Listo/.test($('miEquipoList').textContent));
  assert.match($('miEquipoList').querySelector('.eq-orden').textContent, /^turno · hecha$/);
  assert.equal($('eqEspejo').querySelector('.eq-texto').textContent, '<b>hecho</b>');
  assert.equal($('eqEspejo').querySelector('b'), null);
});

test('orders: a biometric refusal sends nothing, a desktop that stopped answering closes the door, and a step is sent once', async () => {
  const bio = await dentro({ pedirBiometria: async () => false });
  assert.equal(await bio.m.mandar('turno', { texto: 'x' }), null);
  assert.deepEqual(bio.avisos, [['warn', NADA_MANDADO]]);
  assert.equal(bio.g.ordenes.length, 1);
  const sinDialogo = await dentro();
  assert.equal(await sinDialogo.m.mandar('turno', { texto: 'x' }), null, 'no dialog shown, nothing recorded as confirmed');
  assert.equal(sinDialogo.g.ordenes.length, 1);
  const conBio = await dentro({ pedirBiometria: async () => true });
  await conBio.m.mandar('turno', { texto: 'x' });
  assert.equal(conBio.g.ordenes[1].confirmado_con, 'biometria');

  const cerrado = await dentro({}, { rechazo: { code: 'escritorio_sin_respuesta', message: 'sin ping' } });
  assert.equal(await cerrado.m.mandar('detener'), null);
  assert.equal(cerrado.m.estado, 'sin_senal');
  assert.deepEqual(cerrado.avisos, [['warn', SIN_RESPUESTA]]);
  assert.equal(await cerrado.m.mandar('detener'), null);
  assert.deepEqual(cerrado.avisos.at(-1), ['warn', NO_RESPONDE]);

  const paso = await dentro();
  paso.m.apuntarEncargo('st-9', { title: 'Consultar portal' });
  assert.match(paso.$('miEquipoList').textContent, /Traes un encargo del proceso: Consultar portal\./);
  paso.$('eqEncargo').click();
  await hasta(() => paso.g.ordenes.length === 2 && paso.m.encargo === null);
  assert.deepEqual(paso.g.ordenes[1], { id: 'o2', equipo_id: 'pc1', verbo: 'ejecutar_encargo', carga: { step_id: 'st-9' } });
  paso.$('eqDetener').click();
  await hasta(() => paso.g.ordenes.length === 3);
  assert.equal(paso.g.ordenes[2].verbo, 'detener');
});

test('leaving during a check drops whatever the check brings back, and stops every timer', async () => {
  const g = gateway({ equipos: [{ ...PC1, escuchando: false }] });
  const { m, reloj, $, avanzar } = montar();
  await m.mostrar(true);
  const check = m.comprobar('pc1');
  await hasta(() => /\(15 s\)/.test($('miEquipoList').textContent));
  $('eqVolver').click();
  await avanzar(15000);
  await check;
  assert.equal(m.elegido, null);
  assert.equal(g.ordenes.length, 0, 'no ping after leaving');
  assert.ok($('miEquipoList').querySelector('.eq-fila'));
  assert.equal(reloj.pendientes(), 0);
});

test('the mirror reads by cursor: a 204 keeps it, and an answer for a conversation left meanwhile is dropped', async () => {
  const reloj = relojFalso(T0);
  let cambios = 0;
  const e = createEspejo({ transport: transporte(), timers: reloj, onCambio: () => { cambios++; } });
  assert.equal(e.html(), `<p class="eq-espejo-vacio">${SIN_SESION}</p>`);
  let sinNovedad = false;
  gw.rutas.set('GET /api/v1/runtime/sessions/S', (req, b, res) => {
    if (sinNovedad) { res.writeHead(204); return res.end(); }
    json(res, { mensajes: [{ role: 'user', content: 'hola' }, { role: 'assistant', content: 'a'.repeat(1500) }, { role: 'tool', content: 'x' }], total: 7, title: 'Hilo', turns: 2, pendiente: true });
  });
  assert.equal(await e.abrir('S'), 3);
  assert.deepEqual([e.cursor, e.turnos, e.pendiente, cambios], [7, 2, true, 1]);
  assert.match(gw.log.at(-1).path, /desde=0$/);
  sinNovedad = true;
  assert.equal(await e.refrescar(), 0);
  assert.match(gw.log.at(-1).path, /desde=7$/);
  assert.equal(e.cursor, 7);
  assert.equal(e.mensajes.length, 3);
  assert.match(e.html(), /<span class="eq-rol">sistema<\/span>/);
  assert.equal((e.html().match(/a/g) || []).length >= 1200, true);
  assert.ok(!e.html().includes('a'.repeat(1201)));
  // A slow answer for S arrives after the mirror moved to U.
  let soltar;
  sinNovedad = false;
  gw.rutas.set('GET /api/v1/runtime/sessions/S', (req, b, res) => { soltar = () => json(res, { mensajes: [{ role: 'user', content: 'tarde' }], total: 8 }); });
  gw.rutas.set('GET /api/v1/runtime/sessions/U', (req, b, res) => json(res, { detail: 'no' }, 500));
  const lento = e.refrescar();
  await hasta(() => typeof soltar === 'function');
  await e.abrir('U');
  soltar();
  assert.equal(await lento, 0);
  assert.deepEqual(e.mensajes, []);
  assert.match(e.html(), /No se pudo leer el hilo: no/);
  e.mirar({ vivo: true });
  e.mirar({ vivo: false });
  assert.equal(reloj.pendientes(), 1);
  e.parar();
  assert.equal(reloj.pendientes(), 0);
});
