// The spaces' sync end to end against the real index: the real sync module, the fake gateway answering the
// mirror routes with leases signed by a key the real zova-invocar is told to trust, and every native call
// going to that zova-invocar in a throw-away HOME.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { sincronizar, estadoSync, localUsable, buscarLocal, _reiniciar, segmentoSeguro } from '../src/core/rag-sync.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { servirEspejo, manifiesto, pagina, vectorDe, LLAVE_LEASES, segmento } from './espejo-falso.js';
import { quitarShell, storeMemoria } from './ayuda.js';
import { abrirInvocar, instalarShellReal } from './invocar-real.js';

let gw;
let real;
before(async () => {
  gw = await crearGatewayFalso();
  real = await abrirInvocar({ llaves: LLAVE_LEASES.publica });
});
after(async () => {
  await gw.cerrar();
  await real.cerrar();
});
afterEach(() => { gw.rutas.clear(); quitarShell(); });

const doc = (id, actualizado = 'v1', bytes = 4096) => ({ id, actualizado, bytes });

test('a cycle against the real index copies, acknowledges and, when the person loses a space, erases it', async () => {
  _reiniciar();
  const espejo = servirEspejo(gw, {
    lista: [{ id: 'contratos', nombre: 'Contratos' }, { id: 'a', nombre: 'Actas' }],
    manifiestos: {
      contratos: manifiesto({ nombre: 'Contratos', archivos: [doc('arriendo'), doc('compraventa')], trozos: 5, sonda: [{ texto: 'hola', vector: vectorDe('hola') }] }),
      a: manifiesto({ nombre: 'Actas', archivos: [doc('acta-1')], trozos: 2, sonda: [{ texto: 'acta de junta', vector: vectorDe('acta de junta') }] }),
    },
    // Two pages for the first document, as the gateway pages them.
    paginas: (id, archivo, q) => (archivo === 'arriendo' && !q.get('cursor')
      ? pagina(archivo, 2, { hay_mas: true, cursor: 'c2' }) : pagina(archivo, archivo === 'arriendo' ? 1 : 2, {}, { primero: archivo === 'arriendo' ? 2 : 0 })),
  });
  const { llamadas } = instalarShellReal(real);
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  const transport = createTransport({ baseUrl: () => gw.url, store });
  const memoria = {};
  const ciclo = () => sincronizar({
    transport, politica: { rag_local: { allow: true } }, store, equipoId: 'eq-1', memoria, marcados: new Set(), soloWifi: null, cert: null,
  });
  // Another server's copy of a space with the same id lives in the same index.
  const otro = 'https://otro-gateway.example';
  const l = { tipo: 'rag-espejo', espacio: 'a', expira: '2999-01-01T00:00:00Z' };
  const carpeta = await segmentoSeguro(gw.url);
  assert.equal(carpeta, segmento(gw.url), 'the interface names the folder as the index does');

  const r1 = await ciclo();
  assert.deepEqual(r1.espacios.map((e) => e.id), ['contratos', 'a'], JSON.stringify(r1));
  assert.ok(r1.espacios.every((e) => typeof e.bajados === 'number'), JSON.stringify(r1));
  await real.invoke('rag_guardar_lease', { servidor: otro, espacio: 'a', lease: JSON.stringify(l), firma: LLAVE_LEASES.firmar(l), cert: null });
  const disco = await real.invoke('rag_estado', {});
  const deEste = disco.filter((e) => e.servidor === carpeta);
  assert.deepEqual(deEste.map((e) => e.espacio).sort(), ['a', 'contratos']);
  // The acknowledgement names both spaces with the manifest's chunk totals and the sizes on disk.
  const acuse = espejo.acuses.at(-1).body;
  const bytesDe = (id) => deEste.find((e) => e.espacio === id).bytes;
  assert.equal(acuse.equipo, 'eq-1');
  assert.deepEqual([...acuse.espacios].sort((x, y) => x.espacio.localeCompare(y.espacio)), [
    { espacio: 'a', trozos: 2, bytes: bytesDe('a'), expira: '2027-01-01T00:00:00Z' },
    { espacio: 'contratos', trozos: 5, bytes: bytesDe('contratos'), expira: '2027-01-01T00:00:00Z' },
  ]);
  // The copy answers searches locally, with every chunk of every page.
  assert.equal(localUsable(gw.url, 'contratos'), true);
  const hallado = await buscarLocal(gw.url, 'contratos', 'fragmento 2 de arriendo');
  assert.equal(hallado.total_local, 5);
  assert.equal(hallado.fragmentos[0].chunk_id, 'arriendo-2');

  // "a" leaves the person's list: the sweep erases it on disk; the other server's "a" stays.
  espejo.lista = [{ id: 'contratos', nombre: 'Contratos' }];
  await ciclo();
  const despues = await real.invoke('rag_estado', {});
  assert.deepEqual(despues.filter((e) => e.servidor === carpeta).map((e) => e.espacio), ['contratos']);
  assert.deepEqual(despues.filter((e) => e.servidor === segmento(otro)).map((e) => e.espacio), ['a']);
  assert.deepEqual(espejo.acuses.at(-1).body.espacios.map((e) => e.espacio), ['contratos']);
  assert.deepEqual(estadoSync().espacios.map((e) => e.id), ['contratos']);
  assert.deepEqual(Object.keys(memoria), ['contratos']);
  // Nothing changed: nothing is downloaded again.
  const paginasAntes = espejo.pedidas.filter((p) => p.includes('/trozos?')).length;
  await ciclo();
  assert.equal(espejo.pedidas.filter((p) => p.includes('/trozos?')).length, paginasAntes);

  // Access withdrawn: the manifest answers 404 and the copy goes in that cycle.
  espejo.manifiestos.contratos = 404;
  const r3 = await ciclo();
  assert.deepEqual(r3.espacios, [{ id: 'contratos', borrado: true }]);
  assert.deepEqual((await real.invoke('rag_estado', {})).filter((e) => e.servidor === carpeta), []);
  assert.deepEqual(espejo.acuses.at(-1).body.espacios, []);
  assert.ok(llamadas.some((c) => c.cmd === 'rag_borrar_espacio'));
});
