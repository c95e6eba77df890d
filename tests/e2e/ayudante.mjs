// The end-to-end script's helper: steers the fake gateway, waits (with a deadline) for what the
// application must have sent it, reads the window's state file, and checks the uploaded ledger.
//   node ayudante.mjs configurar <policy private key PEM>
//   node ayudante.mjs rechazar <device id>
//   node ayudante.mjs office                   a turn that writes a note with the office suite
//   node ayudante.mjs casos                    admits the device again and gives the person one case waiting
//   node ayudante.mjs servidores               gives the person the local gateway's cloud development servers
//   node ayudante.mjs actualizacion <bloqueo|libre>   the heartbeat's update decision: blocking (beats every 5 s), or withdrawn
//   node ayudante.mjs terminal <conectada|eco|foco|guardada|retomada|limpia> [seconds] [text]   waits for what the terminal window shows
//   node ayudante.mjs campo-terminal <name>   prints "x y" of a button of the terminal window
//   node ayudante.mjs tecleado                 the text the run types in the terminal
//   node ayudante.mjs caso-terminado           that case, closed
//   node ayudante.mjs esperar <step> [seconds]
//   node ayudante.mjs pantalla <login|otp|main|shell|respuesta|plan|historial|reabierta|proyecto|cuenta|ajustes|atajos|complementos|cierre|cerrado|registro|…> [seconds]
//   node ayudante.mjs campo <name>            prints "x y" of a field of the window
//   node ayudante.mjs comprobar <check> [seconds] [argument]   waits for a check of the window's look
//   node ayudante.mjs ledger
// Environment: ZOVA_E2E_GATEWAY, ZOVA_E2E_CA (the test's certificate), ZOVA_E2E_ESTADO, ZOVA_E2E_ESTADO_TERMINAL, HOME.
import https from 'node:https';
import fs from 'node:fs';
import crypto from 'node:crypto';
import { politicaFirmada } from './politica-prueba.mjs';
import { PROTOCOLO_TERMINAL, SERVIDORES_EJEMPLO, saludo } from '../../interface/tests/kelvo-falso.js';
import { PASOS_VOZ, PANTALLAS_VOZ, ORDENES_VOZ } from './voz.mjs';
import { TEXTO_ESCRITURAS } from '../../interface/src/ui/casos/decision.js';
import { ACT } from '../../interface/src/ui/ajustes/actualizacion.js';

const GW = process.env.ZOVA_E2E_GATEWAY;
const CA = fs.readFileSync(process.env.ZOVA_E2E_CA);
const ESTADO = process.env.ZOVA_E2E_ESTADO;
const ESTADO_TERMINAL = process.env.ZOVA_E2E_ESTADO_TERMINAL;
export const TECLEADO = 'echo hola';
const SERVIDOR = SERVIDORES_EJEMPLO.servidores[0];
export const CODIGO_LOGIN = '654321';
export const ARCHIVO = 'informe-e2e.txt';
// The note the fifth run has the person's own word processor write.
const NOTA_VIVA = 'nota-viva-e2e.docx';
const NOTA_HECHA = 'La nota está en tus documentos, abierta en tu procesador de textos.';
const HERRAMIENTAS_SUITE = ['office.excel_read', 'office.excel_write', 'office.word_read', 'office.word_append',
  'office.word_create', 'office.excel_create', 'office.ppt_create'];
const dormir = (ms) => new Promise((r) => setTimeout(r, ms));
const PASOS_PLAN = ['Listar tus documentos', 'Revisar el escritorio', 'Resumir lo encontrado'];
const plan = (estados) => ({ type: 'plan', plan_id: 'pl-e2e', steps: PASOS_PLAN.map((title, i) => ({ id: 'p' + i, title, status: estados[i] })) });
const SESION_VIEJA = {
  id: 'ses-vieja', title: 'Propuesta para el cliente', turns: 2, total_cost_usd: 0.0042, updated_at: '2026-01-10T10:00:00Z',
  entregables: [], mensajes: [{ role: 'user', content: 'Escribe la propuesta' }, { role: 'assistant', content: 'Aquí está la propuesta.' }],
};
const PROYECTO = { id: 'p-e2e', nombre: 'Propuestas E2E', objetivo: 'Ofertas', chats: 2, total_cost_usd: 0.0123,
  rutas: [{ id: 'r1', rol: 'conocimiento', ruta: '~/Documents', estado: 'ok' }] };

function pedir(metodo, ruta, cuerpo) {
  return new Promise((resolve, reject) => {
    const datos = cuerpo === undefined ? null : Buffer.from(JSON.stringify(cuerpo));
    const req = https.request(GW + ruta, {
      method: metodo, ca: CA,
      headers: datos ? { 'Content-Type': 'application/json', 'Content-Length': datos.length } : {},
    }, (res) => {
      const partes = [];
      res.on('data', (c) => partes.push(c));
      res.on('end', () => {
        const t = Buffer.concat(partes).toString('utf8');
        if (res.statusCode !== 200) return reject(new Error(`${metodo} ${ruta}: ${res.statusCode} ${t}`));
        resolve(JSON.parse(t));
      });
    });
    req.on('error', reject);
    req.end(datos);
  });
}

const sinQuery = (p) => p.split('?')[0];
const de = (log, metodo, ruta) => log.filter((e) => e.method === metodo && sinQuery(e.path) === ruta);
const deDispositivo = (e) => e.headers['x-zova-device'];

// Each step answers null while not yet met, or a line saying what was seen.
const PASOS = {
  login: ({ log }) => {
    const l = de(log, 'POST', '/api/v1/auth/login').find((e) => e.body && e.body.email === 'ana@ejemplo.com');
    return l && `login de ${l.body.email}`;
  },
  otp: ({ log }) => {
    const o = de(log, 'POST', '/api/v1/auth/login/otp').find((e) => e.body && e.body.code === CODIGO_LOGIN);
    return o && 'código de un solo uso enviado';
  },
  enrolamiento: ({ log }) => {
    const e = de(log, 'POST', '/api/v1/runtime/enroll')[0];
    if (!e) return null;
    const pub = Buffer.from(String(e.body.pubkey || ''), 'base64');
    if (pub.length !== 32) throw new Error('la llave pública del enrolamiento no es Ed25519: ' + e.body.pubkey);
    if (!/^Bearer /.test(e.headers.authorization || '')) throw new Error('enrolamiento sin token');
    // The key the device keeps on disk is the one it presented.
    const propia = crypto.createPublicKey(fs.readFileSync(`${process.env.HOME}/.zova-runtime/key.pem`))
      .export({ format: 'der', type: 'spki' }).subarray(-32);
    if (!propia.equals(pub)) throw new Error('la llave enrolada no es la del equipo');
    return `enrolado con pubkey ${e.body.pubkey} (${e.body.platform}, ${e.body.hostname})`;
  },
  politica: ({ log }) => {
    const p = de(log, 'GET', '/api/v1/runtime/policy').find(deDispositivo);
    return p && `política pedida por ${deDispositivo(p)}`;
  },
  latido: ({ log }) => {
    const h = log.find((e) => e.method === 'POST' && e.path.startsWith('/api/v1/runtime/heartbeat/dev-')
      && e.body && e.body.agent && (e.body.agent.capabilities || []).includes('files'));
    if (!h) return null;
    const a = h.body.agent;
    if (a.protocol !== 1 || a.policy_schema !== 1 || !a.version) throw new Error('latido sin contrato: ' + JSON.stringify(a));
    return `latido ${h.path} capacidades ${JSON.stringify(a.capabilities)}`;
  },
  turno: ({ log }) => {
    const chats = de(log, 'POST', '/api/v1/runtime/chat');
    const r = chats.find((e) => e.body && Array.isArray(e.body.tool_results));
    if (!r) return null;
    const [res, fuera] = r.body.tool_results;
    if (!fuera || fuera.tool_call_id !== 'c2' || !fuera.result || fuera.result.ok !== false || fuera.error_class !== 'permission') {
      throw new Error('la carpeta fuera de la política no se rechazó: ' + JSON.stringify(fuera));
    }
    if (!res || res.tool_call_id !== 'c1' || res.name !== 'files.list_dir') throw new Error('resultado ajeno: ' + JSON.stringify(res));
    const nombres = JSON.stringify(res.result);
    if (!res.result || res.result.ok !== true || !nombres.includes(ARCHIVO)) {
      throw new Error('el listado no trae ' + ARCHIVO + ': ' + JSON.stringify(res));
    }
    const primero = chats[0].body;
    if (primero.device_id !== 'dev-1' || !Array.isArray(primero.tools) || !primero.tools.some((t) => JSON.stringify(t).includes('files.list_dir'))) {
      throw new Error('el turno no declara files.list_dir o no lleva el equipo: ' + JSON.stringify(primero).slice(0, 400));
    }
    if (r.body.session_id !== 'ses-e2e') throw new Error('la reanudación no lleva la sesión');
    return `resultados devueltos: ${nombres.slice(0, 160)}; fuera de la política: ${JSON.stringify(fuera.result).slice(0, 160)}`;
  },
  ledger: ({ eventosRecibidos }) => {
    const ev = eventosRecibidos.find((e) => e.kind === 'tool_exec' && e.tool === 'files.list_dir');
    const error = eventosRecibidos.find((e) => e.kind === 'tool_error' && e.tool === 'files.list_dir');
    return ev && error && `eventos del registro ${ev.seq} ${ev.kind} y ${error.seq} ${error.kind}`;
  },
  // Fifth run: the turn declares the suite's tools and this device wrote the note with the suite.
  officeVivo: ({ log }) => {
    const chats = de(log, 'POST', '/api/v1/runtime/chat');
    if (!chats.length) return null;
    const declaradas = JSON.stringify(chats[0].body.tools || []);
    const faltan = HERRAMIENTAS_SUITE.filter((n) => !declaradas.includes(`"${n}"`));
    if (faltan.length) throw new Error('el turno no declara las herramientas de la suite: ' + faltan.join(', '));
    const r = chats.find((e) => e.body && Array.isArray(e.body.tool_results));
    if (!r) return null;
    const [res] = r.body.tool_results;
    if (!res || res.name !== 'office.word_create' || !res.result || res.result.ok !== true || res.result.paragraphs !== 2) {
      throw new Error('la suite no escribió la nota: ' + JSON.stringify(res));
    }
    const ruta = `${process.env.HOME}/Documents/${NOTA_VIVA}`;
    if (!fs.existsSync(ruta) || !fs.readFileSync(ruta).subarray(0, 2).equals(Buffer.from('PK'))) {
      throw new Error('no quedó el documento ' + ruta);
    }
    return `herramientas de la suite declaradas; nota escrita: ${JSON.stringify(res.result)}`;
  },
  // The decision with writes nobody authorised went out after the second press on its own button.
  decidida: ({ log }) => {
    const r = de(log, 'POST', '/api/v1/runtime/missions/m-e2e/steps/firmar/resolve')[0];
    if (!r) return null;
    if (r.body.resolution !== 'confirmar' || r.body.confirmado_con !== 'dialogo') throw new Error('resolución: ' + JSON.stringify(r.body));
    return `decisión confirmada en la ventana (${JSON.stringify(r.body)})`;
  },
  // The authorisation was answered by Escape: a refusal.
  negado: ({ log }) => {
    const c = de(log, 'POST', '/api/v1/runtime/chat').find((e) => e.body && e.body.confirm);
    if (!c) return null;
    if (c.body.confirm.tool_call_id !== 'k1' || c.body.confirm.approve !== false || c.body.tool_results) {
      throw new Error('la autorización no volvió negada y sola: ' + JSON.stringify(c.body.confirm));
    }
    return 'autorización negada con Escape';
  },
  // Second run: the stored session meets a refused device and nothing beyond the profile is asked.
  rechazo: ({ log }) => {
    const me = de(log, 'GET', '/api/v1/auth/me').find((e) => deDispositivo(e) === 'dev-1');
    return me && 'perfil pedido por dev-1 (rechazado)';
  },
  // The terminal window's socket: admitted with a ticket the gateway issued for that server, offered as the
  // second subprotocol and nowhere in the address.
  terminal: ({ kelvo }) => {
    const s = kelvo && kelvo.sockets.find((x) => x.env === SERVIDOR.id);
    if (!s) {
      if (kelvo && kelvo.rechazados.length) throw new Error('socket rechazado: ' + JSON.stringify(kelvo.rechazados));
      return null;
    }
    const [protocolo, boleto] = s.protocolos;
    if (protocolo !== PROTOCOLO_TERMINAL || !kelvo.boletos.includes(boleto)) throw new Error('subprotocolos: ' + JSON.stringify(s.protocolos));
    if (kelvo.boletos.some((b) => s.url.includes(b))) throw new Error('el boleto va en la dirección: ' + s.url);
    if (!/[?&]plataforma=escritorio(&|$)/.test(s.url)) throw new Error('dirección del socket: ' + s.url);
    return `socket de ${s.env} con los subprotocolos [${protocolo}, boleto] en ${s.url}`;
  },
  // What was typed in the terminal window reached the socket as bytes, Enter as a carriage return.
  teclas: ({ kelvo }) => {
    const s = kelvo && kelvo.sockets.find((x) => x.env === SERVIDOR.id);
    return s && s.recibido.includes(TECLEADO + '\r') && `el socket recibió ${JSON.stringify(s.recibido)}`;
  },
  // "Seguir en el teléfono" asked the server, over the same socket, to keep the session.
  guardada: ({ kelvo }) => {
    const s = kelvo && kelvo.sockets.find((x) => x.env === SERVIDOR.id);
    return s && s.controles.some((c) => c && c.t === 'guardar') && 'el socket recibió {"t":"guardar"}';
  },
  // Opening the same server's terminal again brought the window back: no second socket took the session.
  unSocket: ({ kelvo }) => {
    const n = kelvo ? kelvo.sockets.filter((x) => x.env === SERVIDOR.id).length : 0;
    if (n > 1) throw new Error(`${n} sockets para ${SERVIDOR.id}`);
    return n === 1 && 'un solo socket para el servidor';
  },
  // "Reconectar" opened a new socket with a new ticket, asking for the session the server had given.
  retomada: ({ kelvo }) => {
    const ss = kelvo ? kelvo.sockets.filter((x) => x.env === SERVIDOR.id) : [];
    if (ss.length < 2) return null;
    const [a, b] = ss;
    if (a.protocolos[1] === b.protocolos[1]) throw new Error('el boleto se usó dos veces');
    if (!/[?&]sesion=ses-1(&|$)/.test(b.url)) throw new Error('la reconexión no pide la sesión: ' + b.url);
    return `segundo socket con otro boleto en ${b.url}`;
  },
  // After the refusal: neither enrolment nor policy nor heartbeat (the screen polls nothing).
  quieto: ({ log }) => {
    const mas = log.filter((e) => /^\/api\/v1\/runtime\/(enroll|policy|heartbeat|chat|events)/.test(e.path));
    if (mas.length) throw new Error('tras el rechazo se pidió: ' + mas.map((e) => e.path).join(', '));
    return 'nada más pedido tras el rechazo';
  },
};

Object.assign(PASOS, PASOS_VOZ);

async function esperar(paso, segundos) {
  const fin = Date.now() + segundos * 1000;
  let estado = null;
  for (;;) {
    try { estado = await pedir('GET', '/_falso/estado'); } catch { /* the gateway is starting */ }
    const visto = estado && PASOS[paso](estado);
    if (visto) return visto;
    if (Date.now() > fin) {
      const rutas = estado ? estado.log.filter((e) => !e.path.startsWith('/_falso/')).map((e) => `${e.method} ${e.path}`).join('\n  ') : '(sin estado)';
      throw new Error(`paso «${paso}» no visto en ${segundos} s; el gateway recibió:\n  ${rutas}`);
    }
    await dormir(200);
  }
}

function leerVentana() {
  try { return JSON.parse(fs.readFileSync(ESTADO, 'utf8')); } catch { return null; }
}

const PANTALLAS = {
  login: (v) => v.login && v.campos.email && v.campos.password,
  otp: (v) => v.otp && v.campos.otpCode,
  main: (v) => v.main && !v.login && !v.shell && v.campos.input,
  respuesta: (v) => v.main && (v.chat || '').includes('Última línea de la respuesta.'),
  dialogo: (v) => v.main && v.modal,
  shell: (v) => v.shell && !v.main && !v.login,
  // The plan's steps in the agent panel's column, the last one marked done by the second leg.
  plan: (v) => v.panel && (v.pasos || []).join('|') === PASOS_PLAN.join('|'),
  sinPanel: (v) => v.main && !v.panel,
  historial: (v) => v.historial && (v.histFilas || []).includes(SESION_VIEJA.title) && v.campos.histPrimera,
  sinHistorial: (v) => v.main && !v.historial,
  reabierta: (v) => v.main && !v.historial && (v.chat || '').includes('Aquí está la propuesta.'),
  proyectos: (v) => v.proyectos && v.campos.proyPrimero,
  proyecto: (v) => v.main && !v.proyectos && v.proyNombre === PROYECTO.nombre,
  cuenta: (v) => v.main && v.cuenta && v.campos.cfg,
  ajustes: (v) => v.ajustes && !v.cuenta && (v.ajustesSec || '').includes('Cómo se ve la aplicación'),
  atajos: (v) => v.ajustes && (v.ajustesSec || '').includes('Ctrl+,'),
  cierre: (v) => v.ajustes && (v.ajustesSec || '').includes('Cerrar ZOVA del todo'),
  espacios: (v) => v.ajustes && (v.ajustesSec || '').includes('Sincronizar ahora') && (v.ajustesSec || '').includes('En la nube'),
  // Linux has no Office sideloading folder: the section says so, with its reason.
  complementos: (v) => v.ajustes && (v.ajustesSec || '').includes('En este equipo no aplica: los complementos de Office'),
  conexiones: (v) => v.ajustes && (v.ajustesSec || '').includes('Guardado · usuario ana.perez') && v.campos.conexCerrar,
  conexCerradas: (v) => v.ajustes && (v.ajustesSec || '').includes('Sesiones cerradas · servidor: 1'),
  cerrado: (v) => v.main && !v.ajustes && !v.cuenta,
  registro: (v) => v.registro && !v.cuenta,
  tablero: (v) => v.main && v.tablero && v.campos.tabFila && v.titulo === '(1) ZOVA',
  caso: (v) => v.casoHilo && (v.casoTexto || '').includes('Firmar la respuesta'),
  casoTerminado: (v) => v.casoHilo && (v.casoTexto || '').includes('terminado') && v.campos.casoExportar,
  // After the print dialog closed: the printable copy and the class that printed it are gone.
  sinCopia: (v) => v.impresion && !v.impresion.copia && !/\bprint-caso\b/.test(v.impresion.clase),
  encargos: (v) => v.encargos && (v.encargosTexto || '').includes('Consultar el portal') && v.campos.encargoRun,
  decisiones: (v) => v.decisiones && v.campos.decFila,
  decision: (v) => v.decisiones && (v.decisionesTexto || '').includes('Documentos del caso') && v.campos.decVolver,
  servidores: (v) => v.servidores && (v.servidoresTexto || '').includes(SERVIDOR.name) && v.campos.srvTerminal,
  // The first press on "Aprobar y radicar" asks again in the same button, inside the window.
  decisionArmada: (v) => v.decisiones && (v.decBotones || []).includes(TEXTO_ESCRITURAS),
  decisionCerrada: (v) => v.decisiones && !v.campos.decConfirmar && v.campos.decFila,
  servidorElegido: (v) => v.servidores && v.srvFicha && v.srvFoco === String(SERVIDOR.id),
  servidorSinFicha: (v) => v.servidores && !v.srvFicha && v.srvFoco === String(SERVIDOR.id),
  sinServidores: (v) => v.main && !v.servidores,
  conServidores: (v) => v.main && !v.servidores && v.campos.servidoresBtn,
  bloqueo: (v) => v.shell && !v.main && !v.login && v.shellTitle === ACT.tituloBloqueo && v.campos.actBtn,
  officeHecho: (v) => v.main && (v.chat || '').includes(NOTA_HECHA),
};

Object.assign(PANTALLAS, PANTALLAS_VOZ);

// What the terminal window shows: each answers null while not yet met, a line when met.
const filaSaludo = saludo(SERVIDOR.name).split('\r\n')[0];
const TERMINAL = {
  conectada: (t) => t.estado === 'Conectada' && t.punto === 'term-punto viva' && t.nombre === SERVIDOR.name
    && t.filas.includes(filaSaludo) && `conectada, «${filaSaludo}» en pantalla`,
  // The keys go to the emulator: its hidden input holds the focus and the window has it.
  foco: (t) => t.tieneFoco && /xterm-helper-textarea/.test(t.foco || '') && 'el teclado está en la terminal',
  eco: (t, texto) => t.filas.includes(`eco: ${texto}`) && `«eco: ${texto}» en pantalla`,
  guardada: (t, texto) => t.estado === texto && t.campos.volver && `«${texto}», con «Reconectar» a mano`,
  retomada: (t) => t.estado === 'Conectada (retomaste tu sesión)' && !t.campos.volver && `«${t.estado}»`,
  limpia: (t) => {
    if (t.csp) throw new Error('la política de contenido de la terminal bloqueó algo: ' + t.csp);
    if (t.titulo !== 'Terminal · ZOVA') throw new Error('título de la página: ' + t.titulo);
    return 'sin bloqueos de la política de contenido';
  },
};

async function terminal(cual, segundos, arg) {
  const fin = Date.now() + segundos * 1000;
  let t = null;
  for (;;) {
    try { t = JSON.parse(fs.readFileSync(ESTADO_TERMINAL, 'utf8')); } catch { t = null; }
    const visto = t && TERMINAL[cual](t, arg);
    if (visto) return visto;
    if (Date.now() > fin) throw new Error(`terminal «${cual}» no vista en ${segundos} s; la ventana: ${JSON.stringify(t)}`);
    await dormir(150);
  }
}

// Checks of what the window shows: each answers null while not yet met (the window may still be
// moving), a line when met, and throws on what can only be a fault.
let ultimaConCapas = null;
const CHEQUEOS = {
  foco: (v, esperado) => (v.foco === esperado ? `foco en ${esperado}` : null),
  'foco-dialogo': (v) => {
    if (!v.modal) throw new Error('el diálogo de autorización no está abierto');
    if (!['modalCancel', 'modalAll', 'modalOk', 'modalDangerChk', 'modalAlways'].includes(v.foco)) {
      throw new Error('el foco salió del diálogo: ' + v.foco);
    }
    return 'foco dentro del diálogo: ' + v.foco;
  },
  // With the satisfaction question (and the tray, while it lasts) up, the end of the answer stays in sight.
  capas: (v) => {
    const c = v.capas;
    if (c.bandeja || c.nps) ultimaConCapas = c;
    // The tray clears itself 12 s after its documents are done; the question stays until answered.
    if (!c.nps || !c.ultimo || c.resto > 4) return null;
    const techo = Math.min(c.nps.top, c.bandeja ? c.bandeja.top : Infinity);
    const solapa = (a, b) => a && b && a.top < b.bottom && b.top < a.bottom && a.left < b.right && b.left < a.right;
    if (c.ultimo.bottom > techo || solapa(c.status, c.bandeja) || solapa(c.status, c.nps)) return null;
    return `fin de la respuesta en ${c.ultimo.bottom}, capas desde ${techo}`;
  },
  // The take-off bird shows one frame of its sheet: the sheet is on the layer inside the moving box,
  // never on the box the compositor moves (it would be drawn whole, squeezed into the box).
  vuelo: (v) => {
    const a = v.vueloVisto;
    if (!a) return v.vuelo ? null : 'el ave de arranque se retiró antes de llegar su hoja';
    if (a.propia !== 'none' || !a.hoja || a.tam !== `${Number(a.n) * 100}% 100%`) {
      throw new Error('ave de arranque mal vestida: ' + JSON.stringify(a));
    }
    return `ave de arranque: un fotograma de ${a.n} (${a.tam})`;
  },
  // A picture of the window is taken once the take-off bird has left it.
  'sin-ave': (v) => (v.vuelo ? null : 'el ave de arranque se retiró'),
  // Opened from its header button, the servers surface holds the keyboard.
  'foco-servidores': (v) => (v.srvFoco ? `foco en ${v.srvFoco}` : null),
  // "Mi registro": each row laid out, its date in Spanish under what was done.
  registro: (v) => {
    const f = v.registroFila;
    if (!f) return null;
    if (f.display !== 'grid' || !f.fechaDebajo || !/ de [a-z]{3}\.? de \d{4}, /.test(f.fecha || '')) throw new Error('fila del registro: ' + JSON.stringify(f));
    return `fila del registro en rejilla, fecha «${f.fecha}» debajo`;
  },
  acceso: (v) => {
    const e = v.estilos;
    if (!e.reintentar) return null;
    const [estiloBorde, radio] = e.reintentar.split(' ');
    if (e.shellTitle !== '17px' || e.shellIcon !== '40px' || estiloBorde !== 'none' || radio !== '9px') {
      throw new Error('pantalla de acceso sin el estilo de la tarjeta: ' + JSON.stringify(e));
    }
    return 'pantalla de acceso con el estilo de la tarjeta';
  },
};

async function comprobar(cual, segundos, arg) {
  const fin = Date.now() + segundos * 1000;
  let v = null;
  for (;;) {
    v = leerVentana();
    const visto = v && CHEQUEOS[cual](v, arg);
    if (visto) return visto;
    if (Date.now() > fin) {
      const capas = ultimaConCapas ? `; con capas: ${JSON.stringify(ultimaConCapas)}` : '';
      throw new Error(`comprobación «${cual}» no cumplida en ${segundos} s; la ventana: ${JSON.stringify(v)}${capas}`);
    }
    await dormir(100);
  }
}

async function pantalla(cual, segundos) {
  const fin = Date.now() + segundos * 1000;
  let v = null;
  for (;;) {
    v = leerVentana();
    if (v && PANTALLAS[cual](v)) return v;
    if (Date.now() > fin) throw new Error(`pantalla «${cual}» no vista en ${segundos} s; la ventana: ${JSON.stringify(v)}`);
    await dormir(150);
  }
}

// The uploaded events: consecutive, each hash over its canonical text and the previous hash, each
// signed by the key the device enrolled with.
async function ledger() {
  const { log, eventosRecibidos } = await pedir('GET', '/_falso/estado');
  const enrol = de(log, 'POST', '/api/v1/runtime/enroll')[0];
  const raw = Buffer.from(enrol.body.pubkey, 'base64');
  const llave = crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw]), format: 'der', type: 'spki' });
  const campos = ['duration_ms', 'error_class', 'event_id', 'kind', 'ok', 'pack', 'risk', 'seq', 'target_hash', 'tool', 'ts'];
  const eventos = [...eventosRecibidos].sort((a, b) => a.seq - b.seq);
  if (!eventos.length) throw new Error('ningún evento subido');
  if (eventos[0].seq !== 1 || eventos[0].prev_hash !== null) throw new Error('la cadena no empieza en 1: ' + JSON.stringify(eventos[0]));
  let prev = null;
  eventos.forEach((ev, i) => {
    if (ev.seq !== i + 1) throw new Error(`hueco en la cadena en ${i + 1} (visto ${ev.seq})`);
    if (ev.prev_hash !== prev) throw new Error(`prev_hash roto en ${ev.seq}`);
    const canon = '{' + campos.map((k) => JSON.stringify(k) + ':' + JSON.stringify(ev[k] ?? null)).join(',') + '}';
    const hash = crypto.createHash('sha256').update(canon + (prev || '')).digest('hex');
    if (hash !== ev.event_hash) throw new Error(`event_hash de ${ev.seq} no cuadra`);
    if (!ev.signature || !crypto.verify(null, Buffer.from(ev.event_hash), llave, Buffer.from(ev.signature, 'base64'))) {
      throw new Error(`firma del evento ${ev.seq} inválida con la llave enrolada`);
    }
    prev = ev.event_hash;
  });
  const accion = eventos.find((e) => e.kind === 'tool_exec' && e.tool === 'files.list_dir');
  const destino = accion.target_display;
  if (!destino || !destino.includes('Documents')) throw new Error('destino del evento: ' + destino);
  if (accion.target_hash !== crypto.createHash('sha256').update(destino).digest('hex')) throw new Error('target_hash no cuadra');
  if (accion.pack !== 'files' || accion.ok !== true || accion.session_id !== 'ses-e2e') throw new Error('evento: ' + JSON.stringify(accion));
  const rechazo = eventos.find((e) => e.kind === 'tool_error' && e.tool === 'files.list_dir');
  if (rechazo.ok !== false || rechazo.seq !== accion.seq + 1 || !(rechazo.target_display || '').includes('Desktop')) {
    throw new Error('evento del rechazo: ' + JSON.stringify(rechazo));
  }
  const subidos = de(log, 'POST', '/api/v1/runtime/events');
  if (subidos.some((e) => deDispositivo(e) !== 'dev-1')) throw new Error('subida del registro sin X-ZOVA-Device');
  return `${eventos.length} eventos encadenados y firmados (${eventos.map((e) => e.kind + (e.tool ? ':' + e.tool : '')).join(', ')})`;
}

// The organisation's cases of the third run: one waiting for the person, one running, a step for this
// computer and a decision.
function configCasos() {
  const desde = new Date(Date.now() - 90 * 1000).toISOString();
  const atencion = { mia: true, step_key: 'firmar', title: 'Firmar la respuesta', desde_at: desde, objetivo_s: 600 };
  const caso = { id: 'm-e2e', title: 'Tutela de salud', status: 'waiting_human', playbook_key: 'tutela', playbook_version: 3,
    created_at: desde, identidad: { referencia: 'EXP-2041', peticionario: 'Ana Pérez' }, progreso: { pct: 60, etapa: 3, etapas_total: 5, etapa_nombre: 'Revisión' }, atencion };
  return {
    accesoDispositivo: {}, reiniciarContadores: true,
    casos: {
      missions: [caso, { id: 'm-e2e-2', title: 'Derecho de petición', status: 'running', playbook_key: 'peticion', created_at: desde,
        paso_actual: { step_key: 'leer', title: 'Leer la solicitud', status: 'running', mundo: 'modelo', started_at: desde } }],
      detalles: { 'm-e2e': {
        mission: { ...caso, steps: [{ step_key: 'leer', title: '1 · Leer la solicitud', status: 'done', duracion_s: 42, agent_slug: 'lector' },
          { step_key: 'firmar', title: '2 · Firmar la respuesta', status: 'waiting_human', kind: 'wait_human' }] },
        atencion, waiting: { step_key: 'firmar', title: 'Firmar la respuesta', reason: 'La respuesta está lista para firmar.' },
        ficha: { referencia: 'EXP-2041', campos: { tipo_recurso: 'Tutela', municipio: 'Pasto' },
          indicadores: [{ clave: 'Términos', valor: '3 días', estado: 'alerta', datos: { dias: 3, unidad: 'hábiles', consumido_pct: 70 } }] },
      } },
      playbooks: [], resoluciones: [],
      // A step for this computer and a decision for the person: the step tray and the decisions panel.
      pasos: [{ step_id: 'st-e2e', step_key: 'consultar', mission_id: 'm-e2e-2', mission_title: 'Derecho de petición', title: 'Consultar el portal',
        brief: 'Consulta el estado del radicado en el portal.', external_ref: 'RAD-77',
        capacidades_sugeridas: [{ superficie: 'desktop', herramienta: 'files.list', nombre: 'Listar archivos', riesgo: 'safe' }] }],
      decisiones: [{ mission_id: 'm-e2e', step_key: 'firmar', title: 'Firmar la respuesta', mission_title: 'Tutela de salud', external_ref: 'EXP-2041',
        esperando_s: 400, objetivo_s: 300, lease: { reservada: false, mia: false } }],
      detallesDecision: { 'm-e2e/firmar': { step_key: 'firmar', title: 'Firmar la respuesta', reason: 'La respuesta está lista para firmar.',
        pending_writes: ['Radicar la respuesta en el portal'], etiquetas: { confirmar: 'Aprobar y radicar' },
        evidencia: [{ step_key: 'leer', texto: '- FALTA: Registro › estado › vigente' }], documentos: [{ nombre: 'respuesta.pdf', paginas: 2, se_puede_ver: true }] } },
    },
  };
}

const [orden, a1, a2] = process.argv.slice(2);
try {
  let salida = '';
  if (orden === 'configurar') {
    await pedir('POST', '/_falso/config', {
      usuarios: {
        'ana@ejemplo.com': {
          password: 'secreta', otp: CODIGO_LOGIN,
          perfil: { full_name: 'Ana Pérez', email: 'ana@ejemplo.com', role: 'member', permissions: [], tenant: { display_name: 'Ejemplo SA' } },
        },
      },
      politicaTexto: politicaFirmada(a1),
      // Two spaces: one whose access was withdrawn (read from the server), one too large for this computer.
      espejo: {
        lista: [{ id: 'contratos', nombre: 'Contratos', descripcion: 'Modelos y contratos firmados' }, { id: 'archivo', nombre: 'Archivo histórico' }],
        manifiestos: {
          contratos: 404,
          archivo: { sonda: [], dim: 64, archivos: [{ id: 'a1', bytes: 3221225472, actualizado: 'v1' }], trozos_total: 250000,
            espacio: { nombre: 'Archivo histórico' }, lease: { expira: '2027-01-01T00:00:00Z' }, firma: '', busqueda: null },
        },
      },
      // Leg 1 asks this device for a listing of ~/Documents; leg 2 answers with the text.
      mision: [
        [{ type: 'session', session_id: 'ses-e2e' }, plan(['done', 'running', 'pending']),
          { type: 'ui', calls: [
            { id: 'c1', name: 'files.list_dir', arguments: { path: '~/Documents' } },
            // Outside the folders the policy allows: refused on this device.
            { id: 'c2', name: 'files.list_dir', arguments: { path: '~/Desktop' } },
          ] }],
        // Leg 2 asks the person; the test refuses with Escape.
        [{ type: 'confirm', tool_call_id: 'k1', tool: 'files.delete', risk: 'destructive', summary: `Borrar ~/Documents/${ARCHIVO}` }],
        // Leg 3 makes a document, so the deliverables tray comes up over the chat's end.
        [{ type: 'ui', calls: [{ id: 'd1', name: 'office.docx_create', arguments: {
          path: '~/Documents/resumen-e2e.docx', bloques: [{ tipo: 'parrafo', texto: 'Resumen de la prueba.' }],
        } }] }],
        [plan(['done', 'done', 'done']), { type: 'delta', text: `Encontré ${ARCHIVO} en tus documentos.\n\n` + Array.from({ length: 14 }, (_, i) => `- Línea ${i + 1} del resumen.`).join('\n') + '\n\nÚltima línea de la respuesta.' }],
      ],
      sesiones: [{ id: 'ses-e2e', title: 'Qué hay en mis documentos', turns: 1, updated_at: new Date().toISOString(), entregables: [],
        mensajes: [{ role: 'user', content: 'Que hay en mis documentos' }, { role: 'assistant', content: `Encontré ${ARCHIVO} en tus documentos.` }] },
      SESION_VIEJA],
      proyectos: [PROYECTO],
      portales: [
        { id: 'sat', portal: 'Portal tributario', mi_acceso: { guardado: true, rechazado: false, usuario: 'ana.perez' } },
        { id: 'imss', portal: 'Seguridad social', mi_acceso: { guardado: false, rechazado: true, usuario: '' },
          desafio: { portal: 'Seguridad social', expira_en_s: 540, compartida: false } },
        { id: 'banco', portal: 'Banca empresas', mi_acceso: null },
      ],
    });
  } else if (orden === 'office') {
    // One leg asks this device for a note written with the person's own word processor; the next answers.
    await pedir('POST', '/_falso/config', {
      reiniciarContadores: true,
      mision: [
        [{ type: 'session', session_id: 'ses-office' }, { type: 'ui', calls: [{ id: 'o1', name: 'office.word_create', arguments: {
          path: `~/Documents/${NOTA_VIVA}`, text: 'Nota escrita con la suite de este equipo.\nSegunda línea.',
        } }] }],
        [{ type: 'delta', text: NOTA_HECHA }],
      ],
    });
  } else if (orden === 'rechazar') {
    await pedir('POST', '/_falso/config', { accesoDispositivo: { [a1]: 'device_rejected' }, reiniciarContadores: true });
  } else if (orden === 'casos') {
    await pedir('POST', '/_falso/config', configCasos());
  } else if (orden === 'caso-terminado') {
    // The waiting case answered and closed: a finished case carries its printable file.
    const c = configCasos();
    const d = c.casos.detalles['m-e2e'];
    d.mission = { ...d.mission, status: 'done', ended_at: new Date().toISOString(), atencion: null,
      steps: d.mission.steps.map((p) => ({ ...p, status: 'done', resolution: p.kind === 'wait_human' ? 'aprobada' : undefined })) };
    delete d.waiting;
    delete d.atencion;
    delete c.reiniciarContadores;
    await pedir('POST', '/_falso/config', c);
  } else if (orden === 'actualizacion') {
    const update = a1 === 'bloqueo' ? { version: '9.9.9', bloqueado: true } : null;
    await pedir('POST', '/_falso/config', { latido: { ok: true, tunnel: null, update, siguiente_latido_s: 5 } });
  } else if (orden === 'servidores') {
    await pedir('POST', '/_falso/config', { kelvo: SERVIDORES_EJEMPLO });
  } else if (orden === 'campo-terminal') {
    const t = JSON.parse(fs.readFileSync(ESTADO_TERMINAL, 'utf8'));
    const c = t.campos[a1];
    if (!c) throw new Error(`campo ${a1} de la terminal no visible: ${JSON.stringify(t)}`);
    const k = t.escala || 1;
    salida = `${Math.round(c.x * k)} ${Math.round(c.y * k)}`;
  } else if (orden === 'tecleado') {
    salida = TECLEADO;
  } else if (orden === 'terminal') {
    // The window's own sentence, read from its module only when asked for (the module tree is large).
    const arg = a1 === 'guardada' ? (await import('../../interface/src/ui/servidores/terminal.js')).GUARDADA : process.argv[5] ?? TECLEADO;
    salida = await terminal(a1, Number(a2 || 30), arg);
  } else if (orden === 'esperar') {
    salida = await esperar(a1, Number(a2 || 60));
  } else if (orden === 'pantalla') {
    const v = await pantalla(a1, Number(a2 || 60));
    salida = `pantalla ${a1}` + (a1 === 'shell' ? `: «${v.shellTitle}» — ${v.shellMsg}` : '');
  } else if (orden === 'comprobar') {
    salida = await comprobar(a1, Number(a2 || 20), process.argv[5]);
  } else if (orden === 'campo') {
    const v = leerVentana();
    const c = v && v.campos[a1];
    if (!c) throw new Error(`campo ${a1} no visible: ${JSON.stringify(v)}`);
    const k = v.escala || 1;
    salida = `${Math.round(c.x * k)} ${Math.round(c.y * k)}`;
  } else if (orden === 'texto') {
    const v = leerVentana();
    salida = String((v && v[a1]) ?? '');
  } else if (orden === 'ledger') {
    salida = await ledger();
  } else if (Object.hasOwn(ORDENES_VOZ, orden)) {
    salida = await ORDENES_VOZ[orden]({ pedir, a1, a2, a3: process.argv[5], args: process.argv.slice(3) });
  } else {
    throw new Error('orden desconocida: ' + orden);
  }
  if (salida) console.log(salida);
} catch (e) {
  console.error('FALLO: ' + e.message);
  process.exit(1);
}
