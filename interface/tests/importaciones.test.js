// The interface's modules form layers: no module reaches itself through its imports, and no folder of src/
// reaches itself through another folder. A cycle makes load order matter and ties layers that should not
// know each other; this walk keeps one from coming back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const SRC = fileURLToPath(new URL('../src/', import.meta.url));

// Static imports, re-exports and dynamic imports of a relative module.
const IMPORTACION = /(?:\bimport|\bexport)\s[^'";]*?\bfrom\s*['"](\.{1,2}\/[^'"]+)['"]|\bimport\s*['"](\.{1,2}\/[^'"]+)['"]|\bimport\(\s*['"](\.{1,2}\/[^'"]+)['"]\s*\)/g;

export function importacionesDe(codigo) {
  const sinComentarios = codigo.replace(/\/\*[\s\S]*?\*\//g, '').replace(/^\s*\/\/.*$/gm, '');
  return [...sinComentarios.matchAll(IMPORTACION)].map((m) => m[1] || m[2] || m[3]);
}

function modulos(dir) {
  const out = [];
  for (const n of readdirSync(dir)) {
    const p = join(dir, n);
    if (statSync(p).isDirectory()) out.push(...modulos(p));
    else if (p.endsWith('.js')) out.push(p);
  }
  return out;
}

function grafo(raiz) {
  const g = new Map();
  for (const f of modulos(raiz)) {
    g.set(relative(raiz, f), importacionesDe(readFileSync(f, 'utf8')).map((i) => relative(raiz, resolve(dirname(f), i))));
  }
  return g;
}

// Every cycle found by a depth-first walk, each as the path that closes it.
export function ciclos(g) {
  const estado = new Map();
  const pila = [];
  const hallados = [];
  const visitar = (v) => {
    estado.set(v, 'abierto');
    pila.push(v);
    for (const w of g.get(v) || []) {
      if (!g.has(w)) continue;
      if (estado.get(w) === 'abierto') hallados.push([...pila.slice(pila.indexOf(w)), w]);
      else if (!estado.has(w)) visitar(w);
    }
    pila.pop();
    estado.set(v, 'cerrado');
  };
  for (const v of g.keys()) if (!estado.has(v)) visitar(v);
  return hallados;
}

// The folder a module belongs to, down to `nivel` folders deep. A module higher up stands for itself: the
// composition root and the phone's platform are no folder, and at depth 2 neither is a file of boot/.
export function carpeta(ruta, nivel = 1) {
  const partes = ruta.split(sep);
  return partes.length > nivel ? partes.slice(0, nivel).join(sep) : ruta;
}

export function grafoDeCarpetas(g, nivel = 1) {
  const c = new Map();
  for (const [de, a] of g) {
    const origen = carpeta(de, nivel);
    if (!c.has(origen)) c.set(origen, new Set());
    for (const x of a) if (carpeta(x, nivel) !== origen) c.get(origen).add(carpeta(x, nivel));
  }
  return new Map([...c].map(([k, v]) => [k, [...v]]));
}

test('the walk finds static, re-exported and dynamic imports, and ignores commented-out ones', () => {
  const codigo = [
    "import { a } from './a.js';",
    "import {\n  b,\n} from '../x/b.js';",
    "export { c } from './c.js';",
    "import './d.js';",
    "const e = () => import('./e.js');",
    "// import { z } from './z.js';",
    "/* import { y } from './y.js'; */",
    "import { w } from 'node:fs';",
  ].join('\n');
  assert.deepEqual(importacionesDe(codigo), ['./a.js', '../x/b.js', './c.js', './d.js', './e.js']);
});

test('a cycle is found with the path that closes it; a diamond is no cycle', () => {
  assert.deepEqual(ciclos(new Map([['a', ['b']], ['b', ['c']], ['c', ['a']]])), [['a', 'b', 'c', 'a']]);
  assert.deepEqual(ciclos(new Map([['a', ['b', 'c']], ['b', ['d']], ['c', ['d']], ['d', []]])), []);
});

test('no module of the interface imports itself through other modules', () => {
  assert.deepEqual(ciclos(grafo(SRC)).map((c) => c.join(' → ')), []);
});

test('a folder graph joins the modules of a folder at the depth asked, and a cycle of sub-folders shows only there', () => {
  const j = (...p) => p.join(sep);
  const g = new Map([
    [j('ui', 'casos', 'hilo.js'), [j('ui', 'comun', 'marcado.js')]],
    [j('ui', 'comun', 'marcado.js'), [j('ui', 'casos', 'ficha.js')]],
    [j('ui', 'casos', 'ficha.js'), []],
    ['app.js', [j('ui', 'casos', 'hilo.js')]],
  ]);
  assert.deepEqual(ciclos(grafoDeCarpetas(g, 1)), []);
  assert.deepEqual(ciclos(grafoDeCarpetas(g, 2)), [[j('ui', 'casos'), j('ui', 'comun'), j('ui', 'casos')]]);
  for (const [ruta, nivel, esperada] of [
    [j('ui', 'casos', 'hilo.js'), 1, 'ui'],
    [j('ui', 'casos', 'hilo.js'), 2, j('ui', 'casos')],
    [j('boot', 'sesion.js'), 2, j('boot', 'sesion.js')],
    ['app.js', 1, 'app.js'],
  ]) assert.equal(carpeta(ruta, nivel), esperada, `${ruta} at ${nivel}`);
});

// The top folders form layers, and so do the surfaces inside ui/: a surface may lean on the shared pieces or
// on another surface, never back.
test('no folder of the interface imports itself through other folders, at the top or one level down', () => {
  for (const nivel of [1, 2]) {
    assert.deepEqual(ciclos(grafoDeCarpetas(grafo(SRC), nivel)).map((c) => c.join(' → ')), [], `depth ${nivel}`);
  }
});
