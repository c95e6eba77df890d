// How the main window runs one process step: with the step's own agent, as a mission turn whose legs carry the
// process headers, and how the header button and the attention request follow the pending count.
import { prepararAgente } from '../ui/casos/encargos.js';

export const PASO_DE = (nombre) => `Este paso es de ${nombre}: trabajas con su perfil.`;
export const ATENCION_ENCARGOS = (n) => (n === 1 ? 'Un proceso te dejó un encargo' : `${n} encargos de procesos te esperan`);
export const TURNO_INCOMPLETO = 'el turno no se pudo completar';

// Only what this computer's tool reports having written, never what the model asked for.
export function anotarSiPropio(registro, ok, resultado) {
  const r = resultado && typeof resultado === 'object' ? resultado : {};
  if (ok && registro && typeof r.path === 'string' && (r.hecho_en === undefined || r.hecho_en === 'equipo')) registro.anotar(r.path);
}

// d: {doc, estado (encargosAntes), agent, mission, ui, platform, setStatus, agentes(), encargos(), historial(),
//     repintarAgente, crearMisionCarril (registro → a mission client of its own for a fan-out lane)}
export function createPasos(d) {
  const { agent, mission, ui, platform, estado } = d;
  const opc = (n) => { try { return (typeof d[n] === 'function' ? d[n]() : d[n]) || null; } catch { return null; } };
  const silencio = async (f) => { try { return await f(); } catch { return undefined; } };
  const decir = (tipo, t) => { try { d.setStatus(tipo, t); } catch { /* no status line */ } };
  // The files the shared mission's tools write during a step go to that step's record.
  let registroActivo = null;

  const anotarProducido = (ok, resultado) => anotarSiPropio(registroActivo, ok, resultado);

  async function onEjecutar(paso, { registro = null, carril = false } = {}) {
    const prep = await prepararAgente(paso, opc('agentes'));
    if (prep.aplazar) {
      decir('warn', prep.aplazar);
      return { aplazado: true };
    }
    if (prep.cambiado) {
      silencio(() => d.repintarAgente?.());
      const actual = opc('agentes')?.actual;
      decir('ok', PASO_DE((actual && actual.name) || paso.agent || 'otro agente'));
    }
    const texto = String(paso.brief || paso.title || '');
    const tools = Array.isArray(agent?.declaredTools) ? agent.declaredTools : [];
    const mision = { id: paso.mission_id, step: paso.step_key };
    let r;
    if (carril && typeof d.crearMisionCarril === 'function') {
      // A lane of a fan-out never shares the chat's mission client (its busy flag, session and stop).
      const propia = d.crearMisionCarril(registro);
      r = await propia.send(texto, { tools, mision });
    } else {
      silencio(() => opc('encargos')?.cerrar?.());
      silencio(() => agent.reset());
      silencio(() => mission.reset());
      silencio(() => opc('historial')?.marcarActual?.(null));
      silencio(() => ui.clearEmptyState());
      registroActivo = registro;
      await silencio(() => platform.setBusy(true));
      try {
        r = tools.length ? await mission.send(texto, { tools, mision }) : await agent.send(texto);
      } finally {
        registroActivo = null;
        await silencio(() => platform.setBusy(false));
      }
    }
    r = r && typeof r === 'object' ? r : {};
    if (r.aborted) return { aplazado: true };
    if (r.ok !== true) throw new Error(r.error || TURNO_INCOMPLETO);
    return { ok: true, resumen: r.text || '' };
  }

  function onCambio(n) {
    const $ = (id) => d.doc?.getElementById?.(id) || null;
    const encargos = opc('encargos');
    const badge = $('encargosBadge');
    if (badge) badge.textContent = encargos?.badge?.() ?? (n > 0 ? String(n) : '');
    const boton = $('encargosBtn');
    if (boton) boton.hidden = !(n > 0);
    if (n === 0 && encargos?.visible) silencio(() => encargos.pintar());
    if (n > (estado.encargosAntes || 0)) silencio(() => platform.notifyDone(ATENCION_ENCARGOS(n)));
    estado.encargosAntes = n;
  }

  return { onEjecutar, onCambio, anotarProducido };
}
