#!/usr/bin/env bash
# The build tree runs on the Node.js the set-up chose, fixed when the tree is
# configured: configured, built and tested from a shell whose first `node` is
# an older one (Debian 12's 18, after scripts/setup.sh fetched a newer one
# into build/node), the page build, npm and npx, and the tests that run on
# Node.js still run on the chosen one. Both are stand-ins that log their
# calls; the page is not bundled and nothing is compiled.
# usage: build_node_test.sh <source folder> <cmake> <ctest> [<cmake option>...]
# The options are given to the configuration: the calling tree's checkouts of
# the platform repositories (FETCHCONTENT_SOURCE_DIR_<NAME>), so nothing is
# fetched again.
set -euo pipefail
root=$1
cmake=$2
ctest=$3
shift 3
source "$(dirname "$0")/common.sh"

mkdir -p "$tmp/node/bin" "$tmp/old"
# The set-up's Node.js: logs each call with the first `node` on PATH, which
# the tools it starts (npm, npx, vite) run on.
printf '#!/bin/sh\necho "chosen $* (first node on PATH: $(command -v node))" >>"%s"\n' "$tmp/log" >"$tmp/node/bin/node"
# npm and npx are scripts that start on the first `node` on PATH, as npm's own are.
printf '#!/usr/bin/env node\n' | tee "$tmp/node/bin/npm" >"$tmp/node/bin/npx"
# The shell's, too old for the page's tools.
cat >"$tmp/old/node" <<STUB
#!/bin/sh
echo "old \$*" >>"$tmp/log"
echo "SyntaxError: The requested module 'node:util' does not provide an export named 'styleText'" >&2
exit 1
STUB
chmod +x "$tmp/node/bin/node" "$tmp/node/bin/npm" "$tmp/node/bin/npx" "$tmp/old/node"
shell() { VANTREL_NODE_DIR="$tmp/node" PATH="$tmp/old:$PATH" "$@"; }

# A tree configured from that shell as the README shows.
shell "$cmake" -S "$root" -B "$tmp/tree" -G Ninja -DVANTREL_BUILD_BENCH=OFF -DCMAKE_UNITY_BUILD=OFF "$@" >"$tmp/out" 2>&1 ||
  fail "the configuration failed: $(cat "$tmp/out")"
# Built and tested from a shell without VANTREL_NODE_DIR.
PATH="$tmp/old:$PATH" "$cmake" --build "$tmp/tree" --target products/vantrel_pro/vantrel_plugin/ui/web-interface.zip \
  >"$tmp/out" 2>&1 || fail "the page build failed: $(cat "$tmp/out")"
grep -q "^chosen .*npx vite build .*(first node on PATH: $tmp_re/node/bin/node)$" "$tmp/log" ||
  fail "vite did not run on the chosen Node.js: $(cat "$tmp/log")"
grep -q "^chosen scripts/make-archive.mjs .*(first node on PATH: $tmp_re/node/bin/node)$" "$tmp/log" ||
  fail "the archive was not packed on the chosen Node.js: $(cat "$tmp/log")"
# The tests that run on Node.js, and the script each runs.
tests=(quor_bootstrap_node:bootstrap.test.mjs clap_host_bridge_shim_node:bridge_shim.test.mjs
  clap_host_edit_browser:edit_browser.mjs clap_host_edit_browser_states:edit_browser_states.mjs)
names=$(printf '%s\n' "${tests[@]%%:*}" | paste -sd'|')
PATH="$tmp/old:$PATH" "$ctest" --test-dir "$tmp/tree" -R "^($names)\$" >"$tmp/out" 2>&1 ||
  fail "the Node.js tests failed: $(cat "$tmp/out")"
for test in "${tests[@]}"; do
  grep -q "^chosen \(--test \)\?.*/${test#*:} .*(first node on PATH: $tmp_re/node/bin/node)$" "$tmp/log" ||
    fail "${test%%:*} did not run on the chosen Node.js: $(cat "$tmp/log")"
done
if grep -q "^old " "$tmp/log"; then
  fail "the older Node.js ran: $(grep "^old " "$tmp/log")"
fi

if ((failures)); then exit 1; fi
echo "build_node_test: all passed"
