#!/usr/bin/env bash
# Starts comdebug under a private Xvfb for a moment and saves a PNG of its window, for looking
# at the layout. It runs with fresh settings in a scratch folder.
# Usage: scripts/screenshot.sh OUT.png [PROGRAM]    (PROGRAM: build/app/comdebug)
set -euo pipefail
out=${1:?usage: scripts/screenshot.sh OUT.png [path/to/comdebug]}
top=$(cd "$(dirname "$0")/.." && pwd)
program=${2:-$top/build/app/comdebug}
scratch=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    for pid in $program_pid $xvfb_pid; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$scratch"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "screenshot: Xvfb did not start" >&2; exit 1; }

mkdir -m 700 "$scratch/runtime"
export DISPLAY=":$(tr -d '\n' <"$scratch/display")" QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime"
"$program" >"$scratch/program.log" 2>&1 &
program_pid=$!
window=
for _ in $(seq 100); do
    window=$(xdotool search --onlyvisible --pid "$program_pid" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.1
done
[ -n "$window" ] || { echo "screenshot: no window appeared" >&2; cat "$scratch/program.log" >&2; exit 1; }
sleep 1
import -window "$window" "$out"
echo "screenshot: $out"
