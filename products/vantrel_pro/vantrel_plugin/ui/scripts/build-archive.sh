#!/bin/sh
# Builds the page into <out>/dist and packs it, with the user guide files
# listed in <help manifest> under help/, into <out>/web-interface.zip and
# <out>/embedded_ui_archive.cpp. Run from the ui folder.
#
# <out>/page_assets.cpp names the page's script files for the page error reports.
#
# npm, npx and vite run on <node>: its folder comes first on PATH.
#
# usage: build-archive.sh <node> <out> <help manifest>
set -eu
node=$1
out=$2
help_manifest=$3
PATH="$(dirname "$node"):$PATH"
export PATH
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
# vite writes the parameter module from the C++ table (vite.config.ts) and
# bundles; types, lint and formatting are the page checks' (npm run check,
# the test command's first stage), so the two builds do not check them again.
npx vite build --logLevel warn --outDir "$out/dist" --emptyOutDir
"$node" scripts/make-archive.mjs "$out/dist" "$help_manifest" "$out/web-interface.zip" "$out/embedded_ui_archive.cpp" \
  "$out/page_assets.cpp"
