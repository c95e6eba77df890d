import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Window } from 'happy-dom';
import { createTerminal, direccionDeSocket, enlaceAdmitido, TEXTOS, SIN_EMULADOR } from '../src/ui/servidores/terminal-componente.js';
import { conControl, secuenciaFlecha } from '../src/ui/servidores/terminal-teclas.js';
import { esOscuro, aplicar, temaDeOpenCode, seguir, CLARA, OSCURA } from '../src/ui/servidores/terminal-tema.js';
import { SessionExpired, DeviceRevoked } from '../src/core/errores.js';
import { createKelvo } from '../src/core/kelvo-api.js';

const BOLETO = { ws_url: 'wss://t.ejemplo/ws', subprotocolo: 'zova.term.v1', boleto: 'b-123', modelo: 'm', modelos: ['m', 'n'], servidor: 'S', env_id: 'e1' };

// Fake timers: nothing runs by itself; `avanzar` fires what is due, in order.
function relojFalso() {
  let t = 0;
  let n = 0;
  const pend = new Map();
  return {
    setTimeout(f, ms) { pend.set(++n, { f, en: t + ms }); return n; },
    clearTimeout(id) { pend.delete(id); },
    esperas: () => [...pend.values()].map((p) => p.en - t),
    async avanzar(ms) {
      t += ms;
      for (const [id, p] of [...pend.entries()].sort((a, b) => a[1].en - b[1].en)) {
        if (p.en <= t && pend.has(id)) { pend.delete(id); p.f(); await listo(); }
      }
    },
  };
}
const listo = () => new Promise((r) => setImmediate(r));

function socketsFalsos() {
  const creados = [];
  class WS {
    constructor(url, protocolos) {
      if (protocolos.some((p) => /[^\w.-]/.test(p))) throw new SyntaxError('bad protocol');
      this.url = url; this.protocolos = protocolos; this.readyState = 0; this.enviados = []; this.cerrado = false;
      creados.push(this);
    }
    send(x) { this.enviados.push(x); }
    close() { this.cerrado = true; this.readyState = 3; }
    abrir() { this.readyState = 1; this.onopen?.(); }
    recibir(d) { this.onmessage?.({ data: typeof d === 'string' || d instanceof ArrayBuffer ? d : JSON.stringify(d) }); }
    cortar() { this.readyState = 3; this.onclose?.({}); }
  }
  return { WS, creados };
}

function emuladorFalso() {
  const e = {
    cols: 100, rows: 30, escritos: [], options: {}, modes: { bracketedPasteMode: false }, dispuesto: false,
    onData(f) { e.datos = f; return { dispose() {} }; },
    onResize(f) { e.resize = f; return { dispose() {} }; },
    write(x) { e.escritos.push(x); },
    paste(t) { e.datos(e.modes.bracketedPasteMode ? `\x1b[200~${t}\x1b[201~` : t); },
    dispose() { e.dispuesto = true; },
  };
  return e;
}

function montaje(extra = {}) {
  const reloj = relojFalso();
  const { WS, creados } = socketsFalsos();
  const term = emuladorFalso();
  const estados = [];
  const boletos = [];
  const api = extra.api || { boletoDeTerminal: async (id, tema) => { boletos.push([id, tema]); return { ...BOLETO }; } };
  const doc = new Window().document;
  const t = createTerminal({
    doc, envId: 'e1', api, term, WebSocket: WS, timers: reloj, on: null, equipo: 'Mi PC', store: extra.store || null,
    alEstado: (texto, clase) => estados.push([texto, clase]), ...extra,
  });
  return { t, reloj, creados, term, estados, boletos, doc };
}

test('the socket address carries size and options but never the ticket; only wss: is accepted', () => {
  assert.equal(direccionDeSocket('wss://h/ws', { cols: 80, rows: 24, sesion: 's 1', retomar: 'ultima', equipo: 'tu iPhone', plataforma: 'movil' }),
    'wss://h/ws?cols=80&rows=24&sesion=s%201&retomar=ultima&equipo=tu%20iPhone&plataforma=movil');
  assert.equal(direccionDeSocket('wss://h/ws', {}), 'wss://h/ws?cols=80&rows=24&plataforma=escritorio');
  for (const malo of ['ws://h/ws', 'https://h/ws', 'wss://h/ws?boleto=x', 'nada', null]) assert.equal(direccionDeSocket(malo, {}), null, String(malo));
});

test('only web and mail links from the output reach the opener', () => {
  for (const [u, ok] of [['https://a.b', true], ['HTTP://a', true], ['mailto:x@y', true], ['file:///etc/passwd', false], ['javascript:alert(1)', false], ['zova://localhost/x', false]]) {
    assert.equal(enlaceAdmitido(u), ok, u);
  }
});

test('connects offering the two subprotocols, and "abierta" keeps the session', async () => {
  const { t, creados, estados, boletos } = montaje();
  await t.montar();
  assert.equal(creados.length, 1);
  const s = creados[0];
  assert.deepEqual(s.protocolos, ['zova.term.v1', 'b-123']);
  assert.doesNotMatch(s.url, /b-123/);
  assert.equal(s.url, 'wss://t.ejemplo/ws?cols=100&rows=30&equipo=Mi%20PC&plataforma=escritorio');
  assert.equal(boletos[0][0], 'e1');
  s.abrir();
  s.recibir({ t: 'abierta', sesion: 'S1', reenganche: true });
  assert.equal(t.sesion, 'S1');
  assert.deepEqual(estados.at(-1), [TEXTOS.retomada, 'viva']);
});

test('cuts reconnect after 1, 2, 4 and 8 s; the server\'s "abierta" resets the wait, a bare open does not', async () => {
  const { t, reloj, creados } = montaje();
  await t.montar();
  const esperas = [];
  for (let i = 0; i < 4; i++) {
    creados.at(-1).abrir();
    creados.at(-1).cortar();
    esperas.push(reloj.esperas()[0]);
    await reloj.avanzar(reloj.esperas()[0]);
  }
  assert.deepEqual(esperas, [1000, 2000, 4000, 8000]);
  creados.at(-1).abrir();
  creados.at(-1).cortar();
  assert.deepEqual(reloj.esperas(), [15000]);
  await reloj.avanzar(15000);
  creados.at(-1).abrir();
  creados.at(-1).recibir({ t: 'abierta', sesion: 'S' });
  creados.at(-1).cortar();
  assert.deepEqual(reloj.esperas(), [1000]);
  await reloj.avanzar(1000);
  assert.match(creados.at(-1).url, /&sesion=S&/);
});

test('two reconnections in quick succession open exactly one socket', async () => {
  const { t, creados } = montaje();
  await t.montar();
  const antes = creados.length;
  await Promise.all([t.reconectar(), t.reconectar()]);
  assert.equal(creados.length - antes, 1);
  assert.equal(creados.filter((s) => !s.cerrado).length, 1);
});

test('"tomada" and "cerrada" stop for good: no reconnection after the close that follows', async () => {
  for (const [msg, texto, clase] of [[{ t: 'tomada', por: 'tu iPhone' }, 'Sigue en tu iPhone', 'cortada'], [{ t: 'tomada' }, 'Sigue en otro equipo', 'cortada'], [{ t: 'cerrada' }, 'Terminada', 'muerta']]) {
    const tomadas = [];
    const { t, reloj, creados, estados, term } = montaje({ alTomada: (p) => tomadas.push(p) });
    await t.montar();
    creados[0].abrir();
    creados[0].recibir(msg);
    creados[0].cortar();
    assert.deepEqual(estados.at(-1), [texto, clase]);
    assert.deepEqual(reloj.esperas(), []);
    assert.equal(t.cortada, false);
    if (msg.t === 'tomada') assert.deepEqual(tomadas, [msg.por || 'otro equipo']);
    else assert.ok(term.escritos.includes('\r\n\x1b[90m[ZOVA] la terminal se cerró.\x1b[0m\r\n'));
  }
});

test('after "perdida", resuming connects with retomar=ultima and without the old session', async () => {
  let perdidas = 0;
  const { t, creados, term } = montaje({ alPerdida: () => { perdidas++; } });
  await t.montar();
  creados[0].abrir();
  creados[0].recibir({ t: 'abierta', sesion: 'S1' });
  creados[0].recibir({ t: 'perdida' });
  assert.equal(perdidas, 1);
  assert.equal(t.sesion, '');
  assert.equal(term.escritos.at(-1), '\r\n\x1b[33m[ZOVA] Tu sesión anterior ya no estaba.\x1b[0m\r\n');
  await t.retomarConversacion();
  assert.match(creados.at(-1).url, /&retomar=ultima&/);
  assert.doesNotMatch(creados.at(-1).url, /sesion=/);
});

test('ticket failures: 403 and session errors stop with their own words, others retry', async () => {
  const casos = [
    [Object.assign(new Error('x'), { status: 403 }), TEXTOS.sinPermiso, false],
    [new SessionExpired('Tu sesión expiró. Vuelve a iniciar sesión.'), 'Tu sesión expiró. Vuelve a iniciar sesión.', false],
    [new DeviceRevoked('Equipo revocado'), 'Equipo revocado', false],
    [Object.assign(new Error('x'), { status: 500 }), TEXTOS.sinConexion, true],
  ];
  for (const [err, texto, reintenta] of casos) {
    const { t, reloj, estados } = montaje({ api: { boletoDeTerminal: async () => { throw err; } } });
    await t.montar();
    assert.deepEqual(estados.at(-1), [texto, 'muerta']);
    assert.equal(reloj.esperas().length, reintenta ? 1 : 0, texto);
  }
});

test('a ticket that is not a valid protocol token reschedules instead of throwing; a ws: address is refused', async () => {
  const a = montaje({ api: { boletoDeTerminal: async () => ({ ...BOLETO, boleto: 'con espacio' }) } });
  await a.t.montar();
  assert.equal(a.creados.length, 0);
  assert.deepEqual(a.reloj.esperas(), [1000]);
  const b = montaje({ api: { boletoDeTerminal: async () => ({ ...BOLETO, ws_url: 'ws://t.ejemplo/ws' }) } });
  await b.t.montar();
  assert.equal(b.creados.length, 0);
  assert.deepEqual(b.estados.at(-1), [TEXTOS.insegura, 'muerta']);
});

test('an expiry caused by another window rotating the tokens is retried once with the new pair', async () => {
  const valores = { access: 'a1', refresh: 'r1' };
  const store = { get: async (k) => valores[k] ?? null };
  let n = 0;
  const api = {
    async boletoDeTerminal() {
      n++;
      if (n === 1) { valores.access = 'a2'; valores.refresh = 'r2'; throw new SessionExpired('caducó'); }
      return { ...BOLETO };
    },
  };
  const { t, creados } = montaje({ api, store });
  await t.montar();
  assert.equal(n, 2);
  assert.equal(creados.length, 1);
  // Without a rotation the expiry stands.
  const quieto = montaje({ api: { boletoDeTerminal: async () => { throw new SessionExpired('caducó'); } }, store });
  await quieto.t.montar();
  assert.deepEqual(quieto.estados.at(-1), ['caducó', 'muerta']);
});

test('stopping while the ticket is on its way opens nothing afterwards', async () => {
  let soltar;
  const { t, creados, term } = montaje({ api: { boletoDeTerminal: () => new Promise((r) => { soltar = r; }) } });
  const m = t.montar();
  await listo();
  t.detener();
  soltar({ ...BOLETO });
  await m;
  assert.equal(creados.length, 0);
  assert.equal(term.dispuesto, true);
});

test('output frames reach the emulator as bytes; input goes out as UTF-8 bytes only while open', async () => {
  const { t, creados, term } = montaje();
  await t.montar();
  const s = creados[0];
  term.datos('ñ');
  assert.equal(s.enviados.length, 0);
  s.abrir();
  const bytes = new Uint8Array([0xc3]).buffer;
  s.recibir(bytes);
  assert.ok(term.escritos.at(-1) instanceof Uint8Array);
  term.datos('ñ');
  assert.deepEqual([...s.enviados.at(-1)], [0xc3, 0xb1]);
  term.resize({ cols: 90, rows: 20 });
  assert.equal(s.enviados.at(-1), '{"t":"resize","cols":90,"rows":20}');
  s.recibir('no es json');
  s.recibir({ t: 'otra' });
});

test('keeping for the other device reports whether the frame was sent', async () => {
  const { t, creados } = montaje();
  await t.montar();
  assert.equal(t.guardarParaElOtroCuerpo(), false);
  assert.equal(t.guardada, false);
  creados[0].abrir();
  assert.equal(t.guardarParaElOtroCuerpo(), true);
  assert.equal(creados[0].enviados.at(-1), '{"t":"guardar"}');
  assert.equal(t.guardada, true);
});

test('a fixed Control turns one typed letter into its control character and is released; paste is never converted', async () => {
  const k = { ctrlFijo: true, soltarCtrl() { k.ctrlFijo = false; } };
  const { t, creados, term } = montaje({ teclas: () => k });
  await t.montar();
  creados[0].abrir();
  term.datos('c');
  assert.deepEqual([...creados[0].enviados.at(-1)], [3]);
  assert.equal(k.ctrlFijo, false);
  k.ctrlFijo = true;
  term.modes.bracketedPasteMode = true;
  t.pegar('c');
  assert.equal(new TextDecoder().decode(creados[0].enviados.at(-1)), '\x1b[200~c\x1b[201~');
  assert.equal(k.ctrlFijo, true);
});

test('without the emulator code, mounting fails with the shell-readable text', async () => {
  const t = createTerminal({ doc: new Window().document, envId: 'e', api: {}, Terminal: null, on: null });
  await assert.rejects(t.montar(), { message: SIN_EMULADOR });
});

test('the ticket asks for the coding tool theme that matches the application', async () => {
  for (const [tema, esperado] of [['dark', 'opencode'], ['light', 'github-light']]) {
    const { t, boletos } = montaje({ store: { get: async (k) => (k === 'theme' ? tema : null) } });
    await t.montar();
    assert.equal(boletos[0][1], esperado);
  }
});

test('key helpers: control letters and arrows in both cursor modes', () => {
  assert.equal(conControl('Z'), '\x1a');
  assert.equal(conControl('c'), '\x03');
  assert.equal(conControl('1'), '1');
  assert.equal(conControl('ab'), 'ab');
  assert.equal(secuenciaFlecha('arriba', false), '\x1b[A');
  assert.equal(secuenciaFlecha('izquierda', true), '\x1bOD');
});

test('theme: data-theme, palettes and following the main window live', async () => {
  const doc = new Window().document;
  assert.equal(aplicar('dark', doc), OSCURA);
  assert.equal(doc.documentElement.getAttribute('data-theme'), 'dark');
  aplicar('sistema', doc);
  assert.equal(doc.documentElement.hasAttribute('data-theme'), false);
  assert.equal(esOscuro('light'), false);
  assert.equal(temaDeOpenCode('dark'), 'opencode');
  const vistos = [];
  let oyente = null;
  const on = (n, f) => { assert.equal(n, 'zova://tema'); oyente = f; return () => { oyente = null; }; };
  const parar = seguir((p, a) => vistos.push([p, a]), { get: async () => 'dark' }, doc, { on });
  await parar.listo;
  oyente('light');
  assert.deepEqual(vistos.map(([p, a]) => [p === CLARA ? 'clara' : 'oscura', a]), [['oscura', 'dark'], ['clara', 'light']]);
  parar();
  assert.equal(oyente, null);
});

test('the terminal builds its own client whose requests carry only the bearer token and the device', async () => {
  const cabeceras = [];
  const valores = { access: 'tok', device_id: 'dev1', base_url: 'https://gw.ejemplo' };
  const store = { get: async (k) => valores[k] ?? null, set: async () => {}, del: async () => {} };
  const { t } = montaje({
    api: null, store,
    fetchImpl: null,
  });
  // Swap the global fetch for the duration of one mount.
  const antes = globalThis.fetch;
  globalThis.fetch = async (url, o) => { cabeceras.push([url, o.headers]); return new Response(JSON.stringify(BOLETO), { status: 200 }); };
  try { await t.montar(); } finally { globalThis.fetch = antes; }
  assert.equal(cabeceras[0][0], 'https://gw.ejemplo/api/v1/kelvo/environments/e1/terminal-ticket?tema=github-light');
  const h = cabeceras[0][1];
  assert.equal(h.Authorization, 'Bearer tok');
  assert.equal(h['X-ZOVA-Device'], 'dev1');
  assert.ok(!Object.keys(h).some((k) => /Agent-Version|Protocol|Policy-Schema/.test(k)));
  assert.equal(typeof createKelvo, 'function');
});
