#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   ./test.sh             normal build in build/
#   ./test.sh --sanitize  AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   --werror              (with either) compiler warnings fail the build, as in CI;
#                         without it they are shown and the build goes on
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
sanitize=
werror=OFF
for arg in "$@"; do
  case "$arg" in
    --sanitize) sanitize=1 ;;
    --werror) werror=ON ;;
    *) echo "usage: $0 [--sanitize] [--werror]" >&2; exit 2 ;;
  esac
done
if [ -n "$sanitize" ]; then
  build="$top/build-asan"
  "$top/scripts/setup.sh" "$build" -DDRAVIK_WERROR=$werror -DDRAVIK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build="$top/build"
  "$top/scripts/setup.sh" "$build" -DDRAVIK_WERROR=$werror
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)"
