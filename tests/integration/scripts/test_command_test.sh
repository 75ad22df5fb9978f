#!/usr/bin/env bash
# scripts/test.sh in a stand-in source tree whose set-up, builds, CTest and
# page tools are stand-ins that do what STUB_<name> says: how the command
# ends. A signal to it stops every stage with what they started (a program
# that ignores SIGTERM, one in a session of its own, one started with an
# empty environment), reports the stopped stages with the CPU they used and
# ends the command by that signal; a stage beside another that fails ends the
# run at once; what a passing stage left running is stopped.
# usage: test_command_test.sh <source folder>
set -euo pipefail
root=$1
source "$(dirname "$0")/common.sh"

tree=$tmp/tree
mkdir -p "$tree/scripts" "$tree/tests/ctest-costs" "$tree/build" "$tmp/bin" "$tmp/temp"
cp -p "$root/scripts/test.sh" "$root/scripts/supervise.sh" "$tree/scripts/"
: >"$tree/scripts/node_path.sh"
echo "a_test 1 1" >"$tree/tests/ctest-costs/release.txt"
echo "a_test 1 1" >"$tree/tests/ctest-costs/asan.txt"
# stand_in <path> <name>: a program that runs STUB_<name> (true if unset).
stand_in() {
  printf '#!/usr/bin/env bash\neval "${STUB_%s:-true}"\n' "$2" >"$1"
  chmod 755 "$1"
}
stand_in "$tree/scripts/setup.sh" setup
stand_in "$tree/scripts/check_format.sh" format
printf '#!/usr/bin/env bash\ncase "$1" in build/release) eval "${STUB_release_build:-true}" ;; *) eval "${STUB_sanitizer_build:-true}" ;; esac\n' \
  >"$tree/scripts/build.sh"
chmod 755 "$tree/scripts/build.sh"
printf '#!/usr/bin/env bash\ncase "$*" in *release*) eval "${STUB_release_tests:-true}" ;; *) eval "${STUB_sanitizer_tests:-true}" ;; esac\n' \
  >"$tmp/bin/ctest"
chmod 755 "$tmp/bin/ctest"
for tool in npm npx node; do stand_in "$tmp/bin/$tool" page; done
mkdir -p "$tree/products/vantrel_pro/vantrel_plugin/ui"

# Programs the stand-ins leave carry this in their command line.
marker="left-by-test-command-$$"
left_running() { pgrep -f -- "$marker" || true; }
# Whatever this test ends with, nothing it started stays.
runs=()
trap 'kill -KILL "${runs[@]}" 2>/dev/null || true; pkill -KILL -f -- "$marker" || true; rm -rf "$tmp"' EXIT
# run <log> <VAR=value...>: starts the command in the stand-in tree in the
# background ($!), with the caller's signals as a foreground command has them.
run() {
  local log=$1
  shift
  (cd "$tree" && exec env --default-signal=INT,QUIT PATH="$tmp/bin:$PATH" TMPDIR="$tmp/temp" "$@" \
    ./scripts/test.sh) >"$log" 2>&1 &
  runs+=("$!")
}
# busy: a loop that ignores SIGTERM; stray: one that left its session.
busy="exec -a $marker-busy bash -c 'trap \"\" TERM; while :; do :; done'"
stray="setsid bash -c 'exec -a $marker-stray sleep 300' & env -i bash -c 'exec -a $marker-bare sleep 300' &"

# A signal during the release tests, with the sanitizer build beside them.
run "$tmp/signal.log" STUB_release_tests="$stray $busy" STUB_sanitizer_build="exec -a $marker-beside sleep 300"
pid=$!
for _ in $(seq 100); do [ "$(pgrep -fc -- "$marker")" -ge 4 ] && break; sleep 0.1; done
sleep 0.5
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 143 ] || fail "a SIGTERM to the test command: exit $status, not ended by SIGTERM (143)"
grep -Eq 'release tests +wall +[0-9.]+ s +cpu +0\.[1-9][0-9]* s +STOPPED \(SIGTERM\)|release tests +wall +[0-9.]+ s +cpu +[1-9][0-9.]* s +STOPPED \(SIGTERM\)' "$tmp/signal.log" ||
  fail "the stopped release tests are not reported with their CPU time: $(cat "$tmp/signal.log")"
grep -q 'sanitizer build.*STOPPED (SIGTERM)' "$tmp/signal.log" || fail "the stage beside is not reported stopped"
[ -z "$(left_running)" ] || fail "left running after a SIGTERM: $(ps -o args= -p "$(left_running | paste -sd,)")"
[ -z "$(ls -A "$tmp/temp")" ] || fail "left in TMPDIR: $(ls -A "$tmp/temp")"
pkill -f -- "$marker" || true

# The stage beside failing ends the run at once, not when the stage in the
# foreground ends.
SECONDS=0
run "$tmp/beside.log" STUB_sanitizer_build="sleep 1; exit 4" STUB_release_tests="exec -a $marker-tests sleep 60"
status=0
wait "$!" || status=$?
[ "$status" -eq 4 ] || fail "a failing stage beside: exit $status, not 4"
((SECONDS < 30)) || fail "a failing stage beside ended the run only after $SECONDS s"
grep -q 'sanitizer build.*FAILED (exit 4)' "$tmp/beside.log" || fail "the failed stage beside is not reported"
grep -q 'release tests.*STOPPED' "$tmp/beside.log" || fail "the release tests are not reported stopped"
[ -z "$(left_running)" ] || fail "left running after a stage beside failed"
pkill -f -- "$marker" || true

# A passing stage that left programs running: one that keeps its mark, one
# in a session of its own with an empty environment, whose parent has ended.
run "$tmp/pass.log" STUB_release_tests="(exec -a $marker-left sleep 300) &
  env -i setsid bash -c 'exec -a $marker-orphan sleep 300' & exit 0"
status=0
wait "$!" || status=$?
[ "$status" -eq 0 ] || fail "a passing run: exit $status: $(cat "$tmp/pass.log")"
[ -z "$(left_running)" ] || fail "a passing stage's programs left running: $(ps -o args= -p "$(left_running | paste -sd,)")"
pkill -f -- "$marker" || true

exit $((failures > 0))
