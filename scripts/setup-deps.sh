#!/usr/bin/env bash
# Installs the Debian 12 packages moverdeck needs to build, test and run its demo.
# Idempotent: installs only what is missing and refreshes the package lists only when
# something has to be installed. Runs as root, or through sudo when available.
set -euo pipefail

packages=(
  # tool chain
  g++ make cmake ninja-build pkg-config ccache git
  # libraries
  libboost1.81-dev libssl-dev libsimdjson-dev libcli11-dev libicu-dev libfmt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  tmux openssl python3 python3-websockets python3-pyte
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=()
if ((EUID != 0)); then
  if command -v sudo >/dev/null 2>&1; then sudo=(sudo); else
    echo "error: need root (or sudo) to install: ${missing[*]}" >&2
    exit 1
  fi
fi
export DEBIAN_FRONTEND=noninteractive
# A fresh machine may have empty package lists; refresh once before installing.
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
