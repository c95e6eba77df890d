// The agent panel's pure rules: widths and window requests, plan lanes and attribution, the choice of
// agent, the faces cache and the sheet's availability, without a document.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createPanel, acotaAncho, CERRADO, FICHA, EJECUCION } from '../src/core/panel.js';
import {
  normaliza, estadoDe, iniciales, tonoDe, debeAtribuir, tramosDe, avance, pasoVivo, esperaAlUsuario, actoresDe,
} from '../src/core/plan-actores.js';
import { createAgentes, particionarPorCuerpo, notaCuerpo, AGENTE_PERDIDO } from '../src/core/agentes.js';
import { createAvatares, esDatoDeImagen } from '../src/core/avatares.js';
import { disponibilidad, resumenDisponibilidad, adviertePreElección, textoTrayectoria, nombreRequisito } from '../src/core/ficha.js';
import { storeMemoria } from './ayuda.js';

test('widths are clamped to 300..560 and anything that is not a number is the default 400', () => {
  const casos = [['abc', 400], [299.6, 300], [1000, 560], [null, 400], [NaN, 400], [Infinity, 400], ['450', 450], [433.4, 433], [-5, 300]];
  for (const [v, esperado] of casos) assert.equal(acotaAncho(v), esperado, String(v));
});

// A window double that answers like the native side and records what it was asked.
function ventanaFalsa(responder = (abierto, ancho) => (abierto ? { modo: 'columna', aplicado: ancho } : { modo: 'cerrado', aplicado: 0 })) {
  const pedidos = [];
  let soltar = null;
  const v = async (abierto, ancho, aplicado) => {
    pedidos.push([abierto, ancho, aplicado]);
    if (v.retener) await new Promise((r) => { soltar = r; });
    return responder(abierto, ancho, aplicado);
  };
  v.pedidos = pedidos;
  v.soltar = () => { const s = soltar; soltar = null; s && s(); };
  return v;
}

const plan = (n) => ({ steps: Array.from({ length: n }, (_, i) => ({ id: 's' + i, title: 'Paso ' + i })) });

test('a plan opens the panel only with two steps, not after a manual close in the same turn, and wins over the sheet', async () => {
  const p = createPanel({ ventana: ventanaFalsa() });
  assert.equal(await p.planLlego(plan(1)), false);
  assert.equal(p.modo, CERRADO);
  assert.equal(await p.planLlego(plan(2)), true);
  assert.equal(p.modo, EJECUCION);
  await p.cerrar({ aMano: true });
  assert.equal(await p.planLlego(plan(3)), false, 'closed by hand in this turn');
  assert.equal(p.modo, CERRADO);
  p.turnoInicio();
  assert.equal(await p.planLlego(plan(3)), true);

  const f = createPanel({ ventana: ventanaFalsa() });
  await f.alternarFicha();
  assert.equal(f.modo, FICHA);
  assert.equal(await f.planLlego(plan(2)), true);
  assert.equal(f.modo, EJECUCION);
});

test('window requests: the column holds what the window granted, overlay holds nothing, a failure draws over the chat', async () => {
  const v = ventanaFalsa();
  const p = createPanel({ ventana: v });
  await p.alternarFicha();
  assert.deepEqual(v.pedidos, [[true, 400, 0]]);
  assert.equal(p.anchoAplicado, 400);
  await p.setAncho(460);
  assert.deepEqual(v.pedidos.at(-1), [true, 460, 400], 'each request carries the previous answer');
  await p.planLlego(plan(2));
  assert.equal(v.pedidos.length, 2, 'switching ficha → ejecucion does not touch the window');
  await p.cerrar();
  assert.deepEqual(v.pedidos.at(-1), [false, 460, 460]);
  assert.equal(p.anchoAplicado, 0);

  const sup = ventanaFalsa(() => ({ modo: 'superpuesto', aplicado: 0 }));
  const q = createPanel({ ventana: sup });
  await q.alternarFicha();
  assert.equal(q.superpuesto, true);
  assert.equal(q.anchoAplicado, 0);
  await q.cerrar({ aMano: true });
  assert.deepEqual(sup.pedidos.at(-1), [false, 400, 0], 'closing gives back nothing');
  assert.equal(q.superpuesto, false);

  // A maximised window grants only part of the widening: the panel holds exactly that.
  const parcial = createPanel({ ventana: ventanaFalsa((a) => (a ? { modo: 'columna', aplicado: 120 } : {})) });
  await parcial.alternarFicha();
  assert.equal(parcial.anchoAplicado, 120);

  const rota = createPanel({ ventana: async () => { throw new Error('sin ventana'); } });
  await rota.alternarFicha();
  assert.equal(rota.superpuesto, true);
  assert.equal(rota.abierto, true);
});

test('widths asked during a request wait for its answer and collapse into the latest one', async () => {
  const v = ventanaFalsa();
  const p = createPanel({ ventana: v });
  v.retener = true;
  const abrir = p.alternarFicha();
  await new Promise((r) => setImmediate(r));
  const a = p.setAncho(420);
  const b = p.setAncho(480);
  const c = p.setAncho(520);
  assert.equal(v.pedidos.length, 1, 'one request in flight');
  v.retener = false;
  v.soltar();
  await Promise.all([abrir, a, b, c]);
  assert.deepEqual(v.pedidos, [[true, 400, 0], [true, 520, 400]]);
  assert.equal(p.anchoAplicado, 520);
});

test('the width and the sheet mode are restored from the cache; a phone opens on the chat', async () => {
  const store = storeMemoria({ panel_ancho: '1000', panel_modo: 'ficha' });
  const p = createPanel({ store, ventana: ventanaFalsa() });
  const estado = await p.cargar();
  assert.equal(estado.ancho, 560);
  assert.equal(estado.modo, FICHA);
  const movil = createPanel({ store, ventana: ventanaFalsa(), restaurable: false });
  assert.equal((await movil.cargar()).modo, CERRADO);
  await p.cerrar({ aMano: true });
  assert.equal(await store.get('panel_modo'), '');
  const roto = createPanel({ store: { get: async () => { throw new Error('x'); }, set: async () => {} } });
  assert.deepEqual([(await roto.cargar()).modo, roto.ancho], [CERRADO, 400]);
});

test('status words, initials and the monogram hue', () => {
  for (const [w, e] of [['Done', 'ok'], ['COMPLETADO', 'ok'], [' listo ', 'ok'], ['blocked', 'pending'], [undefined, 'pending'],
    ['omitida', 'skipped'], ['fallido', 'failed'], ['error', 'error'], ['en_curso', 'running'], ['wait_human', 'wait_human']]) {
    assert.equal(estadoDe(w), e, String(w));
  }
  for (const [n, e] of [['Analista de Power BI', 'AP'], ['Ana', 'AN'], ['de la', 'DL'], ['', '?'], ['  ', '?'], ['María del Mar', 'MM'], ['Ángel', 'ÁN']]) {
    assert.equal(iniciales(n), e, n);
  }
  assert.equal(tonoDe(''), -70);
  assert.equal(tonoDe('analista'), tonoDe('analista'));
  for (const s of ['a', 'analista-bi', 'zova', 'x'.repeat(200)]) assert.ok(tonoDe(s) >= -70 && tonoDe(s) <= 70, s);
  // h = 97 for "a": 97 mod 141 − 70
  assert.equal(tonoDe('a'), 27);
});

test('steps: actors are never inherited, lanes group consecutive branches, progress counts failures as resolved', () => {
  const crudos = [
    { id: 'a', title: 'Leer', status: 'done', actor: { name: 'Ana Gómez', slug: 'ana' }, rama: 'A' },
    { label: 'Resumir', status: 'running', rama: 'A' },
    { title: 'Gráfico', status: 'failed', actor: { id: 'b', nombre: 'Beto' }, rama: 'B', lugar: 'SERVIDOR' },
    { title: 'Juntar', status: 'blocked', entregable: { nombre: 'informe.docx', ruta: '/home/ana/informe.docx' } },
  ];
  const pasos = crudos.map(normaliza);
  assert.deepEqual(pasos.map((p) => [p.id, p.title, p.status, p.actor && p.actor.id, p.lugar]), [
    ['a', 'Leer', 'ok', 'ana', 'equipo'], ['p1', 'Resumir', 'running', null, 'equipo'],
    ['p2', 'Gráfico', 'failed', 'b', 'servidor'], ['p3', 'Juntar', 'pending', null, 'equipo'],
  ]);
  assert.deepEqual(pasos[0].actor, { id: 'ana', nombre: 'Ana Gómez', slug: 'ana', iniciales: 'AG' });
  assert.deepEqual(pasos[3].entregable, { nombre: 'informe.docx', ruta: '/home/ana/informe.docx' });
  const tramos = tramosDe(pasos);
  assert.equal(tramos.length, 2);
  assert.deepEqual(tramos[0].paralelo.map((r) => [r.rama, r.pasos.length]), [['A', 2], ['B', 1]]);
  assert.deepEqual(tramos[1].serie.map((p) => p.id), ['p3']);
  assert.deepEqual(tramosDe(pasos.slice(0, 2)).map((t) => (t.serie ? t.serie.length : -1)), [2], 'one branch is a series');
  assert.deepEqual(avance(pasos), { hechos: 2, total: 4, ratio: 0.5 });
  assert.deepEqual(avance([]), { hechos: 0, total: 0, ratio: null });
  assert.equal(pasoVivo(pasos).id, 'p1');
  assert.equal(pasoVivo([pasos[0]]).id, 'a');
  assert.equal(pasoVivo([]), null);
  assert.equal(debeAtribuir(pasos), true);
  assert.equal(debeAtribuir([pasos[0], normaliza({ actor: { name: 'Ana G.', slug: 'ana' } }, 1)]), false, 'the same actor twice');
  assert.deepEqual(actoresDe(pasos).map((a) => a.id), ['ana', 'b']);
  assert.equal(normaliza({ actor: { nombre: 'Solo Nombre' } }, 0).actor.id, 'Solo Nombre');
  assert.equal(normaliza({ actor: { slug: 'sin-nombre' } }, 0).actor, null, 'an actor without id or name does not count');
  assert.equal(esperaAlUsuario(pasos), false);
  assert.equal(esperaAlUsuario([normaliza({ espera_usuario: true }, 0)]), true);
});

function transporteAgentes(respuesta) {
  return { llamadas: 0, async agentesDisponibles() { this.llamadas++; if (respuesta instanceof Error) throw respuesta; return respuesta; } };
}
const LISTA = [{ id: 'a1', name: 'Analista' }, { id: 'a2', name: 'Redactora' }];

test('loading the agents: a stored choice, a lost one, a suggestion only for someone who never chose, a failure keeps the choice', async () => {
  const casos = [
    // stored, answer, expected selection, notice, stored after
    [null, { agents: LISTA, sugerido: 'a2', clase: 'escritorio' }, 'a2', 'Te presentamos a Redactora, el agente hecho para tu computador. Puedes cambiarlo cuando quieras.', 'a2'],
    ['', { agents: LISTA, sugerido: 'a2' }, null, null, ''],
    ['a1', { agents: LISTA, sugerido: 'a2' }, 'a1', null, 'a1'],
    ['viejo', { agents: LISTA, sugerido: null }, null, AGENTE_PERDIDO, ''],
    ['a1', new Error('sin red'), null, null, 'a1'],
    [null, { agents: LISTA, sugerido: 'no-listado' }, null, null, null],
  ];
  for (const [guardado, resp, sel, aviso, despues] of casos) {
    const store = storeMemoria(guardado === null ? {} : { agente_id: guardado });
    const cambios = [];
    const ag = createAgentes({ transport: transporteAgentes(resp), store, onCambio: (a) => cambios.push(a && a.id) });
    const r = await ag.cargar();
    const caso = `${guardado} ${resp instanceof Error ? 'falla' : resp.sugerido}`;
    assert.equal(r.seleccionado ? r.seleccionado.id : null, sel, caso);
    assert.equal(r.aviso, aviso, caso);
    assert.equal(await store.get('agente_id'), despues, caso);
    assert.equal(ag.idParaTurno(), sel === null ? undefined : sel, caso);
    assert.equal(cambios.length, 1, caso);
  }
});

test('choosing an agent answers whether it changed; the suggestion names the phone on a phone', async () => {
  const store = storeMemoria();
  const ag = createAgentes({ transport: transporteAgentes({ agents: LISTA, sugerido: 'a1', clase: 'movil', zova: { avatar: '/z.png' } }), store });
  const r = await ag.cargar();
  assert.match(r.aviso, /hecho para tu teléfono/);
  assert.equal(ag.clase, 'movil');
  assert.deepEqual(ag.caraZova, { avatar: '/z.png' });
  assert.equal(await ag.elegir('a1'), false, 'the agent already chosen');
  assert.equal(await ag.elegir('a2'), true);
  assert.equal(await store.get('agente_id'), 'a2');
  assert.equal(await ag.elegir('desconocido'), true, 'an unknown id is the default assistant');
  assert.equal(ag.actual, null);
  assert.equal(await store.get('agente_id'), '');
  assert.equal(await ag.elegir(null), false);
});

test('agents split by body: complete before partial in server order, those that fit nowhere apart', () => {
  const l = [
    { id: 1, cuerpo: { cabe_en: 'parcial', capacidades_aqui: 2, capacidades_total: 5 } },
    { id: 2, cuerpo: { cabe_en: 'ninguna' } },
    { id: 3 },
    { id: 4, cuerpo: { cabe_en: 'completo' } },
    { id: 5, cuerpo: { cabe_en: 'parcial', capacidades_aqui: 1, capacidades_total: 3 } },
  ];
  const { trabajan, soloOtroCuerpo } = particionarPorCuerpo(l);
  assert.deepEqual(trabajan.map((a) => a.id), [3, 4, 1, 5]);
  assert.deepEqual(soloOtroCuerpo.map((a) => a.id), [2]);
  assert.equal(notaCuerpo(l[0], 'escritorio'), '2 de 5 capacidades aquí');
  assert.equal(notaCuerpo(l[1], 'movil'), 'No trabaja en el teléfono');
  assert.equal(notaCuerpo(l[2], 'movil'), null);
  assert.equal(notaCuerpo(l[3], 'movil'), null);
});

const PNG = 'data:image/png;base64,iVBORw0KGgo=';

test('faces: one fetch per address, stored under a valid cache name, failures not retried until asked', async () => {
  const store = storeMemoria();
  const pedidas = [];
  const respuestas = { '/a.png': PNG, '/grande.png': new Error('imagen demasiado grande'), '/svg': 'data:image/svg+xml;base64,PHN2Zz4=' };
  const transport = { async imagenComoDato(u) { pedidas.push(u); await new Promise((r) => setImmediate(r)); const v = respuestas[u]; if (v instanceof Error) throw v; return v; } };
  const cargadas = [];
  const av = createAvatares({ transport, store, onCargada: (u) => cargadas.push(u) });
  assert.equal(av.cacheada('/a.png'), null);
  const [x, y] = await Promise.all([av.pedir('/a.png'), av.pedir('/a.png')]);
  assert.equal(x, PNG);
  assert.equal(y, PNG);
  assert.deepEqual(pedidas, ['/a.png'], 'the same promise for the same address');
  assert.deepEqual(cargadas, ['/a.png']);
  assert.equal(av.cacheada('/a.png'), PNG);
  const clave = av.clave('/a.png');
  assert.match(clave, /^[A-Za-z0-9_-]{1,40}$/);
  assert.equal(await store.get(clave), PNG);
  assert.notEqual(av.clave('/b.png'), clave);

  assert.equal(await av.pedir('/grande.png'), null);
  assert.equal(await av.pedir('/grande.png'), null);
  assert.equal(pedidas.filter((u) => u === '/grande.png').length, 1, 'not asked again');
  av.reintentar();
  await av.pedir('/grande.png');
  assert.equal(pedidas.filter((u) => u === '/grande.png').length, 2);
  assert.equal(await av.pedir('/svg'), null, 'only raster image data is painted');
  assert.equal(await av.pedir(''), null);

  // A fresh window reads the stored face without the network.
  const otra = createAvatares({ transport: { imagenComoDato: async () => { throw new Error('sin red'); } }, store });
  assert.equal(await otra.pedir('/a.png'), PNG);
});

test('faces: memory keeps the 24 most recently inserted', async () => {
  const av = createAvatares({ transport: { imagenComoDato: async () => PNG } });
  for (let i = 0; i < 25; i++) await av.pedir('/c' + i);
  assert.equal(av.cacheada('/c0'), null);
  assert.equal(av.cacheada('/c1'), PNG);
  assert.equal(av.cacheada('/c24'), PNG);
  av.olvidar();
  assert.equal(av.cacheada('/c24'), null);
  for (const [v, ok] of [[PNG, true], ['data:image/png;base64,AAA")', false], ['javascript:1', false], [null, false]]) assert.equal(esDatoDeImagen(v), ok);
});

test('what an agent requires, crossed with this device now', () => {
  const items = disponibilidad(['mcp:ventas', 'mcp:crm', 'pack:terminal', 'office', 'pack:files', 'pack:git', 'otra-cosa'], {
    declarados: ['files'], mcp: [{ key: 'ventas', corriendo: false }, { key: 'crm', corriendo: true }], clase: 'movil',
  });
  assert.deepEqual(items.map((i) => [i.req, i.nombre, i.estado]), [
    ['mcp:ventas', 'ventas', 'parado'], ['mcp:crm', 'crm', 'ok'], ['pack:terminal', 'Terminal', 'falta'], ['office', 'office', 'falta'],
    ['pack:files', 'Archivos de tu equipo', 'ok'], ['pack:git', 'Git', 'falta'], ['otra-cosa', 'otra-cosa', 'falta'],
  ]);
  assert.equal(items[0].ayuda, 'Está instalado pero no responde. Se reintenta solo; si sigue así, reinicia ZOVA.');
  assert.equal(items[2].ayuda, 'Esto no existe en un teléfono. En tu computador sí.');
  assert.equal(items[3].ayuda, 'No se detectó Office en este equipo. Los documentos se fabricarán en el Taller.');
  const escritorio = disponibilidad(['pack:git', 'mcp:nada'], { declarados: [], mcp: null });
  assert.equal(escritorio[0].ayuda, 'Tu organización no habilitó esta capacidad en tu equipo.');
  assert.equal(escritorio[1].ayuda, 'Tu organización tiene que aprobar e instalar este servidor en tu equipo.');
  assert.deepEqual(resumenDisponibilidad([]), { tono: 'ok', texto: 'No necesita nada especial de tu equipo.' });
  assert.deepEqual(resumenDisponibilidad(items), { tono: 'warn', texto: '5 de 7 cosas que necesita no están disponibles.' });
  assert.equal(resumenDisponibilidad(escritorio).tono, 'err');
  assert.equal(adviertePreElección(escritorio), true);
  assert.equal(adviertePreElección([]), false);
  assert.equal(nombreRequisito('mcp:crm', { crm: 'CRM de ventas' }), 'CRM de ventas');
  assert.deepEqual([0, 1, 7].map((n) => textoTrayectoria({ conversaciones: n })), [
    'Todavía no han trabajado juntos.', 'Han trabajado juntos en 1 conversación.', 'Han trabajado juntos en 7 conversaciones.']);
  assert.equal(textoTrayectoria(null), 'Todavía no han trabajado juntos.');
});
