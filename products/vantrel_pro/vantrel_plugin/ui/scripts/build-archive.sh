#!/bin/sh
# Builds the page into <out>/dist and packs <out>/web-interface.zip and
# <out>/embedded_ui_archive.cpp. Run from the ui folder.
set -eu
out=$1
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
npx tsc --noEmit
npx vite build --logLevel warn --outDir "$out/dist" --emptyOutDir
node scripts/make-archive.mjs "$out/dist" "$out/web-interface.zip" "$out/embedded_ui_archive.cpp"
