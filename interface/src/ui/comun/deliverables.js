// Deliverables catalogue: which tool calls produce a document, its kind and name, and the list of local
// files produced during a process step. Pure module apart from `leerParaEntrega`, which takes the bridge.

export const KIND_NAMES = Object.freeze({
  docx: 'Documento de Word',
  xlsx: 'Libro de Excel',
  pptx: 'Presentación',
  pdf: 'PDF',
  file: 'Documento',
});

// Same catalogue the gateway keeps, so the tray and the gateway's adoption count agree.
export const TOOLS = Object.freeze({
  'office.docx_create': 'docx',
  'office.xlsx_create': 'xlsx',
  'office.pptx_create': 'pptx',
  'office.word_create': 'docx',
  'office.excel_create': 'xlsx',
  'office.ppt_create': 'pptx',
  'docs__generate': 'file',
  'office.fabricar_sobre': 'file',
});

export const EN_CURSO = Object.freeze(['queued', 'drafting', 'generating', 'branding']);

const EXTENSIONES = {
  docx: 'docx', doc: 'docx',
  xlsx: 'xlsx', xls: 'xlsx', csv: 'xlsx',
  pptx: 'pptx', ppt: 'pptx',
  pdf: 'pdf',
};

function toolKind(tool) {
  return typeof tool === 'string' && Object.prototype.hasOwnProperty.call(TOOLS, tool) ? TOOLS[tool] : null;
}

export function baseName(path) {
  const limpio = String(path ?? '').replace(/\\/g, '/').replace(/\/+$/, '');
  const i = limpio.lastIndexOf('/');
  const nombre = i >= 0 ? limpio.slice(i + 1) : limpio;
  return nombre === '' ? limpio : nombre;
}

export function kindFromPath(path) {
  const nombre = baseName(path);
  const punto = nombre.lastIndexOf('.');
  if (punto < 0) return 'file';
  const ext = nombre.slice(punto + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(EXTENSIONES, ext) ? EXTENSIONES[ext] : 'file';
}

function texto(v) {
  return typeof v === 'string' && v !== '' ? v : null;
}

export function classify(tool, args) {
  let kind = toolKind(tool);
  if (!kind) return null;
  const a = args && typeof args === 'object' ? args : {};
  const path = texto(a.path) ?? texto(a.output_path) ?? texto(a.filename);
  if (kind === 'file' && path) kind = kindFromPath(path);

  let total = 0;
  let unidad = null;
  if (Array.isArray(a.diapositivas)) {
    total = a.diapositivas.length + (a.titulo ? 1 : 0);
    unidad = 'diapositivas';
  } else if (Array.isArray(a.hojas)) {
    total = a.hojas.length;
    unidad = 'hojas';
  } else if (Array.isArray(a.bloques)) {
    total = a.bloques.length;
    unidad = 'secciones';
  }

  const name = path ? baseName(path) : (texto(a.titulo) ?? KIND_NAMES[kind] ?? KIND_NAMES.file);
  return { kind, name, path, total, unidad, local: tool !== 'docs__generate' };
}

function kindDeCapacidad(capability) {
  const directo = toolKind(capability);
  if (directo) return directo;
  const c = String(capability ?? '').toLowerCase();
  if (c.includes('docx') || c.includes('word')) return 'docx';
  if (c.includes('xlsx') || c.includes('excel')) return 'xlsx';
  if (c.includes('pptx') || c.includes('ppt') || c.includes('presentaci')) return 'pptx';
  return null;
}

export function fromPlan(plan) {
  const pasos = Array.isArray(plan?.steps) ? plan.steps : [];
  const planId = plan?.plan_id || 'p';
  const filas = [];
  pasos.forEach((paso, i) => {
    const kind = kindDeCapacidad(paso?.capability);
    if (!kind) return;
    const titulo = texto(paso.title) ?? texto(paso.label);
    filas.push({
      id: `plan:${planId}:${paso.id ?? i}`,
      kind,
      name: titulo ? titulo.slice(0, 80) : 'Documento',
      state: 'queued',
    });
  });
  return filas;
}

export function stateLabel(state, extra) {
  const d = extra === undefined || extra === null || extra === '' ? null : String(extra);
  switch (state) {
    case 'queued': return 'En cola';
    case 'drafting': return 'Redactando el contenido…';
    case 'generating': return d ? `Generando — ${d}` : 'Generando el archivo…';
    case 'branding': return 'Aplicando la marca…';
    case 'done': return d ?? 'Listo';
    case 'error': return d ?? 'Falló';
    default: return '';
  }
}

// One owner (the process-step runner): emptied when a step starts, read when it ends.
let producidosLista = [];

export function registrar(info) {
  if (info && info.path && info.local !== false && !producidosLista.some((p) => p.path === info.path)) {
    producidosLista.push({ path: info.path, kind: info.kind, name: info.name });
  }
  return info;
}

export function producidos() {
  return producidosLista.map((p) => ({ ...p }));
}

export function limpiar() {
  producidosLista = [];
}

// `invoke` is the native bridge's command call; its failure reaches the caller on purpose.
export async function leerParaEntrega(ruta, invoke) {
  const r = await invoke('fs_read', { path: ruta, maxBytes: 20000000 });
  return r && typeof r.b64 === 'string' ? r.b64 : null;
}
