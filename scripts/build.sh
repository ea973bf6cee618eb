#!/usr/bin/env bash
# Configures (once) and builds comdebug into build/ (or the folder given as $1). With
# BUILD_TARGETS set (e.g. "comdebug comdebug-devsim") only those targets are built.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
shift || true
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja "$@"
fi
read -r -a targets <<<"${BUILD_TARGETS:-}"
cmake --build "$build" ${targets[@]+--target "${targets[@]}"}
