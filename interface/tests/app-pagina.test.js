// The window's document evaluates the composition root by itself: outside the native shell (a development
// browser) it boots to the login screen with the default server and the development-mode warning.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { ventana } from './ui-fixture.js';
import { quitarShell } from './ayuda.js';
import { DEFAULT_BASE } from '../src/app.js';

const GLOBALES = ['window', 'document', 'localStorage'];
const previos = Object.fromEntries(GLOBALES.map((g) => [g, Object.getOwnPropertyDescriptor(globalThis, g)]));
let ventanaAbierta = null;
after(async () => {
  // The page's own timers (animations) live until its window closes.
  await ventanaAbierta?.happyDOM?.close?.();
  for (const g of GLOBALES) {
    if (previos[g]) Object.defineProperty(globalThis, g, previos[g]);
    else delete globalThis[g];
  }
});

test('evaluating the root module in the page boots it without a shell', async () => {
  quitarShell();
  const { win, doc } = ventana();
  ventanaAbierta = win;
  for (const [g, v] of [['window', win], ['document', doc], ['localStorage', win.localStorage]]) {
    Object.defineProperty(globalThis, g, { value: v, configurable: true, writable: true });
  }
  await import('../src/app.js?pagina');
  const fin = Date.now() + 3000;
  while (doc.getElementById('login').hidden && Date.now() < fin) await new Promise((r) => setTimeout(r, 5));
  assert.ok(!doc.getElementById('login').hidden);
  assert.ok(doc.getElementById('main').hidden && doc.getElementById('shell').hidden);
  assert.equal(doc.getElementById('baseUrl').value, DEFAULT_BASE);
  assert.equal(doc.getElementById('status').textContent, 'Modo desarrollo: los tokens no están en la bóveda del sistema');
});
