#!/usr/bin/env bash
# Sets up, builds and starts comdebug.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" "$top/build"
exec "$top/build/app/comdebug"
