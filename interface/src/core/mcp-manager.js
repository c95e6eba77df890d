// Local tool servers: keeps this computer in line with what the gateway approves and turns their tools
// into agent tools. The gateway approves, the device's signed policy decides, a block always wins, and a
// phone never runs them. The native side checks every artefact's SHA-256 over the bytes it received.
import { base64DeBytes } from '../comun/base64.js';

export const PROTOCOLO = '2025-06-18';
export const CLIENTE = Object.freeze({ name: 'zova-runtime', version: '1.0' });
export const TROZO = 1048576;
export const ESPERA_HERRAMIENTA = 60;

export const SIN_HOST = 'sin host nativo';
export const EN_MOVIL = 'en un teléfono no se pueden lanzar procesos';
export const SIN_RED = 'sin red (se mantiene lo instalado)';
export const SIN_PACK = 'la política del equipo no declara el pack mcp';
export const ERROR_REPORTADO = 'el servidor MCP reportó error';
export const AVISO_INSTALAR = (key, m) => `No se pudo instalar el servidor MCP «${key}»: ${m}`;
export const AVISO_NOMBRE_REPETIDO = (nombre, key, tool) =>
  `La herramienta «${tool}» del servidor MCP «${key}» se omite: su nombre «${nombre}» ya lo usa otra herramienta.`;

const lista = (v) => (Array.isArray(v) ? v : []);
const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const mensaje = (e) => (e && typeof e === 'object' && typeof e.message === 'string' ? e.message : String(e));

// The pure plan: what to install (approved servers, in manifest order) and what to remove (keys).
export function reconciliar(manifiesto, instalado) {
  const m = esObjeto(manifiesto) ? manifiesto : {};
  const porKey = new Map(lista(instalado).filter(esObjeto).map((s) => [s.key, s]));
  const aprobados = new Map();
  for (const s of lista(m.aprobados)) if (esObjeto(s) && typeof s.key === 'string') aprobados.set(s.key, s);
  const bloqueados = new Set(lista(m.bloqueados).filter(esObjeto).map((b) => b.key));
  const instalar = [];
  for (const s of aprobados.values()) {
    if (bloqueados.has(s.key)) continue;
    const ya = porKey.get(s.key);
    if (!ya || (s.sha256 && s.sha256 !== ya.sha256)) instalar.push(s);
  }
  const quitar = [...porKey.keys()].filter((k) => !aprobados.has(k) || bloqueados.has(k));
  return { instalar, quitar };
}

export function riesgoRuntime(tool) {
  const t = esObjeto(tool) ? tool : {};
  if (t.risk === 'destructive') return 'destructive';
  if (t.write) return 'overwrite';
  return 'safe';
}

// The agent-facing name, within the gateway's name contract (a-z, 0-9, "_", "." and "-").
export function nombreHerramienta(key, tool) {
  const k = String(key).replace(/-/g, '_');
  const t = String(tool).toLowerCase().replace(/[^a-z0-9_.]/g, '_');
  return ('mcp__' + k + '__' + t).slice(0, 64);
}

export function createMcpManager({ transport, mcpApi = null, policy, onAviso = () => {}, esMovil = false } = {}) {
  let ultimoManifiesto = null;
  let ultimoInstalado = [];
  const sesiones = new Set();
  let contador = 0;
  // Calls to one server go one at a time: the native side holds one exchange per server.
  const colas = new Map();

  const avisar = (t) => { try { onAviso(t); } catch { /* presentation only */ } };
  const movil = () => (typeof esMovil === 'function' ? !!esMovil() : !!esMovil);

  function enCola(key, trabajo) {
    const previa = colas.get(key) || Promise.resolve();
    const esta = previa.catch(() => {}).then(trabajo);
    const cola = esta.catch(() => {});
    colas.set(key, cola);
    cola.then(() => { if (colas.get(key) === cola) colas.delete(key); });
    return esta;
  }

  async function leerInstalado() {
    let r;
    try { r = await mcpApi.status(); } catch { r = []; }
    ultimoInstalado = lista(r).filter(esObjeto);
    return ultimoInstalado;
  }

  async function detener(key) {
    sesiones.delete(key);
    try { await mcpApi.stop(key); } catch { /* already gone */ }
  }

  async function rpc(key, method, params, { notificacion = false, timeoutS } = {}) {
    const msg = { jsonrpc: '2.0', method };
    if (params !== undefined) msg.params = params;
    if (!notificacion) msg.id = String(++contador);
    const r = await mcpApi.call(key, JSON.stringify(msg), timeoutS);
    if (notificacion || !r) return null;
    const j = JSON.parse(r);
    if (esObjeto(j) && j.error !== undefined && j.error !== null) {
      const e = esObjeto(j.error) ? j.error : {};
      throw new Error(`MCP ${e.code}: ${e.message}`);
    }
    return esObjeto(j) && j.result !== undefined ? j.result : {};
  }

  async function asegurarSesion(key) {
    const arrancado = await mcpApi.start(key);
    if (arrancado !== true && sesiones.has(key)) return;
    sesiones.delete(key);
    await rpc(key, 'initialize', { protocolVersion: PROTOCOLO, capabilities: {}, clientInfo: { ...CLIENTE } });
    await rpc(key, 'notifications/initialized', undefined, { notificacion: true });
    // Only a server that completed the handshake has a session.
    sesiones.add(key);
  }

  async function instalarUno(srv) {
    const bytes = await transport.mcpArtifact(srv.artifact_url);
    const datos = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    await detener(srv.key);
    await mcpApi.installBegin(srv.key);
    for (let i = 0; i < datos.length; i += TROZO) await mcpApi.installChunk(srv.key, base64DeBytes(datos.subarray(i, i + TROZO)));
    await mcpApi.installFinish(srv.key, srv.sha256, srv.version || null);
  }

  async function sync() {
    if (!mcpApi) return { skipped: SIN_HOST };
    if (movil()) return { skipped: EN_MOVIL };
    let manifiesto;
    try {
      manifiesto = await transport.mcpManifest();
    } catch {
      return { skipped: SIN_RED };
    }
    ultimoManifiesto = esObjeto(manifiesto) ? manifiesto : { aprobados: [], bloqueados: [] };
    if (!policy || !policy.packAllowed('mcp')) {
      for (const s of await leerInstalado()) if (s.corriendo) await enCola(s.key, () => detener(s.key));
      await leerInstalado();
      return { skipped: SIN_PACK };
    }
    const plan = reconciliar(ultimoManifiesto, await leerInstalado());
    for (const key of plan.quitar) {
      await enCola(key, async () => {
        sesiones.delete(key);
        try { await mcpApi.remove(key); } catch { /* stays for the next round */ }
      });
    }
    for (const srv of plan.instalar) {
      try {
        await enCola(srv.key, () => instalarUno(srv));
      } catch (e) {
        avisar(AVISO_INSTALAR(srv.key, mensaje(e)));
      }
    }
    const despues = await leerInstalado();
    const hay = new Set(despues.map((s) => s.key));
    const bloqueados = new Set(lista(ultimoManifiesto.bloqueados).filter(esObjeto).map((b) => b.key));
    const faltan = [...new Set(lista(ultimoManifiesto.aprobados).filter(esObjeto).map((s) => s.key))]
      .filter((k) => !bloqueados.has(k) && !hay.has(k));
    return { instalados: despues.length, plan, faltan, completo: faltan.length === 0 };
  }

  function llamar(key, nombre, args) {
    return enCola(key, async () => {
      await asegurarSesion(key);
      const r = await rpc(key, 'tools/call', { name: nombre, arguments: args ?? {} }, { timeoutS: ESPERA_HERRAMIENTA });
      const res = esObjeto(r) ? r : {};
      const content = lista(res.content).filter((c) => esObjeto(c) && c.type === 'text').map((c) => c.text).join('\n');
      const out = { content };
      if (res.structuredContent !== undefined) out.structured = res.structuredContent;
      if (res.isError) out.error = content || ERROR_REPORTADO;
      return out;
    });
  }

  function packTools() {
    if (!ultimoManifiesto) return [];
    const instalados = new Set(ultimoInstalado.map((s) => s.key));
    const vistos = new Set();
    const tools = [];
    for (const srv of lista(ultimoManifiesto.aprobados)) {
      if (!esObjeto(srv) || !instalados.has(srv.key)) continue;
      for (const tool of lista(srv.tools)) {
        if (!esObjeto(tool) || typeof tool.name !== 'string') continue;
        const name = nombreHerramienta(srv.key, tool.name);
        // Two tools must never share one name: the second would silently run the first.
        if (vistos.has(name)) { avisar(AVISO_NOMBRE_REPETIDO(name, srv.key, tool.name)); continue; }
        vistos.add(name);
        const titulo = tool.title || tool.name;
        const description = `${titulo} — ${srv.name} (servidor MCP local). ${tool.description ?? ''}`.trim();
        const parameters = esObjeto(tool.inputSchema) ? tool.inputSchema : { type: 'object', properties: {} };
        tools.push({
          spec: { type: 'function', function: { name, description, parameters } },
          exec: (args) => llamar(srv.key, tool.name, args),
          opts: { risk: riesgoRuntime(tool), pack: 'mcp', describe: () => `${titulo} (${srv.name})` },
        });
      }
    }
    return tools;
  }

  function health() {
    if (!ultimoInstalado.length) return null;
    return ultimoInstalado.map((s) => ({ key: s.key, version: s.version ?? null, corriendo: !!s.corriendo }));
  }

  async function detenerTodo() {
    if (!mcpApi) return;
    for (const s of await leerInstalado()) await detener(s.key);
  }

  return { sync, packTools, health, llamar, detenerTodo, reconciliar };
}
