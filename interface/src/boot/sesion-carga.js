// Everything a signed-in session starts, in order: who is signed in and for which organisation, a move to the
// organisation's own server, the identity and the composer, enrolment, brand, policy, the ledger, the
// surfaces, the narrator and the spaces' copy. Every input is named; surfaces are read through `opc` when
// they are used, and each may be absent.
import { destinoDeRedireccion } from './redireccion.js';

export const MUDANZA = (h) => `Tu empresa trabaja ahora en ${h}. Llevándote…`;
export const MUDANZA_CAIDA = (h) => `Tu empresa trabaja ahora en ${h}, pero ese servidor no responde ahora mismo. Sigues aquí; avisa a soporte.`;
export const MUDANZA_HECHA = ' trabaja ahora en su propio servidor. Entra con tu mismo usuario y contraseña.';
export const SIN_PERMISO = 'Tu cuenta no tiene activado ZOVA Desktop. Pídele a tu administrador que te dé acceso en el panel: Accesos y roles → Acceso al escritorio (permiso «Usar el runtime»).';
export const PERIODO_ENCARGOS_MS = 180000;
export const PERIODO_NARRADOR_MS = 10000;
export const PERIODO_LEDGER_MS = 60000;

async function silencio(f) { try { return await f(); } catch { return undefined; } }

// Who a profile belongs to: the server and the organisation in it. Cached agent sheets are of one of them.
export function organizacionDe(me, base) {
  const t = me && typeof me === 'object' && me.tenant && typeof me.tenant === 'object' ? me.tenant : {};
  return `${base ?? ''}|${t.id ?? t.slug ?? t.name ?? t.display_name ?? ''}`;
}

export function puedeUsarRuntime(me) {
  if (!me || typeof me !== 'object') return false;
  if (me.role === 'superadmin') return true;
  const p = Array.isArray(me.permissions) ? me.permissions : [];
  return p.length === 0 || p.includes('runtime.use');
}

// The organisation moved to its own server: go there when it answers, and sign in again there.
export async function mudarse({ doc, estado, store, aviso, sondaViva, showLogin, errorDeLogin }, me) {
  const m = destinoDeRedireccion(me.redirigir_a, estado.baseUrl);
  if (!m) return false;
  aviso(MUDANZA(m.host));
  if (!(await sondaViva(m.destino))) {
    aviso(MUDANZA_CAIDA(m.host));
    return false;
  }
  estado.baseUrl = m.destino;
  await silencio(() => store.set('base_url', m.destino));
  for (const k of ['access', 'refresh', 'device_id']) await silencio(() => store.del(k));
  const campo = doc.getElementById('baseUrl');
  if (campo) campo.value = m.destino;
  showLogin(true);
  const nombre = (me.tenant && me.tenant.display_name) || 'Tu empresa';
  errorDeLogin(nombre + MUDANZA_HECHA);
  return true;
}

export async function cargarSesion({
  doc, estado, vivo, store, transport, policyEngine, ledger, equipo, recursos, timers, opc, setStatus, aviso,
  olvidarFichas, mudarse: mudar, ocultarShell, showLogin, pintarIdentidad, activarComposer, refreshBrand, refreshDaemon,
  encenderNarrador, ofrecerRetomar, repintarAgente, mision,
}) {
  const $ = (id) => doc.getElementById(id);
  const me = await transport.me();
  estado.me = me;
  const org = organizacionDe(me, transport.base?.());
  if (vivo.organizacion !== null && vivo.organizacion !== org) olvidarFichas();
  vivo.organizacion = org;
  if (me && me.tenant_biometria_al_abrir !== undefined && me.tenant_biometria_al_abrir !== null) {
    await silencio(() => store.set('cerrojo_modo', String(me.tenant_biometria_al_abrir)));
  }
  if (me && (await mudar(me))) return;
  estado.sinAccesoVivo?.detener?.();
  estado.sinAccesoVivo = null;
  ocultarShell?.();
  showLogin(false);
  pintarIdentidad(me || {});
  if (!puedeUsarRuntime(me)) {
    aviso(SIN_PERMISO);
    activarComposer(false);
    return;
  }
  activarComposer(true);
  // The field's autofocus fired while the pane was hidden: the pane is shown now.
  if (!doc.querySelector?.('.modal:not([hidden])')) $('input')?.focus?.();
  await equipo.ensureEnrolled();
  await refreshBrand();
  await equipo.refreshPolicy();
  refreshDaemon().catch(() => {});
  await ledger.load();
  await silencio(() => opc('complementos')?.refrescar?.());
  const id = await silencio(() => store.get('device_id'));
  const proyectos = opc('proyectos');
  if (id) {
    ledger.setDevice(id);
    equipo.startHeartbeat(id);
    estado.deviceIdActual = id;
    proyectos?.setDevice?.(id);
    proyectos?.setHome?.(estado.homeDir);
  }
  if (proyectos?.recargar) await proyectos.recargar();
  await silencio(() => opc('panelAgente')?.montar?.());
  await silencio(() => opc('panel')?.cargar?.());
  const agentes = opc('agentes');
  if (agentes?.cargar) {
    Promise.resolve().then(() => agentes.cargar()).then((r) => {
      silencio(() => repintarAgente());
      if (r && r.aviso) setStatus('warn', r.aviso);
    }).catch(() => {});
  }
  const encargos = opc('encargos');
  if (encargos?.refrescar) {
    silencio(() => encargos.refrescar());
    recursos.intervalo('encargos', () => { silencio(() => encargos.refrescar()); }, PERIODO_ENCARGOS_MS);
  }
  for (const s of ['casos', 'decisiones', 'servidores']) await silencio(() => opc(s)?.arrancar?.());
  // The microphone's button waits on the sound server, which may answer late or never: the narrator,
  // the ledger upload and the spaces' copy do not wait for it.
  silencio(() => opc('dictado')?.montar?.());
  await encenderNarrador(await silencio(() => store.get('voz_narrador')));
  const narrador = opc('narrador');
  if (narrador) {
    const callar = $('callar');
    recursos.escuchar('callar', callar, 'click', () => {
      silencio(() => narrador.callar());
      callar.classList.add('acuse');
      timers.setTimeout(() => callar.classList.remove('acuse'), 550);
    });
    recursos.intervalo('narrador', () => {
      const m = mision();
      if (m && m.busy) silencio(() => narrador.tictac());
    }, PERIODO_NARRADOR_MS);
  }
  ledger.flush().catch(() => {});
  recursos.intervalo('ledger', () => { ledger.flush().catch(() => {}); }, PERIODO_LEDGER_MS);
  const espacios = opc('espacios');
  if (espacios?.iniciar) {
    silencio(() => espacios.iniciar({
      transport, store, policy: policyEngine, cert: () => estado.certConfianza, equipoId: id || null,
    }));
  }
  ofrecerRetomar().catch(() => {});
  silencio(() => opc('complementos')?.ofrecerSiAplica?.($('chat'), (seccion) => opc('ajustes')?.abrir?.(seccion)));
}
