#!/usr/bin/env bash
# scripts/run.sh in a stand-in source tree: its own run.sh and install.sh,
# with stand-ins for the set-up, cmake, nm and a built tree whose clap_host
# records its calls. run.sh installs the plug-in and its stand-ins into
# ~/.clap: the old file is replaced by a new one, never rewritten in place, so
# a host that has it loaded (here: a descriptor open on it) still reads the
# old bytes; then the host lists and renders the installed plug-in.
# usage: install_test.sh <source folder>
set -euo pipefail
root=$1
source "$(dirname "$0")/common.sh"

tree=$tmp/tree
bundle=vantrel-pro.vst3/Contents/x86_64-linux
mkdir -p "$tree/scripts" "$tree/build/release/plugins/$bundle" "$tree/build/release/bin" "$tmp/bin" "$tmp/home/.clap"
cp -p "$root/scripts/run.sh" "$root/scripts/install.sh" "$root/scripts/supervise.sh" "$tree/scripts/"
printf '#!/bin/sh\necho "setup" >>"$STUB_LOG"\n' >"$tree/scripts/setup.sh"
: >"$tree/scripts/node_path.sh"
printf '#!/bin/sh\necho "cmake $*" >>"$STUB_LOG"\n' >"$tmp/bin/cmake"
printf '#!/bin/sh\necho "nm $*" >>"$STUB_LOG"\n' >"$tmp/bin/nm"
printf '#!/bin/sh\necho "clap_host $*" >>"$STUB_LOG"\n' >"$tree/build/release/bin/clap_host"
echo "new plug-in" >"$tree/build/release/plugins/vantrel-pro.clap"
echo "new win32 stand-in" >"$tree/build/release/plugins/libvantrel-win32.so"
echo "new webview2 stand-in" >"$tree/build/release/plugins/libvantrel-webview2.so"
echo "new plug-in" >"$tree/build/release/plugins/$bundle/vantrel-pro.so"
echo "new win32 stand-in" >"$tree/build/release/plugins/$bundle/libvantrel-win32.so"
echo "new webview2 stand-in" >"$tree/build/release/plugins/$bundle/libvantrel-webview2.so"
chmod 755 "$tree/scripts/setup.sh" "$tmp/bin/cmake" "$tmp/bin/nm" "$tree/build/release/bin/clap_host" \
  "$tree/build/release/plugins/vantrel-pro.clap"
installed=$tmp/home/.clap
echo "old plug-in" >"$installed/vantrel-pro.clap"

exec 3<"$installed/vantrel-pro.clap"
export STUB_LOG=$tmp/log
if ! env -u VANTREL_BUILD_JOBS HOME="$tmp/home" PATH="$tmp/bin:/usr/bin:/bin" JELT_LOG_DIR="$tmp/logs" \
  bash "$tree/scripts/run.sh" >"$tmp/out" 2>&1; then
  fail "run.sh failed: $(cat "$tmp/out")"
fi

[ "$(cat <&3)" = "old plug-in" ] || fail "the loaded file was rewritten in place"
exec 3<&-
[ "$(cat "$installed/vantrel-pro.clap")" = "new plug-in" ] || fail "the plug-in was not installed"
[ "$(cat "$installed/libvantrel-win32.so")" = "new win32 stand-in" ] || fail "the Win32 stand-in was not installed"
[ "$(cat "$installed/libvantrel-webview2.so")" = "new webview2 stand-in" ] || fail "the WebView2 stand-in was not installed"
[ -x "$installed/vantrel-pro.clap" ] || fail "the plug-in lost its mode"
[ "$(ls "$installed" | wc -l)" -eq 3 ] || fail "files left behind: $(ls "$installed")"
grep -qxF "run: installed $installed/vantrel-pro.clap" "$tmp/out" || fail "no install message: $(cat "$tmp/out")"
# The VST3 bundle: the same library with the stand-ins beside it.
vst3=$tmp/home/.vst3/$bundle
[ "$(cat "$vst3/vantrel-pro.so")" = "new plug-in" ] || fail "the VST3 bundle was not installed"
[ "$(cat "$vst3/libvantrel-win32.so")" = "new win32 stand-in" ] || fail "the bundle's Win32 stand-in was not installed"
[ "$(cat "$vst3/libvantrel-webview2.so")" = "new webview2 stand-in" ] || fail "the bundle's WebView2 stand-in was not installed"
[ "$(ls "$vst3" | wc -l)" -eq 3 ] || fail "files left in the bundle: $(ls "$vst3")"
grep -qxF "run: installed $tmp/home/.vst3/vantrel-pro.vst3" "$tmp/out" || fail "no bundle install message: $(cat "$tmp/out")"
# The host lists and renders the installed plug-in, not the built one.
expected="setup
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release --target plugin_and_host
nm -D --defined-only build/release/plugins/vantrel-pro.clap
clap_host describe build/release/plugins/vantrel-pro.clap
clap_host params $installed/vantrel-pro.clap
clap_host render $installed/vantrel-pro.clap --output build/release/render/vantrel-test-signal.wav --save-state build/release/render/vantrel-state.bin"
[ "$(cat "$tmp/log")" = "$expected" ] || fail "calls differ: $(cat "$tmp/log")"

if ((failures)); then exit 1; fi
echo "install_test: all passed"
