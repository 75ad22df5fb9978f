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
  # For the modules being built next (not linked by anything yet):
  #   libboost-dev           the browser bridge's WebSocket (Boost.Beast/Asio)
  #   libzip-dev zlib1g-dev  support files and the page archive (ZIP)
  #   libcurl4-openssl-dev   the crash-report client's transport
  #   uuid-dev               report and session ids of the diagnostics
  libboost-dev libzip-dev zlib1g-dev libcurl4-openssl-dev uuid-dev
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
