// Process steps on this device against the fake gateway: reserve, run, upload what the run produced, report;
// deferrals, failures, lanes, steps that start by themselves, the panel in the real window document, and the
// main window's runner.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  createEncargos, campos, packsQueFaltan, prepararAgente, createRegistroProducidos, NO_DISPONIBLE, EN_CURSO, APLAZADO, REPORTADO,
  FALTAN_PACKS, SUBIDA_FALLIDA, AGENTE_AUSENTE, FALLARON,
} from '../src/ui/casos/encargos.js';
import { createPasos, ATENCION_ENCARGOS, PASO_DE } from '../src/boot/pasos.js';
import { createOrquestador } from '../src/core/orquestador.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { hasta, json, transporteConSesion } from './ayuda.js';
import { ventana } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.log.length = 0; gw.rutas.clear(); });


const transporte = () => transporteConSesion(gw);

const paso = (id, extra = {}) => ({ step_id: id, step_key: 'k-' + id, mission_id: 'm-' + id, mission_title: 'Caso ' + id, title: 'Paso ' + id, brief: 'Haz ' + id, ...extra });

// The gateway's side of the steps: pending list, claims (refused for `ocupados`), releases, results, uploads.
function servidor(pasos, { ocupados = [], subidasFallan = [] } = {}) {
  const s = { pasos: [...pasos], claims: [], releases: [], results: [], subidas: [], cargas: [], orden: [] };
  gw.rutas.set('GET /api/v1/runtime/missions/pending', (req, b, res) => json(res, { pasos: s.pasos }));
  gw.rutas.set('POST /api/v1/runtime/missions/carga', (req, b, res) => { s.cargas.push(b); json(res, {}); });
  for (const p of pasos) {
    const base = `/api/v1/runtime/missions/steps/${p.step_id}`;
    gw.rutas.set(`POST ${base}/claim`, (req, b, res) => {
      s.claims.push(p.step_id);
      if (ocupados.includes(p.step_id)) return json(res, { detail: 'Otro equipo lo reservó.' }, 409);
      json(res, { ok: true });
    });
    gw.rutas.set(`POST ${base}/release`, (req, b, res) => { s.releases.push(p.step_id); json(res, {}); });
    gw.rutas.set(`POST ${base}/result`, (req, b, res) => { s.results.push({ id: p.step_id, ...b }); s.orden.push('result'); json(res, {}); });
    gw.rutas.set(`POST /api/v1/runtime/missions/${p.mission_id}/documentos`, (req, b, res) => {
      s.orden.push('subida');
      if (subidasFallan.includes(b.nombre)) return json(res, { detail: 'lleno' }, 507);
      s.subidas.push(b);
      json(res, {});
    });
  }
  return s;
}

function montar(opciones = {}) {
  const avisos = [];
  const cambios = [];
  const { win, doc } = opciones.doc === false ? {} : ventana();
  const e = createEncargos({
    transport: transporte(), doc: doc || null, onAviso: (k, t) => avisos.push([k, t]), onCambio: (n) => cambios.push(n),
    leerArchivo: async (ruta) => (ruta.includes('vacio') ? null : Buffer.from('datos de ' + ruta).toString('base64')),
    ...opciones,
  });
  return { e, avisos, cambios, win, doc };
}

test('the fields a process reads: the last fenced block that is a JSON object', () => {
  const casos = [
    ['sin bloques', {}],
    ['```json\n{"a":1}\n```\ntexto\n```\n{"b":2}\n```', { b: 2 }],
    ['```JSON\n{"a":1}\n```\n```json\n[1,2]\n```', { a: 1 }],
    ['```json\n{"a":1}\n```\n```json\nno es json\n```', { a: 1 }],
    ['```json\n[1]\n```', {}],
    [null, {}],
  ];
  for (const [t, e] of casos) assert.deepEqual(campos(t), e, String(t));
});

test('missing packs are judged only from desktop capabilities and only against a known list', () => {
  const p = { capacidades_sugeridas: [
    { superficie: 'desktop', herramienta: 'navegador.consultar' }, { superficie: 'desktop', herramienta: 'files.read' },
    { superficie: 'cloud', herramienta: 'docs.generar' }, { superficie: 'desktop', herramienta: 'navegador.cerrar' }, null,
  ] };
  assert.deepEqual(packsQueFaltan(p, ['files']), ['navegador']);
  assert.deepEqual(packsQueFaltan(p, null), []);
  assert.deepEqual(packsQueFaltan({}, ['files']), []);
});

test('a step runs: reserved, run, up to five of its own files uploaded before the report, then gone', async () => {
  const s = servidor([paso('1'), paso('2')]);
  const vistos = [];
  const { e, cambios } = montar({
    onEjecutar: async (p, { registro, carril }) => {
      vistos.push([p.step_id, carril]);
      for (let i = 1; i <= 7; i++) registro.anotar(`/home/ana/Documentos/informe-${i}.docx`);
      registro.anotar('/home/ana/Documentos/informe-1.docx');
      registro.anotar('relativo.docx');
      return { ok: true, resumen: 'Listo.\n```json\n{"decision":"aprobar","monto":3}\n```', output: { monto: 4 } };
    },
  });
  await e.recargar();
  const r = await e.ejecutar('1');
  assert.equal(r.ok, true);
  assert.deepEqual(vistos, [['1', false]]);
  assert.deepEqual(s.claims, ['1']);
  assert.deepEqual(s.subidas.map((x) => x.nombre), ['informe-1.docx', 'informe-2.docx', 'informe-3.docx', 'informe-4.docx', 'informe-5.docx']);
  assert.equal(Buffer.from(s.subidas[0].contenido_b64, 'base64').toString(), 'datos de /home/ana/Documentos/informe-1.docx');
  assert.deepEqual(s.orden, ['subida', 'subida', 'subida', 'subida', 'subida', 'result']);
  assert.deepEqual(s.results[0], {
    id: '1', ok: true, error: null,
    output: { summary: 'Listo.\n```json\n{"decision":"aprobar","monto":3}\n```', decision: 'aprobar', monto: 4 },
  });
  assert.deepEqual(e.pendientes.map((p) => p.step_id), ['2']);
  assert.deepEqual(cambios, [1]);
  assert.equal(e.enVuelo.size, 0);
});

test('an upload that fails warns and the next file and the report still go; an empty read is skipped', async () => {
  const s = servidor([paso('1')], { subidasFallan: ['b.pdf'] });
  const { e, avisos } = montar({
    onEjecutar: async (p, { registro }) => {
      for (const f of ['/t/a.pdf', '/t/b.pdf', '/t/vacio.pdf', '/t/c.pdf']) registro.anotar(f);
      return { ok: false, error: 'faltó un dato' };
    },
  });
  await e.recargar();
  await e.ejecutar('1');
  assert.deepEqual(s.subidas.map((x) => x.nombre), ['a.pdf', 'c.pdf']);
  assert.deepEqual(avisos, [['warn', SUBIDA_FALLIDA('b.pdf')]]);
  assert.deepEqual([s.results[0].ok, s.results[0].error], [false, 'faltó un dato']);
});

test('deferrals, failures, refusals and repeated presses', async () => {
  const s = servidor([paso('aplaza'), paso('falla'), paso('ajeno'), paso('lento'),
    paso('nav', { capacidades_sugeridas: [{ superficie: 'desktop', herramienta: 'navegador.consultar' }] })], { ocupados: ['ajeno'] });
  let soltar;
  const corridos = [];
  const { e, avisos } = montar({
    capacidadesDelEquipo: () => ['files', 'office'],
    onEjecutar: async (p) => {
      corridos.push(p.step_id);
      if (p.step_id === 'aplaza') return { aplazado: true };
      if (p.step_id === 'falla') throw new Error('el portal no respondió');
      return new Promise((r) => { soltar = () => r({ ok: true, resumen: '' }); });
    },
  });
  await e.recargar();
  assert.deepEqual(await e.ejecutar('aplaza'), { aplazado: true });
  assert.deepEqual(s.releases, ['aplaza']);
  await assert.rejects(e.ejecutar('falla'), /el portal no respondió/);
  assert.deepEqual(s.results, [{ id: 'falla', ok: false, error: 'el portal no respondió' }]);
  await assert.rejects(e.ejecutar('ajeno'), /Otro equipo lo reservó/);
  const nav = await e.ejecutar('nav');
  assert.deepEqual(nav, { aplazado: true, faltan: ['navegador'] });
  assert.deepEqual(avisos.at(-1), ['warn', FALTAN_PACKS('navegador')]);
  await assert.rejects(e.ejecutar('nada'), { message: NO_DISPONIBLE });
  const primero = e.ejecutar('lento');
  await assert.rejects(e.ejecutar('lento'), { message: EN_CURSO });
  await hasta(() => typeof soltar === 'function');
  soltar();
  await primero;
  assert.deepEqual(corridos, ['aplaza', 'falla', 'lento']);
  assert.deepEqual(s.claims, ['aplaza', 'falla', 'ajeno', 'lento'], 'no reservation for the deferred-by-packs step');
  assert.deepEqual(e.pendientes.map((p) => p.step_id).sort(), ['aplaza', 'ajeno', 'falla', 'nav'].sort());
});

test('a load failure keeps its message for the panel and empties the list', async () => {
  gw.rutas.set('GET /api/v1/runtime/missions/pending', (req, b, res) => json(res, { detail: 'sin permiso' }, 403));
  const { e, doc } = montar();
  await e.abrir();
  assert.equal(e.error, 'sin permiso');
  assert.equal(doc.getElementById('encargosList').textContent, 'No se pudo consultar tus encargos: sin permiso');
  gw.rutas.set('GET /api/v1/runtime/missions/pending', (req, b, res) => json(res, { pasos: 'no' }));
  await e.refrescar();
  assert.equal(doc.getElementById('encargosList').textContent, 'No tienes encargos pendientes.');
});

test('the panel paints escaped cards with capability chips; its buttons run here or send to the desktop', async () => {
  const caps = Array.from({ length: 10 }, (_, i) => ({ superficie: 'desktop', herramienta: 'files.t' + i, nombre: 'Cap ' + i, riesgo: i === 0 ? 'write' : 'safe' }));
  servidor([paso('1', { title: '<img src=x onerror=alert(1)>', external_ref: 'R&D "7"', brief: 'b'.repeat(300), capacidades_sugeridas: caps }), paso('2')]);
  const { e, doc, avisos } = montar({ onEjecutar: async () => ({ ok: true, resumen: 'ok' }) });
  doc.getElementById('encargosBtn').click();
  await hasta(() => doc.querySelectorAll('#encargosList .encargo').length === 2);
  const t = doc.querySelector('.encargo');
  assert.equal(t.querySelector('img'), null);
  assert.equal(t.querySelector('.encargo-titulo').textContent, '<img src=x onerror=alert(1)>');
  assert.equal(t.querySelector('.encargo-mision').textContent, 'Caso 1 · R&D "7"');
  assert.equal(t.querySelector('.encargo-brief').textContent.length, 240);
  const chips = [...t.querySelectorAll('.cap-chip')];
  assert.deepEqual(chips.map((c) => c.textContent), ['Cap 0', 'Cap 1', 'Cap 2', 'Cap 3', 'Cap 4', 'Cap 5', 'Cap 6', 'Cap 7', '+2']);
  assert.ok(chips[0].classList.contains('cap-riesgo'));
  assert.equal(chips[0].title, 'files.t0 · write');
  assert.equal(t.querySelector('.encargo-caps').getAttribute('aria-label'), 'Capacidades sugeridas');
  const boton = t.querySelector('.encargo-run');
  assert.equal(boton.textContent, 'Ejecutar en mi equipo');
  boton.click();
  assert.equal(boton.textContent, 'Ejecutando…');
  assert.equal(boton.disabled, true);
  await hasta(() => avisos.length === 1);
  assert.deepEqual(avisos[0], ['ok', REPORTADO]);
  assert.deepEqual([...doc.querySelectorAll('.encargo')].map((x) => x.dataset.step), ['2']);
  // Escape closes the panel and takes the key; the close button hides it too.
  const esc = { key: 'Escape', defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  assert.equal(e.tecla(esc), true);
  assert.equal(esc.defaultPrevented, true);
  assert.equal(e.visible, false);
  assert.equal(e.tecla({ key: 'Escape' }), false);
});

test('a deferred press re-enables its button and warns; on a phone the card sends the step to the desktop', async () => {
  servidor([paso('1')]);
  const { e, doc, avisos } = montar({ onEjecutar: async () => ({ aplazado: true }) });
  await e.abrir();
  doc.querySelector('.encargo-run').click();
  await hasta(() => avisos.length === 1);
  assert.deepEqual(avisos[0], ['warn', APLAZADO]);
  assert.equal(doc.querySelector('.encargo-run').disabled, false);

  const mandados = [];
  const tel = montar({ esMovil: () => true, onEjecutar: async () => { throw new Error('no debe correr'); } });
  tel.doc.addEventListener('zova:mandar-al-escritorio', (ev) => mandados.push(ev.detail));
  await tel.e.abrir();
  assert.equal(tel.doc.querySelector('.encargo-run'), null);
  tel.doc.querySelector('.encargo-mandar').click();
  assert.equal(mandados.length, 1);
  assert.equal(mandados[0].stepId, '1');
  assert.equal(mandados[0].encargo.title, 'Paso 1');
  const directo = [];
  const otro = montar({ esMovil: () => true, alMandarAlEscritorio: (id, p) => directo.push([id, p.step_key]) });
  await otro.e.abrir();
  otro.doc.querySelector('.encargo-mandar').click();
  assert.deepEqual(directo, [['1', 'k-1']]);
});

test('several steps: in series without fan-out; with it each lane asks for its own client and keeps its own files', async () => {
  const s = servidor([paso('a'), paso('b'), paso('c')], { ocupados: ['c'] });
  const registros = [];
  const onEjecutar = async (p, { registro, carril }) => {
    registros.push([p.step_id, carril, registro]);
    registro.anotar(`/t/${p.step_id}.docx`);
    await new Promise((r) => setTimeout(r, 5));
    return { ok: true, resumen: p.step_id };
  };
  const serie = montar({ onEjecutar });
  await serie.e.recargar();
  const r1 = await serie.e.ejecutarVarios(['a', 'a', 'c', 'zz']);
  assert.deepEqual(r1, { ok: false, serie: true, carriles: [{ id: 'a', estado: 'ok', error: null }, { id: 'c', estado: 'error', error: 'Otro equipo lo reservó.' }] });
  assert.deepEqual(await serie.e.ejecutarVarios([]), { ok: true, carriles: [] });

  const s2 = servidor([paso('a'), paso('b')]);
  registros.length = 0;
  const abanico = montar({ onEjecutar, maxTareas: () => 4, crearOrquestador: (o) => createOrquestador(o) });
  await abanico.e.recargar();
  const r2 = await abanico.e.ejecutarVarios(['a', 'b']);
  assert.equal(r2.ok, true);
  assert.deepEqual(registros.map(([id, carril]) => [id, carril]).sort(), [['a', true], ['b', true]]);
  assert.notEqual(registros[0][2], registros[1][2]);
  assert.deepEqual(s2.subidas.map((x) => x.nombre).sort(), ['a.docx', 'b.docx'], 'each lane uploaded only its own file');
  assert.deepEqual(s2.cargas, [{ pico_local: 2, espera_recurso_s: 0 }]);
  assert.ok(s.results.length >= 1);
});

test('with several steps the panel offers to run them all, as many at once as the policy allows, and reports how it went', async () => {
  const casos = [
    // [steps, phone, lanes allowed, bar: button and note, or null]
    [['1'], false, 4, null],
    [['1', '2'], true, 4, null],
    [['1', '2'], false, 1, ['Ejecutar los 2 en mi equipo', 'Uno detrás de otro, como pide tu organización.']],
    [['1', '2', '3'], false, 3, ['Ejecutar los 3 en mi equipo', 'Hasta 3 a la vez, como permite tu organización.']],
  ];
  for (const [ids, movil, lanes, barra] of casos) {
    servidor(ids.map((i) => paso(i)));
    const { e, doc } = montar({ esMovil: () => movil, maxTareas: () => lanes, crearOrquestador: (o) => createOrquestador(o) });
    await e.abrir();
    const b = doc.querySelector('#encargosList .encargos-todos');
    const visto = b ? [b.textContent, doc.querySelector('#encargosList .encargos-lote-nota').textContent] : null;
    assert.deepEqual(visto, barra, JSON.stringify([ids, movil, lanes]));
    gw.rutas.clear();
  }
  // One lane fails: the others are reported, the person is told which went wrong.
  servidor([paso('a'), paso('b'), paso('c')], { ocupados: ['b'] });
  const { e, doc, avisos } = montar({
    maxTareas: () => 2, crearOrquestador: (o) => createOrquestador(o), onEjecutar: async (p) => ({ ok: true, resumen: p.step_id }),
  });
  await e.abrir();
  doc.querySelector('.encargos-todos').click();
  assert.equal(doc.querySelector('.encargos-todos').textContent, 'Ejecutando…');
  assert.equal(doc.querySelector('.encargos-todos').disabled, true);
  await hasta(() => avisos.length === 1);
  assert.deepEqual(avisos[0], ['warn', FALLARON(1, 3, 'Otro equipo lo reservó.')]);
  assert.deepEqual(e.pendientes.map((p) => p.step_id), ['b']);
  assert.equal(doc.querySelector('.encargos-todos'), null, 'one step left: no bar');
});

test('a step that starts by itself waits while a turn runs or another step runs, and is marked only when it starts', async () => {
  servidor([paso('1'), paso('2')]);
  let turno = true;
  let soltar;
  const empezados = [];
  const { e } = montar({
    turnoEnCurso: () => turno,
    onEjecutar: () => new Promise((r) => { soltar = () => r({ ok: true, resumen: '' }); }),
  });
  await e.recargar();
  assert.deepEqual(await e.ejecutarAutomatico('1', { alEmpezar: (p) => empezados.push(p.step_id) }), { ocupado: true });
  assert.deepEqual(empezados, []);
  turno = false;
  const uno = e.ejecutarAutomatico('1', { alEmpezar: (p) => empezados.push(p.step_id) });
  await hasta(() => typeof soltar === 'function');
  assert.deepEqual(await e.ejecutarAutomatico('2', { alEmpezar: (p) => empezados.push(p.step_id) }), { ocupado: true });
  soltar();
  assert.equal((await uno).ok, true);
  assert.deepEqual(empezados, ['1']);
});

test('the step\'s own agent: unchanged, chosen after one reload, or the step waits', async () => {
  const hecho = [];
  const agentes = (lista, { trasCargar = lista, actual = null } = {}) => {
    const a = { lista, actual, async cargar() { hecho.push('cargar'); a.lista = trasCargar; }, async elegir(id) { hecho.push('elegir:' + id); } };
    return a;
  };
  assert.deepEqual(await prepararAgente({}, agentes([])), { ok: true, cambiado: false });
  assert.deepEqual(await prepararAgente({ agent_id: 7 }, agentes([], { actual: { id: '7' } })), { ok: true, cambiado: false });
  assert.deepEqual(await prepararAgente({ agent_id: 7 }, agentes([], { trasCargar: [{ id: 7 }] })), { ok: true, cambiado: true });
  assert.deepEqual(hecho, ['cargar', 'elegir:7']);
  assert.deepEqual(await prepararAgente({ agent_id: 8, agent: 'Lex' }, agentes([{ id: 7 }])), { aplazar: AGENTE_AUSENTE('Lex') });
  assert.deepEqual(await prepararAgente({ agent_id: 8 }, agentes([])), { aplazar: AGENTE_AUSENTE('otro agente') });
});

// ---- the main window's runner ----

function runner({ respuesta = { ok: true, text: 'hecho' }, tools = ['files.list'], agentes = null } = {}) {
  const { doc } = ventana();
  const r = { llamadas: [], avisos: [], notas: [] };
  const mission = {
    reset: () => r.llamadas.push('mission.reset'),
    send: async (t, o) => { r.llamadas.push(['mission.send', t, o]); return typeof respuesta === 'function' ? respuesta() : respuesta; },
  };
  const agent = { declaredTools: tools, reset: () => r.llamadas.push('agent.reset'), send: async (t) => { r.llamadas.push(['agent.send', t]); return respuesta; } };
  const platform = { setBusy: async (b) => r.llamadas.push('busy:' + b), notifyDone: async (t) => r.notas.push(t) };
  const encargos = { cerrar: () => r.llamadas.push('cerrar'), badge: () => 'B', visible: false, pintar: () => r.llamadas.push('pintar') };
  const pasos = createPasos({
    doc, estado: { encargosAntes: 0 }, agent, mission, ui: { clearEmptyState: () => r.llamadas.push('vacio') }, platform,
    setStatus: (k, t) => r.avisos.push([k, t]), agentes: () => agentes, encargos: () => encargos,
    historial: () => ({ marcarActual: (x) => r.llamadas.push('marcar:' + x) }), repintarAgente: () => r.llamadas.push('repintar'),
    crearMisionCarril: (registro) => ({ send: async (t, o) => { r.llamadas.push(['carril.send', t, o]); registro?.anotar('/t/carril.pdf'); return respuesta; } }),
  });
  return { pasos, r, doc, encargos };
}

test('the runner sends the step as a turn of its process and records only the files this computer wrote', async () => {
  const { pasos, r } = runner({ respuesta: () => {
    pasos.anotarProducido(true, { path: '/home/ana/informe.docx' });
    pasos.anotarProducido(false, { path: '/home/ana/fallido.docx' });
    pasos.anotarProducido(true, { path: '/remoto.docx', hecho_en: 'nube' });
    return { ok: true, text: 'hecho' };
  } });
  const registro = createRegistroProducidos();
  const res = await pasos.onEjecutar(paso('1', { brief: '' }), { registro });
  assert.deepEqual(res, { ok: true, resumen: 'hecho' });
  assert.deepEqual(r.llamadas, ['cerrar', 'agent.reset', 'mission.reset', 'marcar:null', 'vacio', 'busy:true',
    ['mission.send', 'Paso 1', { tools: ['files.list'], mision: { id: 'm-1', step: 'k-1' } }], 'busy:false']);
  assert.deepEqual(registro.lista(), ['/home/ana/informe.docx']);
  pasos.anotarProducido(true, { path: '/despues.docx' });
  assert.deepEqual(registro.lista(), ['/home/ana/informe.docx'], 'nothing is recorded once the step ended');
});

test('the runner: a stopped turn defers, a failed one throws, a lane uses its own client, no tools use the local loop', async () => {
  const casos = [
    [{ ok: false, aborted: true }, { aplazado: true }],
    [{ ok: false, error: 'se cayó' }, /se cayó/],
    [{ ok: false }, /el turno no se pudo completar/],
  ];
  for (const [respuesta, esperado] of casos) {
    const { pasos } = runner({ respuesta });
    if (esperado instanceof RegExp) await assert.rejects(pasos.onEjecutar(paso('1')), esperado);
    else assert.deepEqual(await pasos.onEjecutar(paso('1')), esperado);
  }
  const lane = runner();
  const registro = createRegistroProducidos();
  await lane.pasos.onEjecutar(paso('2'), { registro, carril: true });
  assert.deepEqual(lane.r.llamadas, [['carril.send', 'Haz 2', { tools: ['files.list'], mision: { id: 'm-2', step: 'k-2' } }]]);
  assert.deepEqual(registro.lista(), ['/t/carril.pdf']);
  const local = runner({ tools: [] });
  await local.pasos.onEjecutar(paso('3'));
  assert.ok(local.r.llamadas.some((c) => Array.isArray(c) && c[0] === 'agent.send' && c[1] === 'Haz 3'));
});

test('the runner takes the step\'s agent, or defers with the reason', async () => {
  const agentes = { lista: [{ id: 5, name: 'Lex' }], actual: null, async cargar() {}, async elegir(id) { agentes.actual = agentes.lista.find((a) => a.id === id); } };
  const { pasos, r } = runner({ agentes });
  await pasos.onEjecutar(paso('1', { agent_id: 5 }));
  assert.deepEqual(r.avisos, [['ok', PASO_DE('Lex')]]);
  assert.ok(r.llamadas.includes('repintar'));
  const otro = runner({ agentes: { lista: [], actual: null, async cargar() {} } });
  assert.deepEqual(await otro.pasos.onEjecutar(paso('1', { agent_id: 9, agent: 'Vera' })), { aplazado: true });
  assert.deepEqual(otro.r.avisos, [['warn', AGENTE_AUSENTE('Vera')]]);
  assert.ok(!otro.r.llamadas.some((c) => Array.isArray(c)), 'nothing was sent');
});

test('the header button and the attention request follow the pending count', () => {
  const { pasos, r, doc } = runner();
  const boton = doc.getElementById('encargosBtn');
  for (const n of [1, 2, 1, 0, 3]) pasos.onCambio(n);
  assert.deepEqual(r.notas, [ATENCION_ENCARGOS(1), ATENCION_ENCARGOS(2), ATENCION_ENCARGOS(3)]);
  assert.equal(ATENCION_ENCARGOS(2), '2 encargos de procesos te esperan');
  assert.equal(ATENCION_ENCARGOS(1), 'Un proceso te dejó un encargo');
  assert.equal(boton.hidden, false);
  assert.equal(doc.getElementById('encargosBadge').textContent, 'B');
  pasos.onCambio(0);
  assert.equal(boton.hidden, true);
});
