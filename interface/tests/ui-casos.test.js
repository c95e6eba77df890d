process.env.TZ = 'America/Bogota';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pasaFiltro, fraseVsPrevio, pintarDesempeno, filaCaso, createCasos } from '../src/ui/casos/casos.js';
import { ventana, tick } from './ui-fixture.js';

function dom(html) {
  const { doc } = ventana({ conIndex: false });
  const d = doc.createElement('div');
  d.innerHTML = html;
  return d;
}

test('filters and search', () => {
  const vivo = { status: 'running', title: 'Tutela', identidad: { referencia: 'EXP-12', peticionario: 'Ana Pérez' } };
  const hecho = { status: 'done', playbook_key: 'derecho_peticion' };
  const fallo = { status: 'failed' };
  const casos = [
    [vivo, 'curso', '', true], [hecho, 'curso', '', false], [fallo, 'curso', '', false], [hecho, 'hechos', '', true],
    [fallo, 'hechos', '', false], [fallo, 'fallos', '', true], [vivo, 'todos', ' exp-12 ', true], [vivo, 'todos', 'pérez', true],
    [hecho, 'todos', 'PETICION', true], [vivo, 'todos', 'nada', false],
  ];
  for (const [c, f, t, ok] of casos) assert.equal(pasaFiltro(c, f, t), ok, `${f} ${t}`);
});

test('the comparison with oneself', () => {
  const casos = [
    [{ vs_previo_pct: null, min_comparable: 10, yo: { decisiones: 3 }, previo: { decisiones: 8 } }, 'neutro', 'Te comparamos contigo cuando tengas 10 decisiones en cada periodo (ahora 3 y 8).'],
    [{ vs_previo_pct: 0, dias: 30 }, 'neutro', 'Decides al mismo ritmo que en el periodo anterior.'],
    [{ vs_previo_pct: -12, dias: 30 }, 'mejor', 'Decides un 12 % más rápido que en tus 30 días anteriores.'],
    [{ vs_previo_pct: 7, dias: 7 }, 'peor', 'Decides un 7 % más lento que en tus 7 días anteriores.'],
  ];
  for (const [d, clase, texto] of casos) assert.deepEqual(fraseVsPrevio(d), { clase, texto });
});

test('the performance figures and the per-playbook comparison', () => {
  assert.equal(dom(pintarDesempeno(null)).textContent, 'No se pudo consultar tu desempeño.');
  const d = dom(pintarDesempeno({
    dias: 30, vs_previo_pct: -5, hoy: { decisiones: 0 }, yo: { decisiones: 40, mediana_s: 300, p95_s: 3600, casos: 12, casos_por_dia: 0 },
    por_playbook: [{ playbook_key: 'tutela', yo: { decisiones: 4, mediana_s: 120 }, playbook: { confiable: false, faltan: 6 } },
      { playbook_key: 'peticion', yo: { decisiones: 9, mediana_s: 60 }, playbook: { confiable: true, mediana_s: 240 } }],
  }));
  assert.deepEqual([...d.querySelectorAll('.cs-cifra')].map((c) => c.textContent),
    ['Hoy0 decisionesaún sin decisiones', '30 días5 minmediana de 40 decisiones · p95 1 h', 'Casos12sin días activos']);
  assert.ok(d.querySelector('.cs-vs').classList.contains('mejor'));
  assert.equal(d.querySelector('.cs-faltan').textContent, 'Faltan 6 decisiones del equipo para comparar.');
  assert.equal(d.querySelector('.cs-cmp').textContent, 'Tú 1 min · equipo 4 min');
  assert.deepEqual([...d.querySelectorAll('.cs-barra')].map((b) => b.dataset.pct), ['25', '100']);
});

test('a case row: state chip, local date, cycle and its split', () => {
  const d = dom(filaCaso({ id: 'm<1>', title: 'T', status: 'done', playbook_key: 'tutela', created_at: '2026-03-10T15:05:00Z',
    tiempos_vivos: { ciclo_s: 200, persona_s: 50, modelo_s: 150 } }));
  const b = d.querySelector('button');
  assert.equal(b.dataset.id, 'm<1>');
  assert.ok(b.classList.contains('est-terminado'));
  assert.equal(b.querySelector('.cs-chip').textContent, 'terminado');
  assert.equal(b.querySelector('.cs-meta').textContent, '10 mar 10:05 · tutela · ciclo 3 min 20 s · en manos de personas 50 s');
  assert.deepEqual([...b.querySelectorAll('.cs-seg')].map((s) => s.dataset.pct), ['25', '75']);
});

function montaje(rutas) {
  const { win, doc } = ventana();
  const pedidos = [];
  const eventos = [];
  const c = createCasos({
    doc, onAbrir: (id) => eventos.push(['abrir', id]), onCerrar: () => eventos.push(['cerrar']),
    pedir: async (ruta) => {
      pedidos.push(ruta);
      const k = Object.keys(rutas).find((x) => ruta.startsWith(x));
      if (!k) throw new Error('no existe');
      return rutas[k](ruta);
    },
  });
  return { win, doc, c, pedidos, eventos, el: () => doc.getElementById('casoHist') };
}

test('a case in both lists is listed once with its live state; a period change reloads', async () => {
  const m = montaje({
    '/api/v1/runtime/mi-desempeno': () => ({ dias: 30, yo: { decisiones: 1 }, metodo: 'Medianas.' }),
    '/api/v1/runtime/missions?estado=vivas': () => ({ missions: [{ id: 'a', status: 'running', title: 'Vivo' }] }),
    '/api/v1/runtime/missions?estado=cerradas': () => ({ missions: [{ id: 'a', status: 'done', title: 'Vivo' }, { id: 'b', status: 'failed', title: 'Otro' }] }),
  });
  await m.c.abrir();
  const filas = [...m.el().querySelectorAll('.cs-fila')];
  assert.deepEqual(filas.map((f) => f.dataset.id), ['a', 'b']);
  assert.ok(filas[0].classList.contains('est-vivo'));
  assert.equal(m.el().querySelector('.cs-metodo').textContent, 'Medianas. La espera humana se mide para verla, no para ahorrarla a costa de decidir mal.');
  m.el().querySelector('[data-f="fallos"]').click();
  assert.deepEqual([...m.el().querySelectorAll('.cs-fila')].map((f) => f.dataset.id), ['b']);
  m.el().querySelector('.cs-fila').click();
  assert.deepEqual(m.eventos.at(-1), ['abrir', 'b']);
  const sel = m.doc.getElementById('casosDias');
  sel.value = '7';
  sel.dispatchEvent(new m.win.Event('change', { bubbles: true }));
  await tick(); await tick();
  assert.ok(m.pedidos.includes('/api/v1/runtime/mi-desempeno?dias=7'));
  assert.ok(m.pedidos.includes('/api/v1/runtime/missions?estado=cerradas&dias=7'));
  m.doc.getElementById('casosVolver').click();
  assert.deepEqual(m.eventos.at(-1), ['cerrar']);
});

test('typing in the search keeps the field focused with its caret', async () => {
  const m = montaje({
    '/api/v1/runtime/mi-desempeno': () => null,
    '/api/v1/runtime/missions?estado=vivas': () => ({ missions: [{ id: 'a', status: 'running', identidad: { referencia: 'EXP-12' } }, { id: 'b', status: 'running', title: 'x' }] }),
    '/api/v1/runtime/missions?estado=cerradas': () => ({ missions: [] }),
  });
  await m.c.abrir();
  const campo = m.doc.getElementById('casosBuscar');
  campo.value = 'exp-12';
  campo.setSelectionRange(3, 3);
  campo.dispatchEvent(new m.win.Event('input', { bubbles: true }));
  const nuevo = m.doc.getElementById('casosBuscar');
  assert.equal(m.doc.activeElement, nuevo);
  assert.equal(nuevo.value, 'exp-12');
  assert.equal(nuevo.selectionStart, 3);
  assert.deepEqual([...m.el().querySelectorAll('.cs-fila')].map((f) => f.dataset.id), ['a']);
});

test('when no case came and the closed list failed, its message is the error', async () => {
  const m = montaje({
    '/api/v1/runtime/missions?estado=vivas': () => ({ missions: [] }),
    '/api/v1/runtime/missions?estado=cerradas': () => { throw new Error('tiempo agotado'); },
  });
  await m.c.abrir();
  assert.match(m.el().textContent, /No se pudo consultar: tiempo agotado/);
  assert.match(m.el().textContent, /No se pudo consultar tu desempeño\./);
});
