// The window's start: the vault's self-test, what the platform says about this computer, the phone's body
// when this is a phone, and then the stored session or the sign-in form. Every input is named; optional
// pieces (the start-up bird, the phone, the region, the office suite) may be absent.
import { plataformaDeclarada, contratoDe } from './estado.js';

// The system's own text is often English: it goes on its own line, after the sentence it explains.
export const BOVEDA_ROTA = (m) => 'ZOVA no puede guardar tu sesión de forma segura en este equipo.'
  + ' Sin bóveda no se inicia sesión, porque los tokens no se escriben en disco plano. Reporta este mensaje a tu administrador.'
  + (String(m ?? '').trim() ? '\n' + conPunto(m) : '');
export const MODO_DEV_TOKENS = 'Modo desarrollo: los tokens no están en la bóveda del sistema';
export const SIN_OFFICE = 'sin host nativo (navegador de desarrollo)';

export function conPunto(t) {
  const s = String(t ?? '').trim();
  return /[.!?…]$/.test(s) ? s : s + '.';
}

async function silencio(f) { try { return await f(); } catch { return undefined; } }

// Answers where the start ended: 'boveda', 'login', 'main' or 'fallo'.
export async function arrancarSesion({
  doc, win, estado, store, platform, comprobarBoveda, shellMode, vueloDeMarca, esMovil, montarMovil, refrescos,
  localeInfo, officeApi, aviso, showLogin, loadMe, falloDeArranque,
}) {
  const check = await comprobarBoveda();
  if (check && check.ok === false) {
    shellMode(BOVEDA_ROTA(check.message || ''));
    return 'boveda';
  }
  estado.contrato = contratoDe(await silencio(() => platform.agentContract()));
  estado.baseUrl = (await silencio(() => store.get('base_url'))) || estado.DEFAULT_BASE;
  estado.osLabel = (await silencio(() => platform.osLabel())) || estado.osLabel;
  estado.homeDir = (await silencio(() => platform.homeDir())) || null;
  const host = await silencio(() => platform.hostInfo());
  if (host) {
    estado.osPlatform = plataformaDeclarada(host.platform);
    if (host.hostname) estado.osHostname = String(host.hostname);
    // Only an explicit refusal counts: a shell that does not say keeps the shortcut row as it is.
    estado.atajoGlobal = host.atajo_global !== false;
  }
  silencio(() => vueloDeMarca?.({ doc, win }));
  const clase = await silencio(() => platform.clase());
  if (montarMovil && esMovil?.({ win, clase })) {
    await silencio(async () => montarMovil({
      refrescos,
      cerrojo: { modo: (await store.get('cerrojo_modo')) || null, haySesion: !!(await store.get('access')) },
    }));
  }
  estado.region = (await silencio(() => localeInfo?.())) ?? null;
  const office = officeApi ? await silencio(() => officeApi.available()) : { apps: [], reason: SIN_OFFICE };
  estado.officeApps = (office && Array.isArray(office.apps) && office.apps) || [];
  estado.officeReason = (office && office.reason) || null;
  if (!store.secure) aviso(MODO_DEV_TOKENS);
  const access = await silencio(() => store.get('access'));
  if (!access) {
    showLogin(true);
    return 'login';
  }
  try {
    await loadMe();
    return 'main';
  } catch (e) {
    falloDeArranque(e);
    return 'fallo';
  }
}
