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
