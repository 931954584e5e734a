#!/usr/bin/env bash
# Installs what is missing on Debian 12, then configures and builds.
#   scripts/setup.sh BUILD_DIR [extra cmake arguments]
#       everything the build, the tests and the fuzzer need; builds everything
#   scripts/setup.sh --program BUILD_DIR
#       only what building and running dravik needs; builds only dravik and
#       shows the build's output only when it fails
set -euo pipefail

program=(
  cmake make g++ pkg-config libpci-dev libblkid-dev
  util-linux kmod
)
tests=(
  googletest libgtest-dev libgmock-dev
  clang libclang-rt-14-dev
  fdisk e2fsprogs iproute2 grub-pc-bin xfsprogs dosfstools lvm2 parted
  pciutils dmidecode ethtool strace systemd
)

only_program=
if [ "${1:-}" = "--program" ]; then
  only_program=1
  shift
fi
packages=("${program[@]}")
[ -n "$only_program" ] || packages+=("${tests[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >&2
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

top=$(cd "$(dirname "$0")/.." && pwd)
build=$1
shift

# GRUB Legacy's boot images for the tests of the serial write: its package
# conflicts with GRUB 2's, so it is only unpacked, into the build tree.
# Without it those tests skip.
fetch_grub_legacy() {
  local dir tmp
  dir="$(cd "$build" && pwd)/grub-legacy"
  [ -f "$dir/stage1" ] && [ -f "$dir/e2fs_stage1_5" ] && return 0
  tmp=$(mktemp -d)
  if ! (cd "$tmp" && apt-get download -qq -o APT::Sandbox::User=root grub-legacy >/dev/null 2>&1 &&
        dpkg -x grub-legacy_*.deb unpacked && mkdir -p "$dir" &&
        cp unpacked/usr/lib/grub/*-pc/stage1 unpacked/usr/lib/grub/*-pc/e2fs_stage1_5 "$dir"/); then
    echo "setup: grub-legacy could not be downloaded; the tests that need it skip" >&2
  fi
  rm -rf "$tmp"
}

if [ -z "$only_program" ]; then
  mkdir -p "$build"
  fetch_grub_legacy
  cmake -S "$top" -B "$build" "$@" >&2
  cmake --build "$build" -j "$(nproc)" >&2
  exit 0
fi

# The program alone, quietly. Configuring every time puts the given
# settings in force also in a build directory configured otherwise before.
mkdir -p "$build"
log="$build/program-build.log"
if cmake -S "$top" -B "$build" "$@" >"$log" 2>&1 &&
   cmake --build "$build" -j "$(nproc)" --target dravik >>"$log" 2>&1; then
  exit 0
fi
cat "$log" >&2
echo "setup: building dravik failed" >&2
exit 1
