# Sourced by the scripts that run long programs (builds, test runs): each
# program runs as a child that the script's ending ends. A signal that ends
# the script stops every program it started, those that left their parent,
# group or session included, then ends the script by the same signal, so its
# caller sees how it ended.
#
# A program is known by a mark in its environment, which its own programs
# inherit: VANTREL_SUPERVISED holds a token per script and per program, each
# ended by "/", appended to what the calling script's program carried. A
# program started by a script that supervises programs of its own (a stage
# shell, the test command under .ci/run) is a supervisor: it is given time to
# stop its own before it is stopped.
#
#   supervise_init [exit-hook]  traps the ending signals; at the exit, stops
#                               what is still running, runs the hook (with
#                               the exit status in $1), ends as the script did
#   supervised_start <tag> <command...>
#                               starts a program in the background ($!)
#   supervised_start_supervisor <tag> <command...>
#                               the same, for a program that supervises others
#   supervised <command...>     starts a program and waits for it
#   supervised_stop [tag]       stops one program's processes, or all
#
# Only the running script's shell calls these; the state is its globals.

# The signals that end a run. Those the caller ignored stay ignored: bash
# neither traps them nor gives them back.
supervise_signals=(HUP INT QUIT PIPE ALRM TERM USR1 USR2 XCPU XFSZ VTALRM PROF)
supervise_grace=10       # seconds a program has to end on SIGTERM
supervise_outer_grace=20 # and a supervisor, to stop its own and end

supervise_init() {
  supervise_exit_hook=${1:-}
  supervise_token="${VANTREL_SUPERVISED:-}$$.$(date +%s%N)/"
  supervise_ended_by=""
  supervise_count=0
  # A supervisor's mark is its own, not its programs'.
  unset VANTREL_SUPERVISOR
  # A program started in the background ignores SIGINT and SIGQUIT; it takes
  # back those the caller did not ignore, as a program started in the
  # foreground has them.
  local ignored signal restored=()
  ignored=$(awk '/^SigIgn:/ { print $2 }' /proc/$$/status)
  for signal in INT QUIT; do
    (((16#$ignored >> ($(kill -l "$signal") - 1)) & 1)) || restored+=("$signal")
  done
  supervise_env=(env)
  ((${#restored[@]} == 0)) || supervise_env+=("--default-signal=$(
    IFS=,
    echo "${restored[*]}"
  )")
  for signal in "${supervise_signals[@]}"; do
    trap "supervise_ended_by=$signal; exit $((128 + $(kill -l "$signal")))" "$signal"
  done
  trap supervise_exit EXIT
}

supervised_start() {
  local tag=$1
  shift
  supervise_count=$((supervise_count + 1))
  "${supervise_env[@]}" "VANTREL_SUPERVISED=$supervise_token$tag.$supervise_count/" "$@" &
}

supervised_start_supervisor() {
  local tag=$1
  shift
  supervise_count=$((supervise_count + 1))
  "${supervise_env[@]}" VANTREL_SUPERVISOR=1 "VANTREL_SUPERVISED=$supervise_token$tag.$supervise_count/" "$@" &
}

supervised() {
  supervised_start command "$@"
  local status=0
  wait "$!" || status=$?
  return "$status"
}

# supervised_processes <token> <with-supervisors>: the live processes whose
# mark holds <token>, and those under them (a program may clear the
# environment of what it starts); supervisors only if asked.
supervised_processes() {
  local token=$1 with_supervisors=$2 marked
  marked=$(grep -lsaF -- "$token" /proc/[0-9]*/environ) || true
  if ((!with_supervisors)) && [ -n "$marked" ]; then
    marked=$(grep -LsazxF VANTREL_SUPERVISOR=1 $marked) || true
  fi
  [ -n "$marked" ] || return 0
  ps -e -o pid=,ppid=,stat= | awk -v marked="$marked" -v self=$$ '
    BEGIN { n = split(marked, m, "\n"); for (i = 1; i <= n; i++) { split(m[i], f, "/"); root[f[3]] = 1 } }
    { parent[$1] = $2; if ($3 !~ /^Z/) live[$1] = 1 }
    END {
      for (p in live) {
        if (p + 0 == self + 0) continue
        for (q = p; (q in parent) && q + 0 > 1; q = parent[q]) if (q in root) { print p; break }
      }
    }'
}

# supervised_stop [tag]: SIGTERM to the processes of one program (all when no
# tag is given), up to the grace for them to end, then SIGKILL; supervisors
# are given their longer grace to stop their own.
supervised_stop() {
  local token=$supervise_token${1:+$1.} pids deadline
  pids=$(supervised_processes "$token" 1)
  [ -n "$pids" ] || return 0
  kill -TERM $pids 2>/dev/null || true
  deadline=$((SECONDS + supervise_grace))
  while [ -n "$(supervised_processes "$token" 0)" ] && ((SECONDS < deadline)); do sleep 0.2; done
  pids=$(supervised_processes "$token" 0)
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  deadline=$((SECONDS + supervise_outer_grace))
  while [ -n "$(supervised_processes "$token" 1)" ] && ((SECONDS < deadline)); do sleep 0.2; done
  pids=$(supervised_processes "$token" 1)
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

supervise_exit() {
  local status=$?
  set +e
  trap '' "${supervise_signals[@]}"
  supervised_stop
  wait
  if [ -n "$supervise_exit_hook" ]; then "$supervise_exit_hook" "$status"; fi
  [ -n "$supervise_ended_by" ] || exit "$status"
  trap - "$supervise_ended_by" EXIT
  kill -s "$supervise_ended_by" $$
}
