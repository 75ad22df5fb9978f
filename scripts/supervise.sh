# Sourced by the scripts that run long programs (builds, test runs): each
# program runs as a child that the script's ending ends. A signal that ends
# the script stops every program it started, those that left their parent,
# group or session included, then ends the script by the same signal, so its
# caller sees how it ended.
#
# A program is known by a mark in its environment, which its own programs
# inherit: VANTREL_SUPERVISED holds a token per script and per program, each
# ended by "/", appended to what the calling script's program carried; what
# a program starts with an environment of its own is known by its parent.
# A process that cleared its environment and lost its parent is out of reach,
# unless a supervisor adopted it (scripts/test.sh's stage shells do). A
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
#   supervised_stop_under <pid> stops every process under <pid>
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

# supervised_marked <token> <with-supervisors>: the processes whose mark
# holds <token>; supervisors only if asked.
supervised_marked() {
  local marked
  marked=$(grep -lsaF -- "$1" /proc/[0-9]*/environ) || true
  if ((!$2)) && [ -n "$marked" ]; then
    marked=$(grep -LsazxF VANTREL_SUPERVISOR=1 $marked) || true
  fi
  printf '%s\n' "$marked" | awk -F/ 'NF > 2 { print $3 }'
}

# processes_under <pids> [strictly]: the live processes among <pids> and
# under them (a program may clear the environment of what it starts), or only
# those under them; never this shell or the one looking.
processes_under() {
  local looking=$BASHPID
  ps -e -o pid=,ppid=,stat= | awk -v roots="$1" -v strictly="${2:-}" -v self=$$ -v looking="$looking" '
    BEGIN { n = split(roots, r); for (i = 1; i <= n; i++) root[r[i]] = 1 }
    { parent[$1] = $2; if ($3 !~ /^Z/) live[$1] = 1 }
    END {
      for (p in live) {
        if (p + 0 == self + 0 || p + 0 == looking + 0) continue
        q = p
        if (strictly) q = parent[q]
        for (; (q in parent) && q + 0 > 1 && q + 0 != looking + 0; q = parent[q]) if (q in root) { print p; break }
      }
    }'
}

# stop_processes <pids> <others>: SIGTERM to <pids> and what is under them;
# up to the grace for <others> (all but the supervisors among them) to end,
# then SIGKILL to those; supervisors are given their longer grace to stop
# their own. The processes are found once by their marks, then followed by
# their parents, so a stop looks at every process's environment only once.
stop_processes() {
  local roots=$1 others=$2 strictly=${3:-} left deadline
  left=$(processes_under "$roots" "$strictly")
  [ -n "$left" ] || return 0
  kill -TERM $left 2>/dev/null || true
  deadline=$((SECONDS + supervise_grace))
  while left=$(processes_under "$others" "$strictly") && [ -n "$left" ] && ((SECONDS < deadline)); do sleep 0.2; done
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
  deadline=$((SECONDS + supervise_outer_grace))
  while left=$(processes_under "$roots" "$strictly") && [ -n "$left" ] && ((SECONDS < deadline)); do sleep 0.2; done
  [ -z "$left" ] || kill -KILL $left 2>/dev/null || true
}

# supervised_stop [tag]: stops the processes of one program (all when no tag
# is given).
supervised_stop() {
  local token=$supervise_token${1:+$1.} roots others
  roots=$(supervised_marked "$token" 1)
  [ -n "$roots" ] || return 0
  others=$(supervised_marked "$token" 0)
  stop_processes "$roots" "$others"
}

# supervised_stop_under <pid>: stops every process under <pid>; a supervisor
# that adopts what its programs leave (a child subreaper) ends them so.
supervised_stop_under() {
  stop_processes "$1" "$1" strictly
}

supervise_exit() {
  local status=$?
  set +e
  trap '' "${supervise_signals[@]}"
  supervised_stop
  wait
  if [ -n "$supervise_exit_hook" ]; then "$supervise_exit_hook" "$status"; fi
  [ -n "$supervise_ended_by" ] || exit "$status"
  # Ended by the signal itself, but for those that would leave a core file.
  case $supervise_ended_by in QUIT | XCPU | XFSZ) exit "$status" ;; esac
  trap - "$supervise_ended_by" EXIT
  kill -s "$supervise_ended_by" $$
}
