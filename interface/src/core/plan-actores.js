// The plan's steps as the agent panel paints them: who does each, in which lane, and how far it got.

export const SERVIDOR = 'servidor';
export const EQUIPO = 'equipo';

const ESTADOS = new Map([
  ...['ok', 'done', 'completed', 'complete', 'finished', 'success', 'succeeded', 'hecho', 'completado', 'terminado', 'listo'].map((w) => [w, 'ok']),
  ...['skip', 'skipped', 'omitido', 'omitida'].map((w) => [w, 'skipped']),
  ...['fail', 'failure', 'failed', 'fallido'].map((w) => [w, 'failed']),
  ['error', 'error'],
  ...['running', 'in_progress', 'working', 'en_curso'].map((w) => [w, 'running']),
  ...['pending', 'todo', 'pendiente'].map((w) => [w, 'pending']),
  ['wait_human', 'wait_human'],
]);
const RESUELTOS = new Set(['ok', 'skipped', 'failed', 'error']);
const PARTICULAS = new Set(['de', 'del', 'la', 'el', 'los', 'las', 'y', 'en', 'para', 'con']);

const txt = (v) => (typeof v === 'string' ? v : typeof v === 'number' ? String(v) : '');
const objeto = (v) => (v && typeof v === 'object' && !Array.isArray(v) ? v : null);

// An unknown word stays open: claiming something finished is worse than showing it pending.
export function estadoDe(crudo) {
  return ESTADOS.get(txt(crudo).trim().toLowerCase()) || 'pending';
}

export function iniciales(nombre) {
  const palabras = txt(nombre).trim().split(/\s+/).filter(Boolean);
  const primera = (w) => Array.from(w)[0] || '';
  if (!palabras.length) return '?';
  if (palabras.length === 1) return Array.from(palabras[0]).slice(0, 2).join('').toUpperCase();
  const llenas = palabras.filter((w) => !PARTICULAS.has(w.toLowerCase()));
  if (llenas.length >= 2) return (primera(llenas[0]) + primera(llenas[1])).toUpperCase();
  return (primera(palabras[0]) + primera(palabras[palabras.length - 1])).toUpperCase();
}

// A stable hue shift (−70..70 degrees) so one agent always wears the same colour.
export function tonoDe(slug) {
  const s = txt(slug);
  let h = 0;
  for (let i = 0; i < s.length; i++) h = (Math.imul(h, 31) + s.charCodeAt(i)) >>> 0;
  return (h % 141) - 70;
}

function actorDe(crudo) {
  const a = objeto(crudo);
  if (!a || !(a.id || a.nombre || a.name)) return null;
  const nombre = txt(a.nombre) || txt(a.name) || 'Sin nombre';
  return {
    id: txt(a.id) || txt(a.slug) || txt(a.nombre) || txt(a.name),
    nombre,
    slug: txt(a.slug) || txt(a.id) || '',
    iniciales: txt(a.iniciales) || iniciales(nombre),
  };
}

export function normaliza(paso, i) {
  const p = objeto(paso) || {};
  const ent = objeto(p.entregable);
  const ruta = ent ? txt(ent.ruta) || txt(ent.path) : '';
  return {
    id: txt(p.id) || 'p' + i,
    title: txt(p.title) || txt(p.label) || '',
    status: estadoDe(p.status),
    actor: actorDe(p.actor),
    lugar: txt(p.lugar).trim().toLowerCase() === SERVIDOR ? SERVIDOR : EQUIPO,
    rama: txt(p.rama) || null,
    entregable: ruta ? { nombre: txt(ent.nombre) || txt(ent.name) || null, ruta } : null,
    detalle: txt(p.detalle) || null,
    espera_usuario: p.espera_usuario === true,
  };
}

export function actoresDe(pasos) {
  const vistos = new Map();
  for (const p of Array.isArray(pasos) ? pasos : []) {
    const a = p && p.actor;
    if (!a || !a.id || vistos.has(a.id)) continue;
    vistos.set(a.id, { ...a, nombre: a.nombre || 'Sin nombre', slug: a.slug || a.id });
  }
  return [...vistos.values()];
}

export const debeAtribuir = (pasos) => actoresDe(pasos).length >= 2;

export function tramosDe(pasos) {
  const lista = Array.isArray(pasos) ? pasos : [];
  const tramos = [];
  let i = 0;
  while (i < lista.length) {
    if (!lista[i].rama) {
      const serie = [];
      while (i < lista.length && !lista[i].rama) serie.push(lista[i++]);
      tramos.push({ serie });
      continue;
    }
    const ramas = new Map();
    while (i < lista.length && lista[i].rama) {
      const r = lista[i].rama;
      if (!ramas.has(r)) ramas.set(r, []);
      ramas.get(r).push(lista[i++]);
    }
    if (ramas.size >= 2) tramos.push({ paralelo: [...ramas].map(([rama, pasosDeRama]) => ({ rama, pasos: pasosDeRama })) });
    else tramos.push({ serie: [...ramas.values()][0] });
  }
  return tramos;
}

// A failed step counts as resolved (badly) so the bar does not freeze on it.
export function avance(pasos) {
  const lista = Array.isArray(pasos) ? pasos : [];
  const hechos = lista.filter((p) => RESUELTOS.has(p.status)).length;
  return { hechos, total: lista.length, ratio: lista.length ? hechos / lista.length : null };
}

export function pasoVivo(pasos) {
  const lista = Array.isArray(pasos) ? pasos : [];
  return lista.find((p) => p.status === 'running') || lista.find((p) => p.status === 'pending') || lista[lista.length - 1] || null;
}

export const esperaAlUsuario = (pasos) => (Array.isArray(pasos) ? pasos : []).some((p) => p.status === 'wait_human' || p.espera_usuario === true);
