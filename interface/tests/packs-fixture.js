// Shared pieces of the pack tests (not a test file itself): the native command table's argument rules,
// a strict fake shell built on them, and an in-memory disk for the file commands.
import { instalarShell, ARGUMENTOS, rechazoDeArgumentos } from './ayuda.js';
import { createPolicyEngine } from '../src/core/policy.js';

export { ARGUMENTOS };

// Every call is checked against the table the way the dispatcher extracts arguments, and also for keys
// the command does not know (the dispatcher would ignore them, which hides a misspelt key).
export function shellEstricto(impl) {
  const tabla = {};
  for (const [cmd, f] of Object.entries(impl)) {
    const esperado = ARGUMENTOS[cmd];
    if (!esperado) throw new Error('comando fuera de la tabla: ' + cmd);
    tabla[cmd] = (args) => {
      const a = args || {};
      const rechazo = rechazoDeArgumentos(cmd, a);
      if (rechazo) throw rechazo;
      for (const k of Object.keys(a)) if (!(k in esperado)) throw `clave desconocida ${k} para ${cmd}`;
      return typeof f === 'function' ? f(a) : f;
    };
  }
  return instalarShell(tabla);
}

// A small disk: folders and text files under absolute paths; `negados` answer the system's refusal.
export function discoMemoria({ carpetas = [], archivos = {}, negados = [] } = {}) {
  const nodos = new Map();
  const padre = (p) => p.slice(0, p.lastIndexOf('/')) || '/';
  const crearCarpeta = (p) => {
    for (let q = p; q && q !== '/' && !nodos.has(q); q = padre(q)) nodos.set(q, { dir: true });
  };
  for (const c of carpetas) crearCarpeta(c);
  for (const [p, t] of Object.entries(archivos)) { crearCarpeta(padre(p)); nodos.set(p, { dir: false, text: t }); }
  const noExiste = () => { throw 'No such file or directory (os error 2)'; };
  const revisar = (p) => { if (negados.some((n) => p === n || p.startsWith(n + '/'))) throw 'Operation not permitted (os error 1)'; };
  // A folder's entry measures a block, as on the usual file systems.
  const tam = (n) => (n.dir ? 4096 : Buffer.byteLength(n.text));
  const impl = {
    fs_list: ({ path }) => {
      revisar(path);
      const n = nodos.get(path);
      if (!n || !n.dir) noExiste();
      return [...nodos.entries()].filter(([p]) => padre(p) === path)
        .map(([p, x]) => ({ name: p.slice(path.length + 1), dir: x.dir, size: tam(x) }));
    },
    fs_stat: ({ path }) => {
      const n = nodos.get(path);
      if (!n) noExiste();
      return { dir: n.dir, size: tam(n) };
    },
    fs_read: ({ path }) => {
      revisar(path);
      const n = nodos.get(path);
      if (!n || n.dir) noExiste();
      return { b64: null, bytes: tam(n), text: n.text, truncated: false };
    },
    fs_write: ({ path, content }) => {
      revisar(path);
      crearCarpeta(padre(path));
      // A non-empty file about to be overwritten is copied first to .zova-respaldos/<stem>-<seconds>[.<ext>].
      let respaldo = null;
      const previo = nodos.get(path);
      if (previo && !previo.dir && previo.text !== '') {
        const nombre = path.slice(padre(path).length + 1);
        const punto = nombre.lastIndexOf('.');
        const [raiz, ext] = punto > 0 ? [nombre.slice(0, punto), nombre.slice(punto)] : [nombre, ''];
        respaldo = `${padre(path)}/.zova-respaldos/${raiz}-${Math.floor(Date.now() / 1000)}${ext}`;
        crearCarpeta(padre(respaldo));
        nodos.set(respaldo, { dir: false, text: previo.text });
      }
      nodos.set(path, { dir: false, text: content });
      return { bytes: Buffer.byteLength(content), path, respaldo };
    },
    fs_move: ({ path, to }) => {
      revisar(path);
      const n = nodos.get(path);
      if (!n) noExiste();
      nodos.delete(path);
      nodos.set(to, n);
      return null;
    },
    fs_remove: ({ path }) => {
      revisar(path);
      if (!nodos.delete(path)) noExiste();
      return null;
    },
  };
  return { nodos, impl, existe: (p) => nodos.has(p) };
}

export async function politica(doc) {
  const e = createPolicyEngine();
  await e.apply({ version: 1, offline: { grace_hours: 24 }, ...doc }, { verified: true });
  return e;
}

export const porNombre = (tools) => Object.fromEntries(tools.map((t) => [t.spec.function.name, t]));
