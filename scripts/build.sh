#!/usr/bin/env bash
# build.sh <preset-dir> [cmake options...]: configures and builds one tree.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/node_path.sh
dir=$1; shift
source scripts/supervise.sh
supervise_init
supervised cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
supervised cmake --build "$dir" ${VANTREL_BUILD_JOBS:+-j "$VANTREL_BUILD_JOBS"}
