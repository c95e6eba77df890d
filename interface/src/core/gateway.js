// The organisation gateway's default address; the person may type another on the login screen.
export const DEFAULT_BASE = 'https://gateway.zova.app';
