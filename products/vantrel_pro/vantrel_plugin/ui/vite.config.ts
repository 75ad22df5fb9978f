/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import preact from '@preact/preset-vite';
import { writeParameterModule } from './scripts/gen-parameters.mjs';
import { fakeBootstrapSource } from './testing/fake-bootstrap-source.mjs';

// The page's parameter module comes from the C++ parameter table: written
// (when changed) before anything is served, bundled or tested.
writeParameterModule();

// `npm run dev` serves the page with the fake bootstrap and scripted device
// in front of it, so it can be worked on in an ordinary browser.
const fakeBootstrapInDev = {
  name: 'fake-bootstrap-in-dev',
  apply: 'serve' as const,
  transformIndexHtml: () => [
    {
      tag: 'script',
      children: fakeBootstrapSource(),
      injectTo: 'head-prepend' as const,
    },
  ],
};

// Asset names keep the patterns the plug-in's diagnostics know:
// assets/index-{hash}.js, assets/core-{hash}.js,
// assets/third-party-licenses-{hash}.js, assets/inter-latin-{weight}-normal-{hash}.woff2.
export default defineConfig({
  base: '/',
  plugins: [preact({ prefreshEnabled: false, devToolsEnabled: false }), fakeBootstrapInDev],
  build: {
    target: 'es2020',
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    rolldownOptions: {
      // A slow build is no fault: no table of callback timings in the build's output.
      checks: { bundlerTimings: false },
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    benchmark: { include: ['src/**/*.bench.ts'] },
  },
});
