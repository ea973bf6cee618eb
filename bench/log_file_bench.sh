#!/usr/bin/env bash
# Whether the --log file keeps up with a fast line: the real comdebug on xcb under Xvfb records
# a stream of RATE bytes per second from comdebug-devsim for SECONDS, three runs. Each run counts
# the received bytes in the file against what was sent and the file's size; the medians follow.
#
#   bench/log_file_bench.sh [RATE] [SECONDS]     (defaults: 300000 10)
#
# Uses the programs in BUILD_DIR (default build/). Nothing here is part of CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
rate=${1:-300000}
seconds=${2:-10}
bytes=$((rate * seconds))
comdebug=$build/app/comdebug
devsim=$build/tools/devsim/comdebug-devsim
for program in "$comdebug" "$devsim"; do
    [ -x "$program" ] || { echo "log_file_bench: build $program first" >&2; exit 1; }
done

scratch=$(mktemp -d)
xvfb=
cleanup() {
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(tr -d '\n' <"$scratch/display")" QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"

received_bytes() {
    python3 - "$1" <<'PY'
import sys
total = 0
for line in open(sys.argv[1], encoding="utf-8"):
    text = line[24:]
    if text.startswith("接收："):
        total += len(text[3:].split())
print(total)
PY
}

echo "| run | sent bytes | bytes in the file | file size |"
echo "|---|---|---|---|"
results=()
for run in 1 2 3; do
    log=$scratch/run$run.log
    coproc device { exec "$devsim" --stream "$rate" --bytes "$bytes"; }
    device_pid=$device_PID
    read -r port _ <&"${device[0]}"
    "$comdebug" --port "$port" --open --log "$log" 2>"$scratch/comdebug.err" &
    terminal=$!
    wait "$device_pid" || true
    # The terminal sees the device go; give it a moment to finish the last frame, then stop it.
    sleep 0.5
    kill -TERM "$terminal"
    wait "$terminal" || true
    got=$(received_bytes "$log")
    results+=("$got")
    echo "| $run | $bytes | $got | $(stat -c %s "$log") |"
done
median=$(printf '%s\n' "${results[@]}" | sort -n | sed -n 2p)
verdict=missed
[ "$median" -eq "$bytes" ] && verdict=met
echo
echo "median bytes in the file: $median of $bytes at $rate bytes/s: $verdict"
