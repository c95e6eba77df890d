import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createSSEParser, SSE_DONE, mergeToolCalls, createTurnAccumulator, splitRefs, claseValida, resultadoNormal,
  toolResultForModel, sanitizeMessages, targetOf, sinSecretos, textosSecretos, enmascarar,
} from '../src/core/protocol.js';
import { miembroCrudo, textoFirmable } from '../src/core/json-crudo.js';
import { existeEnEsteCuerpo, nombreDelCuerpo, appDeClase } from '../src/core/cuerpo.js';

const enc = (s) => new TextEncoder().encode(s);

test('an event split inside its JSON comes out once the blank line arrives', () => {
  const p = createSSEParser();
  assert.deepEqual(p.push('data: {"type":"del'), []);
  assert.deepEqual(p.push('ta","text":"hola"}\n'), []);
  assert.deepEqual(p.push('\n'), [{ type: 'delta', text: 'hola' }]);
});

test('a character split across byte chunks is decoded whole', () => {
  const b = enc('data: {"t":"ñandú €"}\n\n');
  const corte = b.indexOf(0xc3) + 1; // inside the two bytes of ñ
  const p = createSSEParser();
  const a = p.push(b.subarray(0, corte));
  const e = b.indexOf(0xe2) + 2; // inside the three bytes of €
  const c = p.push(b.subarray(corte, e));
  const d = p.push(b.subarray(e));
  assert.deepEqual([...a, ...c, ...d], [{ t: 'ñandú €' }]);
});

test('CRLF line ends, including a CR and its LF in different chunks', () => {
  const p = createSSEParser();
  const out = [...p.push('data: {"a":1}\r\n\r'), ...p.push('\ndata: [DONE]\r\n\r\n')];
  assert.deepEqual(out, [{ a: 1 }, SSE_DONE]);
});

test('multi-line data fields are joined; event-name blocks and comments are skipped', () => {
  const p = createSSEParser();
  const out = p.push('data: {"a":\ndata: 2}\n\nevent: ping\ndata: {"x":1}\n\n: comentario\n\ndata: no-json\n\ndata: {"b":3}\n\n');
  assert.deepEqual(out, [{ a: 2 }, { b: 3 }]);
});

test('end() takes a last whole block without its blank line and drops a cut one', () => {
  const p = createSSEParser();
  p.push('data: {"a":1}');
  assert.deepEqual(p.end(), [{ a: 1 }]);
  const q = createSSEParser();
  q.push('data: {"a":');
  assert.deepEqual(q.end(), []);
});

test('tool-call deltas with the same index merge into one call', () => {
  const l = mergeToolCalls([], [{ index: 0, id: 'c1', function: { name: 'leer_' } }]);
  mergeToolCalls(l, [{ index: 0, function: { name: 'archivo', arguments: '{"p":1}' } }]);
  assert.deepEqual(l, [{ id: 'c1', type: 'function', function: { name: 'leer_archivo', arguments: '{"p":1}' } }]);
});

test('the accumulator gives null content with tool calls and throws stream errors', () => {
  const a = createTurnAccumulator();
  a.feed({ choices: [{ delta: { tool_calls: [{ index: 1, id: 'x', function: { name: 'n', arguments: '{}' } }] } }] });
  assert.deepEqual(a.message, { role: 'assistant', content: null, tool_calls: [{ id: 'x', type: 'function', function: { name: 'n', arguments: '{}' } }] });
  assert.throws(() => a.feed({ error: {} }), { message: 'Error en el streaming.' });
});

test('splitRefs', () => {
  assert.deepEqual(splitRefs(''), []);
  assert.deepEqual(splitRefs('ver [[ref:/a/b.txt]] y [[ref:x]]'), [{ text: 'ver ' }, { ref: '/a/b.txt' }, { text: ' y ' }, { ref: 'x' }]);
  assert.deepEqual(splitRefs('[[ref:]] [[ref:a]b]]'), [{ text: '[[ref:]] [[ref:a]b]]' }]);
});

test('failure classes outside the closed list become environment', () => {
  for (const [c, e] of [['timeout', 'environment'], [undefined, 'environment'], ['not_found', 'not_found'], ['user_abort', 'user_abort']]) {
    assert.equal(claseValida(c), e);
  }
});

test('every tool result carries ok, and a result with an error is never a success', () => {
  const casos = [
    [undefined, { ok: true }], [null, { ok: true }], ['texto', { ok: true, resultado: 'texto' }],
    [{ data: 1 }, { ok: true, data: 1 }], [{ error: 'x' }, { error: 'x', ok: false }],
    [{ ok: false }, { ok: false, error: 'Falló' }], [{ ok: 0, error: 'y' }, { ok: false, error: 'y' }],
  ];
  for (const [r, e] of casos) assert.deepEqual(resultadoNormal(r), e);
});

test('results for the model lose their private keys and are cut to 8000 characters', () => {
  const r = toolResultForModel({ ok: true, _undo: 'secreto', t: 'x'.repeat(20000) });
  assert.equal(r.length, 8000);
  assert.ok(!r.includes('_undo'));
  assert.equal(toolResultForModel(undefined), '{"ok":true}');
});

test('sanitizeMessages drops empty assistant messages and trims members', () => {
  const out = sanitizeMessages([
    { role: 'user', content: 'a' }, { role: 'assistant', content: '  ' }, { role: 'assistant', content: null, tool_calls: [{ id: 1 }] },
    { role: 'assistant', content: 'hola', tool_calls: [] },
  ]);
  assert.deepEqual(out, [{ role: 'user', content: 'a' }, { role: 'assistant', tool_calls: [{ id: 1 }] }, { role: 'assistant', content: 'hola' }]);
});

test('targetOf takes the first non-blank candidate, trimmed and cut', () => {
  assert.equal(targetOf({ path: '  /a/b  ', url: 'u' }), '/a/b');
  assert.equal(targetOf({ path: '   ', url: 'u' }), 'u');
  assert.equal(targetOf({ query: 'q'.repeat(400) }).length, 300);
  assert.equal(targetOf({ credencial: 'x' }), null);
});

test('secrets are hidden in copies and masked in texts', () => {
  const args = { receta: 'sii', credencial: { usuario: 'ana', password: 'S3creta!' }, token: 'tok-123456' };
  assert.deepEqual(sinSecretos(args), { receta: 'sii', credencial: '[oculto]', token: '[oculto]' });
  const s = textosSecretos(args);
  assert.equal(enmascarar('falló con S3creta! y tok-123456', s), 'falló con [oculto] y [oculto]');
});

test('raw member scanner keeps the exact source text', () => {
  const t = '{"policy" : {"version":1.0,"n":-0,"big":12345678901234567890,"s":"a\\"}"} , "signature":"c2ln","cert":"{\\"firma\\":\\"x\\"}","nada":null}';
  assert.equal(miembroCrudo(t, 'policy'), '{"version":1.0,"n":-0,"big":12345678901234567890,"s":"a\\"}"}');
  assert.equal(textoFirmable(t, 'cert'), '{"firma":"x"}');
  assert.equal(textoFirmable(t, 'nada'), null);
  assert.equal(textoFirmable(t, 'falta'), null);
  assert.equal(miembroCrudo('{"a":1,"a":2}', 'a'), null); // ambiguous: never handed on
  assert.equal(miembroCrudo('no json', 'a'), null);
  assert.equal(miembroCrudo('[1]', 'a'), null);
});

test('bodies', () => {
  const casos = [
    ['movil', 'terminal', false], ['movil', 'office.live', false], ['movil', 'office', true], ['movil', 'office.addins', false],
    ['movil', 'git.status', false], ['escritorio', 'terminal', true], ['otro', 'terminal', true], ['movil', 'files.read', true],
  ];
  for (const [c, p, e] of casos) assert.equal(existeEnEsteCuerpo(c, p), e, `${c} ${p}`);
  assert.equal(nombreDelCuerpo('movil'), 'teléfono');
  assert.equal(nombreDelCuerpo('x'), 'computador');
  assert.equal(appDeClase('movil'), 'movil');
  assert.equal(appDeClase('escritorio'), 'desktop');
});
