#!/bin/bash
# wine-run.sh <wine64> <prefix> <program.exe> [arguments...]: runs a Windows
# program of the Windows tree under wine64, in the tree's own wine prefix
# (<prefix>, inside the build tree: never the user's ~/.wine, whatever HOME
# is), with wine's own diagnostics off. Wine's server folder goes beside the
# prefix (it would go to TMPDIR and stay there), and nothing is written to
# HOME (no menu entries). Its graphics driver is wine's null driver: windows
# are made and take messages with no display to show them on.
#
# Each run takes a lock in which it makes the prefix if it is not made yet
# (it counts as made only when every step of making it succeeded: a mark
# written last; a prefix an interrupted run left half made is made again) and
# starts a wine server unless one runs. The server stays while programs come
# and go, and goes a minute after the last: programs started together as the
# prefix was being made, or as the last program's server was going away,
# could otherwise end up waiting for one another's servers for good.
#
# Every wine process starts with none of the caller's descriptors but the
# three standard ones: what the server and its services inherit they hold
# long after the run (a runner's pipe on descriptor 3 would stay open a
# minute past the last test). Bash, not sh: sh gives a program started in
# the background /dev/null for its input, and cannot close a descriptor
# above 9.
set -eu
wine=$1
prefix=$2
shift 2
wineserver=$(dirname "$wine")/wineserver
WINEPREFIX=$prefix
WINEDEBUG=-all
# No Mono or Gecko download prompt (the tests need neither), no menu entries,
# and no debugger on a crash: a program that wine's debugger attached to may
# end with status 0 after an unhandled exception, which would pass its test;
# without it, it ends with the exception's code.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
TMPDIR=$prefix.server
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES TMPDIR
made=$prefix.made
mkdir -p "$(dirname "$prefix")" "$TMPDIR"

# detached <command...>: runs a command with no descriptor above 2 (run it
# in a subshell: it closes the shell's own).
detached() {
  local fd
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    if ((fd > 2)); then eval "exec $fd>&-"; fi
  done
  exec "$@"
}

# make_prefix: run under the lock; wine's programs get no descriptor of it.
make_prefix() {
  [ ! -f "$made" ] || return 0
  # A run interrupted while making the prefix may have left its server and
  # services running on it: they go before it is made again.
  if [ -d "$prefix" ]; then
    (detached "$wineserver" -k) </dev/null >/dev/null 2>&1 || true
    (detached "$wineserver" --wait) </dev/null >/dev/null 2>&1 || true
  fi
  rm -rf "$prefix"
  if ! { (detached "$wine" wineboot --init) &&
    (detached "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f) &&
    (detached "$wineserver" --wait); } </dev/null >"$prefix.log" 2>&1; then
    echo "wine-run: the wine prefix $prefix could not be made; wine said:" >&2
    cat "$prefix.log" >&2
    return 1
  fi
  : >"$made"
}

# forget_ended_servers: run under the lock. Each wine server makes a folder
# of its own in TMPDIR (the prefix's file "wineserver" names the current
# one) and leaves it behind when it ends; an output file is left only by a
# run killed as it began. Folders with no socket and files untouched for ten
# minutes go, so a tree tested for months does not gather them.
forget_ended_servers() {
  local current dir
  current=$(cat "$prefix/wineserver" 2>/dev/null) || current=
  while IFS= read -r -d '' dir; do
    if [ -d "$dir" ]; then
      if [ "${dir##*/}" = "$current" ] || compgen -G "$dir/server-*/socket" >/dev/null; then continue; fi
    fi
    rm -rf -- "$dir"
  done < <(find "$TMPDIR" -mindepth 1 -maxdepth 1 \( -name 'wine-*' -o -name 'output.*' \) -mmin +10 -print0)
}

exec 9>"$prefix.lock"
flock 9
make_prefix
forget_ended_servers
# The server, and the services wine starts with it, get none of the caller's
# descriptors: neither the lock's, which they would hold, nor the output a
# test runner reads until every writer has closed it.
if (detached "$wineserver" --persistent=60) </dev/null >/dev/null 2>&1; then
  (detached "$wine" cmd /c exit) </dev/null >/dev/null 2>&1 || true
fi
exec 9>&-

# The program writes to a file that is passed on as it grows until the
# program ends: a process wine starts on its behalf (a service, a desktop)
# holds that file, never the caller's output, so the run ends with the
# program, whatever wine keeps running. The file has no name once opened, so
# a run killed outright (a test runner's time limit) leaves nothing behind.
output=$(mktemp "$TMPDIR/output.XXXXXX")
# shellcheck disable=SC2094 # one descriptor writes, the other follows
exec {written}>"$output" {read}<"$output"
rm -f "$output"
program=
follower=
trap 'kill $program $follower 2>/dev/null; exit 143' TERM INT HUP
(
  exec >&"$written" 2>&1
  detached "$wine" "$@"
) <&0 &
program=$!
exec {written}>&-
# Followed in the background so that a signal is acted on at once, not when
# the follower ends; the follower's own failure (a reader that went away)
# does not leave the program unwaited.
tail -s 0.05 -n +1 -f --pid="$program" "/dev/fd/$read" <&- &
follower=$!
exec {read}<&-
wait "$follower" || true
status=0
wait "$program" || status=$?
exit "$status"
