#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent:
# packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

packages=(
  # Toolchain and test frameworks.
  build-essential cmake ninja-build pkg-config clang-format lld
  libgtest-dev libgmock-dev libbenchmark-dev
  # Used now: JSON, formatting (header-only), WAV files of tools/clap_host,
  # and the CLAP headers the ABI layout test compiles against.
  nlohmann-json3-dev libfmt-dev libsndfile1-dev dpf-source
  # ZIP (support archive, page archive: minizip's and zlib's static archives,
  # compiled into the plug-in; libzip writes the tests' archives), the
  # crash-report client's HTTP transport (libcurl, loaded when a report is
  # sent), and the browser bridge's WebSocket (Boost.Beast/Asio).
  libboost-dev libminizip-dev libzip-dev zlib1g-dev libcurl4-openssl-dev uuid-dev
  # The page's browser tests; Python reads archives in tests. Node.js and
  # npm (the page and the help bundle's typefaces) come with the machine.
  chromium python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "setup: all packages present"
fi

# The editor page: node and npm come with the machine; its packages are
# installed from the committed lock file.
node_ok() {
  command -v node >/dev/null 2>&1 || return 1
  node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'
}
if ! node_ok; then
  echo "setup: the editor page needs Node.js 20.19 or newer (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "setup: the editor page needs npm (not found)" >&2
  exit 1
fi
ui="$(cd "$(dirname "$0")/.." && pwd)/products/vantrel_pro/vantrel_plugin/ui"
if [ ! -d "$ui/node_modules" ] || [ "$ui/package-lock.json" -nt "$ui/node_modules/.package-lock.json" ]; then
  echo "setup: installing the editor page's packages (npm ci)"
  (cd "$ui" && npm ci --no-audit --no-fund)
fi
# Typefaces of the help bundle, pinned by the module's lock file.
help_document="$(cd "$(dirname "$0")/.." && pwd)/products/shared/orlenby_help_document"
if [ ! -d "$help_document/node_modules" ] || [ "$help_document/package-lock.json" -nt "$help_document/node_modules/.package-lock.json" ]; then
  echo "setup: installing the help document's packages (npm ci)"
  (cd "$help_document" && npm ci --no-audit --no-fund --loglevel=error)
fi
