// The run command's end-to-end helper: reads the window's state file (written by zova-e2e) and the
// processes a run left behind.
//   node arranque-ayudante.mjs pantalla <name> [seconds] [argument]   waits until the window shows it
//   node arranque-ayudante.mjs campo <name>         prints "x y" of a field of the window
//   node arranque-ayudante.mjs idea <pattern>       prints "x y" of the empty state's suggestion matching it
//   node arranque-ayudante.mjs texto <key>          prints a value of the window's state
//   node arranque-ayudante.mjs restos <mark> [seconds]   waits until no process carries ZOVA_PRUEBA=<mark>
//   node arranque-ayudante.mjs aplicacion <mark>    prints the pid of the run's application
// Environment: ZOVA_E2E_ESTADO.
import fs from 'node:fs';

const ESTADO = process.env.ZOVA_E2E_ESTADO;
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));

function leerVentana() {
  try { return JSON.parse(fs.readFileSync(ESTADO, 'utf8')); } catch { return null; }
}

const PANTALLAS = {
  // The start-up bird has flown off: the screen is what the person sees.
  login: (v) => v.login && !v.shell && !v.vuelo && v.campos.email && v.campos.password,
  // The sign-in of a later run offers the stored server and e-mail again.
  loginRecordado: (v, arg) => v.login && !v.vuelo && v.servidorValor === arg && v.correo !== '',
  otp: (v) => v.otp && v.campos.otpCode,
  main: (v) => v.main && !v.login && !v.shell && v.campos.input,
  // The local gateway lists a desktop, so the header is complete once its servers button is in place.
  cabecera: (v) => v.main && v.campos.hist && v.campos.servidoresBtn,
  vacio: (v) => v.main && (v.ideas || []).some((i) => i.caja),
  // The composer holds the whole text: keys typed reach the page a little after they are sent.
  entrada: (v, arg) => v.main && v.entrada === arg,
  chat: (v, arg) => v.main && (v.chat || '').includes(arg),
  dialogo: (v) => v.main && v.modal && v.campos.modalOk,
  sinDialogo: (v) => v.main && !v.modal,
  historial: (v, arg) => v.historial && (v.histFilas || []).some((t) => t.startsWith(arg)),
  sinHistorial: (v) => v.main && !v.historial,
  cuenta: (v) => v.main && v.cuenta && v.campos.cfg,
  espacios: (v) => v.ajustes && (v.ajustesSec || '').includes('Todavía no tienes Espacios'),
  cerrado: (v) => v.main && !v.ajustes && !v.cuenta,
};

async function pantalla(cual, segundos, arg) {
  const fin = Date.now() + segundos * 1000;
  for (;;) {
    const v = leerVentana();
    if (v && PANTALLAS[cual](v, arg)) return `pantalla ${cual}`;
    if (Date.now() > fin) throw new Error(`pantalla «${cual}» no vista en ${segundos} s; la ventana: ${JSON.stringify(v)}`);
    await dormir(150);
  }
}

// A field's place once it has held still for a moment: the header gains buttons as the lists behind them
// arrive, and a click at a place read just before that lands on the neighbour.
async function campoQuieto(nombre) {
  const fin = Date.now() + 5000;
  let antes = null;
  let quieto = 0;
  for (;;) {
    const v = leerVentana();
    const c = v && v.campos[nombre];
    const ahora = c ? xy(v, c) : null;
    quieto = ahora && ahora === antes ? quieto + 1 : 0;
    if (quieto >= 3) return ahora;
    if (Date.now() > fin) {
      if (ahora) return ahora;
      throw new Error(`campo ${nombre} no visible: ${JSON.stringify(v)}`);
    }
    antes = ahora;
    await dormir(150);
  }
}

function xy(v, c) {
  const k = v.escala || 1;
  return `${Math.round(c.x * k)} ${Math.round(c.y * k)}`;
}

// Every process but this one whose environment holds the mark, with its command name.
function marcados(marca) {
  const out = [];
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    if (Number(pid) === process.pid) continue;
    let env;
    try { env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1'); } catch { continue; }
    if (!env.split('\0').includes(`ZOVA_PRUEBA=${marca}`)) continue;
    let nombre = '?';
    try { nombre = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim(); } catch { /* gone */ }
    out.push({ pid: Number(pid), nombre });
  }
  return out;
}

const [orden, a1, a2, a3] = process.argv.slice(2);
try {
  let salida = '';
  if (orden === 'pantalla') {
    salida = await pantalla(a1, Number(a2 || 60), a3);
  } else if (orden === 'campo') {
    salida = await campoQuieto(a1);
  } else if (orden === 'idea') {
    const v = leerVentana();
    const i = v && (v.ideas || []).find((x) => new RegExp(a1).test(x.texto) && x.caja);
    if (!i) throw new Error(`ninguna propuesta «${a1}»: ${JSON.stringify(v && v.ideas)}`);
    salida = xy(v, i.caja);
  } else if (orden === 'texto') {
    const v = leerVentana();
    salida = String((v && v[a1]) ?? '');
  } else if (orden === 'restos') {
    const fin = Date.now() + Number(a2 || 20) * 1000;
    let quedan = marcados(a1);
    while (quedan.length && Date.now() < fin) {
      await dormir(200);
      quedan = marcados(a1);
    }
    if (quedan.length) throw new Error('la prueba dejó procesos vivos: ' + quedan.map((p) => `${p.pid} ${p.nombre}`).join(', '));
  } else if (orden === 'aplicacion') {
    const a = marcados(a1).find((p) => p.nombre === 'zova-e2e');
    if (!a) throw new Error('la aplicación de la prueba no está en marcha');
    salida = String(a.pid);
  } else {
    throw new Error('orden desconocida: ' + orden);
  }
  if (salida) console.log(salida);
} catch (e) {
  console.error('FALLO: ' + e.message);
  process.exit(1);
}
