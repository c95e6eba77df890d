// The cases surface in the composed window, against the fake gateway and a fake native shell: the board
// appears with the cases, the count reaches the title and the native command, a case opens in the centre and
// a decision reaches the gateway; signing out stops it all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createAplicacion } from '../src/app.js';
import { platform } from '../src/platform/index.js';
import { crearGatewayFalso } from './gateway-falso.js';
import { instalarShell, quitarShell, storeMemoria, hasta } from './ayuda.js';
import { ARRANQUE } from './nativo-falso.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

let gw;
before(async () => { gw = await crearGatewayFalso(); });
after(async () => { await gw.cerrar(); quitarShell(); });

const POLITICA = '{"version":2,"schema":1,"packs":{"files":"allow"},"path_scopes":{"allow":["~/Documents"]},"offline":{"grace_hours":24},"autonomy":{"default":"ask"}}';

test('cases in the composed window: board, count, thread and decision, then sign-out', async () => {
  const ahora = new Date().toISOString();
  gw.casos = {
    playbooks: [],
    missions: [{ id: 'm1', title: 'Tutela 7', status: 'waiting_human', playbook_key: 'tutela', created_at: ahora,
      identidad: { referencia: 'EXP-7', peticionario: 'Ana' }, atencion: { mia: true, step_key: 'g', title: 'Firmar', desde_at: ahora } }],
    detalles: { m1: { mission: { id: 'm1', title: 'Tutela 7', status: 'waiting_human', playbook_key: 'tutela', playbook_version: 1, steps: [] },
      atencion: { mia: true, step_key: 'g', desde_at: ahora }, waiting: { step_key: 'g', title: 'Firmar' } } },
    resoluciones: [],
  };
  gw.politicaTexto = `{"policy":${POLITICA},"signature":"c2ln","cert":null}`;
  const badge = [];
  const sh = instalarShell({
    ...ARRANQUE,
    ventana_panel: (a) => ({ modo: 'columna', aplicado: a.abierto ? a.ancho : 0 }), notify_done: false,
    atencion_casos: (a) => { badge.push(a); return null; },
  });
  const { win, doc } = ventana();
  const tokens = gw.emitirTokens();
  const app = createAplicacion({
    doc, win, platform, store: storeMemoria({ access: tokens.access_token, refresh: tokens.refresh_token, base_url: gw.url }),
    cache: { async get() { return null; }, async set() {} }, timers: relojFalso(0), fetchImpl: (u, o) => fetch(u, o), baseDefecto: gw.url,
  });
  assert.equal(await app.arrancar(), 'main');
  await hasta(() => doc.querySelector('#tabLista .tab-fila'));
  assert.equal(doc.getElementById('tablero').hidden, false);
  assert.equal(doc.title, '(1) ZOVA');
  assert.deepEqual(badge.at(-1), { n: 1, texto: '1 caso te espera' });
  assert.ok(sh.llamadas.some((l) => l.cmd === 'ventana_panel' && l.args.abierto && l.args.ancho === 300));

  doc.querySelector('#tabLista .tab-fila').click();
  await hasta(() => doc.querySelector('#casoHilo [data-res="confirmar"]'));
  assert.equal(doc.getElementById('casoVista').hidden, false);
  assert.ok(doc.getElementById('taller').classList.contains('con-caso'));
  doc.getElementById('casoNota').value = 'firmado';
  doc.querySelector('#casoHilo [data-res="confirmar"]').click();
  await hasta(() => gw.casos.resoluciones.length === 1);
  assert.deepEqual(gw.casos.resoluciones[0], { mission: 'm1', step: 'g', resolution: 'confirmar', note: 'firmado' });

  // Signing out hides the chat pane: the board goes, the count is cleared and the width given back.
  doc.getElementById('main').hidden = true;
  await tick();
  await hasta(() => badge.at(-1).n === 0);
  assert.equal(doc.getElementById('tablero').hidden, true);
  assert.equal(doc.title, 'ZOVA');
  await hasta(() => sh.llamadas.some((l) => l.cmd === 'ventana_panel' && !l.args.abierto && l.args.aplicado === 300));
});
