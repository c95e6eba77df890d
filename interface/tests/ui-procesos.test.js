import { test } from 'node:test';
import assert from 'node:assert/strict';
import { aJson, createProcesos, SONDEO_MS } from '../src/ui/casos/procesos.js';
import { TEXTO_ESCRITURAS, TEXTO_RECHAZO } from '../src/ui/casos/decision.js';
import { ventana, relojFalso, tick } from './ui-fixture.js';

const json = (cuerpo, status = 200) => new Response(cuerpo === undefined ? null : JSON.stringify(cuerpo), { status });

test('gateway answers: the body, or an error with the detail text', async () => {
  const casos = [
    [json({ detail: { code: 'x', message: 'sin permiso' } }, 403), 'sin permiso'],
    [json({ detail: [{ msg: 'a' }, { msg: 'b' }] }, 422), 'a, b'],
    [json({ detail: 'texto' }, 400), 'texto'],
    [new Response(null, { status: 403 }), 'Error 403'],
    [new Response('<html>', { status: 502 }), 'Error 502'],
  ];
  for (const [res, msg] of casos) await assert.rejects(aJson(res), { message: msg });
  assert.deepEqual(await aJson(json({ a: 1 })), { a: 1 });
  assert.equal(await aJson(new Response(null, { status: 204 })), null);
  const ya = { missions: [] };
  assert.equal(await aJson(ya), ya);
});

// A gateway by route: each handler answers a value (200) or a Response.
function montaje(rutas = {}, opciones = {}) {
  const { win, doc } = ventana();
  const reloj = relojFalso();
  const pedidos = [];
  const avisos = [];
  const cambios = [];
  const transport = {
    async authed(ruta, o = {}) {
      pedidos.push({ ruta, metodo: o.method, cuerpo: o.body ? JSON.parse(o.body) : undefined });
      const clave = Object.keys(rutas).find((k) => ruta.startsWith(k));
      if (!clave) return json({ detail: 'no existe' }, 404);
      const r = await rutas[clave](ruta, o);
      return r instanceof Response ? r : json(r);
    },
  };
  const p = createProcesos({
    transport, doc, timers: reloj, onAviso: (k, t) => avisos.push([k, t]), onCambio: (c) => { cambios.push(c); return false; },
    hoy: () => new Date(2026, 2, 7), ...opciones,
  });
  p.montar();
  const clic = async (sel) => { doc.querySelector(sel).click(); await tick(); await tick(); };
  return { win, doc, p, pedidos, avisos, cambios, reloj, clic, lista: () => doc.getElementById('procesosList') };
}
const PB = { key: 'tutela', name: 'Tutela', version: 3, steps: [1, 2], description: 'd'.repeat(300), requiere_del_equipo: ['Word', 'el portal'] };

test('the list: running processes, playbooks, and the empty and failed cases', async () => {
  const m = montaje({
    '/api/v1/runtime/playbooks': () => ({ playbooks: [PB] }),
    '/api/v1/runtime/missions?estado=running': () => ({ missions: [{ id: 'm1', title: 'Caso <b>', playbook_key: 'tutela' }] }),
  });
  await m.p.abrir();
  const t = m.lista().textContent;
  assert.match(t, /En curso/);
  assert.match(t, /Caso <b>/);
  assert.match(t, /tutela · paso 0 de \?/);
  assert.match(t, /2 pasos · v3/);
  assert.equal(m.lista().querySelector('.proc-desc').textContent.length, 200);
  assert.equal(m.p.hayAlgo, true);

  const vacio = montaje({ '/api/v1/runtime/playbooks': () => ({ playbooks: [] }), '/api/v1/runtime/missions': () => ({ missions: [] }) });
  await vacio.p.abrir();
  assert.equal(vacio.lista().textContent, 'Tu organización no te ha asignado procesos todavía.');
  assert.equal(vacio.p.hayAlgo, false);
  const caido = montaje({ '/api/v1/runtime/playbooks': () => json({ detail: 'mantenimiento' }, 503) });
  await caido.p.abrir();
  assert.equal(caido.lista().textContent, 'No se pudo consultar tus procesos: mantenimiento');
});

test('the start form keeps what is typed, adds a file once, and refuses a one-letter title', async () => {
  const elegidos = ['/home/ana/caso/acta.pdf', '/home/ana/caso/acta.pdf'];
  const m = montaje({
    '/api/v1/runtime/playbooks': () => ({ playbooks: [PB] }),
    '/api/v1/runtime/missions?estado=running': () => ({ missions: [] }),
    '/api/v1/runtime/missions': () => ({ mission: { id: 'nuevo' } }),
  }, { elegirArchivo: async (titulo) => { assert.equal(titulo, 'Elige un archivo del caso'); return elegidos.shift(); } });
  await m.p.abrir();
  await m.clic('.proc-iniciar');
  assert.equal(m.doc.getElementById('procTitulo').value, 'Tutela — 2026-03-07');
  assert.equal(m.lista().querySelector('.proc-req').textContent, 'Este proceso usará en tu equipo: Word · el portal.');
  const ref = m.doc.getElementById('procRef');
  ref.value = 'EXP-7';
  ref.dispatchEvent(new m.win.Event('input', { bubbles: true }));
  await m.clic('#procElegir');
  await m.clic('#procElegir');
  assert.equal(m.lista().querySelectorAll('.proc-archivo').length, 1, 'the same file twice makes one chip');
  assert.equal(m.lista().querySelector('.proc-archivo').getAttribute('title'), '/home/ana/caso/acta.pdf');
  assert.equal(m.doc.getElementById('procRef').value, 'EXP-7', 'choosing a file keeps the reference');
  m.doc.getElementById('procTitulo').value = 'x';
  await m.clic('#procCrear');
  assert.deepEqual(m.avisos.at(-1), ['warn', 'Ponle un título al proceso.']);
  assert.equal(m.pedidos.filter((p) => p.metodo === 'POST').length, 0);
});

test('starting sends the files and a null reference, then opens the thread here unless the listener took it', async () => {
  const m = montaje({
    '/api/v1/runtime/playbooks': () => ({ playbooks: [PB] }),
    '/api/v1/runtime/missions?estado=running': () => ({ missions: [] }),
    '/api/v1/runtime/missions/nuevo': () => ({ mission: { title: 'T', status: 'running', playbook_key: 'tutela', steps: [] } }),
    '/api/v1/runtime/missions': () => ({ mission: { id: 'nuevo' } }),
  }, { elegirArchivo: async () => '/tmp/a.pdf' });
  await m.p.abrir();
  await m.clic('.proc-iniciar');
  await m.clic('#procElegir');
  await m.clic('#procCrear');
  await tick();
  const post = m.pedidos.find((p) => p.metodo === 'POST');
  assert.deepEqual(post.cuerpo, { playbook_key: 'tutela', title: 'Tutela — 2026-03-07', external_ref: null, input: { archivos: ['/tmp/a.pdf'] } });
  assert.deepEqual(m.avisos.at(-1), ['ok', 'Proceso iniciado. Tu primer paso llegará a Encargos en segundos.']);
  assert.deepEqual(m.cambios[0], { iniciado: true, id: 'nuevo' });
  assert.equal(m.p.estado.vista, 'hilo');
});

function hilo(waiting, status = 'waiting_human') {
  return { mission: { title: 'Caso', status, playbook_key: 'tutela', playbook_version: 2, cost_usd: 0.5,
    steps: [{ step_key: 'a', title: 'Leer', status: 'done', executor: 'desktop', agent_slug: 'lector', attempt: 2 },
      { step_key: 'g', title: 'Decidir', status: 'waiting_human', kind: 'wait_human' }] }, waiting };
}

test('the thread: steps with where they run, and a reject needs two presses', async () => {
  const resoluciones = [];
  const m = montaje({
    '/api/v1/runtime/missions/m1/steps/g/resolve': (r, o) => { resoluciones.push(JSON.parse(o.body)); return {}; },
    '/api/v1/runtime/missions/m1': () => hilo({ step_key: 'g', title: 'Decidir' }),
  });
  m.doc.getElementById('procesosPanel').hidden = false;
  await m.p.abrirHilo('m1');
  const t = m.lista().textContent;
  assert.match(t, /tutela v2 · costo 0\.50 USD/);
  assert.match(t, /lector · en tu equipo · hecho · intento 2/);
  assert.match(t, /una persona decide · esperando una decisión/);
  await m.clic('[data-res="rechazar"]');
  assert.equal(resoluciones.length, 0);
  assert.equal(m.lista().querySelector('[data-res="rechazar"]').textContent, '¿Seguro? Rechazar cierra el proceso');
  await m.clic('[data-res="rechazar"]');
  assert.deepEqual(resoluciones, [{ resolution: 'rechazar', note: null, confirmado_con: 'dialogo' }]);
  assert.deepEqual(m.avisos.at(-1), ['ok', 'Proceso rechazado.']);
  assert.deepEqual(m.cambios.at(-1), { decidido: true });
});

test('writes nobody authorised are sent only after a second press on the same button, inside the window', async () => {
  const resoluciones = [];
  const m = montaje({
    '/api/v1/runtime/missions/m1/steps/g/resolve': (r, o) => { resoluciones.push(JSON.parse(o.body)); return {}; },
    '/api/v1/runtime/missions/m1': () => hilo({ step_key: 'g', title: 'Decidir', pending_writes: ['borrar el expediente'], etiquetas: { confirmar: 'Aprobar y radicar' } }),
  });
  m.win.confirm = () => { throw new Error('the engine\'s own dialog was opened'); };
  await m.p.abrirHilo('m1');
  m.doc.getElementById('procNota').value = 'visto';
  await m.clic('[data-res="confirmar"]');
  assert.equal(resoluciones.length, 0);
  assert.equal(m.doc.querySelector('[data-res="confirmar"]').textContent, TEXTO_ESCRITURAS);
  // Another answer disarms it and gives the label back.
  await m.clic('[data-res="rechazar"]');
  assert.equal(m.doc.querySelector('[data-res="confirmar"]').textContent, 'Aprobar y radicar');
  assert.equal(m.doc.querySelector('[data-res="rechazar"]').textContent, TEXTO_RECHAZO);
  await m.clic('[data-res="confirmar"]');
  await m.clic('[data-res="confirmar"]');
  assert.deepEqual(resoluciones, [{ resolution: 'confirmar', note: 'visto', confirmado_con: 'dialogo' }]);
});

test('the thread poll announces a new gate once, keeps the note, and stops when the process ends', async () => {
  let estado = hilo(null, 'running');
  const m = montaje({ '/api/v1/runtime/missions/m1': () => estado });
  m.doc.getElementById('procesosPanel').hidden = false;
  await m.p.abrirHilo('m1');
  estado = hilo({ step_key: 'g', title: 'Decidir' });
  m.reloj.avanzar(SONDEO_MS);
  await tick(); await tick();
  assert.deepEqual(m.avisos, [['ok', 'El proceso espera tu decisión: Decidir']]);
  m.doc.getElementById('procNota').value = 'a medias';
  m.reloj.avanzar(SONDEO_MS);
  await tick(); await tick();
  assert.equal(m.avisos.length, 1, 'the same gate is announced once');
  assert.equal(m.doc.getElementById('procNota').value, 'a medias');
  estado = hilo(null, 'done');
  m.reloj.avanzar(SONDEO_MS);
  await tick(); await tick();
  assert.match(m.lista().textContent, /Proceso terminado\./);
  assert.equal(m.reloj.pendientes(), 0, 'an ended process is not polled');
});

test('a failed thread warns and returns to the list; Escape closes the panel', async () => {
  const m = montaje({ '/api/v1/runtime/missions/zz': () => json({ detail: 'no existe' }, 404), '/api/v1/runtime/playbooks': () => ({ playbooks: [] }) });
  m.doc.getElementById('procesosPanel').hidden = false;
  await m.p.abrirHilo('zz');
  assert.deepEqual(m.avisos.at(-1), ['warn', 'No se pudo abrir el proceso: no existe']);
  assert.equal(m.p.estado.vista, 'lista');
  let prevenido = false;
  assert.equal(m.p.tecla({ key: 'Escape', preventDefault: () => { prevenido = true; } }), true);
  assert.equal(prevenido, true);
  assert.equal(m.p.visible, false);
  assert.equal(m.p.tecla({ key: 'Escape' }), false);
});
