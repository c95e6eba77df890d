// A small HTTPS portal for the real-browser tests: a login form posting to its own origin, a page
// behind it with a log-out link, a log-out route, a form that would send by GET, and a page that
// redirects off the origin. It prints "PUERTO <port> <spki sha-256 base64>" once it listens and
// writes its state to the file named third after every change.
import https from 'node:https';
import fs from 'node:fs';
import crypto from 'node:crypto';

const [cert, key, archivoEstado, forzar] = process.argv.slice(2);
const estado = { logueado: false, usuario: null, clave: null, entradas: 0, salidas: 0, pedidos: [] };
const guardar = () => fs.writeFileSync(archivoEstado, JSON.stringify(estado));

const pagina = (titulo, cuerpo) => `<!doctype html><html><head><meta charset="utf-8"><title>${titulo}</title>`
  + `</head><body>${cuerpo}</body></html>`;
const FORM = (metodo) => `<form method="${metodo}" action="/entrar"><input name="usuario">`
  // A text area keeps a line feed that a one-line field would strip, so the password is seen as sent.
  + '<textarea name="clave" readonly></textarea><button>Entrar</button></form>';

const servidor = https.createServer({ cert: fs.readFileSync(cert), key: fs.readFileSync(key) }, (req, res) => {
  const url = new URL(req.url, 'https://x');
  estado.pedidos.push(req.method + ' ' + url.pathname);
  if (forzar && fs.existsSync(forzar)) { fs.unlinkSync(forzar); estado.logueado = true; }
  const ir = (a) => { res.writeHead(302, { location: a }); res.end(); guardar(); };
  const html = (t, c) => { res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }); res.end(pagina(t, c)); guardar(); };
  if (url.pathname === '/' && req.method === 'GET') {
    if (estado.logueado) return ir('/panel');
    return html('Entrada', FORM('post'));
  }
  if (url.pathname === '/get' && req.method === 'GET') return html('Entrada GET', FORM('get'));
  if (url.pathname === '/fuera') return ir('https://localhost:1/');
  if (url.pathname === '/entrar' && req.method === 'POST') {
    let cuerpo = '';
    req.on('data', (d) => { cuerpo += d; });
    req.on('end', () => {
      const p = new URLSearchParams(cuerpo);
      estado.usuario = p.get('usuario');
      estado.clave = p.get('clave');
      estado.entradas += 1;
      estado.logueado = true;
      ir('/panel');
    });
    return undefined;
  }
  if (url.pathname === '/panel') {
    if (!estado.logueado) return ir('/');
    return html('Panel', `<p>Saldo: 42 para ${estado.usuario ?? 'ti'}</p><p>eco ${encodeURIComponent((estado.clave ?? '').replace(/\r\n/g, '\n'))}</p>`
      + '<a href="/salir">Cerrar sesión</a>');
  }
  if (url.pathname === '/salir') {
    estado.logueado = false;
    estado.salidas += 1;
    return ir('/');
  }
  res.writeHead(404);
  res.end();
  guardar();
  return undefined;
});

servidor.listen(0, '127.0.0.1', () => {
  const x509 = new crypto.X509Certificate(fs.readFileSync(cert));
  const spki = crypto.createHash('sha256').update(x509.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
  guardar();
  process.stdout.write(`PUERTO ${servidor.address().port} ${spki}\n`);
});
// The test ends the portal by closing its standard input.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
