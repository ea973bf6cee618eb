#!/usr/bin/env bash
# Whether the --log file keeps up with a fast line: the real comdebug on xcb under Xvfb records
# a stream of RATE bytes per second from comdebug-devsim for SECONDS, three runs. The stream
# starts once comdebug has the port open and never waits for the line (--after-open --no-wait),
# as a device without flow control: a terminal that falls behind makes the line refuse bytes.
# A run meets the goal when the line refused nothing, the file holds every byte sent, and the
# stream itself kept its pace (its time within 2 % of SECONDS); the goal is met when two of the
# three runs meet it.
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

echo "| run | refused by the line | sent bytes | bytes in the file | stream time | file size | met |"
echo "|---|---|---|---|---|---|---|"
met=0
for run in 1 2 3; do
    log=$scratch/run$run.log
    report=$scratch/devsim$run.out
    "$devsim" --stream "$rate" --bytes "$bytes" --no-wait --after-open >"$report" &
    device_pid=$!
    for _ in $(seq 100); do [ -s "$report" ] && break; sleep 0.05; done
    read -r port _ <"$report"
    "$comdebug" --port "$port" --open --log "$log" 2>"$scratch/comdebug.err" &
    terminal=$!
    wait "$device_pid" || true
    # The terminal sees the device go; give it a moment to finish the last frame, then stop it.
    sleep 0.5
    kill -TERM "$terminal"
    wait "$terminal" || true
    # "stream: sent N bytes, refused M bytes in S s"
    read -r sent refused stream_time < <(sed -n 's/^stream: sent \([0-9]*\) bytes, refused \([0-9]*\) bytes in \([0-9.]*\) s$/\1 \2 \3/p' "$report")
    got=$(received_bytes "$log")
    on_time=$(awk -v t="$stream_time" -v s="$seconds" 'BEGIN { d = t - s; if (d < 0) d = -d; print (d <= 0.02 * s) }')
    verdict=missed
    if [ "$refused" -eq 0 ] && [ "$sent" -eq "$bytes" ] && [ "$got" -eq "$bytes" ] && [ "$on_time" -eq 1 ]; then
        verdict=met
        met=$((met + 1))
    fi
    echo "| $run | $refused | $sent | $got | $stream_time s | $(stat -c %s "$log") | $verdict |"
done
verdict=missed
[ "$met" -ge 2 ] && verdict=met
echo
echo "$bytes bytes at $rate bytes/s, nothing refused, all in the file, stream on time: $met of 3 runs: $verdict"
