#!/usr/bin/env bash
# Builds the SMBIOS fuzzer with clang in build-fuzz/ and runs it for a bounded
# time, seeded with the SMBIOS fixtures. A finding ends it with a non-zero
# status and leaves the input in build-fuzz/.
#   scripts/fuzz.sh [--werror] [SECONDS]     (default 60)
# With --werror a compiler warning fails the build, as in CI.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
werror=OFF
if [ "${1:-}" = "--werror" ]; then
  werror=ON
  shift
fi
seconds=${1:-60}
build="$top/build-fuzz"

command -v clang++ >/dev/null || { echo "fuzz: clang++ missing; run scripts/setup.sh first" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DDRAVIK_FUZZ=ON -DDRAVIK_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDRAVIK_WERROR=$werror >/dev/null
cmake --build "$build" -j "$(nproc)" --target smbios_fuzzer >&2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root" "$work/seeds" "$build/corpus"

# Seeds: the real tables behind each kind of entry point (input byte 0 picks
# the layout, byte 1 adjusts the stated length), and one EFI system table.
fixtures="$top/tests/fixtures/smbios"
table() { tail -c +33 "$1"; }
{ printf '\001\000'; table "$fixtures/lenovo-thinkpad-2.7.dump"; } >"$work/seeds/lenovo"
{ printf '\002\000'; table "$fixtures/dell-poweredge-r777sd-3.2.dump"; } >"$work/seeds/dell"
{ printf '\002\000'; table "$fixtures/beelink-eq12-3.5.dump"; } >"$work/seeds/beelink"
{ printf '\001\000'; cat "$fixtures/hyperv-broken.table"; } >"$work/seeds/hyperv"
{ printf '\000'; head -c 32 "$fixtures/lenovo-thinkpad-2.7.dump"; } >"$work/seeds/scan"
{ printf '\003SMBIOS3=0x10\nSMBIOS=0xf0000\n\000'; head -c 32 "$fixtures/dell-poweredge-r777sd-3.2.dump"; } >"$work/seeds/systab"

export DRAVIK_FUZZ_ROOT="$work/root"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/smbios/smbios_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/" "$build/corpus" "$work/seeds"
