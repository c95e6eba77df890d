// The one decision card of the processes panel, the case thread and the decisions sheet, built as markup from
// what the gateway computed, and the escaping every markup builder of the cases surfaces uses.
// Pure: no document access.
import { fichaCompacta } from './ficha.js';
import { escapar } from '../../comun/html.js';

export const TEXTO_RECHAZO = '¿Seguro? Rechazar cierra el proceso';
export const TEXTO_CONFIRMA = 'Confirma esta decisión del proceso';
// The second press on a resolution that lets writes nobody authorised go ahead.
export const TEXTO_ESCRITURAS = '¿Seguro? Esto autoriza las escrituras de arriba';
export const NO_CONFIRMADA = 'Decisión no confirmada.';

const RESOLUCIONES = Object.freeze([
  ['confirmar', 'primary', 'Confirmar'],
  ['solicitar_informacion', 'ghost', 'Pedir información'],
  ['rechazar', 'ghost proc-peligro', 'Rechazar'],
]);
const MAX_RAZON = 600;
const MAX_NOTA = 2000;

const lista = (v) => (Array.isArray(v) ? v : []);
const texto = (v) => (v === null || v === undefined ? '' : String(v));

// Lines like "- FALTA: Registro › estado" in the evidence: what the agent could not obtain.
export function faltantes(evidencia) {
  const out = [];
  for (const ev of lista(evidencia)) {
    for (const linea of texto(ev?.texto).split(/\r?\n/)) {
      const m = /^\s*(?:[-*•]\s*)?falta:\s*(\S.*)$/i.exec(linea);
      if (m) out.push(m[1].trim());
    }
  }
  return out;
}

// One "key: " line per distinct key, so the person only fills in values.
export function plantillaNota(items) {
  const claves = [];
  for (const item of lista(items)) {
    const partes = texto(item).split('›').map((p) => p.trim()).filter(Boolean);
    if (!partes.length) continue;
    const clave = partes.length >= 2 ? `${partes[0]} › ${partes[1]}` : partes[0];
    if (!claves.includes(clave)) claves.push(clave);
  }
  return claves.map((c) => `${c}: `).join('\n');
}

export function etiqueta(w, resolucion, defecto) {
  const e = w?.etiquetas?.[resolucion];
  return typeof e === 'string' && e.trim() ? e.trim() : defecto;
}

// `armada`: the resolution waiting for its second press, whose button reads `textoArmado` meanwhile.
export function botonesResolucion(w, armada = null) {
  const etiquetas = w?.etiquetas && typeof w.etiquetas === 'object' ? w.etiquetas : {};
  const alguna = RESOLUCIONES.some(([r]) => typeof etiquetas[r] === 'string' && etiquetas[r].trim());
  return RESOLUCIONES
    .filter(([r]) => !alguna || r === 'rechazar' || (typeof etiquetas[r] === 'string' && etiquetas[r].trim()))
    .map(([r, clase, generico]) => `<button type="button" class="proc-resolver ${clase}" data-res="${r}">${escapar(r === armada ? textoArmado(r) : etiqueta(w, r, generico))}</button>`)
    .join('');
}

export function avisoResolucion(resolucion) {
  if (resolucion === 'confirmar') return 'Decisión enviada: el proceso continúa.';
  if (resolucion === 'rechazar') return 'Proceso rechazado.';
  return 'Se pidió más información.';
}

const horaLocal = (iso) => {
  const t = Date.parse(texto(iso));
  if (!Number.isFinite(t)) return '';
  const d = new Date(t);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
};

const escritura = (p) => {
  if (typeof p === 'string') return p;
  if (p && typeof p === 'object') return p.descripcion || p.tool || JSON.stringify(p);
  return JSON.stringify(p);
};

function tarjetaEncargo(w, prefijo, cabecera) {
  const titulo = `<h3 class="proc-dec-titulo">🖥 ${escapar(w.title)}</h3>${cabecera}`;
  const r = w.reclamado || {};
  if (r.por_mi) {
    const hora = horaLocal(r.desde);
    return `<section class="proc-decision proc-en-curso">${titulo}<p>Tu equipo lo está ejecutando${hora ? ` desde las ${hora}` : ''}. Lo ves avanzar en el chat; al terminar, el caso sigue solo.</p></section>`;
  }
  if (r.por_otro) {
    return `<section class="proc-decision proc-en-curso">${titulo}<p>Otro equipo lo tiene reservado y lo está ejecutando. No hace falta que hagas nada.</p></section>`;
  }
  return `<section class="proc-decision">${titulo}<p>Este paso se ejecuta en un equipo. Si te toca a ti, está en tu bandeja de Encargos.</p>`
    + `<button type="button" class="primary" id="${escapar(prefijo)}Reclamar">Abrir Encargos</button></section>`;
}

export function tarjetaDecision(w, { prefijo = 'proc', cabecera = '', contexto = true, armada = null } = {}) {
  if (!w) return '';
  if (w.es_encargo) return tarjetaEncargo(w, prefijo, cabecera);
  const faltan = faltantes(w.evidencia);
  const partes = [`<section class="proc-decision"><h3 class="proc-dec-titulo">✋ ${escapar(w.title)}</h3>${cabecera}`];
  if (contexto) partes.push(fichaCompacta(w.ficha));
  if (faltan.length) {
    partes.push(`<p class="proc-falta-t">Lo que el agente NO pudo obtener:</p><ul class="proc-falta">${faltan.map((f) => `<li>${escapar(f)}</li>`).join('')}</ul>`);
  }
  if (w.reason) partes.push(`<p class="proc-razon">${escapar(texto(w.reason).slice(0, MAX_RAZON))}</p>`);
  const escrituras = lista(w.pending_writes);
  if (escrituras.length) {
    partes.push(`<p class="proc-escr-t">Escrituras que pide y NADIE ha autorizado:</p><ul class="proc-escrituras">${escrituras.map((p) => `<li>${escapar(escritura(p))}</li>`).join('')}</ul>`);
  }
  const ev = lista(w.evidencia);
  ev.forEach((e, i) => {
    const nota = e?.note ? `<p class="proc-ev-nota">Nota: ${escapar(e.note)}</p>` : '';
    partes.push(`<details class="proc-evidencia"${i === ev.length - 1 ? ' open' : ''}><summary>${escapar(e?.step_key)}</summary><pre>${escapar(e?.texto)}</pre>${nota}</details>`);
  });
  const id = `${escapar(prefijo)}Nota`;
  const rotulo = faltan.length ? 'Pega aquí lo que consultaste (una línea por dato)' : 'Nota (en el desempate, tu nota ES la decisión)';
  const filas = faltan.length ? Math.min(8, faltan.length + 1) : 2;
  partes.push(`<label class="proc-nota-l" for="${id}">${rotulo}</label><textarea id="${id}" class="proc-nota" rows="${filas}" maxlength="${MAX_NOTA}">${escapar(plantillaNota(faltan))}</textarea>`);
  partes.push(`<div class="proc-botones">${botonesResolucion(w, armada)}</div></section>`);
  return partes.join('');
}

export const textoArmado = (resolucion) => (resolucion === 'rechazar' ? TEXTO_RECHAZO : TEXTO_ESCRITURAS);

const hayEscrituras = (compuerta) => lista(compuerta?.pending_writes).length > 0;

// Which presses only arm a resolution: a reject always; with writes nobody authorised, any resolution, unless a
// biometric prompt confirms it instead. The confirmation stays inside the window, in the card's own button.
export function pideSegundaPulsacion(resolucion, compuerta, { biometria = false } = {}) {
  if (resolucion === 'rechazar') return true;
  return !biometria && hayEscrituras(compuerta);
}

// The one rule for every place a decision is resolved: a reject or a gate that lists writes nobody authorised
// needs the person's confirmation here, and "dialogo" is recorded only when the question was really on screen
// (`confirmada`: this is the second press of an armed button). Answers {ok, confirmadoCon} where confirmadoCon is
// null when nothing was asked, and {ok: false, armar: true} when the button must first ask on screen.
export async function confirmarResolucion({ resolucion, compuerta, pedirBiometria = null, confirmada = false } = {}) {
  const escrituras = hayEscrituras(compuerta);
  if (resolucion !== 'rechazar' && !escrituras) return { ok: true, confirmadoCon: null };
  if (typeof pedirBiometria === 'function') {
    let r;
    try { r = await pedirBiometria(TEXTO_CONFIRMA); } catch { r = undefined; }
    if (r === false) return { ok: false, confirmadoCon: null };
    if (r === true) return { ok: true, confirmadoCon: 'biometria' };
  }
  if (resolucion === 'rechazar' || confirmada) return { ok: true, confirmadoCon: 'dialogo' };
  return { ok: false, confirmadoCon: null, armar: true };
}

export function cuerpoResolucion(resolucion, nota, confirmadoCon = null) {
  const n = texto(nota).trim();
  const cuerpo = { resolution: resolucion, note: n ? texto(nota) : null };
  if (confirmadoCon) cuerpo.confirmado_con = confirmadoCon;
  return cuerpo;
}

const GENERICO = Object.fromEntries(RESOLUCIONES.map(([r, , g]) => [r, g]));

// The two-press confirmation of the cards repainted in place: a first press on a resolution that needs it only
// arms it (its button asks again); a press on another resolution gives the armed button its label back and goes
// on with its own rule. `estado.armada` holds the armed resolution. True when the press only armed it.
export function armarConfirmacion(estado, boton, compuerta, contenedor, { biometria = false } = {}) {
  const res = boton.dataset.res;
  if (estado.armada === res) return false;
  if (estado.armada) {
    const previo = contenedor?.querySelector(`.proc-resolver[data-res="${estado.armada}"]`);
    if (previo) previo.textContent = etiqueta(compuerta, estado.armada, GENERICO[estado.armada] || '');
    estado.armada = null;
  }
  if (!pideSegundaPulsacion(res, compuerta, { biometria })) return false;
  estado.armada = res;
  boton.textContent = textoArmado(res);
  return true;
}
