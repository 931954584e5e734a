#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, then configures
# and builds. Usage: scripts/setup.sh BUILD_DIR [extra cmake arguments]
set -euo pipefail

packages=(
  cmake make g++ pkg-config libpci-dev
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  util-linux fdisk e2fsprogs iproute2 kmod
  pciutils dmidecode ethtool strace systemd
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift
cmake -S "$top" -B "$build" "$@" >&2
cmake --build "$build" -j "$(nproc)" >&2
