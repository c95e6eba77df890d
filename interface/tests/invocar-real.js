// The real native commands for the interface tests (not a test file itself): the built zova-invocar in
// its JSON-lines mode, one process per use, in a throw-away HOME with the keyring kept in the process and
// the lease/policy keys the test trusts. Its path comes from ZOVA_INVOCAR (set by CTest) or the build
// folder; a missing binary fails the test, it never skips it.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { _olvidarClase, usarComandos } from '../src/platform/index.js';
import { COMANDOS_NATIVOS } from './ayuda.js';

export const RUTA_INVOCAR = process.env.ZOVA_INVOCAR
  || fileURLToPath(new URL('../../build/zova-invocar', import.meta.url));

export function exigirInvocar() {
  if (!existsSync(RUTA_INVOCAR)) {
    throw new Error(`no está zova-invocar (${RUTA_INVOCAR}): compila antes con scripts/compilar.sh o indica ZOVA_INVOCAR`);
  }
  return RUTA_INVOCAR;
}

// invoke(cmd, args) answers the command's answer or rejects with its failure text (a string, as the
// window's bridge does); every call goes through JSON both ways, as it does in the window.
export async function abrirInvocar({ llaves = null, home = null } = {}) {
  const exe = exigirInvocar();
  const propio = !home;
  const raiz = home || mkdtempSync(path.join(tmpdir(), 'zova-invocar-'));
  for (const d of ['Documents', '.cache', '.config', '.local/share']) mkdirSync(path.join(raiz, d), { recursive: true });
  const env = {
    PATH: process.env.PATH, LANG: 'C.UTF-8', HOME: raiz, ZOVA_LLAVERO: 'memoria', TMPDIR: tmpdir(),
    XDG_CACHE_HOME: path.join(raiz, '.cache'), XDG_CONFIG_HOME: path.join(raiz, '.config'), XDG_DATA_HOME: path.join(raiz, '.local/share'),
  };
  const argv = llaves ? ['--llaves-politica', llaves] : [];
  const hijo = spawn(exe, argv, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  hijo.stderr.on('data', (d) => { stderr += d; });
  const esperando = [];
  let salida = null;
  const terminado = new Promise((r) => {
    hijo.on('close', (codigo) => {
      salida = codigo;
      for (const w of esperando.splice(0)) w.reject(new Error(`zova-invocar terminó (${codigo}): ${stderr.slice(-500)}`));
      r(codigo);
    });
  });
  createInterface({ input: hijo.stdout }).on('line', (linea) => {
    const w = esperando.shift();
    if (!w) return;
    let j;
    try { j = JSON.parse(linea); } catch { w.reject(new Error('línea no JSON de zova-invocar: ' + linea)); return; }
    if (Object.hasOwn(j, 'ok')) w.resolve(j.ok);
    else w.reject(String(j.err));
  });
  function invoke(cmd, args = {}) {
    if (salida !== null) return Promise.reject(new Error('zova-invocar ya terminó'));
    return new Promise((resolve, reject) => {
      esperando.push({ resolve, reject });
      hijo.stdin.write(JSON.stringify({ cmd, args: args === undefined ? {} : args }) + '\n');
    });
  }
  async function cerrar() {
    hijo.stdin.end();
    await terminado;
    if (propio) rmSync(raiz, { recursive: true, force: true });
  }
  return { invoke, cerrar, home: raiz, get stderr() { return stderr; } };
}

// The window's bridge answered by the real commands, with the build's command list.
export function instalarShellReal(real) {
  const llamadas = [];
  _olvidarClase();
  usarComandos(COMANDOS_NATIVOS);
  globalThis.__ZOVA__ = {
    core: {
      invoke(cmd, args) {
        llamadas.push({ cmd, args });
        return real.invoke(cmd, JSON.parse(JSON.stringify(args === undefined ? {} : args)));
      },
    },
    event: { async listen() { return () => {}; }, emit() {} },
  };
  return { llamadas };
}
