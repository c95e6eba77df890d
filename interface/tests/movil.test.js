// The phone body and the phone host's bridge: gesture thresholds as plain rules, the body test, the
// fallbacks on this desktop, the lock, sheets, the drawer, the status capsule and placeholders.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  hojaSeCierra, posicionHoja, cajonPasa, enBordeDelCajon, traslacionCajon, arrastreCajonAbierto, senalRefresco,
  refrescoPasa, alturaTeclado, cambioDeTeclado, tecladoArriba,
} from '../src/ui/movil/gestos.js';
import { esMovil, apisDelCuerpo, createCajon, montarEstado, montarEsqueletos, adoptarPaneles, createTecladoEnPantalla } from '../src/ui/movil/movil.js';
import { adoptarComoHoja } from '../src/ui/movil/hoja.js';
import { createHaptica, GESTOS } from '../src/ui/movil/haptica.js';
import { montarCerrojo, montarEntregables, montarActualizacion, CERROJO, ACTUALIZACION_MOVIL, estiloDeBarras } from '../src/ui/movil/movil-nativo.js';
import {
  tokenDePush, avisoPendiente, pushConocido, createDocumentoApi, createOcrApiMovil, createHapticaApi, _olvidarMovil,
} from '../src/platform-movil.js';
import { platform } from '../src/platform/index.js';
import { instalarShell, quitarShell } from './ayuda.js';
import { HOST_INFO } from './nativo-falso.js';
import { ventana, relojFalso } from './ui-fixture.js';

afterEach(() => { quitarShell(); _olvidarMovil(); });
const pausa = (ms = 0) => new Promise((r) => setTimeout(r, ms));

test('gesture thresholds', () => {
  const hoja = [[20, 5, false], [95, 100000, true], [30, 40, true], [24, 1, false], [25, 100, false], [91, 1000, true], [90, 1000, false], [-200, 1, false]];
  for (const [d, ms, sale] of hoja) assert.equal(hojaSeCierra(d, ms), sale, `sheet ${d} px in ${ms} ms`);
  assert.deepEqual([40, 0, -40, -200].map(posicionHoja), [40, 0, -10, -28]);
  const cajon = [[71, 10000, true], [70, 10000, false], [17, 30, true], [17, 40, false], [16, 1, false]];
  for (const [d, ms, pasa] of cajon) assert.equal(cajonPasa(d, ms), pasa, `drawer ${d} px in ${ms} ms`);
  assert.deepEqual([0, 22, 23, -1].map(enBordeDelCajon), [true, true, false, false]);
  assert.deepEqual([traslacionCajon(0, 50), traslacionCajon(320, 100), traslacionCajon(300, 400)], [-250, -220, 0]);
  assert.deepEqual([-30, 40, 400].map(arrastreCajonAbierto), [-30, 10, 24]);
  assert.deepEqual(senalRefresco(36), { opacidad: 0.5, bajada: 14.4 });
  assert.deepEqual(senalRefresco(200), { opacidad: 1, bajada: 34 });
  assert.deepEqual([72, 73].map(refrescoPasa), [false, true]);
  assert.equal(alturaTeclado(800, null), null);
  assert.equal(alturaTeclado(800, { height: 499.6, offsetTop: 0 }), 300);
  assert.equal(alturaTeclado(800, { height: 900, offsetTop: 0 }), 0);
  assert.deepEqual([[300, 301], [300, 302], [0, 0]].map(([a, b]) => cambioDeTeclado(a, b)), [false, true, false]);
  assert.deepEqual([80, 81].map(tecladoArriba), [false, true]);
});

test('the body test: the phone class wins, else the coarse pointer, else a failed query is the desktop', () => {
  const win = (m) => ({ matchMedia: (q) => { if (m === 'roto') throw new Error('x'); return { matches: m && q === '(pointer: coarse)' }; } });
  assert.equal(esMovil({ win: win(false), clase: 'escritorio' }), false);
  assert.equal(esMovil({ win: win(false), clase: 'movil' }), true);
  assert.equal(esMovil({ win: win(true), clase: 'escritorio' }), true);
  assert.equal(esMovil({ win: win('roto') }), false);
  assert.equal(esMovil({}), false);
});

test('before the body is resolved the desktop\'s interfaces: recognition through doc_ocr, no camera, sharing or biometrics', async () => {
  const shell = instalarShell({ doc_ocr: { procedencia: 'ocr-local', text: 'hola' } });
  const apis = apisDelCuerpo();
  assert.deepEqual([apis.camaraApi, apis.documentoApi, apis.biometria], [null, null, null]);
  if (apis.ocrApi) {
    await apis.ocrApi.leer('/tmp/a.png', { motivo: 'imagen' });
    assert.equal(shell.llamadas[0].cmd, 'doc_ocr');
  }
});

test('on this desktop the host commands fail and every wrapper falls back', async () => {
  const shell = instalarShell({ host_info: HOST_INFO });
  await platform.clase();
  assert.equal(await tokenDePush(), null);
  assert.equal(await avisoPendiente(), null);
  assert.equal(shell.llamadas.filter((l) => l.cmd.startsWith('plugin:')).length, 0, 'not even asked');
  const r = await createDocumentoApi().compartir('/a/b.docx');
  assert.equal(r.ok, false);
  assert.match(r.error, /plugin:zova-movil\|compartir not found/);
  assert.doesNotThrow(() => createHapticaApi().da('selection'));
  await assert.rejects(createOcrApiMovil().leer('/x.pdf', {}));
  quitarShell();
  assert.equal(createDocumentoApi(), null);
  assert.equal(await tokenDePush(), null);
});

test('on a phone: push registration survives an empty token, a pending notice counts at least one', async () => {
  const tokens = [{ token: 'T1', proveedor: 'apns' }, { token: '' }, null];
  const shell = instalarShell({
    host_info: { ...HOST_INFO, platform: 'ios' },
    'plugin:zova-movil|push_token': () => tokens.shift(),
    'plugin:zova-movil|push_pendiente': { aviso: 'mission_waiting_human', n: 0, permiso: 'si' },
    'plugin:zova-movil|ocr_pdf': (a) => a,
  });
  await platform.clase();
  assert.deepEqual(await tokenDePush(), { provider: 'apns', token: 'T1' });
  assert.deepEqual(await tokenDePush(), { provider: 'apns', token: 'T1' });
  assert.deepEqual(await tokenDePush(), { provider: 'apns', token: 'T1' });
  assert.deepEqual(pushConocido(), { provider: 'apns', token: 'T1' });
  assert.deepEqual(await avisoPendiente(), { aviso: 'mission_waiting_human', n: 1, permiso: 'si' });
  assert.deepEqual(await createOcrApiMovil().leer('/x.pdf', { paginas: 3 }), { ruta: '/x.pdf', paginas: 3 });
  assert.ok(shell.llamadas.some((l) => l.cmd === 'plugin:zova-movil|push_token'));
});

test('haptics only for gestures in the table', () => {
  const pedidos = [];
  const h = createHaptica({ hapticaApi: { da: (t) => pedidos.push(t) } });
  assert.equal(h.da('envio'), true);
  assert.equal(h.da('inventado'), false);
  assert.deepEqual(pedidos, ['impact_light']);
  assert.equal(createHaptica().da('envio'), false);
  assert.deepEqual(h.gestos(), Object.keys(GESTOS));
  assert.deepEqual(['light', 'dark', null].map((t) => estiloDeBarras(t, true)), ['claro', 'oscuro', 'oscuro']);
});

function biometria({ disponible = true, tipo = 'face', respuestas = [], sinRespuesta = false } = {}) {
  const pedidas = [];
  let soltarDisp;
  const esperaDisp = new Promise((r) => { soltarDisp = r; });
  return {
    pedidas, soltar: () => soltarDisp(),
    disponible: async () => { await esperaDisp; return { disponible, tipo }; },
    pedir: (m) => { pedidas.push(m); return sinRespuesta ? new Promise(() => {}) : Promise.resolve(respuestas.shift() ?? false); },
  };
}

test('the lock: who asks for it, covering first, no dismissing by Escape, only a confirmation opens', async () => {
  const casos = [
    // [modo, managed config, sensor available, lock shown, sentence]
    ['FORZADA', null, false, true, CERROJO.pedido],
    ['apagada', { biometria_al_abrir: true }, false, true, CERROJO.pedido],
    ['apagada', null, true, false],
    [null, null, false, false],
    [null, { biometria_al_abrir: 'true' }, true, true, CERROJO.propio],
  ];
  for (const [modo, config, disponible, muestra, frase] of casos) {
    const { doc } = ventana({ conIndex: false });
    const b = biometria({ disponible, tipo: 'fingerprint', sinRespuesta: true });
    const p = montarCerrojo({ doc, biometria: b, config, modo, haySesion: true });
    await pausa();
    b.soltar();
    const r = await p;
    const capa = doc.querySelector('.cerrojo');
    assert.equal(!!capa, muestra, `${modo} ${JSON.stringify(config)} ${disponible}`);
    if (muestra) {
      assert.equal(capa.querySelector('p').textContent, frase);
      assert.equal(capa.querySelector('button').textContent, 'Abrir con tu huella');
      assert.equal(capa.querySelector('button').disabled, true, 'asked at once');
      assert.ok(r);
    }
  }
  // Without a session or an interface: nothing at all.
  const { doc: d0 } = ventana({ conIndex: false });
  assert.equal(await montarCerrojo({ doc: d0, biometria: biometria(), haySesion: false }), null);
  assert.equal(await montarCerrojo({ doc: d0, biometria: null, haySesion: true }), null);

  const { doc, win } = ventana({ conIndex: false });
  const b = biometria({ respuestas: [false, true] });
  const p = montarCerrojo({ doc, biometria: b, config: null, modo: 'forzada', haySesion: true });
  assert.ok(doc.querySelector('.cerrojo'), 'the page is covered before anything is answered');
  let vio = false;
  doc.addEventListener('keydown', () => { vio = true; });
  doc.body.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
  assert.equal(vio, false, 'Escape never reaches anyone while locked');
  b.soltar();
  const r = await p;
  await r.primera;
  assert.equal(doc.querySelector('.cerrojo p').textContent, CERROJO.fallo);
  assert.equal(doc.querySelector('.cerrojo button').textContent, 'Abrir con Face ID');
  doc.querySelector('.cerrojo button').click();
  await pausa(5);
  assert.equal(doc.querySelector('.cerrojo'), null);
  assert.deepEqual(b.pedidas, [CERROJO.motivo, CERROJO.motivo]);
  doc.body.dispatchEvent(new win.KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  assert.equal(vio, true, 'the keyboard is given back');
});

function arrastrar(win, el, desde, hasta) {
  el.dispatchEvent(new win.PointerEvent('pointerdown', { clientY: desde, clientX: desde, bubbles: true }));
  el.dispatchEvent(new win.PointerEvent('pointermove', { clientY: hasta, clientX: hasta, bubbles: true }));
  el.dispatchEvent(new win.PointerEvent('pointerup', { clientY: hasta, clientX: hasta, bubbles: true }));
}

test('sheets: a short pull springs back, a long one closes through the surface\'s control, a sheet already closed is not reopened', () => {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  let t = 0;
  const panel = doc.getElementById('proyPanel');
  let cierres = 0;
  const asa = adoptarComoHoja(panel, { doc, timers: reloj, ahora: () => t, alCerrar: () => { cierres++; panel.hidden = !panel.hidden; } });
  assert.equal(adoptarComoHoja(panel, { doc }), null, 'adopted once');
  panel.hidden = false;
  t = 0; arrastrar(win, asa, 0, 20); t = 5;
  reloj.avanzar(500);
  assert.equal(cierres, 0);
  const pulsar = (d, ms) => {
    asa.dispatchEvent(new win.PointerEvent('pointerdown', { clientY: 0 }));
    t += ms;
    asa.dispatchEvent(new win.PointerEvent('pointerup', { clientY: d }));
  };
  pulsar(95, 5000);
  reloj.avanzar(179);
  assert.equal(cierres, 0);
  reloj.avanzar(1);
  assert.equal(cierres, 1);
  assert.equal(panel.hidden, true);
  // Closed through its toggle during the closing run: the delayed close must not open it again.
  panel.hidden = false;
  pulsar(30, 40);
  panel.hidden = true;
  reloj.avanzar(200);
  assert.equal(cierres, 1);
  assert.equal(panel.hidden, true);
  // The authorisation dialog has no handle.
  const adoptadas = adoptarPaneles({ doc, timers: reloj });
  assert.ok(!adoptadas.includes('modal'));
  assert.equal(doc.querySelector('#modal .hoja-asa'), null);
});

test('the drawer mirrors the header: hidden destinations, badges and the process-step dot', async () => {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  const destinos = [];
  const c = createCajon({ doc, win, timers: reloj, onDestino: (id) => destinos.push(id) });
  assert.ok(c);
  const b = (id) => doc.querySelector(`[data-destino="${id}"]`);
  const hdr = (id) => doc.getElementById(id);
  assert.equal(b('miequipo').dataset.segmento, 'desktop');
  if (hdr('decisionesBtn')) {
    hdr('decisionesBtn').hidden = true;
    await pausa();
    assert.ok(b('decisiones').classList.contains('oculto'));
    hdr('decisionesBtn').hidden = false;
    await pausa();
    assert.ok(!b('decisiones').classList.contains('oculto'));
  }
  if (hdr('encargosBadge') && hdr('decisionesBadge')) {
    hdr('encargosBadge').textContent = '3';
    hdr('decisionesBadge').textContent = '2';
    await pausa();
    assert.equal(b('encargos').querySelector('.cajon-insignia').textContent, '3');
    assert.equal(b('decisiones').querySelector('.cajon-insignia').textContent, '2');
    assert.ok(hdr('hist').classList.contains('con-aviso'));
    hdr('encargosBadge').textContent = '';
    await pausa();
    assert.ok(!hdr('hist').classList.contains('con-aviso'), 'decisions alone put no dot');
  }
  let pulsado = 0;
  hdr('proyBtn')?.addEventListener('click', () => { pulsado++; });
  b('proyectos').click();
  assert.deepEqual(destinos, ['proyectos']);
  reloj.avanzar(59);
  assert.equal(pulsado, 0);
  reloj.avanzar(1);
  assert.equal(pulsado, hdr('proyBtn') ? 1 : 0);
});

test('the status capsule retires routine lines after 2.6 s and keeps warnings', async () => {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  const el = doc.getElementById('status');
  montarEstado({ doc, win, timers: reloj });
  el.className = 'status ok';
  el.textContent = 'Guardado.';
  await pausa();
  reloj.avanzar(2599);
  assert.ok(!el.classList.contains('se-va'));
  reloj.avanzar(1);
  assert.ok(el.classList.contains('se-va'));
  await pausa();
  el.className = 'status warn';
  el.textContent = 'Algo falló';
  await pausa();
  reloj.avanzar(10000);
  assert.ok(!el.classList.contains('se-va'));
  el.click();
  assert.ok(el.classList.contains('se-va'), 'a tap retires it');
});

test('placeholders fill an empty list while it loads and leave after 6 s or when content arrives', async () => {
  const { doc, win } = ventana();
  const reloj = relojFalso();
  const listas = montarEsqueletos({ doc, win, timers: reloj });
  assert.ok(listas.includes('histList'));
  const panel = doc.getElementById('histPanel');
  const lista = doc.getElementById('histList');
  lista.replaceChildren();
  panel.hidden = true;
  await pausa();
  panel.hidden = false;
  await pausa();
  assert.equal(lista.querySelectorAll('.esqueleto span').length, 6);
  reloj.avanzar(6000);
  assert.equal(lista.querySelector('.esqueleto'), null);
  panel.hidden = true;
  await pausa();
  panel.hidden = false;
  await pausa();
  assert.ok(lista.querySelector('.esqueleto'));
  lista.appendChild(doc.createElement('div'));
  await pausa();
  assert.equal(lista.querySelector('.esqueleto'), null);
});

test('deliverables on a phone: a failed share warns with the file name alone; the update wording survives repaints', async () => {
  const { doc, win } = ventana();
  const avisos = [];
  const fila = doc.createElement('div');
  fila.className = 'tray-row done';
  fila.dataset.ruta = '/home/ana/Informes/2026/cierre.docx';
  doc.body.appendChild(fila);
  montarEntregables({ doc, win, setStatus: (k, t) => avisos.push([k, t]), documentoApi: { ver: async () => ({ ok: true }), compartir: async () => ({ ok: false, error: 'sin hoja' }) } });
  const b = fila.querySelector('.tray-compartir');
  assert.equal(b.getAttribute('aria-label'), 'Compartir este documento');
  b.click();
  await pausa(5);
  assert.deepEqual(avisos, [['warn', 'No se pudo compartir «cierre.docx». sin hoja']]);

  const chip = doc.getElementById('actChip');
  if (chip) {
    chip.textContent = 'Instalar 2.0';
    montarActualizacion({ doc, win });
    assert.equal(chip.textContent, ACTUALIZACION_MOVIL.chip);
    chip.textContent = 'Instalar 2.1';
    await pausa();
    assert.equal(chip.textContent, ACTUALIZACION_MOVIL.chip);
    assert.equal(chip.title, ACTUALIZACION_MOVIL.chipTitulo);
  }
});

test('the keyboard watcher measures nothing on the desktop and ignores changes under 2 px', () => {
  const { doc } = ventana({ conIndex: false });
  const cambios = [];
  assert.equal(createTecladoEnPantalla({ win: { innerHeight: 800 }, doc, onCambio: (h) => cambios.push(h) }).medir(), 0);
  const vv = { height: 800, offsetTop: 0, addEventListener() {}, removeEventListener() {} };
  const t = createTecladoEnPantalla({ win: { innerHeight: 800, visualViewport: vv }, doc, onCambio: (h) => cambios.push(h) });
  t.montar();
  vv.height = 799; t.medir();
  vv.height = 500; t.medir();
  assert.deepEqual(cambios, [300]);
  assert.equal(doc.documentElement.style.getPropertyValue('--tecl'), '300px');
});
