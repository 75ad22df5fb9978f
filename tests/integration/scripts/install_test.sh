#!/usr/bin/env bash
# scripts/install.sh, as scripts/run.sh installs the plug-in: the old file is
# replaced by a new one, never rewritten in place, so a host that has it
# loaded (here: a descriptor open on it) still reads the old bytes.
# usage: install_test.sh <source folder>
set -euo pipefail
root=$1
source "$(dirname "$0")/common.sh"

mkdir -p "$tmp/built" "$tmp/installed"
echo "old plug-in" >"$tmp/installed/vantrel-pro.clap"
echo "new plug-in" >"$tmp/built/vantrel-pro.clap"
echo "new stand-in" >"$tmp/built/libvantrel-win32.so"
chmod 755 "$tmp/built/vantrel-pro.clap"
exec 3<"$tmp/installed/vantrel-pro.clap"
bash "$root/scripts/install.sh" "$tmp/installed" "$tmp/built/vantrel-pro.clap" "$tmp/built/libvantrel-win32.so"

[ "$(cat <&3)" = "old plug-in" ] || fail "the loaded file was rewritten in place"
exec 3<&-
[ "$(cat "$tmp/installed/vantrel-pro.clap")" = "new plug-in" ] || fail "the plug-in was not installed"
[ "$(cat "$tmp/installed/libvantrel-win32.so")" = "new stand-in" ] || fail "the stand-in was not installed"
[ -x "$tmp/installed/vantrel-pro.clap" ] || fail "the plug-in lost its mode"
[ "$(ls "$tmp/installed" | wc -l)" -eq 2 ] || fail "files left behind: $(ls "$tmp/installed")"
grep -q 'scripts/install.sh "$install_dir"' "$root/scripts/run.sh" || fail "run.sh does not install with scripts/install.sh"
grep -q 'cp -f' "$root/scripts/run.sh" && fail "run.sh still copies in place"

if ((failures)); then exit 1; fi
echo "install_test: all passed"
