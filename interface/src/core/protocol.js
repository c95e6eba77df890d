// Pure streaming pieces and tool-result rules shared by the gateway client, the agent and the mission.
// No document access: everything here runs in Node as it runs in the web view.

export const RISK = Object.freeze({
  SAFE: 'safe', OVERWRITE: 'overwrite', DESTRUCTIVE: 'destructive', OUTBOUND: 'outbound', SENSITIVE: 'sensitive',
});
export const RISK_TITLE = Object.freeze({
  overwrite: 'Va a sobrescribir contenido existente',
  destructive: 'Acción destructiva (borra contenido)',
  outbound: 'Va a publicar o enviar contenido',
  sensitive: 'Acción sensible',
});
export const DANGEROUS = new Set(['destructive', 'outbound', 'sensitive']);
export const TITULO_CONFIRMAR = 'Confirmar acción';
export const tituloDeRiesgo = (risk) => RISK_TITLE[risk] || TITULO_CONFIRMAR;

export const ERROR_CLASSES = Object.freeze(['transient', 'environment', 'permission', 'not_found', 'user_abort']);
// The gateway applies the same reduction on its side.
export function claseValida(c) {
  return ERROR_CLASSES.includes(c) ? c : 'environment';
}

export function esObjetoPlano(v) {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

// Keys beginning with "_" never leave the device.
export function sinPrivadas(r) {
  if (!esObjetoPlano(r)) return r;
  const out = {};
  for (const k of Object.keys(r)) if (!k.startsWith('_')) out[k] = r[k];
  return out;
}

// Every tool result carries a boolean `ok`, so a failure can never be counted as a success.
export function resultadoNormal(r) {
  if (r === undefined || r === null) return { ok: true };
  if (!esObjetoPlano(r)) return { ok: true, resultado: r };
  if (r.ok === true || r.ok === false) {
    if (r.ok === false && (typeof r.error !== 'string' || !r.error)) return { ...r, error: r.error ? String(r.error) : 'Falló' };
    return r;
  }
  if ('ok' in r) return { ...r, ok: !!r.ok, ...(!r.ok && !r.error ? { error: 'Falló' } : {}) };
  if (r.error) return { ...r, ok: false, error: String(r.error) };
  return { ok: true, ...r };
}

export const MAX_RESULTADO_MODELO = 8000;
export function toolResultForModel(r) {
  const v = r === undefined || r === null ? { ok: true } : sinPrivadas(r);
  return JSON.stringify(v).slice(0, MAX_RESULTADO_MODELO);
}

export const SSE_DONE = Object.freeze({ type: '[DONE]', done: true });

// Server-Sent Events reader. Blocks end at a blank line; CRLF and lone CR line ends are accepted;
// several "data:" lines of one block are joined with line feeds. Bytes may be pushed as they come:
// a character split across two chunks is decoded once both halves are in.
export function createSSEParser() {
  let buf = '';
  const dec = new TextDecoder('utf-8');
  function bloque(b) {
    const t = b.trim();
    if (!t.startsWith('data:')) return null; // event-name lines, comments, ids
    const datos = [];
    for (const linea of t.split('\n')) {
      if (!linea.startsWith('data:')) continue;
      let v = linea.slice(5);
      if (v.startsWith(' ')) v = v.slice(1);
      datos.push(v);
    }
    const d = datos.join('\n').trim();
    if (d === '[DONE]') return SSE_DONE;
    try {
      return JSON.parse(d);
    } catch {
      return null;
    }
  }
  function sacar(final) {
    // A CR at the very end may be the first half of a CRLF still in flight.
    buf = buf.replace(/\r\n/g, '\n');
    buf = final ? buf.replace(/\r/g, '\n') : buf.replace(/\r(?!$)/g, '\n');
    const out = [];
    let i;
    while ((i = buf.indexOf('\n\n')) >= 0) {
      const b = buf.slice(0, i);
      buf = buf.slice(i + 2);
      const ev = bloque(b);
      if (ev !== null) out.push(ev);
    }
    return out;
  }
  return {
    push(chunk) {
      buf += typeof chunk === 'string' ? chunk : dec.decode(chunk, { stream: true });
      return sacar(false);
    },
    // End of the body: a last block without its blank line still counts when it is whole.
    end() {
      buf += dec.decode();
      const out = sacar(true);
      const resto = buf;
      buf = '';
      if (resto.trim()) {
        const ev = bloque(resto);
        if (ev !== null) out.push(ev);
      }
      return out;
    },
  };
}

export function mergeToolCalls(lista, deltas) {
  for (const d of deltas || []) {
    const idx = typeof d.index === 'number' ? d.index : 0;
    if (!lista[idx]) lista[idx] = { id: '', type: 'function', function: { name: '', arguments: '' } };
    const e = lista[idx];
    if (d.id) e.id = d.id;
    if (d.type) e.type = d.type;
    if (d.function) {
      if (typeof d.function.name === 'string') e.function.name += d.function.name;
      if (typeof d.function.arguments === 'string') e.function.arguments += d.function.arguments;
    }
  }
  return lista;
}

export function createTurnAccumulator() {
  let content = '';
  const calls = [];
  return {
    feed(chunk) {
      if (chunk && chunk.error) throw new Error((chunk.error && chunk.error.message) || 'Error en el streaming.');
      const c = chunk && Array.isArray(chunk.choices) ? chunk.choices[0] : null;
      if (!c) return null;
      const d = c.delta || {};
      if (d.tool_calls) mergeToolCalls(calls, d.tool_calls);
      if (typeof d.content === 'string' && d.content) {
        content += d.content;
        return d.content;
      }
      return null;
    },
    get content() { return content; },
    get message() {
      const tc = calls.filter(Boolean);
      const m = { role: 'assistant', content: tc.length && !content ? null : content };
      if (tc.length) m.tool_calls = tc;
      return m;
    },
  };
}

// The provider rejects an assistant message with neither content nor tool calls.
export function sanitizeMessages(msgs) {
  const out = [];
  for (const m of msgs) {
    if (m.role !== 'assistant') { out.push(m); continue; }
    const tc = Array.isArray(m.tool_calls) && m.tool_calls.length ? m.tool_calls : null;
    const tiene = typeof m.content === 'string' && m.content.trim() !== '';
    if (!tc && !tiene) continue;
    const k = { role: 'assistant' };
    if (tiene) k.content = m.content;
    if (tc) k.tool_calls = tc;
    out.push(k);
  }
  return out;
}

export function estimateTokens(msgs) {
  let n = 0;
  for (const m of msgs) {
    if (typeof m.content === 'string') n += m.content.length;
    if (m.tool_calls) n += JSON.stringify(m.tool_calls).length;
  }
  return Math.ceil(n / 3.5);
}

export function splitRefs(texto) {
  const out = [];
  const s = String(texto ?? '');
  const re = /\[\[ref:([^\]]+)\]\]/g;
  let ultimo = 0;
  let m;
  while ((m = re.exec(s)) !== null) {
    if (m.index > ultimo) out.push({ text: s.slice(ultimo, m.index) });
    out.push({ ref: m[1] });
    ultimo = m.index + m[0].length;
  }
  if (ultimo < s.length) out.push({ text: s.slice(ultimo) });
  return out;
}

// The target of an action, as the gateway computes it too.
export function targetOf(args) {
  if (!esObjetoPlano(args)) return null;
  for (const k of ['path', 'file', 'target', 'url', 'query', 'app', 'to']) {
    const v = args[k];
    if (typeof v === 'string' && v.trim()) return v.trim().slice(0, 300);
  }
  return null;
}

// Names of members that hold a secret (portal credentials, tokens, passwords).
const SECRETO = /^(credencial|credential|credentials|password|contrasena|contraseña|clave_secreta|secret|token|access_token|refresh_token|preauth_token|otp_token|api_key|authorization)$/i;
export const esNombreSecreto = (k) => SECRETO.test(k);

// Copy for anything shown, narrated or logged: secret members hidden at any depth, and their texts
// masked wherever else they appear in the same value.
export function sinSecretos(v, secretos = textosSecretos(v), prof = 0, porNombre = true) {
  if (prof > 20) return null;
  if (typeof v === 'string') return enmascarar(v, secretos);
  if (Array.isArray(v)) return v.map((x) => sinSecretos(x, secretos, prof + 1, porNombre));
  if (!esObjetoPlano(v)) return v;
  const out = {};
  for (const k of Object.keys(v)) out[k] = porNombre && esNombreSecreto(k) ? '[oculto]' : sinSecretos(v[k], secretos, prof + 1, porNombre);
  return out;
}

// Only the given secret texts masked, members kept: for tool results, whose shape is the tool's own.
export const textosMascarados = (v, secretos) => (secretos && secretos.length ? sinSecretos(v, secretos, 0, false) : v);

// Secret texts of a call's arguments, so they can be masked wherever a message might echo them.
export function textosSecretos(v, out = [], prof = 0) {
  if (prof > 20) return out;
  if (Array.isArray(v)) { for (const x of v) textosSecretos(x, out, prof + 1); return out; }
  if (!esObjetoPlano(v)) return out;
  for (const k of Object.keys(v)) {
    const x = v[k];
    if (esNombreSecreto(k)) {
      if (typeof x === 'string' && x.length >= 4) out.push(x);
      else if (x && typeof x === 'object') {
        for (const s of Object.values(x)) if (typeof s === 'string' && s.length >= 4) out.push(s);
      }
    } else textosSecretos(x, out, prof + 1);
  }
  return out;
}

export function enmascarar(texto, secretos) {
  if (typeof texto !== 'string' || !secretos || !secretos.length) return texto;
  let t = texto;
  for (const s of secretos) t = t.split(s).join('[oculto]');
  return t;
}
