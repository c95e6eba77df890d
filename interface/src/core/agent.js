// The local agent: tool registry, per-conversation memories, autonomy, and a complete agent loop over
// the gateway's model route. No business rule lives here, only the loop and the local safety gates.
import {
  DANGEROUS, tituloDeRiesgo, esObjetoPlano, resultadoNormal, sanitizeMessages, estimateTokens, toolResultForModel,
  textosSecretos, enmascarar, sinSecretos, textosMascarados,
} from './protocol.js';
import { textoDelFallo } from './errores.js';

export const MAX_STEPS = 40;
export const MAX_CONTEXTO = 4000;
export const MANTENER = 8;
export const TEXTO_LIMITE_PASOS = 'Alcanzaste el límite de pasos de este turno. Responde AHORA con lo que ya sabes: resume el avance, qué falta y cómo continuar.';
export const SIN_PASOS = 'Me quedé sin pasos. Dime «continúa» y sigo.';
export const NO_AUTORIZO = 'El usuario no autorizó esta acción.';
const DETUVO_TAREA = JSON.stringify({ ok: false, error: 'El usuario detuvo la tarea.' });
const PROMPT_RESUMEN = 'Resume la conversación en ≤200 palabras: decisiones tomadas, artefactos creados o modificados y lo que queda pendiente. Sin preámbulos.';

export const ASK_USER_SPEC = {
  type: 'function',
  function: {
    name: 'ask_user',
    description: 'Haz UNA pregunta al usuario y muéstrale opciones para elegir con un clic. Úsala ANTES de empezar tareas medianas o grandes para alinear alcance, formato o destino (máximo 3 preguntas por tarea, una por llamada). No preguntes lo que ya está en el contexto o en el historial.',
    parameters: {
      type: 'object',
      properties: {
        question: { type: 'string', description: 'Pregunta breve y específica.' },
        options: { type: 'array', items: { type: 'string' }, description: '2 a 4 opciones concretas; marca la recomendada con «(recomendada)».' },
        allow_other: { type: 'boolean', description: 'Permitir además una respuesta libre.' },
      },
      required: ['question', 'options'],
    },
  },
};

export function esAborto(e, signal) {
  return (signal && signal.aborted) || (e && (e.name === 'AbortError' || e.code === 'ABORT_ERR'));
}

export const textoError = (e, defecto) => (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' && e) || defecto;

// A text for the work line; never fails.
export function describir(tool, args, nombre) {
  try {
    const d = tool && tool.describe ? tool.describe(args) : null;
    return typeof d === 'string' && d ? d : nombre;
  } catch {
    return nombre;
  }
}

// A confirmation asked for by the class alone still shows what the tool's precheck would preview
// (the whole command of a terminal call, for instance).
async function conVista(pedido, tool, args, state) {
  if (!tool.precheck) return pedido;
  try {
    const p = await tool.precheck(args, state.agent);
    return p && typeof p.preview === 'string' ? { ...pedido, preview: p.preview } : pedido;
  } catch {
    return pedido;
  }
}

// The local confirmation rule; null means go ahead. The gateway's gate stays the authoritative one.
export async function needsConfirmation(tool, args, state) {
  if (!tool || !tool.risk || tool.risk === 'safe') return null;
  const peligrosa = DANGEROUS.has(tool.risk);
  if (state.turnApproveAll && (!peligrosa || state.turnApproveDangerous)) return null;
  if (state.autonomyMode === 'ask') return conVista({ reason: 'Modo «preguntar antes de actuar» activo.' }, tool, args, state);
  if (tool.risk === 'overwrite') {
    if (!tool.precheck) return null;
    try {
      const p = await tool.precheck(args, state.agent);
      if (p && p.needsConfirm) return { reason: p.reason || 'Se sobrescribirá contenido existente.', preview: p.preview };
      return null;
    } catch {
      return null;
    }
  }
  if (tool.risk === 'destructive') return conVista({ reason: 'Acción destructiva.' }, tool, args, state);
  if (tool.risk === 'outbound') return conVista({ reason: 'Esta acción publica o envía contenido fuera de tu equipo.' }, tool, args, state);
  return conVista({ reason: 'Acción sensible.' }, tool, args, state);
}

// Any approval shape of the dialog counts: the call itself, the rest of the task, or "always".
export const aprobada = (r) => !!(r && (r.ok === true || r.all === true || r.always === true));

export function parsearArgumentos(texto) {
  if (esObjetoPlano(texto)) return texto;
  try {
    const v = JSON.parse(texto);
    return esObjetoPlano(v) ? v : {};
  } catch {
    return {};
  }
}

// The kept tail never begins with a tool result whose calling assistant message would be cut off.
export function inicioConservado(history, mantener = MANTENER) {
  let i = Math.max(0, history.length - mantener);
  while (i > 0 && history[i].role === 'tool') i--;
  return i;
}

function transcripcion(msgs) {
  return msgs.map((m) => {
    if (m.role === 'tool') return '[tool] ' + String(m.content ?? '').slice(0, 200);
    if (m.role === 'assistant' && Array.isArray(m.tool_calls) && m.tool_calls.length) {
      return '[assistant→tools] ' + m.tool_calls.map((c) => c.function && c.function.name).join(', ');
    }
    return `[${m.role}] ` + String(m.content ?? '').slice(0, 400);
  }).join('\n');
}

export function createAgent({ transport, ui = {}, store = null, config = {} } = {}) {
  const cfg = { model: 'zova-auto', temperature: 0.3, contextLimit: 128000, ...config };
  const tools = new Map();
  let history = [];
  let creados = new Set();
  let leidos = new Set();
  let autonomyMode = cfg.autonomyMode === 'ask' ? 'ask' : 'auto';
  let turnApproveAll = false;
  let turnApproveDangerous = false;
  let sessionCostUsd = 0;
  let busy = false;
  let abort = null;
  let compactedNote = null;
  let usoLocal = false;
  let declaredTools = [];

  const u = (nombre, ...a) => {
    const f = ui && ui[nombre];
    if (typeof f !== 'function') return undefined;
    return f.apply(ui, a);
  };

  const agent = {
    registerTool(spec, exec, opts = {}) {
      const name = spec && spec.function && spec.function.name;
      tools.delete(name); // a replaced tool moves to the end, like a new one
      tools.set(name, {
        spec, exec, risk: opts.risk || 'safe', precheck: opts.precheck || null, describe: opts.describe || null,
        pack: opts.pack || 'core',
      });
    },
    unregisterPack(pack) { for (const [n, t] of [...tools]) if (t.pack === pack) tools.delete(n); },
    toolSpecs: () => [...tools.values()].map((t) => t.spec),
    hasTool: (n) => tools.has(n),
    tool: (n) => tools.get(n) || null,
    get declaredTools() { return declaredTools; },
    set declaredTools(v) { declaredTools = Array.isArray(v) ? v : []; },
    ledgerAdd: (p) => { if (p) creados.add(String(p).toLowerCase()); },
    ledgerHas: (p) => !!p && creados.has(String(p).toLowerCase()),
    lecturaAdd: (p) => { if (p) leidos.add(String(p).toLowerCase()); },
    leyoArchivo: (p) => !!p && leidos.has(String(p).toLowerCase()),
    setAutonomy(m) { autonomyMode = m === 'ask' ? 'ask' : 'auto'; },
    get autonomyMode() { return autonomyMode; },
    get busy() { return busy; },
    get history() { return history; },
    get sessionCostUsd() { return sessionCostUsd; },
    get compactedNote() { return compactedNote; },
    stop() {
      if (!abort) return false;
      abort.abort();
      return true;
    },
    reset() {
      history = [];
      creados = new Set();
      leidos = new Set();
      compactedNote = null;
    },
    restore(mensajes) {
      history = (Array.isArray(mensajes) ? mensajes : [])
        .filter((m) => m && (m.role === 'user' || m.role === 'assistant'))
        .map((m) => ({ role: m.role, content: m.content === null || m.content === undefined ? '' : String(m.content) }))
        .filter((m) => m.content.trim() !== '');
      creados = new Set();
      leidos = new Set();
      compactedNote = null;
      return history.length;
    },
    send,
    runToolCall: ejecutarLlamada,
  };

  agent.registerTool(ASK_USER_SPEC, async (args) => {
    u('workPause');
    u('phase', 'esperando_usuario');
    let a;
    try {
      a = await u('askUser', { question: args.question, options: args.options, allow_other: args.allow_other });
    } finally {
      u('workResume');
    }
    return a === null || a === undefined ? { ok: false, error: 'El usuario detuvo la generación.' } : { ok: true, answer: a };
  }, { pack: 'core', risk: 'safe', describe: (a) => 'Preguntar: ' + (a && a.question ? a.question : '') });

  function sumarCosto(usage) {
    const c = usage && Number(usage.cost_usd);
    if (c > 0) {
      sessionCostUsd += c;
      u('usage', { cost_usd: c, session_cost_usd: sessionCostUsd });
    }
  }

  function mensajesParaModelo() {
    const m = [];
    const sp = typeof cfg.systemPrompt === 'function' ? cfg.systemPrompt(agent) : cfg.systemPrompt;
    if (sp) m.push({ role: 'system', content: sp });
    if (compactedNote) m.push({ role: 'system', content: compactedNote });
    return sanitizeMessages([...m, ...history]);
  }

  async function llamarModelo({ conHerramientas, signal }) {
    u('phase', 'pensando');
    let vio = false;
    const r = await transport.chatTurn({
      model: cfg.model, messages: mensajesParaModelo(), tools: conHerramientas ? agent.toolSpecs() : undefined,
      temperature: cfg.temperature, signal, feature: usoLocal ? 'rag_local' : 'chat',
      onToken: (todo) => { vio = true; u('assistantStream', todo); },
    });
    if (vio) u('workSawToken');
    return r;
  }

  async function compactar(signal) {
    const limite = cfg.contextLimit || 128000;
    if (history.length <= 10 || estimateTokens(history) <= 0.7 * limite) return;
    const inicio = inicioConservado(history);
    if (inicio === 0) return;
    const viejos = history.slice(0, inicio);
    const conservados = history.slice(inicio);
    u('phase', 'compactando');
    try {
      const r = await transport.chatTurn({
        model: cfg.model, temperature: 0, feature: 'chat', action: 'compact', signal,
        messages: [{ role: 'system', content: PROMPT_RESUMEN }, { role: 'user', content: transcripcion(viejos) }],
      });
      compactedNote = 'RESUMEN DE LA CONVERSACIÓN PREVIA:\n' + ((r && r.message && r.message.content) || '');
    } catch (e) {
      if (esAborto(e, signal)) throw e;
      // A hard cut is better than overflowing the context; the previous summary stays.
    }
    history = conservados;
  }

  async function ejecutarLlamada(call, signal) {
    const nombre = call && call.function ? call.function.name : call && call.name;
    const args = parsearArgumentos(call && call.function ? call.function.arguments : call && call.arguments);
    const tool = tools.get(nombre);
    if (!tool) return { ok: false, error: `Herramienta no disponible en este equipo: ${nombre}` };
    const secretos = textosSecretos(args);
    const desc = enmascarar(describir(tool, args, nombre), secretos);
    const pide = await needsConfirmation(tool, args, { turnApproveAll, turnApproveDangerous, autonomyMode, agent });
    if (pide) {
      u('phase', 'esperando_usuario');
      const r = await u('confirm', {
        title: tituloDeRiesgo(tool.risk), desc, reason: pide.reason, preview: pide.preview, risk: tool.risk,
        dangerous: DANGEROUS.has(tool.risk), askMode: autonomyMode === 'ask',
      });
      if (!aprobada(r)) return { ok: false, error: NO_AUTORIZO };
      if (r.all) {
        turnApproveAll = true;
        if (r.includeDangerous) turnApproveDangerous = true;
      }
      if (r.always) {
        autonomyMode = 'auto';
        if (store) { try { await store.set('autonomy', 'auto'); } catch { /* kept for this run */ } }
      }
    }
    const linea = u('action', desc);
    u('workStatus', desc);
    let ficha;
    try { ficha = await u('deliverableStart', nombre, sinSecretos(args, secretos)); } catch { ficha = undefined; }
    u('phase', ficha ? 'generando' : 'ejecutando', desc);
    const fin = (ok, r) => { try { u('deliverableEnd', ficha, ok, r); } catch { /* the tray never stops a tool */ } };
    try {
      const r = textosMascarados(resultadoNormal(await tool.exec(args, agent)), secretos);
      if (r.ok === false) linea && linea.error && linea.error(r.error || 'Falló');
      else linea && linea.ok && linea.ok(r);
      fin(r.ok, r);
      return r;
    } catch (e) {
      if (esAborto(e, signal)) {
        linea && linea.error && linea.error('Detenido');
        fin(false, null);
        return { ok: false, error: 'Detenido', _aborted: true };
      }
      const msg = enmascarar(textoError(e, 'Falló'), secretos);
      linea && linea.error && linea.error(msg);
      fin(false, null);
      return { ok: false, error: msg };
    }
  }

  function sellarAborto() {
    const respondidas = new Set(history.filter((m) => m.role === 'tool').map((m) => m.tool_call_id));
    for (const m of [...history]) {
      if (m.role !== 'assistant' || !Array.isArray(m.tool_calls)) continue;
      for (const c of m.tool_calls) {
        if (!respondidas.has(c.id)) {
          history.push({ role: 'tool', tool_call_id: c.id, content: DETUVO_TAREA });
          respondidas.add(c.id);
        }
      }
    }
    history.push({ role: 'assistant', content: '⏹ El usuario detuvo esta tarea.' });
    u('assistantDone', '⏹ Detenido.');
  }

  async function send(text, options = {}) {
    if (busy) return { ok: false, error: 'Hay un turno en curso.' };
    if (typeof text !== 'string' || !text.trim()) return { ok: false, error: 'Mensaje vacío.' };
    busy = true;
    turnApproveAll = false;
    turnApproveDangerous = false;
    usoLocal = false;
    abort = new AbortController();
    const signal = abort.signal;
    u('setBusy', true);
    u('userMessage', text);
    u('workBegin');
    try {
      const ctx = options && options.context !== undefined ? options.context
        : typeof cfg.buildContext === 'function' ? await cfg.buildContext() : null;
      if (ctx) history.push({ role: 'system', content: String(ctx).slice(0, MAX_CONTEXTO) });
      history.push({ role: 'user', content: text });
      let pasos = 0;
      for (;;) {
        if (signal.aborted) throw new DOMException('Aborted', 'AbortError');
        if (pasos + 1 > MAX_STEPS) {
          history.push({ role: 'system', content: TEXTO_LIMITE_PASOS });
          const r = await llamarModelo({ conHerramientas: false, signal });
          const t = (r && r.message && r.message.content) || SIN_PASOS;
          history.push({ role: 'assistant', content: t });
          u('assistantDone', t);
          return { ok: true, text: t };
        }
        pasos++;
        await compactar(signal);
        const r = await llamarModelo({ conHerramientas: true, signal });
        sumarCosto(r && r.usage);
        const msg = (r && r.message) || { role: 'assistant', content: '' };
        history.push(msg);
        const calls = Array.isArray(msg.tool_calls) ? msg.tool_calls : [];
        if (!calls.length) {
          const t = msg.content || '';
          u('assistantDone', t);
          return { ok: true, text: t };
        }
        if (msg.content) u('assistantDone', msg.content);
        for (const call of calls) {
          const res = await ejecutarLlamada(call, signal);
          history.push({ role: 'tool', tool_call_id: call.id, content: toolResultForModel(res) });
          const nombre = call.function && call.function.name;
          if (typeof nombre === 'string' && nombre.startsWith('rag.') && Array.isArray(res.fragmentos) && res.fragmentos.length) {
            usoLocal = true;
          }
          if (res._aborted) throw new DOMException('Aborted', 'AbortError');
        }
      }
    } catch (e) {
      if (esAborto(e, signal)) {
        sellarAborto();
        return { ok: false, aborted: true };
      }
      const msg = textoDelFallo(e, transport, 'Error inesperado.');
      u('error', msg);
      return { ok: false, error: msg, causa: e };
    } finally {
      busy = false;
      abort = null;
      u('workEnd');
      u('setBusy', false);
    }
  }

  return agent;
}
