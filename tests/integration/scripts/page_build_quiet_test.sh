#!/usr/bin/env bash
# The page's build says nothing on a slow machine: scripts/run.sh shows the
# build's output, and a table of the bundler's timings is noise there. It
# runs on the first `node` on PATH (CTest puts the tree's Node.js first).
# usage: page_build_quiet_test.sh <source folder>
set -euo pipefail
root=$1
source "$(dirname "$0")/common.sh"

# With PATH and a home of its own alone: the caller's NODE_DEBUG or
# NODE_OPTIONS would add to what it prints, and the caller may have no HOME.
mkdir "$tmp/home"
env -i PATH="$PATH" HOME="$tmp/home" node "$(dirname "$0")/page_build_quiet.mjs" "$root/products/vantrel_pro/vantrel_plugin/ui" "$tmp/dist" >"$tmp/out" 2>&1 ||
  fail "the page build failed: $(cat "$tmp/out")"
[ -s "$tmp/dist/index.html" ] || fail "the page build wrote no page"
[ ! -s "$tmp/out" ] || fail "the page build printed: $(cat "$tmp/out")"

if ((failures)); then exit 1; fi
echo "page_build_quiet_test: all passed"
