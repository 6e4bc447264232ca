// ESLint's rules for the page's code, with typescript-eslint's typed rules over the same
// settings TypeScript checks it with. Run by scripts/check-page, which says where the packages
// and those settings are.
import { createRequire } from 'node:module';

const require = createRequire(`${process.env.LARKSPIRE_NODE_MODULES}/`);
const js = require('@eslint/js');
const tseslint = require('typescript-eslint');

export default [
  { ignores: ['*.d.ts', 'eslint.config.js'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      parser: tseslint.parser,
      parserOptions: { project: process.env.LARKSPIRE_PAGE_TSCONFIG },
    },
    plugins: { '@typescript-eslint': tseslint.plugin },
    rules: {
      // TypeScript's checker knows the browser's names and ours.
      'no-undef': 'off',
      'no-var': 'error',
      'prefer-const': 'error',
      eqeqeq: 'error',
      // An empty catch hides a failure: what the page cannot do it reports to the app.
      'no-empty': ['error', { allowEmptyCatch: false }],
      'no-unused-vars': 'off',
      '@typescript-eslint/no-unused-vars': ['error', { args: 'all', caughtErrors: 'all' }],
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-misused-promises': 'error',
    },
  },
];
