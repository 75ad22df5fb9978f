#!/usr/bin/env bash
# Builds the plug-in (Release), installs it where Linux CLAP hosts look for
# it, and renders the built-in test signal through it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
plugin=build/release/plugins/vantrel-pro.clap
if [ ! -f "$plugin" ]; then
  echo "run: the plug-in was not built" >&2
  exit 1
fi
echo "run: exported symbols of $plugin"
nm -D --defined-only "$plugin"
echo "run: loading $plugin in clap_host"
./build/release/bin/clap_host describe "$plugin"

install_dir="${HOME}/.clap"
mkdir -p "$install_dir"
cp -f "$plugin" "$install_dir/vantrel-pro.clap"
echo "run: installed $install_dir/vantrel-pro.clap"

output=build/release/render/vantrel-test-signal.wav
mkdir -p "$(dirname "$output")"
echo "run: rendering the built-in test signal through the installed plug-in"
./build/release/bin/clap_host render "$install_dir/vantrel-pro.clap" --output "$output" \
  --save-state build/release/render/vantrel-state.bin
