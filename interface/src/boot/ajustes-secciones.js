// The settings sections the window registers, in menu order. A screen that is not on this build is skipped;
// its place in the order is kept for when it lands.
import { nodo } from '../ui/comun/comun.js';

// 24-unit line drawings of the section menu.
export const ICONOS_SECCION = Object.freeze({
  general: ['M12 8.5a3.5 3.5 0 1 0 0 7a3.5 3.5 0 1 0 0-7z', 'M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1'],
  voz: ['M4 9h4l5-4v14l-5-4H4z', 'M16 9.5a3.5 3.5 0 0 1 0 5', 'M18.5 7a7 7 0 0 1 0 10'],
  espacios: ['M3 6a1 1 0 0 1 1-1h5l2 2h9a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1H4a1 1 0 0 1-1-1z'],
  conexiones: ['M10 14l4-4', 'M9 11l-2 2a3 3 0 0 0 4 4l2-2', 'M15 13l2-2a3 3 0 0 0-4-4l-2 2'],
  complementos: ['M4 4h6v6H4z', 'M14 4h6v6h-6z', 'M4 14h6v6H4z', 'M17 14v6M14 17h6'],
  cierre: ['M6 6l12 12', 'M18 6L6 18'],
  atajos: ['M3 7h18v10H3z', 'M7 10h.01M11 10h.01M15 10h.01M7 14h10'],
  equipo: ['M3 4h18v12H3z', 'M12 16v4', 'M8 20h8'],
  acerca: ['M12 3a9 9 0 1 0 0 18a9 9 0 1 0 0-18z', 'M12 11v5', 'M12 8h.01'],
});

export const TEMAS_AJUSTES = Object.freeze([
  { id: 'system', titulo: 'El del sistema', detalle: 'acompaña al resto del escritorio (recomendado)' },
  { id: 'light', titulo: 'Claro', detalle: 'siempre claro, decida lo que decida el sistema' },
  { id: 'dark', titulo: 'Oscuro', detalle: 'siempre oscuro' },
]);

export const CIERRES = Object.freeze([
  { valor: 'bandeja', titulo: 'Dejarlo en la bandeja', detalle: 'ZOVA sigue disponible junto al reloj y puede recibir encargos aunque cierres la ventana. Para salir del todo: botón derecho en el icono → Salir.' },
  { valor: 'salir', titulo: 'Cerrar ZOVA del todo', detalle: 'La X cierra la aplicación. No recibirás encargos hasta que vuelvas a abrirla.' },
]);

const MOTIVOS_BLOQUEO = Object.freeze({
  sin_politica: 'sin política: restringido', politica_expirada: 'caducada: restringido', sin_conexion: 'sin conexión: restringido',
});

// Pure rules of the rows, kept apart from the document.
export const SIN_ATAJO = 'no disponible';

// global: false when the window system refused the system-wide shortcut.
export function atajos(osPlatform, { global = true } = {}) {
  const mod = osPlatform === 'darwin' ? 'Cmd' : 'Ctrl';
  const lanzador = 'Abre el launcher desde cualquier aplicación';
  return [
    [`${mod}+Shift+Espacio`, global ? lanzador : `${lanzador} — ${SIN_ATAJO}`],
    [`${mod}+K`, 'Busca en tus conversaciones anteriores'],
    [`${mod}+,`, 'Abre estos Ajustes'],
    ['Esc', 'Silencia la voz; luego cierra el panel abierto'],
    ['Enter / Shift+Enter', 'Envía el mensaje / salto de línea'],
  ];
}

export function filasEquipo({ osLabel, deviceId, lockdown, version, packs }) {
  const politica = lockdown
    ? (Object.prototype.hasOwnProperty.call(MOTIVOS_BLOQUEO, lockdown) ? MOTIVOS_BLOQUEO[lockdown] : String(lockdown))
    : `vigente (versión ${version ?? ''})`;
  return [
    ['Equipo', String(osLabel ?? '')],
    ['Enrolado', deviceId ? `sí — ${String(deviceId).slice(0, 8)}…` : 'no (modo desarrollo o sin activar)'],
    ['Política', politica],
    ['Capacidades', packs && packs.length ? packs.join(', ') : 'ninguna'],
  ];
}

export function filasAcerca({ version, base, deviceId, enrolError }) {
  return [
    ['Versión', String(version ?? '')],
    ['Servidor', String(base ?? '')],
    ['Equipo', deviceId ? `activado (${deviceId})` : (enrolError ? String(enrolError) : 'sin activar')],
  ];
}

const mensaje = (e) => (e && e.message ? e.message : String(e));

// o: doc, ajustes, estado, store, cache, tema, platform, policyEngine, packs (function), setStatus,
// abrirRegistro, and the screens that lend their own body when present: voz, espacios, conexiones, complementos.
export function registrarSecciones(o) {
  const { doc, ajustes, estado, store, cache, tema, platform, setStatus } = o;
  const leer = async (fuente, k) => { try { return (await fuente.get(k)) ?? null; } catch { return null; } };

  const fila = (clase, titulo, detalle, tag = 'div') => {
    const f = nodo(doc, tag, clase);
    f.append(nodo(doc, 'div', 'hist-title', titulo), nodo(doc, 'div', 'hist-meta', detalle));
    return f;
  };
  const boton = (clase, texto, fn) => {
    const b = nodo(doc, 'button', clase, texto);
    b.type = 'button';
    b.addEventListener('click', fn);
    return b;
  };

  async function general(cont) {
    const t = await leer(cache, 'theme');
    const actual = t === 'light' || t === 'dark' ? t : 'system';
    for (const op of TEMAS_AJUSTES) {
      const f = fila('hist-item cfg-tema' + (op.id === actual ? ' actual' : ''), op.titulo, op.detalle);
      f.dataset.tema = op.id;
      f.appendChild(boton('cfg-elegir', op.id === actual ? 'En uso' : 'Elegir', async () => {
        await tema.elegir(op.id);
        await ajustes.repintar();
      }));
      cont.appendChild(f);
    }
  }

  async function cierre(cont) {
    let actual = 'bandeja';
    try { actual = (await platform.cierrePreferencia()) || 'bandeja'; } catch { actual = 'bandeja'; }
    let bandeja = { disponible: true, motivo: null };
    try { bandeja = (await platform.bandejaDisponible?.()) || bandeja; } catch { /* assume the tray is there */ }
    // Without a tray host the X quits whatever was stored, so that is what the rows say.
    const sinBandeja = bandeja.disponible === false;
    if (sinBandeja) actual = 'salir';
    const radios = [];
    for (const op of CIERRES) {
      const f = fila('hist-item atajo', op.titulo, op.detalle, 'label');
      const r = doc.createElement('input');
      r.type = 'radio';
      r.name = 'zova-cierre';
      r.value = op.valor;
      r.checked = op.valor === actual;
      if (sinBandeja && op.valor === 'bandeja') {
        r.disabled = true;
        f.classList.add('no-disponible');
      }
      r.addEventListener('change', async () => {
        if (!r.checked) return;
        try {
          await platform.cierrePreferenciaSet(op.valor);
          actual = op.valor;
          setStatus('ok', 'Guardado.');
        } catch (e) {
          // The stored choice did not change, so the radios keep showing it.
          for (const x of radios) x.checked = x.value === actual;
          setStatus('warn', 'No se pudo guardar: ' + mensaje(e));
        }
      });
      radios.push(r);
      f.prepend(r);
      cont.appendChild(f);
    }
    if (sinBandeja && bandeja.motivo) cont.appendChild(nodo(doc, 'div', 'hist-meta cfg-motivo', bandeja.motivo));
  }

  function atajosSeccion(cont) {
    for (const [teclas, detalle] of atajos(estado.osPlatform, { global: estado.atajoGlobal !== false })) {
      const f = nodo(doc, 'div', 'hist-item atajo');
      const t = nodo(doc, 'div', 'hist-title');
      t.appendChild(nodo(doc, 'kbd', 'tecla', teclas));
      f.append(t, nodo(doc, 'div', 'hist-meta', detalle));
      cont.appendChild(f);
    }
  }

  async function equipo(cont) {
    const filas = filasEquipo({
      osLabel: estado.osLabel, deviceId: await leer(store, 'device_id'), lockdown: estado.lockdownMotivo,
      version: o.policyEngine?.version, packs: typeof o.packs === 'function' ? o.packs() : [],
    });
    for (const [t, v] of filas) cont.appendChild(fila('hist-item equipo-dato', t, v));
    cont.appendChild(boton('ghost pequeno', '🗒 Mi registro — lo que ZOVA hizo en tu equipo', () => {
      ajustes.cerrar();
      o.abrirRegistro?.();
    }));
  }

  async function acerca(cont) {
    const base = estado.baseUrl || estado.DEFAULT_BASE;
    const filas = filasAcerca({
      version: estado.contrato?.version, base, deviceId: await leer(store, 'device_id'),
      enrolError: await leer(store, 'enrol_error'),
    });
    for (const [t, v] of filas) cont.appendChild(fila('hist-item equipo-dato', t, v));
    cont.appendChild(boton('ghost pequeno', 'Abrir los manuales', () => {
      Promise.resolve(platform.openExternal(base + '/manuales/runtime.html')).catch(() => {});
    }));
  }

  const prestada = (pantalla, metodo) => (pantalla ? (cont) => pantalla[metodo](cont) : null);
  const voz = o.voz ? (cont) => { estado.contenedorVoz = cont; return o.voz.abrir(cont); } : null;

  const tabla = [
    ['general', 'General', 'Cómo se ve la aplicación en este equipo.', general],
    ['voz', 'Voz', 'Te avisa mientras trabaja. El audio se reproduce en este equipo.', voz],
    ['espacios', 'Espacios', 'Los documentos de tu organización, en este equipo. Se guardan cifrados para que puedas consultarlos sin conexión.', prestada(o.espacios, 'render')],
    ['conexiones', 'Conexiones', 'Los sistemas a los que entras con TU usuario. Aquí guardas o actualizas tu acceso cuando cambia — sin esperar a quedarte bloqueado.', prestada(o.conexiones, 'render')],
    ['complementos', 'Complementos de Office', 'ZOVA dentro de Excel, Word y PowerPoint — instalación sin administrador.', prestada(o.complementos, 'render')],
    ['cierre', 'Al cerrar la ventana', 'Qué hace la X. ZOVA puede quedarse en la bandeja para recibir encargos con la ventana cerrada, o cerrarse del todo.', cierre],
    ['atajos', 'Atajos', 'Los atajos de teclado de la aplicación.', atajosSeccion],
    ['equipo', 'Este equipo', 'Cómo está enrolado este equipo y qué política lo rige.', equipo],
    ['acerca', 'Acerca de', 'Versión, identidad del equipo y ayuda.', acerca],
  ];
  for (const [id, titulo, descripcion, render] of tabla) {
    if (render) ajustes.registrar({ id, titulo, descripcion, icono: ICONOS_SECCION[id], render });
  }
  return ajustes;
}
