import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { MARCAS, CASA, hayLogo, logoDe, coloresDe } from '../src/core/logos-apps.js';
import { logoDeFormato } from '../src/ui/chat/logos-formato.js';
import { SIMPLE_ICONS_VERSION } from '../src/core/logos-contornos.js';
import { ventana } from './ui-fixture.js';

const { doc } = ventana({ conIndex: false });

test('the brand table has the 19 keys with colours, and the outlines come from the pinned release', () => {
  assert.equal(Object.keys(MARCAS).length, 19);
  for (const [k, m] of Object.entries(MARCAS)) {
    assert.match(m.claro, /^#[0-9A-F]{6}$/, k);
    assert.match(m.oscuro, /^#[0-9A-F]{6}$/, k);
    for (const p of m.paths) assert.match(p.d, /^[MmLlHhVvCcSsQqTtAaZz0-9.,\s-]+$/, k);
  }
  const pkg = JSON.parse(readFileSync(new URL('../package.json', import.meta.url)));
  assert.equal(pkg.devDependencies['simple-icons'], SIMPLE_ICONS_VERSION);
  assert.equal(SIMPLE_ICONS_VERSION, '16.28.0');
});

test('a brand logo carries both colours and fills through the theme variable', () => {
  const svg = logoDe(doc, 'word', { px: 21 });
  assert.equal(svg.getAttribute('viewBox'), '0 0 24 24');
  assert.equal(svg.getAttribute('width'), '21');
  assert.equal(svg.getAttribute('height'), '21');
  assert.equal(svg.getAttribute('aria-hidden'), 'true');
  assert.equal(svg.getAttribute('focusable'), 'false');
  assert.equal(svg.style.getPropertyValue('--logo-claro'), '#2B579A');
  assert.equal(svg.style.getPropertyValue('--logo-oscuro'), '#6F98D7');
  for (const p of svg.querySelectorAll('path')) {
    assert.equal(p.style.getPropertyValue('fill'), 'var(--logo-c)');
    assert.equal(p.getAttribute('fill'), null, 'no fill attribute, where a variable would not resolve');
  }
  assert.equal(logoDe(doc, 'docker').getAttribute('width'), '18');
});

test('house glyphs are strokes in the text colour and have no brand colours', () => {
  for (const k of Object.keys(CASA)) {
    const svg = logoDe(doc, k);
    assert.ok(svg, k);
    for (const p of svg.querySelectorAll('path')) {
      assert.equal(p.getAttribute('fill'), 'none');
      assert.equal(p.getAttribute('stroke'), 'currentColor');
      assert.equal(p.getAttribute('stroke-width'), '1.7');
    }
  }
  assert.equal(coloresDe('taller'), null);
  assert.deepEqual(coloresDe('git'), { claro: '#C82C0F', oscuro: '#F26D54' });
});

test('unknown keys paint nothing', () => {
  for (const k of ['photoshop', '', null, undefined, 'constructor', '__proto__', '<svg onload=x>']) {
    assert.equal(hayLogo(k), false, String(k));
    assert.equal(logoDe(doc, k), null, String(k));
    assert.equal(coloresDe(k), null, String(k));
  }
});

test('the logo of a document format', () => {
  const clave = (f) => {
    const svg = logoDeFormato(doc, f);
    return svg.getAttribute('class').includes('logo-marca') ? svg.style.getPropertyValue('--logo-claro') : 'casa';
  };
  assert.equal(clave('.PPTX'), MARCAS.powerpoint.claro);
  assert.equal(clave('doc'), MARCAS.word.claro);
  assert.equal(clave('csv'), MARCAS.excel.claro);
  assert.equal(clave('pdf'), 'casa');
  assert.equal(clave(undefined), 'casa');
  assert.equal(logoDeFormato(doc, 'xlsx').getAttribute('width'), '17');
  assert.equal(logoDeFormato(null, 'xlsx'), null);
});
