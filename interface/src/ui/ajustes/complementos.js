// The Office add-ins section: installs, repairs and removes the organisation's add-ins for Excel, Word and
// PowerPoint through the native add-in commands, offers the installation once in the chat and summarises the
// state for the heartbeat. Every text that comes from the gateway or the native side is set as text.
import { nodo } from '../comun/comun.js';

export const HOSTS_OFFICE = Object.freeze([
  Object.freeze({ id: 'excel', nombre: 'Excel' }),
  Object.freeze({ id: 'word', nombre: 'Word' }),
  Object.freeze({ id: 'powerpoint', nombre: 'PowerPoint' }),
]);
export const CLAVE_OFERTA = 'addins_oferta';

export const TEXTOS_COMPLEMENTOS = Object.freeze({
  sinApp: 'solo disponible en la aplicación instalada',
  vetado: 'tu organización desactivó la instalación local de complementos',
  sinOffice: 'no se encontró ninguna aplicación de Office en este equipo',
  notaSinApp: 'Esta función vive en la aplicación instalada. En el navegador de desarrollo no hay Office que configurar.',
  notaVetado: 'Tu organización desactivó la instalación local de complementos: los despliega de forma centralizada desde Microsoft 365. Si te faltan en Office, habla con tu administrador.',
  noAplica: 'En este equipo no aplica: ',
  sinOfficeEscritorio: 'no se encontró Office de escritorio.',
  noEncontrado: 'No se encontró en este equipo.',
  noInstalado: 'No instalado.',
  instalado: 'Instalado',
  store: 'Tu Office viene de la Microsoft Store y puede ignorar esta forma de instalación. Si tras reiniciar Office no ves los complementos, usa la opción avanzada de abajo o pide el despliegue centralizado a tu administrador.',
  instalar: 'Instalar en este equipo',
  reparar: 'Reparar (reinstalar)',
  instalando: 'Instalando…',
  explicacion: 'Escribe solo en tu perfil de usuario: no pide administrador ni toca a otros usuarios del equipo. La acción queda en «Mi registro».',
  quitar: 'Quitar de este equipo',
  outlook: 'Outlook no admite esta instalación local: se agrega desde Outlook web o lo despliega tu administrador. El manual te lleva paso a paso.',
  verManual: 'Ver el manual de Outlook',
  avanzada: 'Opción avanzada: catálogo compartido',
  avanzadaTexto: 'Si tu Office ignora la instalación local (pasa con algunas variantes), el instalador clásico registra un catálogo de confianza. Windows pedirá permiso de administrador UNA vez, para compartir la carpeta.',
  descargar: 'Descargar el instalador clásico',
  okInstalado: 'Complementos instalados. Cierra y vuelve a abrir Excel, Word y PowerPoint para verlos.',
  okQuitado: 'Complementos quitados de este equipo. Office deja de mostrarlos al reiniciarse.',
  instalarAhora: 'Instalar ahora',
  ahoraNo: 'Ahora no',
});

const mensaje = (e) => (e && e.message ? e.message : String(e));
const textoBase = (base) => String((typeof base === 'function' ? base() : base) ?? '').replace(/\/+$/, '');

// Manifests are fetched over https only; plain http is allowed to this computer alone (a local gateway).
export function baseSegura(base) {
  let u;
  try { u = new URL(base); } catch { return false; }
  if (u.protocol === 'https:') return true;
  return u.protocol === 'http:' && ['localhost', '127.0.0.1', '[::1]'].includes(u.hostname);
}

export function urlManifiesto(base, slug, host) {
  const b = textoBase(base);
  return slug
    ? `${b}/api/v1/addins/${encodeURIComponent(slug)}/${host}.manifest.xml`
    : `${b}/download/zova-${host}.manifest.xml`;
}

// "<OfficeApp" followed by white space or ">".
export const esManifiestoOffice = (texto) => /<OfficeApp[\s>]/.test(String(texto ?? ''));

// The hosts an install writes: the chosen ones, or every host with Office, in screen order.
export function hostsAInstalar(estado, elegidos) {
  if (Array.isArray(elegidos) && elegidos.length) return [...elegidos];
  const hosts = estado?.hosts || {};
  return HOSTS_OFFICE.filter((h) => hosts[h.id]?.office === true).map((h) => h.id);
}

export function heartbeatDe(estado) {
  if (!estado || estado.soportado !== true) return null;
  const hosts = {};
  let instalados = 0;
  let total = 0;
  for (const h of HOSTS_OFFICE) {
    const e = estado.hosts?.[h.id];
    if (!e) continue;
    hosts[h.id] = { office: e.office === true, instalado: e.instalado === true };
    if (e.office === true) total++;
    if (e.instalado === true) instalados++;
  }
  return { instalados, total, variante: estado.variante ?? null, hosts };
}

// A row's status line and whether it counts as done.
export function lineaHost(h, e, recienInstalado) {
  if (!e || e.office !== true) return { texto: e?.detalle ? String(e.detalle) : TEXTOS_COMPLEMENTOS.noEncontrado, hecho: false };
  if (e.instalado === true) {
    return {
      texto: TEXTOS_COMPLEMENTOS.instalado + (recienInstalado ? ` — cierra y abre ${h.nombre} para verlo` : ''),
      hecho: true,
    };
  }
  return { texto: e.detalle ? String(e.detalle) : TEXTOS_COMPLEMENTOS.noInstalado, hecho: false };
}

export function createComplementos({
  doc, addinsApi = null, ledger = null, onAviso = () => {}, base = '', getSlug = () => null, vetado = false,
  onAbrirUrl = () => {}, fetchImpl = null, cache = null,
} = {}) {
  let estado = null;
  let ocupado = false;
  let recienInstalado = false;
  let repintar = null;

  const esVetado = () => { try { return !!(typeof vetado === 'function' ? vetado() : vetado); } catch { return false; } };
  const aviso = (tipo, texto) => { try { onAviso(tipo, texto); } catch { /* the status line never breaks a call */ } };
  const registrar = async (ev) => { try { await ledger?.record?.(ev); } catch { /* the ledger never stops an install */ } };
  const slug = async () => { try { return (await getSlug()) || null; } catch { return null; } };
  const traer = (url, opciones) => (fetchImpl || globalThis.fetch)(url, opciones);

  async function refrescar() {
    if (!addinsApi) { estado = null; return null; }
    try {
      estado = await addinsApi.status();
    } catch (e) {
      estado = { soportado: false, motivo: 'no se pudo consultar el estado: ' + mensaje(e), hosts: {} };
    }
    return estado;
  }

  async function descargar(hosts) {
    const b = textoBase(base);
    if (!baseSegura(b)) throw new Error(`el servidor ${b} no usa https: los complementos solo se descargan por https`);
    const s = await slug();
    const manifiestos = {};
    for (const host of hosts) {
      // A public route: no credentials and none of the contract headers.
      const r = await traer(urlManifiesto(b, s, host), { credentials: 'omit', redirect: 'error' });
      if (!r.ok) throw new Error(`no se pudo descargar el manifiesto de ${host} (HTTP ${r.status}). ¿Hay conexión con ${b}?`);
      const texto = await r.text();
      if (!esManifiestoOffice(texto)) throw new Error(`el servidor no devolvió un manifiesto válido para ${host}`);
      manifiestos[host] = texto;
    }
    return manifiestos;
  }

  async function instalar(hostsElegidos) {
    if (!addinsApi) throw new Error(TEXTOS_COMPLEMENTOS.sinApp);
    if (esVetado()) throw new Error(TEXTOS_COMPLEMENTOS.vetado);
    if (ocupado) return null;
    ocupado = true;
    try {
      const actual = estado || (await refrescar());
      const hosts = hostsAInstalar(actual, hostsElegidos);
      if (!hosts.length) throw new Error(TEXTOS_COMPLEMENTOS.sinOffice);
      const manifiestos = await descargar(hosts);
      const r = await addinsApi.install(hosts, manifiestos);
      const res = r?.hosts || {};
      const hechos = hosts.filter((h) => res[h]?.ok === true);
      const fallidos = hosts.filter((h) => res[h]?.ok !== true);
      await registrar({
        kind: 'action', pack: 'office', tool: 'office__addins_install', risk: 'low', target: hechos.join(','),
        ok: fallidos.length === 0, errorClass: fallidos.length ? 'addins_partial' : null,
        errorDetail: fallidos.length ? fallidos.map((h) => `${h}: ${res[h]?.error || '?'}`).join('; ') : null,
      });
      if (hechos.length) recienInstalado = true;
      await refrescar();
      if (fallidos.length) {
        aviso('warn', `Complementos: ${hechos.length} instalados, ${fallidos.length} con error. El detalle está en la sección.`);
      } else {
        aviso('ok', TEXTOS_COMPLEMENTOS.okInstalado);
      }
      await repintar?.();
      return r;
    } finally {
      ocupado = false;
    }
  }

  async function quitar() {
    if (!addinsApi) throw new Error(TEXTOS_COMPLEMENTOS.sinApp);
    if (ocupado) return null;
    ocupado = true;
    try {
      const todos = HOSTS_OFFICE.map((h) => h.id);
      const r = await addinsApi.remove(todos);
      const res = r?.hosts || {};
      const fallidos = todos.filter((h) => res[h] && res[h].ok !== true);
      await registrar({
        kind: 'action', pack: 'office', tool: 'office__addins_remove', risk: 'low', target: todos.join(','),
        ok: fallidos.length === 0, errorClass: fallidos.length ? 'addins_partial' : null,
        errorDetail: fallidos.length ? fallidos.map((h) => `${h}: ${res[h]?.error || '?'}`).join('; ') : null,
      });
      recienInstalado = false;
      await refrescar();
      // A removal that failed for some host is not said to be done.
      if (fallidos.length) {
        aviso('warn', `No se pudo quitar de ${fallidos.join(', ')}: ${fallidos.map((h) => res[h]?.error || '?').join('; ')}`);
      } else {
        aviso('ok', TEXTOS_COMPLEMENTOS.okQuitado);
      }
      await repintar?.();
      return r;
    } finally {
      ocupado = false;
    }
  }

  const boton = (clase, texto, fn) => {
    const b = nodo(doc, 'button', clase, texto);
    b.type = 'button';
    b.addEventListener('click', fn);
    return b;
  };
  const nota = (cont, texto, clase = 'addins-nota') => cont.appendChild(nodo(doc, 'p', clase, texto));

  async function render(cont) {
    repintar = async () => {
      if (!cont.isConnected) return;
      cont.replaceChildren();
      await pintar(cont);
    };
    cont.replaceChildren();
    await pintar(cont);
  }

  async function pintar(cont) {
    if (!addinsApi) { nota(cont, TEXTOS_COMPLEMENTOS.notaSinApp); return; }
    if (esVetado()) { nota(cont, TEXTOS_COMPLEMENTOS.notaVetado); return; }
    if (!estado) await refrescar();
    const e = estado || {};
    if (e.soportado !== true) {
      nota(cont, TEXTOS_COMPLEMENTOS.noAplica + (e.motivo ? String(e.motivo) : TEXTOS_COMPLEMENTOS.sinOfficeEscritorio));
      return;
    }
    const hosts = e.hosts || {};
    for (const h of HOSTS_OFFICE) {
      const linea = lineaHost(h, hosts[h.id], recienInstalado);
      const fila = nodo(doc, 'div', 'hist-item addins-host' + (linea.hecho ? ' hecho' : ''));
      fila.dataset.host = h.id;
      fila.append(nodo(doc, 'div', 'hist-title', h.nombre), nodo(doc, 'div', 'hist-meta', linea.texto));
      cont.appendChild(fila);
    }
    if (e.variante === 'store') nota(cont, TEXTOS_COMPLEMENTOS.store, 'addins-nota aviso');

    const conOffice = HOSTS_OFFICE.filter((h) => hosts[h.id]?.office === true);
    if (conOffice.length) {
      const falta = conOffice.some((h) => hosts[h.id]?.instalado !== true);
      const principal = boton('cfg-elegir addins-instalar', falta ? TEXTOS_COMPLEMENTOS.instalar : TEXTOS_COMPLEMENTOS.reparar, async () => {
        principal.disabled = true;
        principal.textContent = TEXTOS_COMPLEMENTOS.instalando;
        try {
          await instalar();
        } catch (err) {
          aviso('warn', 'No se pudo instalar: ' + mensaje(err));
          await refrescar();
          await repintar?.();
        }
      });
      cont.appendChild(principal);
      nota(cont, TEXTOS_COMPLEMENTOS.explicacion);
    }
    if (HOSTS_OFFICE.some((h) => hosts[h.id]?.instalado === true)) {
      const q = boton('ghost addins-quitar', TEXTOS_COMPLEMENTOS.quitar, async () => {
        q.disabled = true;
        try {
          await quitar();
        } catch (err) {
          aviso('warn', 'No se pudo quitar: ' + mensaje(err));
          await refrescar();
          await repintar?.();
        }
      });
      cont.appendChild(q);
    }

    const outlook = nodo(doc, 'div', 'hist-item addins-outlook');
    outlook.append(nodo(doc, 'div', 'hist-title', 'Outlook'), nodo(doc, 'div', 'hist-meta', TEXTOS_COMPLEMENTOS.outlook));
    outlook.appendChild(boton('ghost addins-manual', TEXTOS_COMPLEMENTOS.verManual, () => {
      Promise.resolve(onAbrirUrl(textoBase(base) + '/manuales/outlook.html')).catch(() => {});
    }));
    cont.appendChild(outlook);

    const avanzada = nodo(doc, 'details', 'addins-avanzada');
    avanzada.append(nodo(doc, 'summary', null, TEXTOS_COMPLEMENTOS.avanzada), nodo(doc, 'p', 'addins-nota', TEXTOS_COMPLEMENTOS.avanzadaTexto));
    avanzada.appendChild(boton('ghost addins-clasico', TEXTOS_COMPLEMENTOS.descargar, () => {
      Promise.resolve(onAbrirUrl(textoBase(base) + '/download/#complementos')).catch(() => {});
    }));
    cont.appendChild(avanzada);
  }

  // Accepts ({chat, abrirAjustes}) or (chat, abrirAjustes).
  async function ofrecerSiAplica(a, b) {
    const conObjeto = a && typeof a === 'object' && !('nodeType' in a) && ('chat' in a || 'abrirAjustes' in a);
    const chat = conObjeto ? a.chat : a;
    const abrirAjustes = conObjeto ? a.abrirAjustes : b;
    if (!addinsApi || !chat || esVetado()) return false;
    try { if ((await cache?.get(CLAVE_OFERTA)) === 'hecha') return false; } catch { /* asked again next time */ }
    const e = estado || (await refrescar());
    if (!e || e.soportado !== true) return false;
    const conOffice = HOSTS_OFFICE.filter((h) => e.hosts?.[h.id]?.office === true);
    if (!conOffice.length || HOSTS_OFFICE.some((h) => e.hosts?.[h.id]?.instalado === true)) return false;

    const tarjeta = nodo(doc, 'div', 'addins-oferta');
    tarjeta.appendChild(nodo(doc, 'p', null,
      `¿Usas ${conOffice.map((h) => h.nombre).join(', ')}? Puedo instalarte los complementos de ZOVA con un clic — sin administrador.`));
    const hecha = async () => {
      try { await cache?.set(CLAVE_OFERTA, 'hecha'); } catch { /* the card still goes */ }
      tarjeta.remove();
    };
    tarjeta.append(
      boton('cfg-elegir', TEXTOS_COMPLEMENTOS.instalarAhora, async () => {
        await hecha();
        try { await abrirAjustes?.('complementos'); } catch { /* the settings open on their own */ }
      }),
      boton('ghost', TEXTOS_COMPLEMENTOS.ahoraNo, hecha),
    );
    chat.appendChild(tarjeta);
    return true;
  }

  return {
    get estado() { return estado; },
    refrescar,
    heartbeatInfo: () => heartbeatDe(estado),
    instalar,
    quitar,
    render,
    ofrecerSiAplica,
  };
}
