#!/usr/bin/env bash
# Builds and runs every test: once optimised (Release), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (Debug); then runs each
# benchmark program once, briefly, so they keep building and running.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)

./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
ctest --test-dir build/release --output-on-failure -j "$jobs"

# The editor page: unit tests, then the built archive in headless Chromium.
ui=products/vantrel_pro/vantrel_plugin/ui
(cd "$ui" && npx vitest run && node browser-tests/run.mjs "$OLDPWD/build/release/products/vantrel_pro/vantrel_plugin/ui/dist")

./scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF
UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

if [ -d build/release/bench ]; then
  for b in build/release/bench/*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "bench smoke: $b"
    "$b" --benchmark_min_time=0.001 >/dev/null
  done
fi
echo "test: all passed"
