# Sourced by the script tests: a temporary folder removed at the end, and
# fail(), which records a failure and lets the test go on to its end.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# The folder as a grep pattern: its path may hold [, *, . or another
# character a pattern reads otherwise.
tmp_re=$(printf '%s' "$tmp" | sed 's/[][\\.*^$]/\\&/g')
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
