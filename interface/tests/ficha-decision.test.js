process.env.TZ = 'America/Bogota';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  tarjetaDecision, faltantes, botonesResolucion, plantillaNota, avisoResolucion, TEXTO_RECHAZO,
  confirmarResolucion, cuerpoResolucion, pideSegundaPulsacion, armarConfirmacion, TEXTO_ESCRITURAS,
} from '../src/ui/casos/decision.js';
import { escapar } from '../src/comun/html.js';
import { SEMAFORO, indicador, fichaCompacta, heroPlazo, medidor, tableroInicial, resumenCierre } from '../src/ui/casos/ficha.js';
import { ventana } from './ui-fixture.js';

const MAL = '<script>alert("x")</script>&\'';
const SEGURO = escapar(MAL);

// Parses markup the way the surfaces will, so assertions read text, not strings of tags.
function dom(html) {
  const { doc } = ventana({ conIndex: false });
  const d = doc.createElement('div');
  d.innerHTML = html;
  return d;
}
const textos = (raiz, sel) => [...raiz.querySelectorAll(sel)].map((e) => e.textContent.trim());

test('escaping covers the five characters and empty values', () => {
  assert.equal(escapar(`<a href="x">'&'</a>`), '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;');
  assert.equal(escapar(null), '');
  assert.equal(escapar(undefined), '');
  assert.equal(escapar(0), '0');
});

test('hostile text from the gateway stays text in every card, sheet and summary', () => {
  const ind = { clave: MAL, valor: MAL, estado: MAL, datos: { dias: MAL, unidad: MAL, vencimiento: MAL, consumido_pct: 5 } };
  const ficha = {
    referencia: MAL, layout: MAL, campos: { tipo_recurso: MAL, municipio: MAL, cod_sgda: MAL, fecha_notificacion: MAL, dias_para_contestar: MAL },
    indicadores: [{ ...ind, clave: 'Términos' }, ind], senales: [{ titulo: MAL, porque: MAL, cita: MAL }],
    pretensiones: [{ pretension: MAL, area: MAL }], personas: [{ nombre: MAL, documento: MAL, rol: MAL }], faltantes: [MAL],
  };
  const compacta = { referencia: MAL, tipo: MAL, municipio: MAL, quien: MAL, nucleo: 2, hecho: MAL, terminos: ind, senales: [{ titulo: MAL, porque: MAL }], faltantes: [MAL] };
  const w = {
    step_key: MAL, title: MAL, reason: MAL, ficha: compacta, pending_writes: [MAL, { descripcion: MAL }, { tool: MAL }],
    evidencia: [{ step_key: MAL, texto: `- FALTA: ${MAL}`, note: MAL }], etiquetas: { confirmar: MAL },
  };
  const piezas = [
    tarjetaDecision(w), tarjetaDecision({ ...w, es_encargo: true }, { prefijo: MAL }), fichaCompacta(compacta, { titulo: MAL, rotulo: MAL }),
    tableroInicial({ ficha, narrativa: MAL }), heroPlazo(ind, ficha.campos), indicador(ind), medidor(ind),
    resumenCierre({ estado: MAL, narrativa: MAL, checklist: [{ estado: MAL, regla: MAL, nota: MAL, cita: MAL }],
      delta: [{ clave: MAL, antes: MAL, despues: MAL, estado: MAL }], ruta: [{ title: MAL, etiqueta: MAL, nota: MAL, error: MAL }] }),
  ];
  for (const html of piezas) {
    assert.ok(html.length > 0);
    assert.ok(!html.includes('<script'), html);
    assert.ok(!/="[^"]*"[^ >]*"/.test(html.replace(/&quot;/g, '')), 'no attribute is broken out of');
    const d = dom(html);
    assert.equal(d.querySelectorAll('script').length, 0);
    assert.ok(d.textContent.includes('<script>') || d.innerHTML.includes(SEGURO.slice(0, 10)), 'the text shows as text');
  }
});

test('resolve buttons follow the labels the gate declares', () => {
  const casos = [
    [{}, ['Confirmar', 'Pedir información', 'Rechazar']],
    [{ etiquetas: { confirmar: '  Aprobar ' } }, ['Aprobar', 'Rechazar']],
    [{ etiquetas: { confirmar: '   ' } }, ['Confirmar', 'Pedir información', 'Rechazar']],
    [{ etiquetas: { rechazar: 'Devolver', solicitar_informacion: 'Preguntar' } }, ['Preguntar', 'Devolver']],
  ];
  for (const [w, esperado] of casos) {
    const d = dom(botonesResolucion(w));
    assert.deepEqual(textos(d, 'button'), esperado);
    assert.ok([...d.querySelectorAll('button')].every((b) => b.classList.contains('proc-resolver')));
  }
  const d = dom(botonesResolucion({}));
  assert.deepEqual([...d.querySelectorAll('button')].map((b) => b.dataset.res), ['confirmar', 'solicitar_informacion', 'rechazar']);
  assert.ok(d.querySelector('[data-res="confirmar"]').classList.contains('primary'));
  assert.ok(d.querySelector('[data-res="rechazar"]').classList.contains('proc-peligro'));
});

test('missing items come from bullet lines of the evidence and make the note template', () => {
  const ev = [{ texto: 'hola\n- FALTA: Registro › estado › vigente\nFALTA:' }, { texto: '• falta: Padrón › afiliación\n* FALTA: Padrón › afiliación › EPS\n  Falta: suelta' }];
  const f = faltantes(ev);
  assert.deepEqual(f, ['Registro › estado › vigente', 'Padrón › afiliación', 'Padrón › afiliación › EPS', 'suelta']);
  assert.equal(plantillaNota(f), 'Registro › estado: \nPadrón › afiliación: \nsuelta: ');
  assert.equal(plantillaNota(['- FALTA: x'.slice(9), ' › ']), 'x: ');
});

test('the gate card: its parts in order, the note sized to what is missing', () => {
  const w = {
    title: 'Revisar', reason: 'r'.repeat(700), pending_writes: ['escribir A'],
    evidencia: [{ step_key: 'uno', texto: '- FALTA: A › b' }, { step_key: 'dos', texto: 'ok', note: 'mirado' }],
    ficha: { referencia: 'EXP-1', tipo: 'Tutela' },
  };
  const d = dom(tarjetaDecision(w, { prefijo: 'dec', cabecera: '<p class="cab">c</p>' }));
  assert.equal(d.querySelector('h3').textContent, '✋ Revisar');
  assert.ok(d.querySelector('.cab'));
  assert.ok(d.querySelector('.fc'), 'the compact sheet is shown');
  assert.equal(d.querySelector('.proc-razon').textContent.length, 600);
  assert.deepEqual(textos(d, '.proc-escrituras li'), ['escribir A']);
  assert.deepEqual([...d.querySelectorAll('details')].map((x) => x.open), [false, true], 'only the last evidence is open');
  assert.equal(d.querySelector('.proc-ev-nota').textContent, 'Nota: mirado');
  const nota = d.querySelector('#decNota');
  assert.equal(nota.getAttribute('rows'), '2');
  assert.equal(nota.getAttribute('maxlength'), '2000');
  assert.equal(nota.value, 'A › b: ');
  assert.equal(d.querySelector('label').textContent, 'Pega aquí lo que consultaste (una línea por dato)');
  const sin = dom(tarjetaDecision({ title: 'x', ficha: { referencia: 'E' } }, { contexto: false }));
  assert.equal(sin.querySelector('.fc'), null, 'the thread leaves the compact sheet out');
  assert.equal(sin.querySelector('label').textContent, 'Nota (en el desempate, tu nota ES la decisión)');
  assert.equal(sin.querySelector('#procNota').getAttribute('rows'), '2');
  const muchos = dom(tarjetaDecision({ title: 'x', evidencia: [{ texto: Array.from({ length: 12 }, (_, i) => `- FALTA: k${i}`).join('\n') }] }));
  assert.equal(muchos.querySelector('textarea').getAttribute('rows'), '8');
});

test('a device step never offers resolve buttons', () => {
  const casos = [
    [{ title: 'Bajar', es_encargo: true, reclamado: { por_mi: true, desde: '2026-03-02T15:07:00Z' } },
      'Tu equipo lo está ejecutando desde las 10:07. Lo ves avanzar en el chat; al terminar, el caso sigue solo.', true],
    [{ title: 'Bajar', es_encargo: true, reclamado: { por_mi: true } },
      'Tu equipo lo está ejecutando. Lo ves avanzar en el chat; al terminar, el caso sigue solo.', true],
    [{ title: 'Bajar', es_encargo: true, reclamado: { por_otro: true } },
      'Otro equipo lo tiene reservado y lo está ejecutando. No hace falta que hagas nada.', true],
    [{ title: 'Bajar', es_encargo: true }, 'Este paso se ejecuta en un equipo. Si te toca a ti, está en tu bandeja de Encargos.', false],
  ];
  for (const [w, frase, enCurso] of casos) {
    const d = dom(tarjetaDecision(w, { prefijo: 'hilo' }));
    assert.equal(d.querySelector('h3').textContent, '🖥 Bajar');
    assert.equal(d.querySelector('p').textContent, frase);
    assert.equal(d.querySelector('section').classList.contains('proc-en-curso'), enCurso);
    assert.equal(d.querySelectorAll('.proc-resolver').length, 0);
    assert.equal(Boolean(d.querySelector('#hiloReclamar')), !enCurso);
  }
});

test('resolution notices and the reject text', () => {
  assert.equal(avisoResolucion('confirmar'), 'Decisión enviada: el proceso continúa.');
  assert.equal(avisoResolucion('rechazar'), 'Proceso rechazado.');
  assert.equal(avisoResolucion('solicitar_informacion'), 'Se pidió más información.');
  assert.equal(TEXTO_RECHAZO, '¿Seguro? Rechazar cierra el proceso');
});

test('a confirmation is recorded as by dialog only when the question was on screen', async () => {
  const conEscrituras = { pending_writes: ['x'] };
  const casos = [
    // resolution, gate, biometric answer (undefined: none offered), second press, expected
    ['confirmar', {}, undefined, false, { ok: true, confirmadoCon: null }],
    ['solicitar_informacion', {}, undefined, false, { ok: true, confirmadoCon: null }],
    ['rechazar', {}, undefined, true, { ok: true, confirmadoCon: 'dialogo' }],
    ['confirmar', conEscrituras, undefined, false, { ok: false, confirmadoCon: null, armar: true }],
    ['confirmar', conEscrituras, undefined, true, { ok: true, confirmadoCon: 'dialogo' }],
    ['solicitar_informacion', conEscrituras, undefined, false, { ok: false, confirmadoCon: null, armar: true }],
    ['confirmar', conEscrituras, true, false, { ok: true, confirmadoCon: 'biometria' }],
    ['confirmar', conEscrituras, false, true, { ok: false, confirmadoCon: null }],
    // The prompt answered nothing: the question goes on screen first.
    ['confirmar', conEscrituras, null, false, { ok: false, confirmadoCon: null, armar: true }],
    ['confirmar', conEscrituras, null, true, { ok: true, confirmadoCon: 'dialogo' }],
    ['rechazar', {}, true, true, { ok: true, confirmadoCon: 'biometria' }],
  ];
  for (const [res, w, bio, confirmada, esperado] of casos) {
    const pedirBiometria = bio === undefined ? null : async () => bio;
    assert.deepEqual(await confirmarResolucion({ resolucion: res, compuerta: w, pedirBiometria, confirmada }), esperado, `${res} ${JSON.stringify(w)} ${bio} ${confirmada}`);
  }
  assert.deepEqual(cuerpoResolucion('confirmar', '  '), { resolution: 'confirmar', note: null });
  assert.deepEqual(cuerpoResolucion('rechazar', 'no', 'dialogo'), { resolution: 'rechazar', note: 'no', confirmado_con: 'dialogo' });
});

test('the two-press confirmation: what arms, what disarms, and the label of the armed button', () => {
  const conEscrituras = { pending_writes: ['x'], etiquetas: { confirmar: 'Aprobar y radicar' } };
  const casos = [
    // resolution, gate, biometric prompt, needs a second press
    ['rechazar', {}, false, true], ['rechazar', {}, true, true],
    ['confirmar', {}, false, false], ['confirmar', conEscrituras, false, true], ['confirmar', conEscrituras, true, false],
    ['solicitar_informacion', conEscrituras, false, true],
  ];
  for (const [res, w, biometria, esperado] of casos) assert.equal(pideSegundaPulsacion(res, w, { biometria }), esperado, `${res} ${biometria}`);
  const d = dom(`<div>${botonesResolucion(conEscrituras, 'confirmar')}</div>`);
  assert.deepEqual(textos(d, 'button'), [TEXTO_ESCRITURAS, 'Rechazar']);
  const estado = { armada: null };
  const boton = (r) => d.querySelector(`[data-res="${r}"]`);
  assert.equal(armarConfirmacion(estado, boton('rechazar'), conEscrituras, d), true);
  assert.equal(boton('rechazar').textContent, TEXTO_RECHAZO);
  assert.equal(armarConfirmacion(estado, boton('confirmar'), conEscrituras, d), true, 'switching arms the other one');
  assert.equal(boton('rechazar').textContent, 'Rechazar');
  assert.equal(estado.armada, 'confirmar');
  assert.equal(armarConfirmacion(estado, boton('confirmar'), conEscrituras, d), false, 'the second press goes ahead');
});

test('the compact sheet: drawn only with a reference, a type or a signal', () => {
  assert.equal(fichaCompacta({ municipio: 'Cali' }), '');
  assert.equal(fichaCompacta(null), '');
  const d = dom(fichaCompacta({
    referencia: 'EXP-9', municipio: 'Cali', quien: 'Ana', nucleo: 3, hecho: 'desplazamiento',
    terminos: { clave: 'Términos', valor: '3 días', estado: 'alerta' }, insumo: { clave: 'Insumo', valor: 'sí', estado: 'ok' },
    senales: [{ titulo: 'Menor', porque: 'edad 9' }], faltantes: ['cédula', 'EPS'],
  }, { rotulo: 'Así estaba' }));
  assert.equal(d.querySelector('section').getAttribute('aria-label'), 'El caso, de un vistazo');
  assert.equal(d.querySelector('.fc-rotulo').textContent, 'Así estaba');
  assert.equal(d.querySelector('.fc-cabeza').textContent, 'EXP-9 · Cali');
  assert.equal(d.querySelector('.fc-quien').textContent, '👤 Ana y 2 más · desplazamiento');
  assert.deepEqual(textos(d, '.fc-ind'), ['▲ Términos 3 días atención', '● Insumo sí al día']);
  assert.equal(d.querySelector('.fc-ind').getAttribute('title'), 'Términos: atención');
  assert.equal(d.querySelector('.fc-faltan').textContent, 'Sin dato en la Ficha: cédula, EPS');
  const solo = dom(fichaCompacta({ senales: [{ titulo: 't' }] }));
  assert.equal(solo.querySelector('.fc-cabeza').textContent, 'El caso, de un vistazo');
});

test('traffic lights carry glyph, word and title; unknown states read as informative', () => {
  assert.deepEqual(Object.keys(SEMAFORO), ['ok', 'alerta', 'falta', 'info']);
  const d = dom(indicador({ clave: 'K', valor: 'v', estado: 'raro' }) + medidor({ clave: 'M', valor: '7', estado: 'falta' }));
  assert.ok(d.querySelector('.fc-ind').classList.contains('fc-info'));
  assert.equal(d.querySelector('.fc-ind').textContent.trim(), '· K v informativo');
  assert.equal(d.querySelector('.tb-med').dataset.e, 'falta');
  assert.equal(d.querySelector('.tb-med b').textContent, '7');
});

test('the deadline hero', () => {
  const campos = { fecha_notificacion: '2025-03-07', dias_para_contestar: 10, vencimiento: '2025-03-21' };
  const casos = [
    [{ valor: '5 días' }, campos, ['5 días', 'Vence el 21/03/2025', 'notificado 07/03/2025 · plazo 10 días hábiles']],
    [{ valor: 'v' }, { vencimiento_desde: 'radicación', fecha_radicacion: '2025-01-02', dias_para_contestar: 15, plazo_en_habiles: false },
      ['v', 'contado desde la radicación (02/01/2025), sin fecha de notificación · plazo 15 días corridos']],
    [{ datos: { hoy: true, consumido_pct: 0, vencimiento: '2025-03-21' } }, {},
      ['Vence hoy', 'HOY vence hoy', 'Vence el 21/03/2025', '0 % del plazo consumido']],
    [{ datos: { vencido: true, dias: 4, unidad: 'hábiles' } }, {}, ['Fuera de término', '4 días hábiles de mora']],
    [{ datos: { dias: 6, unidad: 'hábiles', consumido_pct: 140 } }, {}, ['En términos', '6 días hábiles para responder', '140 % del plazo consumido']],
  ];
  for (const [t, k, esperado] of casos) assert.deepEqual(textos(dom(heroPlazo(t, k)), 'p'), esperado);
  assert.equal(heroPlazo(null, campos), '');
  assert.equal(dom(heroPlazo({ datos: { hoy: true, consumido_pct: 0 } }, {})).querySelector('.hp-lleno').dataset.pct, '2');
  assert.equal(dom(heroPlazo({ datos: { consumido_pct: 140 } }, {})).querySelector('.hp-lleno').dataset.pct, '100');
});

test('the case context at start: urgency, layout and detail', () => {
  const plazo = (estado, datos) => ({ clave: 'Términos', valor: 'x', estado, datos });
  const urgencias = [[[], 'sin'], [[plazo('falta')], 'sin'], [[plazo('alerta', { vencido: true })], 'vencido'],
    [[plazo('alerta', {})], 'critico'], [[plazo('ok', {})], 'ok']];
  for (const [indicadores, urg] of urgencias) {
    assert.equal(dom(tableroInicial({ campos: {}, indicadores })).querySelector('.tb').dataset.urg, urg);
  }
  assert.equal(tableroInicial({ referencia: 'sin campos' }), '');
  const d = {
    narrativa: 'Cinco líneas', layout: 'horizontal',
    ficha: {
      referencia: 'EXP-3', layout: 'vertical', campos: { tipo_recurso: 'Tutela', municipio: 'Pasto', cod_sgda: 'S-1' },
      indicadores: [plazo('ok', {}), { clave: 'Insumo', valor: 'completo', estado: 'ok' }],
      senales: [{ titulo: 'Riesgo', porque: 'edad', cita: '«72 años»' }],
      pretensiones: [{ pretension: 'Pago', area: 'Reparación' }, {}], personas: [{ nombre: 'Ana', rol: 'madre' }, {}],
      faltantes: ['EPS'],
    },
  };
  const t = dom(tableroInicial(d, { vivo: true }));
  const tb = t.querySelector('.tb');
  assert.equal(tb.dataset.layout, 'horizontal', 'the case outranks the sheet');
  assert.equal(tb.querySelector('summary').textContent, 'Contexto del caso (ahora) EXP-3');
  assert.deepEqual(textos(t, '.tb-chip'), ['Tutela', 'Pasto']);
  assert.deepEqual(textos(t, '.tb-med'), ['● Insumo completo al día'], 'the deadline is not repeated as a gauge');
  const det = t.querySelector('.tb-detalle');
  assert.equal(det.open, false, 'a horizontal layout folds the detail');
  assert.equal(det.querySelector('summary').textContent, 'Detalle · 2 pretensión(es) · núcleo de 2 · SGDA S-1');
  assert.deepEqual(textos(det, 'ol li'), ['Pago Reparación', '—']);
  assert.deepEqual(textos(det, 'ul li'), ['Ana sin documento · madre', '(sin nombre) sin documento']);
  assert.equal(t.querySelector('.tb-faltan').textContent, 'La Ficha no trae: EPS');
  const v = dom(tableroInicial({ campos: { cod_sgda: 'S-2' } }));
  assert.equal(v.querySelector('summary').textContent, 'Contexto del caso al arrancar');
  assert.equal(v.querySelector('.tb').dataset.layout, 'vertical');
  assert.equal(v.querySelector('.tb-detalle'), null);
  assert.equal(v.querySelector('.tb-sgda').textContent, 'Cod SGDA S-2');
});

test('the closing summary', () => {
  assert.equal(resumenCierre(null), '');
  const d = dom(resumenCierre({
    estado: 'vencido', narrativa: 'Se cerró.', cumplimiento: { cumple: 2, incumple: 1 },
    checklist: [{ estado: 'cumple', regla: 'R1' }, { estado: 'incumple', regla: 'R2', nota: 'n', cita: 'c' }, { regla: 'R3' }],
    delta: [{ clave: 'Términos', antes: '5', estado: 'alerta' }],
    ruta: [{ title: 'Leer', etiqueta: 'Aprobar', nota: 'bien' }, { title: 'Enviar', resolucion: 'confirmar', error: 'caído' }],
  }));
  assert.equal(d.querySelector('h3').textContent, 'Cierre del caso — Abandonado');
  assert.equal(d.querySelector('.rc-cumpl').textContent, 'Cumplimiento del lineamiento — 2 cumple(n) · 1 NO cumple(n):');
  assert.deepEqual(textos(d, '.rc-lista li'), ['✓ cumple R1', '✗ NO cumple R2 n c', '? sin datos R3']);
  assert.deepEqual(textos(d, 'tbody td'), ['Términos', '5', '—']);
  assert.ok(d.querySelectorAll('tbody td')[2].classList.contains('fc-alerta'));
  assert.equal(d.querySelector('.rc-ruta summary').textContent, 'Cómo se procesó (2 pasos)');
  assert.deepEqual(textos(d, '.rc-ruta li'), ['Leer · Aprobar «bien»', 'Enviar · confirmar caído']);
  assert.equal(dom(resumenCierre({ estado: 'otro' })).querySelector('h3').textContent, 'Cierre del caso — otro');
});

test('the one markup sink drops whatever could act, whatever got past the escaping', async () => {
  const { aNodos } = await import('../src/ui/comun/marcado.js');
  const { doc } = ventana({ conIndex: false });
  const d = doc.createElement('div');
  d.append(aNodos(doc, '<p onclick="x()" style="color:red" class="ok">a</p><script>x()</script><iframe srcdoc="x"></iframe>'
    + '<a href="javascript:x()">j</a><a href="https://e.com/">h</a><img src="data:image/png;base64,AA" onerror="x()"><img src="blob:zz">'
    + '<form action="https://e.com"><button formaction="javascript:x()">b</button></form><b title="&lt;i&gt;">t</b>'));
  assert.equal(d.querySelectorAll('script, iframe, form, [onclick], [onerror], [style]').length, 0);
  assert.equal(d.querySelector('p.ok').textContent, 'a');
  assert.deepEqual([...d.querySelectorAll('a')].map((a) => a.getAttribute('href')), [null, 'https://e.com/']);
  assert.deepEqual([...d.querySelectorAll('img')].map((i) => i.getAttribute('src')), ['data:image/png;base64,AA', null]);
  assert.equal(d.querySelector('b').getAttribute('title'), '<i>');
});
