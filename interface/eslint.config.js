// Lint of the interface: the recommended rules, browser globals for the page's modules and node
// globals for the tests and tools that run under node.
import js from '@eslint/js';
import globals from 'globals';

export default [
  { ignores: ['node_modules/**', 'src/core/logos-contornos.js'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.mjs'],
    languageOptions: { ecmaVersion: 2024, sourceType: 'module', globals: { ...globals.browser } },
  },
  {
    files: ['tests/**', 'tools/**', 'eslint.config.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];
