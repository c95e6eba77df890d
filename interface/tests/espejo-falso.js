// The spaces' mirror routes on the fake gateway, and an in-test stand-in for the local index commands that
// answers as the native commands do: the same folder names in `rag_estado`, the index's running total from
// `rag_aplicar_trozos`, leases checked against a signing key, the hashed embedding and the cosine search,
// the sealed sizes. contrato-nativo.test.js sends the same calls to this and to the real zova-invocar.
import crypto from 'node:crypto';

// Canonical JSON (members sorted at every depth by their bytes, no white space): what leases are signed over.
export function canonico(v) {
  if (Array.isArray(v)) return '[' + v.map(canonico).join(',') + ']';
  if (v && typeof v === 'object') {
    const claves = Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
    return '{' + claves.map((k) => JSON.stringify(k) + ':' + canonico(v[k])).join(',') + '}';
  }
  return JSON.stringify(v);
}

// The gateway's signing key for leases in these tests; the stand-in (and a real zova-invocar started with
// --llaves-politica LLAVE_LEASES.publica) trusts it.
export function crearFirmante() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ed25519');
  const publica = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url').toString('base64');
  return { publica, firmar: (doc) => crypto.sign(null, Buffer.from(canonico(doc)), privateKey).toString('base64') };
}
export const LLAVE_LEASES = crearFirmante();

function verificaCon(publica, doc, firma) {
  try {
    const raw = Buffer.from(publica, 'base64');
    const llave = crypto.createPublicKey({ key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), raw]), format: 'der', type: 'spki' });
    const sig = Buffer.from(String(firma), 'base64');
    return sig.length === 64 && crypto.verify(null, Buffer.from(canonico(doc)), llave, sig);
  } catch {
    return false;
  }
}

// modelo: {capacidad (status), lista (status or list), manifiestos: id → manifest object or status,
//          paginas: (id, archivo, query) → page object or status}. Every request is logged in `pedidas`.
// A manifest without `firma` gets its lease completed for its space ({tipo, espacio}) and signed with
// `firmante` (LLAVE_LEASES by default); one that carries `firma` is served as it is.
export function servirEspejo(gw, modelo, { firmante = LLAVE_LEASES } = {}) {
  const m = { capacidad: 200, lista: [], manifiestos: {}, paginas: () => ({ trozos: [], hay_mas: false }), acuses: [], pedidas: [], ...modelo };
  const servido = (id, v) => {
    if (!v || typeof v !== 'object' || 'firma' in v) return v;
    const lease = { tipo: 'rag-espejo', espacio: id, ...(v.lease || {}) };
    return { ...v, lease, firma: firmante.firmar(lease) };
  };
  // One answer per request, shared by the gateway's routes and the in-process transport below.
  m.responder = (metodo, url, body, tipo) => {
    m.pedidas.push(url.pathname + url.search);
    const p = url.pathname;
    if (p === '/api/v1/rag/espejo/capacidad') return [m.capacidad, { ok: true }];
    if (p === '/api/v1/runtime/rag-spaces') return typeof m.lista === 'number' ? [m.lista, { detail: 'fallo' }] : [200, m.lista];
    if (metodo === 'POST' && p === '/api/v1/rag/espejo/acuse') {
      if (m.acuseStatus) return [m.acuseStatus, { detail: 'x' }];
      m.acuses.push({ body, tipo });
      return [200, { ok: true }];
    }
    const x = /^\/api\/v1\/rag\/spaces\/([^/]+)\/espejo(\/trozos)?$/.exec(p);
    if (!x) return [404, { detail: 'no existe' }];
    const id = decodeURIComponent(x[1]);
    if (!x[2]) {
      const v = m.manifiestos[id];
      if (v === undefined || typeof v === 'number') return [v ?? 404, { detail: 'x' }];
      return [200, servido(id, typeof v === 'function' ? v(url) : v)];
    }
    const pg = m.paginas(id, url.searchParams.get('archivo'), url.searchParams);
    return typeof pg === 'number' ? [pg, { detail: 'x' }] : [200, pg];
  };
  const servir = (req, body, res, url) => {
    const [status, cuerpo] = m.responder(req.method, url, body, req.headers['content-type']);
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(cuerpo));
  };
  for (const k of ['GET /api/v1/rag/espejo/capacidad', 'GET /api/v1/runtime/rag-spaces', 'POST /api/v1/rag/espejo/acuse']) gw.rutas.set(k, servir);
  // Space routes carry the id in the path: registered for every id the model names.
  m.registrar = (id) => {
    const base = `/api/v1/rag/spaces/${encodeURIComponent(id)}/espejo`;
    gw.rutas.set('GET ' + base, servir);
    gw.rutas.set('GET ' + base + '/trozos', servir);
  };
  for (const id of Object.keys(m.manifiestos)) m.registrar(id);
  // The same routes without the network, for cases that need hundreds of requests.
  m.transporteDirecto = (base) => ({
    base: () => base,
    async authed(path, o = {}) {
      // The routes are answered whatever the base address looks like (it is the server's name to the index).
      const [status, cuerpo] = m.responder(o.method || 'GET', new URL(path, 'http://gateway.invalid'), o.body ? JSON.parse(o.body) : null, o.headers?.['Content-Type']);
      return new Response(JSON.stringify(cuerpo), { status, headers: { 'Content-Type': 'application/json' } });
    },
  });
  return m;
}

// ---- the hashed embedding, as the native side computes it ----

const DE_PALABRA = /[_\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]/u;

export function tokensDe(texto) {
  const tokens = [];
  let actual = '';
  for (const c of String(texto)) {
    if (DE_PALABRA.test(c)) actual += c;
    else if (actual) { tokens.push(actual.toLowerCase()); actual = ''; }
  }
  if (actual) tokens.push(actual.toLowerCase());
  return tokens;
}

export function embeber(texto, dim) {
  const acc = new Array(dim === 0 ? 1 : dim).fill(0);
  const rasgo = (r) => {
    const md = crypto.createHash('md5').update(r, 'utf8').digest();
    let slot = 0;
    for (let i = 0; i < 16; i++) slot = (slot * 256 + md[i]) % acc.length;
    acc[slot] += (md[14] & 1) ? -1 : 1;
  };
  const t = tokensDe(texto);
  for (const x of t) rasgo(x);
  for (let i = 1; i < t.length; i++) rasgo(t[i - 1] + '_' + t[i]);
  const s = acc.reduce((a, v) => a + v * v, 0);
  if (s > 0) { const r = Math.sqrt(s); for (let i = 0; i < acc.length; i++) acc[i] /= r; }
  return Float32Array.from(acc);
}

const aBase64 = (f32) => Buffer.from(f32.buffer, f32.byteOffset, f32.byteLength).toString('base64');
export const vectorDe = (texto, dim = 64) => aBase64(embeber(texto, dim));

function deBase64(t) {
  if (typeof t !== 'string' || t.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(t)) return null;
  return Buffer.from(t, 'base64');
}

export const manifiesto = ({ nombre = 'Esp', archivos = [], trozos = null, carpetas, expira = '2027-01-01T00:00:00Z', sonda = [{ texto: 'hola', vector: vectorDe('hola') }], busqueda = { top_k: 4, max_k: 8, min_score: 0.2 } } = {}) => ({
  sonda, dim: 64, archivos, trozos_total: trozos ?? archivos.length, espacio: { nombre },
  lease: { expira, ...(carpetas === undefined ? {} : { carpetas }) }, busqueda,
});

// A page of `n` chunks of one document, each as the gateway sends it: an id, the embedding of its text.
export const pagina = (archivo, n, extra = {}, { dim = 64, carpeta = '', primero = 0 } = {}) => ({
  trozos: Array.from({ length: n }, (_, k) => {
    const i = primero + k;
    const texto = `fragmento ${i} de ${archivo}`;
    return { id: `${archivo}-${i}`, vector: vectorDe(texto, dim), archivo, carpeta, texto, ord: i };
  }),
  hay_mas: false, ...extra,
});

// The folder name of a server or a space.
export function segmento(texto) {
  const t = String(texto);
  if (/^[A-Za-z0-9-]{8,40}$/.test(t)) return t;
  return '_' + crypto.createHash('sha256').update(t, 'utf8').digest('hex').slice(0, 32);
}

const SIN_LLAVE = 'la copia local está bloqueada: falta la llave';
// The key the tests keep under "rag.llave".
export const LLAVE_PRUEBA = Buffer.alloc(32, 7).toString('base64');
const DIM_MAXIMA = 8192;
const SELLO = 28;

function ordenado(v) {
  if (Array.isArray(v)) return v.map(ordenado);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) o[k] = ordenado(v[k]);
    return o;
  }
  return v;
}

const ord32 = (v) => (Number.isInteger(v) && v >= 0 ? v % 2 ** 32 : 0);
function pagina32(v) {
  if (!Number.isInteger(v) || !Number.isSafeInteger(v)) return -1;
  return Number(BigInt.asIntN(32, BigInt(v)));
}

// The stand-in index. `confiadas`: public keys (base64 of 32 bytes) whose lease signatures count;
// `ahora`: seconds since the epoch, for the leases' expiry.
export function indiceFalso({ confiadas = [LLAVE_LEASES.publica], ahora = () => Math.floor(Date.now() / 1000) } = {}) {
  // segment of server → segment of space → {dir: the folder exists, lease, indice: {dim, trozos, llave}, archivos}
  const servidores = new Map();
  const llaves = [];
  let llave = null;
  const espacioDe = (a, crear) => {
    const s = segmento(a.servidor);
    const e = segmento(a.espacio);
    if (!servidores.has(s)) { if (!crear) return null; servidores.set(s, new Map()); }
    const m = servidores.get(s);
    if (!m.has(e)) { if (!crear) return null; m.set(e, { lease: null, indice: null, archivos: new Map() }); }
    return m.get(e);
  };
  const firmaValida = (doc, firma) => confiadas.some((k) => verificaCon(k, doc, firma));
  const exigirLlave = () => { if (!llave) throw SIN_LLAVE; return llave; };
  const cargar = (a) => {
    const c = espacioDe(a, false);
    if (!c || !c.indice) return { dim: 0, trozos: [] };
    if (c.indice.llave !== exigirLlave()) throw 'el índice local no abre con esta llave';
    return { dim: c.indice.dim, trozos: c.indice.trozos.map((t) => ({ ...t })) };
  };
  // What one record and a whole index take in the index layout.
  const bytesRegistro = (t, dim) => 28 + 4 * dim + [t.id, t.archivo, t.carpeta, t.texto].reduce((n, x) => n + Buffer.byteLength(x), 0);
  const bytesIndice = (ix) => ix.trozos.reduce((n, t) => n + bytesRegistro(t, ix.dim), 16);
  // The whole index file, written again; the journal goes.
  const guardar = (a, ix) => {
    const k = exigirLlave();
    const c = espacioDe(a, true);
    c.indice = ix.dim === 0 || ix.dim > DIM_MAXIMA ? null : { ...ix, llave: k, base: bytesIndice(ix) + SELLO, diario: 0, entradas: 0 };
  };
  // One change appended to the journal (20-byte head, then per entry its length and a seal around
  // the change), unless the files would then hold more than twice the index and 64 KiB, or after
  // 16384 entries: then the whole index is written again.
  const cambiar = (a, ix, bytesCambio) => {
    const k = exigirLlave();
    const c = espacioDe(a, true);
    const entrada = 8 + SELLO + bytesCambio;
    const largo = c.indice.diario || 20;
    if (c.indice.base + largo + entrada > 2 * bytesIndice(ix) + 65536 || c.indice.entradas + 1 > 16384) return guardar(a, ix);
    c.indice = { ...ix, llave: k, base: c.indice.base, diario: largo + entrada, entradas: c.indice.entradas + 1 };
  };
  const permiso = (a) => {
    const c = espacioDe(a, false);
    if (!c || !c.lease) throw 'sin permiso local para este Espacio';
    const l = c.lease.lease;
    if (!l || typeof l !== 'object' || Array.isArray(l) || l.tipo !== 'rag-espejo') throw 'el permiso local no es un lease de Espacio';
    if (l.espacio !== a.espacio) throw 'el permiso local es de otro Espacio';
    if (!firmaValida(l, c.lease.firma)) throw 'el permiso local no lo firmó un servidor de ZOVA';
    const t = typeof l.expira === 'string' ? Date.parse(l.expira) : NaN;
    if (!Number.isFinite(t) || ahora() > Math.floor(t / 1000)) throw 'el permiso local caducó: conéctate para renovarlo';
    return Array.isArray(l.carpetas) ? l.carpetas.filter((x) => typeof x === 'string') : null;
  };
  const tamano = (c) => {
    let n = 0;
    if (c.lease) n += Buffer.byteLength(JSON.stringify(c.lease));
    if (c.indice) n += c.indice.base + c.indice.diario;
    for (const b of c.archivos.values()) n += b.length + SELLO;
    return n;
  };

  const tabla = {
    rag_llave_nueva: () => {
      const k = crypto.randomBytes(32).toString('base64');
      llaves.push(k);
      return k;
    },
    rag_desbloquear: ({ llaveB64 }) => {
      const b = deBase64(llaveB64);
      if (!b || b.length !== 32) throw 'la llave no mide 256 bits';
      llave = llaveB64;
      return null;
    },
    rag_embed: ({ texto, dim }) => {
      const d = dim ?? 0;
      if (d > DIM_MAXIMA) throw `la dimensión no puede pasar de ${DIM_MAXIMA}`;
      return vectorDe(texto, d);
    },
    rag_guardar_lease: (a) => {
      let lease;
      try { lease = JSON.parse(a.lease); } catch { throw 'el lease no es JSON'; }
      if (!firmaValida(lease, a.firma)) throw 'ese lease no lo firmó un servidor de ZOVA';
      if (!lease || typeof lease !== 'object' || Array.isArray(lease) || lease.espacio !== a.espacio) throw 'ese lease es de otro Espacio';
      const c = espacioDe(a, true);
      const alcance = (l) => canonico(l && 'carpetas' in l ? l.carpetas : null);
      // Without a previous lease nothing says under which scope the copy was made: it goes.
      if (!c.lease || alcance(c.lease.lease) !== alcance(lease)) { c.indice = null; c.archivos.clear(); }
      c.lease = { cert: a.cert ?? null, firma: String(a.firma), lease: ordenado(lease) };
      return null;
    },
    rag_aplicar_trozos: (a) => {
      let lista;
      try { lista = JSON.parse(a.trozos); } catch { lista = null; }
      if (!Array.isArray(lista)) throw 'los fragmentos no son JSON';
      const ix = cargar(a);
      if (ix.dim === 0 && Number.isInteger(a.dim) && a.dim >= 1 && a.dim <= DIM_MAXIMA) ix.dim = a.dim;
      const pos = new Map(ix.trozos.map((t, i) => [t.id, i]));
      const pagina = [];
      for (const e of lista) {
        if (ix.dim === 0 || !e || typeof e !== 'object' || Array.isArray(e)) continue;
        if (typeof e.id !== 'string' || !e.id) continue;
        const b = deBase64(e.vector);
        if (!b || b.length !== 4 * ix.dim) continue;
        const txt = (k) => (typeof e[k] === 'string' ? e[k] : '');
        const t = {
          id: e.id, archivo: txt('archivo'), carpeta: txt('carpeta'), texto: txt('texto'), ord: ord32(e.ord),
          pagina_ini: 'pagina_ini' in e ? pagina32(e.pagina_ini) : -1, pagina_fin: 'pagina_fin' in e ? pagina32(e.pagina_fin) : -1,
          vector: new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.length)),
        };
        pagina.push(t);
        if (pos.has(t.id)) ix.trozos[pos.get(t.id)] = t;
        else { pos.set(t.id, ix.trozos.length); ix.trozos.push(t); }
      }
      const c = espacioDe(a, false);
      if (!c || !c.indice) guardar(a, ix);
      else if (pagina.length === 0) exigirLlave();
      else cambiar(a, ix, 1 + pagina.reduce((n, t) => n + bytesRegistro(t, ix.dim), 16));
      return ix.trozos.length;
    },
    rag_olvidar_archivo: (a) => {
      const ix = cargar(a);
      const antes = ix.trozos.length;
      ix.trozos = ix.trozos.filter((t) => t.archivo !== a.archivo);
      if (ix.trozos.length === antes) {
        exigirLlave();
        espacioDe(a, true);
      } else {
        cambiar(a, ix, 1 + Buffer.byteLength(a.archivo));
      }
      const c = espacioDe(a, false);
      c?.archivos.delete(segmento(a.archivo) + '.bin');
      c?.archivos.delete(segmento(a.archivo) + '.pdf');
      return antes - ix.trozos.length;
    },
    rag_guardar_archivo: (a) => {
      exigirLlave();
      const b = deBase64(a.contenidoB64);
      if (!b) throw 'el contenido no es base64';
      espacioDe(a, true).archivos.set(segmento(a.archivo) + (a.pdf ? '.pdf' : '.bin'), b);
      return b.length + SELLO;
    },
    rag_leer_archivo: (a) => {
      const alcance = permiso(a);
      exigirLlave();
      if (alcance) {
        const ix = cargar(a);
        if (!ix.trozos.some((t) => t.archivo === a.archivo && alcance.includes(t.carpeta))) throw 'ese archivo local queda fuera de las carpetas de su permiso';
      }
      const b = espacioDe(a, false)?.archivos.get(segmento(a.archivo) + (a.pdf ? '.pdf' : '.bin'));
      return b ? b.toString('base64') : null;
    },
    rag_estado: () => {
      const out = [];
      for (const [s, m] of servidores) {
        for (const [e, c] of m) {
          const l = c.lease && c.lease.lease;
          out.push({
            bytes: tamano(c), carpeta: e, espacio: l && typeof l.espacio === 'string' ? l.espacio : null,
            expira: l && typeof l.expira === 'string' ? l.expira : null, servidor: s,
          });
        }
      }
      return out;
    },
    rag_borrar_espacio: (a) => {
      servidores.get(segmento(a.servidor))?.delete(segmento(a.espacio));
      return null;
    },
    rag_borrar_todo: () => { servidores.clear(); return null; },
    rag_buscar: (a) => {
      const alcance = permiso(a);
      const ix = cargar(a);
      const out = { fragmentos: [], total_local: ix.trozos.length };
      if (!ix.trozos.length) return out;
      const q = embeber(a.consulta, ix.dim);
      const aa = q.reduce((s, v) => s + v * v, 0);
      const puntuar = (t) => {
        let ab = 0;
        let bb = 0;
        for (let j = 0; j < ix.dim; j++) { ab += q[j] * t.vector[j]; bb += t.vector[j] * t.vector[j]; }
        return aa === 0 || bb === 0 ? 0 : Math.fround(ab / (Math.sqrt(aa) * Math.sqrt(bb)));
      };
      // Score descending, a score that is not a number after every number, then the ids' bytes.
      const antes = (x, y) => {
        const nx = Number.isNaN(x.s);
        if (nx !== Number.isNaN(y.s)) return nx ? 1 : -1;
        if (!nx && x.s !== y.s) return y.s - x.s;
        return Buffer.compare(Buffer.from(x.t.id), Buffer.from(y.t.id));
      };
      const orden = ix.trozos.filter((t) => !alcance || alcance.includes(t.carpeta)).map((t) => ({ t, s: puntuar(t) })).sort(antes);
      let k = a.k ?? 6;
      k = k === 0 ? 1 : Math.min(k, 50);
      const minimo = Math.fround(a.minScore ?? 0.05);
      for (const { t, s } of orden.slice(0, k)) {
        if (Number.isNaN(s) || s < minimo) continue;
        const x = Math.fround(s * 10000);
        const r = Math.fround((x < 0 ? -Math.round(-x) : Math.round(x)) / 10000);
        out.fragmentos.push({
          chunk_id: t.id, file: t.archivo, ord: t.ord, pagina_fin: t.pagina_fin < 0 ? null : t.pagina_fin,
          pagina_ini: t.pagina_ini < 0 ? null : t.pagina_ini, score: Number.isFinite(r) ? r : null, text: t.texto,
        });
      }
      return out;
    },
  };
  const espacio = (servidor, espacio) => espacioDe({ servidor, espacio }, false);
  return {
    tabla, llaves, get llave() { return llave; },
    // Records per document of one space's index, or {} when it has none.
    docs(servidor, esp) {
      const c = espacio(servidor, esp);
      const r = {};
      for (const t of c?.indice?.trozos || []) r[t.archivo] = (r[t.archivo] || 0) + 1;
      return r;
    },
    existe: (servidor, esp) => !!espacio(servidor, esp),
    // Every copy on the stand-in's disk as "server folder/space folder".
    espacios: () => tabla.rag_estado().map((e) => `${e.servidor}/${e.carpeta}`),
    // A copy made the way a cycle makes it: a signed lease, then `n` chunks per document.
    sembrar(servidor, esp, docs = {}, { expira = '2027-01-01T00:00:00Z', carpetas, firmante = LLAVE_LEASES, dim = 64 } = {}) {
      if (!llave) tabla.rag_desbloquear({ llaveB64: LLAVE_PRUEBA });
      const lease = { tipo: 'rag-espejo', espacio: esp, expira, ...(carpetas === undefined ? {} : { carpetas }) };
      tabla.rag_guardar_lease({ servidor, espacio: esp, lease: JSON.stringify(lease), firma: firmante.firmar(lease), cert: null });
      for (const [archivo, n] of Object.entries(docs)) {
        tabla.rag_aplicar_trozos({ servidor, espacio: esp, trozos: JSON.stringify(pagina(archivo, n, {}, { dim }).trozos), dim });
      }
    },
  };
}
