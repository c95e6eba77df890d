// End to end in a real browser: headless Chromium runs the vendored emulator and the terminal component
// against a small secure WebSocket server on loopback that checks the offered subprotocols and echoes bytes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, extname, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { aceptar, escucharTramas, protocolosOfrecidos, trama } from './ws-falso.js';

const RAIZ = fileURLToPath(new URL('..', import.meta.url));
const PROTOCOLO = 'zova.term.v1';
const BOLETO = 'bol3t0-de-un-uso';
const TIPOS = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html; charset=utf-8' };
const VENDOR = {
  '/vendor/xterm/xterm.js': 'node_modules/@xterm/xterm/lib/xterm.js',
  '/vendor/xterm/xterm.css': 'node_modules/@xterm/xterm/css/xterm.css',
  '/vendor/xterm/addon-fit.js': 'node_modules/@xterm/addon-fit/lib/addon-fit.js',
};

function navegador() {
  for (const c of ['chromium', 'chromium-browser', 'google-chrome']) {
    try { execFileSync('which', [c], { stdio: 'ignore' }); return c; } catch { /* next */ }
  }
  return null;
}

// The page: the emulator and its add-on as classic scripts, then the component as a module with a stand-in
// ticket client; it types once connected and reports what the emulator shows.
const PAGINA = (puerto) => `<!doctype html><meta charset="utf-8">
<link rel="stylesheet" href="/vendor/xterm/xterm.css">
<div id="t" style="width:640px;height:240px"></div>
<script src="/vendor/xterm/xterm.js"></script><script src="/vendor/xterm/addon-fit.js"></script>
<script type="module">
import { createTerminal } from '/src/ui/servidores/terminal-componente.js';
const estados = [];
const informar = (x) => fetch('/resultado', { method: 'POST', body: JSON.stringify(x) });
const lineas = (t) => { const b = t.buffer.active; const r = []; for (let i = 0; i < b.length; i++) r.push(b.getLine(i).translateToString(true)); return r; };
let comp;
comp = createTerminal({
  doc: document, contenedor: document.getElementById('t'), envId: 'e1', on: null, equipo: 'Navegador',
  store: { get: async () => null },
  api: { boletoDeTerminal: async () => ({ ws_url: 'wss://127.0.0.1:${puerto}/ws', subprotocolo: '${PROTOCOLO}', boleto: '${BOLETO}' }) },
  alEstado: (texto, clase) => {
    estados.push(texto);
    if (texto === 'Conectada' && clase === 'viva' && estados.filter((e) => e === 'Conectada').length === 1) {
      comp.teclear('eco ñ\\r\\n');
    }
  },
});
window.addEventListener('error', (e) => informar({ error: e.message }));
comp.montar().catch((e) => informar({ error: e.message }));
// Report once the echo shows in the emulator (its writes are asynchronous).
const mirar = setInterval(() => {
  if (!comp.term || !lineas(comp.term).includes('eco ñ')) return;
  clearInterval(mirar);
  informar({ estados, lineas: lineas(comp.term) });
}, 50);
</script>`;

const b = navegador();
test('the vendored emulator and the component speak to a wss: server with the ticket as the second subprotocol', { skip: !b && 'no hay Chromium', timeout: 90000 }, async (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'zova-term-'));
  let hijo = null;
  // The browser goes first (and is waited for), so its profile is no longer being written when it is removed.
  t.after(async () => {
    if (hijo && hijo.exitCode === null && hijo.signalCode === null) {
      const fin = new Promise((r) => hijo.once('exit', r));
      // Its own process group: the browser's helper processes go with it.
      try { process.kill(-hijo.pid, 'SIGKILL'); } catch { hijo.kill('SIGKILL'); }
      await fin;
    }
    srv.close();
    rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  });
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'k.pem'), '-out', join(dir, 'c.pem')], { stdio: 'ignore' });
  const visto = { protocolos: null, url: null, eco: [] };
  let terminar;
  const resultado = new Promise((r) => { terminar = r; });
  const srv = https.createServer({ key: readFileSync(join(dir, 'k.pem')), cert: readFileSync(join(dir, 'c.pem')) }, (req, res) => {
    const u = new URL(req.url, 'https://x');
    if (req.method === 'POST' && u.pathname === '/resultado') {
      let cuerpo = '';
      req.on('data', (c) => { cuerpo += c; });
      req.on('end', () => { res.end('ok'); terminar(JSON.parse(cuerpo)); });
      return;
    }
    if (u.pathname === '/') { res.setHeader('Content-Type', TIPOS['.html']); res.end(PAGINA(srv.address().port)); return; }
    const rel = VENDOR[u.pathname] || (u.pathname.startsWith('/src/') ? normalize(u.pathname.slice(1)) : null);
    if (!rel || rel.startsWith('..')) { res.statusCode = 404; res.end(); return; }
    try {
      const datos = readFileSync(join(RAIZ, rel));
      res.setHeader('Content-Type', TIPOS[extname(rel)] || 'application/octet-stream');
      res.end(datos);
    } catch { res.statusCode = 404; res.end(); }
  });
  srv.on('upgrade', (req, sock) => {
    visto.url = req.url;
    visto.protocolos = protocolosOfrecidos(req);
    aceptar(req, sock, PROTOCOLO);
    sock.write(trama(1, JSON.stringify({ t: 'abierta', sesion: 'S1' })));
    // "ñ" cut between two frames: the emulator must join its bytes.
    const hola = Buffer.from('hola ñ\r\n');
    sock.write(trama(2, hola.subarray(0, 6)));
    sock.write(trama(2, hola.subarray(6)));
    escucharTramas(sock, (f) => {
      if (f.op !== 2) return;
      visto.eco.push(f.datos.toString('utf8'));
      sock.write(trama(2, f.datos));
    });
  });
  await new Promise((r) => srv.listen(0, '127.0.0.1', r));
  const puerto = srv.address().port;
  hijo = spawn(b, ['--headless=new', '--no-sandbox', '--disable-gpu', '--ignore-certificate-errors', '--no-first-run',
    `--user-data-dir=${join(dir, 'perfil')}`, '--remote-debugging-port=0', `https://127.0.0.1:${puerto}/`], { stdio: 'ignore', detached: true });
  const r = await resultado;
  assert.ok(!r.error, r.error);
  assert.deepEqual(visto.protocolos, [PROTOCOLO, BOLETO]);
  assert.ok(!visto.url.includes(BOLETO));
  assert.match(visto.url, /^\/ws\?cols=\d+&rows=\d+&equipo=Navegador&plataforma=escritorio$/);
  assert.deepEqual(visto.eco, ['eco ñ\r\n']);
  assert.ok(r.lineas.includes('hola ñ'), JSON.stringify(r.lineas));
  assert.ok(r.lineas.includes('eco ñ'), JSON.stringify(r.lineas));
  assert.ok(r.estados.includes('Conectada'));
});
