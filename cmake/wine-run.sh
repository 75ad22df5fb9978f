#!/bin/sh
# wine-run.sh <wine64> <prefix> <program.exe> [arguments...]: runs a Windows
# program of the Windows tree under wine64, in the tree's own wine prefix
# (<prefix>, inside the build tree: never the user's ~/.wine, whatever HOME
# is), with wine's own diagnostics off. Wine's server folder goes beside the
# prefix (it would go to TMPDIR and stay there), and nothing is written to
# HOME (no menu entries). The first program to run creates the prefix;
# programs started meanwhile wait for it (flock). Its graphics driver is wine's
# null driver: windows are made and take messages with no display to show
# them on.
set -eu
wine=$1
prefix=$2
shift 2
WINEPREFIX=$prefix
WINEDEBUG=-all
# No Mono or Gecko download prompt (the tests need neither), no menu entries,
# and no debugger on a crash: a program that wine's debugger attached to may
# end with status 0 after an unhandled exception, which would pass its test;
# without it, it ends with the exception's code.
WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"
TMPDIR=$prefix.server
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES TMPDIR
mkdir -p "$TMPDIR"
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  flock "$prefix.lock" sh -c '[ -f "$WINEPREFIX/system.reg" ] || { "$1" wineboot --init >/dev/null 2>&1 && "$1" reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f >/dev/null 2>&1 && "$(dirname "$1")/wineserver" --wait; }' \
    wine-run "$wine"
fi
exec "$wine" "$@"
