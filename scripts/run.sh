#!/usr/bin/env bash
# Builds the plug-in (Release) and runs its main job.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
plugin=$(find build/release -name '*.clap' -type f | head -n 1)
if [ -z "$plugin" ]; then
  echo "run: the plug-in was not built" >&2
  exit 1
fi
echo "run: exported symbols of $plugin"
nm -D --defined-only "$plugin"
