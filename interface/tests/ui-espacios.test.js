// The spaces screen in a document against the fake gateway: what each policy shows, the cards' states
// and sizes, the switches, the confirmed erase, and gateway texts kept as text.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createEspacios, tamaño, lineaDeEstado, esSi, ESPACIOS } from '../src/ui/ajustes/espacios.js';
import { createTransport } from '../src/core/transport.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { servirEspejo } from './espejo-falso.js';
import { storeMemoria } from './ayuda.js';
import { ventana } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); });
afterEach(() => { gw.rutas.clear(); });

function montar({ lista = [], rag = { allow: true }, estado = { ultima: null, corriendo: false, espacios: [], sonda: [] }, confirmaciones = [], marcados = [] } = {}) {
  const { doc } = ventana({ conIndex: false });
  const espejo = servirEspejo(gw, { lista });
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  const transport = createTransport({ baseUrl: () => gw.url, store });
  const avisos = [];
  const llamadas = [];
  const marcas = new Set(marcados);
  const sync = {
    estado: () => estado,
    marcados: async () => new Set(marcas),
    marcar: async (s, id, quiere) => { llamadas.push(['marcar', id, quiere]); if (quiere) marcas.add(id); else marcas.delete(id); return marcas; },
    sincronizar: async () => { llamadas.push(['sincronizar']); return {}; },
    borrarTodo: async () => { llamadas.push(['borrarTodo']); },
  };
  const pedidas = [];
  const confirmar = async (p) => { pedidas.push(p); return confirmaciones.shift(); };
  const pantalla = createEspacios({
    doc, transport, store, setStatus: (k, t) => avisos.push([k, t]), confirmar, policy: { raw: { rag_local: rag } }, sync,
    fecha: (iso) => 'F' + iso,
  });
  const cont = doc.createElement('div');
  doc.body.appendChild(cont);
  return { doc, cont, pantalla, avisos, llamadas, pedidas, espejo, sync, marcas };
}

const textos = (cont, sel) => [...cont.querySelectorAll(sel)].map((e) => e.textContent);

test('sizes and the card line', () => {
  assert.deepEqual([0, undefined, 1, 1536, 1048575, 5242880, 10485759, 10485760, 20971520].map(tamaño),
    ['—', '—', '1 KB', '2 KB', '1024 KB', '5.0 MB', '10.0 MB', '10 MB', '20 MB']);
  assert.equal(lineaDeEstado({ estado: 'listo', trozos: 12, bytes: 1536 }), 'En este equipo · 12 fragmentos · 2 KB');
  assert.equal(lineaDeEstado({ estado: 'en-la-nube', trozos: 0, bytes: 0 }), 'En la nube');
  assert.equal(lineaDeEstado({ estado: 'raro' }), null);
  assert.deepEqual([true, { ok: true }, false, { ok: false }, null, undefined, 'si', { ok: 'true' }].map(esSi),
    [true, true, false, false, false, false, false, false]);
});

test('with the policy off only the explanation shows, and the gateway is not asked', async () => {
  const m = montar({ rag: { allow: false }, lista: [{ id: 'a', nombre: 'A' }] });
  await m.pantalla.render(m.cont);
  assert.deepEqual(textos(m.cont, '*'), [ESPACIOS.apagado]);
  assert.equal(m.cont.querySelectorAll('button, input').length, 0);
  assert.deepEqual(m.espejo.pedidas, []);
});

test('a failed list shows its message and no footer; an empty one invites to create a space', async () => {
  const m = montar({ lista: 503 });
  await m.pantalla.render(m.cont);
  assert.deepEqual(textos(m.cont, '.esp-muda'), ['No se pudieron listar los Espacios (HTTP 503).']);
  assert.equal(m.cont.querySelector('.esp-pie'), null);
  m.espejo.lista = [];
  await m.pantalla.pintar();
  assert.deepEqual(textos(m.cont, '.esp-muda'), [ESPACIOS.vacio]);
});

test('cards show the state, the ceiling motive on its own line, and the footer sums the sizes', async () => {
  const estado = {
    ultima: '2026-12-14T10:00:00Z', corriendo: false,
    espacios: [
      { id: 'a', estado: 'listo', trozos: 40, bytes: 5242880, motivo: '' },
      { id: 'b', estado: 'en-la-nube', trozos: 0, bytes: 0, motivo: 'supera el máximo de este equipo (2048 MB / 100000 fragmentos)' },
    ],
    sonda: [{ servidor: 'x', ok: true }],
  };
  const m = montar({ estado, lista: [{ id: 'a', nombre: 'Contratos' }, { id: 'b', nombre: '' }, { id: 'c', nombre: 'Nuevo', descripcion: 'De RR. HH.' }, { id: 'd' }] });
  await m.pantalla.render(m.cont);
  assert.deepEqual(textos(m.cont, '.esp-nombre'), ['Contratos', 'Espacio', 'Nuevo', 'Espacio']);
  assert.deepEqual(textos(m.cont, '.esp-estado'), ['En este equipo · 40 fragmentos · 5.0 MB', 'En la nube', 'De RR. HH.', 'Se consulta en el servidor']);
  assert.deepEqual(textos(m.cont, '.esp-motivo'), ['supera el máximo de este equipo (2048 MB / 100000 fragmentos)']);
  assert.equal(m.cont.querySelectorAll('.esp-interruptor').length, 0, 'automatic copying has no switches');
  assert.deepEqual(textos(m.cont, '.esp-pie button'), [ESPACIOS.sincronizar, ESPACIOS.quitar]);
  assert.deepEqual(textos(m.cont, '.esp-nota'), [ESPACIOS.nota('F2026-12-14T10:00:00Z', '5.0 MB')]);
  assert.deepEqual(m.llamadas, [['sincronizar']], 'opening the section runs a cycle');
});

test('the probe line appears when a server\'s probe failed; no erase button without a copy', async () => {
  const estado = { ultima: null, espacios: [{ id: 'a', estado: 'en-la-nube', trozos: 0, bytes: 0 }], sonda: [{ servidor: 'x', ok: false }] };
  const m = montar({ estado, lista: [{ id: 'a', nombre: 'A' }] });
  await m.pantalla.render(m.cont);
  assert.deepEqual(textos(m.cont, '.esp-pie button'), [ESPACIOS.sincronizar]);
  assert.deepEqual(textos(m.cont, '.esp-nota'), [ESPACIOS.nota('todavía no', '—'), ESPACIOS.sonda]);
});

test('with copying not automatic every card has a named switch; changing it marks, tells and runs a cycle', async () => {
  const m = montar({ rag: { allow: true, automatico: false }, lista: [{ id: 1, nombre: 'Ventas' }, { id: 2, nombre: '' }], marcados: ['2'] });
  await m.pantalla.render(m.cont);
  const sw = [...m.cont.querySelectorAll('.esp-interruptor')];
  assert.deepEqual(sw.map((s) => [s.getAttribute('aria-label'), s.checked]), [['Guardar «Ventas» en este equipo', false], ['Guardar «Espacio» en este equipo', true]]);
  m.llamadas.length = 0;
  sw[0].checked = true;
  sw[0].dispatchEvent(new m.doc.defaultView.Event('change'));
  assert.equal(sw[0].disabled, true);
  while (m.llamadas.length < 2) await new Promise((r) => setTimeout(r, 5));
  assert.deepEqual(m.llamadas, [['marcar', '1', true], ['sincronizar']]);
  assert.deepEqual(m.avisos.at(-1), ['ok', ESPACIOS.copiara]);
  await new Promise((r) => setTimeout(r, 30));
  assert.equal(m.cont.querySelector('.esp-interruptor').checked, true, 'repainted with the new mark');
});

test('only a clear yes erases the copies', async () => {
  const estado = { ultima: null, espacios: [{ id: 'a', estado: 'listo', trozos: 1, bytes: 10 }], sonda: [] };
  const respuestas = [undefined, null, false, { ok: false }, { ok: 'si' }, { ok: true }, true];
  const m = montar({ estado, lista: [{ id: 'a', nombre: 'A' }], confirmaciones: [...respuestas] });
  await m.pantalla.render(m.cont);
  for (let i = 0; i < respuestas.length; i++) {
    m.cont.querySelector('.esp-quitar').click();
    while (m.pedidas.length <= i) await new Promise((r) => setTimeout(r, 2));
    await new Promise((r) => setTimeout(r, 30));
  }
  assert.deepEqual(m.pedidas[0], ESPACIOS.confirmar);
  assert.equal(m.llamadas.filter((l) => l[0] === 'borrarTodo').length, 2);
  assert.deepEqual(m.avisos.filter((a) => a[1] === ESPACIOS.borradas).length, 2);
});

test('gateway texts are shown as text, never as markup', async () => {
  const malo = '<img src=x id=inyectado>';
  const estado = { ultima: null, espacios: [{ id: 'a', estado: 'listo', trozos: 1, bytes: 1, motivo: malo }], sonda: [] };
  const m = montar({ estado, rag: { allow: true, automatico: false }, lista: [{ id: 'a', nombre: malo }, { id: 'b', nombre: 'B', descripcion: malo }] });
  await m.pantalla.render(m.cont);
  assert.equal(m.cont.querySelector('#inyectado'), null);
  assert.equal(m.cont.querySelector('img'), null);
  assert.deepEqual(textos(m.cont, '.esp-nombre'), [malo, 'B']);
  assert.equal(m.cont.querySelector('.esp-interruptor').getAttribute('aria-label'), `Guardar «${malo}» en este equipo`);
});
