// The three gateway errors that change the application's state.
export class SessionExpired extends Error {
  constructor(message) { super(message); this.name = 'SessionExpired'; }
}

export class DeviceRevoked extends Error {
  constructor(message) { super(message || 'Equipo revocado'); this.name = 'DeviceRevoked'; }
}

export const CODIGOS_SIN_ACCESO = ['device_not_enrolled', 'device_pending', 'device_rejected'];

export class DeviceSinAcceso extends Error {
  constructor(detalle) {
    const d = detalle && typeof detalle === 'object' ? detalle : {};
    super(typeof d.message === 'string' && d.message ? d.message : 'Este aparato aún no puede trabajar.');
    this.name = 'DeviceSinAcceso';
    this.code = typeof d.code === 'string' && d.code ? d.code : 'device_not_enrolled';
    this.detalle = d;
  }
}

// A request that never got an answer: the engine rejects fetch with a TypeError in its own words
// ("Load failed", "Failed to fetch"), which the person must never read.
export const esFalloDeRed = (e) => !!e && (e.name === 'TypeError' || e.name === 'NetworkError');

export const SIN_RED_TURNO = (servidor) => (servidor
  ? `No se pudo conectar con «${servidor}». Revisa tu conexión y vuelve a intentarlo.`
  : 'No se pudo conectar con el servidor. Revisa tu conexión y vuelve a intentarlo.');

// The sentence a failed turn shows: the network's in Spanish, naming the server; anything else as it came.
export function textoDelFallo(e, transport, defecto) {
  if (esFalloDeRed(e)) {
    let servidor;
    try { servidor = String(transport?.base?.() ?? ''); } catch { servidor = ''; }
    return SIN_RED_TURNO(servidor);
  }
  return (e && typeof e.message === 'string' && e.message) || (typeof e === 'string' && e) || defecto;
}
