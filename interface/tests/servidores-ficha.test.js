import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { createFicha, ficha, SIN_VIVO } from '../src/ui/servidores/servidores-ficha.js';

const ENV = { id: 'e1', name: 'web <b>', status: 'running', flavor_code: 'm2', region: 'scl', template: 'node', public_url: 'https://x.ejemplo.com' };
const VIVO = {
  heartbeat_age_s: 3, stale: false,
  current: {
    host: { cpu_pct: 12.34, mem_pct: 50, mem_used_bytes: 1024 ** 3, mem_limit_bytes: 2 * 1024 ** 3, disk_used_bytes: 5, disk_total_bytes: 10 },
    db: { cpu_pct: 1, mem_pct: 10.6, mem_used_bytes: 10, mem_limit_bytes: 100 },
    dev: { net_rx_rate: 2048, net_tx_rate: 500, cpu_pct: 3 },
  },
};

function pagina() {
  const doc = new Window().document;
  doc.body.innerHTML = '<div id="servidoresFicha" hidden></div>';
  return doc;
}

const diferido = () => { let r; const p = new Promise((x) => { r = x; }); return { p, r }; };

test('a running server shows rings, network, the roles in order, alerts and the public address', () => {
  const m = ficha(ENV, VIVO, [{ severity: 'critical', message: 'sin disco' }, { metric: 'cpu' }]);
  assert.match(m, /class="srv-mono grande g\d"/);
  assert.match(m, /web &lt;b&gt;/);
  assert.match(m, /M2 · scl · node/);
  assert.match(m, /hace 3 s/);
  assert.match(m, /12,3 %/);
  assert.match(m, /1,0 \/ 2,0 GB/);
  assert.match(m, /Disco 50 por ciento/);
  assert.match(m, /Red · ↓ 2 KB\/s · ↑ 500 B\/s/);
  const roles = [...m.matchAll(/<td>(La máquina|Entorno de trabajo|Base de datos|Aplicación publicada)<\/td>/g)].map((x) => x[1]);
  assert.deepEqual(roles, ['La máquina', 'Entorno de trabajo', 'Base de datos']);
  assert.match(m, /<td>11 %<\/td>/);
  assert.match(m, /<li class="grave">sin disco<\/li><li>cpu<\/li>/);
  assert.match(m, /Publicada en x\.ejemplo\.com/);
  assert.doesNotMatch(m, /data-accion="terminal" disabled/);
});

test('a stopped server shows no rings and its terminal button is disabled', () => {
  const m = ficha({ ...ENV, status: 'stopped' }, null, []);
  assert.match(m, /Detenido · sin lecturas que mostrar/);
  assert.doesNotMatch(m, /srv-anillo/);
  assert.match(m, /data-accion="terminal" disabled/);
});

test('no signal: stale reading or connectivity down warn with the last heartbeat', () => {
  const ahora = Date.parse('2026-12-14T10:00:00Z');
  const m = ficha({ ...ENV, last_heartbeat_at: '2026-12-14T09:58:00Z' }, { ...VIVO, stale: true }, [], { ahora });
  assert.match(m, /<span class="srv-fresco muerta">sin señal/);
  assert.match(m, /El servidor no está respondiendo · último latido hace 2 min/);
  assert.match(ficha({ ...ENV, connectivity: 'down' }, null, []), /último latido desconocido/);
});

test('a reading that arrives after another server was chosen is dropped', async () => {
  const doc = pagina();
  const pedidos = { e1: diferido(), e2: diferido() };
  const api = { enVivo: (id) => pedidos[id].p, alertas: async () => [{ environment_id: 'e1', message: 'de e1' }] };
  const f = createFicha({ doc, api });
  const uno = f.mostrar(ENV);
  const dos = f.mostrar({ ...ENV, id: 'e2', name: 'otro' });
  pedidos.e2.r({ current: {} });
  await dos;
  pedidos.e1.r(VIVO);
  await uno;
  const caja = doc.getElementById('servidoresFicha');
  assert.equal(caja.hidden, false);
  assert.match(caja.textContent, /otro/);
  assert.doesNotMatch(caja.textContent, /12,3 %|de e1/);
});

test('a failed live reading warns once and draws without rings; none hides the panel', async () => {
  const doc = pagina();
  const avisos = [];
  const f = createFicha({ doc, api: { enVivo: async () => { throw new Error('x'); }, alertas: async () => { throw new Error('y'); } }, onAviso: (k, t) => avisos.push([k, t]) });
  await f.mostrar(ENV);
  assert.deepEqual(avisos, [['warn', SIN_VIVO]]);
  assert.match(doc.getElementById('servidoresFicha').textContent, /sin lecturas que mostrar/);
  await f.mostrar(null);
  assert.equal(doc.getElementById('servidoresFicha').hidden, true);
  assert.equal(f.abierta, false);
});

test('the panel buttons act on the server shown', async () => {
  const doc = pagina();
  const hechos = [];
  const f = createFicha({ doc, api: { enVivo: async () => VIVO, alertas: async () => [] }, alTerminal: (id) => hechos.push(['t', id]), alWeb: (id) => hechos.push(['w', id]) });
  await f.mostrar(ENV);
  doc.querySelector('[data-accion="terminal"]').click();
  doc.querySelector('[data-accion="web"]').click();
  assert.deepEqual(hechos, [['t', 'e1'], ['w', 'e1']]);
});

test('a live tick while the reading of the same server is on its way asks nothing more', async () => {
  const doc = pagina();
  let n = 0;
  let soltar;
  const api = { enVivo: () => { n++; return new Promise((r) => { soltar = r; }); }, alertas: async () => [] };
  const f = createFicha({ doc, api });
  const m = f.mostrar(ENV);
  f.refrescar();
  f.refrescar();
  assert.equal(n, 1);
  soltar(VIVO);
  await m;
  f.refrescar();
  assert.equal(n, 2);
  soltar(VIVO);
});
