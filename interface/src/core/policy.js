// The organisation's signed policy on the interface side: the first gate before a token is spent or
// the disk is touched (the gateway and the native path guard apply the same policy again).
// Deny wins, what is not declared is not allowed, versions only go up.

export const DENY_ALL = Object.freeze({
  packs: {},
  path_scopes: { allow: [], deny: ['**'] },
  outbound: { mode: 'confirm_always', domains_allow: [], domains_deny: ['*'] },
  concurrencia: { max_tareas_locales: 1 },
  autonomy: { default: 'ask', dangerous_requires_confirm: true },
  offline: { grace_hours: 0, then: 'deny_all' },
  deny_all: true,
});

const CLAVE_VERSION = 'policy_version';
const HORA = 3600 * 1000;

export function normalizarRuta(p) {
  return String(p ?? '').replace(/\\/g, '/').replace(/\/+$/, '');
}

export function expandirRuta(p, home) {
  const s = String(p ?? '');
  if (s.startsWith('~')) return normalizarRuta(normalizarRuta(home) + s.slice(1));
  return normalizarRuta(s);
}

const esRutaWindows = (p) => /^[A-Za-z]:[\\/]/.test(p);

function plegar(a, b) {
  return esRutaWindows(a) || esRutaWindows(b) ? [a.toLowerCase(), b.toLowerCase()] : [a, b];
}

export function bajo(ruta, prefijo) {
  const [r, p] = plegar(ruta, prefijo);
  return p !== '' && (r === p || r.startsWith(p + '/'));
}

const escapar = (c) => c.replace(/[.+?^${}()|[\]\\]/g, '\\$&');

function patronRuta(entrada) {
  let re = '';
  for (let i = 0; i < entrada.length; i++) {
    if (entrada.startsWith('**/', i)) { re += '(?:.*/)?'; i += 2; }
    else if (entrada.startsWith('**', i)) { re += '.*'; i += 1; }
    else if (entrada[i] === '*') re += '[^/]*';
    else re += escapar(entrada[i]);
  }
  return new RegExp('^' + re + '$');
}

function patronNombre(seg) {
  return new RegExp('^' + seg.split('*').map((x) => [...x].map(escapar).join('')).join('[^/]*') + '$');
}

export function denegada(objetivo, entrada) {
  if (!entrada.includes('*')) return bajo(objetivo, entrada);
  const [t, e] = plegar(objetivo, entrada);
  if (patronRuta(e).test(t)) return true;
  const ultimo = e.split('/').pop();
  if (ultimo.includes('*')) return patronNombre(ultimo).test(t.split('/').pop());
  return false;
}

export function dominioCoincide(dominio, patron) {
  const p = String(patron).toLowerCase();
  if (p === '*') return true;
  if (p.startsWith('*.')) return dominio === p.slice(2) || dominio.endsWith(p.slice(1));
  return dominio === p;
}

const esObjeto = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const lista = (v) => (Array.isArray(v) ? v : []);

// servidor: () → the gateway's base address; the stored anti-downgrade version belongs to it.
export function createPolicyEngine({ store = null, now = () => new Date(), policySchema = 1, servidor = () => '' } = {}) {
  let current = null;
  let appliedVersion = 0;
  let lastRefresh = null;
  let esquemaExcedido = null;
  let localAllow = null;
  let cargado = null;

  const ms = () => { const n = now(); return n instanceof Date ? n.getTime() : Number(n); };
  const esquemaPropio = () => {
    const v = typeof policySchema === 'function' ? policySchema() : policySchema;
    const n = Number(v);
    return Number.isFinite(n) && n > 0 ? n : 1;
  };
  const servidorActual = () => String((typeof servidor === 'function' ? servidor() : servidor) ?? '');
  let servidorDeVersion = null;

  // The last accepted version survives a restart, per gateway server.
  function cargar() {
    if (!cargado) {
      cargado = (async () => {
        if (!store) return;
        try {
          const t = await store.get(CLAVE_VERSION);
          const j = t ? JSON.parse(t) : null;
          if (esObjeto(j) && typeof j.servidor === 'string' && Number.isFinite(j.version) && j.version > appliedVersion
              && j.servidor === servidorActual()) {
            appliedVersion = j.version;
            servidorDeVersion = j.servidor;
          }
        } catch { /* an unreadable record is no record */ }
      })();
    }
    return cargado;
  }

  async function guardarVersion() {
    if (!store) return;
    try {
      await store.set(CLAVE_VERSION, JSON.stringify({ servidor: servidorActual(), version: appliedVersion }));
    } catch { /* kept in memory */ }
  }

  function lockdownReason() {
    if (esquemaExcedido !== null) return 'esquema_no_soportado';
    if (!current) return 'sin_politica';
    const exp = current.expires_at;
    if (typeof exp === 'string') {
      const t = Date.parse(exp);
      if (Number.isFinite(t) && ms() > t) return 'politica_expirada';
    }
    if (lastRefresh !== null) {
      const g = Number(esObjeto(current.offline) ? current.offline.grace_hours : 0);
      const gracia = Number.isFinite(g) && g > 0 ? g : 0;
      if (ms() - lastRefresh > gracia * HORA) return 'sin_conexion';
    }
    return null;
  }

  const effective = () => (lockdownReason() ? DENY_ALL : current);
  const denyAll = () => effective() === DENY_ALL;

  const engine = {
    cargar,
    async apply(doc, { verified } = {}) {
      if (!esObjeto(doc)) return { ok: false, reason: 'documento vacío' };
      if (!verified) return { ok: false, reason: 'política sin firma verificada' };
      await cargar();
      if (servidorDeVersion !== null && servidorDeVersion !== servidorActual()) {
        appliedVersion = 0; // another gateway: its versions are not comparable
      }
      const version = Number(doc.version ?? 0) || 0;
      if (version !== 0 && version < appliedVersion) return { ok: false, reason: 'downgrade rechazado', tamper: true };
      const schema = Number(doc.schema ?? 1) || 1;
      const propio = esquemaPropio();
      if (schema > propio) {
        current = doc;
        if (version !== 0) appliedVersion = version;
        servidorDeVersion = servidorActual();
        esquemaExcedido = schema;
        await guardarVersion();
        return { ok: false, reason: 'esquema_no_soportado', schema, soportado: propio };
      }
      esquemaExcedido = null;
      current = doc;
      if (version !== 0) appliedVersion = version;
      servidorDeVersion = servidorActual();
      lastRefresh = ms();
      await guardarVersion();
      // The document's own version: an unversioned one answers 0 while the applied version stays.
      return { ok: true, version };
    },
    // A new enrolment starts the anti-downgrade record afresh.
    async olvidarVersion() {
      appliedVersion = 0;
      servidorDeVersion = null;
      cargado = Promise.resolve();
      if (store) { try { await store.del(CLAVE_VERSION); } catch { /* nothing kept */ } }
    },
    touch() { lastRefresh = ms(); },
    vencePronto(horas = 1) { return lastRefresh === null || ms() - lastRefresh >= horas * HORA; },
    get lockdownReason() { return lockdownReason(); },
    get effective() { return effective(); },
    get policy() { return effective(); },
    get raw() { return current; },
    get version() { return appliedVersion; },
    get schema() { return esquemaPropio(); },
    get schemaExcedido() { return esquemaExcedido; },
    packAllowed(pack) {
      if (denyAll()) return false;
      const packs = esObjeto(current.packs) ? current.packs : {};
      const nombre = String(pack);
      const base = nombre.split('.')[0];
      if (Object.prototype.hasOwnProperty.call(packs, nombre)) return packs[nombre] === 'allow';
      if (Object.prototype.hasOwnProperty.call(packs, base)) return packs[base] === 'allow';
      for (const k of Object.keys(packs)) {
        if (k.endsWith('.*') && nombre.startsWith(k.slice(0, -1))) return packs[k] === 'allow';
      }
      return false;
    },
    pathAllowed(ruta, home) {
      if (denyAll()) return false;
      const ps = esObjeto(current.path_scopes) ? current.path_scopes : {};
      const objetivo = expandirRuta(ruta, home);
      // The native guard refuses any ".." component; both gates must answer alike.
      if (objetivo.split('/').includes('..')) return false;
      for (const d of lista(ps.deny)) if (denegada(objetivo, expandirRuta(d, home))) return false;
      const allow = lista(ps.allow);
      if (!allow.length) return false;
      if (localAllow && localAllow.length && !localAllow.some((a) => bajo(objetivo, expandirRuta(a, home)))) return false;
      return allow.some((a) => bajo(objetivo, expandirRuta(a, home)));
    },
    outboundAllowed(dominio) {
      if (denyAll()) return false;
      const o = esObjeto(current.outbound) ? current.outbound : {};
      const d = String(dominio ?? '').toLowerCase();
      if (lista(o.domains_allow).some((p) => dominioCoincide(d, p))) return true;
      if (lista(o.domains_deny).some((p) => p === '*' || dominioCoincide(d, p))) return false;
      return true;
    },
    scopes(home) {
      if (denyAll()) return [];
      const ps = esObjeto(current.path_scopes) ? current.path_scopes : {};
      return lista(ps.allow).map((a) => expandirRuta(a, home));
    },
    get autonomy() {
      const a = effective();
      return esObjeto(a && a.autonomy) && a.autonomy.default === 'ask' ? 'ask' : 'auto';
    },
    get maxTareasLocales() {
      const e = effective();
      const n = Number(esObjeto(e && e.concurrencia) ? e.concurrencia.max_tareas_locales : NaN);
      return Number.isFinite(n) && n >= 1 ? Math.min(8, Math.floor(n)) : 1;
    },
    get telemetryLevel() {
      const e = effective();
      return (esObjeto(e && e.telemetry) && e.telemetry.level) || 'actions';
    },
    get localAllow() { return localAllow; },
    setLocalAllow(l) { localAllow = Array.isArray(l) ? l.slice() : null; },
  };
  return engine;
}
