// Device features of the phone body, each built on the phone host's commands and each skipped when the
// host does not offer its interface: system bars' theme, haptics, deliverables, the lock, update wording.
import {
  createTemaApi, createDocumentoApi, createBiometriaApi, createHapticaApi, configGestionada,
} from '../../platform-movil.js';
import { createHaptica } from './haptica.js';

export const CERROJO = Object.freeze({
  pedido: 'Tu organización pide que confirmes quién eres para abrir ZOVA.',
  propio: 'Confirma que eres tú para abrir tu sesión.',
  fallo: 'No se pudo confirmar. Inténtalo otra vez para abrir ZOVA.',
  motivo: 'Abrir ZOVA en este teléfono',
  boton: { face: 'Abrir con Face ID', fingerprint: 'Abrir con tu huella' },
  desbloquear: 'Desbloquear',
});

export const ACTUALIZACION_MOVIL = Object.freeze({
  chip: 'Hay versión nueva',
  chipTitulo: 'Actualiza ZOVA desde la App Store',
  boton: 'Actualiza desde la App Store',
  botonTitulo: 'En un iPhone las actualizaciones llegan por la tienda',
});

const observar = (win, nodo, f, opciones) => {
  const MO = win?.MutationObserver || globalThis.MutationObserver;
  if (!MO || !nodo) return null;
  const o = new MO(f);
  o.observe(nodo, opciones);
  return o;
};

// "claro" or "oscuro" from the page's theme, the system's preference when the page follows it.
export function estiloDeBarras(tema, sistemaOscuro) {
  if (tema === 'light') return 'claro';
  if (tema === 'dark') return 'oscuro';
  return sistemaOscuro ? 'oscuro' : 'claro';
}

export function montarTema({ doc, win, temaApi = createTemaApi() } = {}) {
  if (!temaApi || !doc) return null;
  const raiz = doc.documentElement;
  let consulta = null;
  try { consulta = win?.matchMedia?.('(prefers-color-scheme: dark)') || null; } catch { consulta = null; }
  const enviar = () => {
    try { temaApi.poner(estiloDeBarras(raiz.getAttribute('data-theme'), !!consulta?.matches)); } catch { /* ignored */ }
  };
  enviar();
  observar(win, raiz, enviar, { attributes: true, attributeFilter: ['data-theme'] });
  try { consulta?.addEventListener?.('change', enviar); } catch { /* older engines */ }
  return { enviar };
}

export function montarHaptica({ doc, win, haptica = createHaptica({ hapticaApi: createHapticaApi() }) } = {}) {
  if (!haptica || !haptica.disponible || !doc) return haptica;
  const da = (g) => { try { haptica.da(g); } catch { /* ignored */ } };
  doc.addEventListener('click', (e) => {
    const t = e.target;
    if (!t || !t.closest) return;
    if (t.closest('#histPanel [data-destino], #histPanel .cajon-cuenta')) da('nav.destino');
    else if (t.closest('#send')) da('envio');
  }, true);
  const mic = doc.getElementById('mic');
  mic?.addEventListener('pointerdown', () => da('dictado.empieza'));
  mic?.addEventListener('pointerup', () => da('dictado.termina'));
  const modal = doc.getElementById('modal');
  let visible = !!modal && !modal.hidden && !modal.classList.contains('hidden');
  observar(win, modal, () => {
    const ahora = !modal.hidden && !modal.classList.contains('hidden');
    if (ahora && !visible) da('decision.aparece');
    visible = ahora;
  }, { attributes: true, attributeFilter: ['hidden', 'class'] });
  return haptica;
}

// The last component of a path, backslashes counting as slashes.
export function nombreDeArchivo(ruta) {
  const r = String(ruta ?? '');
  const partes = r.replace(/\\/g, '/').split('/').filter(Boolean);
  return partes.length ? partes[partes.length - 1] : r;
}

export const avisoDocumento = (que, ruta, error) =>
  `No se pudo ${que} «${nombreDeArchivo(ruta)}». ${error ?? ''}`.trim();

export function montarEntregables({ doc, win, documentoApi = createDocumentoApi(), setStatus = null } = {}) {
  if (!documentoApi || !doc) return null;
  const avisar = (t) => { try { setStatus?.('warn', t); } catch { /* no status line */ } };
  const usar = async (que, ruta) => {
    const r = await (que === 'abrir' ? documentoApi.ver(ruta) : documentoApi.compartir(ruta));
    if (!r || r.ok !== true) avisar(avisoDocumento(que, ruta, r && r.error));
  };
  const vestir = () => {
    for (const fila of doc.querySelectorAll('.tray-row.done[data-ruta]')) {
      if (fila.dataset.movil === 'si') continue;
      fila.dataset.movil = 'si';
      fila.addEventListener('click', () => { usar('abrir', fila.dataset.ruta).catch(() => {}); });
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'tray-compartir';
      b.textContent = 'Compartir';
      b.setAttribute('aria-label', 'Compartir este documento');
      b.addEventListener('click', (e) => { e.stopPropagation(); usar('compartir', fila.dataset.ruta).catch(() => {}); });
      fila.appendChild(b);
    }
  };
  // Links inside the conversation preview the document instead of asking the desktop opener.
  doc.addEventListener('click', (e) => {
    const b = e.target && e.target.closest ? e.target.closest('.file-link-btn[data-ruta]') : null;
    if (!b) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    usar('abrir', b.dataset.ruta).catch(() => {});
  }, true);
  vestir();
  observar(win, doc.body, vestir, { childList: true, subtree: true, attributes: true, attributeFilter: ['class', 'data-ruta'] });
  return { vestir };
}

// Who decides whether a lock is asked: the managed configuration, the organisation's choice, the sensor.
export function modoDeCerrojo(modo) {
  const m = typeof modo === 'string' && modo.trim() ? modo.trim().toLowerCase() : 'defecto';
  return m;
}

export async function montarCerrojo({
  doc, biometria = createBiometriaApi(), config = undefined, modo = null, haySesion = false,
} = {}) {
  if (!biometria || !haySesion || !doc) return null;
  // The page is covered before anything is asked, so nothing shows while the answers come in.
  const capa = doc.createElement('div');
  capa.className = 'cerrojo';
  capa.setAttribute('role', 'dialog');
  capa.setAttribute('aria-modal', 'true');
  const logo = doc.createElement('img');
  logo.src = './logo.png';
  logo.alt = '';
  const frase = doc.createElement('p');
  frase.className = 'cerrojo-frase';
  const boton = doc.createElement('button');
  boton.type = 'button';
  boton.className = 'primario';
  boton.textContent = CERROJO.desbloquear;
  boton.hidden = true;
  capa.append(logo, frase, boton);
  // Only a confirmation removes the layer: Escape and the back gesture are swallowed while it shows.
  const retener = (e) => {
    if (e.key === 'Escape' || e.key === 'GoBack' || e.key === 'BrowserBack') { e.preventDefault(); e.stopImmediatePropagation(); }
  };
  doc.addEventListener('keydown', retener, true);
  capa.addEventListener('cancel', (e) => e.preventDefault());
  doc.body.appendChild(capa);
  const quitar = () => {
    doc.removeEventListener('keydown', retener, true);
    capa.remove();
  };

  let gestion = config;
  if (gestion === undefined) { try { gestion = await configGestionada(); } catch { gestion = null; } }
  const exigido = !!(gestion && gestion.biometria_al_abrir === true);
  const m = modoDeCerrojo(modo);
  if (!exigido && m === 'apagada') { quitar(); return null; }
  let disp = { disponible: false, tipo: 'none' };
  try { disp = (await biometria.disponible()) || disp; } catch { /* a broken sensor is no sensor */ }
  if (!disp.disponible && !exigido && m !== 'forzada') { quitar(); return null; }

  frase.textContent = exigido || m === 'forzada' ? CERROJO.pedido : CERROJO.propio;
  boton.textContent = CERROJO.boton[disp.tipo] || CERROJO.desbloquear;
  boton.hidden = false;
  let abierto = false;
  const pedir = async () => {
    if (boton.disabled || abierto) return;
    boton.disabled = true;
    let ok;
    try { ok = await biometria.pedir(CERROJO.motivo); } catch { ok = false; }
    boton.disabled = false;
    if (ok) { abierto = true; quitar(); } else frase.textContent = CERROJO.fallo;
  };
  boton.addEventListener('click', () => { pedir().catch(() => {}); });
  const primera = pedir();
  return { capa, pedir, primera, get abierto() { return abierto; } };
}

export function montarActualizacion({ doc, win } = {}) {
  const chip = doc?.getElementById('actChip');
  if (!chip) return null;
  const corregir = () => {
    const c = doc.getElementById('actChip');
    if (c && c.textContent.trim() && c.textContent !== ACTUALIZACION_MOVIL.chip) {
      c.textContent = ACTUALIZACION_MOVIL.chip;
      c.title = ACTUALIZACION_MOVIL.chipTitulo;
    }
    const b = doc.getElementById('actBtn');
    if (b && b.textContent !== ACTUALIZACION_MOVIL.boton) {
      b.textContent = ACTUALIZACION_MOVIL.boton;
      b.title = ACTUALIZACION_MOVIL.botonTitulo;
    }
  };
  corregir();
  const op = { childList: true, subtree: true, characterData: true };
  observar(win, chip.parentElement || chip, corregir, op);
  observar(win, doc.getElementById('actBarra'), corregir, op);
  return { corregir };
}
