// The stand-ins of the native commands in the interface tests against the real ones: the same calls go to
// the stand-in and to the built zova-invocar (a throw-away HOME, the keyring kept in its process, the
// tests' lease key trusted), and the answers are compared; every answer form the fake shell enforces
// (formas-nativas.js) is held against what the real command answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { deflateSync } from 'node:zlib';
import { abrirInvocar } from './invocar-real.js';
import { indiceFalso, LLAVE_LEASES, crearFirmante, vectorDe, LLAVE_PRUEBA } from './espejo-falso.js';
import { FORMAS, desvio } from './formas-nativas.js';
import { ARRANQUE, informe, llaveDeEquipo } from './nativo-falso.js';
import { discoMemoria } from './packs-fixture.js';
import { pdfDePaginas, lineas } from './pdf-fixture.js';

// One call through a table of stand-ins, as the fake shell makes it: the arguments go through JSON.
async function deTabla(tabla, cmd, args) {
  try {
    return { ok: await tabla[cmd](JSON.parse(JSON.stringify(args))) };
  } catch (e) {
    return { err: typeof e === 'string' ? e : String(e && e.message) };
  }
}
async function deReal(real, cmd, args) {
  try {
    return { ok: await real.invoke(cmd, args) };
  } catch (e) {
    return { err: typeof e === 'string' ? e : String(e && e.message) };
  }
}

// Commands whose stand-in was compared with the real one by the tests above the last one.
const CUBIERTOS = new Set();

async function conReal(opciones, f) {
  const real = await abrirInvocar(opciones);
  try {
    return await f(real);
  } finally {
    await real.cerrar();
  }
}

const SERVIDOR = 'https://gw.acme.example';
const OTRO = 'gateway-acme-2';
const lease = (espacio, extra = {}) => ({ tipo: 'rag-espejo', espacio, expira: '2999-01-01T00:00:00Z', ...extra });
const conLease = (servidor, espacio, l, firmante = LLAVE_LEASES) => ['rag_guardar_lease', {
  servidor, espacio, lease: JSON.stringify(l), firma: firmante.firmar(l), cert: null,
}];
const trozos = (servidor, espacio, lista, dim = 8) => ['rag_aplicar_trozos', { servidor, espacio, trozos: JSON.stringify(lista), dim }];
const trozo = (id, texto, archivo, carpeta, extra = {}) => ({ id, vector: vectorDe(texto, 8), archivo, carpeta, texto, ...extra });

test('the stand-in index answers every call as the native index does', async () => {
  const extrano = crearFirmante();
  const e1 = { servidor: SERVIDOR, espacio: 'contratos-2024' };
  const e2 = { servidor: SERVIDOR, espacio: 'a' };
  const guion = [
    ['rag_estado', {}],
    trozos(SERVIDOR, 'a', []),
    ['rag_desbloquear', { llaveB64: 'corta' }],
    ['rag_desbloquear', { llaveB64: LLAVE_PRUEBA }],
    ['rag_llave_nueva', {}],
    ['rag_embed', { texto: 'Contrato de ARRIENDO, año 2024: cláusula ÚNICA', dim: 8 }],
    ['rag_embed', { texto: '', dim: 4 }],
    ['rag_embed', { texto: 'x', dim: 9000 }],
    ['rag_guardar_lease', { ...e1, lease: '{roto', firma: 'x', cert: null }],
    conLease(SERVIDOR, 'contratos-2024', lease('contratos-2024'), extrano),
    conLease(SERVIDOR, 'contratos-2024', lease('otro')),
    ['rag_buscar', { ...e1, consulta: 'x' }],
    conLease(SERVIDOR, 'contratos-2024', lease('contratos-2024', { carpetas: ['A'] })),
    trozos(SERVIDOR, 'contratos-2024', 'x'),
    trozos(SERVIDOR, 'contratos-2024', {}),
    trozos(SERVIDOR, 'contratos-2024', [
      trozo('c1', 'contrato de arriendo', 'doc-1', 'A', { ord: 3, pagina_ini: 2, pagina_fin: 4 }),
      trozo('c2', 'factura de luz', 'doc-2', 'B', { ord: -3, pagina_ini: 2.5 }),
      { id: 'corto', vector: vectorDe('x', 4), archivo: 'doc-3' },
      { id: '', vector: vectorDe('x', 8) },
      { vector: vectorDe('x', 8) },
      'no es un objeto',
      trozo('c3', 'arriendo de bodega', 'doc-1', 'A'),
    ]),
    trozos(SERVIDOR, 'contratos-2024', [trozo('c1', 'contrato de arriendo renovado', 'doc-1', 'A'), trozo('c4', 'otra cosa', 'doc-4', 'A')], 4),
    ['rag_buscar', { ...e1, consulta: 'Contrato de ARRIENDO', k: 5, minScore: 0.1 }],
    ['rag_buscar', { ...e1, consulta: 'arriendo', k: 0, minScore: -1 }],
    ['rag_buscar', { ...e1, consulta: 'factura' }],
    ['rag_guardar_archivo', { ...e1, archivo: 'doc-1', contenidoB64: 'aG9sYQ==', pdf: true }],
    ['rag_guardar_archivo', { ...e1, archivo: 'doc-1', contenidoB64: 'no base64!', pdf: false }],
    ['rag_leer_archivo', { ...e1, archivo: 'doc-1', pdf: true }],
    ['rag_leer_archivo', { ...e1, archivo: 'doc-1', pdf: false }],
    ['rag_leer_archivo', { ...e1, archivo: 'doc-2', pdf: true }],
    ['rag_estado', {}],
    ['rag_olvidar_archivo', { ...e1, archivo: 'doc-1' }],
    ['rag_olvidar_archivo', { ...e1, archivo: 'nada' }],
    ['rag_estado', {}],
    // The same space id under another server, and a space whose lease expired.
    conLease(OTRO, 'contratos-2024', lease('contratos-2024')),
    trozos(OTRO, 'contratos-2024', [trozo('z1', 'contrato', 'doc-9', '')]),
    conLease(SERVIDOR, 'a', lease('a', { expira: '2001-01-01T00:00:00Z' })),
    ['rag_buscar', { ...e2, consulta: 'x' }],
    ['rag_olvidar_archivo', { servidor: SERVIDOR, espacio: 'sin-lease-todavia', archivo: 'x' }],
    ['rag_estado', {}],
    // A new scope wipes what was copied under the old one.
    conLease(SERVIDOR, 'contratos-2024', lease('contratos-2024', { carpetas: ['A', 'B'] })),
    ['rag_buscar', { ...e1, consulta: 'contrato' }],
    ['rag_estado', {}],
    ['rag_desbloquear', { llaveB64: Buffer.alloc(32, 1).toString('base64') }],
    trozos(OTRO, 'contratos-2024', []),
    ['rag_borrar_espacio', e1],
    ['rag_borrar_espacio', e1],
    ['rag_estado', {}],
    ['rag_borrar_todo', {}],
    ['rag_estado', {}],
  ];
  const falso = indiceFalso();
  await conReal({ llaves: LLAVE_LEASES.publica }, async (real) => {
    for (const [i, [cmd, args]] of guion.entries()) {
      const r = await deReal(real, cmd, args);
      const f = await deTabla(falso.tabla, cmd, args);
      const paso = `paso ${i}: ${cmd} ${JSON.stringify(args).slice(0, 120)}`;
      if ('ok' in r) assert.equal(desvio(r.ok, FORMAS[cmd], cmd), null, paso);
      CUBIERTOS.add(cmd);
      if (cmd === 'rag_llave_nueva') {
        assert.equal(desvio(f.ok, FORMAS[cmd], cmd), null, paso);
        continue;
      }
      // The real listing follows the folder's order on disk.
      const orden = (x) => ('ok' in x && cmd === 'rag_estado'
        ? { ok: [...x.ok].sort((a, b) => (a.servidor + a.carpeta).localeCompare(b.servidor + b.carpeta)) } : x);
      assert.deepEqual(orden(f), orden(r), paso);
    }
  });
});

test('the stand-in disk answers the file commands as the native ones do', async () => {
  await conReal({}, async (real) => {
    const docs = path.join(real.home, 'Documents');
    mkdirSync(path.join(docs, 'sub'));
    writeFileSync(path.join(docs, 'a.txt'), 'hola');
    writeFileSync(path.join(docs, 'sub', 'b.txt'), 'año');
    const disco = discoMemoria({ carpetas: [docs + '/sub'], archivos: { [docs + '/a.txt']: 'hola', [docs + '/sub/b.txt']: 'año' } });
    const guion = [
      ['fs_list', { path: docs }],
      ['fs_list', { path: docs + '/sub' }],
      ['fs_list', { path: docs + '/no' }],
      ['fs_stat', { path: docs + '/a.txt' }],
      ['fs_stat', { path: docs + '/sub' }],
      ['fs_stat', { path: docs + '/no' }],
      ['fs_read', { path: docs + '/sub/b.txt' }],
      ['fs_read', { path: docs + '/no.txt' }],
      ['fs_write', { path: docs + '/nuevo/c.txt', content: 'uno' }],
      ['fs_read', { path: docs + '/nuevo/c.txt' }],
      ['fs_move', { path: docs + '/nuevo/c.txt', to: docs + '/d.txt' }],
      ['fs_move', { path: docs + '/no.txt', to: docs + '/e.txt' }],
      ['fs_remove', { path: docs + '/d.txt' }],
      ['fs_remove', { path: docs + '/d.txt' }],
      ['fs_list', { path: docs }],
    ];
    // A folder's own size is the file system's business: only files' sizes are compared.
    const sinTamanoDeCarpeta = (e) => (e && e.dir ? { ...e, size: null } : e);
    const nombres = (x) => {
      if (!('ok' in x)) return x;
      if (Array.isArray(x.ok)) return { ok: [...x.ok].sort((a, b) => a.name.localeCompare(b.name)).map(sinTamanoDeCarpeta) };
      return { ok: sinTamanoDeCarpeta(x.ok) };
    };
    for (const [i, [cmd, args]] of guion.entries()) {
      const r = await deReal(real, cmd, args);
      const f = await deTabla(disco.impl, cmd, args);
      const paso = `paso ${i}: ${cmd} ${JSON.stringify(args)}`;
      if ('ok' in r) assert.equal(desvio(r.ok, FORMAS[cmd], cmd), null, paso);
      assert.deepEqual(nombres(f), nombres(r), paso);
      CUBIERTOS.add(cmd);
    }
    // Overwriting keeps a copy of what was there: both name it, in the backup folder beside the file.
    const r = await deReal(real, 'fs_write', { path: docs + '/a.txt', content: 'otra' });
    const f = await deTabla(disco.impl, 'fs_write', { path: docs + '/a.txt', content: 'otra' });
    for (const x of [r, f]) {
      assert.equal(desvio(x.ok, FORMAS.fs_write, 'fs_write'), null);
      assert.match(x.ok.respaldo, new RegExp(`^${docs}/\\.zova-respaldos/a-\\d+\\.txt$`));
    }
    assert.deepEqual({ ...f.ok, respaldo: null }, { ...r.ok, respaldo: null });
  });
});

// A small greyscale PNG (a white band), made here.
function png(ancho = 64, alto = 16) {
  const crc = (b) => {
    let c = ~0;
    for (const x of b) { c ^= x; for (let k = 0; k < 8; k++) c = (c >>> 1) ^ (0xEDB88320 & -(c & 1)); }
    return (~c) >>> 0;
  };
  const trozo = (tipo, datos) => {
    const t = Buffer.concat([Buffer.from(tipo), datos]);
    const n = Buffer.alloc(4); n.writeUInt32BE(datos.length);
    const c = Buffer.alloc(4); c.writeUInt32BE(crc(t));
    return Buffer.concat([n, t, c]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(ancho, 0); ihdr.writeUInt32BE(alto, 4); ihdr[8] = 8; ihdr[9] = 0;
  const filas = Buffer.alloc((ancho + 1) * alto, 255);
  for (let y = 0; y < alto; y++) filas[y * (ancho + 1)] = 0;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), trozo('IHDR', ihdr), trozo('IDAT', deflateSync(filas)), trozo('IEND', Buffer.alloc(0))]);
}

// For each command the fake shell knows a form of: calls that make the real command answer, and which of
// them must succeed. Commands of the window answer here as they do without a window.
function casos(home) {
  const docs = `${home}/Documents`;
  return {
    active_app_context: [[{}]],
    agent_contract: [[{}]],
    atencion_casos: [[{ n: 2, texto: '2 casos te esperan' }]],
    cache_get: [[{ nombre: 'base_url' }], [{ nombre: 'device_id' }]],
    cache_set: [[{ nombre: 'base_url', contenido: 'https://gw.acme.example' }]],
    cierre_preferencia: [[{}]],
    clipboard_write: [[{ text: 'año 😀' }]],
    clipboard_read: [[{}]],
    daemon_status: [[{}]],
    device_key: [[{}]],
    sign_event: [[{ eventHash: 'a'.repeat(64) }]],
    doc_ocr_estado: [[{}]],
    doc_ocr: [
      [{ path: `${docs}/texto.pdf`, op: 'pdf' }], [{ path: `${docs}/texto.pdf`, op: 'pdf', forzarOcr: true }],
      [{ path: `${docs}/banda.png`, op: 'imagen' }],
    ],
    fs_write_b64: [[{ path: `${docs}/b.bin`, b64: 'aG9sYQ==' }]],
    git_exec: [[{ op: 'status', args: { repo: `${docs}/repo` } }], [{ op: 'log', args: { repo: `${docs}/repo` } }]],
    hide_window: [[{}]],
    host_info: [[{}]],
    locale_info: [[{}]],
    notify_done: [[{ resumen: 'Listo' }]],
    office_available: [[{}]],
    ooxml_docx: [[{ spec: { bloques: [{ tipo: 'parrafo', texto: 'hola' }] }, path: `${docs}/a.docx` }]],
    ooxml_pptx: [[{ spec: { diapositivas: [{ titulo: 'Hola' }] }, path: `${docs}/a.pptx` }]],
    ooxml_xlsx: [[{ spec: { hojas: [{ nombre: 'H', filas: [['a', 'b']] }] }, path: `${docs}/b.xlsx` }]],
    ooxml_xlsx_leer: [[{ path: `${docs}/libro.xlsx`, hoja: 'Datos', desde: 1, hasta: 0 }]],
    fabricar_sobre: [[{ formato: 'docx', modo: 'conservar', contenido: { bloques: [{ tipo: 'parrafo', texto: 'x' }] }, destino: `${docs}/s.docx`, basePath: `${docs}/a.docx` }]],
    policy_key_present: [[{}]],
    red_tipo: [[{}]],
    secret_set: [[{ key: 'access', value: 'a1' }]],
    secret_get: [[{ key: 'access' }], [{ key: 'refresh' }]],
    secret_del: [[{ key: 'access' }]],
    vault_check: [[{}]],
    set_busy: [[{ busy: true }], [{ busy: false }]],
    shell_exec: [[{ command: 'printf hola; exit 3', cwd: docs, timeoutS: 10 }]],
    verify_policy: [[{ doc: '{"version":1}', signature: Buffer.alloc(64).toString('base64'), cert: null }]],
    // Without a sound server here the microphone is not ready; the other form is held by the native tests.
    voz_estado: [[{}]],
    voz_cancelar: [[{}]],
  };
}

// Commands whose answer needs what a headless run cannot give: a window, the network, a browser on a
// portal, a running tool server, Office. Their forms come from the native code and its own tests; here
// each must fail with a text, as the stand-ins of their failures do.
const SIN_RESPUESTA_AQUI = {
  ventana_panel: { abierto: true, ancho: 300, aplicado: 0 },
  open_external: null, // would start the system's opener
  web_fetch: { url: 'http://127.0.0.1:9/' },
  navegador_consultar: { receta: {}, credencial: {} },
  mcp_call: { key: 'k', mensaje: '{"jsonrpc":"2.0","id":1,"method":"tools/list"}', timeoutS: 2 },
  office_exec: { op: 'excel.read', args: {} },
  base_asegurar: { clave: 'k1_docx_20261201100000', url: 'http://127.0.0.1:9/x', token: 't', ext: 'docx' },
};

test('every answer form the fake shell holds the stand-ins to is the real command\'s', async () => {
  const cubiertos = new Set(CUBIERTOS);
  await conReal({}, async (real) => {
    const docs = path.join(real.home, 'Documents');
    writeFileSync(path.join(docs, 'texto.pdf'), pdfDePaginas([lineas('Hola mundo')]));
    writeFileSync(path.join(docs, 'banda.png'), png());
    const todos = casos(real.home);
    // What some cases read is made first by the real commands.
    await real.invoke('ooxml_xlsx', { spec: { hojas: [{ nombre: 'Datos', filas: [['a', 'b']] }] }, path: `${docs}/libro.xlsx` });
    await real.invoke('shell_exec', { command: 'git init -q repo && cd repo && git -c user.email=a@b -c user.name=A commit -q --allow-empty -m uno', cwd: docs, timeoutS: 30 });
    for (const [cmd, llamadas] of Object.entries(todos)) {
      for (const [args] of llamadas) {
        const r = await deReal(real, cmd, args);
        assert.ok('ok' in r, `${cmd} ${JSON.stringify(args)} falló: ${r.err}`);
        assert.equal(desvio(r.ok, FORMAS[cmd], cmd), null, `${cmd} ${JSON.stringify(args)}: ${JSON.stringify(r.ok).slice(0, 300)}`);
      }
      cubiertos.add(cmd);
    }
    for (const [cmd, args] of Object.entries(SIN_RESPUESTA_AQUI)) {
      if (args) {
        const r = await deReal(real, cmd, args);
        assert.equal(typeof r.err, 'string', `${cmd} respondió ${JSON.stringify(r.ok)} sin ventana ni red`);
      }
      cubiertos.add(cmd);
    }
    // The boot's stand-ins have the members the real commands give, in their kinds (what the office suite
    // answers depends on the computer: both its forms are in FORMAS).
    for (const [cmd, valor] of Object.entries(ARRANQUE)) {
      assert.equal(desvio(valor, FORMAS[cmd], cmd), null, cmd);
      if (cmd === 'office_available') continue;
      const r = await deReal(real, cmd, {});
      if ('ok' in r && r.ok && typeof r.ok === 'object') assert.deepEqual(Object.keys(valor).sort(), Object.keys(r.ok).sort(), cmd);
    }
    assert.equal(desvio(informe('/x/a.docx', 'docx'), FORMAS.ooxml_docx, 'ooxml_docx'), null);
    const llave = llaveDeEquipo();
    assert.equal(desvio(llave.device_key, FORMAS.device_key), null);
    assert.equal(desvio(llave.sign_event({ eventHash: 'ab' }), FORMAS.sign_event), null);
  });
  assert.deepEqual(Object.keys(FORMAS).filter((c) => !cubiertos.has(c)), [], 'forms without a contract case');
});
