// Append-only record of what the agent does on this computer: each event carries the hash of the one
// before it and the device's signature; the organisation audits it, the person reads it.

export const MAX_QUEUE = 5000;
export const BATCH = 100;
// The native cache holds at most 524,288 bytes per entry: the queue and the person's list are kept
// in pieces well below that, so a record rewrites one small piece instead of the whole list.
export const PRESUPUESTO_TROZO = 200000;
export const EVENTOS_POR_TROZO = 50;
export const PRESUPUESTO_APARTADOS = 200000;
const CLAVE_ESTADO = 'ledger_state';
const CLAVE_CABEZA = 'ledger_cabeza';
const CLAVE_APARTADOS = 'ledger_apartados';
const PREFIJO_COLA = 'ledger_q_';
const PREFIJO_LISTA = 'ledger_l_';

const CAMPOS_CANONICOS = ['duration_ms', 'error_class', 'event_id', 'kind', 'ok', 'pack', 'risk', 'seq', 'target_hash', 'tool', 'ts'];
const ESCAPES = { '"': '\\"', '\\': '\\\\', '\b': '\\b', '\t': '\\t', '\n': '\\n', '\f': '\\f', '\r': '\\r' };

function textoJson(s) {
  let out = '"';
  for (const c of s) {
    if (ESCAPES[c]) out += ESCAPES[c];
    else if (c < ' ') out += '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0');
    else out += c;
  }
  return out + '"';
}

function valorJson(v) {
  if (v === null || v === undefined) return 'null';
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (typeof v === 'number') return Number.isFinite(v) ? String(v) : 'null';
  return textoJson(String(v));
}

// The hash contract shared with the gateway: eleven fields, sorted by name, no white space.
export function canonical(ev) {
  return '{' + CAMPOS_CANONICOS.map((k) => textoJson(k) + ':' + valorJson(ev[k])).join(',') + '}';
}

const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
export async function sha256Hex(texto) {
  return hex(await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(texto)));
}

function nuevoId() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID().replace(/-/g, '');
  let s = '';
  while (s.length < 32) s += Math.floor(Math.random() * 16).toString(16);
  return s.slice(0, 32).padEnd(32, '0');
}

const codificador = new TextEncoder();
const bytes = (t) => codificador.encode(t).length;

// Each event's JSON text and its size are computed once; persisting then only joins texts.
const textos = new WeakMap();
function textoDe(ev) {
  let t = textos.get(ev);
  if (t === undefined) {
    const j = JSON.stringify(ev);
    t = { j, n: bytes(j) };
    if (ev && typeof ev === 'object') textos.set(ev, t);
  }
  return t;
}

// JSON list text of the newest items that fit the budget (in bytes of UTF-8).
function listaQueCabe(lista, presupuesto) {
  const partes = [];
  let total = 2;
  for (let i = lista.length - 1; i >= 0; i--) {
    const t = textoDe(lista[i]);
    if (total + t.n + 1 > presupuesto) break;
    total += t.n + 1;
    partes.push(t.j);
  }
  return '[' + partes.reverse().join(',') + ']';
}

// A list kept in the store as numbered pieces; the pieces only mirror the list in memory. A piece
// is rewritten only when its events changed, and only the tail piece takes new events.
function crearSerie(prefijo) {
  let trozos = [];
  let vaciados = [];
  let enTrozos = new Set();
  let total = 0;
  const clave = (n) => prefijo + n;
  const medir = (evs) => evs.reduce((b, e) => b + textoDe(e).n + 1, 2);
  return {
    clave,
    // Brings the pieces in line with the list, which loses events (mostly at its start) and gains them
    // at its end; the common cases cost what changed, not the length of the list.
    sincronizar(lista, numerar) {
      let k = lista.length;
      while (k > 0 && !enTrozos.has(lista[k - 1])) k--;
      while (total > k && trozos.length && trozos[0].evs[0] !== lista[0]) {
        const t = trozos[0];
        const e = t.evs.shift();
        enTrozos.delete(e);
        total--;
        t.bytes -= textoDe(e).n + 1;
        t.sucio = true;
        if (!t.evs.length) { vaciados.push(t.n); trozos.shift(); }
      }
      if (total !== k) {
        const vivos = new Set(lista.slice(0, k));
        trozos = trozos.filter((t) => {
          const antes = t.evs.length;
          t.evs = t.evs.filter((e) => vivos.has(e));
          for (const e of enTrozos) if (!vivos.has(e)) enTrozos.delete(e);
          if (t.evs.length !== antes) { t.sucio = true; t.bytes = medir(t.evs); total -= antes - t.evs.length; }
          if (t.evs.length) return true;
          vaciados.push(t.n);
          return false;
        });
      }
      for (let i = k; i < lista.length; i++) {
        const e = lista[i];
        const n = textoDe(e).n + 1;
        let ultimo = trozos[trozos.length - 1];
        if (!ultimo || ultimo.evs.length >= EVENTOS_POR_TROZO || ultimo.bytes + n > PRESUPUESTO_TROZO) {
          ultimo = { n: numerar(), evs: [], bytes: 2, sucio: true };
          trozos.push(ultimo);
        }
        ultimo.evs.push(e);
        ultimo.bytes += n;
        ultimo.sucio = true;
        enTrozos.add(e);
        total++;
      }
    },
    async escribirSucios(store) {
      for (const t of trozos) {
        if (!t.sucio) continue;
        await store.set(clave(t.n), '[' + t.evs.map((e) => textoDe(e).j).join(',') + ']');
        t.sucio = false;
      }
    },
    numeros: () => trozos.map((t) => t.n),
    // Pieces no longer named by the saved state: their entries can go.
    tomarVaciados() { const v = vaciados; vaciados = []; return v; },
    async cargar(store, numeros) {
      trozos = [];
      vaciados = [];
      const lista = [];
      enTrozos = new Set();
      for (const n of Array.isArray(numeros) ? numeros : []) {
        if (!Number.isInteger(n) || n < 0) continue;
        let evs;
        try { evs = JSON.parse((await store.get(clave(n))) || '[]'); } catch { evs = []; }
        evs = Array.isArray(evs) ? evs.filter((e) => e && typeof e === 'object' && Number.isInteger(e.seq)) : [];
        if (!evs.length) continue;
        trozos.push({ n, evs, bytes: medir(evs), sucio: false });
        lista.push(...evs);
      }
      for (const e of lista) enTrozos.add(e);
      total = lista.length;
      return lista;
    },
  };
}

export function claveCuarentena(fecha) {
  // Within the cache's rules: 1 to 40 characters of letters, digits, "-" and "_".
  return 'ledger_corrupto_' + fecha.toISOString().replace(/[-:.]/g, '');
}

export function createLedger({
  transport = null, store = null, platform = null, deviceId = null, now = () => new Date(),
} = {}) {
  let seq = 0;
  let prevHash = null;
  let queue = [];
  let local = [];
  let apartados = [];
  let flushing = null;
  let device = deviceId || null;
  let dropped = 0;
  let cadena = Promise.resolve();

  const fecha = () => { const n = now(); return n instanceof Date ? n : new Date(n); };
  const enSerie = (f) => {
    const p = cadena.then(f);
    cadena = p.catch(() => {});
    return p;
  };

  const serieCola = crearSerie(PREFIJO_COLA);
  const serieLista = crearSerie(PREFIJO_LISTA);
  let siguienteTrozo = 0;
  const numerar = () => siguienteTrozo++;
  let cadenaPersist = Promise.resolve();
  const sinGuardar = new WeakSet();
  let cabezaVieja = false;

  // Order matters for a crash between two writes: the pieces first, then the state naming them, so
  // it never names a piece that does not hold what it should; only then the pieces it stopped naming
  // are cleared. An event is uploaded only once saved, so a sequence number lost in a crash was
  // never seen by anyone and may be given again.
  async function hacerPersist() {
    if (!store) return;
    const vistos = queue.filter((e) => sinGuardar.has(e));
    try {
      serieCola.sincronizar(queue, numerar);
      serieLista.sincronizar(local, numerar);
      await serieCola.escribirSucios(store);
      await serieLista.escribirSucios(store);
      await store.set(CLAVE_ESTADO, JSON.stringify({
        seq, prevHash, cola: serieCola.numeros(), lista: serieLista.numeros(), siguiente: siguienteTrozo,
      }));
      if (cabezaVieja) { cabezaVieja = false; try { await store.del?.(CLAVE_CABEZA); } catch { /* harmless */ } }
      for (const serie of [serieCola, serieLista]) {
        for (const n of serie.tomarVaciados()) {
          try { await (store.del ? store.del(serie.clave(n)) : store.set(serie.clave(n), '[]')); } catch { /* left behind */ }
        }
      }
    } catch { /* the ledger goes on in memory */ }
    // Saved or not, the attempt is over: a broken store must not hold the upload back for ever.
    for (const e of vistos) sinGuardar.delete(e);
  }

  // One write sequence at a time: a flush and a record must not interleave their pieces.
  function enSerieP(f) {
    const p = cadenaPersist.then(f);
    cadenaPersist = p.catch(() => {});
    return p;
  }
  const persist = () => enSerieP(hacerPersist);

  async function persistApartados() {
    if (!store) return;
    try { await store.set(CLAVE_APARTADOS, listaQueCabe(apartados, PRESUPUESTO_APARTADOS)); } catch { /* memory only */ }
  }

  async function hacerRecord({ kind, pack, tool, risk, target, sessionId, planId, stepId, durationMs = 0, ok, errorClass = null, errorDetail = null } = {}) {
    const ts = fecha().toISOString();
    const hayTarget = target !== undefined && target !== null && String(target) !== '';
    const ev = {
      event_id: nuevoId(),
      seq: seq + 1,
      ts,
      prev_hash: prevHash,
      kind: kind ?? null,
      pack: pack ?? null,
      tool: tool ?? null,
      risk: risk ?? null,
      target_hash: hayTarget ? await sha256Hex(String(target)) : null,
      target_display: hayTarget ? String(target).slice(0, 300) : null,
      session_id: sessionId ?? null,
      plan_id: planId ?? null,
      step_id: stepId ?? null,
      duration_ms: Math.max(0, Math.round(Number(durationMs) || 0)),
      ok: ok === undefined ? true : ok === true,
      error_class: errorClass ?? null,
      error_detail: errorDetail === null || errorDetail === undefined ? null : String(errorDetail).slice(0, 300),
    };
    ev.event_hash = await sha256Hex(canonical(ev) + (prevHash || ''));
    let firma;
    try { firma = platform && platform.signEvent ? await platform.signEvent(ev.event_hash) : null; } catch { firma = null; }
    ev.signature = firma || null;
    seq = ev.seq;
    prevHash = ev.event_hash;
    queue.push(ev);
    if (store) sinGuardar.add(ev);
    if (queue.length > MAX_QUEUE) {
      const n = queue.length - MAX_QUEUE;
      queue.splice(0, n);
      dropped += n;
    }
    local.push({ ...ev, when: ev.ts });
    if (local.length > MAX_QUEUE) local.splice(0, local.length - MAX_QUEUE);
    await persist();
    return ev;
  }

  async function cuarentena(texto) {
    const clave = claveCuarentena(fecha());
    try { await store.set(clave, texto); } catch { /* the cut is still recorded */ }
    seq = 0;
    prevHash = null;
    queue = [];
    // The quarantined chain's pieces are unknown but still on disk: new ones get numbers far past theirs.
    siguienteTrozo = Math.floor(fecha().getTime() / 1000);
    try {
      await hacerRecord({
        kind: 'ledger', tool: 'chain_reset', ok: false, errorClass: 'estado_ilegible',
        errorDetail: 'cadena anterior en cuarentena: ' + clave,
      });
    } catch { /* never blocks start-up */ }
  }

  async function hacerLoad() {
    if (!store) return;
    let texto;
    let cab;
    try { texto = await store.get(CLAVE_ESTADO); } catch { texto = null; }
    // The head was saved apart by older versions; it still counts once, then goes.
    try { cab = await store.get(CLAVE_CABEZA); } catch { cab = null; }
    cabezaVieja = Boolean(cab);
    let estado = null;
    let cabeza = null;
    let ilegible = null;
    if (texto) {
      try {
        estado = JSON.parse(texto);
        if (estado === null || typeof estado !== 'object' || Array.isArray(estado)) throw new Error('forma');
      } catch { ilegible = texto; estado = null; }
    }
    if (cab) {
      try {
        cabeza = JSON.parse(cab);
        if (cabeza === null || typeof cabeza !== 'object' || !Number.isInteger(cabeza.seq)) throw new Error('forma');
      } catch { ilegible = ilegible ?? cab; cabeza = null; }
    }
    try {
      const a = JSON.parse((await store.get(CLAVE_APARTADOS)) || '[]');
      apartados = Array.isArray(a) ? a : [];
    } catch { apartados = []; }
    if (ilegible !== null) return cuarentena(ilegible);
    if (!estado && !cabeza) return;
    if (estado && Number.isInteger(estado.siguiente) && estado.siguiente >= 0) siguienteTrozo = estado.siguiente;
    let q = estado && Array.isArray(estado.cola) ? await serieCola.cargar(store, estado.cola) : [];
    // A state saved whole by an older version holds its queue inline.
    if (!q.length && estado && Array.isArray(estado.queue)) q = estado.queue;
    q = q.slice(-MAX_QUEUE);
    if (estado && Array.isArray(estado.lista)) local = (await serieLista.cargar(store, estado.lista)).slice(-MAX_QUEUE);
    // Never hand out a number that a named piece already holds, whatever the saved counter says.
    siguienteTrozo = Math.max(siguienteTrozo, ...serieCola.numeros().map((n) => n + 1), ...serieLista.numeros().map((n) => n + 1));
    // The furthest of the three marks is the true head.
    const marcas = [
      { seq: Number.isInteger(estado && estado.seq) ? estado.seq : 0, prevHash: (estado && estado.prevHash) || null },
      cabeza ? { seq: cabeza.seq, prevHash: cabeza.prevHash || null } : { seq: 0, prevHash: null },
    ];
    const ultimo = q[q.length - 1];
    if (ultimo && Number.isInteger(ultimo.seq)) marcas.push({ seq: ultimo.seq, prevHash: ultimo.event_hash || null });
    const mejor = marcas.reduce((a, b) => (b.seq > a.seq ? b : a));
    seq = mejor.seq;
    prevHash = mejor.prevHash;
    queue = q;
  }

  async function hacerFlush() {
    let sent = 0;
    if (!queue.length || !device || !transport) return { sent, pending: queue.length };
    try {
      while (queue.length) {
        let lote = queue.slice(0, BATCH);
        const n = lote.findIndex((e) => sinGuardar.has(e));
        if (n >= 0) lote = lote.slice(0, n);
        if (!lote.length) break;
        const res = await transport.authed('/api/v1/runtime/events', {
          method: 'POST', body: JSON.stringify({ device_id: device, events: lote }),
        });
        if (!res.ok) break;
        const r = (await res.json()) || {};
        const done = (Number(r.accepted) || 0) + (Number(r.duplicates) || 0);
        const idsLote = new Set(lote.map((e) => e.event_id));
        const rech = new Set((Array.isArray(r.rejected) ? r.rejected : [])
          .map((x) => (x && typeof x === 'object' ? x.event_id : x)).filter((id) => idsLote.has(id)));
        // Accepted ones go by id, in batch order, skipping the rejected.
        const hechos = new Set(lote.filter((e) => !rech.has(e.event_id)).slice(0, done).map((e) => e.event_id));
        if (!hechos.size && !rech.size) break;
        const apartar = queue.filter((e) => rech.has(e.event_id));
        queue = queue.filter((e) => !hechos.has(e.event_id) && !rech.has(e.event_id));
        sent += hechos.size;
        if (apartar.length) {
          apartados.push(...apartar);
          await persistApartados();
        }
        await persist();
        // The chain is out of step with the gateway's: what follows waits for the next pass.
        if (rech.size) break;
      }
    } catch { /* retried at the next flush */ }
    return { sent, pending: queue.length };
  }

  return {
    load: () => enSerie(hacerLoad),
    persist,
    record: (o) => enSerie(() => hacerRecord(o)),
    flush() {
      if (!flushing) flushing = hacerFlush().finally(() => { flushing = null; });
      return flushing;
    },
    setDevice(id) { device = id || null; },
    entries(limit = 200) { return local.slice(-limit).reverse(); },
    get seq() { return seq; },
    get pending() { return queue.length; },
    get dropped() { return dropped; },
    get apartados() { return apartados.slice(); },
  };
}

// Checks a run of consecutive events: each hash covers its canonical text and the previous hash.
export async function verificarCadena(eventos, prevInicial = null) {
  let prev = prevInicial;
  let seqPrev = null;
  for (const ev of eventos) {
    if (ev.prev_hash !== prev) return { ok: false, seq: ev.seq, motivo: 'prev_hash' };
    if (seqPrev !== null && ev.seq !== seqPrev + 1) return { ok: false, seq: ev.seq, motivo: 'seq' };
    if ((await sha256Hex(canonical(ev) + (prev || ''))) !== ev.event_hash) return { ok: false, seq: ev.seq, motivo: 'hash' };
    prev = ev.event_hash;
    seqPrev = ev.seq;
  }
  return { ok: true };
}
