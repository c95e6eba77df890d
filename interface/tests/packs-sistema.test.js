import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  createAppsPack, createClipboardPack, createWebPack, createNavegadorPack, createOcrPack, createRagPack, createCamaraPack,
  createCompartirPack, dominioDe,
} from '../src/packs/sistema.js';
import { juzgarApertura, esProgramaPorNombre } from '../src/packs/abridor.js';
import { createPacks, installPacks } from '../src/packs/index.js';
import { createFsApi, createSysApi, createOcrApi, createNavegadorApi, platform, PUENTES } from '../src/platform/index.js';
import { createAgent } from '../src/core/agent.js';
import { createMission } from '../src/core/mission.js';
import { quitarShell, uiGrabadora, exigirComandos } from './ayuda.js';
import { fueraDeContrato } from './formas-nativas.js';
import { shellEstricto, discoMemoria, politica, porNombre } from './packs-fixture.js';

const HOME = '/home/ana';
const DOCS = '/home/ana/Documents';

afterEach(() => quitarShell());

function montarApps({ scopes = [DOCS], policy = null, extra = {} } = {}) {
  const disco = discoMemoria({
    carpetas: [DOCS + '/proyecto'],
    archivos: Object.fromEntries(['informe.pdf', 'instalar.sh', 'juego.AppImage', 'lanzador.desktop', 'app.jar', 'setup.run',
      'firmware.bin', 'script.py', 'x.PS1', '.env'].map((n) => [DOCS + '/' + n, 'x'])),
  });
  const shell = shellEstricto({ ...disco.impl, open_external: null, active_app_context: { app: 'Terminal', title: 'ana@pc' }, ...extra });
  const tools = porNombre(createAppsPack({ sysApi: createSysApi(), fsApi: createFsApi(), scopes, home: HOME, policy }));
  return { tools, abiertos: () => shell.llamadas.filter((c) => c.cmd === 'open_external').map((c) => c.args.url) };
}

test('apps.open hands the opener only web and mail addresses or existing files in scope that are not programs', async () => {
  const casos = [
    // [path, opened as, error (regex), class]
    ['https://ejemplo.com/a?b=1', 'https://ejemplo.com/a?b=1'],
    ['HTTP://Ejemplo.com', 'HTTP://Ejemplo.com'],
    ['mailto:ana@ejemplo.com', 'mailto:ana@ejemplo.com'],
    ['~/Documents/informe.pdf', DOCS + '/informe.pdf'],
    ['Documents/proyecto', DOCS + '/proyecto'],
    ['file:///etc/passwd', null, /^Solo se pueden abrir direcciones http, https o mailto/, 'permission'],
    ['javascript:alert(1)', null, /^Solo se pueden abrir/, 'permission'],
    ['ftp://ejemplo.com/x', null, /^Solo se pueden abrir/, 'permission'],
    ['smb://servidor/recurso', null, /^Solo se pueden abrir/, 'permission'],
    ['https://', null, /^Solo se pueden abrir/, 'permission'],
    ['https:ejemplo.com', null, /^Solo se pueden abrir/, 'permission'],
    ['https://ejemplo.com/a b', null, /^Solo se pueden abrir/, 'permission'],
    ['mailto:', null, /^Solo se pueden abrir/, 'permission'],
    ['', null, /^Solo se pueden abrir/, 'permission'],
    ['/usr/bin/gnome-terminal', null, /^Fuera del ámbito permitido/, 'permission'],
    ['~/Documents/../.bashrc', null, /^Ruta con travesía/, 'permission'],
    ['~/Documents/.env', null, /^Ruta protegida/, 'permission'],
    ['~/Documents/falta.pdf', null, /^«\/home\/ana\/Documents\/falta\.pdf» no existe en este equipo\.$/, 'not_found'],
    ...['instalar.sh', 'juego.AppImage', 'lanzador.desktop', 'app.jar', 'setup.run', 'firmware.bin', 'script.py', 'x.PS1']
      .map((n) => [`~/Documents/${n}`, null, new RegExp(`^«/home/ana/Documents/${n.replace('.', '\\.')}» es un programa o un guion ejecutable: ZOVA no lo abre\\.$`), 'permission']),
  ];
  for (const [path, abierto, error, clase] of casos) {
    const { tools, abiertos } = montarApps();
    const r = await tools['apps.open'].exec({ path });
    if (abierto) {
      assert.deepEqual(r, { ok: true, path: abierto }, path);
      assert.deepEqual(abiertos(), [abierto], path);
    } else {
      assert.equal(r.ok, false, path);
      assert.match(r.error, error, path);
      assert.equal(r.error_class, clase, path);
      assert.deepEqual(abiertos(), [], path);
    }
    quitarShell();
  }
});

test('without scopes the opener takes addresses only; a policy bounds paths by its own folders', async () => {
  const sin = montarApps({ scopes: [] });
  assert.equal((await sin.tools['apps.open'].exec({ path: DOCS + '/informe.pdf' })).ok, false);
  assert.equal((await sin.tools['apps.open'].exec({ path: 'https://ejemplo.com' })).ok, true);
  quitarShell();
  const p = await politica({ packs: { apps: 'allow' }, path_scopes: { allow: ['~/Documents/proyecto'] } });
  const con = montarApps({ scopes: [], policy: p });
  const fuera = await con.tools['apps.open'].exec({ path: DOCS + '/informe.pdf' });
  assert.equal(fuera.error_class, 'permission');
  assert.match(fuera.error, /está fuera de lo que tu organización autorizó/);
  assert.deepEqual(await con.tools['apps.open'].exec({ path: DOCS + '/proyecto' }), { ok: true, path: DOCS + '/proyecto' });
  // Without a way to check the disk, a path is not opened.
  const j = await juzgarApertura(DOCS + '/informe.pdf', { scopes: [DOCS], home: HOME });
  assert.equal(j.ok, false);
  assert.equal(j.error_class, 'environment');
  assert.equal(esProgramaPorNombre('/x/Lanzador.DESKTOP'), true);
  assert.equal(esProgramaPorNombre('/x/informe.pdf'), false);
});

test('apps: the opener is confirmed with its target, the front app is reported, bridge failures are environment', async () => {
  const { tools } = montarApps({ extra: { open_external: () => { throw 'xdg-open falló'; } } });
  assert.deepEqual(await tools['apps.active_context'].exec({}), { ok: true, app: 'Terminal', title: 'ana@pc' });
  assert.deepEqual(await tools['apps.open'].exec({ path: 'https://ejemplo.com' }), { ok: false, error: 'xdg-open falló', error_class: 'environment' });
  const o = tools['apps.open'].opts;
  assert.equal(o.risk, 'overwrite');
  assert.equal(o.describe({ path: 'https://a.b' }), 'Abrir https://a.b');
  assert.equal((await o.precheck({ path: '~/Documents/informe.pdf' })).preview, '~/Documents/informe.pdf');
});

test('clipboard reads and writes through the system bridge; chars counts characters', async () => {
  const shell = shellEstricto({ clipboard_read: 'copiado', clipboard_write: null });
  const t = porNombre(createClipboardPack({ sysApi: createSysApi() }));
  assert.deepEqual(await t['clipboard.read'].exec({}), { ok: true, text: 'copiado' });
  assert.deepEqual(await t['clipboard.write'].exec({ text: 'año 😀' }), { ok: true, chars: 5 });
  assert.deepEqual(await t['clipboard.write'].exec({}), { ok: true, chars: 0 });
  assert.deepEqual(shell.llamadas.map((c) => c.args), [{}, { text: 'año 😀' }, { text: '' }]);
  assert.deepEqual([t['clipboard.read'].opts.risk, t['clipboard.write'].opts.risk], ['sensitive', 'overwrite']);
});

test('dominioDe answers the host alone, in lower case', () => {
  const casos = [
    ['https://usuario:clave@Ejemplo.COM:8443/ruta?q=1#x', 'ejemplo.com'],
    ['http://[::1]:8080/x', '::1'],
    ['  https://a.b.org?x ', 'a.b.org'],
    ['http://h@evil.com@bueno.com/', 'bueno.com'],
    ['ejemplo.com/ruta', ''],
    ['', ''],
  ];
  for (const [u, d] of casos) assert.equal(dominioDe(u), d, u);
});

test('web.fetch refuses before any request and classifies the native failures', async () => {
  const respuesta = {
    ok: true, url: 'https://docs.ejemplo.com/a', redirigido: false, titulo: 'A', tipo: 'text/html', texto: 'hola', caracteres: 4, truncado: false,
  };
  let siguiente = () => respuesta;
  const shell = shellEstricto({ web_fetch: (a) => siguiente(a) });
  const p = await politica({ packs: { web: 'allow' }, outbound: { domains_allow: ['*.ejemplo.com'], domains_deny: ['*'] } });
  const f = porNombre(createWebPack({ webApi: platform.web, policy: p }))['web.fetch'];
  assert.deepEqual(await f.exec({ url: 'ejemplo.com' }), {
    ok: false, error: 'Esa no es una dirección web completa (falta http:// o https://).', error_class: 'not_found',
  });
  assert.deepEqual(await f.exec({ url: 'https://otro.org/x' }), {
    ok: false, error_class: 'permission',
    error: 'Tu organización no autoriza salir hacia «otro.org». Pídeselo a quien administra la política de tu equipo.',
  });
  assert.equal(shell.llamadas.length, 0);
  assert.deepEqual(await f.exec({ url: 'https://docs.ejemplo.com/a', max_bytes: 5000 }), respuesta);
  assert.deepEqual(shell.llamadas[0].args, { url: 'https://docs.ejemplo.com/a', maxBytes: 5000 });
  const casos = [
    [() => { throw 'el sitio respondió 404'; }, { ok: false, error: 'el sitio respondió 404', error_class: 'environment' }],
    [() => fueraDeContrato({ ok: false, error: 'HTTP 404' }), { ok: false, error: 'HTTP 404', error_class: 'environment' }],
    [() => fueraDeContrato(null), { ok: false, error: 'No se pudo consultar la página.', error_class: 'environment' }],
    [() => { throw 'La dirección es interna de tu red y no se consulta.'; }, { ok: false, error: 'La dirección es interna de tu red y no se consulta.', error_class: 'permission' }],
    [() => { throw 'tiempo de espera agotado'; }, { ok: false, error: 'tiempo de espera agotado', error_class: 'environment' }],
  ];
  await f.exec({ url: 'https://docs.ejemplo.com/a', max_bytes: '9' });
  assert.deepEqual(shell.llamadas[1].args, { url: 'https://docs.ejemplo.com/a', maxBytes: null });
  for (const [nativo, esperado] of casos) {
    siguiente = nativo;
    assert.deepEqual(await f.exec({ url: 'https://docs.ejemplo.com/b' }), esperado);
  }
  assert.equal(f.opts.describe({ url: 'https://Docs.Ejemplo.com/x' }), 'Consultar docs.ejemplo.com');
  assert.equal(f.opts.describe({}), 'Consultar una página web');
});

const CLAVE = 'Contraseña-Secreta-91';

test('the portal credential reaches the native call and nothing else: result, chat, work line, ledger', async () => {
  exigirComandos(...PUENTES.navegador);
  const shell = shellEstricto({
    navegador_consultar: (a) => (a.receta.portal_nombre === 'SII'
      ? { cierre_confirmado: true, datos: { saldo: 10, eco: `login con ${CLAVE}`, token: 'tok-abcdef' }, ok: true, sesion_cerrada: 'ruta' }
      : Promise.reject(`falló el login de usuario ana con clave ${CLAVE}`)),
  });
  const credencial = { usuario: 'ana', password: CLAVE };
  const agent = createAgent({});
  installPacks(agent, createNavegadorPack({ navegadorApi: createNavegadorApi() }));
  const eventos = [];
  const ui = uiGrabadora();
  const mission = createMission({ agent, ui, ledger: { record: async (e) => { eventos.push(e); } } });
  const ok = await mission.execute({ id: 'c1', name: 'navegador.consultar', arguments: { receta: { portal_nombre: 'SII' }, credencial } });
  const mal = await mission.execute({ id: 'c2', name: 'navegador.consultar', arguments: { receta: { portal_nombre: 'Banco' }, credencial } });
  assert.deepEqual(shell.llamadas.map((c) => c.args.credencial), [credencial, credencial]);
  assert.equal(ok.result.ok, true);
  assert.equal(ok.result.datos.saldo, 10);
  assert.equal(mal.result.ok, false);
  assert.equal(mal.error_class, 'environment');
  const ui2 = uiGrabadora();
  const agente2 = createAgent({ ui: ui2 });
  installPacks(agente2, createNavegadorPack({ navegadorApi: createNavegadorApi() }));
  const local = await agente2.runToolCall({ id: 'c3', function: { name: 'navegador.consultar', arguments: JSON.stringify({ receta: { portal_nombre: 'Banco' }, credencial }) } });
  const visto = JSON.stringify([ok, mal, eventos, ui.llamadas, ui2.llamadas, local]);
  assert.equal(visto.includes(CLAVE), false);
  assert.equal(visto.includes('tok-abcdef'), false);
  assert.match(visto, /Consultar SII en tu equipo/);
});

// The native command fails with a text; an answer that is not ok never comes from it, and is still a failure here.
test('navegador.consultar turns an answer that is not ok into a tool failure without keeping anything', async () => {
  exigirComandos(...PUENTES.navegador);
  let nativo = () => fueraDeContrato({ ok: false });
  shellEstricto({ navegador_consultar: () => nativo() });
  const t = porNombre(createNavegadorPack({ navegadorApi: createNavegadorApi() }))['navegador.consultar'];
  assert.deepEqual(await t.exec({ receta: {}, credencial: {} }), {
    ok: false, error: 'No se pudo completar la consulta en el navegador.', error_class: 'environment',
  });
  nativo = () => fueraDeContrato({ ok: false, error: 'captcha' });
  assert.deepEqual(await t.exec({ receta: {}, credencial: {} }), { ok: false, error: 'captcha', error_class: 'environment' });
  assert.equal(t.opts.risk, 'outbound');
  assert.equal(t.opts.describe({}), 'Consultar un portal en tu equipo');
  assert.deepEqual(t.spec.function.parameters.required, ['receta', 'credencial']);
});

test('ocr reads through the recognition bridge with the forced flag and page count', async () => {
  exigirComandos(...PUENTES.ocr);
  let nativo = () => ({ procedencia: 'ocr-local', paginas: 2, pages: [{ page: 1, text: 'uno' }, { page: 2, text: 'dos!' }], text: 'uno\ndos' });
  const shell = shellEstricto({ doc_ocr: () => nativo(), doc_ocr_estado: () => nativo() });
  const t = porNombre(createOcrPack({ ocrApi: createOcrApi() }));
  const r = await t['ocr.read_pdf'].exec({ path: DOCS + '/a.pdf' });
  assert.deepEqual(r, {
    ok: true, procedencia: 'ocr-local',
    aviso: 'Texto obtenido por OCR del equipo: puede tener errores de lectura. Verifica cifras y nombres propios contra el original.',
    paginas: 2, pages: [{ page: 1, chars: 3 }, { page: 2, chars: 4 }], text: 'uno\ndos', path: DOCS + '/a.pdf',
  });
  await t['ocr.read_pdf'].exec({ path: 'b.pdf', pages: 3.7 });
  await t['ocr.read_image'].exec({ path: 'c.png' });
  assert.deepEqual(shell.llamadas.map((c) => c.args), [
    { path: DOCS + '/a.pdf', op: 'pdf', forzarOcr: true, paginas: 0 },
    { path: 'b.pdf', op: 'pdf', forzarOcr: true, paginas: 3 },
    { path: 'c.png', op: 'imagen', forzarOcr: false, paginas: 0 },
  ]);
  nativo = () => { throw 'motor ausente'; };
  assert.deepEqual(await t['ocr.read_image'].exec({ path: 'c.png' }), {
    ok: false, error_class: 'environment', error: 'El OCR del equipo no pudo leer el documento: motor ausente',
  });
  assert.deepEqual(await t['ocr.status'].exec({}), {
    ok: true, disponible: false, motor: null, idiomas: [], detalle: 'no se pudo consultar el OCR del equipo: motor ausente',
  });
  nativo = () => ({ disponible: true, motor: 'Tesseract 5.3.0', idiomas: ['spa', 'eng'], detalle: null });
  assert.deepEqual(await t['ocr.status'].exec({}), { ok: true, disponible: true, motor: 'Tesseract 5.3.0', idiomas: ['spa', 'eng'], detalle: null });
  assert.deepEqual(createOcrPack({ ocrApi: null }), []);
});

function syncFalso({ espacios, fallan = [], fragmentos = {}, archivos = {} }) {
  const llamadas = [];
  return {
    llamadas,
    estado: async () => ({ ultima: null, corriendo: false, espacios, sonda: null }),
    async buscar(servidor, id, consulta, opciones) {
      llamadas.push([servidor, id, consulta, opciones]);
      if (fallan.includes(id)) throw new Error('la licencia del Espacio venció');
      return { fragmentos: fragmentos[id] || [], total_local: 0 };
    },
    async abrir(servidor, id, file) {
      if (file === 'roto') throw new Error('llave ausente');
      return archivos[file] ?? null;
    },
  };
}

const ESPACIOS = [
  { id: 'a', nombre: 'Legal', trozos: 10, estado: 'listo' },
  { id: 'b', nombre: 'RR.HH.', trozos: 5, estado: 'listo' },
  { id: 'c', nombre: 'Ventas', trozos: 7, estado: 'listo' },
  { id: 'd', nombre: 'Copiando', trozos: 0, estado: 'sincronizando' },
];
const muchos = (id, n) => Array.from({ length: n }, (_, i) => ({ text: id + i, file: 'f', score: (n - i) / 100 }));

test('rag.buscar keeps the best fragments within 1..12, and one failing space does not stop the others', async () => {
  const sync = syncFalso({ espacios: ESPACIOS, fallan: ['b'], fragmentos: { a: muchos('a', 10), c: [{ text: 'mejor', score: 0.9 }, { text: 'sin' }] } });
  const t = porNombre(createRagPack({ sync, servidor: () => 'https://gw.ejemplo.com' }))['rag.buscar'];
  const casos = [[50, 12], [0, 6], [undefined, 6], [-3, 1], [3, 3]];
  for (const [k, n] of casos) {
    const r = await t.exec({ consulta: 'vacaciones', k });
    assert.equal(r.ok, true);
    assert.equal(r.fragmentos.length, n, String(k));
    assert.equal(r.origen, 'copia local de este equipo');
    assert.deepEqual(r.no_disponibles, [{ espacio_id: 'b', espacio: 'RR.HH.', no_disponible: 'la licencia del Espacio venció' }]);
  }
  const r = await t.exec({ consulta: 'vacaciones', k: 50 });
  assert.deepEqual(r.fragmentos[0], { text: 'mejor', score: 0.9, espacio_id: 'c', espacio: 'Ventas' });
  assert.equal(r.fragmentos.at(-1).text, 'sin');
  assert.deepEqual(sync.llamadas[0], ['https://gw.ejemplo.com', 'a', 'vacaciones', { k: 50 }]);
  assert.equal(sync.llamadas.some((l) => l[1] === 'd'), false);
  assert.equal(t.opts.describe({ consulta: 'x'.repeat(80) }), 'Buscar «' + 'x'.repeat(60) + '» en los Espacios de este equipo');
});

test('every local-index answer carries ok and, on failure, its error class', async () => {
  const vacio = syncFalso({ espacios: [] });
  const lleno = syncFalso({ espacios: ESPACIOS, fallan: ['a', 'b', 'c'], archivos: { f1: 'QUJD' } });
  const sinPasajes = syncFalso({ espacios: ESPACIOS.slice(0, 1) });
  const t = (sync) => porNombre(createRagPack({ sync, servidor: 'https://gw' }));
  const casos = [
    [t(vacio)['rag.espacios'], {}, { ok: true, espacios: [], nota: 'No hay Espacios copiados en este equipo. Se pueden consultar con conexión, o activarse desde Ajustes → Espacios.' }],
    [t(lleno)['rag.espacios'], {}, { ok: true, espacios: [{ id: 'a', nombre: 'Legal', fragmentos: 10 }, { id: 'b', nombre: 'RR.HH.', fragmentos: 5 }, { id: 'c', nombre: 'Ventas', fragmentos: 7 }] }],
    [t(vacio)['rag.buscar'], { consulta: 'x' }, { ok: false, error: 'No hay Espacios copiados en este equipo.', error_class: 'not_found' }],
    [t(lleno)['rag.buscar'], { consulta: 'x', espacio_id: 'd' }, { ok: false, error: 'Ese Espacio no está copiado en este equipo. Puedes consultarlo con conexión, o activarlo desde Ajustes → Espacios.', error_class: 'not_found' }],
    [t(sinPasajes)['rag.buscar'], { consulta: 'x', espacio_id: 'a' }, { ok: true, fragmentos: [], origen: 'copia local de este equipo', nota: 'Ningún pasaje de los Espacios copiados se parece lo bastante a la consulta. No inventes: dilo, y ofrece buscar con conexión.' }],
    [t(lleno)['rag.abrir'], { espacio_id: 'a', file_id: 'f1' }, { ok: true, contenido_b64: 'QUJD', origen: 'copia local de este equipo' }],
    [t(lleno)['rag.abrir'], { espacio_id: 'a', file_id: 'f2' }, { ok: false, error: 'Ese archivo no está copiado en este equipo. Con conexión se puede descargar.', error_class: 'not_found' }],
    [t(lleno)['rag.abrir'], { espacio_id: 'a', file_id: 'roto' }, { ok: false, error: 'llave ausente', error_class: 'environment' }],
  ];
  for (const [tool, args, esperado] of casos) assert.deepEqual(await tool.exec(args), esperado, tool.spec.function.name + JSON.stringify(args));
  // Nothing could be searched: a failure, not "no passage resembles the query".
  const todos = await t(lleno)['rag.buscar'].exec({ consulta: 'x' });
  assert.equal(todos.ok, false);
  assert.equal(todos.error_class, 'environment');
  assert.equal(todos.error, 'No se pudo buscar en ningún Espacio de este equipo: la licencia del Espacio venció');
  assert.equal(todos.no_disponibles.length, 3);
});

test('compartir refuses paths outside the scopes and private files inside them with one text', async () => {
  const compartidos = [];
  let respuesta = { ok: true };
  const api = { compartir: async (p) => { compartidos.push(p); return respuesta; } };
  const t = porNombre(createCompartirPack({ documentoApi: api, scopes: [DOCS], home: HOME }))['compartir.archivo'];
  const fuera = { ok: false, error_class: 'permission', error: 'Esa ruta está fuera de las carpetas permitidas de este equipo.' };
  for (const path of ['/etc/passwd', '~/Documents/.ssh/id_rsa', '~/Documents/id_ed25519', '~/Documents/../x', '']) {
    assert.deepEqual(await t.exec({ path }), fuera, path);
  }
  assert.deepEqual(await t.exec({ path: 'Documents/informe.docx' }), {
    ok: true, hecho_en: 'equipo', abierto: true, path: DOCS + '/informe.docx', aviso: 'Se abrió la hoja de compartir del teléfono. Elige a dónde va.',
  });
  respuesta = {};
  assert.deepEqual(await t.exec({ path: 'Documents/a' }), { ok: false, error_class: 'environment', error: 'No se pudo abrir la hoja de compartir: sin detalle' });
  assert.deepEqual(compartidos, [DOCS + '/informe.docx', DOCS + '/a']);
  const p = await politica({ packs: { files: 'allow' } });
  const negado = porNombre(createCompartirPack({ documentoApi: api, policy: p, scopes: [DOCS], home: HOME }))['compartir.archivo'];
  assert.deepEqual(await negado.exec({ path: 'Documents/a' }), { ok: false, error_class: 'permission', error: 'Tu organización no habilitó compartir desde este equipo.' });
});

test('camara.documento: the person takes the picture or the call says so', async () => {
  let respuesta = { texto: 'FACTURA 12', archivo: '/tmp/f.jpg' };
  const motivos = [];
  const api = { capturar: async (m) => { motivos.push(m); return respuesta; } };
  const t = porNombre(createCamaraPack({ camaraApi: api }))['camara.documento'];
  assert.deepEqual(await t.exec({ motivo: 'la factura'.padEnd(200, '.') }), {
    ok: true, texto: 'FACTURA 12', procedencia: 'ocr-local', aviso: 'Texto leído por el OCR del teléfono: puede traer erratas.', archivo: '/tmp/f.jpg',
  });
  assert.equal(motivos[0].length, 120);
  respuesta = { archivo: null };
  assert.equal((await t.exec({ motivo: 'x' })).aviso, 'No se pudo leer texto en la foto.');
  respuesta = null;
  assert.deepEqual(await t.exec({ motivo: 'x' }), { ok: false, error: 'la persona no tomó la foto', error_class: 'user_abort' });
  const p = await politica({ packs: { files: 'allow' } });
  const negado = porNombre(createCamaraPack({ camaraApi: api, policy: p }))['camara.documento'];
  assert.deepEqual(await negado.exec({ motivo: 'x' }), { ok: false, error: 'la cámara no está habilitada en este equipo', error_class: 'permission' });
});

test('the registry builds the system packs from their bridges and the policy', async () => {
  const p = await politica({ packs: { files: 'allow', apps: 'allow', web: 'allow', rag: 'allow', ocr: 'deny' } });
  const puentes = { fsApi: {}, sysApi: {}, webApi: {}, navegadorApi: {}, ocrApi: { leer: async () => ({}) }, ragSync: syncFalso({ espacios: [] }) };
  const nombres = createPacks({ ...puentes, policy: p, home: HOME, scopes: [DOCS] }).map((t) => t.spec.function.name);
  assert.deepEqual(nombres.filter((n) => !n.startsWith('files.')), ['apps.active_context', 'apps.open', 'web.fetch', 'rag.espacios', 'rag.buscar', 'rag.abrir']);
  const movil = createPacks({ ...puentes, clase: 'movil', camaraApi: {}, documentoApi: {} }).map((t) => t.opts.pack);
  assert.equal(movil.includes('apps'), false);
  assert.equal(movil.includes('camara') && movil.includes('compartir') && movil.includes('ocr'), true);
});
