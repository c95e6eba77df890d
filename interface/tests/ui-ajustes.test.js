import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createAjustes, FALLO_SECCION } from '../src/ui/ajustes/ajustes.js';
import { createCuenta, iniciales } from '../src/ui/ajustes/cuenta.js';
import { registrarSecciones, atajos, filasEquipo, filasAcerca } from '../src/boot/ajustes-secciones.js';
import { createTema } from '../src/boot/tema.js';
import { createEstado } from '../src/boot/estado.js';
import { ventana } from './ui-fixture.js';

const mapa = (inicial = {}) => {
  const m = new Map(Object.entries(inicial));
  return { get: async (k) => (m.has(k) ? m.get(k) : null), set: async (k, v) => { m.set(k, v); }, del: async (k) => { m.delete(k); }, m };
};
const textos = (raiz, sel) => [...raiz.querySelectorAll(sel)].map((e) => e.textContent);
const tecla = (key, extra = {}) => ({ key, ctrlKey: false, metaKey: false, preventDefault() { this.prevenida = true; }, ...extra });

function modal() {
  const { win, doc } = ventana();
  const ajustes = createAjustes({ doc });
  return { win, doc, ajustes, $: (id) => doc.getElementById(id) };
}

test('sections keep registration order; bad and duplicate ones are refused without touching the menu', async () => {
  const { ajustes, $ } = modal();
  const r = async (c) => { c.textContent = 'x'; };
  assert.equal(ajustes.registrar({ id: 'general', render: r }).registrar({ id: 'otra', titulo: 'Otra', render: r }), ajustes);
  assert.equal(ajustes.activa, 'general', 'the first registered is active');
  for (const [s, msg] of [
    [{ id: 'general', render: r }, 'sección duplicada: general'],
    [{ render: r }, 'sección sin id o sin render'],
    [{ id: 'z', render: 'no' }, 'sección sin id o sin render'],
  ]) assert.throws(() => ajustes.registrar(s), { message: msg });
  await ajustes.abrir();
  assert.deepEqual(ajustes.secciones, ['general', 'otra']);
  assert.deepEqual(textos($('ajustesNav'), '.ajustes-tab'), ['general', 'Otra'], 'a missing title shows the id');
  ajustes.registrar({ id: 'tarde', render: r });
  assert.equal($('ajustesNav').querySelectorAll('.ajustes-tab').length, 3, 'the open menu is repainted at once');
});

test('a failing section says so inside itself and the others still paint from their current state', async () => {
  const { ajustes, $ } = modal();
  let veces = 0;
  ajustes
    .registrar({ id: 'bien', titulo: 'Bien', descripcion: 'D', render: (c) => { veces += 1; c.textContent = `vez ${veces}`; } })
    .registrar({ id: 'rota', render: async () => { throw new Error('sin datos'); } })
    .registrar({ id: 'cruda', render: () => { throw 'texto'; } });
  await ajustes.abrir('rota');
  assert.equal($('ajustesSec').querySelector('.ajustes-titulo').textContent, 'rota');
  assert.equal($('ajustesSec').querySelector('.ajustes-error').textContent, FALLO_SECCION + 'sin datos');
  await ajustes.mostrar('cruda');
  assert.equal($('ajustesSec').querySelector('.ajustes-error').textContent, FALLO_SECCION + 'texto');
  await ajustes.mostrar('bien');
  assert.equal($('ajustesSec').querySelector('.ajustes-desc').textContent, 'D');
  assert.equal($('ajustesSec').querySelector('.ajustes-cont').textContent, 'vez 1');
  await ajustes.repintar();
  assert.equal($('ajustesSec').querySelector('.ajustes-cont').textContent, 'vez 2', 'nothing is cached');
  const actual = $('ajustesNav').querySelector('.actual');
  assert.equal(actual.dataset.seccion, 'bien');
  assert.equal(actual.getAttribute('aria-current'), 'true');
});

test('focus goes back where it was, also after opening twice, and an unknown id keeps the last section', async () => {
  const { doc, ajustes, $ } = modal();
  ajustes.registrar({ id: 'a', render: () => {} }).registrar({ id: 'b', render: () => {} });
  await ajustes.abrir('b');
  ajustes.cerrar();
  $('input').focus();
  await ajustes.abrir('nada');
  assert.equal(ajustes.activa, 'b');
  assert.equal(doc.activeElement, $('ajustesNav').querySelector('.actual'));
  await ajustes.abrir('a');
  ajustes.cerrar();
  assert.equal(ajustes.visible, false);
  assert.equal(doc.activeElement, $('input'));
  const efimero = doc.createElement('button');
  doc.body.appendChild(efimero);
  efimero.focus();
  await ajustes.abrir();
  efimero.remove();
  assert.doesNotThrow(() => ajustes.cerrar());
});

test('keys, the close button and the backdrop', async () => {
  const { ajustes, $ } = modal();
  ajustes.registrar({ id: 'a', render: (c) => { c.appendChild(c.ownerDocument.createElement('button')); } });
  assert.equal(ajustes.tecla(tecla('Escape')), false, 'Escape with the modal closed is not ours');
  const coma = tecla(',', { ctrlKey: true });
  assert.equal(ajustes.tecla(coma), true);
  assert.equal(coma.prevenida, true);
  assert.equal(ajustes.visible, true);
  assert.equal(ajustes.tecla(tecla(',', { metaKey: true })), true);
  assert.equal(ajustes.visible, false);
  await ajustes.abrir();
  assert.equal(ajustes.tecla(tecla('Escape')), true);
  assert.equal(ajustes.visible, false);
  await ajustes.abrir();
  $('ajustesSec').querySelector('button').click();
  assert.equal(ajustes.visible, true, 'a click inside the modal keeps it');
  $('ajustes').click();
  assert.equal(ajustes.visible, false);
  await ajustes.abrir();
  $('ajustesCerrar').click();
  assert.equal(ajustes.visible, false);
});

test('initials', () => {
  for (const [nombre, ini] of [
    ['Ana María López', 'AM'], ['ana.lopez', 'AL'], ['', '·'], ['   ', '·'], [null, '·'], ['Ana', 'A'],
    ['ana_lopez@zova.app', 'AL'], ['  -ñoño  ', 'Ñ'],
  ]) assert.equal(iniciales(nombre), ini, String(nombre));
});

test('the account menu opens from its button, closes on an entry, outside or Escape, and entries keep their handlers', () => {
  const { doc } = ventana();
  const $ = (id) => doc.getElementById(id);
  const cuenta = createCuenta({ doc });
  let salir = 0;
  $('logout').addEventListener('click', () => { salir += 1; });
  cuenta.identidad('Ana López');
  assert.equal($('avatarIni').textContent, 'AL');
  assert.equal($('cuentaBtn').title, 'Tu cuenta — Ana López');
  cuenta.identidad('');
  assert.equal($('cuentaBtn').title, 'Tu cuenta');
  $('cuentaBtn').click();
  assert.equal(cuenta.abierto, true, 'the button click does not reach the document and close it again');
  assert.equal($('cuentaBtn').getAttribute('aria-expanded'), 'true');
  $('logout').click();
  assert.equal(cuenta.abierto, false);
  assert.equal(salir, 1);
  cuenta.abrir();
  doc.body.click();
  assert.equal(cuenta.abierto, false);
  assert.equal(cuenta.tecla(tecla('Escape')), false);
  cuenta.alternar();
  assert.equal(cuenta.tecla(tecla('Escape')), true);
  assert.equal($('cuentaBtn').getAttribute('aria-expanded'), 'false');
});

test('shortcut, computer and about rows', () => {
  for (const [plat, mod] of [['darwin', 'Cmd'], ['windows', 'Ctrl'], ['linux', 'Ctrl']]) {
    assert.deepEqual(atajos(plat).slice(0, 3).map(([k]) => k), [`${mod}+Shift+Espacio`, `${mod}+K`, `${mod}+,`]);
  }
  assert.equal(atajos('windows')[0][1], 'Abre el launcher desde cualquier aplicación');
  assert.equal(atajos('windows', { global: false })[0][1], 'Abre el launcher desde cualquier aplicación — no disponible');
  assert.equal(atajos('windows', { global: false })[1][1], 'Busca en tus conversaciones anteriores', 'only the global one is unavailable');
  const eq = (o) => Object.fromEntries(filasEquipo({ osLabel: 'Debian 12', version: 7, packs: [], ...o }));
  assert.equal(eq({ lockdown: 'esquema_no_soportado' })['Política'], 'esquema_no_soportado');
  assert.equal(eq({ lockdown: 'politica_expirada' })['Política'], 'caducada: restringido');
  assert.equal(eq({})['Política'], 'vigente (versión 7)');
  assert.equal(eq({ deviceId: 'abcdef0123456789' }).Enrolado, 'sí — abcdef01…');
  assert.equal(eq({}).Enrolado, 'no (modo desarrollo o sin activar)');
  assert.equal(eq({ packs: ['files', 'office'] }).Capacidades, 'files, office');
  assert.equal(eq({}).Capacidades, 'ninguna');
  const ac = (o) => Object.fromEntries(filasAcerca({ version: '1.2.3', base: 'https://g', ...o })).Equipo;
  assert.equal(ac({ enrolError: 'sin llave: TPM ausente' }), 'sin llave: TPM ausente');
  assert.equal(ac({ deviceId: 'd1', enrolError: 'viejo' }), 'activado (d1)');
  assert.equal(ac({}), 'sin activar');
});

function conSecciones(extra = {}) {
  const { doc } = ventana();
  const $ = (id) => doc.getElementById(id);
  const estado = createEstado('https://gateway.defecto');
  estado.osPlatform = 'windows';
  estado.osLabel = 'Debian GNU/Linux 12';
  const avisos = [];
  const setStatus = (k, t) => avisos.push([k, t]);
  const cache = mapa();
  const emitidos = [];
  const platform = {
    emit: (ev, v) => emitidos.push([ev, v]), openExternal: async (u) => emitidos.push(['open', u]),
    cierrePreferencia: async () => 'bandeja', cierrePreferenciaSet: async () => {}, ...extra.platform,
  };
  const ajustes = createAjustes({ doc });
  const tema = createTema({ doc, cache, platform, setStatus });
  let registro = 0;
  registrarSecciones({
    doc, ajustes, estado, store: mapa({ device_id: 'dev-123456789', ...extra.store }), cache, tema, platform, setStatus,
    policyEngine: { version: 4 }, packs: () => ['files'], abrirRegistro: () => { registro += 1; }, ...extra.pantallas,
  });
  return { doc, $, ajustes, avisos, cache, emitidos, estado, registro: () => registro };
}

test('the window registers the sections whose screens exist, in menu order', () => {
  assert.deepEqual(conSecciones().ajustes.secciones, ['general', 'cierre', 'atajos', 'equipo', 'acerca']);
  const pantalla = { render: (c) => { c.textContent = 'pantalla'; }, abrir: (c) => { c.textContent = 'voz'; } };
  const todo = conSecciones({ pantallas: { voz: pantalla, espacios: pantalla, conexiones: pantalla, complementos: pantalla } });
  assert.deepEqual(todo.ajustes.secciones,
    ['general', 'voz', 'espacios', 'conexiones', 'complementos', 'cierre', 'atajos', 'equipo', 'acerca']);
  assert.deepEqual(textos(todo.doc, '#ajustesNav .ajustes-tab'), []);
});

test('the voice screen gets a new container at every showing', async () => {
  const vistos = [];
  const s = conSecciones({ pantallas: { voz: { abrir: (c) => { vistos.push(c); } } } });
  await s.ajustes.abrir('voz');
  await s.ajustes.repintar();
  assert.equal(vistos.length, 2);
  assert.notEqual(vistos[0], vistos[1]);
  assert.equal(s.estado.contenedorVoz, vistos[1]);
});

test('choosing a theme stores it, applies it and repaints the rows', async () => {
  const s = conSecciones();
  await s.ajustes.abrir('general');
  const filas = () => [...s.$('ajustesSec').querySelectorAll('.cfg-tema')];
  assert.deepEqual(filas().map((f) => f.dataset.tema), ['system', 'light', 'dark']);
  assert.ok(filas()[0].classList.contains('actual'));
  filas()[2].querySelector('.cfg-elegir').click();
  await new Promise((r) => setTimeout(r, 0));
  await new Promise((r) => setTimeout(r, 0));
  assert.equal(await s.cache.get('theme'), 'dark');
  assert.equal(s.doc.documentElement.getAttribute('data-theme'), 'dark');
  assert.ok(filas()[2].classList.contains('actual'));
  assert.ok(!filas()[0].classList.contains('actual'));
});

test('a refused close-button choice keeps the stored one checked and warns', async () => {
  const s = conSecciones({ platform: { cierrePreferenciaSet: async () => { throw new Error('valor no admitido'); } } });
  await s.ajustes.abrir('cierre');
  const radios = () => [...s.$('ajustesSec').querySelectorAll('input[name="zova-cierre"]')];
  assert.deepEqual(radios().map((r) => [r.value, r.checked]), [['bandeja', true], ['salir', false]]);
  radios()[1].checked = true;
  radios()[1].dispatchEvent(new s.doc.defaultView.Event('change'));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(radios().map((r) => [r.value, r.checked]), [['bandeja', true], ['salir', false]]);
  assert.deepEqual(s.avisos.at(-1), ['warn', 'No se pudo guardar: valor no admitido']);
});

test('a saved close-button choice says so; a failing read falls back to the tray', async () => {
  const s = conSecciones({ platform: { cierrePreferencia: async () => { throw new Error('x'); } } });
  await s.ajustes.abrir('cierre');
  const radios = [...s.$('ajustesSec').querySelectorAll('input[name="zova-cierre"]')];
  assert.equal(radios[0].checked, true);
  radios[1].checked = true;
  radios[1].dispatchEvent(new s.doc.defaultView.Event('change'));
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(s.avisos.at(-1), ['ok', 'Guardado.']);
});

test('shortcuts, this computer and about paint as text; their buttons act', async () => {
  const s = conSecciones({ store: { enrol_error: '<b>no</b>' } });
  await s.ajustes.abrir('atajos');
  assert.equal(s.$('ajustesSec').querySelector('kbd').textContent, 'Ctrl+Shift+Espacio');
  await s.ajustes.mostrar('equipo');
  assert.deepEqual(textos(s.$('ajustesSec'), '.equipo-dato .hist-meta'),
    ['Debian GNU/Linux 12', 'sí — dev-1234…', 'vigente (versión 4)', 'files']);
  s.$('ajustesSec').querySelector('button').click();
  assert.equal(s.registro(), 1);
  assert.equal(s.ajustes.visible, false);
  await s.ajustes.abrir('acerca');
  assert.deepEqual(textos(s.$('ajustesSec'), '.hist-meta'), ['0.0.0', 'https://gateway.defecto', 'activado (dev-123456789)']);
  s.$('ajustesSec').querySelector('button').click();
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(s.emitidos.at(-1), ['open', 'https://gateway.defecto/manuales/runtime.html']);
});

test('without a tray host the tray choice is unavailable, the X quits and the reason is shown', async () => {
  const motivo = 'Este escritorio no muestra iconos en la bandeja del sistema, así que la X cierra ZOVA del todo.';
  const s = conSecciones({ platform: { bandejaDisponible: async () => ({ disponible: false, motivo }) } });
  await s.ajustes.abrir('cierre');
  const radios = [...s.$('ajustesSec').querySelectorAll('input[name="zova-cierre"]')];
  assert.deepEqual(radios.map((r) => [r.value, r.checked, r.disabled]), [['bandeja', false, true], ['salir', true, false]]);
  assert.equal(s.$('ajustesSec').querySelector('.cfg-motivo').textContent, motivo);
  const con = conSecciones({ platform: { bandejaDisponible: async () => ({ disponible: true, motivo: null }) } });
  await con.ajustes.abrir('cierre');
  assert.deepEqual([...con.$('ajustesSec').querySelectorAll('input[name="zova-cierre"]')].map((r) => [r.checked, r.disabled]), [[true, false], [false, false]]);
  assert.equal(con.$('ajustesSec').querySelector('.cfg-motivo'), null);
});
