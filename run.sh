#!/usr/bin/env bash
# Installs what is missing, builds, and runs dravik with the given options.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/setup.sh" "$top/build"
exec "$top/build/tool/dravik" "$@"
