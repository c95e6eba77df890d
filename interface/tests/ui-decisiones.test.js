// The decisions surface against the fake gateway: the list and its notices, the reservation cycle, resolving
// with the confirmation rule, the page viewer through data: URLs, and the mounting with "ZOVA Desktop".
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createDecisiones, createVisor, espera, tarde, fila, OTRA_PERSONA, ULTIMA_PAGINA, NO_SE_VE, VACIA, RENUEVA_MS, REFRESCO_MS } from '../src/ui/decisiones/decisiones.js';
import { montarDecisiones, AVISOS_APAGADOS } from '../src/ui/decisiones/decisiones-arranque.js';
import { TEXTO_RECHAZO, TEXTO_ESCRITURAS } from '../src/ui/casos/decision.js';
import { pintarMarcado } from '../src/ui/comun/marcado.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { hasta, json, transporteConSesion } from './ayuda.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.log.length = 0; gw.rutas.clear(); gw.imagenes = {}; });


const transporte = () => transporteConSesion(gw);

test('waits, late marks and list rows', () => {
  const casos = [[59, 'ahora mismo'], [null, 'ahora mismo'], [90, 'hace 2 min'], [7200, 'hace 2 h'], [200000, 'hace 2 d']];
  for (const [s, t] of casos) assert.equal(espera(s), t, String(s));
  assert.equal(tarde({ esperando_s: 400, objetivo_s: 300 }), true);
  assert.equal(tarde({ esperando_s: 400, objetivo_s: 0 }), false);
  assert.equal(tarde({ esperando_s: 200, objetivo_s: 300 }), false);
  const { doc } = ventana({ conIndex: false });
  pintarMarcado(doc.body, fila({ mission_id: 'm1', step_key: 'k', title: '<script>x</script>', external_ref: 'R-1', esperando_s: 400, objetivo_s: 300, lease: { reservada: true, mia: false } }));
  const f = doc.querySelector('.dec-fila');
  assert.ok(f.classList.contains('dec-tarde'));
  assert.equal(doc.querySelector('script'), null);
  assert.equal(f.querySelector('.dec-titulo').textContent, '<script>x</script>');
  assert.equal(f.querySelector('.dec-espera').textContent, 'hace 7 min · alguien la está resolviendo');
});

const DEC = (id, extra = {}) => ({ mission_id: 'm' + id, step_key: 'k' + id, title: 'Revisar ' + id, mission_title: 'Caso ' + id, external_ref: 'R-' + id, esperando_s: 30, ...extra });

// The gateway of decisions: list, details, reservations (refused for `ajenas`), releases and resolutions.
function servidor({ lista = [], detalles = {}, ajenas = [], resolverFalla = false } = {}) {
  const s = { lista, reservas: [], sueltas: [], resueltas: [], pedidas: 0 };
  gw.rutas.set('GET /api/v1/runtime/decisiones', (req, b, res) => { s.pedidas++; json(res, { decisiones: s.lista }); });
  for (const [k, d] of Object.entries(detalles)) {
    const [m, st] = k.split('/');
    const base = `/api/v1/runtime/decisiones/${m}/${st}`;
    gw.rutas.set(`GET ${base}`, (req, b, res) => (d.status ? json(res, { detail: d.detail }, d.status) : json(res, d)));
    gw.rutas.set(`POST ${base}/reservar`, (req, b, res) => { s.reservas.push(k); return ajenas.includes(k) ? json(res, { detail: 'reservada' }, 409) : json(res, {}); });
    gw.rutas.set(`POST ${base}/soltar`, (req, b, res) => { s.sueltas.push(k); json(res, {}); });
    gw.rutas.set(`POST /api/v1/runtime/missions/${m}/steps/${st}/resolve`, (req, b, res) => {
      if (resolverFalla) return json(res, { detail: 'el caso ya se cerró' }, 409);
      s.resueltas.push({ k, ...b });
      s.lista = s.lista.filter((x) => `${x.mission_id}/${x.step_key}` !== k);
      json(res, {});
    });
  }
  return s;
}

function montar(opciones = {}) {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  const avisos = [];
  const cambios = [];
  const d = createDecisiones({
    transport: transporte(), doc, timers: reloj, onAviso: (k, t) => avisos.push([k, t]), onCambio: (n) => cambios.push(n), ...opciones,
  });
  const lista = doc.getElementById('decisionesList');
  lista.addEventListener('click', (e) => d.clic(e));
  lista.addEventListener('input', (e) => d.entrada(e));
  return { d, doc, win, reloj, avisos, cambios, lista, $: (id) => doc.getElementById(id) };
}

test('the first list announces nothing; later ones announce what is new, once', async () => {
  const s = servidor({ lista: [DEC(1), DEC(2)] });
  const gestos = [];
  const { d, avisos, cambios, lista } = montar({ haptica: (g) => gestos.push(g) });
  await d.refrescar();
  assert.deepEqual(avisos, []);
  assert.equal(lista.querySelectorAll('.dec-fila').length, 2);
  s.lista = [DEC(1), DEC(2), DEC(3)];
  await d.refrescar();
  await d.refrescar();
  s.lista = [DEC(4), DEC(5)];
  await d.refrescar();
  assert.deepEqual(avisos, [['ok', 'Un caso espera tu decisión: R-3 · Revisar 3'], ['ok', '2 casos esperan tu decisión.']]);
  assert.deepEqual(gestos, ['decision.aparece', 'decision.aparece']);
  assert.deepEqual(cambios, [2, 3, 3, 2]);
  assert.equal(d.badge(), '2');
  s.lista = [];
  await d.refrescar();
  assert.equal(lista.textContent, VACIA);
  gw.rutas.set('GET /api/v1/runtime/decisiones', (req, b, res) => json(res, { detail: 'x' }, 502));
  s.lista = [DEC(9)];
  await d.refrescar();
  assert.equal(d.cuantas(), 0, 'a failure keeps the list');
});

test('an older list answer that arrives late neither stores nor repaints', async () => {
  const { d } = montar();
  const soltar = [];
  let n = 0;
  gw.rutas.set('GET /api/v1/runtime/decisiones', (req, b, res) => {
    const mia = ++n;
    soltar.push(() => json(res, { decisiones: mia === 1 ? [DEC(1)] : [DEC(2), DEC(3)] }));
  });
  const primera = d.refrescar();
  await hasta(() => soltar.length === 1);
  const segunda = d.refrescar();
  await hasta(() => soltar.length === 2);
  soltar[1]();
  await segunda;
  soltar[0]();
  await primera;
  assert.deepEqual(d.lista.map((x) => x.step_key), ['k2', 'k3']);
});

const GATE = { step_key: 'k1', title: 'Aprobar respuesta', reason: 'Falta un dato', evidencia: [{ step_key: 'a', texto: '- FALTA: Registro › estado › vigente' }],
  documentos: [{ nombre: 'respuesta final.pdf', paginas: 3, se_puede_ver: true }, { nombre: 'oculto.bin', se_puede_ver: false }] };

test('opening reserves and renews; opening another releases the first; closing the panel releases', async () => {
  const s = servidor({ lista: [DEC(1), DEC(2)], detalles: { 'm1/k1': GATE, 'm2/k2': { ...GATE, step_key: 'k2' } } });
  const { d, reloj, lista, $ } = montar();
  await d.refrescar();
  lista.querySelector('.dec-fila[data-step="k1"] button').click();
  await hasta(() => s.reservas.length === 1);
  await hasta(() => reloj.pendientes() === 1);
  assert.equal($('decNota').value, 'Registro › estado: ');
  assert.deepEqual([...lista.querySelectorAll('.dec-doc')].map((b) => b.textContent), ['📄 respuesta final.pdf · 3 pág.']);
  reloj.avanzar(RENUEVA_MS);
  await hasta(() => s.reservas.length === 2);
  await d.abrir('m2', 'k2');
  await hasta(() => s.sueltas.includes('m1/k1'));
  reloj.avanzar(RENUEVA_MS);
  await hasta(() => s.reservas.filter((k) => k === 'm2/k2').length === 2);
  assert.equal(s.reservas.filter((k) => k === 'm1/k1').length, 2, 'the first one is renewed no more');
  d.mostrar(true);
  d.mostrar(false);
  await hasta(() => s.sueltas.includes('m2/k2'));
  assert.equal(d.abierta, null);
  assert.equal(reloj.pendientes(), 0, 'no renewal and no list timer left');
});

test('a decision closed while its reservation was being taken gives it back; someone else\'s is read with a warning', async () => {
  let soltar;
  const s = servidor({ detalles: { 'm1/k1': GATE, 'm2/k2': GATE }, ajenas: ['m2/k2'] });
  gw.rutas.set('POST /api/v1/runtime/decisiones/m1/k1/reservar', (req, b, res) => { soltar = () => json(res, {}); });
  const { d, reloj, avisos, lista } = montar();
  const abriendo = d.abrir('m1', 'k1');
  await hasta(() => typeof soltar === 'function');
  d.cerrar();
  soltar();
  await abriendo;
  await hasta(() => s.sueltas.filter((k) => k === 'm1/k1').length === 2);
  assert.equal(reloj.pendientes(), 0);
  await d.abrir('m2', 'k2');
  assert.deepEqual(avisos, [['warn', OTRA_PERSONA]]);
  assert.ok(lista.querySelector('.proc-decision'), 'the card stays open');
  servidor({ detalles: { 'm3/k3': { status: 404, detail: 'Ya no existe.' } } });
  await d.abrir('m3', 'k3');
  assert.deepEqual(avisos.at(-1), ['warn', 'Ya no existe.']);
  assert.equal(d.abierta, null);
});

test('resolving: a reject asks twice, the note travels, writes nobody authorised ask again in their own button', async () => {
  const s = servidor({ lista: [DEC(1)], detalles: { 'm1/k1': GATE, 'm2/k2': { ...GATE, pending_writes: ['Escribir en el registro'], etiquetas: { confirmar: 'Aprobar y radicar' } } } });
  const { d, avisos, lista, $, win } = montar();
  win.confirm = () => { throw new Error('the engine\'s own dialog was opened'); };
  await d.abrir('m1', 'k1');
  lista.querySelector('.proc-resolver[data-res="rechazar"]').click();
  assert.equal(s.resueltas.length, 0);
  const botones = [...lista.querySelectorAll('.proc-resolver')].map((b) => b.textContent);
  assert.ok(botones.includes(TEXTO_RECHAZO), botones.join());
  $('decNota').value = 'Registro › estado: vigente';
  $('decNota').dispatchEvent(new win.Event('input', { bubbles: true }));
  lista.querySelector('.proc-resolver[data-res="rechazar"]').click();
  await hasta(() => s.resueltas.length === 1);
  assert.deepEqual(s.resueltas[0], { k: 'm1/k1', resolution: 'rechazar', note: 'Registro › estado: vigente', confirmado_con: 'dialogo' });
  await hasta(() => avisos.some(([, t]) => t === 'Proceso rechazado.'));
  assert.equal(d.abierta, null);

  await d.abrir('m2', 'k2');
  lista.querySelector('.proc-resolver[data-res="confirmar"]').click();
  await tick();
  assert.equal(s.resueltas.length, 1, 'the first press only asks');
  assert.equal(d.armada, 'confirmar');
  assert.deepEqual([...lista.querySelectorAll('.proc-resolver')].map((b) => b.textContent), [TEXTO_ESCRITURAS, 'Rechazar']);
  lista.querySelector('.proc-resolver[data-res="confirmar"]').click();
  await hasta(() => s.resueltas.length === 2);
  assert.equal(s.resueltas[1].resolution, 'confirmar');
  assert.equal(s.resueltas[1].confirmado_con, 'dialogo');
});

test('a phone prompt that answers nothing puts the question in the button; one that refuses sends nothing', async () => {
  const s = servidor({ detalles: { 'm2/k2': { ...GATE, pending_writes: ['Escribir'] } } });
  let bio;
  const { d, avisos } = montar({ pedirBiometria: async () => bio });
  await d.abrir('m2', 'k2');
  bio = false;
  await d.resolver('confirmar');
  assert.deepEqual(avisos.at(-1), ['warn', 'Decisión no confirmada.']);
  bio = undefined;
  await d.resolver('confirmar');
  assert.equal(d.armada, 'confirmar');
  assert.equal(s.resueltas.length, 0);
  bio = true;
  await d.resolver('confirmar');
  assert.equal(s.resueltas[0].confirmado_con, 'biometria');
});

test('a plain confirmation records no dialog; a failed resolution warns and keeps the sheet', async () => {
  const s = servidor({ detalles: { 'm1/k1': GATE } });
  const { d } = montar();
  await d.abrir('m1', 'k1');
  await d.resolver('confirmar');
  assert.deepEqual(s.resueltas[0], { k: 'm1/k1', resolution: 'confirmar', note: 'Registro › estado: ' });
  servidor({ detalles: { 'm1/k1': GATE }, resolverFalla: true });
  const otro = montar();
  await otro.d.abrir('m1', 'k1');
  await otro.d.resolver('confirmar');
  assert.deepEqual(otro.avisos.at(-1), ['warn', 'el caso ya se cerró']);
  assert.notEqual(otro.d.abierta, null);
  assert.equal(otro.lista.querySelector('.proc-resolver').disabled, false);
});

test('the page viewer shows pages as data: URLs and treats a missing page as the end', async () => {
  const png = Buffer.from('89504e470d0a1a0a', 'hex').toString('base64');
  for (const n of [1, 2, 3]) gw.imagenes[`/api/v1/runtime/missions/m1/documentos/respuesta%20final.pdf/pagina/${n}`] = { tipo: 'image/png', b64: png };
  const { doc } = ventana();
  const v = createVisor({ transport: transporte(), doc });
  const $ = (id) => doc.getElementById(id);
  await v.abrir('m1', 'respuesta final.pdf');
  const img = $('decVisor').querySelector('img');
  assert.match(img.getAttribute('src'), /^data:image\/png;base64,/);
  assert.equal(img.alt, 'respuesta final.pdf, página 1');
  assert.equal($('decVisorAnt').disabled, true);
  await v.ir(2);
  await v.ir(3);
  await v.ir(4);
  assert.equal(v.actual.pagina, 3);
  assert.match($('decVisor').textContent, new RegExp(ULTIMA_PAGINA));
  assert.match($('decVisor').textContent, /pág\. 3/);
  await v.abrir('m1', 'otro.pdf');
  assert.match($('decVisor').textContent, new RegExp(NO_SE_VE));
  $('decVisorCerrar').click();
  assert.equal($('decVisor').hidden, true);
});

test('mounted: header buttons follow the counts, the panel refreshes every 15 s, a step from the tray opens ZOVA Desktop', async () => {
  servidor({ lista: [DEC(1)] });
  gw.rutas.set('GET /api/v1/runtime/mis-equipos', (req, b, res) => json(res, { equipos: [{ id: 'pc1', nombre: 'Portátil', mando: true, ultimo_latido: new Date().toISOString() }] }));
  gw.rutas.set('POST /api/v1/runtime/mis-equipos/pc1/atento', (req, b, res) => json(res, {}));
  const { doc, win } = ventana();
  const reloj = relojFalso(Date.now());
  const s = montarDecisiones({ transport: transporte(), doc, timers: reloj, ahora: reloj.now });
  const $ = (id) => doc.getElementById(id);
  await s.arrancar();
  assert.equal($('decisionesBtn').hidden, false);
  assert.equal($('decisionesBadge').textContent, '1');
  assert.equal($('miEquipoBtn').hidden, false);
  $('decisionesBtn').click();
  assert.equal($('decisionesPanel').hidden, false);
  const antes = gw.peticiones('/api/v1/runtime/decisiones').length;
  reloj.avanzar(REFRESCO_MS);
  await hasta(() => gw.peticiones('/api/v1/runtime/decisiones').length >= antes + 2);
  doc.dispatchEvent(new win.CustomEvent('zova:mandar-al-escritorio', { detail: { stepId: 'st-1', encargo: { title: 'Consultar portal' } } }));
  await hasta(() => !$('miEquipoPanel').hidden && $('miEquipoList').querySelector('.eq-fila'));
  assert.deepEqual(s.miEquipo.encargo, { step_id: 'st-1', titulo: 'Consultar portal' });
  s.parar();
  assert.equal($('decisionesPanel').hidden, true);
  assert.equal($('miEquipoPanel').hidden, true);
  assert.equal(reloj.pendientes(), 0);
});

test('a tapped notice on the phone opens the decisions and says how many wait; notices switched off are said once', async () => {
  servidor({ lista: [DEC(1), DEC(2)] });
  const { doc, win } = ventana();
  const avisos = [];
  const cola = [{ aviso: 'mission_waiting_human', n: 2, permiso: 'denegado' }, { aviso: 'otro', permiso: 'denegado' }, null];
  montarDecisiones({ transport: transporte(), doc, timers: relojFalso(), onAviso: (k, t) => avisos.push([k, t]), avisoPendiente: async () => cola.shift() });
  await hasta(() => avisos.length === 2);
  assert.equal(doc.getElementById('decisionesPanel').hidden, false);
  assert.deepEqual(avisos, [['warn', AVISOS_APAGADOS], ['ok', '2 casos esperan tu decisión.']]);
  doc.dispatchEvent(new win.Event('visibilitychange'));
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(avisos.length, 2);
});
