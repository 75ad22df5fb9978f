#!/usr/bin/env bash
# Builds and runs every test: once optimised (Release), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (Debug); runs each benchmark
# program once, briefly, so they keep building and running. The sanitizer
# tree builds beside the release tree's tests, and the page's tests and the
# benchmarks run beside the sanitizer tree's tests. At the end it prints the
# wall and CPU time of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

stage_report=()
run_t0=$(date +%s.%N)
# cpu_seconds <file>: the CPU seconds (user + system) that `times` wrote to
# <file>, summed. `times` writes the locale's decimal separator, so it runs in
# the C locale.
cpu_seconds() {
  LC_ALL=C awk '{ for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } }
                END { printf "%.1f", t }' "$1"
}
# Each stage runs in a shell of its own that writes, as it exits, the CPU time
# it and its children used: a stage's figure holds its own work only, even
# while a stage beside it runs.
times_dir=$(mktemp -d)
# stage <name> <command...>: runs one stage and records its wall and CPU time.
# A failing stage ends the run (set -e, as in the stage itself); the report at
# the exit records it as failed with the time it ran.
running_stage=""
stage() {
  running_stage=$1; shift
  stage_t0=$(date +%s.%N)
  (trap 'export LC_ALL=C; times >"$times_dir/$running_stage"' EXIT; "$@")
  record_stage ""
}
record_stage() {
  local t1 c
  t1=$(date +%s.%N)
  c=$(cpu_seconds "$times_dir/$running_stage" 2>/dev/null || echo 0)
  stage_report+=("$(LC_ALL=C awk -v n="$running_stage" -v t0="$stage_t0" -v t1="$t1" -v c="$c" \
    -v o="$1" 'BEGIN { printf "%-18s wall %7.1f s   cpu %8.1f s%s", n, t1 - t0, c, o }')")
  running_stage=""
}
# stage_beside <name> <niceness> <log> <command...>: starts a stage that runs
# beside the stages that follow, at the given niceness (19: only on the
# processors they leave idle); its output goes to <log>. finish_beside waits
# for it and records it (its output is shown if it failed). It runs in a
# session of its own, so an ended run stops it with all its children. The
# command is a program or a function of this script (exported with export -f).
beside_name=""
stage_beside() {
  beside_name=$1; local niceness=$2 log=$3; shift 3
  beside_log=$log
  beside_t0=$(date +%s.%N)
  setsid nice -n "$niceness" bash -c 'trap "export LC_ALL=C; times >\"\$0\"" EXIT; "$@"' "$times_dir/$beside_name" "$@" \
    >"$log" 2>&1 </dev/null &
  beside_pid=$!
}
finish_beside() {
  local status=0
  wait "$beside_pid" || status=$?
  running_stage=$beside_name stage_t0=$beside_t0
  beside_name=""
  if ((status)); then
    cat "$beside_log"
    record_stage "   FAILED (exit $status)"
    exit "$status"
  fi
  record_stage "   (beside others)"
}
print_report() {
  local status=$?
  [ -z "$running_stage" ] || record_stage "   FAILED (exit $status)"
  if [ -n "$beside_name" ]; then
    kill -- "-$beside_pid" 2>/dev/null || true
    wait "$beside_pid" 2>/dev/null || true
    running_stage=$beside_name stage_t0=$beside_t0
    record_stage "   STOPPED"
  fi
  rm -rf "$times_dir"
  ((${#stage_report[@]})) || return 0
  echo "stage timings ($jobs cores):"
  printf '  %s\n' "${stage_report[@]}"
  printf '  %s\n' "${stage_report[@]}" | LC_ALL=C awk -v t0="$run_t0" -v t1="$(date +%s.%N)" \
    '{ sub(/ +(FAILED|STOPPED|\(beside).*/, ""); c += $(NF-1) }
     END { printf "  %-18s wall %7.1f s   cpu %8.1f s (%.1f min)\n", "total", t1 - t0, c, c / 60 }'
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

# tests <tree>: runs a tree's tests, longest first. CTest orders them by the
# times it recorded in the tree's last run; a new tree starts from the times
# of a run on 8 cores kept in tests/ctest-costs/, so its longest tests never
# start last.
tests() {
  local record=$1/Testing/Temporary/CTestCostData.txt
  if [ ! -e "$record" ]; then
    mkdir -p "$(dirname "$record")"
    grep -v '^#' "tests/ctest-costs/$(basename "$1").txt" >"$record"
  fi
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}

stage "release build" ./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
# The sanitizer tree builds on the processors the release tree's tests leave
# idle.
stage_beside "sanitizer build" 19 build/sanitizer-build.log \
  ./scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF
stage "release tests" tests build/release
finish_beside

# The editor page: unit tests, then the built archive in headless Chromium.
page_tests() {
  local ui=products/vantrel_pro/vantrel_plugin/ui
  (cd "$ui" && npx vitest run && node browser-tests/run.mjs "$OLDPWD/build/release/products/vantrel_pro/vantrel_plugin/ui/dist")
}
bench_smoke() {
  [ -d build/release/bench ] || return 0
  for b in build/release/bench/*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    echo "bench smoke: $b"
    "$b" --benchmark_min_time=0.001 >/dev/null
  done
}
# The page's tests wait on a browser more than they compute, and the
# sanitizer tree's tests leave processors idle as their last, longest tests
# run: the two run side by side.
page_and_benchmarks() {
  set -euo pipefail
  page_tests
  bench_smoke
}
export -f page_tests bench_smoke page_and_benchmarks
stage_beside "page tests, bench" 0 build/page-tests.log page_and_benchmarks

export UBSAN_OPTIONS=print_stacktrace=1
stage "sanitizer tests" tests build/asan
finish_beside
echo "test: all passed"
