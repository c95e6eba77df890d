// Times sequential tiny calls from the page to the native side and back. The same page runs in the
// bare window (its handler answers at once) and in the shell (a command from the table that does no I/O).
// In the shell it also times the bare window's handler, which the bench's shell adds to its view,
// taking turns with the shell's path: that ratio sees the same window and the same moment.
const LLAMADAS = 2000;
const CORRIDAS = 5;
const z = window.__ZOVA__;
const manejadores = window.webkit.messageHandlers;
const MENSAJE = JSON.stringify({ tipo: 'invoke', cmd: 'policy_key_present', args: {} });

const directo = () => manejadores.banco.postMessage(MENSAJE);
const llamar = z ? () => z.core.invoke('policy_key_present', {}) : directo;
const informar = z
  ? (r) => z.core.invoke('ida_vuelta_informe', r)
  : (r) => manejadores.informe.postMessage(JSON.stringify(r));

async function corrida(f, n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i += 1) {
    if ((await f()) !== true) throw new Error('respuesta inesperada');
  }
  return (performance.now() - t0) / n;
}

const mediana = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const r = { quien: z ? 'shell' : 'desnuda', llamadas: LLAMADAS, corridas_ms: [] };
try {
  await corrida(llamar, 200);  // warm-up: JIT, first allocations, the command thread's first wake-up
  if (z) {
    r.directa_ms = [];
    await corrida(directo, 200);
  }
  for (let i = 0; i < CORRIDAS; i += 1) {
    r.corridas_ms.push(await corrida(llamar, LLAMADAS));
    if (z) r.directa_ms.push(await corrida(directo, LLAMADAS));
  }
  r.mediana_ms = mediana(r.corridas_ms);
  if (z) r.mediana_directa_ms = mediana(r.directa_ms);
} catch (e) {
  r.error = String(e && e.message ? e.message : e);
}
document.getElementById('salida').textContent = JSON.stringify(r, null, 2);
await informar(r);
