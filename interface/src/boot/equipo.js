// This computer as a device of the organisation: enrolment with its own key, the signed policy verified
// natively, the capabilities that policy and body allow, the tool-server sync and the heartbeat.
import { packsDeclarados } from './estado.js';

export const PERIODO_LATIDO_MS = 60000;
export const PURPOSE_ENROLAR = 'device_enroll';
export const OTP_ENROLAR = 'Para activar ZOVA en este equipo, escribe el código que te enviamos por WhatsApp.';
export const SIN_CODIGO = 'Sin el código no se puede activar ZOVA en este equipo.';
export const MODO_DESARROLLO = 'Modo desarrollo: este equipo no se enrola.';
export const SIN_IDENTIDAD = (r) => `Este equipo no pudo crear su identidad (${r}). Sin ella no se enrola; envía este mensaje tal cual a soporte.`;
export const AVISOS_ENROLAR = Object.freeze({
  runtime_not_enabled: 'Tu organización aún no habilitó ZOVA de escritorio. Habla con tu administrador.',
  runtime_permission_missing: 'Tu administrador debe activarte el acceso en el panel: Accesos y roles → Acceso al escritorio.',
});
export const NO_ACTIVADO = (m) => `No se pudo activar este equipo: ${m}`;
export const ACTIVADO = (h) => `Equipo activado como «${h}».`;

export const MOTIVO_SIN_LLAVE = 'este instalable se empaquetó SIN la llave de políticas, así que no puede aceptar ninguna política y quedó restringido. No es una restricción de tu organización: hay que reinstalar con un paquete correcto.';
export const AVISO_SIN_LLAVE = 'Este instalable no trae la llave de políticas: el equipo trabaja restringido. Reinstala con un paquete válido.';
export const MOTIVO_MANIPULADA = 'se rechazó una política manipulada; el equipo quedó restringido por seguridad.';
export const AVISO_MANIPULADA = 'Se rechazó una política manipulada. Tu equipo quedó restringido.';
export const MOTIVO_FIRMA = 'no se pudo validar la firma de la política de tu organización.';
export const AVISO_FIRMA = 'No se pudo validar la política de tu organización; el equipo trabaja restringido.';
export const MOTIVO_SIN_RED = 'no se pudo contactar al gateway para traer la política vigente.';
export const AVISOS_ENCIERRO = Object.freeze({
  sin_politica: 'Sin política de tu organización: el equipo trabaja restringido.',
  politica_expirada: 'La política de tu organización caducó: reconecta para renovarla.',
  sin_conexion: 'Llevas mucho tiempo sin conexión: las capacidades locales están suspendidas.',
});
export const AVISO_ENCIERRO = 'Equipo restringido por política.';
export const MCP_FALTAN = (n, nombres) => `No se pudieron activar ${n} servidor(es) MCP (${nombres}). Pídele a tu organización que lo revise; mientras tanto el agente NO tiene esos datos.`;

// Every pack a previous installation may have registered.
export const PACKS_RETIRABLES = Object.freeze([
  'files', 'apps', 'clipboard', 'office', 'web', 'navegador', 'terminal', 'git', 'docker', 'db', 'ocr', 'camara',
  'compartir', 'rag', 'mcp',
]);
export const MCP_REINTENTOS = 6;

// Errors that change the application's state are not "no network".
const esDeSesion = (e) => !!e && ['SessionExpired', 'DeviceRevoked', 'DeviceSinAcceso'].includes(e.name);
const textoDe = (e) => (e && typeof e.message === 'string' ? e.message : String(e));

export function acotarRitmo(segundos) {
  const n = Number(segundos);
  if (segundos === undefined || segundos === null || segundos === '' || !Number.isFinite(n)) return null;
  return Math.min(300, Math.max(5, n)) * 1000;
}

// d: {estado, store, transport, platform, agent, policyEngine, ledger, ui, setStatus, askOtp, recursos,
//     createPacks, installPacks, puentes (bridges for the packs), mcpManager, marcaKits, complementos,
//     actualizacion, ordenes (function answering the phone-orders channel or null), ragSync, alRevocar}
export function createEquipo(d) {
  const { estado, store, transport, platform, agent, policyEngine, ledger, setStatus, recursos } = d;
  const aviso = (t) => { try { setStatus('warn', t); } catch { /* no status line */ } };
  let periodo = PERIODO_LATIDO_MS;
  let latidoDe = null;

  async function ensureEnrolled() {
    let guardado;
    try { guardado = await store.get('device_id'); } catch { guardado = null; }
    if (guardado) return;
    let pubkey;
    try {
      pubkey = await platform.devicePubkey();
    } catch (e) {
      const r = textoDe(e);
      try { await store.set('enrol_error', r); } catch { /* told anyway */ }
      aviso(SIN_IDENTIDAD(r));
      return;
    }
    if (!pubkey) { aviso(MODO_DESARROLLO); return; }
    const datos = {
      platform: estado.osPlatform, hostname: estado.osHostname, osVersion: estado.osLabel,
      appVersion: estado.contrato.version, pubkey,
    };
    let r = await transport.enroll(datos);
    if (!r.ok && r.code === 'otp_required') {
      await transport.otpRequest(PURPOSE_ENROLAR);
      const code = await d.askOtp(OTP_ENROLAR);
      const token = code ? await transport.otpVerify(PURPOSE_ENROLAR, code) : null;
      if (!token) { aviso(SIN_CODIGO); return; }
      r = await transport.enroll({ ...datos, otpToken: token });
    }
    const id = r.ok && r.device ? r.device.id : null;
    if (!r.ok || id === undefined || id === null || id === '') {
      aviso(AVISOS_ENROLAR[r.code] || NO_ACTIVADO(r.message || 'el servidor no dio su identificador'));
      return;
    }
    await store.set('device_id', String(id));
    try { await store.del('enrol_error'); } catch { /* stale text only */ }
    // A device enrolled afresh starts its policy history anew: the versions it saw before are not its own.
    try { await policyEngine?.olvidarVersion?.(); } catch { /* the record stays */ }
    ledger?.setDevice?.(String(id));
    setStatus('ok', ACTIVADO(r.device.hostname || estado.osHostname));
    startHeartbeat(String(id));
  }

  async function refreshPolicy() {
    // The restriction holds while the refresh is in flight: it changes only once the answer is known.
    let motivo = null;
    try {
      const f = await transport.policy();
      estado.certConfianza = f.certText ?? f.cert ?? null;
      const verified = await platform.verifyPolicy(f.policyText ?? null, f.signature, f.certText ?? null);
      const r = await policyEngine.apply(f.policy, { verified });
      if (!r.ok) {
        if (!verified && !r.tamper && !(await platform.policyKeyPresent())) {
          motivo = MOTIVO_SIN_LLAVE;
          aviso(AVISO_SIN_LLAVE);
        } else if (r.tamper) {
          motivo = MOTIVO_MANIPULADA;
          aviso(AVISO_MANIPULADA);
        } else {
          motivo = MOTIVO_FIRMA;
          aviso(AVISO_FIRMA);
        }
      }
    } catch (e) {
      if (esDeSesion(e)) throw e;
      motivo = MOTIVO_SIN_RED;
    }
    estado.lockdownMotivo = motivo;
    installCapabilities();
    sincronizarMcp().catch(() => {});
  }

  function installCapabilities() {
    const antes = packsDeclarados(agent);
    for (const p of new Set([...PACKS_RETIRABLES, ...antes])) agent.unregisterPack(p);
    const p = d.puentes || {};
    const kits = d.marcaKits || null;
    const tools = d.createPacks({
      ...p,
      marca: estado.marca, marcaKits: estado.marcaKits, marcaPlantillas: estado.marcaPlantillas,
      resolverKit: kits && kits.resolverKit ? kits.resolverKit : null,
      plantillaDe: kits && kits.plantillaDe ? kits.plantillaDe : null,
      officeApps: estado.officeApps,
      ragSync: d.ragSync || null,
      policy: policyEngine,
      home: estado.homeDir,
      scopes: policyEngine.scopes(estado.homeDir),
      clase: platform.claseConocida() || 'escritorio',
    });
    if (d.mcpManager && policyEngine.packAllowed('mcp')) tools.push(...(d.mcpManager.packTools() || []));
    agent.declaredTools = d.installPacks(agent, tools);
    try {
      d.ui?.clearEmptyState?.();
      d.ui?.emptyState?.(packsDeclarados(agent));
    } catch { /* presentation only */ }
    agent.setAutonomy(policyEngine.autonomy);
    const motivo = policyEngine.lockdownReason;
    if (motivo) aviso(AVISOS_ENCIERRO[motivo] || AVISO_ENCIERRO);
  }

  let sesionMcp = 0;
  async function sincronizarMcp({ reintento = true } = {}) {
    recursos.limpiar('mcp');
    if (!d.mcpManager) return;
    const sesion = sesionMcp;
    let r;
    try {
      r = await d.mcpManager.sync();
    } catch {
      return; // no network: what is installed stays
    }
    // The session ended while the gateway answered: nothing of it may start again.
    if (sesion !== sesionMcp) return;
    const saltado = r && r.skipped;
    if (!saltado) installCapabilities();
    const pendiente = saltado ? String(saltado).includes('sin red') : !(r && r.completo);
    if (!pendiente) { estado.mcpIntentos = 0; return; }
    if (reintento && estado.mcpIntentos < MCP_REINTENTOS) {
      const ms = Math.min(60000, 5000 * 2 ** estado.mcpIntentos);
      estado.mcpIntentos++;
      recursos.espera('mcp', () => { sincronizarMcp().catch(() => {}); }, ms);
      return;
    }
    const faltan = r && Array.isArray(r.faltan) ? r.faltan : [];
    if (faltan.length) aviso(MCP_FALTAN(faltan.length, faltan.join(', ')));
  }

  function cuerpoLatido() {
    const c = estado.contrato;
    const a = {
      version: c.version, platform: estado.osPlatform, protocol: c.protocol, policy_schema: c.policy_schema,
      capabilities: packsDeclarados(agent),
    };
    try {
      const addins = d.complementos?.heartbeatInfo?.();
      if (addins !== undefined && addins !== null) a.addins = addins;
    } catch { /* left out */ }
    try {
      const mcp = d.mcpManager?.health?.();
      if (mcp !== undefined && mcp !== null) a.mcp = mcp;
    } catch { /* left out */ }
    return { agent: a };
  }

  function programarLatido() {
    recursos.intervalo('latido', () => {
      latidoDe?.();
      if (estado.mcpIntentos > 0) sincronizarMcp({ reintento: false }).catch(() => {});
    }, periodo);
  }

  function startHeartbeat(deviceId) {
    recursos.limpiar('latido');
    const latir = async () => {
      let r;
      try {
        r = await transport.heartbeat(deviceId, cuerpoLatido());
      } catch (e) {
        if (e && e.name === 'DeviceRevoked' && typeof d.alRevocar === 'function') { d.alRevocar(e); return; }
        r = null;
      }
      // An answer without the member leaves the last decision; an explicit null withdraws it.
      try {
        if (r && typeof r === 'object' && Object.hasOwn(r, 'update')) {
          if (r.update === null) d.actualizacion?.retirar?.();
          else d.actualizacion?.recibir?.(r.update);
        }
      } catch { /* ignored */ }
      try { d.ordenes?.()?.recibir?.(r); } catch { /* ignored */ }
      try {
        if (policyEngine.vencePronto()) refreshPolicy().catch(() => {});
      } catch { /* ignored */ }
    };
    const beat = () => { latir().catch(() => {}); };
    latidoDe = beat;
    estado.latirAhora = beat;
    beat();
    programarLatido();
    try { d.ordenes?.()?.conRitmo?.(ritmo); } catch { /* the default period stays */ }
  }

  // A period asked by the gateway, in seconds (5 to 300); anything unreadable keeps the current one.
  function ritmo(segundos) {
    const ms = acotarRitmo(segundos);
    if (ms === null || ms === periodo) return periodo;
    periodo = ms;
    if (recursos.activo('latido')) programarLatido();
    return periodo;
  }

  function beatNow() {
    try { estado.latirAhora?.(); } catch { /* never throws */ }
  }

  function olvidarLatido() {
    sesionMcp++;
    recursos.limpiar('latido');
    latidoDe = null;
    estado.latirAhora = null;
    periodo = PERIODO_LATIDO_MS;
  }

  return {
    ensureEnrolled, refreshPolicy, installCapabilities, sincronizarMcp, startHeartbeat, beatNow, ritmo,
    cuerpoLatido, olvidarLatido,
    get periodo() { return periodo; },
  };
}
