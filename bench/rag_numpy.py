# numpy float64 exact top-50 over the same matrix and queries as bench_rag: X @ q + argpartition.
import json
import sys
import time

import numpy as np

n, dim, carpeta = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
X = np.fromfile(carpeta + "/X.f32", dtype=np.float32).reshape(n, dim).astype(np.float64)
Q = np.fromfile(carpeta + "/Q.f32", dtype=np.float32).reshape(-1, dim).astype(np.float64)
tiempos = []
for q in Q:
    t0 = time.perf_counter()
    s = X @ q
    top = np.argpartition(-s, 50)[:50]
    top = top[np.argsort(-s[top], kind="stable")]
    tiempos.append((time.perf_counter() - t0) * 1000)
tiempos.sort()
print(json.dumps({"registros": n, "dim": dim, "numpy_ms": round(tiempos[len(tiempos) // 2], 3)}))
