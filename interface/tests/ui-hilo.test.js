process.env.TZ = 'America/Bogota';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  unir, objetivoLegible, cronometro, barraReparto, agruparPorEtapa, interior, vistoAlDecidir, contextoDelCaso, fraseCuello,
  pintarMetricas, createHilo,
} from '../src/ui/casos/hilo.js';
import { expedienteHtml, fechaHora, duracionCorta } from '../src/ui/casos/expediente.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

const json = (c, status = 200) => new Response(c === undefined ? null : JSON.stringify(c), { status });
function dom(html) {
  const { doc } = ventana({ conIndex: false });
  const d = doc.createElement('div');
  d.innerHTML = html;
  return d;
}

test('summaries beside the mission are merged in, without overwriting', () => {
  const d = unir({ mission: { id: 'm', atencion: { mia: true } }, atencion: { mia: false }, progreso: { pct: 5 }, mia: true, waiting: null });
  assert.deepEqual(d.mission, { id: 'm', atencion: { mia: true }, progreso: { pct: 5 }, mia: true });
  assert.equal(unir(null), null);
});

test('stages group consecutive steps by the number that opens their title', () => {
  const g = agruparPorEtapa([{ title: '1 · Leer' }, { title: '1. Revisar' }, { title: '2a – Firmar' }, { title: 'Suelto' }, { title: 'Otro' }, { title: '2a- x' }]);
  assert.deepEqual(g.map((x) => [x.etapa, x.pasos.length]), [['1', 2], ['2a', 1], [null, 2], ['2a', 1]]);
});

test('the big clock, the cycle split and the bottleneck sentence', () => {
  const ahora = Date.parse('2026-03-10T15:10:00Z');
  const c = dom(cronometro('2026-03-10T15:00:00Z', 300, ahora)).firstChild;
  assert.ok(c.classList.contains('fr-atrasada'), 'twice the objective is still late, not critical');
  assert.equal(c.querySelector('.caso-crono-num').textContent, '10:00');
  assert.equal(c.querySelector('.caso-crono-t').textContent, 'te espera · objetivo 5 min');
  assert.equal(c.querySelector('.caso-crono-lleno').dataset.pct, '100');
  const sin = dom(cronometro('2026-03-10T15:00:00Z', null, ahora, { quien: 'esperando' })).firstChild;
  assert.ok(sin.classList.contains('fr-sin'));
  assert.equal(sin.querySelector('.caso-crono-t').textContent, 'esperando · sin objetivo declarado');
  assert.equal(objetivoLegible(0), 'sin objetivo declarado');

  assert.equal(barraReparto({}), '');
  const b = dom(barraReparto({ ciclo_s: 300, persona_s: 100, modelo_s: 200, equipo_s: 0 }));
  assert.deepEqual([...b.querySelectorAll('[data-pct]')].map((e) => e.dataset.pct), ['33.3', '66.7']);
  assert.equal(b.querySelector('p').textContent, 'Personas 1 min 40 sAgentes 3 min 20 sciclo 5 min');

  assert.equal(fraseCuello({ ciclo_s: 10 }), '');
  assert.equal(fraseCuello({ ciclo_s: 600, cuello: { title: 'Leer', step_key: 'a', visita: 2, total_s: 300, pct: 50, mundo: 'codigo' },
    cuello_persona: { title: 'Firmar', step_key: 'b', espera_s: 120, pct: 20 } }),
  'El paso que más pesó fue «Leer» (vuelta 2): 5 min, el 50 % del ciclo, en manos de la plataforma. La espera humana más larga fue «Firmar»: 2 min (20 %).');
  assert.equal(fraseCuello({ ciclo_s: 600, cuello: { title: 'A', step_key: 'a', total_s: 60, pct: 10, mundo: 'persona' }, cuello_persona: { step_key: 'a', espera_s: 9 } }),
    'El paso que más pesó fue «A»: 1 min, el 10 % del ciclo, en manos de una persona.');
});

test('what a step did, and what the person saw when deciding', () => {
  assert.equal(interior({ title: 'x' }), '');
  const d = dom(interior({ modelo: 'm1', traza: [{ nombre: 'buscar', estado: 'ok', hits: 3 }], decision: 'A', resolution: 'confirmar', nota: 'bien', salida: '**hola**',
    visto: { reason: 'porque', faltas: ['EPS'], evidencia: [{ step_key: 'e', texto: 't', note: 'n' }], etiquetas: { rechazar: 'No', confirmar: 'Sí' }, ficha: { referencia: 'R' } } }));
  assert.equal(d.querySelector('summary').textContent, 'Ver lo que hizo · 1 herramienta · m1');
  assert.equal(d.querySelector('.caso-herr').textContent, '✓ buscar (3)');
  assert.match(d.textContent, /Eligió: A/);
  assert.match(d.textContent, /La persona: confirmar — «bien»/);
  assert.ok(d.querySelector('pre.md-fuente'), 'the output goes to the markdown renderer');
  const v = d.querySelector('.caso-visto');
  assert.equal(v.querySelector('.fc-rotulo').textContent, 'El caso, tal como estaba al decidir');
  assert.deepEqual([...v.querySelectorAll('ul')].at(-1).textContent, 'SíNo');
  assert.equal(vistoAlDecidir({ etiquetas: { confirmar: 'x' } }), '');
});

test('which sheet tells the story of the case', () => {
  const inicial = { narrativa: 'cinco líneas', ficha: { campos: {} }, layout: 'horizontal' };
  const ficha = { campos: { municipio: 'Pasto' }, layout: 'vertical' };
  assert.equal(contextoDelCaso({ status: 'done' }, inicial, ficha), inicial);
  assert.deepEqual(contextoDelCaso({ status: 'running' }, inicial, ficha), { ficha, narrativa: 'cinco líneas', layout: 'vertical' });
  assert.equal(contextoDelCaso({ status: 'running' }, inicial, null), inicial);
  assert.equal(contextoDelCaso({ status: 'running' }, null, null), null);
});

test('metrics: totals, visits without control steps, reliable normals only', () => {
  assert.equal(dom(pintarMetricas(null)).textContent, 'No se pudieron calcular las métricas.');
  const d = dom(pintarMetricas({
    totales: { ciclo_s: 600, persona_s: 120, decisiones: 2, mediana_decision_s: 60, mi_tiempo_s: 90, mis_decisiones: 1, cost_usd: 0.1234 },
    visitas: [{ step_key: 'a', title: 'Leer', mundo: 'modelo', total_s: 100, cola_s: 10, ejecucion_s: 90,
      decisiones: [{ quien: 'Ana', resolution: 'rechazar', espera_s: 30, nota: 'x'.repeat(300) }, { abierta: true }] },
    { step_key: 'c', title: 'Control', mundo: 'control', total_s: 5 }, { step_key: 'b', title: 'Firmar', mundo: 'persona', total_s: 50, visita: 2 }],
    referencia: { min_confiable: 5, pasos: { a: { confiable: true, p50_total_s: 80 }, b: { confiable: false, p50_total_s: 1 } } },
  }));
  assert.equal(d.querySelector('.caso-met-tot').textContent,
    'Ciclo: 10 min · Personas: 2 min · Decisiones: 2 (mediana 1 min) · Tu tiempo: 1 min 30 s en 1 decisión(es) · Costo: 0.123 USD');
  const vis = [...d.querySelectorAll('.caso-vis > p')].map((p) => p.textContent);
  assert.deepEqual(vis, ['✦ Leer 1 min 40 s · normal 1 min 20 s', '✋ Firmar · vuelta 2 50 s']);
  const dec = [...d.querySelectorAll('.caso-vis-dec li')].map((l) => l.textContent);
  assert.equal(dec[0], `Ana rechazó en 30 s «${'x'.repeat(160)}»`);
  assert.equal(dec[1], 'Esperando');
  assert.match(d.querySelector('.caso-met-nota').textContent, /5 visitas del paso/);
});

const caso = (extra = {}) => ({
  mission: { id: 'm1', title: 'Tutela 7', status: 'running', playbook_key: 'tutela', playbook_version: 2, identidad: { referencia: 'EXP-7' },
    steps: [{ step_key: 'a', title: '1 · Leer', status: 'done', duracion_s: 90, agent_slug: 'lector' },
      { step_key: 'g', title: '2 · Decidir', status: 'waiting_human', kind: 'wait_human' }, { step_key: 'z', title: '3 · Enviar', status: 'pending' }] },
  atencion: { mia: true, step_key: 'g', desde_at: '2026-03-10T15:00:00Z', objetivo_s: 600 },
  waiting: { step_key: 'g', title: 'Decidir' },
  ficha: { referencia: 'EXP-7', campos: { municipio: 'Pasto' } },
  inicial: { narrativa: 'Lo que el agente vio', ficha: { referencia: 'EXP-7', campos: { municipio: 'Cali' } } },
  ...extra,
});

function montaje(rutas, opciones = {}) {
  const { win, doc } = ventana();
  const r = relojFalso(Date.parse('2026-03-10T15:05:00Z'));
  const pedidos = [];
  const avisos = [];
  const eventos = [];
  const transport = {
    async authed(ruta, o = {}) {
      pedidos.push({ ruta, metodo: o.method, cuerpo: o.body ? JSON.parse(o.body) : undefined });
      const k = Object.keys(rutas).find((x) => ruta.startsWith(x));
      if (!k) return json({ detail: 'no existe' }, 404);
      const res = await rutas[k](ruta, o);
      return res instanceof Response ? res : json(res);
    },
  };
  const h = createHilo({ doc, win, transport, ahoraMs: r.now, onAviso: (k, t) => avisos.push([k, t]), onDecidido: () => eventos.push('decidido'),
    onCerrar: () => eventos.push('cerrar'), ...opciones });
  const el = () => doc.getElementById('casoHilo');
  const clic = async (sel) => { el().querySelector(sel).click(); await tick(); await tick(); await tick(); };
  return { win, doc, r, h, pedidos, avisos, eventos, el, clic };
}

test('a running case: live sheet with the start narrative, the card under the clock, steps by stage, no export', async () => {
  const m = montaje({ '/api/v1/runtime/missions/m1': () => caso() });
  await m.h.abrir('m1');
  const el = m.el();
  assert.equal(el.querySelector('h2').textContent, 'EXP-7');
  assert.equal(el.querySelector('.caso-sub').textContent, 'Tutela 7 · tutela v2');
  assert.equal(el.querySelector('#casoExportar'), null);
  assert.equal(el.querySelector('.tb summary').textContent, 'Contexto del caso (ahora) EXP-7');
  assert.match(el.querySelector('.tb').textContent, /Pasto/);
  assert.equal(el.querySelector('.tb-narrativa').textContent, 'Lo que el agente vio');
  assert.equal(el.querySelector('.proc-decision .caso-crono-num').textContent, '5:00');
  assert.equal(el.querySelector('.proc-decision .fc'), null, 'no compact sheet under the full one');
  assert.deepEqual([...el.querySelectorAll('.caso-etapa')].map((e) => e.textContent), ['Etapa 1', 'Etapa 2', 'Etapa 3']);
  assert.equal(el.querySelector('.caso-paso-meta').textContent, 'lector · un agente · hecho · 1 min 30 s');
  m.r.avanzar(1000);
  m.h.tic();
  assert.equal(el.querySelector('.caso-crono-num').textContent, '5:01');
});

test('a finished case shows its start sheet and the export button; a gate of another person shows who decides', async () => {
  const m = montaje({ '/api/v1/runtime/missions/m1': () => caso({ mission: { ...caso().mission, status: 'done' }, waiting: null }) });
  await m.h.abrir('m1');
  assert.ok(m.el().querySelector('#casoExportar'));
  assert.equal(m.el().querySelector('.tb summary').textContent, 'Contexto del caso al arrancar EXP-7');
  assert.match(m.el().querySelector('.tb').textContent, /Cali/);
  assert.equal(m.el().querySelector('.caso-fin').textContent, 'Caso terminado.');
  const o = montaje({ '/api/v1/runtime/missions/m1': () => caso({ atencion: { mia: false, decide: 'lider', desde_at: '2026-03-10T15:00:00Z' } }) });
  await o.h.abrir('m1');
  assert.equal(o.el().querySelector('.caso-ajena p').textContent, '✋ Decidir — lo decide un líder.');
  assert.equal(o.el().querySelector('.proc-resolver'), null);
});

test('rejecting needs two presses and a second press while sending does nothing', async () => {
  const res = [];
  let soltar;
  const m = montaje({
    '/api/v1/runtime/missions/m1/steps/g/resolve': (r, o) => { res.push(JSON.parse(o.body)); return new Promise((ok) => { soltar = () => ok({}); }); },
    '/api/v1/runtime/missions/m1': () => caso(),
  });
  await m.h.abrir('m1');
  await m.clic('[data-res="rechazar"]');
  assert.equal(res.length, 0);
  await m.clic('[data-res="rechazar"]');
  assert.equal(res.length, 1);
  m.el().querySelector('[data-res="confirmar"]').click();
  await tick();
  assert.equal(res.length, 1, 'nothing while a decision is being sent');
  soltar();
  await tick(); await tick(); await tick();
  assert.deepEqual(res[0], { resolution: 'rechazar', note: null, confirmado_con: 'dialogo' });
  assert.deepEqual(m.avisos.at(-1), ['ok', 'Proceso rechazado.']);
  assert.deepEqual(m.eventos, ['decidido']);
});

test('a confirmation needs one press and sends the trimmed note; a failure re-enables the button', async () => {
  let falla = true;
  const res = [];
  const m = montaje({
    '/api/v1/runtime/missions/m1/steps/g/resolve': (r, o) => { res.push(JSON.parse(o.body)); return falla ? json({ detail: 'cerrado' }, 409) : {}; },
    '/api/v1/runtime/missions/m1': () => caso(),
  });
  await m.h.abrir('m1');
  m.doc.getElementById('casoNota').value = '  ok  ';
  await m.clic('[data-res="confirmar"]');
  assert.deepEqual(m.avisos.at(-1), ['warn', 'No se pudo enviar la decisión: cerrado']);
  assert.equal(m.el().querySelector('[data-res="confirmar"]').disabled, false);
  falla = false;
  await m.clic('[data-res="confirmar"]');
  assert.deepEqual(res.at(-1), { resolution: 'confirmar', note: '  ok  ' });
});

test('a refresh while typing keeps the note and its focus', async () => {
  const m = montaje({ '/api/v1/runtime/missions/m1': () => caso() });
  await m.h.abrir('m1');
  const nota = m.doc.getElementById('casoNota');
  nota.value = 'a medio escribir';
  nota.focus();
  await m.h.refrescar();
  const nueva = m.doc.getElementById('casoNota');
  assert.notEqual(nueva, nota, 'the thread was repainted');
  assert.equal(nueva.value, 'a medio escribir');
  assert.equal(m.doc.activeElement, nueva);
});

test('a note is not carried into the same gate reopened later', async () => {
  let desde = '2026-03-10T15:00:00Z';
  const m = montaje({ '/api/v1/runtime/missions/m1': () => caso({ atencion: { mia: true, step_key: 'g', desde_at: desde } }) });
  await m.h.abrir('m1');
  m.doc.getElementById('casoNota').value = 'para la vuelta 1';
  desde = '2026-03-10T15:04:00Z';
  await m.h.refrescar();
  assert.equal(m.doc.getElementById('casoNota').value, '');
});

test('a late answer for another case is dropped', async () => {
  let soltar;
  const m = montaje({
    '/api/v1/runtime/missions/viejo': () => new Promise((ok) => { soltar = () => ok(caso({ mission: { ...caso().mission, title: 'Viejo' } })); }),
    '/api/v1/runtime/missions/m1': () => caso(),
  });
  const viejo = m.h.abrir('viejo');
  await tick();
  await m.h.abrir('m1');
  soltar();
  await viejo;
  assert.equal(m.el().querySelector('.caso-sub').textContent, 'Tutela 7 · tutela v2');
});

test('the metrics load when their section opens, and their failure is said there', async () => {
  const m = montaje({ '/api/v1/runtime/missions/m1/metricas': () => json({ detail: 'sin datos' }, 500), '/api/v1/runtime/missions/m1': () => caso() });
  await m.h.abrir('m1', { metricas: true });
  await tick();
  assert.equal(m.doc.getElementById('casoMet').open, true);
  assert.equal(m.doc.querySelector('.caso-met-cuerpo').textContent, 'No se pudieron calcular: sin datos');
});

test('printing adds the case file and removes it after the dialog, not before', async () => {
  let impreso = 0;
  const m = montaje({ '/api/v1/runtime/missions/m1/metricas': () => ({ totales: { ciclo_s: 60 } }),
    '/api/v1/runtime/missions/m1': () => caso({ mission: { ...caso().mission, status: 'done' }, waiting: null }) });
  m.win.print = () => { impreso++; };
  await m.h.abrir('m1');
  await m.h.exportarPdf();
  assert.equal(impreso, 1);
  const exp = m.doc.getElementById('casoExpediente');
  assert.ok(exp && !exp.hidden);
  assert.ok(m.doc.documentElement.classList.contains('print-caso'));
  assert.ok([...exp.querySelectorAll('details')].every((d) => d.open));
  m.r.avanzar(120000);
  assert.ok(m.doc.getElementById('casoExpediente'), 'no timer removes it while the dialog may be open');
  m.win.dispatchEvent(new m.win.Event('afterprint'));
  assert.equal(m.doc.getElementById('casoExpediente'), null);
  assert.ok(!m.doc.documentElement.classList.contains('print-caso'));
});

test('the case file: verdict first, steps with short durations, dates in local time', () => {
  assert.equal(expedienteHtml({}, null), '');
  assert.equal(fechaHora('2026-03-10T15:05:00Z'), '10/03/2026 10:05');
  assert.equal(fechaHora('x'), '—');
  assert.deepEqual([90, 150, 5399, 5400].map(duracionCorta), ['90 s', '3 min', '90 min', '1.5 h']);
  const d = dom(expedienteHtml(caso(), null, { ahora: new Date(Date.parse('2026-03-10T16:00:00Z')), render: { interior: () => '<i>dentro</i>' } }));
  assert.equal(d.querySelector('h1').textContent, 'Caso EXP-7');
  assert.match(d.querySelectorAll('.exp-sec p')[0].textContent, /^El caso sigue en marcha: /);
  assert.deepEqual([...d.querySelectorAll('.exp-paso h3')].map((h) => h.textContent), ['3.1 1 · Leer', '3.2 2 · Decidir']);
  assert.equal(d.querySelector('.exp-paso p').textContent, 'hecho · 90 s · agente lector');
  assert.ok(d.querySelector('.exp-paso i'));
  const datos = Object.fromEntries([...d.querySelectorAll('.exp-datos tr')].map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent]));
  assert.deepEqual(datos, { Estado: 'En marcha', Iniciado: '—', Terminado: '—', Pasos: '2 ejecutado(s) · 0 decisión(es) humana(s)', Costo: '—', Exportado: '10/03/2026 11:00' });
  assert.equal(d.querySelector('.tb').dataset.layout, 'vertical');
  assert.match(d.textContent, /Las métricas no estaban disponibles al exportar\./);
  assert.match(d.querySelector('.exp-pie').textContent, /plataforma ZOVA\.$/);
  const cerrado = dom(expedienteHtml({ mission: { title: 'T', status: 'done', steps: [] }, cierre: { estado: 'respondido', costo_usd: 0.5 } }, null, { version: '1.2' }));
  assert.equal(cerrado.querySelector('.rc h3').textContent, 'Cierre del caso — Respondido');
  assert.match(cerrado.textContent, /No hay contexto de arranque/);
  assert.match(cerrado.textContent, /Ningún paso ha corrido todavía\./);
  assert.match(cerrado.querySelector('.exp-pie').textContent, /ZOVA · Runtime 1\.2\.$/);
});

test('the case file of a finished case without its closing summary never says the case is still going', () => {
  const primera = (status) => dom(expedienteHtml({ mission: { title: 'T', status, steps: [] } }, null)).querySelector('.exp-sec p').textContent;
  const casos = [
    ['running', /^El caso sigue en marcha: .* cuando termine\./],
    ['waiting_human', /^El caso sigue esperando una decisión: /],
    ['done', /^Estado del caso: terminado\. La plataforma no entregó su resultado ni el checklist de cumplimiento; /],
    ['failed', /^Estado del caso: falló\. /],
    ['expired', /^Estado del caso: abandonado\. /],
  ];
  for (const [status, esperado] of casos) {
    const t = primera(status);
    assert.match(t, esperado, status);
    if (status !== 'running' && status !== 'waiting_human') assert.doesNotMatch(t, /caso sigue|cuando termine/, status);
  }
});
