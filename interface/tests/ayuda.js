// Small shared pieces of the interface tests (not a test file itself).
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { createTransport } from '../src/core/transport.js';
import { _olvidarClase, usarComandos } from '../src/platform/index.js';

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

// For `test(nombre, { skip: falta('shell_exec') }, …)`: a pack's tests wait until its command exists.
export function falta(...comandos) {
  const ausentes = comandos.filter((c) => !Object.hasOwn(COMANDOS_NATIVOS, c));
  return ausentes.length ? 'la tabla nativa aún no tiene ' + ausentes.join(', ') : false;
}

// Installs a fake shell whose commands are answered by a table: name → value or fn(args).
// A function that throws (or returns a rejected promise) makes the command fail with that value.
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
        const v = tabla[cmd];
        return typeof v === 'function' ? v(args) : v;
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
  delete globalThis.__ZOVA__;
  usarComandos(null);
  _olvidarClase();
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

// Waits for a condition the test cannot be told about, failing the test when it never comes.
export const hasta = async (cond) => {
  for (let i = 0; i < 400 && !cond(); i++) await new Promise((r) => setTimeout(r, 5));
  assert.ok(cond(), 'no llegó a tiempo');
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
