#!/usr/bin/env bash
# Sets up, builds and starts comdebug, with a simulated device that echoes every frame on the
# lowest free COM number beside it. The device ends with the window.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
# Only what this starts: a first start builds two programs, not every test and benchmark.
BUILD_TARGETS="comdebug comdebug-devsim" "$top/scripts/build.sh" "$top/build"

exec {demo_out}< <(exec "$top/build/tools/devsim/comdebug-devsim" --echo)
demo_pid=$!
# devsim removes its port link when it is told to end.
trap 'kill -TERM "$demo_pid" 2>/dev/null || true; wait "$demo_pid" 2>/dev/null || true' EXIT
if read -r -t 5 demo_port demo_path <&"$demo_out"; then
    echo "run: demo device $demo_port ($demo_path) echoes every frame it receives"
else
    echo "run: the demo device did not start; comdebug runs without it" >&2
fi

"$top/build/app/comdebug" "$@"
