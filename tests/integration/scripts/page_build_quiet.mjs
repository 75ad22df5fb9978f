// The page build as scripts/run.sh shows it (products/.../ui/scripts/build-archive.sh:
// vite build --logLevel warn) prints nothing when it is merely slow. Here a
// plug-in holds the build up for 3 s, as a cold or busy machine does; the
// bundler would then print its table of callback timings.
// usage: node page_build_quiet.mjs <ui folder> <output folder>
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';

const [ui, outDir] = process.argv.slice(2);
process.chdir(ui);
const vite = await import(pathToFileURL(createRequire(`${ui}/package.json`).resolve('vite')).href);
const holdUp = {
  name: 'hold-up',
  buildStart() {
    const end = Date.now() + 3000;
    while (Date.now() < end);
  },
};
await vite.build({
  configFile: 'vite.config.ts',
  logLevel: 'warn',
  plugins: [holdUp],
  build: { outDir, emptyOutDir: true },
});
