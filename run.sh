#!/usr/bin/env bash
# Installs what the program needs, builds it (quietly) and runs dravik with
# the given options.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh" --program "$top/build" -DDRAVIK_WERROR=OFF
exec "$top/build/tool/dravik" "$@"
