// Stand-in answers of the native commands the composition root calls at boot (not a test file itself),
// in the forms the real commands give (formas-nativas.js; contrato-nativo.test.js checks both).
import crypto from 'node:crypto';
import { fueraDeContrato } from './formas-nativas.js';

const b64 = (n, relleno) => Buffer.alloc(n, relleno).toString('base64');

export const HOST_INFO = Object.freeze({
  platform: 'linux', pretty_name: 'Debian 12', hostname: 'pc-ana', home: '/home/ana', atajo_global: false,
});
export const DAEMON = Object.freeze({ connected: true, instalado: true, revoked: false, device_id: null, updated_at: null, dev: false });
export const LOCALE = Object.freeze({
  decimal: ',', dia_primero: true, ejemplo_fecha: '31/12/2026 (día/mes/año)', ejemplo_numero: '1.234,56', miles: '.',
});
// A computer where the office suite's bridge cannot start answers this.
export const SIN_OFFICE = Object.freeze({
  apps: [], bridge: 'error',
  reason: 'no se pudo consultar Office en este equipo: no se pudo iniciar el puente de Office: No such file or directory (os error 2)',
});
export const LLAVE_EQUIPO = b64(32, 7);
export const FIRMA = b64(64, 9);

// The boot's commands on a Linux desktop, enrolled and with the policy key present.
export const ARRANQUE = Object.freeze({
  host_info: HOST_INFO,
  agent_contract: { protocol: 1, policy_schema: 1, policy_keys: 1, version: '1.4.0' },
  device_key: LLAVE_EQUIPO, verify_policy: true, policy_key_present: true,
  daemon_status: DAEMON, locale_info: LOCALE, office_available: SIN_OFFICE, sign_event: FIRMA,
  active_app_context: { app: '', title: '' },
});

// What another host answers (the phone's, or this interface on another system): not this program's commands.
export const deOtroAnfitrion = (valor) => fueraDeContrato(valor);

// The device key as the native side keeps it: `device_key` answers the raw public key, `sign_event` the
// Ed25519 signature of the event hash's text; `verifica` checks one the way the gateway does.
export function llaveDeEquipo() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  const publica = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url').toString('base64');
  return {
    device_key: publica,
    sign_event: (a) => crypto.sign(null, Buffer.from(a.eventHash), privateKey).toString('base64'),
    verifica: (hash, firma) => crypto.verify(null, Buffer.from(hash), publicKey, Buffer.from(firma, 'base64')),
  };
}

// The report a document command answers for a file written from scratch.
export function informe(path, formato, bytes = 2048) {
  return {
    ok: true, path, bytes,
    conservado: {
      formato, base: 'ninguna', membrete: formato === 'docx' ? 'ninguno' : 'n/a', portada: false, logo_pagina1: false,
      logo_origen: 'ninguno', arte_contenido: 'n/a', hojas_intactas: [], banners: 0, impresion: false, medios_huerfanos: 0,
      peso_bytes: bytes, problemas: [],
    },
    aportado: { pedidos: 1, escritos: 1, faltantes: [] },
    avisos: [], respaldo: null,
  };
}
