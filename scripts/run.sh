#!/usr/bin/env bash
# Builds the plug-in (Release) and runs its main job.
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
