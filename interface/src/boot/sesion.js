// The interface's session, composed from its steps: the start (sesion-arranque.js), everything a signed-in
// session starts (sesion-carga.js), the screens it lands on (sesion-pantallas.js), signing in
// (sesion-entrada.js, sesion-acceso.js), the background pieces (sesion-fondo.js) and the profile
// (sesion-perfil.js). Signing out is here. The steps call each other through the names this closure binds.
import {
  olvidarFichas as olvidarFichasDe, detenerSesion as detenerSesionDe, errorDeLogin as errorDeLoginDe,
  reofrecerAcceso as reofrecerAccesoDe, showLogin as showLoginDe, alRevocar as alRevocarDe, sinAcceso as sinAccesoDe,
  falloDeArranque as falloDeArranqueDe,
} from './sesion-pantallas.js';
import { arrancarSesion } from './sesion-arranque.js';
import { cargarSesion, mudarse as mudarseDe } from './sesion-carga.js';
import {
  servidorEscrito as servidorEscritoDe, anunciarServidor as anunciarServidorDe, adoptarServidor as adoptarServidorDe,
  olvidarEquipoSiCambiaElServidor as olvidarEquipoDe, falloDeAcceso as falloDeAccesoDe, entrar as entrarDe,
  entrarConMicrosoft as entrarConMicrosoftDe,
} from './sesion-entrada.js';
import {
  encenderNarrador as encenderNarradorDe, refreshBrand as refreshBrandDe, refreshDaemon as refreshDaemonDe,
  ofrecerRetomar as ofrecerRetomarDe,
} from './sesion-fondo.js';
import {
  createCodigoDeAcceso, transporteDeAcceso as transporteDeAccesoDe, ocultarClave as ocultarClaveDe,
  alternarClave as alternarClaveDe,
} from './sesion-acceso.js';
import {
  comprobarBoveda as comprobarBovedaDe, sondaViva as sondaVivaDe, pintarIdentidad as pintarIdentidadDe, activarComposer,
} from './sesion-perfil.js';

export { BOVEDA_ROTA, conPunto, MODO_DEV_TOKENS, SIN_OFFICE } from './sesion-arranque.js';
export { ESPERANDO_LLAVERO, ESPERANDO_LLAVERO_MSG, ESPERA_LLAVERO_MS, SONDA_MS } from './sesion-perfil.js';
export { SIN_RED_LOGIN, FALLO_LOGIN, FALLO_SSO, SSO_SIN_CORREO, SSO_EN_NAVEGADOR, SSO_INSEGURO } from './sesion-entrada.js';
export { esFalloDeRed } from '../core/errores.js';
export {
  MUDANZA, MUDANZA_CAIDA, MUDANZA_HECHA, SIN_PERMISO, PERIODO_ENCARGOS_MS, PERIODO_NARRADOR_MS, PERIODO_LEDGER_MS,
  organizacionDe, puedeUsarRuntime,
} from './sesion-carga.js';
export { DAEMON, MARCA_SIN_RED, DIA_MS } from './sesion-fondo.js';
export { mismoServidor } from './sesion-acceso.js';
export const SESION_CERRADA_POR_TI = 'Sesión cerrada.';

async function silencio(f) { try { return await f(); } catch { return undefined; } }

// d: see the composition root; every optional surface may be null.
export function createSesion(d) {
  const { doc, estado, store, cache, platform, ui, agent, policyEngine, ledger, equipo, setStatus, recursos } = d;
  const errores = d.errores; // {SessionExpired, DeviceRevoked, DeviceSinAcceso}
  const timers = d.timers || globalThis;
  const $ = (id) => doc.getElementById(id);
  const opc = (nombre) => (typeof d[nombre] === 'function' ? d[nombre]() : d[nombre]) || null;
  const aviso = (t) => { try { setStatus('warn', t); } catch { /* no status line */ } };
  const shellMode = (...a) => d.shellMode(...a);
  // What the session keeps between its steps: the start's retry and the organisation signed in.
  const vivo = { reintento: null, organizacion: null };

  // ---- screens ----

  const olvidarFichas = () => olvidarFichasDe({ vivo, panelAgente: () => opc('panelAgente') });
  const detenerSesion = () => detenerSesionDe({ recursos, equipo, opc, olvidarFichas });
  const reofrecerAcceso = () => reofrecerAccesoDe({ doc, store });
  const showLogin = (show) => showLoginDe({ doc, vivo, detenerSesion, reofrecerAcceso }, show);
  const errorDeLogin = (texto, opciones) => errorDeLoginDe(doc, texto, opciones);
  const alRevocar = (e) => alRevocarDe({ detenerSesion, espacios: () => opc('espacios'), shellMode }, e);
  const sinAcceso = (e) => sinAccesoDe({
    estado, detenerSesion, shellMode, setStatus, store, transport: d.transport, loadMe, doc, win: d.win,
    timers, alRevocar, alFallar: falloDeArranque,
  }, e);
  const falloDeArranque = (e) => falloDeArranqueDe({
    errores, vivo, alRevocar, sinAcceso, showLogin, setStatus, loadMe, doc, win: d.win, timers, esperas: d.esperas,
  }, e);

  // ---- boot ----

  const comprobarBoveda = () => comprobarBovedaDe({
    store, timers, shellMode, ocultarShell: () => d.ocultarShell?.(),
  });

  const boot = () => arrancarSesion({
    doc, win: d.win, estado, store, platform, comprobarBoveda, shellMode, vueloDeMarca: (o) => d.vueloDeMarca?.(o),
    esMovil: (o) => d.esMovil?.(o), montarMovil: d.montarMovil ? (o) => d.montarMovil(o) : null,
    refrescos: { historial: () => opc('historial')?.abrir?.(), encargos: () => opc('encargos')?.refrescar?.() },
    localeInfo: () => d.localeInfo?.(), officeApi: d.officeApi, aviso, showLogin, loadMe, falloDeArranque,
  });

  // ---- loadMe ----

  const sondaViva = (destino) => sondaVivaDe({ fetchImpl: d.fetchImpl, timers }, destino);
  const mudarse = (me) => mudarseDe({ doc, estado, store, aviso, sondaViva, showLogin, errorDeLogin }, me);
  const pintarIdentidad = (me) => pintarIdentidadDe({ doc, cuenta: () => opc('cuenta'), ui }, me);

  function loadMe() {
    return cargarSesion({
      doc, estado, vivo, store, transport: d.transport, policyEngine, ledger, equipo, recursos, timers, opc, setStatus,
      aviso, olvidarFichas, mudarse, ocultarShell: () => d.ocultarShell?.(), showLogin, pintarIdentidad,
      activarComposer: (activo) => activarComposer(doc, activo), refreshBrand, refreshDaemon, encenderNarrador,
      ofrecerRetomar, repintarAgente: () => d.repintarAgente?.(), mision: () => d.mission,
    });
  }

  // ---- background pieces of the session ----

  const encenderNarrador = (voz) => encenderNarradorDe({ narrador: opc('narrador'), boton: $('callar'), fetchImpl: d.fetchImpl, store }, voz);
  const refreshBrand = () => refreshBrandDe({ store, estado, transport: () => d.transport });
  const refreshDaemon = (dado) => refreshDaemonDe({ platform, setStatus, alRevocar }, dado);
  const ofrecerRetomar = () => ofrecerRetomarDe({
    cache, ui, ahora: () => (typeof d.ahora === 'function' ? d.ahora() : Date.now()), abrirConversacion: (id) => d.abrirConversacion?.(id),
  });

  // ---- sign-in ----

  const askOtp = createCodigoDeAcceso(doc);
  const servidorEscrito = () => servidorEscritoDe({ doc, estado, baseAdmitida: (u) => d.baseAdmitida(u), BASE_INSEGURA: d.BASE_INSEGURA });
  const anunciarServidor = (destino) => anunciarServidorDe({ estado, store }, destino);
  // The sign-in talks to the typed server; another server never hears this one's device id.
  const transporteDeAcceso = (destino) => transporteDeAccesoDe({ estado, store, crearTransporte: (o) => d.crearTransporte(o) }, destino);
  const olvidarEquipoSiCambiaElServidor = (destino) => olvidarEquipoDe({ estado, store }, destino);
  const adoptarServidor = (destino) => adoptarServidorDe({ estado, store, olvidarEquipoSiCambiaElServidor }, destino);
  const falloDeAcceso = (e, respaldo, servidor) => falloDeAccesoDe({ doc, errores, alRevocar, sinAcceso, showLogin, errorDeLogin }, e, respaldo, servidor);
  const ocultarClave = () => ocultarClaveDe(doc);
  const alternarClave = () => alternarClaveDe(doc);
  const pasosDeEntrada = () => ({
    doc, errorDeLogin, servidorEscrito, anunciarServidor, transporteDeAcceso, adoptarServidor, loadMe, falloDeAcceso,
  });

  const entrar = (ev) => entrarDe({ ...pasosDeEntrada(), store, ocultarClave, askOtp }, ev);
  const entrarConMicrosoft = () => entrarConMicrosoftDe({ ...pasosDeEntrada(), platform, baseAdmitida: (u) => d.baseAdmitida(u) });

  // ---- sign-out ----

  async function endSession(motivo) {
    for (const k of ['access', 'refresh']) await silencio(() => store.del(k));
    showLogin(true);
    if (motivo) errorDeLogin(motivo);
  }

  async function cerrarSesion() {
    for (const k of ['access', 'refresh']) await silencio(() => store.del(k));
    estado.me = null;
    silencio(() => agent.reset());
    // The next person must not continue this person's conversation.
    silencio(() => d.mission?.reset?.());
    $('chat')?.replaceChildren();
    showLogin(true);
    errorDeLogin(SESION_CERRADA_POR_TI, { neutral: true });
  }

  // Wired once per load of the document.
  function montarAcceso() {
    $('loginForm')?.addEventListener('submit', entrar);
    $('loginMsBtn')?.addEventListener('click', entrarConMicrosoft);
    $('verClave')?.addEventListener('click', alternarClave);
    $('logout')?.addEventListener('click', cerrarSesion);
    const campo = $('baseUrl');
    if (campo && !campo.value) campo.value = estado.DEFAULT_BASE;
  }

  return {
    boot, loadMe, showLogin, endSession, cerrarSesion, encenderNarrador, refreshBrand, refreshDaemon, ofrecerRetomar,
    askOtp, reofrecerAcceso, olvidarEquipoSiCambiaElServidor, montarAcceso, entrar, entrarConMicrosoft,
    alRevocar, sinAcceso, falloDeArranque,
    get reintento() { return vivo.reintento; },
  };
}
