// The candidate list of the agent panel: agents that work here first, those that only work elsewhere folded.
import { particionarPorCuerpo, notaCuerpo } from '../../core/agentes.js';

// Whether the fold is open lives as long as the window, so a repaint or viewing a sheet keeps it.
const plegados = new WeakMap();

export function textoPliegue(n, clase) {
  const donde = clase === 'movil' ? 'solo en el computador' : 'en otro equipo';
  return n === 1 ? `1 agente trabaja ${donde}` : `${n} agentes trabajan ${donde}`;
}

export function pintarCandidatos(contenedor, agentes, filaDe, el) {
  if (!contenedor || !agentes) return;
  const clase = agentes.clase || null;
  const { trabajan, soloOtroCuerpo } = particionarPorCuerpo(agentes.lista);
  for (const a of trabajan) {
    const fila = filaDe(a);
    const nota = notaCuerpo(a, clase);
    if (nota) fila.appendChild(el('span', 'cand-nota', nota));
    contenedor.appendChild(fila);
  }
  if (!soloOtroCuerpo.length) return;
  const pliegue = el('button', 'cand-pliegue');
  pliegue.type = 'button';
  const titulo = el('span', 'cand-pliegue-t', textoPliegue(soloOtroCuerpo.length, clase));
  const accion = el('span', 'cand-pliegue-a');
  pliegue.append(titulo, accion);
  contenedor.appendChild(pliegue);
  const filas = soloOtroCuerpo.map((a) => {
    const f = filaDe(a);
    const nota = notaCuerpo(a, clase);
    if (nota) f.appendChild(el('span', 'cand-nota', nota));
    return f;
  });
  const poner = (abierto) => {
    plegados.set(contenedor, abierto);
    pliegue.setAttribute('aria-expanded', String(abierto));
    accion.textContent = abierto ? 'Toca para ocultarlos' : 'Toca para verlos';
    if (abierto) pliegue.after(...filas);
    else for (const f of filas) f.remove();
  };
  poner(plegados.get(contenedor) === true);
  pliegue.addEventListener('click', () => poner(!(plegados.get(contenedor) === true)));
}
