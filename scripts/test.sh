#!/usr/bin/env bash
# Builds and runs every test: once optimised (Release), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (Debug); then runs each
# benchmark program once, briefly, so they keep building and running.
# At the end it prints the wall and CPU time of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage_report=()
# cpu_seconds <var>: stores the CPU seconds (user + system) used so far by this
# shell and its finished children. `times` must run in this shell, not in a
# command substitution, to see the children; it writes the locale's decimal
# separator, so it runs in the C locale.
times_file=$(mktemp)
cpu_seconds() {
  local LC_ALL=C
  times >"$times_file"
  printf -v "$1" '%s' "$(awk '{ for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } }
                              END { printf "%.1f", t }' "$times_file")"
}
# stage <name> <command...>: runs one stage and records its wall and CPU time.
# A failing stage ends the run (set -e, as in the stage itself); the report at
# the exit records it as failed with the time it ran.
running_stage=""
stage() {
  running_stage=$1; shift
  stage_t0=$(date +%s.%N)
  cpu_seconds stage_c0
  "$@"
  record_stage ""
}
record_stage() {
  local t1 c1
  t1=$(date +%s.%N)
  cpu_seconds c1
  stage_report+=("$(LC_ALL=C awk -v n="$running_stage" -v t0="$stage_t0" -v t1="$t1" -v c0="$stage_c0" -v c1="$c1" \
    -v o="$1" 'BEGIN { printf "%-18s wall %7.1f s   cpu %8.1f s%s", n, t1 - t0, c1 - c0, o }')")
  running_stage=""
}
print_report() {
  local status=$?
  [ -z "$running_stage" ] || record_stage "   FAILED (exit $status)"
  rm -f "$times_file"
  ((${#stage_report[@]})) || return 0
  echo "stage timings ($jobs cores):"
  printf '  %s\n' "${stage_report[@]}"
  printf '  %s\n' "${stage_report[@]}" | LC_ALL=C awk '{ sub(/ +FAILED.*/, ""); w += $(NF-4); c += $(NF-1) }
    END { printf "  %-18s wall %7.1f s   cpu %8.1f s (%.1f min)\n", "total", w, c, c / 60 }'
}
trap print_report EXIT

stage setup ./scripts/setup.sh
source scripts/node_path.sh
stage format ./scripts/check_format.sh --all
# The editor page, checked like the C++: formatting (Prettier), types (tsc
# --noEmit, strict) and lint (ESLint with the TypeScript and hooks rules),
# all from the page's lock file. Caches under node_modules/.cache.
page_checks() {
  (cd products/vantrel_pro/vantrel_plugin/ui && npm run --silent check)
}
stage "page checks" page_checks

stage "release build" ./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
stage "release tests" ctest --test-dir build/release --output-on-failure -j "$jobs"

# The editor page: unit tests, then the built archive in headless Chromium.
page_tests() {
  local ui=products/vantrel_pro/vantrel_plugin/ui
  (cd "$ui" && npx vitest run && node browser-tests/run.mjs "$OLDPWD/build/release/products/vantrel_pro/vantrel_plugin/ui/dist")
}
stage "page tests" page_tests

stage "sanitizer build" ./scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF
export UBSAN_OPTIONS=print_stacktrace=1
stage "sanitizer tests" ctest --test-dir build/asan --output-on-failure -j "$jobs"

bench_smoke() {
  [ -d build/release/bench ] || return 0
  for b in build/release/bench/*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "bench smoke: $b"
    "$b" --benchmark_min_time=0.001 >/dev/null
  done
}
stage "benchmark smoke" bench_smoke
echo "test: all passed"
