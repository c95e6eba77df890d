// Composition root of the main window: the only place that creates shared interface objects. It hands each
// object what it needs (a value, or a function that reads the current value later), replaces a few members
// of the chat object, subscribes to the native events, wires keys, theme and uncaught errors, then boots.
import {
  platform as plataformaNativa, createStore, createCache, createFsApi, createSysApi, createOfficeApi, createOoxmlApi,
  createShellApi, createGitApi, createNavegadorApi, createMcpApi, createAddinsApi, localeInfo, hayPuente,
  hayComando, invoke, cargarComandos, createVozApi, createAudioApi,
} from './platform/index.js';
import { createNarrador } from './ui/voz/narrador.js';
import { createConfig } from './ui/voz/config.js';
import { createDictado } from './ui/voz/dictado.js';
import { createMcpManager } from './core/mcp-manager.js';
import { createTransport, baseAdmitida, BASE_INSEGURA, SessionExpired, DeviceRevoked, DeviceSinAcceso } from './core/transport.js';
import { createAgent } from './core/agent.js';
import { createPolicyEngine } from './core/policy.js';
import { createLedger } from './core/ledger.js';
import { createMission } from './core/mission.js';
import { createOrquestador } from './core/orquestador.js';
import { createPacks, installPacks } from './packs/index.js';
import { systemPrompt } from './prompts/sistema.js';
import { createUI } from './ui/chat/dom.js';
import { createOpciones } from './ui/chat/opciones.js';
import { createNps } from './ui/chat/nps.js';
import { createVivo } from './ui/ave/vivo.js';
import { createAjustes } from './ui/ajustes/ajustes.js';
import { createConexiones } from './ui/ajustes/conexiones.js';
import { createCuenta } from './ui/ajustes/cuenta.js';
import { createComplementos } from './ui/ajustes/complementos.js';
import { vueloDeMarca } from './ui/ave/arranque-ave.js';
import { createMarcaKits } from './boot/marca-kits.js';
import { createEstado, packsDeclarados } from './boot/estado.js';
import { createLineaEstado } from './boot/linea-estado.js';
import { createPantallaShell } from './boot/pantallas.js';
import { createRecursos } from './boot/recursos.js';
import { createEquipo } from './boot/equipo.js';
import { createSesion } from './boot/sesion.js';
import { createTema } from './boot/tema.js';
import { createTecladoDeVentana } from './boot/teclado.js';
import { createAbridor } from './boot/abrir.js';
import { createConversacion } from './boot/conversacion.js';
import { registrarSecciones } from './boot/ajustes-secciones.js';
import { createPanel } from './core/panel.js';
import { createAgentes } from './core/agentes.js';
import { createAvatares } from './core/avatares.js';
import { createPanelAgente } from './ui/panel/panel-agente.js';
import { createTirador } from './ui/panel/tirador.js';
import { createHistory } from './ui/historial/history.js';
import { montarCasos } from './ui/casos/casos-arranque.js';
import { createProyectos } from './ui/historial/proyectos.js';
import { createActualizacion, MANUAL } from './ui/ajustes/actualizacion.js';
import { elegirCarpeta, elegirArchivo } from './platform/index.js';
import { ABRIR_NO_PERMITIDO } from './packs/abridor.js';
import { contextoParaModelo, contextoDeMision, identidadParaModelo } from './boot/contexto.js';
import { createEncargos } from './ui/casos/encargos.js';
import { createPasos, anotarSiPropio } from './boot/pasos.js';
import { createOrdenes, ejecutoresDe } from './core/ordenes.js';
import { montarDecisiones, AVISO_DECISION } from './ui/decisiones/decisiones-arranque.js';
import { createRagArranque, redDeSistema } from './core/rag-arranque.js';
import { createEspacios } from './ui/ajustes/espacios.js';
import { esMovil, apisDelCuerpo, montarMovil } from './ui/movil/movil.js';
import { DEFAULT_BASE } from './core/gateway.js';
import { montarServidores, avisoDeServidor } from './ui/servidores/servidores-arranque.js';
import { createBuzonDeAvisos } from './platform-movil.js';

export { DEFAULT_BASE };
export const NPS_AFTER_TURNS = 5;
export const MODELO = Object.freeze({ model: 'zova-auto', temperature: 0.3, contextLimit: 128000 });
export const AGENTE_NO_DISPONIBLE = 'El agente de esta conversación ya no está disponible; el turno siguió con ZOVA.';
export const ERROR_INESPERADO = 'Error inesperado';

export function createAplicacion({
  doc = globalThis.document,
  win = globalThis.window,
  platform = plataformaNativa,
  store = null,
  cache = null,
  timers = null,
  fetchImpl = null,
  baseDefecto = DEFAULT_BASE,
  esperas = undefined,
  ahora = () => Date.now(),
  piezas = {}, // tests hand in stand-ins for pieces that are not built here yet
} = {}) {
  const $ = (id) => doc.getElementById(id);
  const reloj = timers || win || globalThis;
  const estado = createEstado(baseDefecto);
  const linea = createLineaEstado({ el: $('status') });
  const setStatus = linea.setStatus;
  const pantalla = createPantallaShell({ doc });
  const recursos = createRecursos({ timers: reloj });

  // Surfaces still to come stay null (see the table above); those built here are filled in below.
  const pendientes = {
    mcpManager: null, narrador: null, cuenta: null, proyectos: null, agentes: null, panel: null, avatares: null,
    panelAgente: null, ajustes: null, complementos: null, conexiones: null, espacios: null, dictado: null, actualizacion: null,
    encargos: null, casos: null, ordenes: null, decisiones: null, servidores: null, historial: null,
  };
  const pieza = (n, crear) => { pendientes[n] = n in piezas ? piezas[n] : crear(); };
  pieza('cuenta', () => createCuenta({ doc }));
  pieza('ajustes', () => createAjustes({ doc }));

  const s = store || createStore();
  const c = cache || createCache();
  const opcionesTransporte = {
    store: s, clase: () => platform.claseConocida(), contrato: () => ({ ...estado.contrato }),
    fetchImpl: fetchImpl || undefined,
  };
  const transport = createTransport({ ...opcionesTransporte, baseUrl: () => estado.baseUrl });

  // The one road to the system opener for chips and file links.
  const abrir = createAbridor({
    platform,
    contexto: () => ({
      stat: puentes.fsApi ? (ruta) => puentes.fsApi.stat(ruta) : null, scopes: policyEngine.scopes(estado.homeDir),
      home: estado.homeDir, policy: policyEngine,
    }),
    alRechazo: (texto) => setStatus('warn', texto),
  });
  const abrirSinFallar = (destino) => { abrir(destino).catch(() => {}); };
  // A plan step's file: an absolute path to an existing regular file, then the same opener check.
  async function abrirEntregable(ruta) {
    const r = typeof ruta === 'string' ? ruta : '';
    let st;
    try { st = r.startsWith('/') && puentes.fsApi ? await puentes.fsApi.stat(r) : null; } catch { st = null; }
    if (!st || st.dir) { setStatus('warn', ABRIR_NO_PERMITIDO); return; }
    await abrir(r);
  }

  let agent = null;
  const ui = createUI({
    doc, onNavigateRef: abrirSinFallar, onOpenFile: abrirSinFallar, onStop: () => agent && agent.stop(),
    onSeguirDoc: (ev, partes) => conversacion.seguirTrabajoDoc(ev, partes),
    timers: reloj, now: ahora,
  });
  const esMovilVentana = () => esMovil({ win });
  agent = createAgent({
    transport, ui, store: s,
    config: {
      ...MODELO,
      systemPrompt: () => systemPrompt({
        ...identidadParaModelo(estado.me, estado.osLabel),
        capabilities: packsDeclarados(agent), lockdown: estado.lockdownMotivo, home: estado.homeDir,
        scopes: policyEngine.scopes(estado.homeDir), officeApps: estado.officeApps, officeReason: estado.officeReason,
        marca: estado.marca, marcaMotivo: estado.marcaMotivo, marcaKits: estado.marcaKits, marcaAmbigua: estado.marcaAmbigua,
        marcaPlantillas: estado.marcaPlantillas, region: estado.region,
        clase: platform.claseConocida() || (esMovilVentana() ? 'movil' : 'escritorio'),
      }),
      buildContext: async () => contextoParaModelo(await platform.activeContext()),
    },
  });
  const policyEngine = createPolicyEngine({
    store: s, policySchema: () => estado.contrato.policy_schema, servidor: () => transport.base(),
  });

  // The body's interfaces follow the body known at load, the desktop's while it is not resolved.
  const cuerpo = apisDelCuerpo();
  const puentes = {
    fsApi: createFsApi(), sysApi: createSysApi(), officeApi: createOfficeApi(), ooxmlApi: createOoxmlApi(),
    shellApi: createShellApi(), gitApi: createGitApi(), ocrApi: cuerpo.ocrApi, camaraApi: cuerpo.camaraApi,
    documentoApi: cuerpo.documentoApi,
    navegadorApi: createNavegadorApi(), webApi: platform.hayShell() && hayPuente('web') ? platform.web : null,
  };

  pieza('conexiones', () => createConexiones({
    doc, transport, setStatus, navegadorApi: puentes.navegadorApi,
    confirmar: (req) => ui.confirm({ ...req, risk: 'safe' }),
  }));

  if (!pendientes.mcpManager) {
    pendientes.mcpManager = createMcpManager({
      transport, mcpApi: createMcpApi(), policy: policyEngine, esMovil: esMovilVentana(),
      onAviso: (t) => setStatus('warn', t),
    });
  }

  const marcaKits = createMarcaKits({
    transport, cachePlantillas: estado.cachePlantillas, ooxmlApi: puentes.ooxmlApi, ahora,
    estado: () => ({ marcaKitId: estado.marcaKitId, marcaPlantillas: estado.marcaPlantillas, marcaMeta: estado.marcaMeta }),
  });

  const audioApi = createAudioApi();
  pieza('narrador', () => createNarrador({
    doc, transport, audioApi, onAviso: setStatus, fetchImpl: fetchImpl || globalThis.fetch,
    onNarracion: ({ clave, texto, indice }) => {
      try {
        ui.narracionLista?.({ clave, texto, indice, onReescuchar: () => pendientes.narrador?.reescuchar(clave) });
      } catch { /* the replay button is a nicety */ }
    },
  }));
  pieza('configuracion', () => createConfig({
    doc, store: s, narrador: pendientes.narrador, onAviso: setStatus, fetchImpl: fetchImpl || globalThis.fetch,
    contenedor: () => estado.contenedorVoz || null,
    onCambioVoz: (voz) => { sesion.encenderNarrador?.(voz); },
  }));
  pieza('dictado', () => createDictado({
    doc, vozApi: createVozApi(), transport, timers: reloj, ahora, onAviso: setStatus,
    getProyecto: () => pendientes.proyectos?.activoId ?? null,
  }));

  const ledger = createLedger({ transport, store: s, platform });
  pieza('complementos', () => createComplementos({
    doc, addinsApi: createAddinsApi(), ledger, onAviso: setStatus, base: () => transport.base(),
    getSlug: () => estado.me?.org?.slug ?? estado.me?.org_slug ?? null,
    vetado: () => policyEngine.raw?.packs?.['office.addins'] === 'deny',
    onAbrirUrl: (url) => platform.openExternal(url), cache: c,
  }));
  const mission = createMission({
    transport, agent, ui, store: s, ledger, narrador: pendientes.narrador,
    getProyecto: () => pendientes.proyectos?.activoId ?? null,
    getDevice: () => estado.deviceIdActual,
    getAgente: () => pendientes.agentes?.idParaTurno?.() ?? null,
    getContext: async () => contextoDeMision(await platform.activeContext()),
    onTurno(que, id) {
      if (que === 'abre') { try { pendientes.panel?.turnoInicio?.(); } catch { /* panel only */ } }
      const marca = que === 'abre' && id ? JSON.stringify({ id, ts: ahora() }) : '';
      Promise.resolve(c.set('encurso', marca)).catch(() => {});
      if (que === 'cierra' && id) { try { pendientes.panelAgente?.terminado?.(id); } catch { /* panel only */ } }
    },
  });

  const opciones = createOpciones({
    doc,
    onEnviar(texto) {
      const input = $('input');
      if (input) input.value = texto;
      $('composer')?.requestSubmit?.();
    },
  });
  const maybeAskNps = createNps({ doc, store: s, transport, setStatus, tras: NPS_AFTER_TURNS, alCambiar: () => ui.reservar?.() });

  pieza('avatares', () => createAvatares({ transport, store: c, onCargada: () => repintarAgente() }));
  pieza('agentes', () => createAgentes({ transport, store: c }));
  pieza('panel', () => createPanel({
    store: c, ventana: (abierto, ancho, aplicado) => platform.ventanaPanel(abierto, ancho, aplicado),
    onCambio: () => { try { pendientes.panelAgente?.pintar?.(); } catch { /* painting only */ } },
    restaurable: !esMovilVentana(),
  }));
  pieza('panelAgente', () => createPanelAgente({
    doc, panel: pendientes.panel, agentes: pendientes.agentes, transport, avatares: pendientes.avatares,
    capacidadesDelEquipo: () => packsDeclarados(agent), saludMcp: () => pendientes.mcpManager?.health?.() ?? null,
    onElegir: (id) => conversacion.alElegirAgente(id), abrirArchivo: (ruta) => { abrirEntregable(ruta).catch(() => {}); },
  }));
  pieza('proyectos', () => createProyectos({
    doc, transport, onCambio: (p) => conversacion.alCambiarProyecto(p), onAviso: setStatus,
    elegirCarpeta: platform.hayShell() ? elegirCarpeta : null,
  }));
  pieza('historial', () => createHistory({
    doc, transport, cache: c, timers: reloj, ahora,
    onOpen: (s) => conversacion.abrirConversacion(s && s.id), onAviso: setStatus,
    dueno: () => `${transport.base()}|${(estado.me && (estado.me.email || estado.me.id)) || ''}`,
  }));
  pieza('actualizacion', () => createActualizacion({
    platform, ledger, onAviso: setStatus, doc, timers: reloj, urlManual: MANUAL(DEFAULT_BASE),
    turnoEnCurso: () => !!(mission.busy || agent.busy), deviceId: () => estado.deviceIdActual || null,
  }));
  // Each fan-out lane runs its own mission client (its own busy flag, session and stop) and keeps the
  // files its own tools wrote; the stop button reaches the lanes too.
  const carriles = new Set();
  const misionDeCarril = (registro) => {
    const uiCarril = Object.create(ui);
    uiCarril.deliverableEnd = (id, ok, r) => {
      try { finEntregableDelChat?.(id, ok, r); } catch { /* painting only */ }
      anotarSiPropio(registro, ok, r);
    };
    const m = createMission({
      transport, agent, ui: uiCarril, ledger, getDevice: () => estado.deviceIdActual,
      getContext: async () => contextoDeMision(await platform.activeContext()),
    });
    return {
      async send(texto, o) {
        carriles.add(m);
        try { return await m.send(texto, o); } finally { carriles.delete(m); }
      },
    };
  };
  const turnoEnCurso = () => !!(mission.busy || agent.busy);
  const pasos = createPasos({
    doc, estado, agent, mission, ui, platform, setStatus, agentes: () => pendientes.agentes,
    encargos: () => pendientes.encargos, historial: () => pendientes.historial, repintarAgente,
    crearMisionCarril: misionDeCarril,
  });
  pieza('encargos', () => createEncargos({
    transport, doc, onAviso: setStatus, onEjecutar: pasos.onEjecutar, onCambio: pasos.onCambio,
    capacidadesDelEquipo: () => packsDeclarados(agent), esMovil: esMovilVentana, turnoEnCurso,
    crearOrquestador: createOrquestador, maxTareas: () => policyEngine.maxTareasLocales,
  }));
  // Phone orders, fed by the heartbeat; the ping shows the band with this device's id.
  pieza('ordenes', () => createOrdenes({
    transport, doc, onAviso: setStatus, timers: reloj, ahora,
    ejecutores: ejecutoresDe({
      mission, agent, ui, encargos: pendientes.encargos, ahora,
      ocupado: () => turnoEnCurso() || (pendientes.encargos?.enVuelo?.size ?? 0) > 0,
      version: () => estado.contrato?.version ?? null,
      marcarOcupado: (b) => { Promise.resolve(platform.setBusy(b)).catch(() => {}); },
      alConectar: (desde) => pendientes.ordenes?.banda?.(estado.deviceIdActual, desde),
    }),
  }));
  // The phone's tapped notices, read once for every surface that waits for its own kinds.
  const avisosDelTelefono = createBuzonDeAvisos();
  // Decisions and "ZOVA Desktop"; what needs confirming asks again in the card's own button.
  pieza('decisiones', () => montarDecisiones({
    transport, doc, onAviso: setStatus, timers: reloj, ahora,
    avisoPendiente: avisosDelTelefono.para((tipo) => tipo === AVISO_DECISION),
    biometriaDelCuerpo: cuerpo?.biometria ?? null, deviceId: () => estado.deviceIdActual ?? null,
  }));
  // The heartbeat re-times in seconds; the orders channel speaks milliseconds.
  const canalOrdenes = {
    recibir: (r) => pendientes.ordenes?.recibir?.(r),
    conRitmo: (f) => pendientes.ordenes?.conRitmo?.(typeof f === 'function' ? (ms) => f(ms / 1000) : null),
  };
  // The local copy of the spaces exists only where its native commands do.
  const redNativa = hayComando('red_tipo')
    ? async () => { try { return redDeSistema((await invoke('red_tipo', {}))?.tipo ?? null); } catch { return null; } }
    : null;
  const rag = hayComando('rag_estado') ? createRagArranque({ timers: reloj, red: redNativa }) : null;
  pieza('espacios', () => {
    if (!rag) return null;
    const pantallaEspacios = createEspacios({
      doc, transport, store: s, setStatus, policy: policyEngine, red: redNativa,
      // Only a clear yes erases: a dismissed dialog answers {ok: false}.
      confirmar: (p) => ui.confirm({ title: p.titulo, desc: p.texto, etiqueta: p.confirmar }),
      sync: {
        estado: rag.estadoSync, marcados: rag.marcadosDe, marcar: rag.marcar, sincronizar: rag.ahora, borrarTodo: rag.borrarTodo,
      },
    });
    return {
      iniciar: rag.iniciar, detener: rag.detener, alRevocar: rag.alRevocar, render: pantallaEspacios.render,
      paraElAgente: rag.paraElAgente,
    };
  });
  // The surfaces beside the chat; each keeps its own block.
  function montarSuperficies() {
    // Servers: kinds info/warn/error reach the one status line as ok/warn.
    pieza('servidores', () => montarServidores({
      transport, platform, doc, win, timers: reloj, confirmar: (req) => ui.confirm(req),
      avisoPendiente: avisosDelTelefono.para((tipo) => avisoDeServidor(tipo) !== null),
      onAviso: (tipo, texto) => setStatus(tipo === 'info' ? 'ok' : 'warn', texto),
    }));
    // Cases: the board, the case thread, "Mis casos" and the processes panel, with the launcher count.
    pieza('casos', () => montarCasos({
      transport, elegirArchivo: platform.hayShell() ? elegirArchivo : async () => null, platform, doc, win, timers: reloj,
      encargos: () => pendientes.encargos, onAviso: setStatus, turnoEnCurso: () => !!(mission.busy || agent.busy),
    }));
  }
  montarSuperficies();
  Object.assign(pendientes, piezas);
  function repintarAgente() {
    try { conversacion.pintarChipAgente(); } catch { /* painting only */ }
    try { pendientes.panelAgente?.pintar?.(); } catch { /* painting only */ }
  }

  const equipo = createEquipo({
    estado, store: s, transport, platform, agent, policyEngine, ledger, ui, setStatus, recursos, puentes,
    createPacks, installPacks,
    askOtp: (m) => sesion.askOtp(m),
    mcpManager: pendientes.mcpManager, marcaKits, complementos: pendientes.complementos,
    actualizacion: pendientes.actualizacion, ordenes: () => (pendientes.ordenes ? canalOrdenes : null),
    ragSync: pendientes.espacios?.paraElAgente || null,
    alRevocar: (e) => sesion.alRevocar(e),
  });

  const sesion = createSesion({
    doc, win, estado, store: s, cache: c, platform, ui, agent, mission, policyEngine, ledger, equipo, setStatus,
    recursos, transport, timers: reloj, fetchImpl, esperas, ahora,
    errores: { SessionExpired, DeviceRevoked, DeviceSinAcceso },
    shellMode: pantalla.shellMode, ocultarShell: pantalla.ocultar,
    crearTransporte: (o) => createTransport({ ...opcionesTransporte, ...o }),
    baseAdmitida, BASE_INSEGURA,
    vueloDeMarca, localeInfo, officeApi: puentes.officeApi,
    ...pendientes,
    abrirConversacion: (id) => conversacion.abrirConversacion(id),
    repintarAgente,
    esMovil,
    montarMovil: (o) => montarMovil({ doc, win, timers: reloj, setStatus, ...o }),
  });

  const conversacion = createConversacion({
    doc, ui, agent, mission, platform, transport, fsApi: puentes.fsApi, policyEngine, ledger, estado, setStatus, maybeAskNps,
    timers: reloj, ahora, packsDeclarados: () => packsDeclarados(agent),
    beatNow: () => equipo.beatNow(), endSession: (motivo) => sesion.endSession(motivo),
    esSesionCaducada: (e) => e instanceof SessionExpired,
    actualizacion: () => pendientes.actualizacion, historial: () => pendientes.historial,
    panelAgente: () => pendientes.panelAgente, agentes: () => pendientes.agentes, avatares: () => pendientes.avatares,
  });

  // Members of the chat object driven by the mission's events.
  const planDelChat = ui.plan;
  const finEntregableDelChat = ui.deliverableEnd;
  Object.assign(ui, {
    agenteActivo(a, noDisponible) {
      try { pendientes.panelAgente?.agenteActivo?.(a, noDisponible); } catch { /* panel only */ }
      if (noDisponible) setStatus('warn', AGENTE_NO_DISPONIBLE);
    },
    plan(p) {
      if (typeof planDelChat === 'function') planDelChat(p);
      try { pendientes.panelAgente?.setPlan?.(p); pendientes.panel?.planLlego?.(p); } catch { /* panel only */ }
    },
    opciones(ev) {
      try {
        opciones.pintar($('chat'), ev);
        ui.scrollDown(true);
      } catch { /* never breaks a turn */ }
    },
    relevo(ev) {
      const a = ev && ev.agent;
      if (!a || !a.name) return;
      ui.note(`Toma el relevo ${a.name}` + (a.specialty ? ` — ${a.specialty}` : '') + '.');
    },
    planPaso() {},
    deliverableEnd(id, ok, r) {
      if (typeof finEntregableDelChat === 'function') finEntregableDelChat(id, ok, r);
      pasos.anotarProducido(ok, r);
    },
  });

  const tema = createTema({ doc, cache: c, platform, setStatus });
  if (typeof pendientes.ajustes?.registrar === 'function') registrarSecciones({
    doc, ajustes: pendientes.ajustes, estado, store: s, cache: c, tema, platform, setStatus, policyEngine,
    packs: () => packsDeclarados(agent), abrirRegistro: () => conversacion.abrirRegistro(),
    voz: pendientes.configuracion || null, espacios: pendientes.espacios, conexiones: pendientes.conexiones,
    complementos: pendientes.complementos,
  });
  const teclado = createTecladoDeVentana({
    dictado: () => pendientes.dictado, narrador: () => pendientes.narrador, cuenta: () => pendientes.cuenta,
    ajustes: () => pendientes.ajustes, encargos: () => pendientes.encargos, casos: () => pendientes.casos,
    servidores: () => pendientes.servidores, historial: () => pendientes.historial, panel: () => pendientes.panel,
    panelAgente: () => pendientes.panelAgente, proyectos: () => pendientes.proyectos,
    agenteActual: () => pendientes.agentes?.actual?.id ?? null,
  });

  const detenerTodo = () => {
    try { agent.stop(); } catch { /* ignored */ }
    try { mission.stop(); } catch { /* ignored */ }
    for (const m of carriles) { try { m.stop(); } catch { /* ignored */ } }
    try { ui.abortPending(); } catch { /* ignored */ }
  };

  function cablear() {
    platform.on('zova://stop', detenerTodo);
    platform.on('zova://revoked', () => sesion.alRevocar(null));
    platform.on('zova://launcher', () => $('input')?.focus?.());
    platform.on('zova://daemon', (st) => { sesion.refreshDaemon(st).catch(() => {}); });
    platform.on('zova://ajustes', () => pendientes.ajustes?.abrir?.());
    // The composer's submission (which also prevents the native one, that would reload the window), its keys,
    // the stop button and a new conversation.
    conversacion.montar();
    $('cfg')?.addEventListener('click', () => pendientes.ajustes?.abrir?.());
    $('theme')?.addEventListener('click', () => { tema.ciclar().catch(() => {}); });
    $('agBtn')?.addEventListener('click', () => teclado.alternarAgente());
    $('hist')?.addEventListener('click', () => {
      const h = pendientes.historial;
      if (h?.visible) h.cerrar?.(); else h?.abrir?.();
    });
    for (const n of ['historial', 'proyectos', 'actualizacion', 'encargos']) { try { pendientes[n]?.montar?.(); } catch { /* surface only */ } }
    if (pendientes.panel) createTirador({ doc, win, panel: pendientes.panel });
    $('histClose')?.addEventListener('click', () => pendientes.historial?.cerrar?.());
    doc.addEventListener('keydown', (e) => {
      const quien = teclado.tecla(e);
      // Escape in the composer hides the window only when nothing else took the key.
      if (!quien && e.key === 'Escape' && e.target === $('input') && !e.defaultPrevented) {
        Promise.resolve().then(() => platform.hideWindow()).catch(() => {});
      }
    });
    doc.addEventListener('click', () => { try { pendientes.narrador?.desbloquear?.(); } catch { /* ignored */ } });
    win?.addEventListener?.('error', (e) => ui.error((e && (e.message || (e.error && e.error.message))) || ERROR_INESPERADO));
    win?.addEventListener?.('unhandledrejection', (e) => ui.error((e && e.reason && e.reason.message) || ERROR_INESPERADO));
    tema.alCargar().catch(() => {});
    sesion.montarAcceso();
  }

  let vivo = null;
  async function arrancar() {
    cablear();
    const fin = sesion.boot();
    vivo = createVivo({ doc, transport, timers: reloj });
    try { Promise.resolve(vivo.montar()).catch(() => {}); } catch { /* decoration only */ }
    return fin;
  }

  return {
    estado, store: s, cache: c, transport, ui, agent, policyEngine, puentes, marcaKits, ledger, mission, opciones, maybeAskNps,
    equipo, sesion, setStatus, linea, shellMode: pantalla.shellMode, recursos, tema, teclado, pendientes,
    abrir, detenerTodo, arrancar, conversacion,
    get vivo() { return vivo; },
  };
}

// Evaluated by the window's document: build everything once and boot.
if (globalThis.document && globalThis.window && globalThis.window.document === globalThis.document) {
  cargarComandos().then(() => createAplicacion().arrancar()).catch((e) => {
    try { globalThis.console?.error?.('interfaz: ' + (e && e.message)); } catch { /* nothing else to do */ }
  });
}
