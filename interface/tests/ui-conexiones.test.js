import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createConexiones, textoDesafio, partesCierre, textoFallo, COMPARTIDA, RECHAZADO, SIN_GUARDAR, SIN_PORTALES, SIN_CONFIRMAR,
} from '../src/ui/ajustes/conexiones.js';
import { ventana } from './ui-fixture.js';
import { createUI } from '../src/ui/chat/dom.js';

const respuesta = (status, cuerpo) => ({
  status, ok: status >= 200 && status < 300,
  json: async () => { if (cuerpo === undefined) throw new SyntaxError('vacío'); return cuerpo; },
});

// A gateway answering by "METHOD route" from a table; every call is kept.
function gateway(tabla) {
  const llamadas = [];
  return {
    llamadas,
    transport: {
      authed: async (ruta, op = {}) => {
        const clave = `${op.method || 'GET'} ${ruta}`;
        llamadas.push({ clave, cuerpo: op.body ? JSON.parse(op.body) : undefined });
        const r = tabla[clave];
        if (typeof r === 'function') return r();
        return r || respuesta(404, { detail: 'sin ruta ' + clave });
      },
    },
  };
}

const LISTA = 'GET /api/v1/portales/mis-accesos';
const esperar = () => new Promise((r) => setTimeout(r, 0));

async function montar(tabla, extra = {}) {
  const { doc } = ventana({ conIndex: false });
  const g = gateway(tabla);
  const estados = [];
  const c = createConexiones({ doc, transport: g.transport, setStatus: (k, t) => estados.push([k, t]), ...extra });
  const cont = doc.createElement('div');
  doc.body.appendChild(cont);
  await c.render(cont);
  return { doc, cont, g, estados, c };
}

const PORTALES = [
  { id: 'sat/1', portal: 'SAT', mi_acceso: { guardado: true, rechazado: false, usuario: 'ana' }, clave_max: 8, logo: 'https://x/l.png' },
  { id: 'imss', nombre: 'IMSS', mi_acceso: { guardado: false, rechazado: true, usuario: '' } },
  { id: 'banco', portal: 'Banco', mi_acceso: { guardado: false, rechazado: false, usuario: '' }, logo: 'javascript:alert(1)' },
  { id: 'comp', portal: 'Compartido', mi_acceso: null, desafio: { portal: 'Compartido', expira_en_s: 20, compartida: true } },
];

test('each row says where the access stands and offers only what applies', async () => {
  const { cont } = await montar({ [LISTA]: respuesta(200, { portales: PORTALES }) });
  const filas = [...cont.querySelectorAll('.conex-portal')];
  assert.equal(filas.length, 4);
  const botones = (f) => [...f.querySelectorAll(':scope > button')].map((b) => b.textContent);
  assert.equal(filas[0].querySelector('.conex-estado').textContent, 'Guardado · usuario ana');
  assert.deepEqual(botones(filas[0]), ['Actualizar', 'Olvidar']);
  assert.equal(filas[0].querySelector('img.conex-logo').getAttribute('src'), 'https://x/l.png');
  assert.equal(filas[1].querySelector('.hist-title').textContent, 'IMSS', 'nombre when portal is missing');
  assert.equal(filas[1].querySelector('.conex-estado').textContent, RECHAZADO);
  assert.ok(filas[1].querySelector('.conex-estado').classList.contains('tono-warn'));
  assert.deepEqual(botones(filas[1]), ['Actualizar', 'Olvidar']);
  assert.equal(filas[2].querySelector('.conex-estado').textContent, SIN_GUARDAR);
  assert.deepEqual(botones(filas[2]), ['Guardar acceso']);
  assert.equal(filas[2].querySelector('img'), null, 'a script address is never an image source');
  assert.equal(filas[2].querySelector('.conex-logo').textContent, '🔒');
  assert.equal(filas[3].querySelector('.conex-estado').textContent, COMPARTIDA);
  assert.deepEqual(botones(filas[3]), []);
  assert.match(filas[3].querySelector('.conex-desafio').textContent, /cuenta compartida\. Escríbelo aquí \(vence en 1 min\)\./);
  assert.ok(cont.querySelector('#conexCerrarSesiones'));
});

test('an empty list explains itself and a failed list says why', async () => {
  let r = await montar({ [LISTA]: respuesta(200, { portales: [] }) });
  assert.equal(r.cont.textContent, SIN_PORTALES);
  r = await montar({ [LISTA]: respuesta(500) });
  assert.equal(r.cont.textContent, 'No se pudieron cargar: HTTP 500');
});

test('code box minutes and failure texts', () => {
  for (const [s, min] of [[20, 1], [600, 10], [89, 1], [91, 2], [undefined, 1]]) {
    assert.match(textoDesafio({ portal: 'P', expira_en_s: s }), new RegExp(`^P envió un código de verificación al correo de la cuenta\\. Escríbelo aquí \\(vence en ${min} min\\)\\.$`));
  }
  for (const [st, cuerpo, t] of [
    [422, { detail: 'usuario inválido' }, 'usuario inválido'], [500, null, 'HTTP 500'], [400, { detail: [{ msg: 'a' }, { msg: 'b' }] }, 'a, b'],
    [409, { detail: { code: 'x', message: 'ocupado' } }, 'ocupado'], [418, { detail: {} }, 'HTTP 418'],
  ]) assert.equal(textoFallo(st, cuerpo), t);
});

test('saving sends the trimmed user and the password as typed, and blanks send nothing', async () => {
  const ruta = 'POST /api/v1/connections/portal/sat%2F1/credential';
  let fallo = respuesta(422, { detail: 'usuario inválido' });
  const { cont, g, estados } = await montar({
    [LISTA]: respuesta(200, { portales: PORTALES }), [ruta]: () => fallo,
  });
  cont.querySelector('.conex-portal button').click();
  const form = cont.querySelector('.conex-form');
  const [u, c] = [form.querySelector('.conex-usuario'), form.querySelector('.conex-clave')];
  assert.equal(u.value, 'ana');
  assert.equal(c.value, '', 'a stored password is never filled in');
  assert.equal(c.maxLength, 8);
  assert.equal(c.getAttribute('autocomplete'), 'new-password');
  u.value = '   ';
  c.value = 'x';
  form.dispatchEvent(new form.ownerDocument.defaultView.Event('submit', { cancelable: true }));
  await esperar();
  assert.equal(g.llamadas.filter((l) => l.clave === ruta).length, 0);

  u.value = ' ana ';
  c.value = ' s3 "x ';
  form.dispatchEvent(new form.ownerDocument.defaultView.Event('submit', { cancelable: true }));
  await esperar();
  await esperar();
  assert.deepEqual(estados.at(-1), ['warn', 'No se pudo guardar: usuario inválido']);
  assert.equal(form.querySelector('button[type=submit]').disabled, false);
  assert.deepEqual(g.llamadas.at(-1).cuerpo, { usuario: 'ana', clave: ' s3 "x ' });

  fallo = respuesta(500);
  form.dispatchEvent(new form.ownerDocument.defaultView.Event('submit', { cancelable: true }));
  await esperar();
  await esperar();
  assert.deepEqual(estados.at(-1), ['warn', 'No se pudo guardar: HTTP 500']);

  fallo = respuesta(204);
  form.dispatchEvent(new form.ownerDocument.defaultView.Event('submit', { cancelable: true }));
  for (let i = 0; i < 5; i++) await esperar();
  assert.deepEqual(estados.at(-1), ['ok', 'Acceso guardado.']);
  assert.equal(c.value, '');
  assert.equal(cont.querySelector('.conex-form'), null, 'repainted');
});

test('forgetting asks first; a no calls nothing', async () => {
  const ruta = 'DELETE /api/v1/connections/portal/imss/credential';
  let si = false;
  const pedidos = [];
  const { cont, g, estados } = await montar({ [LISTA]: respuesta(200, { portales: PORTALES }), [ruta]: respuesta(204) }, {
    confirmar: async (req) => { pedidos.push(req); return si ? true : { ok: false }; },
  });
  const olvidar = () => [...cont.querySelectorAll('.conex-portal')][1].querySelectorAll(':scope > button')[1].click();
  olvidar();
  await esperar();
  assert.equal(g.llamadas.filter((l) => l.clave === ruta).length, 0);
  assert.equal(pedidos[0].title, 'Olvidar tu acceso');
  assert.equal(pedidos[0].desc, 'Se borra tu usuario y contraseña de IMSS. Se te volverá a pedir la próxima vez que lo consultes.');
  assert.equal(pedidos[0].etiqueta, 'Olvidar');
  si = true;
  olvidar();
  for (let i = 0; i < 5; i++) await esperar();
  assert.equal(g.llamadas.filter((l) => l.clave === ruta).length, 1);
  assert.deepEqual(estados.at(-1), ['ok', 'Acceso olvidado.']);
});

test('the code box validates a trimmed code and shows the portal answer', async () => {
  const ruta = 'POST /api/v1/portales/comp/verificar';
  let r = respuesta(200, { ok: false });
  const { cont, g, estados } = await montar({ [LISTA]: respuesta(200, { portales: PORTALES }), [ruta]: () => r });
  const caja = () => cont.querySelector('.conex-desafio');
  const campo = caja().querySelector('.conex-codigo');
  caja().querySelector('button').click();
  await esperar();
  assert.equal(g.llamadas.filter((l) => l.clave === ruta).length, 0);
  campo.value = ' 123456 ';
  caja().querySelector('button').click();
  for (let i = 0; i < 3; i++) await esperar();
  assert.deepEqual(g.llamadas.at(-1).cuerpo, { codigo: '123456' });
  assert.equal(caja().querySelector('.conex-res').textContent, 'El portal no aceptó el código.');
  assert.deepEqual(estados.at(-1), ['warn', 'El portal no aceptó el código.']);
  assert.equal(caja().querySelector('button').disabled, false);
  r = respuesta(200, { ok: true });
  caja().querySelector('.conex-codigo').value = '1';
  caja().querySelector('button').click();
  for (let i = 0; i < 6; i++) await esperar();
  assert.deepEqual(estados.at(-1), ['ok', 'Código aceptado.']);
});

test('closing sessions: the server part, this device part, and a portal that only lost its cookies', async () => {
  const ruta = 'POST /api/v1/portales/cerrar-sesiones';
  const nativas = [];
  let cierre = respuesta(200, { servidor: 2, equipo: [] });
  const navegadorApi = {
    cerrarSesiones: async (recetas) => {
      nativas.push(recetas);
      return { ok: true, portales: [
        { portal: 'SAT', via: 'ruta', perfil_borrado: true, cierre_confirmado: true },
        { portal: 'IMSS', via: 'cookies', perfil_borrado: true, cierre_confirmado: false },
        { portal: 'viejo', via: 'perfil-huerfano-borrado' },
      ] };
    },
  };
  const { cont, estados } = await montar({ [LISTA]: respuesta(200, { portales: PORTALES }), [ruta]: () => cierre }, { navegadorApi });
  const pulsar = async () => { cont.querySelector('#conexCerrarSesiones').click(); for (let i = 0; i < 5; i++) await esperar(); };
  const res = () => cont.querySelector('#conexCerrarRes').textContent;
  await pulsar();
  assert.equal(res(), 'Sesiones cerradas · servidor: 2');
  assert.equal(nativas.length, 0);
  assert.deepEqual(estados.at(-1), ['ok', 'Sesiones de portal cerradas.']);

  cierre = respuesta(200, { equipo: [{ receta_id: 'sat' }] });
  await pulsar();
  assert.deepEqual(nativas, [[{ receta_id: 'sat' }]]);
  assert.equal(res(), `Sesiones cerradas · servidor: 0 · SAT: ruta · IMSS: cookies${SIN_CONFIRMAR} · viejo: perfil-huerfano-borrado`);
  assert.equal(estados.at(-1)[0], 'warn', 'cookies alone is not a closed session');

  cierre = respuesta(503, { detail: 'gateway ocupado' });
  await pulsar();
  assert.equal(res(), 'No se pudieron cerrar: gateway ocupado');
  assert.deepEqual(estados.at(-1), ['warn', 'No se pudieron cerrar las sesiones: gateway ocupado']);
  assert.equal(cont.querySelector('#conexCerrarSesiones').disabled, false);
});

test('without the native browser the device part says so', async () => {
  const { cont } = await montar({
    [LISTA]: respuesta(200, { portales: PORTALES }), 'POST /api/v1/portales/cerrar-sesiones': respuesta(200, { servidor: 1, equipo: [{ receta_id: 'x' }] }),
  });
  cont.querySelector('#conexCerrarSesiones').click();
  for (let i = 0; i < 5; i++) await esperar();
  assert.equal(cont.querySelector('#conexCerrarRes').textContent, 'Sesiones cerradas · servidor: 1 · equipo: sin navegador en esta ventana');
  assert.deepEqual(partesCierre(3, []).partes, ['servidor: 3']);
});

test('forgetting asks in the window\'s plain confirmation: its yes reads "Olvidar" and no task-wide permission is offered', async () => {
  const ruta = 'DELETE /api/v1/connections/portal/imss/credential';
  const { doc, win } = ventana();
  win.confirm = () => { throw new Error('the engine\'s own dialog was opened'); };
  const ui = createUI({ doc });
  const g = gateway({ [LISTA]: respuesta(200, { portales: PORTALES }), [ruta]: respuesta(204) });
  const c = createConexiones({ doc, transport: g.transport, confirmar: (req) => ui.confirm({ ...req, risk: 'safe' }) });
  const cont = doc.createElement('div');
  doc.body.appendChild(cont);
  await c.render(cont);
  const $ = (id) => doc.getElementById(id);
  const visible = (el) => !el.hidden && !el.classList.contains('hidden');
  const olvidar = () => [...cont.querySelectorAll('.conex-portal')][1].querySelectorAll(':scope > button')[1].click();
  olvidar();
  await esperar();
  assert.equal(visible($('modal')), true);
  assert.equal($('modalTitle').textContent, 'Olvidar tu acceso');
  assert.equal($('modalOk').textContent, 'Olvidar');
  assert.deepEqual(['modalAll', 'modalAlways', 'modalDangerRow'].filter((id) => visible($(id))), []);
  $('modalCancel').click();
  for (let i = 0; i < 3; i++) await esperar();
  assert.equal(g.llamadas.filter((l) => l.clave === ruta).length, 0);
  olvidar();
  await esperar();
  $('modalOk').click();
  for (let i = 0; i < 5; i++) await esperar();
  assert.equal(g.llamadas.filter((l) => l.clave === ruta).length, 1);
});
