// The spaces' local copy against the fake gateway and a stand-in index: what is erased and when, the
// ceilings, the probe, marked spaces, the record of copied versions, incomplete downloads, the
// acknowledgement, the key, and erasing while a cycle runs.
import { test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  sincronizar, borrarTodo, estadoSync, localUsable, buscarLocal, consultaDePagina, _reiniciar, RAG,
} from '../src/core/rag-sync.js';
import { createRagArranque, PERIODO_MS, redDeConexion, redDeSistema } from '../src/core/rag-arranque.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { servirEspejo, indiceFalso, manifiesto, pagina, vectorDe, segmento, LLAVE_PRUEBA } from './espejo-falso.js';
import { instalarShell, quitarShell, storeMemoria, hasta } from './ayuda.js';
import { relojFalso } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
beforeEach(() => { _reiniciar(); });
afterEach(() => { gw.rutas.clear(); gw.log.length = 0; quitarShell(); });

const LLAVE = LLAVE_PRUEBA;
const OTRO = 'https://otro.ejemplo';
const lugar = (servidor, espacio) => `${segmento(servidor)}/${segmento(espacio)}`;

function montar({ modelo = {}, politica = { rag_local: { allow: true } }, llave = LLAVE, transporte = null } = {}) {
  const espejo = servirEspejo(gw, modelo);
  const indice = indiceFalso();
  const shell = instalarShell(indice.tabla);
  const store = storeMemoria(llave ? { 'rag.llave': llave } : {});
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  const transport = transporte || createTransport({ baseUrl: () => gw.url, store });
  const memoria = {};
  const dep = (extra = {}) => ({ transport, politica, store, equipoId: 'eq 1', memoria, marcados: new Set(), soloWifi: null, cert: null, ...extra });
  const ciclo = (extra) => sincronizar(dep(extra));
  const cmds = (n) => shell.llamadas.filter((c) => c.cmd === n);
  return { espejo, indice, shell, store, transport, memoria, dep, ciclo, cmds, servidor: gw.url };
}

const doc = (id, actualizado = 'v1', bytes = 10) => ({ id, actualizado, bytes });
const paginas1 = (id, archivo) => pagina(archivo, 2);

test('the capability route\'s 404 leaves every copy in place however many spaces are listed', async () => {
  const m = montar({ modelo: { capacidad: 404, lista: [{ id: 'a' }, { id: 'b' }], manifiestos: { a: 404, b: 404 } } });
  m.indice.sembrar(m.servidor, 'a', { d1: 3 });
  m.memoria.a = { archivos: { d1: 'v1' }, alcance: 'null', servidor: m.servidor };
  assert.deepEqual(await m.ciclo(), { saltado: RAG.sinCapacidad });
  assert.equal(m.cmds('rag_borrar_espacio').length + m.cmds('rag_borrar_todo').length, 0);
  assert.deepEqual(m.indice.docs(m.servidor, 'a'), { d1: 3 });
  assert.deepEqual(m.memoria.a.archivos, { d1: 'v1' });
  m.espejo.capacidad = 503;
  assert.deepEqual(await m.ciclo(), { saltado: 'no se pudo preguntar (HTTP 503)' });
  m.espejo.capacidad = 200;
  m.espejo.lista = 502;
  assert.deepEqual(await m.ciclo(), { saltado: 'no se pudo listar (HTTP 502)' });
});

test('a space whose manifest answers 404 is erased with its record; one answering 500 is untouched', async () => {
  const m = montar({
    modelo: { lista: [{ id: 'a' }, { id: 'b' }], manifiestos: { a: manifiesto({ archivos: [doc('d1')] }), b: manifiesto({ archivos: [doc('d2')] }) }, paginas: paginas1 },
  });
  await m.ciclo();
  assert.deepEqual(m.indice.docs(m.servidor, 'a'), { d1: 2 });
  assert.deepEqual(m.indice.docs(m.servidor, 'b'), { d2: 2 });
  m.espejo.manifiestos.a = 404;
  m.espejo.manifiestos.b = 500;
  const r = await m.ciclo();
  assert.deepEqual(r.espacios, [{ id: 'a', borrado: true }, { id: 'b', saltado: true, motivo: 'HTTP 500' }]);
  assert.ok(!m.indice.existe(m.servidor, 'a'));
  assert.deepEqual(m.indice.docs(m.servidor, 'b'), { d2: 2 });
  assert.equal(m.memoria.a, undefined, 'the erased space\'s record goes with it');
  assert.deepEqual(m.memoria.b.archivos, { d2: 'v1' });
  assert.deepEqual(estadoSync().espacios.map((e) => e.id), ['b']);
  // Access given back: the space is copied again instead of being skipped as unchanged.
  m.espejo.manifiestos.a = manifiesto({ archivos: [doc('d1')] });
  await m.ciclo();
  assert.deepEqual(m.indice.docs(m.servidor, 'a'), { d1: 2 });
});

test('ceilings: exactly 2048 MB and 100,000 chunks is copied, one byte or one chunk more is left in the cloud', async () => {
  const MB2048 = 2147483648;
  const casos = [
    [MB2048, 100000, 'listo'],
    [MB2048 + 1, 100000, 'en-la-nube'],
    [MB2048, 100001, 'en-la-nube'],
  ];
  for (const [bytes, trozos, estado] of casos) {
    _reiniciar();
    const m = montar({ modelo: { lista: [{ id: 's' }], manifiestos: { s: manifiesto({ nombre: 'Grande', archivos: [doc('d1', 'v1', bytes)], trozos }) }, paginas: paginas1 } });
    m.indice.sembrar(m.servidor, 's', { viejo: 1 });
    m.memoria.s = { archivos: { viejo: 'v0' }, alcance: 'null', servidor: m.servidor };
    const r = await m.ciclo();
    const e = estadoSync().espacios[0];
    assert.equal(e.estado, estado, `${bytes} B / ${trozos}`);
    if (estado === 'en-la-nube') {
      assert.deepEqual(r.espacios, [{ id: 's', enLaNube: true }]);
      assert.equal(e.motivo, 'supera el máximo de este equipo (2048 MB / 100000 fragmentos)');
      assert.deepEqual([e.trozos, e.bytes], [0, 0]);
      assert.ok(!m.indice.existe(m.servidor, 's'), 'nothing half-copied stays');
      assert.equal(m.memoria.s, undefined);
      assert.equal(m.cmds('rag_guardar_lease').length, 0);
    } else {
      assert.deepEqual(m.indice.docs(m.servidor, 's'), { d1: 2 });
    }
  }
});

test('the probe is kept per space: one mismatching space is searched on the server, the others stay local', async () => {
  const mala = [{ texto: 'hola', vector: vectorDe('hola') }, { texto: 'x', vector: vectorDe('x').slice(0, -2) + 'A=' }];
  const m = montar({
    modelo: {
      lista: [{ id: 'a' }, { id: 'b' }, { id: 'c' }], paginas: paginas1,
      manifiestos: { a: manifiesto({ archivos: [doc('d1')] }), b: manifiesto({ archivos: [doc('d2')], sonda: mala }), c: manifiesto({ archivos: [doc('d3')] }) },
    },
  });
  const r = await m.ciclo();
  assert.equal(r.sonda, false);
  const porId = Object.fromEntries(estadoSync().espacios.map((e) => [e.id, e]));
  assert.equal(porId.b.estado, 'sin-busqueda-local');
  assert.equal(porId.b.motivo, 'el cálculo de este equipo no coincide con el del servidor');
  assert.deepEqual(m.indice.docs(m.servidor, 'b'), { d2: 2 }, 'its chunks are still copied');
  assert.deepEqual(['a', 'b', 'c'].map((id) => localUsable(m.servidor, id)), [true, false, true]);
  assert.equal(localUsable('https://otro.ejemplo', 'a'), false);
  assert.deepEqual(estadoSync().sonda, [{ servidor: m.servidor, ok: false }]);
  // An empty probe list never counts as a match.
  _reiniciar();
  m.espejo.manifiestos.a = manifiesto({ archivos: [doc('d1')], sonda: [] });
  await m.ciclo();
  assert.equal(localUsable(m.servidor, 'a'), false);
});

test('with copying not automatic only marked spaces are copied, and with none marked the sweep erases this server\'s copies only', async () => {
  const m = montar({
    politica: { rag_local: { allow: true, automatico: false } },
    modelo: { lista: [{ id: 1 }, { id: 2 }], manifiestos: { 1: manifiesto({ archivos: [doc('d1')] }), 2: manifiesto({ archivos: [doc('d2')] }) }, paginas: paginas1 },
  });
  await m.ciclo({ marcados: new Set(['2']) });
  assert.deepEqual(m.indice.espacios(), [lugar(m.servidor, '2')]);
  m.indice.sembrar(OTRO, '9', { z: 1 });
  m.memoria['9'] = { archivos: { z: 'v1' }, alcance: 'null', servidor: OTRO };
  await m.ciclo({ marcados: new Set() });
  assert.deepEqual(m.indice.espacios(), [lugar(OTRO, '9')]);
  assert.deepEqual(Object.keys(m.memoria), ['9'], 'the other server\'s record is kept');
  await borrarTodo();
  assert.deepEqual(m.indice.espacios(), []);
  assert.deepEqual(m.memoria, {});
});

test('a changed folder scope downloads every document again; an unchanged record skips unchanged documents', async () => {
  const m = montar({ modelo: { lista: [{ id: 's' }], manifiestos: { s: manifiesto({ archivos: [doc('d1'), doc('d2')] }) }, paginas: paginas1 } });
  await m.ciclo();
  const pedidasDe = () => m.espejo.pedidas.filter((p) => p.includes('/trozos?')).length;
  assert.equal(pedidasDe(), 2);
  await m.ciclo();
  assert.equal(pedidasDe(), 2, 'nothing changed, nothing downloaded');
  m.espejo.manifiestos.s = manifiesto({ archivos: [doc('d1'), doc('d2', 'v2')] });
  await m.ciclo();
  assert.equal(pedidasDe(), 3);
  m.espejo.manifiestos.s = manifiesto({ archivos: [doc('d1'), doc('d2', 'v2')], carpetas: ['Contratos'] });
  await m.ciclo();
  assert.equal(pedidasDe(), 5);
  assert.deepEqual(m.indice.docs(m.servidor, 's'), { d1: 2, d2: 2 });
  assert.equal(m.memoria.s.alcance, '["Contratos"]');
  // A document gone from the manifest is forgotten locally and in the record.
  m.espejo.manifiestos.s = manifiesto({ archivos: [doc('d2', 'v2')], carpetas: ['Contratos'] });
  await m.ciclo();
  assert.deepEqual(m.indice.docs(m.servidor, 's'), { d2: 2 });
  assert.deepEqual(Object.keys(m.memoria.s.archivos), ['d2']);
});

test('a document is done only when every page arrived: a failed page, a missing cursor or 200 full pages leave it to fetch again', async () => {
  let modo = 'falla';
  const paginas = (id, archivo, q) => {
    if (archivo === 'ok') return pagina('ok', 1);
    if (modo === 'falla') return q.get('cursor') ? 500 : pagina(archivo, 1, { hay_mas: true, cursor: 'c1' });
    if (modo === 'sinCursor') return pagina(archivo, 1, { hay_mas: true });
    if (modo === 'sinFin') return pagina(archivo, 1, { hay_mas: true, cursor: 'c' + (Number(String(q.get('cursor') || 'c0').slice(1)) + 1) });
    return pagina(archivo, 3);
  };
  const m = montar({ modelo: { lista: [{ id: 's' }], manifiestos: { s: manifiesto({ archivos: [doc('ok'), doc('p')] }) }, paginas } });
  const directo = m.espejo.transporteDirecto(m.servidor);
  const pedidasDe = (a) => m.espejo.pedidas.filter((p) => p.includes(`archivo=${a}&`)).length;
  await m.ciclo();
  assert.deepEqual(m.memoria.s.archivos, { ok: 'v1' });
  assert.equal(pedidasDe('p'), 2);
  modo = 'sinCursor';
  await m.ciclo();
  assert.equal(pedidasDe('p'), 3, 'no asking the first page again and again');
  assert.deepEqual(m.memoria.s.archivos, { ok: 'v1' });
  modo = 'sinFin';
  await m.ciclo({ transport: directo });
  assert.equal(pedidasDe('p'), 203);
  assert.deepEqual(m.memoria.s.archivos, { ok: 'v1' }, 'the 200th page still said there was more');
  modo = 'bien';
  await m.ciclo({ transport: directo });
  assert.deepEqual(m.memoria.s.archivos, { ok: 'v1', p: 'v1' });
  assert.deepEqual(m.indice.docs(m.servidor, 's'), { ok: 1, p: 3 }, 'the partial copy was forgotten before the new one');
  assert.equal(pedidasDe('ok'), 1);
});

test('pages are asked with encoded ids and the query in the fixed order', async () => {
  assert.equal(consultaDePagina('a b', '', ''), 'archivo=a+b&limite=300');
  assert.equal(consultaDePagina('d', '2026-01-01', 'c&1'), 'archivo=d&limite=300&desde=2026-01-01&cursor=c%261');
  const id = 'x/../y?z';
  const m = montar({
    modelo: {
      lista: [{ id }], manifiestos: { [id]: manifiesto({ archivos: [doc('d/1')] }) },
      paginas: (s, a, q) => (q.get('cursor') ? pagina(a, 1, {}, { primero: 1 }) : pagina(a, 1, { hay_mas: true, cursor: 'k', desde: 'D' })),
    },
  });
  await m.ciclo();
  const enc = encodeURIComponent(id);
  assert.deepEqual(m.espejo.pedidas.filter((p) => p.includes('/spaces/')), [
    `/api/v1/rag/spaces/${enc}/espejo?equipo=eq+1`,
    `/api/v1/rag/spaces/${enc}/espejo/trozos?archivo=d%2F1&limite=300`,
    `/api/v1/rag/spaces/${enc}/espejo/trozos?archivo=d%2F1&limite=300&desde=D&cursor=k`,
  ]);
  assert.deepEqual(m.indice.docs(m.servidor, id), { 'd/1': 2 });
});

test('the acknowledgement carries every copy of this server on disk with the manifest\'s chunk total and the copy\'s size', async () => {
  const m = montar({
    modelo: {
      lista: [{ id: 'a' }], manifiestos: { a: manifiesto({ archivos: [doc('d1'), doc('d2')], trozos: 500 }) },
      paginas: (id, a) => pagina(a, a === 'd1' ? 3 : 2),
    },
  });
  m.indice.sembrar(OTRO, 'z', { q: 1 });
  await m.ciclo();
  assert.equal(m.espejo.acuses.length, 1);
  const a = m.espejo.acuses[0];
  assert.match(a.tipo, /application\/json/);
  const disco = m.indice.tabla.rag_estado().find((e) => e.carpeta === segmento('a'));
  assert.deepEqual(a.body, { equipo: 'eq 1', espacios: [{ espacio: 'a', trozos: 500, bytes: disco.bytes, expira: '2027-01-01T00:00:00Z' }] });
  assert.ok(disco.bytes > 0);
  // A failing acknowledgement never breaks the cycle.
  m.espejo.acuseStatus = 500;
  const r = await m.ciclo();
  assert.deepEqual(r.espacios, [{ id: 'a', bajados: 0 }]);
  assert.ok(estadoSync().ultima);
});

test('the sweep and the acknowledgement know this server\'s copies by their folder, whatever the server\'s address', async () => {
  // The index names a server by its folder: the address itself only when it is a short plain name.
  const casos = ['http://127.0.0.1:8443', 'https://gw.acme.example/base', 'gateway-acme'];
  for (const servidor of casos) {
    _reiniciar();
    const m = montar({
      modelo: { lista: [{ id: 'uno' }, { id: 'dos' }], manifiestos: { uno: manifiesto({ archivos: [doc('d1')] }), dos: manifiesto({ archivos: [doc('d2')] }) }, paginas: paginas1 },
      transporte: null,
    });
    const t = m.espejo.transporteDirecto(servidor);
    const r = await m.ciclo({ transport: t });
    assert.ok(r.espacios, JSON.stringify(r));
    assert.deepEqual(m.espejo.acuses.at(-1).body.espacios.map((e) => e.espacio).sort(), ['dos', 'uno'], servidor);
    // "dos" leaves the person's list: its copy goes; another server's copy of a space called "dos" stays.
    m.indice.sembrar(OTRO, 'dos', { x: 1 });
    m.espejo.lista = [{ id: 'uno' }];
    await m.ciclo({ transport: t });
    assert.deepEqual(m.indice.espacios().sort(), [lugar(servidor, 'uno'), lugar(OTRO, 'dos')].sort(), servidor);
    assert.deepEqual(m.espejo.acuses.at(-1).body.espacios.map((e) => e.espacio), ['uno'], servidor);
    assert.deepEqual(Object.keys(m.memoria), ['uno']);
  }
});

test('the key: a new one is stored before use, a held one is never replaced, a bad one fails every cycle', async () => {
  const m = montar({ llave: null, modelo: { lista: [] } });
  await m.ciclo();
  assert.equal(m.indice.llaves.length, 1);
  assert.equal(await m.store.get('rag.llave'), m.indice.llaves[0]);
  assert.equal(m.indice.llave, m.indice.llaves[0]);
  await m.ciclo();
  assert.equal(m.indice.llaves.length, 1);
  await m.store.set('rag.llave', 'corta');
  await assert.rejects(m.ciclo(), /la llave no mide 256 bits/);
  assert.equal(await m.store.get('rag.llave'), 'corta', 'the vault\'s key is kept');
  // A vault that cannot be read is not an empty one.
  await m.store.del('rag.llave');
  m.store.check = async () => ({ ok: false, message: 'sin llavero' });
  await assert.rejects(m.ciclo(), new RegExp(RAG.boveda));
  assert.equal(m.indice.llaves.length, 1);
});

test('policy off erases everything each cycle; only-Wi-Fi skips a known other network but not an unknown one', async () => {
  const m = montar({ politica: { rag_local: { allow: false } }, modelo: { lista: [{ id: 'a' }], manifiestos: { a: manifiesto() } } });
  m.indice.sembrar(OTRO, 'z');
  m.memoria.z = { archivos: {}, alcance: 'null', servidor: OTRO };
  assert.deepEqual(await m.ciclo(), { apagado: true });
  assert.deepEqual(m.indice.espacios(), []);
  assert.deepEqual(m.memoria, {});
  assert.deepEqual(await m.ciclo(), { apagado: true });
  assert.equal(m.cmds('rag_borrar_todo').length, 2);
  const w = { rag_local: { allow: true, solo_wifi: true } };
  assert.deepEqual(await m.ciclo({ politica: w, soloWifi: false }), { saltado: 'solo por wifi' });
  assert.ok((await m.ciclo({ politica: w, soloWifi: null })).espacios);
  assert.deepEqual([{ type: 'wifi' }, { type: 'ethernet' }, { type: 'cellular' }, { type: 'unknown' }, {}, null].map(redDeConexion), [true, true, false, null, null, null]);
  assert.deepEqual(['wifi', 'cableada', 'otra', null, 'x'].map(redDeSistema), [true, true, false, null, null]);
});

test('local search takes its limits from the manifest', async () => {
  const m = montar({ modelo: { lista: [{ id: 'a' }], manifiestos: { a: manifiesto({ busqueda: { top_k: 4, max_k: 8, min_score: 0.3 } }) } } });
  await m.ciclo();
  const pedidos = [];
  const buscar = m.shell.tabla.rag_buscar;
  m.shell.tabla.rag_buscar = (a) => { pedidos.push([a.k, a.minScore]); return buscar(a); };
  assert.deepEqual(await buscarLocal(m.servidor, 'a', 'q'), { fragmentos: [], total_local: 0 });
  await buscarLocal(m.servidor, 'a', 'q', { k: 20 });
  await assert.rejects(buscarLocal(m.servidor, 'sin-entrada', 'q'), (e) => e === 'sin permiso local para este Espacio');
  assert.deepEqual(pedidos, [[4, 0.3], [8, 0.3], [6, 0.05]]);
});

test('erasing while a cycle runs waits for it: nothing is rebuilt and the empty record is what stays saved', async () => {
  let soltar;
  const retenida = new Promise((r) => { soltar = r; });
  const m = montar({ modelo: { lista: [{ id: 'a' }, { id: 'b' }], manifiestos: { a: manifiesto({ archivos: [doc('d1')] }), b: manifiesto({ archivos: [doc('d2')] }) }, paginas: paginas1 } });
  const reloj = relojFalso();
  const arr = createRagArranque({ timers: reloj });
  const aplicar = m.indice.tabla.rag_aplicar_trozos;
  let primera = true;
  m.shell.tabla.rag_aplicar_trozos = async (a) => {
    if (primera) { primera = false; await retenida; }
    return aplicar(a);
  };
  const ciclo = arr.iniciar({ transport: m.transport, store: m.store, policy: { raw: { rag_local: { allow: true } } }, cert: () => null, equipoId: 'e' });
  await hasta(() => !primera);
  assert.equal(estadoSync().corriendo, true);
  assert.deepEqual(await arr.ahora(), { saltado: RAG.yaCorriendo });
  const borrado = arr.borrarTodo();
  soltar();
  assert.deepEqual(await ciclo, { saltado: RAG.cancelado });
  await borrado;
  assert.deepEqual(m.indice.espacios(), []);
  assert.equal(m.cmds('rag_guardar_lease').length, 1, 'the second space was never started');
  assert.equal(await m.store.get('rag_memoria'), '{}');
  assert.deepEqual(estadoSync().espacios, []);
  // The next cycle copies everything again instead of trusting an old record.
  await arr.ahora();
  assert.deepEqual(m.indice.docs(m.servidor, 'a'), { d1: 2 });
  assert.deepEqual(m.indice.docs(m.servidor, 'b'), { d2: 2 });
  arr.detener();
});

test('start-up: one cycle at once after the record loads, one every 15 minutes, restarts download only what changed; stopping ends the cycles', async () => {
  const m = montar({ modelo: { lista: [{ id: 'a' }], manifiestos: { a: manifiesto({ archivos: [doc('d1'), doc('d2')] }) }, paginas: paginas1 } });
  const trozosPedidos = () => m.espejo.pedidas.filter((p) => p.includes('/trozos?')).length;
  const reloj = relojFalso();
  const deps = { transport: m.transport, store: m.store, policy: { raw: { rag_local: { allow: true } } }, cert: () => null, equipoId: 'e' };
  const arr = createRagArranque({ timers: reloj });
  assert.deepEqual(await arr.ahora(), { saltado: 'sin cablear' });
  await arr.iniciar(deps);
  assert.equal(trozosPedidos(), 2);
  const guardada = JSON.parse(await m.store.get('rag_memoria'));
  assert.deepEqual(guardada.a.archivos, { d1: 'v1', d2: 'v1' });
  assert.equal(guardada.a.servidor, m.servidor);
  // A restarted application: a fresh module state, the record from the store.
  _reiniciar();
  m.espejo.manifiestos.a = manifiesto({ archivos: [doc('d1'), doc('d2', 'v2')] });
  const arr2 = createRagArranque({ timers: reloj });
  arr.detener();
  await arr2.iniciar(deps);
  assert.equal(trozosPedidos(), 3);
  const antes = m.espejo.pedidas.length;
  reloj.avanzar(PERIODO_MS - 1);
  assert.equal(m.espejo.pedidas.length, antes);
  reloj.avanzar(1);
  await hasta(() => m.espejo.pedidas.length > antes && !estadoSync().corriendo);
  const tras = m.espejo.pedidas.length;
  arr2.detener();
  // Nothing is left on the clock, so nothing can start a cycle however long it runs.
  assert.equal(reloj.pendientes(), 0);
  reloj.avanzar(PERIODO_MS * 3);
  assert.equal(estadoSync().corriendo, false);
  assert.equal(m.espejo.pedidas.length, tras, 'signed out: no more cycles');
});

test('revocation stops the timer, erases every copy and saves an empty record', async () => {
  const m = montar({ modelo: { lista: [{ id: 'a' }], manifiestos: { a: manifiesto({ archivos: [doc('d1')] }) }, paginas: paginas1 } });
  const reloj = relojFalso();
  const arr = createRagArranque({ timers: reloj });
  await arr.iniciar({ transport: m.transport, store: m.store, policy: { raw: { rag_local: { allow: true } } }, equipoId: 'e' });
  assert.equal(m.indice.espacios().length, 1);
  await arr.alRevocar();
  assert.deepEqual(m.indice.espacios(), []);
  assert.equal(await m.store.get('rag_memoria'), '{}');
  assert.equal(reloj.pendientes(), 0);
});

test('marks are saved one at a time, so quick switches keep each other', async () => {
  const store = storeMemoria();
  const arr = createRagArranque({ timers: relojFalso() });
  const lento = store.get.bind(store);
  store.get = async (k) => { await new Promise((r) => setTimeout(r, 5)); return lento(k); };
  await Promise.all([arr.marcar(store, 1, true), arr.marcar(store, 'b', true), arr.marcar(store, 'c', true)]);
  assert.deepEqual([...(await arr.marcadosDe(store))].sort(), ['1', 'b', 'c']);
  await arr.marcar(store, 'b', false);
  assert.deepEqual([...(await arr.marcadosDe(store))].sort(), ['1', 'c']);
  store.m.set('rag_marcados', '{roto');
  assert.deepEqual([...(await arr.marcadosDe(store))], []);
});

test('outside the native shell nothing runs', async () => {
  quitarShell();
  assert.deepEqual(await sincronizar({}), { saltado: RAG.fueraDelRuntime });
  await borrarTodo();
});
