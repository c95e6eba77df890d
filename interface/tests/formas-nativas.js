// The forms of the native commands' answers (not a test file itself), for every command an interface test
// stands in for. contrato-nativo.test.js holds each form against the real zova-invocar; the fake shell of
// the tests (ayuda.js) holds every stand-in answer against the same form, so a stand-in cannot answer what
// the real command never does. An answer the real command never gives, kept on purpose to show that the
// interface survives it, is wrapped in `fueraDeContrato`.
//
// A form is 'texto', 'booleano', 'entero' (a whole number), 'numero', 'nulo', 'objeto' (any object),
// 'cualquiera', or: {$una: [forms]} one of them; {$lista: form} a list of it; {$base64: n} standard base64
// text (of n bytes when n is a number); a plain object: exactly those members (those named in $opcionales
// may be absent; $abierto: true admits others).

export const una = (...formas) => ({ $una: formas });
export const lista = (forma) => ({ $lista: forma });
export const base64 = (bytes = null) => ({ $base64: bytes });
const o = (forma, { opcionales = [], abierto = false } = {}) => ({ ...forma, $opcionales: opcionales, $abierto: abierto });

const T = 'texto';
const B = 'booleano';
const E = 'entero';
const N = 'numero';
const NULO = 'nulo';
const textoONulo = una(T, NULO);

const ESCRITO = { bytes: E, path: T, respaldo: textoONulo };
const INFORME = {
  ok: B, path: T, bytes: E,
  conservado: {
    formato: T, base: T, membrete: T, portada: B, logo_pagina1: B, logo_origen: T, arte_contenido: T,
    hojas_intactas: lista(T), banners: E, impresion: B, medios_huerfanos: E, peso_bytes: E, problemas: lista(T),
  },
  aportado: { pedidos: E, escritos: E, faltantes: lista(T) },
  avisos: lista(T), respaldo: textoONulo,
};

export const FORMAS = Object.freeze({
  active_app_context: { app: T, title: T },
  agent_contract: { protocol: E, policy_schema: E, policy_keys: E, version: T },
  atencion_casos: NULO,
  base_asegurar: { origen: T, ruta: T },
  cache_get: textoONulo,
  cache_set: NULO,
  cierre_preferencia: T,
  clipboard_read: T,
  clipboard_write: NULO,
  daemon_status: { connected: B, instalado: B, revoked: B, device_id: textoONulo, updated_at: textoONulo, dev: B },
  device_key: base64(32),
  doc_ocr: una(
    { procedencia: T, text: T },
    { procedencia: T, paginas: E, text: T },
    { procedencia: T, paginas: E, pages: lista({ page: E, text: T }), text: T },
  ),
  doc_ocr_estado: { disponible: B, motor: textoONulo, idiomas: lista(T), detalle: textoONulo },
  fabricar_sobre: INFORME,
  fs_list: lista({ name: T, dir: B, size: E }),
  fs_move: NULO,
  fs_read: { b64: textoONulo, bytes: E, text: textoONulo, truncated: B },
  fs_remove: NULO,
  fs_stat: { dir: B, size: E },
  fs_write: ESCRITO,
  fs_write_b64: ESCRITO,
  git_exec: { op: T, output: T, note: T },
  hide_window: NULO,
  host_info: { platform: T, pretty_name: T, hostname: T, home: T, atajo_global: B },
  locale_info: { decimal: T, dia_primero: B, ejemplo_fecha: T, ejemplo_numero: T, miles: T },
  // One JSON-RPC reply line as text (empty for a message without an id).
  mcp_call: T,
  navegador_consultar: o({ cierre_confirmado: B, datos: 'cualquiera', ok: B, sesion_cerrada: T }, { opcionales: ['sesion'] }),
  notify_done: B,
  office_available: o({ apps: lista('cualquiera'), bridge: T }, { opcionales: ['reason'], abierto: true }),
  // What a Live Office operation answers depends on the operation (the stored script's own JSON).
  office_exec: 'cualquiera',
  ooxml_docx: INFORME,
  ooxml_pptx: INFORME,
  ooxml_xlsx: INFORME,
  ooxml_xlsx_leer: { filas: lista({ celdas: lista('objeto'), fila: E }), hoja: T, total_filas: E, truncado: B },
  open_external: NULO,
  policy_key_present: B,
  rag_aplicar_trozos: E,
  rag_borrar_espacio: NULO,
  rag_borrar_todo: NULO,
  rag_buscar: {
    fragmentos: lista({ chunk_id: T, file: T, ord: E, pagina_fin: una(E, NULO), pagina_ini: una(E, NULO), score: una(N, NULO), text: T }),
    total_local: E,
  },
  rag_desbloquear: NULO,
  rag_embed: base64(),
  rag_estado: lista({ bytes: E, carpeta: T, espacio: textoONulo, expira: textoONulo, servidor: T }),
  rag_guardar_archivo: E,
  rag_guardar_lease: NULO,
  rag_leer_archivo: una(base64(), NULO),
  rag_llave_nueva: base64(32),
  rag_olvidar_archivo: E,
  red_tipo: { tipo: textoONulo },
  secret_del: NULO,
  secret_get: textoONulo,
  secret_set: NULO,
  set_busy: NULO,
  shell_exec: { exit_code: E, stdout: T, stderr: T, truncated: B },
  sign_event: base64(64),
  vault_check: NULO,
  ventana_panel: o({ modo: T, aplicado: una(N, NULO) }, { opcionales: ['maximizada'] }),
  verify_policy: B,
  voz_cancelar: NULO,
  voz_estado: una({ listo: B, microfono: T }, { listo: B, motivo: T }),
  web_fetch: { ok: B, url: T, redirigido: B, titulo: textoONulo, tipo: T, texto: T, caracteres: E, truncado: B },
});

const tipoDe = (v) => (v === null ? 'nulo' : Array.isArray(v) ? 'lista' : typeof v);

// Null when `v` has the form, else a sentence naming where it departs from it.
export function desvio(v, forma, donde = 'respuesta') {
  if (typeof forma === 'string') {
    const ok = {
      texto: typeof v === 'string', booleano: typeof v === 'boolean', entero: Number.isInteger(v),
      numero: typeof v === 'number' && Number.isFinite(v), nulo: v === null,
      objeto: v !== null && typeof v === 'object' && !Array.isArray(v), cualquiera: v !== undefined,
    }[forma];
    if (ok === undefined) throw new Error('forma desconocida: ' + forma);
    return ok ? null : `${donde}: se esperaba ${forma} y llegó ${tipoDe(v)} (${JSON.stringify(v)?.slice(0, 80)})`;
  }
  if (forma.$una) {
    const motivos = forma.$una.map((f) => desvio(v, f, donde));
    return motivos.includes(null) ? null : motivos.join(' | ');
  }
  if (forma.$lista) {
    if (!Array.isArray(v)) return `${donde}: se esperaba una lista y llegó ${tipoDe(v)}`;
    for (let i = 0; i < v.length; i++) {
      const m = desvio(v[i], forma.$lista, `${donde}[${i}]`);
      if (m) return m;
    }
    return null;
  }
  if ('$base64' in forma) {
    if (typeof v !== 'string' || v.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(v)) return `${donde}: no es base64 (${JSON.stringify(v)})`;
    const n = Buffer.from(v, 'base64').length;
    return forma.$base64 === null || n === forma.$base64 ? null : `${donde}: base64 de ${n} bytes, se esperaban ${forma.$base64}`;
  }
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return `${donde}: se esperaba un objeto y llegó ${tipoDe(v)}`;
  const opcionales = forma.$opcionales || [];
  const miembros = Object.keys(forma).filter((k) => !k.startsWith('$'));
  for (const k of miembros) {
    if (!(k in v)) {
      if (opcionales.includes(k)) continue;
      return `${donde}: falta el miembro «${k}»`;
    }
    const m = desvio(v[k], forma[k], `${donde}.${k}`);
    if (m) return m;
  }
  if (!forma.$abierto) {
    const sobra = Object.keys(v).filter((k) => !miembros.includes(k) && !opcionales.includes(k));
    if (sobra.length) return `${donde}: el comando real no da ${sobra.map((k) => `«${k}»`).join(', ')}`;
  }
  return null;
}

// A stand-in answer the real command never gives, on purpose.
const MARCA = Symbol('fuera de contrato');
export const fueraDeContrato = (valor) => ({ [MARCA]: true, valor });
export const esFueraDeContrato = (v) => !!(v && typeof v === 'object' && v[MARCA] === true);
