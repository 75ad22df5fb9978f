#!/usr/bin/env bash
# Checks C++ formatting against .clang-format without changing any file.
#   scripts/check_format.sh FILE...        checks the given files
#   scripts/check_format.sh --since REF    checks the C++ files changed since REF
#                                          (default origin/main, else main)
#   scripts/check_format.sh --all          checks every C++ file in the repository
# Exits non-zero and prints the differences when a file is not formatted.
set -euo pipefail
cd "$(dirname "$0")/.."

clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "check_format: $clang_format not found (scripts/setup.sh installs it)" >&2
  exit 2
fi

files=()
if [ "${1:-}" = "--all" ]; then
  while IFS= read -r -d '' f; do files+=("$f"); done < <(git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.cc')
elif [ "${1:-}" = "--since" ] || [ $# -eq 0 ]; then
  base=${2:-}
  if [ -z "$base" ]; then
    if git rev-parse -q --verify origin/main >/dev/null; then base=origin/main; else base=main; fi
  fi
  while IFS= read -r f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git diff --name-only --diff-filter=ACMR "$(git merge-base "$base" HEAD)" -- '*.cpp' '*.hpp' '*.h' '*.cc')
else
  files=("$@")
fi

if [ ${#files[@]} -eq 0 ]; then
  echo "check_format: no C++ files to check"
  exit 0
fi
"$clang_format" --style=file --dry-run -Werror "${files[@]}"
echo "check_format: ${#files[@]} file(s) formatted"
