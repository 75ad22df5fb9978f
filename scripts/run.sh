#!/usr/bin/env bash
# Builds the plug-in and the offline host (Release, nothing else), installs
# the plug-in where Linux CLAP hosts look for it and its VST3 bundle where
# Linux VST3 hosts look for it (one library, both faces), lists its
# parameters and renders the built-in test signal through it.
set -euo pipefail
cd "$(dirname "$0")/.."
# A signal to this script stops what it started (scripts/supervise.sh).
source scripts/supervise.sh
supervise_init
supervised ./scripts/setup.sh
source scripts/node_path.sh
supervised cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
supervised cmake --build build/release --target plugin_and_host ${VANTREL_BUILD_JOBS:+-j "$VANTREL_BUILD_JOBS"}
plugin=build/release/plugins/vantrel-pro.clap
host=build/release/bin/clap_host
if [ ! -f "$plugin" ]; then
  echo "run: the plug-in was not built" >&2
  exit 1
fi
echo "run: exported symbols of $plugin"
nm -D --defined-only "$plugin"
echo "run: loading $plugin in clap_host"
supervised "$host" describe "$plugin"

install_dir="${HOME}/.clap"
# The plug-in and the Win32 and WebView2 stand-ins it loads from its own
# folder, each copied beside the old one and renamed over it: a running host
# keeps the files it loaded.
supervised ./scripts/install.sh "$install_dir" "$plugin" build/release/plugins/libvantrel-win32.so \
  build/release/plugins/libvantrel-webview2.so
echo "run: installed $install_dir/vantrel-pro.clap"
# The same library as the VST3 bundle, with the stand-ins beside it.
bundle_binaries=vantrel-pro.vst3/Contents/x86_64-linux
supervised ./scripts/install.sh "$HOME/.vst3/$bundle_binaries" "build/release/plugins/$bundle_binaries/vantrel-pro.so" \
  "build/release/plugins/$bundle_binaries/libvantrel-win32.so" "build/release/plugins/$bundle_binaries/libvantrel-webview2.so"
echo "run: installed $HOME/.vst3/vantrel-pro.vst3"
supervised "$host" params "$install_dir/vantrel-pro.clap"

render_dir=build/release/render
mkdir -p "$render_dir"
echo "run: rendering the built-in test signal through the installed plug-in"
supervised "$host" render "$install_dir/vantrel-pro.clap" --output "$render_dir/vantrel-test-signal.wav" \
  --save-state "$render_dir/vantrel-state.bin"
echo "run: the plug-in's log is ${JELT_LOG_DIR:-${LOCALAPPDATA:-$HOME/AppData/Local}/Orlenby/Logs/Vantrel Pro}/Vantrel Pro Latest.log"
