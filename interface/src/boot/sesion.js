// The interface's start and its session: boot, loadMe (everything a signed-in session starts), the
// sign-in screen with its one-time code and single sign-on, and sign-out.
import { destinoDeRedireccion } from './redireccion.js';
import { esFalloDeRed } from '../core/errores.js';
import { mostrarEl } from './pantallas.js';
import { plataformaDeclarada, contratoDe } from './estado.js';
import { caidaDeArranque } from './arranque.js';
import { pantallaSinAcceso } from './reconocimiento.js';
import {
  encenderNarrador as encenderNarradorDe, refreshBrand as refreshBrandDe, refreshDaemon as refreshDaemonDe,
  ofrecerRetomar as ofrecerRetomarDe,
} from './sesion-fondo.js';
import {
  createCodigoDeAcceso, transporteDeAcceso as transporteDeAccesoDe, ocultarClave as ocultarClaveDe,
  alternarClave as alternarClaveDe, mismoServidor, sinBarra,
} from './sesion-acceso.js';
import {
  comprobarBoveda as comprobarBovedaDe, sondaViva as sondaVivaDe, pintarIdentidad as pintarIdentidadDe, activarComposer,
} from './sesion-perfil.js';

// The system's own text is often English: it goes on its own line, after the sentence it explains.
export const BOVEDA_ROTA = (m) => 'ZOVA no puede guardar tu sesión de forma segura en este equipo.'
  + ' Sin bóveda no se inicia sesión, porque los tokens no se escriben en disco plano. Reporta este mensaje a tu administrador.'
  + (String(m ?? '').trim() ? '\n' + conPunto(m) : '');
export { ESPERANDO_LLAVERO, ESPERANDO_LLAVERO_MSG, ESPERA_LLAVERO_MS } from './sesion-perfil.js';
export const SIN_RED_LOGIN = (servidor) => `No se pudo conectar con «${servidor}». Revisa la dirección del servidor y tu conexión.`;

export function conPunto(t) {
  const s = String(t ?? '').trim();
  return /[.!?…]$/.test(s) ? s : s + '.';
}

export { esFalloDeRed };
export const MODO_DEV_TOKENS = 'Modo desarrollo: los tokens no están en la bóveda del sistema';
export const SIN_OFFICE = 'sin host nativo (navegador de desarrollo)';
export const MUDANZA = (h) => `Tu empresa trabaja ahora en ${h}. Llevándote…`;
export const MUDANZA_CAIDA = (h) => `Tu empresa trabaja ahora en ${h}, pero ese servidor no responde ahora mismo. Sigues aquí; avisa a soporte.`;
export const MUDANZA_HECHA = ' trabaja ahora en su propio servidor. Entra con tu mismo usuario y contraseña.';
export const SIN_PERMISO = 'Tu cuenta no tiene activado ZOVA Desktop. Pídele a tu administrador que te dé acceso en el panel: Accesos y roles → Acceso al escritorio (permiso «Usar el runtime»).';
export const FALLO_LOGIN = 'No se pudo iniciar sesión';
export const FALLO_SSO = 'No se pudo iniciar sesión con Microsoft';
export const SSO_SIN_CORREO = 'Escribe tu correo para continuar con Microsoft.';
export const SSO_EN_NAVEGADOR = 'Completa el inicio de sesión en tu navegador…';
export const SSO_INSEGURO = 'La dirección de inicio de sesión con Microsoft no es segura (debe empezar por https://); no se abrió.';
export const SESION_CERRADA_POR_TI = 'Sesión cerrada.';
export { DAEMON, MARCA_SIN_RED, DIA_MS } from './sesion-fondo.js';
export { mismoServidor } from './sesion-acceso.js';
export const PERIODO_ENCARGOS_MS = 180000;
export const PERIODO_NARRADOR_MS = 10000;
export const PERIODO_LEDGER_MS = 60000;
export { SONDA_MS } from './sesion-perfil.js';

const textoDe = (e) => (e && typeof e.message === 'string' ? e.message : '');
async function silencio(f) { try { return await f(); } catch { return undefined; } }

// Who a profile belongs to: the server and the organisation in it. Cached agent sheets are of one of them.
export function organizacionDe(me, base) {
  const t = me && typeof me === 'object' && me.tenant && typeof me.tenant === 'object' ? me.tenant : {};
  return `${base ?? ''}|${t.id ?? t.slug ?? t.name ?? t.display_name ?? ''}`;
}

export function puedeUsarRuntime(me) {
  if (!me || typeof me !== 'object') return false;
  if (me.role === 'superadmin') return true;
  const p = Array.isArray(me.permissions) ? me.permissions : [];
  return p.length === 0 || p.includes('runtime.use');
}

// d: see the composition root; every optional surface may be null.
export function createSesion(d) {
  const { doc, estado, store, cache, platform, ui, agent, policyEngine, ledger, equipo, setStatus, recursos } = d;
  const errores = d.errores; // {SessionExpired, DeviceRevoked, DeviceSinAcceso}
  const timers = d.timers || globalThis;
  const $ = (id) => doc.getElementById(id);
  const opc = (nombre) => (typeof d[nombre] === 'function' ? d[nombre]() : d[nombre]) || null;
  const aviso = (t) => { try { setStatus('warn', t); } catch { /* no status line */ } };
  let reintentoVivo = null;
  let organizacion = null;

  // ---- screens ----

  // The agent panel's sheets belong to the organisation signed in: the next person must not see them.
  function olvidarFichas() {
    organizacion = null;
    silencio(() => opc('panelAgente')?.olvidarFichas?.());
  }

  function detenerSesion() {
    recursos.cerrar();
    equipo.olvidarLatido?.();
    for (const s of ['casos', 'decisiones', 'servidores', 'espacios']) silencio(() => opc(s)?.detener?.());
    olvidarFichas();
  }

  function showLogin(show) {
    if (show) {
      // A dead session must not keep calling the gateway (and a refresh would burn the single-use token).
      detenerSesion();
      reintentoVivo?.detener();
      reintentoVivo = null;
    }
    mostrarEl($('login'), !!show);
    mostrarEl($('main'), !show);
    if (show) {
      const err = $('loginErr');
      if (err) { err.textContent = ''; err.classList.remove('neutral'); }
      reofrecerAcceso().catch(() => {});
    }
  }

  function errorDeLogin(texto, { neutral = false } = {}) {
    const err = $('loginErr');
    if (!err) return;
    err.textContent = texto;
    err.classList.toggle('neutral', neutral);
  }

  async function reofrecerAcceso() {
    const base = await silencio(() => store.get('base_url'));
    const campo = $('baseUrl');
    if (campo && base) campo.value = base;
    const email = $('email');
    if (email && !email.value) {
      const ultimo = await silencio(() => store.get('ultimo_correo'));
      if (ultimo) {
        email.value = ultimo;
        $('password')?.focus();
      }
    }
  }

  // A device id belongs to one gateway installation.
  async function olvidarEquipoSiCambiaElServidor(destino) {
    try {
      if (!mismoServidor(estado.baseUrl, destino)) await store.del('device_id');
    } catch { /* ignored */ }
  }

  function alRevocar(e) {
    detenerSesion();
    silencio(() => opc('espacios')?.alRevocar?.());
    d.shellMode(textoDe(e) || undefined);
  }

  // The access screen polls by itself; what an earlier loadMe started stops here.
  function sinAcceso(e) {
    detenerSesion();
    estado.sinAccesoVivo?.detener?.();
    estado.sinAccesoVivo = pantallaSinAcceso(e, {
      shellMode: d.shellMode, setStatus, store, transport: d.transport, contrato: () => estado.contrato,
      loadMe, doc, win: d.win, timers, alRevocar, alFallar: falloDeArranque,
    });
  }

  // Where a failed loadMe with a stored session goes.
  function falloDeArranque(e) {
    if (e instanceof errores.DeviceRevoked) return alRevocar(e);
    if (e instanceof errores.DeviceSinAcceso) return sinAcceso(e);
    reintentoVivo?.detener();
    return caidaDeArranque(e, {
      SessionExpired: errores.SessionExpired, DeviceRevoked: errores.DeviceRevoked, DeviceSinAcceso: errores.DeviceSinAcceso,
      alRevocar, sinAcceso, showLogin, setStatus, loadMe, doc, win: d.win, timers, esperas: d.esperas,
      onControl: (c) => { reintentoVivo = c; },
    });
  }

  // ---- boot ----

  const comprobarBoveda = () => comprobarBovedaDe({
    store, timers, shellMode: (...a) => d.shellMode(...a), ocultarShell: () => d.ocultarShell?.(),
  });

  async function boot() {
    const check = await comprobarBoveda();
    if (check && check.ok === false) {
      d.shellMode(BOVEDA_ROTA(check.message || ''));
      return 'boveda';
    }
    estado.contrato = contratoDe(await silencio(() => platform.agentContract()));
    estado.baseUrl = (await silencio(() => store.get('base_url'))) || estado.DEFAULT_BASE;
    estado.osLabel = (await silencio(() => platform.osLabel())) || estado.osLabel;
    estado.homeDir = (await silencio(() => platform.homeDir())) || null;
    const host = await silencio(() => platform.hostInfo());
    if (host) {
      estado.osPlatform = plataformaDeclarada(host.platform);
      if (host.hostname) estado.osHostname = String(host.hostname);
      // Only an explicit refusal counts: a shell that does not say keeps the shortcut row as it is.
      estado.atajoGlobal = host.atajo_global !== false;
    }
    silencio(() => d.vueloDeMarca?.({ doc, win: d.win }));
    const clase = await silencio(() => platform.clase());
    if (d.montarMovil && d.esMovil?.({ win: d.win, clase })) {
      await silencio(async () => d.montarMovil({
        refrescos: { historial: () => opc('historial')?.abrir?.(), encargos: () => opc('encargos')?.refrescar?.() },
        cerrojo: { modo: (await store.get('cerrojo_modo')) || null, haySesion: !!(await store.get('access')) },
      }));
    }
    estado.region = (await silencio(() => d.localeInfo?.())) ?? null;
    const office = d.officeApi ? await silencio(() => d.officeApi.available()) : { apps: [], reason: SIN_OFFICE };
    estado.officeApps = (office && Array.isArray(office.apps) && office.apps) || [];
    estado.officeReason = (office && office.reason) || null;
    if (!store.secure) aviso(MODO_DEV_TOKENS);
    const access = await silencio(() => store.get('access'));
    if (!access) {
      showLogin(true);
      return 'login';
    }
    try {
      await loadMe();
      return 'main';
    } catch (e) {
      falloDeArranque(e);
      return 'fallo';
    }
  }

  // ---- loadMe ----

  const sondaViva = (destino) => sondaVivaDe({ fetchImpl: d.fetchImpl, timers }, destino);

  async function mudarse(me) {
    const m = destinoDeRedireccion(me.redirigir_a, estado.baseUrl);
    if (!m) return false;
    aviso(MUDANZA(m.host));
    if (!(await sondaViva(m.destino))) {
      aviso(MUDANZA_CAIDA(m.host));
      return false;
    }
    estado.baseUrl = m.destino;
    await silencio(() => store.set('base_url', m.destino));
    for (const k of ['access', 'refresh', 'device_id']) await silencio(() => store.del(k));
    const campo = $('baseUrl');
    if (campo) campo.value = m.destino;
    showLogin(true);
    const nombre = (me.tenant && me.tenant.display_name) || 'Tu empresa';
    errorDeLogin(nombre + MUDANZA_HECHA);
    return true;
  }

  const pintarIdentidad = (me) => pintarIdentidadDe({ doc, cuenta: () => opc('cuenta'), ui }, me);
  const composer = (activo) => activarComposer(doc, activo);

  async function loadMe() {
    const me = await d.transport.me();
    estado.me = me;
    const org = organizacionDe(me, d.transport.base?.());
    if (organizacion !== null && organizacion !== org) olvidarFichas();
    organizacion = org;
    if (me && me.tenant_biometria_al_abrir !== undefined && me.tenant_biometria_al_abrir !== null) {
      await silencio(() => store.set('cerrojo_modo', String(me.tenant_biometria_al_abrir)));
    }
    if (me && (await mudarse(me))) return;
    estado.sinAccesoVivo?.detener?.();
    estado.sinAccesoVivo = null;
    d.ocultarShell?.();
    showLogin(false);
    pintarIdentidad(me || {});
    if (!puedeUsarRuntime(me)) {
      aviso(SIN_PERMISO);
      composer(false);
      return;
    }
    composer(true);
    // The field's autofocus fired while the pane was hidden: the pane is shown now.
    if (!doc.querySelector?.('.modal:not([hidden])')) $('input')?.focus?.();
    await equipo.ensureEnrolled();
    await refreshBrand();
    await equipo.refreshPolicy();
    refreshDaemon().catch(() => {});
    await ledger.load();
    await silencio(() => opc('complementos')?.refrescar?.());
    const id = await silencio(() => store.get('device_id'));
    const proyectos = opc('proyectos');
    if (id) {
      ledger.setDevice(id);
      equipo.startHeartbeat(id);
      estado.deviceIdActual = id;
      proyectos?.setDevice?.(id);
      proyectos?.setHome?.(estado.homeDir);
    }
    if (proyectos?.recargar) await proyectos.recargar();
    await silencio(() => opc('panelAgente')?.montar?.());
    await silencio(() => opc('panel')?.cargar?.());
    const agentes = opc('agentes');
    if (agentes?.cargar) {
      Promise.resolve().then(() => agentes.cargar()).then((r) => {
        silencio(() => d.repintarAgente?.());
        if (r && r.aviso) setStatus('warn', r.aviso);
      }).catch(() => {});
    }
    const encargos = opc('encargos');
    if (encargos?.refrescar) {
      silencio(() => encargos.refrescar());
      recursos.intervalo('encargos', () => { silencio(() => encargos.refrescar()); }, PERIODO_ENCARGOS_MS);
    }
    for (const s of ['casos', 'decisiones', 'servidores']) await silencio(() => opc(s)?.arrancar?.());
    // The microphone's button waits on the sound server, which may answer late or never: the narrator,
    // the ledger upload and the spaces' copy do not wait for it.
    silencio(() => opc('dictado')?.montar?.());
    await encenderNarrador(await silencio(() => store.get('voz_narrador')));
    const narrador = opc('narrador');
    if (narrador) {
      const callar = $('callar');
      recursos.escuchar('callar', callar, 'click', () => {
        silencio(() => narrador.callar());
        callar.classList.add('acuse');
        timers.setTimeout(() => callar.classList.remove('acuse'), 550);
      });
      recursos.intervalo('narrador', () => {
        if (d.mission && d.mission.busy) silencio(() => narrador.tictac());
      }, PERIODO_NARRADOR_MS);
    }
    ledger.flush().catch(() => {});
    recursos.intervalo('ledger', () => { ledger.flush().catch(() => {}); }, PERIODO_LEDGER_MS);
    const espacios = opc('espacios');
    if (espacios?.iniciar) {
      silencio(() => espacios.iniciar({
        transport: d.transport, store, policy: policyEngine, cert: () => estado.certConfianza, equipoId: id || null,
      }));
    }
    ofrecerRetomar().catch(() => {});
    silencio(() => opc('complementos')?.ofrecerSiAplica?.($('chat'), (seccion) => opc('ajustes')?.abrir?.(seccion)));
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

  function servidorEscrito() {
    const v = sinBarra($('baseUrl')?.value) || sinBarra(estado.DEFAULT_BASE);
    if (!d.baseAdmitida(v)) throw new Error(d.BASE_INSEGURA);
    return v;
  }

  // The window lets the page reach only the gateways it was told about across origins: a typed
  // server is announced before the sign-in talks to it (base_url itself moves only on success).
  async function anunciarServidor(destino) {
    if (!mismoServidor(estado.baseUrl, destino)) await silencio(() => store.set('base_url_pendiente', destino));
  }

  // The sign-in talks to the typed server; another server never hears this one's device id.
  const transporteDeAcceso = (destino) => transporteDeAccesoDe({ estado, store, crearTransporte: (o) => d.crearTransporte(o) }, destino);

  // Only a sign-in that succeeded moves the session to the typed server.
  async function adoptarServidor(destino) {
    await olvidarEquipoSiCambiaElServidor(destino);
    estado.baseUrl = destino;
    await silencio(() => store.set('base_url', destino));
  }

  // A refusal met after the main pane was shown must not leave the person on an empty window.
  function falloDeAcceso(e, respaldo, servidor) {
    if (e instanceof errores.DeviceRevoked) { alRevocar(e); return; }
    if (e instanceof errores.DeviceSinAcceso) { sinAcceso(e); return; }
    const login = $('login');
    if (login && login.hidden) showLogin(true);
    errorDeLogin(esFalloDeRed(e) && servidor ? SIN_RED_LOGIN(servidor) : textoDe(e) || respaldo);
  }

  const ocultarClave = () => ocultarClaveDe(doc);
  const alternarClave = () => alternarClaveDe(doc);

  async function entrar(ev) {
    ev?.preventDefault?.();
    ocultarClave();
    const btn = $('loginBtn');
    if (btn) btn.disabled = true;
    errorDeLogin('');
    let destino = null;
    try {
      destino = servidorEscrito();
      const email = String($('email')?.value || '').trim();
      await anunciarServidor(destino);
      await transporteDeAcceso(destino).login(email, $('password')?.value || '', () => askOtp());
      await adoptarServidor(destino);
      await silencio(() => store.set('ultimo_correo', email));
      await loadMe();
    } catch (e) {
      falloDeAcceso(e, FALLO_LOGIN, destino);
    } finally {
      if (btn) btn.disabled = false;
    }
  }

  async function entrarConMicrosoft() {
    const btn = $('loginMsBtn');
    if (btn) btn.disabled = true;
    errorDeLogin('');
    let destino = null;
    try {
      const email = String($('email')?.value || '').trim();
      if (!email) throw new Error(SSO_SIN_CORREO);
      destino = servidorEscrito();
      errorDeLogin(SSO_EN_NAVEGADOR);
      await anunciarServidor(destino);
      await transporteDeAcceso(destino).loginConMicrosoft(email, async (url) => {
        if (typeof url !== 'string' || !d.baseAdmitida(url)) throw new Error(SSO_INSEGURO);
        await platform.openExternal(url);
      });
      errorDeLogin('');
      await adoptarServidor(destino);
      await loadMe();
    } catch (e) {
      falloDeAcceso(e, FALLO_SSO, destino);
    } finally {
      if (btn) btn.disabled = false;
    }
  }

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
    get reintento() { return reintentoVivo; },
  };
}
