// Which recorded clip belongs to an event of the agent's turn, and which one to play for a trigger.

const ARCHIVO = ['docx', 'xlsx', 'pptx', 'ooxml', 'office.', 'docs__generate'];
const RAG = ['rag__search', 'search_knowledge'];
const LECTURA = ['files.read', 'fs_read'];

const contiene = (nombre, piezas) => piezas.some((p) => nombre.includes(p));

export function disparadorDe(ev) {
  if (!ev || typeof ev !== 'object') return null;
  switch (ev.type) {
    case 'plan': return ev.replan === true || ev.motivo === 'replan' ? 'replan' : 'plan';
    case 'step': {
      if (ev.status === 'error') return 'error';
      if (ev.status !== 'running') return null;
      const tool = typeof ev.tool === 'string' ? ev.tool : '';
      if (contiene(tool, ARCHIVO)) return 'archivo_inicio';
      if (contiene(tool, RAG)) return 'rag';
      if (contiene(tool, LECTURA)) return 'lee_archivo';
      return null;
    }
    case 'docjob': return ev.status === 'done' ? 'archivo_fin' : 'archivo_progreso';
    case 'confirm': return 'permiso';
    case 'error': return 'error';
    default: return null;
  }
}

// One of the trigger's clips, uniformly at random, never the last one when there is another.
// `azar` answers a number in [0, 1) (Math.random unless a test fixes it).
export function elegir(clips, disparador, ultimo, azar = Math.random) {
  const todos = (Array.isArray(clips) ? clips : []).filter((c) => c && c.disparador === disparador);
  if (!todos.length) return null;
  const candidatos = todos.length > 1 ? todos.filter((c) => c.id !== ultimo) : todos;
  const lista = candidatos.length ? candidatos : todos;
  const i = Math.min(lista.length - 1, Math.floor(azar() * lista.length));
  return lista[i];
}
