// Whom the person works with: the organisation's approved agents, or the default assistant.
import { nombreDelCuerpo } from './cuerpo.js';

export const AGENTE_PERDIDO = 'El agente con el que trabajabas ya no está disponible para ti. Sigues con ZOVA.';
export const AGENTE_SUGERIDO = (nombre, cuerpo) =>
  `Te presentamos a ${nombre}, el agente hecho para tu ${cuerpo}. Puedes cambiarlo cuando quieras.`;

const ORDEN_CABE = { completo: 0, parcial: 1 };

export function reconciliarSeleccion(guardadoId, disponibles) {
  if (guardadoId === null || guardadoId === undefined || guardadoId === '') return { agente: null, perdido: false };
  const a = (Array.isArray(disponibles) ? disponibles : []).find((x) => x && String(x.id) === String(guardadoId));
  return a ? { agente: a, perdido: false } : { agente: null, perdido: true };
}

// An older gateway sends no body data: then everybody fits, so nobody is hidden.
export function cabeEn(a) {
  const c = a && a.cuerpo && a.cuerpo.cabe_en;
  return c === 'ninguna' || c === 'parcial' ? c : 'completo';
}

export function particionarPorCuerpo(lista) {
  const todos = Array.isArray(lista) ? lista.filter(Boolean) : [];
  const trabajan = todos.filter((a) => cabeEn(a) !== 'ninguna')
    .map((a, i) => [a, i]).sort((x, y) => ORDEN_CABE[cabeEn(x[0])] - ORDEN_CABE[cabeEn(y[0])] || x[1] - y[1]).map(([a]) => a);
  return { trabajan, soloOtroCuerpo: todos.filter((a) => cabeEn(a) === 'ninguna') };
}

export function notaCuerpo(a, clase) {
  if (!a || !a.cuerpo) return null;
  const donde = clase === 'movil' ? 'en el teléfono' : 'aquí';
  const cabe = cabeEn(a);
  if (cabe === 'ninguna') return `No trabaja ${donde}`;
  if (cabe === 'parcial') return `${a.cuerpo.capacidades_aqui ?? 0} de ${a.cuerpo.capacidades_total ?? 0} capacidades ${donde}`;
  return null;
}

export function createAgentes({ transport, store = null, onCambio = null } = {}) {
  let lista = [];
  let actual = null;
  let aviso = null;
  let caraZova = null;
  let clase = null;

  const leer = async (k) => { try { return store ? await store.get(k) : null; } catch { return null; } };
  const guardar = async (k, v) => { try { if (store) await store.set(k, v); } catch { /* the cache is optional */ } };
  const avisar = () => { try { onCambio && onCambio(actual, { aviso, disponibles: lista }); } catch { /* painting only */ } };

  async function cargar() {
    const guardado = await leer('agente_id');
    let r = null;
    try { r = await transport.agentesDisponibles(); } catch { r = null; }
    const listo = r && typeof r === 'object' && Array.isArray(r.agents);
    aviso = null;
    if (!listo) {
      // Without the list the stored choice stays (it may well be valid again once the network is back);
      // the turn goes with the default assistant meanwhile.
      lista = [];
      actual = null;
    } else {
      lista = r.agents.filter((a) => a && typeof a === 'object' && a.id !== undefined && a.id !== null);
      if (r.zova && typeof r.zova === 'object') caraZova = r.zova;
      if (r.clase === 'escritorio' || r.clase === 'movil') clase = r.clase;
      const { agente, perdido } = reconciliarSeleccion(guardado, lista);
      actual = agente;
      if (perdido) {
        aviso = AGENTE_PERDIDO;
        await guardar('agente_id', '');
      } else if (guardado === null || guardado === undefined) {
        // "" is the stored choice of the default assistant: a suggestion applies only to someone who never chose.
        const s = r.sugerido !== null && r.sugerido !== undefined ? lista.find((a) => String(a.id) === String(r.sugerido)) : null;
        if (s) {
          actual = s;
          aviso = AGENTE_SUGERIDO(String(s.name ?? ''), nombreDelCuerpo(clase));
          await guardar('agente_id', String(s.id));
        }
      }
    }
    avisar();
    return { disponibles: lista, seleccionado: actual, aviso };
  }

  async function elegir(id) {
    const nuevo = id === null || id === undefined ? null : lista.find((a) => String(a.id) === String(id)) || null;
    const antes = actual ? String(actual.id) : null;
    actual = nuevo;
    await guardar('agente_id', nuevo ? String(nuevo.id) : '');
    const cambio = antes !== (nuevo ? String(nuevo.id) : null);
    if (cambio) avisar();
    return cambio;
  }

  return {
    cargar, elegir,
    get lista() { return lista; },
    get actual() { return actual; },
    get avisoActual() { return aviso; },
    get caraZova() { return caraZova; },
    get clase() { return clase; },
    idParaTurno() { return actual ? String(actual.id) : undefined; },
    reconciliarSeleccion, cabeEn, particionarPorCuerpo, notaCuerpo,
  };
}
