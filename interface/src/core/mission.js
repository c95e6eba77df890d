// Client of the gateway's mission loop: shows its events, runs the tool calls sent to this device,
// asks the person when the gateway asks, records each action in the ledger and resumes, leg by leg.
import {
  claseValida, sinPrivadas, resultadoNormal, targetOf, tituloDeRiesgo, sinSecretos, textosSecretos, enmascarar, textosMascarados,
} from './protocol.js';
import { describir, esAborto, textoError, aprobada } from './agent.js';
import { textoDelFallo } from './errores.js';

export const MAX_LEGS = 40;
const RAZON_ORGANIZACION = 'Tu organización exige tu autorización para esta clase de acción.';
const RAZON_SALIDA = 'Esta acción publica o envía contenido fuera de tu equipo.';

const sinNulos = (o) => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined && v !== null));

export function createMission({
  transport, agent, ui = {}, getContext, ledger = null, onTurno, getProyecto, getDevice, getAgente, narrador = null,
} = {}) {
  let sessionId = null;
  let plan = null;
  let busy = false;
  let abort = null;
  let cost = 0;
  let turnos = 0;
  let mision = null;
  let indice = 0;

  const u = (n, ...a) => (ui && typeof ui[n] === 'function' ? ui[n](...a) : undefined);
  const nar = (n, ...a) => {
    try {
      if (narrador && typeof narrador[n] === 'function') narrador[n](...a);
    } catch { /* the narrator never stops a turn */ }
  };
  const cb = async (f) => (typeof f === 'function' ? f() : undefined);

  async function registrar(ev) {
    if (!ledger) return;
    try { await ledger.record(ev); } catch { /* the ledger never stops the agent */ }
  }

  async function execute(call) {
    const nombre = call && call.name;
    const args = call && call.arguments && typeof call.arguments === 'object' && !Array.isArray(call.arguments) ? call.arguments : {};
    const tool = agent && agent.tool ? agent.tool(nombre) : null;
    if (!tool) {
      return {
        tool_call_id: call.id, name: nombre, duration_ms: 0, error_class: 'environment',
        result: { ok: false, error: `Capacidad no instalada en este equipo: ${nombre}` },
      };
    }
    // Portal credentials and tokens travel to the tool only, never to the ledger or the chat.
    const secretos = textosSecretos(args);
    const desc = enmascarar(describir(tool, args, nombre), secretos);
    const linea = u('action', desc);
    u('workStatus', desc);
    let ficha;
    try { ficha = await u('deliverableStart', nombre, sinSecretos(args)); } catch { ficha = undefined; }
    u('phase', ficha ? 'generando' : 'ejecutando', desc);
    const fin = (ok, r) => { try { u('deliverableEnd', ficha, ok, r); } catch { /* never stops a tool */ } };
    const target = enmascarar(targetOf(args), secretos);
    const base = {
      pack: tool.pack, tool: nombre, risk: tool.risk, target, sessionId,
      planId: plan ? plan.plan_id ?? null : null, stepId: plan ? plan.cursor ?? null : null,
    };
    const t0 = Date.now();
    try {
      // The credential's text is masked even in the result: the model and the chat history would show it.
      const r = textosMascarados(resultadoNormal(await tool.exec(args, agent)), secretos);
      const duracion = Date.now() - t0;
      const fallo = r.ok === false;
      const errorTexto = fallo ? enmascarar(String(r.error || 'Falló'), secretos) : null;
      if (fallo) linea && linea.error && linea.error(errorTexto);
      else linea && linea.ok && linea.ok(sinPrivadas(r));
      fin(!fallo, r);
      if (!fallo && typeof args.path === 'string' && args.path) {
        agent.ledgerAdd && agent.ledgerAdd(args.path);
        if (nombre === 'files.read_file') agent.lecturaAdd && agent.lecturaAdd(args.path);
      }
      await registrar({
        kind: fallo ? 'tool_error' : 'tool_exec', ...base, durationMs: duracion, ok: !fallo,
        errorClass: fallo ? r.error_class || 'environment' : null, errorDetail: errorTexto,
      });
      return {
        tool_call_id: call.id, name: nombre, duration_ms: Math.max(0, Math.round(duracion)),
        error_class: fallo ? claseValida(r.error_class) : null, result: sinPrivadas(r),
      };
    } catch (e) {
      const duracion = Date.now() - t0;
      const abortada = esAborto(e, null);
      const msg = enmascarar(textoError(e, 'Falló'), secretos);
      linea && linea.error && linea.error(abortada ? 'Detenido' : msg);
      fin(false, null);
      const clase = abortada ? 'user_abort' : 'environment';
      await registrar({ kind: 'tool_error', ...base, stepId: undefined, durationMs: duracion, ok: false, errorClass: clase, errorDetail: msg });
      return {
        tool_call_id: call.id, name: nombre, duration_ms: Math.max(0, Math.round(duracion)),
        error_class: clase, result: { ok: false, error: msg },
      };
    }
  }

  async function confirmar(ev) {
    u('workPause');
    let r;
    try {
      r = await u('confirm', {
        title: tituloDeRiesgo(ev.risk), desc: ev.summary,
        reason: ev.risk === 'outbound' ? RAZON_SALIDA : RAZON_ORGANIZACION,
        risk: ev.risk, dangerous: true, askMode: false,
      });
    } finally {
      u('workResume');
    }
    const approve = aprobada(r);
    // Recorded after the decision, with it: the trail says what the person decided.
    await registrar({
      kind: 'confirm', tool: ev.tool, risk: ev.risk, target: ev.summary, sessionId,
      planId: plan ? plan.plan_id ?? null : null, ok: approve,
      errorClass: approve ? null : 'permission', errorDetail: approve ? null : 'El usuario no autorizó esta acción.',
    });
    return {
      tool_call_id: ev.tool_call_id, approve,
      all: !!(r && r.all), include_dangerous: !!(r && r.includeDangerous),
    };
  }

  async function leg(payload, signal, turno, tools) {
    u('phase', 'pensando');
    const estado = { fallo: null, texto: null, resume: null };
    for await (const ev of transport.missionTurn(payload, { signal, mision })) {
      if (!ev || typeof ev !== 'object') continue;
      nar('evento', sinSecretos(ev));
      switch (ev.type) {
        case 'session':
          if (ev.session_id) {
            sessionId = ev.session_id;
            try { onTurno && onTurno('abre', sessionId); } catch { /* ignored */ }
          }
          break;
        case 'meta':
          u('agenteActivo', ev.agent, !!ev.agent_unavailable);
          break;
        case 'relevo':
          u('agenteActivo', ev.agent, false);
          u('relevo', ev);
          break;
        case 'plan':
          plan = ev;
          u('plan', ev);
          break;
        case 'step':
          u('step', ev);
          if (ev.status === 'running' && ev.label) u('phase', 'ejecutando', ev.label);
          break;
        case 'delta':
          if (typeof ev.text === 'string' && ev.text) {
            estado.texto = ev.text;
            indice++;
            u('assistantDone', ev.text);
            nar('mensaje', ev.text, { indice, sessionId, turno });
          }
          break;
        case 'docjob':
          u('docJob', ev);
          break;
        case 'opciones':
          u('opciones', ev);
          break;
        case 'usage':
          if (ev.session_cost_usd !== undefined && ev.session_cost_usd !== null) cost = Number(ev.session_cost_usd) || 0;
          u('usage', { cost_usd: ev.cost_usd, session_cost_usd: ev.session_cost_usd });
          break;
        case 'limit':
          u('error', ev.message);
          break;
        case 'error':
          estado.fallo = ev.message || 'el gateway cerró el turno con error';
          u('error', estado.fallo);
          break;
        case 'ui': {
          // Every call runs, but the gateway awaits exactly the results of the last ui or confirm event.
          const resultados = [];
          for (const c of Array.isArray(ev.calls) ? ev.calls : []) {
            if (signal.aborted) throw new DOMException('Aborted', 'AbortError');
            resultados.push(await execute(c));
          }
          estado.resume = { tool_results: resultados };
          break;
        }
        case 'confirm':
          estado.resume = { confirm: await confirmar(ev) };
          break;
        default:
          break;
      }
    }
    const resume = estado.resume && { session_id: sessionId, tools, ...estado.resume };
    return { fallo: estado.fallo, texto: estado.texto, resume };
  }

  async function send(message, { tools, mision: m } = {}) {
    if (busy) return { ok: false, error: 'Hay una misión en curso.' };
    busy = true;
    mision = m && m.id ? m : null;
    const turno = ++turnos;
    abort = new AbortController();
    const signal = abort.signal;
    const herramientas = Array.isArray(tools) ? tools : (agent && agent.declaredTools) || [];
    u('setBusy', true);
    u('userMessage', message);
    u('workBegin');
    nar('turnoInicio', sessionId, turno);
    try {
      const contexto = await cb(getContext);
      const primero = { session_id: sessionId, message, tools: herramientas };
      Object.assign(primero, sinNulos({ context: contexto || undefined }));
      if (!sessionId) {
        Object.assign(primero, sinNulos({ runtime_project_id: await cb(getProyecto), agent_id: await cb(getAgente) }));
      }
      Object.assign(primero, sinNulos({ device_id: await cb(getDevice) }));
      let payload = primero;
      let texto = null;
      let fallo = null;
      for (let n = 0; n < MAX_LEGS; n++) {
        const r = await leg(payload, signal, turno, herramientas);
        fallo = r.fallo;
        if (r.texto) texto = r.texto;
        if (!r.resume) break;
        payload = r.resume;
      }
      if (fallo && !texto) return { ok: false, error: fallo };
      if (texto) nar('narrar', texto, sessionId, turno);
      return { ok: true, text: texto || '', plan };
    } catch (e) {
      if (esAborto(e, signal)) {
        u('assistantDone', '⏹ Detenido.');
        return { ok: false, aborted: true };
      }
      const msg = textoDelFallo(e, transport, 'Error de la misión');
      u('error', msg);
      return { ok: false, error: msg, causa: e };
    } finally {
      busy = false;
      abort = null;
      try { onTurno && onTurno('cierra', sessionId); } catch { /* ignored */ }
      nar('finTurno');
      u('workEnd');
      u('setBusy', false);
      if (ledger && ledger.flush) Promise.resolve().then(() => ledger.flush()).catch(() => {});
    }
  }

  return {
    send,
    execute,
    stop() {
      if (!abort) return false;
      abort.abort();
      return true;
    },
    reset() { sessionId = null; plan = null; },
    resume(id) { sessionId = id || null; plan = null; cost = 0; },
    get plan() { return plan; },
    get busy() { return busy; },
    get sessionId() { return sessionId; },
    get sessionCostUsd() { return cost; },
  };
}
