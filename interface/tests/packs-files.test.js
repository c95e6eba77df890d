import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  createFilesPack, expandHomePath, resolveInScope, isSensitivePath, sugerirRuta, esGuionEjecutable, classifyError,
  explainOsDenial, globARegExp,
} from '../src/packs/files.js';
import { createFsApi } from '../src/platform/index.js';
import { quitarShell } from './ayuda.js';
import { shellEstricto, discoMemoria, politica, porNombre } from './packs-fixture.js';

const HOME = '/home/ana';
const DOCS = '/home/ana/Documents';
const SCOPES = [DOCS, '/home/ana/Desktop'];

afterEach(() => quitarShell());

// The pack over the real file bridge, whose native calls land on an in-memory disk.
function montar(disco, opciones = {}) {
  const shell = shellEstricto(disco.impl);
  const tools = porNombre(createFilesPack({ fsApi: createFsApi(), scopes: SCOPES, home: HOME, ...opciones }));
  const llamadas = (cmd) => shell.llamadas.filter((c) => c.cmd === cmd).map((c) => c.args);
  return { tools, shell, llamadas };
}

test('paths are made absolute from the home before any check', () => {
  const casos = [
    ['Desktop/informe.txt', HOME, '/home/ana/Desktop/informe.txt'],
    ['~', HOME, '/home/ana'],
    ['~/Documents/a.txt', '/home/ana/', '/home/ana/Documents/a.txt'],
    ['  /tmp//x\\y.txt ', HOME, '/tmp/x/y.txt'],
    ['C:\\Users\\ana\\x.txt', HOME, 'C:/Users/ana/x.txt'],
    ['', HOME, ''],
    ['rel/a', null, 'rel/a'],
  ];
  for (const [p, h, esperado] of casos) assert.equal(expandHomePath(p, h), esperado, p);
});

test('the pack scope refuses traversal and folders that only share a prefix', () => {
  const casos = [
    ['', { ok: false, error: 'Falta la ruta.' }],
    ['~/Documents/../.ssh/id_rsa', { ok: false, error: 'Ruta con travesía (..) no permitida.' }],
    ['~/Documents/x/..', { ok: false, error: 'Ruta con travesía (..) no permitida.' }],
    ['~/Documents2/a.txt', { ok: false, error: 'Fuera del ámbito permitido (/home/ana/Documents, /home/ana/Desktop).' }],
    ['~/Documents', { ok: true, path: DOCS }],
    ['Desktop/a.txt', { ok: true, path: '/home/ana/Desktop/a.txt' }],
  ];
  for (const [p, esperado] of casos) assert.deepEqual(resolveInScope(p, [...SCOPES, ''], HOME), esperado, p);
  assert.deepEqual(resolveInScope('/x/y', [], HOME), { ok: true, path: '/x/y' });
});

test('credential and secret locations are recognised, Linux ones included', () => {
  const sensibles = [
    '/home/ana/.ssh', '/home/ana/.ssh/config', 'C:\\Users\\ana\\.aws\\credentials', '/home/ana/.gnupg/pubring.kbx',
    '/home/ana/.config/gcloud/credentials.db', '/home/ana/proyecto/.env', '/home/ana/proyecto/.ENV.local',
    '/home/ana/id_ed25519.pub', '/home/ana/.kube/config', '/Users/ana/Library/Keychains/login.keychain-db',
    '/home/ana/wallet/key', 'C:/Users/ana/AppData/Roaming/Mozilla/Firefox/x', '/etc/shadow', 'C:/Windows/ntds.dit',
    '/home/ana/.local/share/keyrings/login.keyring', '/home/ana/.password-store/banco.gpg', '/home/ana/.netrc',
    '/home/ana/.docker/config.json', '/home/ana/.mozilla/firefox/perfil/logins.json',
    '/home/ana/.config/google-chrome/Default/Login Data', '/home/ana/.config/chromium', '/home/ana/.pki/nssdb/cert9.db',
  ];
  const comunes = [
    '/home/ana/.envrc', '/home/ana/Documents/environment.txt', '/home/ana/Documents/ssh-notas.txt', '/home/ana/.docker/otro.json',
    '/home/ana/.config/code/settings.json', '/home/ana/shadow.txt', '/home/ana/.local/share/recently-used.xbel', '/home/ana/mozilla.pdf',
  ];
  for (const p of sensibles) assert.equal(isSensitivePath(p), true, p);
  for (const p of comunes) assert.equal(isSensitivePath(p), false, p);
});

test('scripts are recognised by their name or their shebang', () => {
  const guiones = [['a.SH', ''], ['x.py', 'print(1)'], ['x.ps1', ''], ['notas.txt', '  #! /bin/bash\nrm x'], ['n.txt', '#!python']];
  const textos = [['notas.txt', 'hola #!/bin/sh'], ['notas.txt', '#! '], ['informe.md', '# título']];
  for (const [p, c] of guiones) assert.equal(esGuionEjecutable(p, c)?.error_class, 'permission', p + c);
  for (const [p, c] of textos) assert.equal(esGuionEjecutable(p, c), null, p + c);
});

test('errors are classified on their code and words, and a system refusal is explained for Linux', () => {
  const casos = [
    [Object.assign(new Error('x'), { code: 'ENOENT' }), 'not_found'],
    ['No such file or directory (os error 2)', 'not_found'],
    ['el archivo no existe', 'not_found'],
    ['Operation not permitted (os error 1)', 'permission'],
    [Object.assign(new Error('x'), { code: 'EBUSY' }), 'transient'],
    ['Resource temporarily unavailable', 'transient'],
    ['disco lleno', 'environment'],
  ];
  for (const [e, c] of casos) assert.equal(classifyError(e), c, String(e));
  const t = explainOsDenial('Permission denied (os error 13)', '/home/ana/Documents/a.txt');
  assert.match(t, /^El sistema operativo negó el acceso a «\/home\/ana\/Documents\/a\.txt»\. Tu organización SÍ lo autorizó/);
  assert.match(t, /Linux/);
  assert.match(t, /Detalle técnico: Permission denied \(os error 13\)$/);
  assert.doesNotMatch(t, /macOS|Ajustes del Sistema/);
  assert.equal(explainOsDenial(new Error('disco lleno'), 'x'), 'disco lleno');
});

test('a name glob is literal except * and ?, whole-name and case-blind', () => {
  const re = globARegExp(' Captura*.PNG ');
  assert.equal(re.test('captura 1.png'), true);
  assert.equal(re.test('xCaptura.png'), false);
  assert.equal(globARegExp('a.b').test('axb'), false);
  assert.equal(globARegExp('').test('cualquiera'), true);
  assert.equal(sugerirRuta('C:/Users/ana/x.txt', []), null);
});

test('the guard answers policy, scope and sensitive refusals before any native call', async () => {
  const disco = discoMemoria({ archivos: { [DOCS + '/a.txt']: 'hola', [DOCS + '/.env.local']: 'SECRETO=1' } });
  const p = await politica({ packs: { files: 'allow' }, path_scopes: { allow: ['~/Documents'] } });
  const dos = await politica({ packs: { files: 'allow' }, path_scopes: { allow: ['~/Documents', '~/Desktop'] } });
  const sinFiles = await politica({ packs: { web: 'allow' }, path_scopes: { allow: ['~/Documents'] } });
  const casos = [
    // [policy, path, error (regex), class]
    [p, 'C:\\Users\\ana\\Desktop\\x.txt',
      /^«C:\/Users\/ana\/Desktop\/x\.txt» está fuera de lo que tu organización autorizó\. Usa esta ruta: «\/home\/ana\/Documents\/x\.txt»\. Carpetas autorizadas en este equipo: \/home\/ana\/Documents\.$/, 'permission'],
    [p, '~/Desktop/b.txt', /Usa esta ruta: «\/home\/ana\/Documents\/b\.txt»\./, 'permission'],
    [dos, '/mnt/desktop/b.txt', /Usa esta ruta: «\/home\/ana\/Desktop\/b\.txt»\. Carpetas autorizadas en este equipo: \/home\/ana\/Documents, \/home\/ana\/Desktop\.$/, 'permission'],
    [p, '~/Documents/../.bashrc', /está fuera de lo que tu organización autorizó/, 'permission'],
    [null, '~/Documents/../.bashrc', /^Ruta con travesía \(\.\.\) no permitida\.$/, undefined],
    [null, '/etc/hosts', /^Fuera del ámbito permitido/, undefined],
    [sinFiles, '~/Documents/a.txt', /^Tu organización no habilitó el acceso a archivos en este equipo\.$/, 'permission'],
    [p, '~/Documents/.env.local', /^Ruta protegida \(credenciales o secretos\)/, 'permission'],
    [sinFiles, '~/.ssh/id_rsa', /^Ruta protegida/, 'permission'],
  ];
  for (const [pol, path, error, clase] of casos) {
    const { tools, shell } = montar(disco, { policy: pol, scopes: pol === dos ? SCOPES : pol ? [DOCS] : SCOPES });
    const r = await tools['files.read_file'].exec({ path });
    assert.equal(r.ok, false, path);
    assert.match(r.error, error, path);
    assert.equal(r.error_class, clase, path);
    assert.equal(shell.llamadas.length, 0, path);
    quitarShell();
  }
});

test('read_file reads through the bridge with the capped character count', async () => {
  const disco = discoMemoria({ archivos: { [DOCS + '/a.txt']: 'x'.repeat(70000) } });
  const { tools, llamadas } = montar(disco);
  const casos = [[undefined, 20000, 200000], ['mucho', 20000, 200000], [100000, 60000, 240000], [-5, 1, 200000]];
  for (const [max, chars, maxBytes] of casos) {
    const r = await tools['files.read_file'].exec({ path: 'Documents/a.txt', max_chars: max });
    assert.equal(r.ok, true);
    assert.equal(r.path, DOCS + '/a.txt');
    assert.equal(r.text.length, chars, String(max));
    assert.equal(r.truncated, true);
    assert.equal(llamadas('fs_read').at(-1).maxBytes, maxBytes);
  }
});

test('a name with U+202F is found from a plain space, and two folded twins are refused', async () => {
  const real = 'Captura de pantalla 2026-01-05 a las 10.00.00\u202Fa.\u00A0m..png';
  const disco = discoMemoria({
    archivos: { [DOCS + '/' + real]: 'imagen', [DOCS + '/Informe.txt']: 'uno', [DOCS + '/informe.txt ']: 'dos' },
  });
  const { tools } = montar(disco);
  const r = await tools['files.read_file'].exec({ path: DOCS + '/captura de pantalla 2026-01-05 a las 10.00.00 a. m..png' });
  assert.equal(r.ok, true);
  assert.equal(r.path, DOCS + '/' + real);
  assert.equal(r.text, 'imagen');
  const d = await tools['files.read_file'].exec({ path: DOCS + '/INFORME.TXT' });
  assert.deepEqual(d, {
    ok: false, error_class: 'not_found',
    error: '«INFORME.TXT» coincide con 2 archivos distintos en /home/ana/Documents. Usa el nombre exacto tal como lo devolvió files.list_dir.',
  });
});

test('a name that folds onto a protected file is judged again and refused', async () => {
  const disco = discoMemoria({ archivos: { [DOCS + '/.env']: 'CLAVE=1', [DOCS + '/id_rsa']: 'PRIVADA' } });
  for (const [tool, path] of [['files.read_file', DOCS + '/ .env'], ['files.read_file', DOCS + '/ID_RSA\u00A0'], ['files.delete', DOCS + '/.ENV ']]) {
    const { tools, llamadas } = montar(disco);
    const r = await tools[tool].exec({ path });
    assert.equal(r.ok, false, path);
    assert.match(r.error, /^Ruta protegida/, path);
    assert.equal(llamadas('fs_read').length + llamadas('fs_remove').length, 0, path);
    quitarShell();
  }
  assert.equal(disco.existe(DOCS + '/.env'), true);
});

test('write_file refuses scripts and asks before replacing a file the agent did not create', async () => {
  const disco = discoMemoria({ archivos: { [DOCS + '/viejo.txt']: '12345' } });
  const { tools, llamadas } = montar(disco);
  const w = tools['files.write_file'];
  for (const [path, content] of [['Documents/x.py', 'print(1)'], ['Documents/instalar.txt', '#!/bin/sh\necho']]) {
    const r = await w.exec({ path, content });
    assert.equal(r.error_class, 'permission');
    assert.match(r.error, /^No puedes crear guiones ejecutables/);
  }
  assert.equal(llamadas('fs_write').length, 0);
  const ok = await w.exec({ path: 'Documents/nuevo.txt', content: 'año' });
  assert.deepEqual(ok, { ok: true, path: DOCS + '/nuevo.txt', bytes: 4 });
  assert.deepEqual(llamadas('fs_write')[0], { path: DOCS + '/nuevo.txt', content: 'año' });

  const creados = new Set();
  const agente = { ledgerHas: (p) => creados.has(p.toLowerCase()) };
  assert.deepEqual(await w.opts.precheck({ path: '~/Documents/viejo.txt' }, agente), {
    needsConfirm: true, reason: 'El archivo ya existe y no lo creó el agente.', preview: '/home/ana/Documents/viejo.txt (5 bytes)',
  });
  assert.equal(await w.opts.precheck({ path: '~/Documents/otro.txt' }, agente), null);
  creados.add('~/documents/viejo.txt');
  assert.equal(await w.opts.precheck({ path: '~/Documents/VIEJO.txt' }, agente), null);
});

test('move_matching checks every source, not only its folder', async () => {
  const disco = discoMemoria({
    carpetas: ['/home/ana/Desktop'],
    archivos: {
      '/home/ana/.docker/config.json': '{"auths":{}}', '/home/ana/.docker/daemon.json': '{}',
      [DOCS + '/privado.txt']: 'p', [DOCS + '/nota.txt']: 'n', [DOCS + '/.env']: 'S=1', [DOCS + '/sub/x.txt']: 'b',
    },
  });
  // The folder is allowed, one file inside it is not: only the source's own check can tell.
  const p = await politica({
    packs: { files: 'allow' }, path_scopes: { allow: ['~'], deny: ['~/Documents/privado.txt'] },
  });
  const { tools, llamadas } = montar(disco, { scopes: [HOME], policy: p });
  const r = await tools['files.move_matching'].exec({ from_dir: '~/.docker', pattern: '*.json', to_dir: '~/Desktop' });
  assert.equal(r.ok, true);
  assert.deepEqual([r.movidos, r.fallidos, r.ejemplo_movidos], [1, 1, ['daemon.json']]);
  assert.deepEqual(r.detalle_fallidos, [{ path: '/home/ana/.docker/config.json', error: 'Ruta protegida (credenciales o secretos): tu organización no la habilitó.' }]);
  assert.equal(disco.existe('/home/ana/.docker/config.json'), true);

  const d = await tools['files.move_matching'].exec({ from_dir: DOCS, pattern: '*', to_dir: '~/Desktop' });
  assert.deepEqual([d.movidos, d.fallidos, d.ejemplo_movidos], [1, 2, ['nota.txt']]);
  assert.deepEqual(d.detalle_fallidos.map((f) => f.path).sort(), [DOCS + '/.env', DOCS + '/privado.txt']);
  assert.equal(disco.existe(DOCS + '/privado.txt'), true);
  assert.equal(disco.existe(DOCS + '/sub'), true);
  assert.deepEqual(llamadas('fs_move').map((a) => a.path), ['/home/ana/.docker/daemon.json', DOCS + '/nota.txt']);

  const solo = await tools['files.move_matching'].exec({ from_dir: '~/.docker', pattern: 'config.*', to_dir: '~/Desktop' });
  assert.equal(solo.ok, false);
  assert.equal(solo.error_class, 'permission');
  assert.match(solo.error, /^Ruta protegida/);
});

test('move_matching matches case-blind, moves at most 500 and reports what it could not read', async () => {
  const archivos = {};
  for (let i = 0; i < 510; i++) archivos[`${DOCS}/f${i}.pdf`] = 'x';
  archivos[DOCS + '/nota.txt'] = 'y';
  const disco = discoMemoria({ carpetas: ['/home/ana/Desktop'], archivos });
  const { tools, llamadas } = montar(disco);
  const r = await tools['files.move_matching'].exec({ from_dir: DOCS, pattern: '*.PDF', to_dir: '/home/ana/Desktop' });
  assert.equal(r.movidos, 500);
  assert.equal(llamadas('fs_move').length, 500);
  assert.equal(r.ejemplo_movidos.length, 3);
  assert.deepEqual(await tools['files.move_matching'].exec({ from_dir: DOCS, pattern: '*.docx', to_dir: '/home/ana/Desktop' }), {
    ok: false, error: 'Ningún archivo de /home/ana/Documents coincide con «*.docx».', error_class: 'not_found',
  });
  assert.deepEqual(await tools['files.move_matching'].exec({ from_dir: DOCS + '/nada', pattern: '*', to_dir: '/home/ana/Desktop' }), {
    ok: false, error: 'No se pudo leer /home/ana/Documents/nada.', error_class: 'not_found',
  });
});

test('move_many handles the first 200 items and a partial success is a success', async () => {
  const archivos = { [DOCS + '/bueno.txt']: 'x' };
  const disco = discoMemoria({ carpetas: ['/home/ana/Desktop'], archivos, negados: [DOCS + '/bloqueado.txt'] });
  archivos[DOCS + '/bloqueado.txt'] = 'z';
  disco.nodos.set(DOCS + '/bloqueado.txt', { dir: false, text: 'z' });
  const { tools, llamadas } = montar(disco);
  const items = [
    { path: '~/Documents/bueno.txt', to: '~/Desktop/bueno.txt' },
    { path: '~/Documents/bloqueado.txt', to: '~/Desktop/b.txt' },
    { path: '~/Documents/falta.txt', to: '~/Desktop/f.txt' },
    { path: '~/Documents/bueno2.txt', to: '~/.ssh/authorized_keys' },
    ...Array.from({ length: 246 }, (_, i) => ({ path: `~/Documents/n${i}.txt`, to: `~/Desktop/n${i}.txt` })),
  ];
  const r = await tools['files.move_many'].exec({ items });
  assert.equal(r.ok, true);
  assert.equal(r.movidos, 1);
  assert.equal(r.fallidos, 199);
  assert.equal(r.detalle_fallidos.length, 20);
  assert.match(r.detalle_fallidos[0].error, /^El sistema operativo negó el acceso a «~\/Documents\/bloqueado\.txt»/);
  assert.equal(r.detalle_fallidos[1].error, 'No such file or directory (os error 2)');
  assert.match(r.detalle_fallidos[2].error, /^Ruta protegida/);
  assert.equal(llamadas('fs_move').length, 199);
  assert.equal(llamadas('fs_move').some((a) => a.to.includes('.ssh')), false);
  assert.deepEqual(await tools['files.move_many'].exec({ items: [] }), { ok: false, error: 'No se recibió ningún movimiento.' });
  const nada = await tools['files.move_many'].exec({ items: [{ path: '/etc/passwd', to: '~/Desktop/p' }] });
  assert.equal(nada.ok, false);
  assert.match(nada.error, /^Fuera del ámbito permitido/);
});

test('move resolves the source on disk, keeps the new name, and passes the system text on failure', async () => {
  const disco = discoMemoria({ archivos: { [DOCS + '/Foto\u202F1.png']: 'x', [DOCS + '/otra.png']: 'y' }, negados: [DOCS + '/otra.png'] });
  const { tools } = montar(disco);
  assert.deepEqual(await tools['files.move'].exec({ path: 'Documents/foto 1.png', to: 'Desktop/Foto 1.png' }), {
    ok: true, path: DOCS + '/Foto\u202F1.png', to: '/home/ana/Desktop/Foto 1.png',
  });
  assert.deepEqual(await tools['files.move'].exec({ path: 'Documents/otra.png', to: 'Desktop/otra.png' }), {
    ok: false, error: 'Operation not permitted (os error 1)', error_class: 'permission',
  });
  const fuera = await tools['files.move'].exec({ path: 'Desktop/Foto 1.png', to: '~/.ssh/x' });
  assert.match(fuera.error, /^Ruta protegida/);
  const fuente = await tools['files.move'].exec({ path: '/etc/hosts', to: 'Desktop/x' });
  assert.match(fuente.error, /^Fuera del ámbito permitido/);
});

test('list, search and delete answer their shapes; a system refusal is explained and classified', async () => {
  const disco = discoMemoria({
    archivos: { [DOCS + '/a.PDF']: 'x', [DOCS + '/b.txt']: 'y', [DOCS + '/c.pdf/d.txt']: 'z' },
    negados: [DOCS + '/b.txt'],
  });
  const { tools } = montar(disco);
  const l = await tools['files.list_dir'].exec({ path: '~/Documents' });
  assert.equal(l.ok, true);
  assert.deepEqual(l.entries.map((e) => e.name).sort(), ['a.PDF', 'b.txt', 'c.pdf']);
  assert.deepEqual(await tools['files.search'].exec({ path: DOCS, pattern: '*.pdf' }), { ok: true, path: DOCS, matches: [DOCS + '/a.PDF'] });
  assert.deepEqual(await tools['files.delete'].exec({ path: DOCS + '/a.PDF' }), { ok: true, path: DOCS + '/a.PDF', _undo: null });
  const r = await tools['files.delete'].exec({ path: DOCS + '/b.txt' });
  assert.equal(r.error_class, 'permission');
  assert.match(r.error, /^El sistema operativo negó el acceso a «\/home\/ana\/Documents\/b\.txt»/);
  const n = await tools['files.list_dir'].exec({ path: DOCS + '/nada' });
  assert.equal(n.error_class, 'not_found');
});

test('tools are declared with their names, risks and work lines', () => {
  const tools = createFilesPack({ fsApi: {}, scopes: [] });
  assert.deepEqual(tools.map((t) => [t.spec.function.name, t.opts.risk]), [
    ['files.list_dir', 'safe'], ['files.read_file', 'safe'], ['files.search', 'safe'], ['files.write_file', 'overwrite'],
    ['files.move', 'overwrite'], ['files.move_matching', 'overwrite'], ['files.move_many', 'overwrite'], ['files.delete', 'destructive'],
  ]);
  const t = porNombre(tools);
  assert.equal(t['files.move_matching'].opts.describe({ pattern: '*.pdf', from_dir: 'A', to_dir: 'B' }), 'Mover «*.pdf» de A → B');
  assert.equal(t['files.move_many'].opts.describe({ items: [1, 2, 3] }), 'Mover 3 archivos');
  assert.equal(t['files.delete'].opts.describe({ path: 'x' }), 'ELIMINAR x');
  assert.deepEqual(t['files.move_many'].spec.function.parameters.required, ['items']);
  assert.match(t['files.read_file'].spec.function.description, /^Lee el contenido de un archivo del equipo/);
  assert.deepEqual(createFilesPack({ fsApi: null }), []);
});
