// The background pieces a signed-in session keeps: the narrator, the brand, the background service's line and
// the offer to resume an interrupted conversation. Each takes what it reads and calls as explicit inputs.
import { mostrarEl } from './pantallas.js';

export const DAEMON = Object.freeze({
  dev: 'Conectado (modo desarrollo, sin daemon)',
  conectado: 'Conectado con tu organización',
  reconectando: 'Reconectando con tu organización…',
});
export const MARCA_SIN_RED = 'no se pudo contactar al gateway para traer la marca';
export const DIA_MS = 86400000;

async function silencio(f) { try { return await f(); } catch { return undefined; } }

// The narrator follows the chosen voice: its catalogue comes from the application's own documents.
export async function encenderNarrador({ narrador, boton, fetchImpl, store }, voz) {
  mostrarEl(boton, !!voz && !!narrador);
  if (!narrador) return;
  try {
    if (!voz) { narrador.apagar(); return; }
    const f = fetchImpl || globalThis.fetch;
    const r = await f('./voz/catalogo.json');
    if (!r || !r.ok) { narrador.apagar(); return; }
    const catalogo = await r.json();
    const v = Number(await store.get('voz_velocidad'));
    const modo = await store.get('voz_modo');
    const conf = { voz, catalogo };
    if (Number.isFinite(v) && v !== 0) conf.velocidad = v;
    if (modo) conf.modo = modo;
    narrador.configurar(conf);
    await narrador.comprobarFuente?.();
  } catch {
    silencio(() => narrador.apagar());
  }
}

// The brand stored at the last session shows at once; the gateway's answer replaces it. A session failure
// reaches the caller, any other failure keeps what was stored.
export async function refreshBrand({ store, estado, transport }) {
  const guardada = await silencio(() => store.get('brand_json'));
  if (guardada) {
    try {
      const j = JSON.parse(guardada);
      if (j && typeof j === 'object') { estado.marca = j.marca ?? null; estado.marcaMotivo = j.motivo ?? null; }
    } catch { /* an unreadable entry is none */ }
  }
  let b;
  try {
    b = await transport().brand();
  } catch (e) {
    if (['SessionExpired', 'DeviceRevoked', 'DeviceSinAcceso'].includes(e && e.name)) throw e;
    if (!estado.marca && !estado.marcaMotivo) estado.marcaMotivo = MARCA_SIN_RED;
    return;
  }
  b = b && typeof b === 'object' ? b : {};
  estado.marca = b.marca ?? null;
  estado.marcaKits = Array.isArray(b.kits) ? b.kits : [];
  estado.marcaKitId = b.kit_id ?? null;
  estado.marcaPlantillas = Array.isArray(b.plantillas) ? b.plantillas : [];
  estado.marcaMeta = b.plantillas_meta && typeof b.plantillas_meta === 'object' ? b.plantillas_meta : {};
  estado.marcaAmbigua = b.ambiguo === true;
  estado.marcaMotivo = estado.marca ? null : b.motivo || 'no se pudo determinar';
  await silencio(() => store.set('brand_json', JSON.stringify({ marca: estado.marca, motivo: estado.marcaMotivo, version: b.version ?? null })));
}

// The routine status line tells how the background service stands; a revoked device ends the session.
export async function refreshDaemon({ platform, setStatus, alRevocar }, dado) {
  const s = dado && typeof dado === 'object' ? dado : (await silencio(() => platform.daemonStatus())) || { connected: false };
  if (s.revoked === true) { alRevocar(null); return; }
  if (s.dev) setStatus('ok', DAEMON.dev, { rutina: true });
  else if (s.connected) setStatus('ok', DAEMON.conectado, { rutina: true });
  else if (s.instalado !== true) setStatus('ok', DAEMON.conectado, { rutina: true });
  else setStatus('warn', DAEMON.reconectando, { rutina: true });
}

// A conversation interrupted less than a day ago is offered for resuming; an older one is forgotten.
export async function ofrecerRetomar({ cache, ui, ahora, abrirConversacion }) {
  let m = null;
  try { m = JSON.parse((await cache.get('encurso')) || 'null'); } catch { m = null; }
  if (!m || typeof m !== 'object' || !m.id) return;
  const ts = Number(m.ts) || 0;
  if (ahora() - ts > DIA_MS) { await silencio(() => cache.set('encurso', '')); return; }
  ui.offerResume?.({
    cuando: ts,
    onSi: () => { silencio(() => cache.set('encurso', '')); silencio(() => abrirConversacion(m.id)); },
    onNo: () => { silencio(() => cache.set('encurso', '')); },
  });
}
