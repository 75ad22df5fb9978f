#!/usr/bin/env bash
# ardour_session_test.sh <bundle.vst3> <script.lua>: the VST3 face in Ardour 7,
# headless (ardour7-lua, Dummy backend), in a home folder of its own: the
# host's VST3 scanner indexes the bundle, and the script makes a session with
# the plug-in, renders through it, saves and reopens it (ardour_session.lua).
# Skipped (status 77) where Ardour 7 is not installed.
set -euo pipefail
bundle=$1
script=$2
if ! command -v ardour7-lua >/dev/null 2>&1 || [ ! -x /usr/lib/ardour7/ardour-vst3-scanner ]; then
  echo "ardour_session_test: skipped: Ardour 7 (ardour7-lua, ardour-vst3-scanner) is not installed; scripts/setup.sh installs it"
  exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-ardour-XXXXXX")
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" APPDATA="$work/home/Roaming" LOCALAPPDATA="$work/home/Local" JELT_LOG_DIR="$work/home/Logs"
unset JELT_LOG XDG_CONFIG_HOME XDG_CACHE_HOME
mkdir -p "$HOME/.vst3"
cp -R "$bundle" "$HOME/.vst3/"
# Ardour takes the scanner's index only when it is newer than the bundle.
find "$HOME/.vst3" -exec touch -d "@$(($(date +%s) - 60))" {} +
LD_LIBRARY_PATH=/usr/lib/ardour7${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  /usr/lib/ardour7/ardour-vst3-scanner -f -q "$HOME/.vst3/$(basename "$bundle")" >"$work/scan.log" 2>&1 ||
  { cat "$work/scan.log"; echo "ardour_session_test: the VST3 scanner failed" >&2; exit 1; }
timeout 300 ardour7-lua "$script" "$work/session" >"$work/ardour.log" 2>&1 || true
grep '^ardour-session: ' "$work/ardour.log" || true
if ! grep -qx 'ardour-session: passed' "$work/ardour.log"; then
  echo "ardour_session_test: failed; Ardour's output:" >&2
  grep -v '^\[20' "$work/ardour.log" | tail -40 >&2
  exit 1
fi
