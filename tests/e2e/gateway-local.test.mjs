// The local gateway of the README's run command, driven by the interface's own client (gateway client,
// mission client, agent and tool packs): every suggestion of the empty state walks its own road, what was
// said reaches the history, a second run keeps the device, the session and the conversations, and no other
// local user can steer it.
//   ZOVA_LISTA_COMANDOS (the native command list) and ZOVA_INVOCAR (zova-invocar) come from the build.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import crypto from 'node:crypto';
import net from 'node:net';
import { execFile, execFileSync, spawn } from 'node:child_process';
import { createTransport, SessionExpired } from '../../interface/src/core/transport.js';
import { createAgent } from '../../interface/src/core/agent.js';
import { createMission } from '../../interface/src/core/mission.js';
import { createFilesPack } from '../../interface/src/packs/files.js';
import { createOoxmlPack } from '../../interface/src/packs/ooxml.js';
import { installPacks } from '../../interface/src/packs/index.js';
import { createFsApi, createOoxmlApi } from '../../interface/src/platform/index.js';
import { ideasPara } from '../../interface/src/ui/chat/vacio.js';
import { instalarShell, quitarShell, storeMemoria, uiGrabadora } from '../../interface/tests/ayuda.js';
import { informe } from '../../interface/tests/nativo-falso.js';
import { discoMemoria } from '../../interface/tests/packs-fixture.js';
import { crearGatewayLocal, estadoDe, guardarEstado, leerEstado, personaDe, PERSONA, PUERTO_OCUPADO } from './gateway-local.mjs';
import { guionPara, planDeEscritorio, enumerar, INDICE } from './guiones-local.mjs';

const AQUI = path.dirname(new URL(import.meta.url).pathname);
const INVOCAR = process.env.ZOVA_INVOCAR || path.join(AQUI, '../../build/zova-invocar');
const TMP = fs.mkdtempSync(path.join(os.tmpdir(), 'zova-gwlocal-'));
const HOME = path.join(TMP, 'home');
const LLAVE = path.join(TMP, 'politica.pem');

before(() => {
  const { privateKey } = crypto.generateKeyPairSync('ed25519');
  fs.writeFileSync(LLAVE, privateKey.export({ format: 'pem', type: 'pkcs8' }));
});
after(() => fs.rmSync(TMP, { recursive: true, force: true }));
afterEach(() => quitarShell());

// Every suggestion the desktop's empty state can show, whatever the device declares.
const IDEAS = [...new Set([['files'], ['office'], []].flatMap((p) => ideasPara(p, 'escritorio').map(([t]) => t)))];

// A person's client against the gateway: signed in, with the real agent, mission client and packs; the native
// file commands on an in-memory disk that renames as the system does, the document commands on `nativo`.
async function cliente(gw, { disco = discoMemoria(), nativo = {}, confirmar = [], home = HOME } = {}) {
  const mover = disco.impl.fs_move;
  const padre = (p) => p.slice(0, p.lastIndexOf('/'));
  const impl = {
    ...disco.impl,
    fs_move: (a) => {
      // rename(2): the destination's folder must exist already.
      if (!(disco.nodos.get(padre(a.to)) || {}).dir) throw 'No such file or directory (os error 2)';
      return mover(a);
    },
    ...nativo,
  };
  instalarShell(impl);
  const store = storeMemoria();
  const transport = createTransport({ baseUrl: gw.url, store });
  await transport.login(gw.persona.correo, gw.persona.clave, async () => gw.persona.codigo);
  const ui = uiGrabadora({ confirmar });
  const agent = createAgent({ transport, ui, store });
  const scopes = [`${home}/Documents`, `${home}/Desktop`];
  installPacks(agent, [
    ...createFilesPack({ fsApi: createFsApi(), scopes, home }),
    ...createOoxmlPack({ ooxmlApi: createOoxmlApi(), fsApi: createFsApi(), scopes, home }),
  ]);
  const mission = createMission({ transport, agent, ui, getDevice: () => 'dev-1' });
  return { transport, store, ui, mission, disco };
}

const gateway = (o = {}) => crearGatewayLocal({ tls: null, llave: LLAVE, ...o });
const llamadasDe = (ui) => ui.de('action').map(([, desc, linea]) => [desc, linea.estado && linea.estado[0]]);

test('every suggestion of the empty state has a road of its own, not the Documents listing', () => {
  assert.equal(IDEAS.length, 5, IDEAS.join(' | '));
  const guiones = IDEAS.map(guionPara);
  assert.ok(!guiones.includes('documentos'), JSON.stringify(guiones));
  assert.equal(new Set(guiones).size, IDEAS.length, JSON.stringify(guiones));
  assert.equal(guionPara('¿Qué hay en mis documentos?'), 'documentos');
});

test('each suggestion asks this device for the tools it names, and the answer tells what they did', async () => {
  const docs = `${HOME}/Documents`;
  const nativo = Object.fromEntries(['docx', 'xlsx', 'pptx'].map((f) => [`ooxml_${f}`, (a) => informe(a.path, f)]));
  const casos = [
    [/Word y el cuadro de cobro en Excel/, ['Crear documento Word ~/Documents/Propuesta comercial.docx', 'Crear libro Excel ~/Documents/Cuadro de cobro.xlsx'],
      `Listo: te dejé la propuesta en ${docs}/Propuesta comercial.docx y el cuadro de cobro en ${docs}/Cuadro de cobro.xlsx.`],
    [/presentación de 8 diapositivas/, ['Crear presentación ~/Documents/Presentación de servicios.pptx'],
      `Listo: la presentación de 8 diapositivas (portada incluida) está en ${docs}/Presentación de servicios.pptx.`],
    [/informes de este trimestre/, ['Buscar *informe* en ~/Documents', `Leer ${docs}/informe-enero.txt`],
      'Encontré 1 informe en tus documentos.\n\n- informe-enero.txt: Ventas de enero: 120 unidades.'],
    [/Cuéntame qué puedes hacer/, [], /^En este equipo puedo ver y ordenar tus archivos/],
    [/^¿Qué hay/, ['Listar ~/Documents'], 'En tu carpeta Documentos hay 1 elemento: informe-enero.txt.'],
  ];
  const gw = await gateway();
  try {
    for (const [idea, acciones, respuesta] of casos) {
      const pregunta = IDEAS.find((t) => idea.test(t)) || '¿Qué hay en mis documentos?';
      const disco = discoMemoria({ archivos: { [`${docs}/informe-enero.txt`]: 'Ventas de enero: 120 unidades.\nMás líneas.' } });
      const c = await cliente(gw, { disco, nativo });
      const r = await c.mission.send(pregunta);
      assert.equal(r.ok, true, `${pregunta}: ${r.error}`);
      assert.deepEqual(llamadasDe(c.ui), acciones.map((a) => [a, 'ok']), pregunta);
      if (respuesta instanceof RegExp) assert.match(r.text, respuesta, pregunta);
      else assert.equal(r.text, respuesta, pregunta);
      quitarShell();
    }
  } finally {
    await gw.cerrar();
  }
});

test('organising the desktop asks first, makes the missing folders and moves only the files it knows', async () => {
  const esc = `${HOME}/Desktop`;
  const archivos = {
    [`${esc}/factura.pdf`]: 'x', [`${esc}/foto.png`]: 'x', [`${esc}/acta.docx`]: 'x', [`${esc}/lanzador.desktop`]: 'x',
    [`${esc}/.oculto.pdf`]: 'x', [`${esc}/PDF/viejo.pdf`]: 'x',
  };
  const gw = await gateway();
  try {
    // Refused: nothing moves.
    const no = await cliente(gw, { disco: discoMemoria({ archivos }), confirmar: [{ ok: false }] });
    const antes = [...no.disco.nodos.keys()].sort();
    const r0 = await no.mission.send(IDEAS.find((t) => /escritorio/.test(t)));
    assert.equal(r0.text, 'De acuerdo: no moví nada de tu escritorio.');
    assert.equal(no.ui.de('confirm')[0][1].desc, 'Mover 3 archivos del escritorio a carpetas por tipo: PDF (1), Documentos (1), Imágenes (1)');
    assert.deepEqual([...no.disco.nodos.keys()].sort(), antes);
    quitarShell();

    const si = await cliente(gw, { disco: discoMemoria({ archivos }), confirmar: [{ ok: true }] });
    const r = await si.mission.send(IDEAS.find((t) => /escritorio/.test(t)));
    assert.equal(r.text, 'Ordené tu escritorio: moví 3 archivos a PDF, Documentos e Imágenes.');
    for (const p of ['PDF/factura.pdf', 'Documentos/acta.docx', 'Imágenes/foto.png', 'lanzador.desktop', '.oculto.pdf', 'PDF/viejo.pdf']) {
      assert.ok(si.disco.existe(`${esc}/${p}`), p);
    }
    for (const p of ['factura.pdf', 'acta.docx', 'foto.png']) assert.ok(!si.disco.existe(`${esc}/${p}`), p);
    // The folders that were missing got their index; the one that existed was left as it was.
    assert.match(si.disco.nodos.get(`${esc}/Imágenes/${INDICE}`).text, /^Archivos que ZOVA ordenó aquí el \d{4}-\d\d-\d\d:\n- foto\.png\n$/);
    assert.ok(si.disco.existe(`${esc}/Documentos/${INDICE}`));
    assert.ok(!si.disco.existe(`${esc}/PDF/${INDICE}`));
  } finally {
    await gw.cerrar();
  }
});

test('the desktop plan groups loose files by kind in a fixed order and leaves the rest alone', () => {
  const casos = [
    [[], []],
    [[{ name: 'a.PDF' }, { name: 'b.tar.gz' }, { name: 'sin-extension' }, { name: '.x.png' }, { name: 'Fotos', dir: true }, { name: 'c.xyz' }],
      [['PDF', ['a.PDF'], false], ['Comprimidos', ['b.tar.gz'], false]]],
    [[{ name: 'z.png' }, { name: 'Imágenes', dir: true }, { name: 'y.csv' }], [['Hojas de cálculo', ['y.csv'], false], ['Imágenes', ['z.png'], true]]],
  ];
  for (const [entradas, esperado] of casos) {
    assert.deepEqual(planDeEscritorio(entradas).map((g) => [g.carpeta, g.archivos, g.existe]), esperado, JSON.stringify(entradas));
  }
  assert.deepEqual([[], ['a'], ['a', 'b'], ['PDF', 'Imágenes'], ['a', 'b', 'hielo'], ['a', 'Hilos']].map(enumerar),
    ['', 'a', 'a y b', 'PDF e Imágenes', 'a, b y hielo', 'a e Hilos']);
});

test('a conversation of the run is listed by the history and reopens with what was said', async () => {
  const gw = await gateway();
  try {
    const c = await cliente(gw, { disco: discoMemoria({ carpetas: [`${HOME}/Documents`] }) });
    assert.deepEqual(await c.transport.sessions(60), []);
    const r = await c.mission.send('Que hay en mis documentos');
    assert.equal(r.text, 'Tu carpeta Documentos está vacía.');
    const otra = await c.mission.send('Cuéntame qué puedes hacer en este equipo');
    assert.equal(otra.ok, true);
    const lista = await c.transport.sessions(60);
    assert.equal(lista.length, 1, 'the second question continues the same conversation');
    assert.equal(lista[0].title, 'Que hay en mis documentos');
    assert.equal(lista[0].turns, 2);
    assert.equal(lista[0].mensajes, undefined, 'the list carries summaries only');
    const s = await c.transport.session(lista[0].id);
    assert.deepEqual(s.mensajes.map((m) => [m.role, m.content.slice(0, 30)]), [
      ['user', 'Que hay en mis documentos'], ['assistant', 'Tu carpeta Documentos está vac'],
      ['user', 'Cuéntame qué puedes hacer en e'], ['assistant', 'En este equipo puedo ver y ord'],
    ]);
    // A new conversation goes to the top of the list.
    c.mission.reset();
    await c.mission.send('Cuéntame qué puedes hacer en este equipo');
    assert.deepEqual((await c.transport.sessions(60)).map((x) => x.title), ['Cuéntame qué puedes hacer en este equipo', 'Que hay en mis documentos']);
    // The spaces' list answers, empty.
    const e = await c.transport.authed('/api/v1/runtime/rag-spaces');
    assert.equal(e.status, 200);
    assert.deepEqual(await e.json(), []);
  } finally {
    await gw.cerrar();
  }
});

test('a second run keeps the session, the device and the conversations, and keeps no token in the clear', async () => {
  const ruta = path.join(TMP, 'estado', 'gateway.json');
  const persona = personaDe({});
  const gw1 = await gateway({ persona });
  const c = await cliente(gw1, { disco: discoMemoria({ carpetas: [`${HOME}/Documents`] }) });
  const pub = crypto.randomBytes(32).toString('base64');
  const enrol = await c.transport.enroll({ platform: 'windows', hostname: 'pc', osVersion: 'x', appVersion: '1', pubkey: pub });
  await c.mission.send('Que hay en mis documentos');
  guardarEstado(ruta, estadoDe(gw1));
  await gw1.cerrar();
  quitarShell();

  const texto = fs.readFileSync(ruta, 'utf8');
  for (const k of ['access', 'refresh']) assert.ok(!texto.includes(await c.store.get(k)), `${k} token in the clear`);
  assert.equal(fs.statSync(ruta).mode & 0o777, 0o600);
  assert.equal(fs.statSync(path.dirname(ruta)).mode & 0o777, 0o700);

  const estado = leerEstado(ruta);
  assert.deepEqual(personaDe(estado), persona, 'the password and code stay those of the first run');
  const gw2 = await gateway({ estado, persona: personaDe(estado) });
  try {
    const t = createTransport({ baseUrl: gw2.url, store: c.store });
    assert.equal((await t.me()).email, PERSONA.correo);
    const otra = await t.enroll({ platform: 'windows', hostname: 'pc', osVersion: 'x', appVersion: '1', pubkey: pub });
    assert.equal(otra.device.id, enrol.device.id);
    assert.deepEqual((await t.sessions(60)).map((x) => x.title), ['Que hay en mis documentos']);
    // The refresh token of the first run rotates once, and its reuse ends the session.
    const viejo = await c.store.get('refresh');
    gw2.expirarAccesos();
    await t.me();
    assert.notEqual(await c.store.get('refresh'), viejo);
    await c.store.set('refresh', viejo);
    gw2.expirarAccesos();
    await assert.rejects(() => t.me(), SessionExpired);
  } finally {
    await gw2.cerrar();
  }
  // An unreadable state starts afresh, with a password and code of its own.
  fs.writeFileSync(ruta, '{no es json');
  assert.deepEqual(leerEstado(ruta), {});
  const nueva = personaDe({});
  assert.match(nueva.codigo, /^\d{6}$/);
  assert.notEqual(nueva.clave, PERSONA.clave);
});

test('no other local user can steer the gateway a person runs', async () => {
  const gw = await gateway();
  try {
    for (const [metodo, ruta] of [['POST', '/_falso/config'], ['GET', '/_falso/estado']]) {
      const r = await fetch(gw.url + ruta, { method: metodo, body: metodo === 'POST' ? JSON.stringify({ mision: [] }) : undefined });
      assert.equal(r.status, 401, `${metodo} ${ruta}`);
    }
    assert.equal(typeof gw.mision, 'function');
  } finally {
    await gw.cerrar();
  }
});

test('a port already taken ends the gateway with one sentence saying so', async () => {
  const ocupado = net.createServer();
  await new Promise((r) => ocupado.listen(0, '127.0.0.1', r));
  const { port } = ocupado.address();
  const cert = path.join(TMP, 'c.pem');
  const key = path.join(TMP, 'k.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-keyout', key, '-out', cert], { stdio: 'ignore' });
  try {
    const hijo = spawn(process.execPath, [path.join(AQUI, 'gateway-local.mjs'), '--llave', LLAVE, '--tls-cert', cert,
      '--tls-key', key, '--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] });
    let err = '';
    hijo.stderr.on('data', (d) => { err += d; });
    const codigo = await new Promise((r) => hijo.on('exit', r));
    assert.equal(codigo, 2);
    assert.equal(err, PUERTO_OCUPADO(port) + '\n');
  } finally {
    ocupado.close();
  }
});

test('the documents of the suggestions are written by the real document commands', async () => {
  const home = path.join(TMP, 'real');
  fs.mkdirSync(path.join(home, 'Documents'), { recursive: true });
  // The document commands run in zova-invocar, on the arguments the pack made of the gateway's calls. They run
  // without blocking: the gateway answers from this same process, and a loaded machine made a blocked turn time out.
  const nativo = Object.fromEntries(['ooxml_docx', 'ooxml_xlsx', 'ooxml_pptx'].map((cmd) => [cmd, (args) => new Promise((resolve, reject) => {
    execFile(INVOCAR, [cmd, JSON.stringify(args)], { env: { ...process.env, HOME: home }, encoding: 'utf8' }, (e, stdout) => {
      if (!e) return resolve(JSON.parse(stdout));
      reject(stdout ? JSON.parse(stdout) : e);
    });
  })]));
  const gw = await gateway();
  try {
    for (const idea of IDEAS.filter((t) => /Word|presentación/.test(t))) {
      const c = await cliente(gw, { nativo, home });
      const r = await c.mission.send(idea);
      assert.equal(r.ok, true, r.error);
      assert.match(r.text, /^Listo: /, r.text);
      assert.doesNotMatch(r.text, /Ojo|No pude/, r.text);
      quitarShell();
    }
  } finally {
    await gw.cerrar();
  }
  const lista = (f) => execFileSync('unzip', ['-Z1', path.join(home, 'Documents', f)], { encoding: 'utf8' }).split('\n');
  assert.ok(lista('Propuesta comercial.docx').includes('word/document.xml'));
  const hoja = execFileSync('unzip', ['-p', path.join(home, 'Documents', 'Cuadro de cobro.xlsx'), 'xl/worksheets/sheet1.xml'], { encoding: 'utf8' });
  assert.match(hoja, /<f>SUM\(C2:C4\)<\/f>/);
  assert.equal(lista('Presentación de servicios.pptx').filter((n) => /^ppt\/slides\/slide\d+\.xml$/.test(n)).length, 8);
});
