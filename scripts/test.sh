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
export jobs

run_t0=$(date +%s.%N)
# cpu_seconds <file>: the CPU seconds (user + system) that `times` wrote to
# <file>, summed. `times` writes the locale's decimal separator, so it runs in
# the C locale.
cpu_seconds() {
  LC_ALL=C awk '{ for (i = 1; i <= NF; i++) { split($i, p, "m"); sub("s", "", p[2]); t += p[1] * 60 + p[2] } }
                END { printf "%.1f", t }' "$1"
}
# Every stage runs in a session of its own, in a shell that writes, as it
# exits, the CPU time it and its children used: a stage's figure holds its own
# work only, even while a stage beside it runs. A stage ended early (a stage
# failed beside it, or this script was sent a signal) is stopped with every
# program it started, and the terminal's Ctrl+C reaches this script alone,
# which stops the stages and reports them. The set-up alone stays on the
# terminal, where sudo may ask for a password; it is stopped with the
# programs under it.
times_dir=$(mktemp -d)
# The stage's shell: $0 is the file for its times. A signal ends its command,
# not it: it waits for the command, so a stopped command's time is counted.
stage_shell='set -euo pipefail; trap "export LC_ALL=C; times >\"\$0\"" EXIT; trap : TERM INT HUP; "$@"'
# start_stage <name> <niceness> <command...>: starts a stage; its process is
# $!, the leader of its session unless stage_on_terminal=1. The command is a
# program or a function of this script, exported with export -f, as are the
# variables it reads. A command
# started in the background ignores SIGINT and SIGQUIT; the stage takes them
# back as a command started in the foreground has them.
stage_on_terminal=0
start_stage() {
  local name=$1 niceness=$2; shift 2
  local start=(env --default-signal=INT,QUIT nice -n "$niceness" bash -c "$stage_shell" "$times_dir/$name" "$@")
  if ((stage_on_terminal)); then "${start[@]}" & else setsid "${start[@]}" </dev/null & fi
}
# stage_processes <pid...>: the live processes of the stages whose processes
# are given: every process in a stage's session, or under it where the stage
# stays on the terminal.
stage_processes() {
  ps -e -o pid=,ppid=,sid=,stat= | awk -v stages="$*" '
    BEGIN { n = split(stages, s, " "); for (i = 1; i <= n; i++) stage[s[i]] = 1 }
    { parent[$1] = $2; session[$1] = $3; if ($4 !~ /^Z/) live[$1] = 1 }
    END {
      for (p in live) {
        if (session[p] in stage) { print p; continue }
        for (q = p; q in parent && q > 1; q = parent[q]) if (q in stage) { print p; break }
      }
    }'
}
# stop_stages <pid...>: ends the given stages: SIGTERM to each of their
# programs, up to 10 s for them to end, then SIGKILL to those left.
stop_stages() {
  local i
  (($#)) || return 0
  kill -TERM $(stage_processes "$@") 2>/dev/null || true
  for ((i = 0; i < 100; i++)); do
    [ -n "$(stage_processes "$@")" ] || break
    sleep 0.1
  done
  kill -KILL $(stage_processes "$@") 2>/dev/null || true
  wait "$@" 2>/dev/null || true
}
# record_stage <name> <t0> <remark>: adds a stage's wall and CPU time to the
# report.
stage_report=()
record_stage() {
  local t1 c
  t1=$(date +%s.%N)
  c=$(cpu_seconds "$times_dir/$1" 2>/dev/null || echo 0)
  stage_report+=("$(LC_ALL=C awk -v n="$1" -v t0="$2" -v t1="$t1" -v c="$c" \
    -v o="$3" 'BEGIN { printf "%-18s wall %7.1f s   cpu %8.1f s%s", n, t1 - t0, c, o }')")
}
# stage <name> <command...>: runs one stage and records its wall and CPU time.
# A failing stage ends the run; the report at the exit records it as failed
# with the time it ran.
running_stage="" running_pid="" running_t0=""
stage() {
  running_stage=$1 running_t0=$(date +%s.%N); shift
  start_stage "$running_stage" 0 "$@"
  running_pid=$!
  local status=0
  wait "$running_pid" || status=$?
  running_pid=""
  if ((status)); then
    record_stage "$running_stage" "$running_t0" "   FAILED (exit $status)"
    running_stage=""
    exit "$status"
  fi
  record_stage "$running_stage" "$running_t0" ""
  running_stage=""
}
# stage_beside <name> <niceness> <log> <command...>: starts a stage that runs
# beside the stages that follow, at the given niceness (19: only on the
# processors they leave idle); its output goes to <log>. finish_beside waits
# for it and records it (its output is shown if it failed).
beside_name="" beside_pid="" beside_t0="" beside_log=""
stage_beside() {
  beside_name=$1 beside_t0=$(date +%s.%N); local niceness=$2; beside_log=$3; shift 3
  start_stage "$beside_name" "$niceness" "$@" >"$beside_log" 2>&1
  beside_pid=$!
}
finish_beside() {
  local status=0
  wait "$beside_pid" || status=$?
  beside_pid=""
  if ((status)); then
    cat "$beside_log"
    record_stage "$beside_name" "$beside_t0" "   FAILED (exit $status)"
    beside_name=""
    exit "$status"
  fi
  record_stage "$beside_name" "$beside_t0" "   (beside others)"
  beside_name=""
}
# A signal ends the run as a failure would, then ends this script by the same
# signal, so its caller sees how it ended.
ended_by=""
for signal in TERM INT HUP; do
  trap "ended_by=$signal; exit $((128 + $(kill -l "$signal")))" "$signal"
done
print_report() {
  local status=$? remark
  trap '' TERM INT HUP
  remark=${ended_by:+"   STOPPED (SIG$ended_by)"}
  stop_stages $running_pid $beside_pid
  if [ -n "$running_pid" ]; then
    record_stage "$running_stage" "$running_t0" "${remark:-   FAILED (exit $status)}"
  fi
  if [ -n "$beside_pid" ]; then
    record_stage "$beside_name" "$beside_t0" "${remark:-   STOPPED}"
  fi
  rm -rf "$times_dir"
  if ((${#stage_report[@]})); then
    echo "stage timings ($jobs cores):"
    printf '  %s\n' "${stage_report[@]}"
    printf '  %s\n' "${stage_report[@]}" | LC_ALL=C awk -v t0="$run_t0" -v t1="$(date +%s.%N)" \
      '{ sub(/ +(FAILED|STOPPED|\(beside).*/, ""); c += $(NF-1) }
       END { printf "  %-18s wall %7.1f s   cpu %8.1f s (%.1f min)\n", "total", t1 - t0, c, c / 60 }'
  fi
  if [ -n "$ended_by" ]; then
    trap - "$ended_by" EXIT
    kill -s "$ended_by" $$
  fi
}
trap print_report EXIT

stage_on_terminal=1 stage setup ./scripts/setup.sh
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
# start last.
tests() {
  local record=$1/Testing/Temporary/CTestCostData.txt
  if [ ! -e "$record" ]; then
    mkdir -p "$(dirname "$record")"
    grep -v '^#' "tests/ctest-costs/$(basename "$1").txt" >"$record"
  fi
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}
export -f tests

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
