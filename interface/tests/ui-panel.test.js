// The agent panel's column in the real window document, against the fake gateway: the sheet, the candidates,
// the plan's lanes and the end of a turn, and the width handle.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createPanel, FICHA, EJECUCION } from '../src/core/panel.js';
import { createAgentes } from '../src/core/agentes.js';
import { createAvatares } from '../src/core/avatares.js';
import { createPanelAgente, TEXTOS } from '../src/ui/panel/panel-agente.js';
import { createTirador } from '../src/ui/panel/tirador.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { storeMemoria, hasta } from './ayuda.js';
import { ventana, tick } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.fichas = {}; gw.consumos = {}; gw.log.length = 0; gw.agentes = { agents: [], zova: null, clase: 'escritorio', sugerido: null }; });


const ANALISTA = { id: 'a1', name: 'Analista de Power BI', slug: 'analista', specialty: 'Tableros', origin_label: 'Hecho por Datos' };
const REDACTORA = { id: 'a2', name: 'Redactora', slug: 'redactora', role: 'Escritura' };

async function montar({ agentes = [ANALISTA, REDACTORA], cache = {}, clase = 'escritorio', capacidades = ['files'] } = {}) {
  const { win, doc } = ventana();
  gw.agentes = { agents: agentes, zova: null, clase, sugerido: null };
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: () => gw.url, store });
  const c = storeMemoria(cache);
  const pedidosVentana = [];
  let pa = null;
  const panel = createPanel({
    store: c, ventana: async (a, w, ap) => { pedidosVentana.push([a, w, ap]); return a ? { modo: 'columna', aplicado: w } : { modo: 'cerrado' }; },
    onCambio: () => pa && pa.pintar(),
  });
  const ag = createAgentes({ transport, store: c });
  const avatares = createAvatares({ transport, store: c });
  const elegidos = [];
  const abiertos = [];
  pa = createPanelAgente({
    doc, panel, agentes: ag, transport, avatares, capacidadesDelEquipo: () => capacidades, saludMcp: () => null,
    onElegir: (id) => elegidos.push(id), abrirArchivo: (r) => abiertos.push(r),
  });
  await ag.cargar();
  pa.montar();
  const $ = (id) => doc.getElementById(id);
  return { win, doc, $, panel, ag, pa, elegidos, abiertos, pedidosVentana, cache: c };
}

test('restored in ficha mode with an agent active: that agent\'s sheet is shown and its row marked as viewed', async () => {
  gw.fichas.a1 = {
    id: 'a1', slug: 'analista', name: 'Analista de Power BI', role: 'Analista', specialty: 'Tableros', origin_label: 'Hecho por Datos',
    origin_hint: 'Pídele cambios a Datos', description: 'Hace tableros.', cajas: [{ name: 'BI', description: 'Consultas', capacidades: 1 }],
    reglas: ['Nunca inventa cifras.'], requiere: ['pack:files', 'mcp:ventas'], trayectoria: { conversaciones: 3 }, version: '2',
    habilidades: [{ app: 'powerbi', nombre: 'Power BI', que: 'tableros', capacidades: 2, acciones: ['Leer'], requiere: ['mcp:ventas'], principal: true },
      { app: 'desconocida', nombre: 'Otra', que: 'x', capacidades: 1, requiere: [] }],
  };
  const m = await montar({ cache: { panel_modo: 'ficha', agente_id: 'a1' } });
  await m.ag.cargar();
  await m.panel.cargar();
  assert.equal(m.panel.modo, FICHA);
  assert.equal(m.$('agTitulo').textContent, TEXTOS.tituloFicha);
  assert.ok(!m.$('agPanel').hidden);
  assert.ok(m.doc.body.classList.contains('con-panel'));
  await hasta(() => m.$('agCuerpo').querySelector('.fx-nombre'));
  const cuerpo = m.$('agCuerpo');
  assert.equal(cuerpo.querySelector('.fx-nombre').textContent, 'Analista de Power BI');
  assert.equal(cuerpo.querySelector('.fx-pista').textContent, 'Pídele cambios a Datos');
  const globos = cuerpo.querySelectorAll('.fx-globo');
  assert.equal(globos.length, 1, 'a skill without a known logo paints no globe');
  assert.ok(globos[0].classList.contains('apagado'));
  assert.match(globos[0].title, /^Power BI — tableros \(2 capacidades\)\n· Leer\n\nEste equipo todavía no lo tiene/);
  assert.deepEqual(Array.from(cuerpo.querySelectorAll('.fx-req')).map((f) => f.className), ['fx-req ok', 'fx-req falta']);
  assert.equal(cuerpo.querySelector('.fx-resumen').textContent, '1 de 2 cosas que necesita no están disponibles.');
  assert.equal(cuerpo.querySelector('.fx-tray').textContent, 'Han trabajado juntos en 3 conversaciones.');
  const accion = cuerpo.querySelector('.fx-accion');
  assert.equal(accion.textContent, TEXTOS.trabajando);
  assert.ok(accion.disabled);
  const filas = Array.from(m.$('agCandidatos').querySelectorAll('.cand'));
  assert.deepEqual(filas.map((f) => [f.querySelector('.cand-nombre').textContent, f.getAttribute('aria-pressed')]),
    [['ZOVA', 'false'], ['Analista de Power BI', 'true'], ['Redactora', 'false']]);
  assert.ok(filas[1].classList.contains('actual'));
  assert.equal(gw.peticiones('/api/v1/runtime/agents/a1/ficha').length, 1);

  // The default assistant's sheet is built here, and choosing from it hands null over.
  filas[0].click();
  const zova = m.$('agCuerpo');
  assert.equal(zova.querySelector('.fx-nombre').textContent, 'ZOVA');
  assert.equal(zova.querySelectorAll('.fx-reglas li').length, 3);
  zova.querySelector('.fx-accion').click();
  assert.deepEqual(m.elegidos, [null]);
});

test('a sheet that cannot be fetched says so and is asked again; one that arrives after the person moved on is not painted', async () => {
  const m = await montar();
  await m.pa.verAgente('a2');
  await hasta(() => m.$('agCuerpo').textContent.includes(TEXTOS.sinFicha));
  gw.fichas.a2 = { id: 'a2', name: 'Redactora', requiere: ['pack:git'], cajas: [] };
  gw.fichas.a1 = { id: 'a1', name: 'Analista tardía', cajas: [] };
  await m.pa.verAgente('a1');
  await m.pa.verAgente('a2');
  await hasta(() => m.$('agCuerpo').querySelector('.fx-nombre'));
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(m.$('agCuerpo').querySelector('.fx-nombre').textContent, 'Redactora');
  assert.equal(m.$('agCuerpo').querySelector('.fx-nota').textContent, TEXTOS.sinCajas);
  const accion = m.$('agCuerpo').querySelector('.fx-accion');
  assert.equal(accion.title, TEXTOS.nadaDisponible, 'nothing it needs is here');
  assert.ok(!accion.disabled);
  accion.click();
  assert.deepEqual(m.elegidos, ['a2']);
});

test('forgotten sheets are fetched again, and one on its way when they were forgotten is not kept', async () => {
  gw.fichas.a1 = { id: 'a1', name: 'Analista de Acme', cajas: [] };
  const m = await montar();
  const pedidos = () => gw.peticiones('/api/v1/runtime/agents/a1/ficha').length;
  await m.pa.verAgente('a1');
  await hasta(() => m.$('agCuerpo').querySelector('.fx-nombre')?.textContent === 'Analista de Acme');
  // Forgotten while a new request is on its way: what it brings is painted once but not cached.
  m.pa.olvidarFichas();
  m.pa.pintar();
  m.pa.olvidarFichas();
  await hasta(() => pedidos() === 2 && m.$('agCuerpo').querySelector('.fx-nombre')?.textContent === 'Analista de Acme');
  gw.fichas.a1 = { id: 'a1', name: 'Analista de Otra', cajas: [] };
  await m.pa.verAgente(null);
  await m.pa.verAgente('a1');
  await hasta(() => m.$('agCuerpo').querySelector('.fx-nombre')?.textContent === 'Analista de Otra');
  assert.equal(pedidos(), 3);
});

test('agents that work only elsewhere are folded, and the fold stays open across repaints and sheets', async () => {
  const soloPc = (i) => ({ id: 'pc' + i, name: 'Solo PC ' + i, cuerpo: { cabe_en: 'ninguna' } });
  const m = await montar({ agentes: [soloPc(1), REDACTORA, soloPc(2), soloPc(3)], clase: 'movil' });
  await m.pa.verAgente(null);
  const pliegue = () => m.$('agCandidatos').querySelector('.cand-pliegue');
  assert.equal(pliegue().querySelector('.cand-pliegue-t').textContent, '3 agentes trabajan solo en el computador');
  assert.equal(pliegue().getAttribute('aria-expanded'), 'false');
  assert.equal(m.$('agCandidatos').querySelectorAll('.cand').length, 2);
  pliegue().click();
  assert.equal(m.$('agCandidatos').querySelectorAll('.cand').length, 5);
  assert.equal(m.$('agCandidatos').querySelector('.cand-nota').textContent, 'No trabaja en el teléfono');
  m.$('agCandidatos').querySelectorAll('.cand')[2].click();
  assert.equal(pliegue().getAttribute('aria-expanded'), 'true');
  assert.equal(pliegue().querySelector('.cand-pliegue-a').textContent, 'Toca para ocultarlos');
  assert.equal(m.$('agCandidatos').querySelectorAll('.cand').length, 5);
});

const actor = (id) => ({ id, name: id.toUpperCase(), slug: id });

test('the plan: attribution only with two actors, lanes in parallel, the bar, and deliverables through the opener', async () => {
  const m = await montar();
  m.pa.agenteActivo(actor('ana'));
  const pasos = [
    { id: 'a', title: 'Leer', status: 'done', actor: actor('ana'), rama: 'x' },
    { id: 'b', title: 'Contar', status: 'running', actor: actor('beto'), rama: 'y', lugar: 'servidor' },
    { id: 'c', title: 'Juntar', status: 'pending', entregable: { nombre: 'informe.docx', ruta: '/home/ana/informe.docx' } },
  ];
  m.pa.setPlan({ steps: pasos });
  assert.equal(await m.panel.planLlego({ steps: pasos }), true);
  assert.equal(m.$('agTitulo').textContent, TEXTOS.tituloEjecucion);
  assert.ok(m.$('agCandidatos').hidden);
  const c = m.$('agCuerpo');
  assert.equal(c.querySelector('.ej-cuenta').textContent, '1 de 3');
  assert.equal(c.querySelector('.ej-barra').getAttribute('aria-valuenow'), '1');
  assert.equal(c.querySelectorAll('.ej-paralelo .ej-carril').length, 2);
  assert.equal(c.querySelector('.ej-juntan').textContent, TEXTOS.seJuntan);
  const filas = Array.from(c.querySelectorAll('li.paso'));
  const quien = (f) => Array.from(f.querySelector('.paso-quien').children).filter((x) => !x.classList.contains('mono')).map((x) => x.textContent);
  assert.deepEqual(filas.map(quien), [['ANA', 'tu equipo'], ['BETO', 'servidor'], ['sin asignar', 'tu equipo']]);
  assert.equal(filas[1].querySelector('.paso-lugar').title, TEXTOS.servidorT);
  assert.equal(filas[1].getAttribute('aria-current'), 'step');
  filas[2].querySelector('.paso-archivo').click();
  assert.deepEqual(m.abiertos, ['/home/ana/informe.docx']);

  m.pa.setPlan({ steps: pasos.map((p) => ({ ...p, actor: actor('ana') })) });
  assert.equal(m.$('agCuerpo').querySelectorAll('.paso-quien').length, 0, 'one actor: no names, no places');

  m.pa.setPlan({ steps: pasos, sin_marcar: true });
  assert.equal(m.$('agCuerpo').querySelector('.ej-aviso').textContent, TEXTOS.sinMarcar);
  assert.equal(m.$('agCuerpo').querySelector('.ej-barra'), null);
});

test('the end of a turn: open steps show as unresolved, the note counts them, and a late breakdown is not painted', async () => {
  const m = await montar();
  const pasos = [
    { id: 'a', title: 'Leer', status: 'done', actor: actor('ana') },
    { id: 'b', title: 'Contar', status: 'running', actor: actor('beto') },
  ];
  gw.consumos.s1 = { varios: true, total_usd: 0.5, agentes: [{ name: 'Ana', slug: 'ana', tramos: 1, modelos: ['m1', 'm2'], cost_usd: 0.2 }, { name: 'Beto', slug: 'beto', tramos: 2, modelos: [], cost_usd: 0.3 }] };
  m.pa.setPlan({ steps: pasos });
  await m.panel.planLlego({ steps: pasos });
  await m.pa.terminado('s1');
  const c = m.$('agCuerpo');
  assert.ok(c.querySelectorAll('li.paso')[1].classList.contains('sinresolver'));
  assert.equal(c.querySelector('li.paso[aria-current]'), null);
  assert.equal(c.querySelector('.ej-aviso').textContent, TEXTOS.quedaSinMarcar(1, 2));
  const costo = (f) => Array.from(f.children).filter((x) => !x.classList.contains('mono')).map((x) => x.textContent);
  assert.deepEqual(Array.from(m.$('agCuerpo').querySelectorAll('.ej-costo')).map(costo), [
    ['Ana', '1 tramo · m1, m2', '$0.2000'], ['Beto', '2 tramos', '$0.3000'], ['Total del encargo', '$0.5000']]);

  // The person opened a new conversation before the breakdown came back.
  m.pa.setPlan({ steps: pasos });
  const fin = m.pa.terminado('s1');
  m.pa.limpiar();
  m.pa.setPlan({ steps: pasos });
  await fin;
  await new Promise((r) => setTimeout(r, 20));
  assert.equal(m.$('agCuerpo').querySelectorAll('.ej-costo').length, 0);
});

test('the handle: arrows step the width by 20 within 300..560; a drag sends at most one width per frame', async () => {
  const m = await montar();
  await m.panel.alternarFicha();
  const frames = [];
  m.win.requestAnimationFrame = (fn) => { frames.push(fn); return frames.length; };
  assert.ok(createTirador({ doc: m.doc, win: m.win, panel: m.panel }));
  assert.equal(createTirador({ doc: m.doc, win: m.win, panel: null }), null);
  const t = m.$('agTirador');
  await m.panel.setAncho(550);
  t.dispatchEvent(new m.win.KeyboardEvent('keydown', { key: 'ArrowLeft', bubbles: true }));
  await m.panel.pendiente;
  assert.equal(m.panel.ancho, 560);
  t.dispatchEvent(new m.win.KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
  await m.panel.pendiente;
  assert.equal(m.panel.ancho, 540);

  m.$('agPanel').getBoundingClientRect = () => ({ right: 1000, left: 460 });
  const antes = m.pedidosVentana.length;
  t.dispatchEvent(new m.win.PointerEvent('pointerdown', { pointerId: 1, bubbles: true }));
  assert.ok(m.doc.body.classList.contains('redimensionando'));
  for (const x of [700, 650, 600]) t.dispatchEvent(new m.win.PointerEvent('pointermove', { clientX: x, pointerId: 1, bubbles: true }));
  assert.equal(frames.length, 1, 'one frame asked for three moves');
  frames.shift()();
  await tick();
  await m.panel.pendiente;
  assert.equal(m.panel.ancho, 400);
  assert.equal(m.pedidosVentana.length, antes + 1);
  t.dispatchEvent(new m.win.PointerEvent('pointerup', { pointerId: 1, bubbles: true }));
  assert.ok(!m.doc.body.classList.contains('redimensionando'));
  assert.equal(await m.cache.get('panel_ancho'), '400');
});

test('the close button is a manual close: a plan in the same turn does not reopen the column', async () => {
  const m = await montar();
  const pasos = { steps: [{ title: 'a' }, { title: 'b' }] };
  m.pa.setPlan(pasos);
  await m.panel.planLlego(pasos);
  assert.equal(m.panel.modo, EJECUCION);
  m.$('agCerrar').click();
  await m.panel.pendiente;
  assert.ok(m.$('agPanel').hidden);
  assert.ok(!m.doc.body.classList.contains('con-panel'));
  assert.equal(await m.panel.planLlego(pasos), false);
  assert.deepEqual(m.pedidosVentana.map((p) => p[0]), [true, false]);
});
