// Small shared pieces of the interface tests (not a test file itself).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { createTransport } from '../src/core/transport.js';
import { _olvidarClase, usarComandos } from '../src/platform/index.js';
import { FORMAS, desvio, esFueraDeContrato } from './formas-nativas.js';

// The native command list the build prints from the command table (the same file the window reads).
export const RUTA_LISTA_COMANDOS = process.env.ZOVA_LISTA_COMANDOS
  || fileURLToPath(new URL('../../build/generado/comandos-nativos.json', import.meta.url));

function leerLista() {
  try {
    return JSON.parse(readFileSync(RUTA_LISTA_COMANDOS, 'utf8'));
  } catch (e) {
    throw new Error(`no se pudo leer la lista de comandos nativos (${RUTA_LISTA_COMANDOS}): compila antes con `
      + `scripts/compilar.sh o indica ZOVA_LISTA_COMANDOS (${e.message})`, { cause: e });
  }
}

export const COMANDOS_NATIVOS = Object.freeze(leerLista());

// A test of a bridge needs its commands in the native table: a missing one fails the test, it never skips it.
export function exigirComandos(...comandos) {
  const ausentes = comandos.filter((c) => !Object.hasOwn(COMANDOS_NATIVOS, c));
  assert.deepEqual(ausentes, [], 'la tabla nativa no tiene ' + ausentes.join(', '));
}

// Argument kinds of the native commands, from the list the build prints from the command table.
export const ARGUMENTOS = Object.freeze(Object.fromEntries(Object.entries(COMANDOS_NATIVOS).map(([cmd, d]) => [
  cmd, Object.fromEntries(d.argumentos.map((a) => [a.nombre, a.tipo + (a.opcional ? '?' : '')])),
])));

const ENTEROS = {
  u8: [0, 2 ** 8 - 1], u16: [0, 2 ** 16 - 1], u32: [0, 2 ** 32 - 1], i32: [-(2 ** 31), 2 ** 31 - 1],
  u64: [0, Number.MAX_SAFE_INTEGER], i64: [Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER],
};

export function tipoValido(v, tipo) {
  const base = tipo.replace('?', '');
  if (base === 'string') return typeof v === 'string';
  if (base === 'boolean') return typeof v === 'boolean';
  if (base === 'f64') return typeof v === 'number' && Number.isFinite(v);
  if (base === 'string[]') return Array.isArray(v) && v.every((e) => typeof e === 'string');
  if (base in ENTEROS) return Number.isInteger(v) && v >= ENTEROS[base][0] && v <= ENTEROS[base][1];
  if (base === 'json') return true;
  if (base === 'json[]') return Array.isArray(v);
  throw new Error('tipo de argumento desconocido en la lista nativa: ' + tipo);
}

// The dispatcher's refusal of a call whose arguments it cannot extract, or null. Arguments travel as JSON,
// so an undefined member is an absent one.
export function rechazoDeArgumentos(cmd, args) {
  const esperado = ARGUMENTOS[cmd];
  if (!esperado) return null;
  const a = args && typeof args === 'object' ? args : {};
  for (const [k, tipo] of Object.entries(esperado)) {
    const v = a[k];
    if (v === undefined || v === null) {
      if (!tipo.endsWith('?')) return `invalid args \`${k}\` for command \`${cmd}\`: command ${cmd} missing required key ${k}`;
    } else if (!tipoValido(v, tipo)) {
      return `invalid args \`${k}\` for command \`${cmd}\`: invalid type: ${Array.isArray(v) ? 'sequence' : v === null ? 'null' : typeof v === 'object' ? 'map' : typeof v}, expected ${tipo}`;
    }
  }
  return null;
}

// Stand-in answers that departed from the real command's form: each fails the test that caused it.
const desvios = [];
process.on('exit', (codigo) => {
  if (!desvios.length) return;
  process.stderr.write('Respuestas de comandos nativos que el comando real nunca da:\n' + desvios.join('\n') + '\n');
  if (codigo === 0) process.exitCode = 1;
});

// Installs a fake shell whose commands are answered by a table: name → value or fn(args).
// A function that throws (or returns a rejected promise) makes the command fail with that value.
// Arguments the dispatcher would refuse are refused with its text before the table is asked; every answer
// is held against the real command's form (formas-nativas.js).
// The bridges see the build's command list unless `comandos` (names) stands in for it.
export function instalarShell(tabla = {}, { comandos = COMANDOS_NATIVOS } = {}) {
  const llamadas = [];
  const oyentes = new Map();
  _olvidarClase();
  usarComandos(comandos);
  globalThis.__ZOVA__ = {
    core: {
      async invoke(cmd, args) {
        llamadas.push({ cmd, args });
        if (!(cmd in tabla)) throw `Command ${cmd} not found`;
        const rechazo = rechazoDeArgumentos(cmd, args);
        if (rechazo) throw rechazo;
        const v = tabla[cmd];
        const r = await (typeof v === 'function' ? v(args) : v);
        if (esFueraDeContrato(r)) return r.valor;
        // The phone's own commands are answered by its host, not by this program.
        if (!cmd.startsWith('plugin:')) {
          const d = Object.hasOwn(FORMAS, cmd) ? desvio(r, FORMAS[cmd], cmd)
            : `${cmd}: sin forma del comando real en formas-nativas.js (ni caso en contrato-nativo.test.js)`;
          if (d) {
            desvios.push(d);
            throw new Error('respuesta de prueba que el comando real nunca da: ' + d);
          }
        }
        return r;
      },
    },
    event: {
      async listen(nombre, h) {
        if (!oyentes.has(nombre)) oyentes.set(nombre, new Set());
        const w = (p) => h({ event: nombre, payload: p });
        oyentes.get(nombre).add(w);
        return () => oyentes.get(nombre).delete(w);
      },
      emit(nombre, payload) {
        for (const h of oyentes.get(nombre) || []) h(payload);
      },
    },
  };
  return { llamadas, emitir: (n, p) => globalThis.__ZOVA__.event.emit(n, p), tabla };
}

export function quitarShell() {
  const vistos = desvios.splice(0);
  delete globalThis.__ZOVA__;
  usarComandos(null);
  _olvidarClase();
  assert.deepEqual(vistos, [], 'respuestas de prueba que el comando real nunca da');
}

// An in-memory store with the native cache's limits, for the modules that only need get/set/del.
export function storeMemoria(inicial = {}, { limite = 524288 } = {}) {
  const m = new Map(Object.entries(inicial));
  const valido = (k) => /^[A-Za-z0-9_-]{1,40}$/.test(k);
  return {
    m,
    escrituras: [],
    secure: true,
    async get(k) { return m.has(k) ? m.get(k) : null; },
    async set(k, v) {
      const t = String(v);
      this.escrituras.push(k);
      // The native cache refuses these; the cache wrapper drops the failure silently.
      if (!['access', 'refresh', 'rag.llave'].includes(k) && (!valido(k) || Buffer.byteLength(t) > limite)) return;
      m.set(k, t);
    },
    async del(k) { m.delete(k); },
  };
}

// A chat interface that records every call and answers confirm/askUser from queues.
export function uiGrabadora({ confirmar = [], preguntas = [] } = {}) {
  const llamadas = [];
  const rec = (n) => (...a) => { llamadas.push([n, ...a]); };
  const ui = {
    llamadas,
    nombres: () => llamadas.map((c) => c[0]),
    de: (n) => llamadas.filter((c) => c[0] === n),
    setBusy: rec('setBusy'), userMessage: rec('userMessage'), workBegin: rec('workBegin'), workEnd: rec('workEnd'),
    workPause: rec('workPause'), workResume: rec('workResume'), workStatus: rec('workStatus'),
    workSawToken: rec('workSawToken'), phase: rec('phase'), assistantStream: rec('assistantStream'),
    assistantDone: rec('assistantDone'), usage: rec('usage'), error: rec('error'),
    step: rec('step'), plan: rec('plan'), docJob: rec('docJob'), opciones: rec('opciones'),
    agenteActivo: rec('agenteActivo'), relevo: rec('relevo'),
    deliverableStart: rec('deliverableStart'), deliverableEnd: rec('deliverableEnd'),
    action(desc) {
      const linea = { desc, estado: null };
      llamadas.push(['action', desc, linea]);
      return { ok: (r) => { linea.estado = ['ok', r]; }, error: (e) => { linea.estado = ['error', e]; } };
    },
    async confirm(req) {
      llamadas.push(['confirm', req]);
      return confirmar.length ? confirmar.shift() : { ok: true };
    },
    async askUser(q) {
      llamadas.push(['askUser', q]);
      return preguntas.length ? preguntas.shift() : null;
    },
  };
  return ui;
}

export const esperar = (ms) => new Promise((r) => setTimeout(r, ms));

// Waits for a condition the test cannot be told about, failing the test when it never comes. The deadline
// is generous on purpose: it only decides how long a broken test takes to fail.
export const PLAZO_MS = 30000;
export const hasta = async (cond, plazo = PLAZO_MS) => {
  const fin = Date.now() + plazo;
  while (!(await cond())) {
    assert.ok(Date.now() < fin, 'no llegó a tiempo');
    await new Promise((r) => setTimeout(r, 5));
  }
};

// A route of the fake gateway answering JSON.
export const json = (res, cuerpo, status = 200) => {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(JSON.stringify(cuerpo));
};

// A gateway client already signed in to the fake gateway `gw`.
export function transporteConSesion(gw) {
  const store = storeMemoria();
  const tk = gw.emitirTokens();
  store.m.set('access', tk.access_token);
  store.m.set('refresh', tk.refresh_token);
  return createTransport({ baseUrl: () => gw.url, store });
}
