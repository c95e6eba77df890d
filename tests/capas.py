#!/usr/bin/env python3
"""The folders of src/ include each other one way only.

Shared pieces sit at the bottom, the features above them, the dispatcher above the features, and the
window shell (src/app/) on top, where the application is composed. This lists every #include edge
between two folders of src/ and fails when the edges close a cycle, or when one of the bottom folders
reaches above the places it may reach. `--aristas` prints every edge with the files behind it.

Usage: capas.py [--aristas] [src folder]
"""
import os
import re
import sys

# The bottom of the tree: what each of these folders may include besides itself. Every other folder
# may include anything below it, as long as no cycle closes.
BASE = {
    "comun": set(),
    "plataforma": {"comun"},
    "plataforma/linux": {"comun", "plataforma"},
    "plataforma/gtk": {"comun", "plataforma"},
}
# The composition root: nothing includes it.
CIMA = "app"

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
EXTENSIONES = (".cpp", ".hpp", ".h", ".c", ".in")


def carpeta(relativa):
    d = os.path.dirname(relativa)
    return d if d else "."


def resolver(raiz, archivo, nombre, generados):
    """The path under src/ the include names, or None for a system or third-party header."""
    for candidato in (os.path.join(raiz, nombre), os.path.join(os.path.dirname(archivo), nombre)):
        if os.path.isfile(candidato):
            return os.path.relpath(os.path.normpath(candidato), raiz)
    # A header generated at configure time belongs to the folder holding its template.
    return generados.get(nombre)


def aristas_entre_carpetas(raiz):
    archivos, generados = [], {}
    for dirpath, _, nombres in os.walk(raiz):
        for n in nombres:
            if n.endswith(EXTENSIONES):
                ruta = os.path.join(dirpath, n)
                archivos.append(ruta)
                if n.endswith(".in"):
                    generados[n[: -len(".in")]] = os.path.relpath(ruta, raiz)
    aristas = {}
    for ruta in sorted(archivos):
        desde = os.path.relpath(ruta, raiz)
        with open(ruta, encoding="utf-8", errors="replace") as f:
            texto = f.read()
        for nombre in INCLUDE.findall(texto):
            hacia = resolver(raiz, ruta, nombre, generados)
            if hacia is None or carpeta(hacia) == carpeta(desde):
                continue
            aristas.setdefault((carpeta(desde), carpeta(hacia)), []).append(f"{desde} -> {hacia}")
    return aristas


def componentes(nodos, sucesores):
    """Strongly connected components (Tarjan), each sorted; only those that close a cycle."""
    indice, bajo, pila, en_pila, salida = {}, {}, [], set(), []
    contador = [0]

    def visitar(v):
        indice[v] = bajo[v] = contador[0]
        contador[0] += 1
        pila.append(v)
        en_pila.add(v)
        for w in sorted(sucesores.get(v, ())):
            if w not in indice:
                visitar(w)
                bajo[v] = min(bajo[v], bajo[w])
            elif w in en_pila:
                bajo[v] = min(bajo[v], indice[w])
        if bajo[v] == indice[v]:
            grupo = []
            while True:
                w = pila.pop()
                en_pila.discard(w)
                grupo.append(w)
                if w == v:
                    break
            if len(grupo) > 1:
                salida.append(sorted(grupo))

    for v in sorted(nodos):
        if v not in indice:
            visitar(v)
    return salida


def main(argv):
    mostrar = "--aristas" in argv
    resto = [a for a in argv if a != "--aristas"]
    raiz = resto[0] if resto else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")
    aristas = aristas_entre_carpetas(raiz)
    sucesores, nodos = {}, set()
    for a, b in aristas:
        sucesores.setdefault(a, set()).add(b)
        nodos.update((a, b))
    if mostrar:
        for (a, b), por in sorted(aristas.items()):
            print(f"{a} -> {b} ({len(por)})")
            for p in por:
                print(f"    {p}")

    fallos = []
    for grupo in componentes(nodos, sucesores):
        fallos.append("ciclo entre " + ", ".join(grupo) + ":")
        for (a, b), por in sorted(aristas.items()):
            if a in grupo and b in grupo:
                fallos.extend(f"    {p}" for p in por)
    for (a, b), por in sorted(aristas.items()):
        if (a in BASE and b not in BASE[a]) or b == CIMA:
            fallos.append(f"{a} no puede incluir {b}:")
            fallos.extend(f"    {p}" for p in por)
    if fallos:
        print("\n".join(fallos), file=sys.stderr)
        return 1
    print(f"capas: {len(nodos)} carpetas, {len(aristas)} aristas, ningún ciclo")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
