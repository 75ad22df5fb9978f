// The page's lint rules: ESLint's and TypeScript's recommended sets and the
// two rules of hooks. Formatting is Prettier's job, types are tsc's.
import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import reactHooks from 'eslint-plugin-react-hooks';
import tseslint from 'typescript-eslint';

export default defineConfig(
  { ignores: ['dist/', 'node_modules/', 'src/generated/'] },
  {
    files: ['src/**/*.{ts,tsx}', 'vite.config.ts'],
    extends: [js.configs.recommended, tseslint.configs.recommended],
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      // usePacedMeter's deps are checked against its setup like an effect's.
      'react-hooks/exhaustive-deps': ['error', { additionalHooks: '^usePacedMeter$' }],
    },
  },
);
