import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createComplementos, urlManifiesto, esManifiestoOffice, hostsAInstalar, heartbeatDe, baseSegura, CLAVE_OFERTA,
} from '../src/ui/ajustes/complementos.js';
import { ventana } from './ui-fixture.js';

const MANIFIESTO = '<?xml version="1.0"?><OfficeApp xmlns="x"></OfficeApp>';
const estadoCon = (hosts, extra = {}) => ({ soportado: true, motivo: null, plataforma: 'darwin', variante: 'retail', hosts, ...extra });
const h = (office, instalado = false, detalle = null) => ({ office, instalado, detalle });

function montaje({ estado = estadoCon({ excel: h(true), word: h(true), powerpoint: h(false, false, 'No se encontró en este equipo.') }),
  respuestas = {}, install, remove, vetado = false, slug = null, base = 'https://gw.example', sinApi = false } = {}) {
  const { doc } = ventana({ conIndex: false });
  const llamadas = { fetch: [], install: [], remove: [], ledger: [], avisos: [], urls: [] };
  let actual = estado;
  const addinsApi = sinApi ? null : {
    status: async () => { if (actual instanceof Error) throw actual; return actual; },
    install: async (hosts, manifiestos) => {
      llamadas.install.push({ hosts, manifiestos });
      const r = install ? install(hosts) : { hosts: Object.fromEntries(hosts.map((x) => [x, { ok: true, ruta: `/m/${x}` }])) };
      for (const [x, v] of Object.entries(r.hosts)) if (v.ok) actual = { ...actual, hosts: { ...actual.hosts, [x]: h(true, true) } };
      return r;
    },
    remove: async (hosts) => {
      llamadas.remove.push(hosts);
      return remove ? remove(hosts) : { hosts: Object.fromEntries(hosts.map((x) => [x, { ok: true }])) };
    },
  };
  const cacheMapa = new Map();
  const c = createComplementos({
    doc, addinsApi, ledger: { record: async (ev) => { llamadas.ledger.push(ev); } },
    onAviso: (tipo, texto) => llamadas.avisos.push([tipo, texto]), base: () => base, getSlug: () => slug, vetado,
    onAbrirUrl: (u) => llamadas.urls.push(u),
    fetchImpl: async (url, opciones) => {
      llamadas.fetch.push({ url, opciones });
      const host = /(excel|word|powerpoint)\.manifest\.xml$/.exec(url)[1];
      const r = respuestas[host] || { status: 200, body: MANIFIESTO };
      return { ok: r.status >= 200 && r.status < 300, status: r.status, text: async () => r.body };
    },
    cache: { get: async (k) => cacheMapa.get(k) ?? null, set: async (k, v) => { cacheMapa.set(k, v); } },
  });
  const cont = doc.createElement('div');
  doc.body.appendChild(cont);
  return { doc, c, cont, llamadas, cacheMapa, fijar: (e) => { actual = e; } };
}

const filas = (cont) => [...cont.querySelectorAll('.addins-host')].map((f) => [f.dataset.host, f.querySelector('.hist-meta').textContent, f.classList.contains('hecho')]);
const botones = (cont) => [...cont.querySelectorAll('button')].map((b) => b.textContent);

test('manifest addresses: the slug is percent-encoded, without one the generic download', () => {
  assert.equal(urlManifiesto('https://gw/', 'mi org', 'word'), 'https://gw/api/v1/addins/mi%20org/word.manifest.xml');
  assert.equal(urlManifiesto(() => 'https://gw', null, 'excel'), 'https://gw/download/zova-excel.manifest.xml');
  for (const [t, ok] of [['<OfficeApp xmlns="x">', true], ['<OfficeApp>', true], ['<OfficeApp\n', true],
    ['<OfficeAppX>', false], ['<html>Error 500</html>', false], [null, false]]) assert.equal(esManifiestoOffice(t), ok, String(t));
  for (const [b, ok] of [['https://gw', true], ['http://127.0.0.1:8080', true], ['http://localhost', true],
    ['http://gw.example', false], ['ftp://gw', false], ['nada', false]]) assert.equal(baseSegura(b), ok, b);
});

test('pure rules: hosts to install in screen order and the heartbeat summary', () => {
  const e = estadoCon({ powerpoint: h(true, true), excel: h(true), word: h(false) }, { variante: 'store' });
  assert.deepEqual(hostsAInstalar(e), ['excel', 'powerpoint']);
  assert.deepEqual(hostsAInstalar(e, ['word']), ['word']);
  assert.deepEqual(heartbeatDe(e), { instalados: 1, total: 2, variante: 'store', hosts: { excel: { office: true, instalado: false }, word: { office: false, instalado: false }, powerpoint: { office: true, instalado: true } } });
  assert.equal(heartbeatDe({ soportado: false, hosts: {} }), null);
  assert.equal(heartbeatDe(null), null);
});

test('an install downloads every manifest without credentials, writes them, records and reports', async () => {
  const { c, cont, llamadas } = montaje({ slug: 'acme sa' });
  await c.render(cont);
  assert.deepEqual(filas(cont), [['excel', 'No instalado.', false], ['word', 'No instalado.', false], ['powerpoint', 'No se encontró en este equipo.', false]]);
  assert.deepEqual(botones(cont), ['Instalar en este equipo', 'Ver el manual de Outlook', 'Descargar el instalador clásico']);
  const r = await c.instalar();
  assert.deepEqual(llamadas.fetch.map((f) => f.url), ['https://gw.example/api/v1/addins/acme%20sa/excel.manifest.xml', 'https://gw.example/api/v1/addins/acme%20sa/word.manifest.xml']);
  assert.ok(llamadas.fetch.every((f) => f.opciones.credentials === 'omit' && !f.opciones.headers));
  assert.deepEqual(llamadas.install, [{ hosts: ['excel', 'word'], manifiestos: { excel: MANIFIESTO, word: MANIFIESTO } }]);
  assert.equal(r.hosts.excel.ok, true);
  assert.deepEqual(llamadas.ledger, [{ kind: 'action', pack: 'office', tool: 'office__addins_install', risk: 'low', target: 'excel,word', ok: true, errorClass: null, errorDetail: null }]);
  assert.deepEqual(llamadas.avisos, [['ok', 'Complementos instalados. Cierra y vuelve a abrir Excel, Word y PowerPoint para verlos.']]);
  assert.deepEqual(filas(cont).slice(0, 2), [['excel', 'Instalado — cierra y abre Excel para verlo', true], ['word', 'Instalado — cierra y abre Word para verlo', true]]);
  assert.deepEqual(botones(cont).slice(0, 2), ['Reparar (reinstalar)', 'Quitar de este equipo']);
});

test('a failed download stops the install before anything is written', async () => {
  for (const [respuestas, texto] of [
    [{ word: { status: 404, body: 'no' } }, 'no se pudo descargar el manifiesto de word (HTTP 404). ¿Hay conexión con https://gw.example?'],
    [{ excel: { status: 200, body: '<html><body>Error</body></html>' } }, 'el servidor no devolvió un manifiesto válido para excel'],
  ]) {
    const { c, llamadas } = montaje({ respuestas });
    await assert.rejects(c.instalar(), { message: texto });
    assert.deepEqual(llamadas.install, []);
    assert.deepEqual(llamadas.ledger, []);
  }
  const { c, llamadas } = montaje({ base: 'http://gw.example' });
  await assert.rejects(c.instalar(), /solo se descargan por https/);
  assert.deepEqual(llamadas.fetch, []);
});

test('a partial install is a warning with the counts and per-host errors in the ledger', async () => {
  const { c, cont, llamadas } = montaje({
    install: () => ({ hosts: { excel: { ok: true, ruta: '/m' }, word: { ok: false, error: 'abre Microsoft Word al menos una vez' } } }),
  });
  await c.render(cont);
  await c.instalar();
  assert.equal(llamadas.ledger[0].ok, false);
  assert.equal(llamadas.ledger[0].target, 'excel');
  assert.equal(llamadas.ledger[0].errorClass, 'addins_partial');
  assert.equal(llamadas.ledger[0].errorDetail, 'word: abre Microsoft Word al menos una vez');
  assert.deepEqual(llamadas.avisos, [['warn', 'Complementos: 1 instalados, 1 con error. El detalle está en la sección.']]);
});

test('one install or removal at a time; a veto stops installs but not removal', async () => {
  const { c } = montaje();
  const [a, b] = [c.instalar(), c.instalar()];
  assert.equal(await b, null);
  assert.ok(await a);
  const v = montaje({ vetado: () => true });
  await assert.rejects(v.c.instalar(), { message: 'tu organización desactivó la instalación local de complementos' });
  assert.ok(await v.c.quitar());
  assert.deepEqual(v.llamadas.remove, [['excel', 'word', 'powerpoint']]);
  const sin = montaje({ sinApi: true });
  await assert.rejects(sin.c.instalar(), { message: 'solo disponible en la aplicación instalada' });
});

test('a removal that fails for a host is told as such, never as done', async () => {
  const { c, llamadas } = montaje({ remove: () => ({ hosts: { excel: { ok: true }, word: { ok: false, error: 'Permission denied' }, powerpoint: { ok: true } } }) });
  await c.quitar();
  assert.equal(llamadas.ledger[0].ok, false);
  assert.deepEqual(llamadas.avisos, [['warn', 'No se pudo quitar de word: Permission denied']]);
});

test('the section tells why when it cannot act, and gateway texts stay text', async () => {
  const casos = [
    [{ sinApi: true }, 'Esta función vive en la aplicación instalada. En el navegador de desarrollo no hay Office que configurar.'],
    [{ vetado: true }, 'Tu organización desactivó la instalación local de complementos: los despliega de forma centralizada desde Microsoft 365. Si te faltan en Office, habla con tu administrador.'],
    [{ estado: { soportado: false, motivo: '<img src=x onerror=alert(1)>', hosts: {} } }, 'En este equipo no aplica: <img src=x onerror=alert(1)>'],
    [{ estado: { soportado: false, hosts: {} } }, 'En este equipo no aplica: no se encontró Office de escritorio.'],
    [{ estado: new Error('sin puente') }, 'En este equipo no aplica: no se pudo consultar el estado: sin puente'],
  ];
  for (const [o, texto] of casos) {
    const { c, cont } = montaje(o);
    await c.render(cont);
    assert.equal(cont.textContent, texto);
    assert.equal(cont.querySelector('img'), null);
    assert.equal(cont.querySelectorAll('button').length, 0);
  }
});

test('a Store Office gets its warning; Outlook and the classic installer open on the gateway', async () => {
  const { c, cont, llamadas } = montaje({ estado: estadoCon({ excel: h(true, true), word: h(true, true), powerpoint: h(true, true) }, { variante: 'store' }) });
  await c.render(cont);
  assert.match(cont.textContent, /Tu Office viene de la Microsoft Store/);
  assert.deepEqual(botones(cont), ['Reparar (reinstalar)', 'Quitar de este equipo', 'Ver el manual de Outlook', 'Descargar el instalador clásico']);
  for (const b of cont.querySelectorAll('.addins-manual, .addins-clasico')) b.click();
  assert.deepEqual(llamadas.urls, ['https://gw.example/manuales/outlook.html', 'https://gw.example/download/#complementos']);
  assert.deepEqual(c.heartbeatInfo().instalados, 3);
});

test('the offer shows once; "Ahora no" keeps it away and "Instalar ahora" opens the section', async () => {
  const m = montaje();
  const chat = m.doc.createElement('div');
  let abierta = null;
  assert.equal(await m.c.ofrecerSiAplica({ chat, abrirAjustes: (s) => { abierta = s; } }), true);
  assert.equal(chat.querySelector('p').textContent, '¿Usas Excel, Word? Puedo instalarte los complementos de ZOVA con un clic — sin administrador.');
  [...chat.querySelectorAll('button')].find((b) => b.textContent === 'Ahora no').click();
  await new Promise((r) => setImmediate(r));
  assert.equal(chat.children.length, 0);
  assert.equal(m.cacheMapa.get(CLAVE_OFERTA), 'hecha');
  assert.equal(await m.c.ofrecerSiAplica(chat, () => {}), false);

  const n = montaje();
  const chat2 = n.doc.createElement('div');
  assert.equal(await n.c.ofrecerSiAplica(chat2, (s) => { abierta = s; }), true);
  [...chat2.querySelectorAll('button')].find((b) => b.textContent === 'Instalar ahora').click();
  await new Promise((r) => setImmediate(r));
  assert.equal(abierta, 'complementos');
  assert.deepEqual(n.llamadas.install, [], 'the offer does not install by itself');

  const ya = montaje({ estado: estadoCon({ excel: h(true, true), word: h(true) }) });
  assert.equal(await ya.c.ofrecerSiAplica(ya.doc.createElement('div'), () => {}), false);
});
