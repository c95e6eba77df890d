// The phone's tapped notices reach the surface they are for. The host forgets a notice once it is read and
// two surfaces wait for notices (decisions, servers): both read through the phone body's one mailbox, in the
// real window document, over the real host bridge and the fake gateway; last, the whole composed window.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { montarDecisiones, AVISO_DECISION, AVISOS_APAGADOS } from '../src/ui/decisiones/decisiones-arranque.js';
import { montarServidores, avisoDeServidor, AVISOS } from '../src/ui/servidores/servidores-arranque.js';
import { createBuzonDeAvisos, _olvidarMovil } from '../src/platform-movil.js';
import { platform } from '../src/platform/index.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { servirKelvo } from './kelvo-falso.js';
import { createAplicacion } from '../src/app.js';
import { hasta, instalarShell, quitarShell, transporteConSesion, esperar, storeMemoria } from './ayuda.js';
import { ARRANQUE, HOST_INFO } from './nativo-falso.js';

const TELEFONO = { ...HOST_INFO, platform: 'ios', hostname: 'tel-ana' };
import { ventana, relojFalso } from './ui-fixture.js';

let gw;
before(async () => {
  gw = await crearGatewayFalso();
  gw.kelvo = servirKelvo(gw, { servidores: [{ id: 'env-1', slug: 's1', name: 'Servidor uno', status: 'running' }] });
});
after(async () => { await gw.cerrar(); });
afterEach(() => { quitarShell(); _olvidarMovil(); });

// A phone host whose pending notice is forgotten once read, as the real host does.
async function telefono(pendiente) {
  const cola = pendiente ? [pendiente] : [];
  const sh = instalarShell({ host_info: TELEFONO, 'plugin:zova-movil|push_pendiente': () => cola.shift() ?? { aviso: '', permiso: 'si' } });
  await platform.clase();
  return { sh, tocar: (aviso) => cola.push({ aviso, n: 1, permiso: 'si' }) };
}

// The two surfaces as the composition root mounts them on a phone.
function cuerpo() {
  const { doc, win } = ventana();
  const transport = transporteConSesion(gw);
  const buzon = createBuzonDeAvisos();
  const avisos = [];
  const decisiones = montarDecisiones({
    transport, doc, timers: relojFalso(), onAviso: (k, t) => avisos.push(t),
    avisoPendiente: buzon.para((tipo) => tipo === AVISO_DECISION),
  });
  const servidores = montarServidores({
    transport, doc, win, movil: true, timers: relojFalso(), platform: {}, onAviso: (k, t) => avisos.push(t),
    avisoPendiente: buzon.para((tipo) => avisoDeServidor(tipo) !== null),
  });
  const abierto = (id) => !doc.getElementById(id).hidden;
  return { doc, win, decisiones, servidores, avisos, abierto };
}

test('a server notice tapped while the application was closed opens the servers sheet, though the decisions read first', async () => {
  await telefono({ aviso: 'servidor_caido', n: 1, permiso: 'si' });
  const c = cuerpo();
  c.servidores.arrancar();
  await c.servidores.arranque;
  await hasta(() => c.abierto('servidoresPanel') && c.doc.getElementById('servidoresLista').textContent.includes('Servidor uno'));
  assert.ok(c.avisos.includes(AVISOS.servidor_caido), JSON.stringify(c.avisos));
  assert.equal(c.abierto('decisionesPanel'), false);
});

test('a notice tapped while the application was away opens only its own surface when the application comes back', async () => {
  const casos = [
    // [kind tapped, panel that opens, panel that stays closed, what the status line says]
    ['servidor_memoria', 'servidoresPanel', 'decisionesPanel', AVISOS.servidor_memoria],
    ['servidor_nuevo_tipo', 'servidoresPanel', 'decisionesPanel', 'Un servidor tuyo necesita que lo mires.'],
    [AVISO_DECISION, 'decisionesPanel', 'servidoresPanel', 'Un caso espera tu decisión.'],
  ];
  for (const [tipo, abre, cerrado, texto] of casos) {
    const { sh, tocar } = await telefono(null);
    const c = cuerpo();
    c.servidores.arrancar();
    await c.servidores.arranque;
    assert.equal(c.abierto('servidoresPanel'), false, tipo);
    tocar(tipo);
    const antes = sh.llamadas.filter((l) => l.cmd.endsWith('push_pendiente')).length;
    c.doc.dispatchEvent(new c.win.Event('visibilitychange'));
    await hasta(() => c.abierto(abre) && c.avisos.includes(texto));
    await esperar(20);
    assert.equal(c.abierto(cerrado), false, tipo);
    // Both surfaces looked, with a single question to the host.
    assert.equal(sh.llamadas.filter((l) => l.cmd.endsWith('push_pendiente')).length - antes, 1, tipo);
    c.servidores.detener();
    quitarShell();
    _olvidarMovil();
  }
});

test('notices switched off on the phone are said once, though no notice can be tapped then', async () => {
  instalarShell({ host_info: TELEFONO, 'plugin:zova-movil|push_pendiente': { aviso: '', permiso: 'no' } });
  await platform.clase();
  const c = cuerpo();
  await hasta(() => c.avisos.includes(AVISOS_APAGADOS));
  c.doc.dispatchEvent(new c.win.Event('visibilitychange'));
  await esperar(30);
  assert.deepEqual(c.avisos, [AVISOS_APAGADOS]);
  assert.equal(c.abierto('decisionesPanel'), false);
});

test('the mailbox: one read for callers at the same moment, a notice kept until its surface takes it, failures read as none', async () => {
  let lecturas = 0;
  const cola = [{ aviso: 'servidor_disco', n: 1 }, null];
  const b = createBuzonDeAvisos(async () => { lecturas++; return cola.shift() ?? null; });
  const paraCasos = b.para((t) => t === AVISO_DECISION);
  const paraServidores = b.para((t) => avisoDeServidor(t) !== null);
  const [uno, dos] = await Promise.all([paraCasos(), paraCasos()]);
  assert.deepEqual([uno, dos, lecturas], [null, null, 1]);
  assert.equal(b.guardado.aviso, 'servidor_disco');
  assert.deepEqual(await paraServidores(), { aviso: 'servidor_disco', n: 1 });
  assert.equal(await paraServidores(), null);
  const roto = createBuzonDeAvisos(async () => { throw new Error('sin host'); });
  assert.equal(await roto.para(() => true)(), null);
  const tramposo = createBuzonDeAvisos(async () => ({ aviso: 'x' }));
  assert.equal(await tramposo.para(() => { throw new Error('mal'); })(), null);
});

test('the composed window on a phone hands a tapped server notice to the servers sheet', async () => {
  gw.politicaTexto = '{"policy":{"version":2,"schema":1,"packs":{"files":"allow"},"path_scopes":{"allow":["~/Documents"]},"offline":{"grace_hours":24},"autonomy":{"default":"ask"}},"signature":"c2ln","cert":null}';
  const cola = [{ aviso: 'servidor_cpu', n: 1, permiso: 'si' }];
  const boveda = new Map();
  instalarShell({
    ...ARRANQUE, host_info: TELEFONO,
    'plugin:zova-movil|boveda_get': ({ key }) => boveda.get(key) ?? null,
    'plugin:zova-movil|boveda_set': ({ key, value }) => { boveda.set(key, value); },
    'plugin:zova-movil|push_pendiente': () => cola.shift() ?? { aviso: '', permiso: 'si' },
  });
  const { win, doc } = ventana();
  // A phone's web view reports a coarse pointer.
  win.matchMedia = (q) => ({ matches: q === '(pointer: coarse)', media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} });
  const tk = gw.emitirTokens();
  const app = createAplicacion({
    doc, win, platform, store: storeMemoria({ access: tk.access_token, refresh: tk.refresh_token, base_url: gw.url }),
    cache: storeMemoria(), timers: relojFalso(0), fetchImpl: (u, o) => fetch(u, o), baseDefecto: gw.url,
  });
  await app.arrancar();
  await hasta(() => !doc.getElementById('servidoresPanel').hidden && doc.getElementById('servidoresLista').textContent.includes('Servidor uno'));
  await hasta(() => doc.getElementById('status').textContent.includes(AVISOS.servidor_cpu));
});
