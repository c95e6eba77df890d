// Times sequential tiny calls from the page to the native side and back. The same page runs in the
// bare window (its handler answers at once) and in the shell (a command from the table that does no I/O).
const LLAMADAS = 2000;
const CORRIDAS = 5;
const z = window.__ZOVA__;
const manejadores = window.webkit.messageHandlers;
const MENSAJE = JSON.stringify({ tipo: 'invoke', cmd: 'policy_key_present', args: {} });

const llamar = z ? () => z.core.invoke('policy_key_present', {}) : () => manejadores.banco.postMessage(MENSAJE);
const informar = z
  ? (r) => z.core.invoke('ida_vuelta_informe', r)
  : (r) => manejadores.informe.postMessage(JSON.stringify(r));

async function corrida(n) {
  const t0 = performance.now();
  for (let i = 0; i < n; i += 1) {
    if ((await llamar()) !== true) throw new Error('respuesta inesperada');
  }
  return (performance.now() - t0) / n;
}

const r = { quien: z ? 'shell' : 'desnuda', llamadas: LLAMADAS, corridas_ms: [] };
try {
  await corrida(200);  // warm-up: JIT, first allocations, the command thread's first wake-up
  for (let i = 0; i < CORRIDAS; i += 1) r.corridas_ms.push(await corrida(LLAMADAS));
  const orden = [...r.corridas_ms].sort((a, b) => a - b);
  r.mediana_ms = orden[Math.floor(orden.length / 2)];
} catch (e) {
  r.error = String(e && e.message ? e.message : e);
}
document.getElementById('salida').textContent = JSON.stringify(r, null, 2);
await informar(r);
