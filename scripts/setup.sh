#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent:
# packages already present are skipped, and apt-get update runs at most once.
set -euo pipefail

packages=(
  # Toolchain and test frameworks.
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # Used now: JSON, formatting, WAV files of tools/clap_host, and the CLAP
  # headers the ABI layout test compiles against.
  nlohmann-json3-dev libfmt-dev libsndfile1-dev dpf-source
  # ZIP (support archive, page archive), the crash-report client's HTTP
  # transport, and the browser bridge's WebSocket (Boost.Beast/Asio).
  libboost-dev libzip-dev zlib1g-dev libcurl4-openssl-dev uuid-dev
  # npm for the help bundle's typefaces; Python reads archives in tests.
  nodejs npm python3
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

# Typefaces of the help bundle, pinned by the module's lock file.
help_document="$(dirname "$0")/../products/shared/orlenby_help_document"
if [ "$help_document/package-lock.json" -nt "$help_document/node_modules/.package-lock.json" ]; then
  (cd "$help_document" && npm ci --no-audit --no-fund --loglevel=error)
fi
