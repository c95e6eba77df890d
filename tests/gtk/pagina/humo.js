// Exercises the page object the shell injects and reports what it saw to the test script.
const z = window.__ZOVA__;
const r = {};
// The global shortcut, pressed by the test script later on.
z.event.listen('zova://launcher', (e) => { z.core.invoke('humo_informe', { fase: 'launcher', ctx: e.payload }); });
const plazo = (ms) => new Promise((res) => setTimeout(() => res('plazo vencido'), ms));
const fallo = async (p) => { try { await p; return 'resuelto'; } catch (e) { return e; } };

try {
  r.forma = Object.keys(z).sort().join(',') + '|' + Object.keys(z.core).join(',') + '|' +
    Object.keys(z.event).sort().join(',');
  r.origen = location.origin;
  r.inline = window.__inline === true;
  r.cierre = await z.core.invoke('cierre_preferencia', {});
  r.desconocido = await fallo(z.core.invoke('no_existe', {}));
  r.argumento = await fallo(z.core.invoke('cierre_preferencia_set', { valor: 'Salir' }));

  let veces = 0;
  const quitar = await z.event.listen('zova://stop', () => { veces += 1; });
  const parada = new Promise((res) => z.event.listen('zova://stop', (ev) => res(ev)));
  await z.core.invoke('stop_all', {});
  const ev = await Promise.race([parada, plazo(5000)]);
  r.evento = { event: ev.event, payload: ev.payload };
  quitar();
  await z.core.invoke('stop_all', {});
  await Promise.race([new Promise((res) => z.event.listen('zova://stop', res)), plazo(5000)]);
  r.oyente_quitado = veces === 1;

  const tema = new Promise((res) => z.event.listen('zova://tema', (e) => res(e.payload)));
  await z.event.emit('zova://tema', { modo: 'oscuro' });
  r.tema = await Promise.race([tema, plazo(5000)]);

  // Calls answer in call order on the command thread.
  const orden = await Promise.all([1, 2, 3].map(() => z.core.invoke('cierre_preferencia', {})));
  r.orden = orden.join(',');

  await z.core.invoke('audio_guardar', { clave: 'humo', b64: btoa('0123456789') });
  const resp = await fetch('zovavoz://localhost/humo.mp3', { headers: { Range: 'bytes=2-4' } });
  r.voz = { status: resp.status, rango: resp.headers.get('Content-Range'), cuerpo: await resp.text() };

  // The document reader inflates archive entries and PDF streams with the web view's own
  // decompression stream, in both forms.
  const inflar = async (b64, formato) => {
    try {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const flujo = new Blob([bytes]).stream().pipeThrough(new DecompressionStream(formato));
      return await new Response(flujo).text();
    } catch (e) {
      return 'error: ' + (e && e.message ? e.message : e);
    }
  };
  r.inflado = [await inflar('eJzLyM9JBAAEKgGl', 'deflate'), await inflar('y8jPSQQA', 'deflate-raw')];

  const modulo = await fetch('humo.js');
  r.tipo_modulo = modulo.headers.get('Content-Type');
  r.csp = (await fetch('index.html')).headers.get('Content-Security-Policy');
} catch (e) {
  r.error = String(e && e.message ? e.message : e);
}
document.getElementById('salida').textContent = JSON.stringify(r, null, 1);
document.body.className = 'listo';
await z.core.invoke('humo_informe', r);
