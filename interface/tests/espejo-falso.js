// The spaces' mirror routes on the fake gateway, and an in-test stand-in for the local index commands
// (a table of native answers with the same contracts: keys, leases, chunks per document, erasure).

// modelo: {capacidad (status), lista (status or list), manifiestos: id → manifest object or status,
//          paginas: (id, archivo, query) → page object or status}. Every request is logged in `pedidas`.
export function servirEspejo(gw, modelo) {
  const m = { capacidad: 200, lista: [], manifiestos: {}, paginas: () => ({ trozos: [], hay_mas: false }), acuses: [], pedidas: [], ...modelo };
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
      return [200, typeof v === 'function' ? v(url) : v];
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
      const [status, cuerpo] = m.responder(o.method || 'GET', new URL(base + path), o.body ? JSON.parse(o.body) : null, o.headers?.['Content-Type']);
      return new Response(JSON.stringify(cuerpo), { status, headers: { 'Content-Type': 'application/json' } });
    },
  });
  return m;
}

// The probe's vector for a text, as the stand-in index computes it.
export const vectorDe = (texto) => Buffer.from('v:' + texto).toString('base64');

export const manifiesto = ({ nombre = 'Esp', archivos = [], trozos = null, carpetas, expira = '2027-01-01T00:00:00Z', sonda = [{ texto: 'hola', vector: vectorDe('hola') }], busqueda = { top_k: 4, max_k: 8, min_score: 0.2 } } = {}) => ({
  sonda, dim: 64, archivos, trozos_total: trozos ?? archivos.length, espacio: { nombre },
  lease: { expira, ...(carpetas === undefined ? {} : { carpetas }) }, firma: 'ZmlybWE=', busqueda,
});

export function indiceFalso({ llaveValida = (b) => Buffer.from(b, 'base64').length === 32 } = {}) {
  const copias = new Map(); // "servidor|espacio" → {alcance, docs: Map(archivo → chunks), expira}
  const llaves = [];
  let llave = null;
  const clave = (a) => a.servidor + '|' + a.espacio;
  const tabla = {
    rag_llave_nueva: () => {
      const k = Buffer.alloc(32, llaves.length + 1).toString('base64');
      llaves.push(k);
      return k;
    },
    rag_desbloquear: ({ llaveB64 }) => {
      if (!llaveValida(llaveB64)) throw 'la llave no mide 256 bits';
      llave = llaveB64;
      return null;
    },
    rag_embed: ({ texto }) => vectorDe(texto),
    rag_guardar_lease: (a) => {
      const l = JSON.parse(a.lease);
      const alcance = JSON.stringify(l.carpetas ?? null);
      const c = copias.get(clave(a));
      if (c && c.alcance !== alcance) c.docs.clear();
      if (c) { c.alcance = alcance; c.expira = l.expira; return null; }
      copias.set(clave(a), { alcance, docs: new Map(), expira: l.expira });
      return null;
    },
    rag_olvidar_archivo: (a) => {
      const c = copias.get(clave(a));
      const n = c && c.docs.has(a.archivo) ? 1 : 0;
      c?.docs.delete(a.archivo);
      return n;
    },
    rag_aplicar_trozos: (a) => {
      const c = copias.get(clave(a));
      if (!c) throw 'sin permiso para este espacio';
      const t = JSON.parse(a.trozos);
      for (const x of t) c.docs.set(x.file, (c.docs.get(x.file) || 0) + 1);
      return t.length;
    },
    rag_estado: () => [...copias].map(([k, c]) => {
      const [servidor, espacio] = k.split('|');
      return { servidor, carpeta: 'c-' + espacio, espacio, expira: c.expira, bytes: 100 * [...c.docs.values()].reduce((s, n) => s + n, 0) };
    }),
    rag_borrar_espacio: (a) => { copias.delete(clave(a)); return null; },
    rag_borrar_todo: () => { copias.clear(); return null; },
    rag_buscar: (a) => ({ fragmentos: [], total_local: 0, pedido: a }),
    rag_leer_archivo: () => null,
  };
  return {
    tabla, copias, llaves, get llave() { return llave; },
    docs: (servidor, espacio) => Object.fromEntries(copias.get(servidor + '|' + espacio)?.docs || []),
  };
}

// A page of `n` chunks of one document.
export const pagina = (archivo, n, extra = {}) => ({
  trozos: Array.from({ length: n }, (_, i) => ({ file: archivo, chunk_id: `${archivo}-${i}` })), hay_mas: false, ...extra,
});
