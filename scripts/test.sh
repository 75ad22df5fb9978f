#!/usr/bin/env bash
# Builds and runs every test: once optimised (Release, g++), once under
# AddressSanitizer and UndefinedBehaviorSanitizer (Debug, clang: each run
# builds and tests the code with both compilers), and the Windows tree's
# under wine64 (cross-built with mingw-w64); runs each benchmark
# program once, briefly, so they keep building and running. The sanitizer
# tree builds beside the release tree's tests, and the page's tests and the
# benchmarks run beside the sanitizer tree's tests. At the end it prints the
# wall and CPU time of every stage.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
export jobs

run_t0=$(date +%s.%N)
source scripts/supervise.sh
# cpu_seconds <file>: the CPU seconds (user + system) that `times` wrote to
# <file>, summed. `times` writes the locale's decimal separator, so it runs in
# the C locale.
cpu_seconds() {
  LC_ALL=C awk '/m.*s/ { for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } }
                END { printf "%.1f", t }' "$1"
}
# Each stage runs in a shell of its own that writes, as it exits, the CPU time
# it and its children used and the time it ended: a stage's figures hold its
# own work only, even while a stage beside it runs. The shell waits for its
# command even after a signal, so a stopped command's time is counted. Stages
# run in this script's process group, so what reaches the group (Ctrl+C,
# Ctrl+Z, a runner's signals) reaches them; a signal to this script alone
# stops them (scripts/supervise.sh). Whatever a stage left running when it
# ended is stopped then.
times_dir=$(mktemp -d)
# stage_main <times file> <command...>: the stage's shell. It adopts what its
# command leaves running (a child subreaper, where Python is there to make it
# one), and stops that at its end.
stage_main() {
  stage_times=$1
  shift
  unset VANTREL_SUPERVISOR
  trap 'supervised_stop_under $$; export LC_ALL=C; { times; date +%s.%N; } >"$stage_times"' EXIT
  trap : HUP INT QUIT PIPE ALRM TERM USR1 USR2 XCPU XFSZ VTALRM PROF
  set -euo pipefail
  "$@"
}
export -f stage_main supervised_stop_under stop_processes processes_under
export supervise_grace supervise_outer_grace
# Python's start-up ignores SIGPIPE and SIGXFSZ; the stage has them back.
subreaper=(python3 -c 'import ctypes, os, signal, sys
ctypes.CDLL(None).prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
for s in (signal.SIGPIPE, signal.SIGXFSZ): signal.signal(s, signal.SIG_DFL)
os.execvp(sys.argv[1], sys.argv[1:])')
# start_stage <name> <niceness> <command...>: starts a stage; its shell is $!.
# The command is a program or a function of this script, exported with
# export -f, as are the variables it reads.
start_stage() {
  local name=$1 niceness=$2 reaper=()
  shift 2
  if command -v python3 >/dev/null; then reaper=("${subreaper[@]}"); fi
  supervised_start_supervisor "$name" nice -n "$niceness" "${reaper[@]}" bash -c 'stage_main "$@"' stage \
    "$times_dir/$name" "$@"
}
# stage_line <name> <t0> <remark>: a stage's line in the report: its wall
# time to its end (or to now, if it did not write one) and its CPU time.
stage_line() {
  local file=$times_dir/$1 t1 c
  t1=$(LC_ALL=C awk '!/m/ && NF { t = $1 } END { print t }' "$file" 2>/dev/null)
  [ -n "$t1" ] || t1=$(date +%s.%N)
  c=$(cpu_seconds "$file" 2>/dev/null || echo 0)
  LC_ALL=C awk -v n="$1" -v t0="$2" -v t1="$t1" -v c="$c" -v o="$3" \
    'BEGIN { printf "%-18s wall %7.1f s   cpu %8.1f s%s", n, t1 - t0, c, o }'
}
# The stage in the foreground and the one beside it: name, start, shell, and
# the exit status once it ended ("" while it runs).
stage_report=()
running_stage="" running_t0="" running_pid="" running_status=""
beside_name="" beside_t0="" beside_pid="" beside_status="" beside_log=""
# beside_ended <status>: the stage beside ended; a failure ends the run.
beside_ended() {
  beside_status=$1
  supervised_stop "$beside_name"
  if ((beside_status)); then
    cat "$beside_log"
    exit "$beside_status"
  fi
}
# stage <name> <command...>: runs one stage and records its wall and CPU time.
# A failing stage ends the run, as does a failing stage beside it; the report
# at the exit records what ran.
stage() {
  running_status="" running_t0=$(date +%s.%N) running_stage=$1
  shift
  start_stage "$running_stage" 0 "$@"
  running_pid=$!
  local ended status
  while [ -z "$running_status" ]; do
    status=0
    wait -n -p ended "$running_pid" ${beside_pid:+"$beside_pid"} || status=$?
    if [ "$ended" = "$running_pid" ]; then
      running_status=$status
    elif [ -n "$beside_pid" ] && [ "$ended" = "$beside_pid" ]; then
      beside_pid=""
      beside_ended "$status"
    fi
  done
  supervised_stop "$running_stage"
  ((running_status == 0)) || exit "$running_status"
  stage_report+=("$(stage_line "$running_stage" "$running_t0" "")") running_stage=""
}
# stage_beside <name> <niceness> <log> <command...>: starts a stage that runs
# beside the stages that follow, at the given niceness (19: only on the
# processors they leave idle); its output goes to <log>. finish_beside waits
# for it and records it (its output is shown if it failed).
stage_beside() {
  beside_status="" beside_t0=$(date +%s.%N) beside_name=$1 beside_log=$3
  local niceness=$2
  shift 3
  mkdir -p "$(dirname "$beside_log")"
  start_stage "$beside_name" "$niceness" "$@" >"$beside_log" 2>&1
  beside_pid=$!
}
finish_beside() {
  if [ -n "$beside_pid" ]; then
    local status=0
    wait "$beside_pid" || status=$?
    beside_pid=""
    beside_ended "$status"
  fi
  stage_report+=("$(stage_line "$beside_name" "$beside_t0" "   (beside others)")") beside_name=""
}
# At the exit: the stages still running are stopped, their shells write
# their times, and every stage is reported, a stage that ended as the run
# ended by what it ended with.
print_report() {
  local stopped=${supervise_ended_by:+"   STOPPED (SIG$supervise_ended_by)"}
  if [ -n "$running_stage" ]; then
    if [ -n "$running_status" ] && ((running_status)); then
      stage_report+=("$(stage_line "$running_stage" "$running_t0" "   FAILED (exit $running_status)")")
    elif [ -n "$running_status" ]; then
      stage_report+=("$(stage_line "$running_stage" "$running_t0" "")")
    else
      stage_report+=("$(stage_line "$running_stage" "$running_t0" "${stopped:-   STOPPED}")")
    fi
  fi
  if [ -n "$beside_name" ]; then
    if [ -n "$beside_status" ] && ((beside_status)); then
      stage_report+=("$(stage_line "$beside_name" "$beside_t0" "   FAILED (exit $beside_status)")")
    elif [ -n "$beside_status" ]; then
      stage_report+=("$(stage_line "$beside_name" "$beside_t0" "   (beside others)")")
    else
      stage_report+=("$(stage_line "$beside_name" "$beside_t0" "${stopped:-   STOPPED}")")
    fi
  fi
  rm -rf "$times_dir"
  ((${#stage_report[@]})) || return 0
  echo "stage timings ($jobs cores):"
  printf '  %s\n' "${stage_report[@]}"
  printf '  %s\n' "${stage_report[@]}" | LC_ALL=C awk -v t0="$run_t0" -v t1="$(date +%s.%N)" \
    '{ sub(/ +(FAILED|STOPPED|\(beside).*/, ""); c += $(NF-1) }
     END { printf "  %-18s wall %7.1f s   cpu %8.1f s (%.1f min)\n", "total", t1 - t0, c, c / 60 }'
  [ -z "$supervise_ended_by" ] || echo "test: stopped by SIG$supervise_ended_by"
}
supervise_init print_report

stage setup ./scripts/setup.sh
source scripts/node_path.sh
stage format ./scripts/check_format.sh --all
# The editor page, checked like the C++: formatting (Prettier), types (tsc
# --noEmit, strict) and lint (ESLint with the TypeScript and hooks rules),
# all from the page's lock file. Caches under node_modules/.cache.
page_checks() {
  (cd products/vantrel_pro/vantrel_plugin/ui && npm run --silent check)
}
export -f page_checks
stage "page checks" page_checks

# tests <tree>: runs a tree's tests, longest first. CTest orders them by the
# times it recorded in the tree's last run; a new tree starts from the times
# of a run on 8 cores kept in tests/ctest-costs/, so its longest tests never
# start last. A test still running after 15 minutes (the longest take under two
# on 8 cores) has hung: it fails, and the run goes on.
test_timeout=900
export test_timeout
tests() {
  local record=$1/Testing/Temporary/CTestCostData.txt
  if [ ! -e "$record" ]; then
    mkdir -p "$(dirname "$record")"
    grep -v '^#' "tests/ctest-costs/$(basename "$1").txt" >"$record"
  fi
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout "$test_timeout"
}
export -f tests

stage "release build" ./scripts/build.sh build/release -DCMAKE_BUILD_TYPE=Release
# The sanitizer tree builds on the processors the release tree's tests leave
# idle. clang 16 (the set-up installs it) builds it, g++ the release tree: code
# only one of them accepts, or undefined behaviour only one of them checks,
# fails the run. (A tree g++ configured before is configured anew.)
stage_beside "sanitizer build" 19 build/sanitizer-build.log \
  ./scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON -DVANTREL_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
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

# The Windows library's tree: cross-built with mingw-w64 and tested under
# wine64 in a wine prefix of its own inside the tree (cmake/Windows.cmake).
windows_tests() {
  ./scripts/build.sh build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
  ctest --test-dir build/windows --output-on-failure -j "$jobs" --timeout "$test_timeout"
}
export -f windows_tests
stage "windows tests" windows_tests
echo "test: all passed" || true
