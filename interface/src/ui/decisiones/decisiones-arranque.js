// Mounts the decisions surface with its document viewer and the "ZOVA Desktop" segment, with their header
// buttons, and keeps watching for new decisions while the application is in front.
import { createDecisiones, createVisor, VIGIA_MS } from './decisiones.js';
import { createMiEquipo } from '../movil/mi-equipo.js';
import { avisoPendiente as avisoDelTelefono, permisoDeAvisos as permisoDelTelefono } from '../../platform-movil.js';

export const AVISO_DECISION = 'mission_waiting_human';
export const AVISOS_APAGADOS = 'Tus avisos de ZOVA están apagados en los ajustes del teléfono: las decisiones no te van a sonar.';
// The phone host says "no" when the person switched the application's notices off.
const APAGADOS = new Set(['no', 'denegado', 'denied', 'apagado', 'off']);

export function montarDecisiones({
  transport, doc, onAviso = () => {}, pedirBiometria = null, confirmar = null, haptica = null, timers = globalThis,
  ahora = () => Date.now(), biometriaDelCuerpo = null, avisoPendiente = avisoDelTelefono,
  permisoDeAvisos = permisoDelTelefono, deviceId = () => null,
} = {}) {
  const $ = (id) => doc.getElementById(id);
  // Without a prompt of its own it asks the body's sensor when the body offers one; a desktop offers none.
  const bio = typeof pedirBiometria === 'function' ? pedirBiometria
    : biometriaDelCuerpo && typeof biometriaDelCuerpo.pedir === 'function' ? (motivo) => biometriaDelCuerpo.pedir(motivo) : null;
  const decisiones = createDecisiones({
    transport, doc, onAviso, pedirBiometria: bio, haptica, timers,
    onCambio: (n) => {
      const badge = $('decisionesBadge');
      if (badge) badge.textContent = n > 0 ? String(n) : '';
      const b = $('decisionesBtn');
      if (b) b.hidden = !(n > 0);
    },
  });
  const visor = createVisor({ transport, doc });
  decisiones.verDocumentoCon((missionId, nombre) => { visor.abrir(missionId, nombre).catch(() => {}); });
  const miEquipo = createMiEquipo({ transport, doc, onAviso, pedirBiometria: bio, confirmar, timers, ahora, deviceId });
  let vigia = null;

  const visible = (id) => { const p = $(id); return !!(p && !p.hidden); };
  const abrirPanel = () => decisiones.mostrar(true);
  $('decisionesBtn')?.addEventListener('click', () => decisiones.mostrar(!visible('decisionesPanel')));
  $('decisionesClose')?.addEventListener('click', () => decisiones.mostrar(false));
  $('decisionesList')?.addEventListener('click', (e) => decisiones.clic(e));
  $('decisionesList')?.addEventListener('input', (e) => decisiones.entrada(e));
  $('miEquipoBtn')?.addEventListener('click', () => { miEquipo.mostrar(!visible('miEquipoPanel')).catch(() => {}); });
  $('miEquipoClose')?.addEventListener('click', () => { miEquipo.mostrar(false).catch(() => {}); });
  $('miEquipoList')?.addEventListener('click', (e) => miEquipo.clic(e));
  $('miEquipoList')?.addEventListener('input', (e) => miEquipo.entrada(e));
  // "Mandar a mi escritorio" in the step tray points this segment at that step.
  doc.addEventListener('zova:mandar-al-escritorio', (e) => {
    const d = e && e.detail;
    if (!d || d.stepId === undefined || d.stepId === null) return;
    miEquipo.apuntarEncargo(d.stepId, d.encargo || null);
    miEquipo.mostrar(true).catch(() => {});
  });

  // A system notice the person tapped on the phone opens what it announced; a desktop body answers nothing.
  let apagadosDicho = false;
  async function revisarAviso() {
    let r;
    try { r = await avisoPendiente(); } catch { r = null; }
    // Notices switched off bring no notice to tap: the permission the host reported on that read says it.
    let permiso = r ? r.permiso : null;
    if (permiso === null || permiso === undefined) { try { permiso = permisoDeAvisos(); } catch { permiso = null; } }
    if (!apagadosDicho && APAGADOS.has(String(permiso ?? '').toLowerCase())) {
      apagadosDicho = true;
      onAviso('warn', AVISOS_APAGADOS);
    }
    if (r && r.aviso === AVISO_DECISION) {
      decisiones.mostrar(true);
      onAviso('ok', r.n > 1 ? `${r.n} casos esperan tu decisión.` : 'Un caso espera tu decisión.');
    }
  }
  revisarAviso().catch(() => {});
  doc.addEventListener('visibilitychange', () => { if (doc.visibilityState === 'visible') revisarAviso().catch(() => {}); });

  async function arrancar() {
    await decisiones.refrescar().catch(() => {});
    if (vigia !== null) timers.clearInterval(vigia);
    vigia = timers.setInterval(() => {
      if (doc.visibilityState === undefined || doc.visibilityState === 'visible') decisiones.refrescar().catch(() => {});
    }, VIGIA_MS);
    let equipos;
    try { equipos = await miEquipo.cargar(); } catch { equipos = []; }
    const b = $('miEquipoBtn');
    if (b) b.hidden = !(equipos.length > 0);
  }

  function parar() {
    if (vigia !== null) timers.clearInterval(vigia);
    vigia = null;
    decisiones.mostrar(false);
    miEquipo.mostrar(false).catch(() => {});
    visor.cerrar();
  }

  return { decisiones, miEquipo, visor, abrirPanel, arrancar, parar, detener: parar };
}
