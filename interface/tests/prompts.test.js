import { test } from 'node:test';
import assert from 'node:assert/strict';
import { systemPrompt, fechaLocal } from '../src/prompts/sistema.js';

test('fechaLocal in Spanish with two-digit hours', () => {
  assert.equal(fechaLocal(new Date(2026, 11, 14, 9, 5)), 'lunes 14 de diciembre de 2026, 09:05 hora local');
});

test('the prompt names the person, the device, the packs and the allowed folders in order', () => {
  const p = systemPrompt({ user: { email: 'ana@x' }, tenant: { name: 'Acme' }, osLabel: 'Debian — pc', capabilities: ['files', 'office'],
    home: '/home/ana', scopes: ['/home/ana/Documents', '/srv/otro'], clase: 'escritorio' });
  const lineas = p.split('\n');
  assert.ok(lineas[0].startsWith('Eres **ZOVA**, el agente de IA que vive en el computador de ana@x (Acme).'));
  assert.equal(lineas[1], 'EQUIPO: Debian — pc. CAPACIDADES HABILITADAS AHORA: files, office.');
  assert.ok(p.includes('CARPETAS AUTORIZADAS (rutas absolutas, úsalas TAL CUAL): /home/ana/Documents · /srv/otro'));
  assert.ok(p.includes('Office instalado detectado: NINGUNO'));
  assert.ok(p.endsWith('ESTILO: español, cercano y directo, frases cortas. Tablas markdown para datos enumerados.'));
});

test('the phone keeps only home folders and, without packs, gives the lockdown reason', () => {
  const p = systemPrompt({ clase: 'movil', capabilities: [], lockdown: 'politica_expirada', home: '/var/mobile', scopes: ['/var/mobile/Docs', 'C:/x'] });
  assert.ok(p.includes('vive en el teléfono de el usuario (su organización)'));
  assert.ok(p.includes('CAPACIDADES HABILITADAS AHORA: NINGUNA en este momento.'));
  assert.ok(p.includes('/var/mobile/Docs') && !p.includes('C:/x'));
  assert.ok(p.includes('politica_expirada'));
});

test('the example reference is a path under this desktop\'s home folder, never a drive letter', () => {
  for (const [home, esperado] of [['/home/ana', '/home/ana/Documentos/informe.docx'], [null, '~/Documentos/informe.docx']]) {
    const p = systemPrompt({ clase: 'escritorio', capabilities: [], home, scopes: [] });
    assert.ok(p.includes(`[[ref:${esperado}]]`), p);
    assert.doesNotMatch(p, /\b[A-Z]:\//);
  }
});
