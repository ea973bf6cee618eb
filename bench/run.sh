#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs them: the terminal's own figures
# (terminal_bench), the time from start to a shown window of comdebug under Xvfb, the window's
# polls against a line that takes nothing (stalled_line_bench), the port list's rebuilds under
# Xvfb (port_list_bench), and the receive cost of picocom as a reference. Prints one table.
#
#   bench/run.sh [--soak [SECONDS]] [--starts N]
#
# --soak adds the soak run (600 s unless given); --starts sets how many starts are timed (10).
# BUILD_DIR overrides the build directory. Nothing here is part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
soak=
starts=10
rate=300  # kB/s of the picocom reference, compared with the terminal's run at the same rate
stream_seconds=5
title="串行口调试工具"

while (($#)); do
    case $1 in
        --soak)
            soak=600
            if [[ ${2:-} =~ ^[0-9]+$ ]]; then soak=$2; shift; fi
            ;;
        --starts)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --starts needs a count" >&2; exit 2; }
            starts=$2
            shift
            ;;
        *)
            echo "run.sh: unknown option $1" >&2
            exit 2
            ;;
    esac
    shift
done

for tool in cmake ninja Xvfb xdotool picocom column; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target terminal_bench stalled_line_bench port_list_bench comdebug \
    comdebug-devsim >/dev/null

scratch=$(mktemp -d)
xvfb=
cleanup() {
    if [[ -n $xvfb ]]; then kill "$xvfb" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$scratch/config
mkdir -p "$XDG_CONFIG_HOME"
rows=$scratch/rows.tsv

row() { printf '%s\t%s\t%s\t%s\n' "$@" >>"$rows"; }
verdict() { if (($1)); then echo met; else echo missed; fi; }
milliseconds_since() { echo $(((${EPOCHREALTIME/./} - ${1/./}) / 1000)); }

echo "terminal_bench ..." >&2
"$build/bench/terminal_bench" --tsv --stream "$stream_seconds" 2>"$scratch/bench.err" |
    tail -n +2 >>"$rows"

# Start to shown window. xdotool's --sync looks only every half second, too coarse for this,
# so the window is looked for in a loop; one look takes a few milliseconds.
echo "start-up under Xvfb ..." >&2
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$scratch/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do [[ -s $scratch/display ]] && break; sleep 0.05; done
[[ -s $scratch/display ]] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n 1 "$scratch/display")
times=()
for _ in $(seq "$starts"); do
    start=$EPOCHREALTIME
    "$build/app/comdebug" 2>/dev/null &
    program=$!
    until xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; do
        if (($(milliseconds_since "$start") > 10000)); then
            echo "run.sh: comdebug showed no window within 10 s" >&2
            exit 1
        fi
    done
    times+=("$(milliseconds_since "$start")")
    kill "$program"
    wait "$program" 2>/dev/null || true
done
median=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
row "start to shown window, median of $starts" "$median ms" "<= 300 ms" "$(verdict $((median <= 300)))"

# The window on xcb against a line that takes nothing, three runs of 30 s.
echo "stalled line under Xvfb ..." >&2
QT_QPA_PLATFORM=xcb "$build/bench/stalled_line_bench" --seconds 30 --runs 3 2>>"$scratch/bench.err" |
    tail -n +2 >>"$rows"

# The port list's rebuilds on the real window under X, ten pseudo-terminals linked.
echo "port list under Xvfb ..." >&2
QT_QPA_PLATFORM=xcb "$build/bench/port_list_bench" 2>>"$scratch/bench.err" | tail -n +2 >>"$rows"

# picocom passing the same stream straight to /dev/null: the cheapest a terminal can be.
echo "picocom reference ..." >&2
bytes=$((rate * 1000 * stream_seconds))
coproc device { exec "$build/tools/devsim/comdebug-devsim" --stream $((rate * 1000)) --bytes "$bytes"; }
device_pid=$device_PID
read -r link <&"${device[0]}"
TIMEFORMAT='%U %S'
# picocom ends with an error when devsim closes the line at the end of the stream.
{ time picocom -q -b 115200 --exit-after 2000 "${link#* }" </dev/null >/dev/null 2>&1 || true; } \
    2>"$scratch/picocom.time"
wait "$device_pid" 2>/dev/null || true
picocom_cpu=$(awk -v mb="$bytes" '{ printf "%.3f", ($1 + $2) / (mb / 1e6) }' "$scratch/picocom.time")
row "picocom, receive $rate kB/s: CPU" "$picocom_cpu s/MB" "reference" "-"
terminal_cpu=$(awk -F'\t' -v f="receive $rate kB/s: CPU" '$1 == f { print $2 + 0 }' "$rows")
if [[ -n $terminal_cpu ]]; then
    ratio=$(awk -v t="$terminal_cpu" -v p="$picocom_cpu" 'BEGIN { printf "%.1f", (p > 0 ? t / p : 0) }')
    row "CPU per MB, terminal / picocom" "$ratio x" "-" "-"
fi

if [[ -n $soak ]]; then
    echo "soak, $soak s ..." >&2
    "$build/bench/terminal_bench" --tsv --soak "$soak" 2>>"$scratch/bench.err" |
        tail -n +2 >>"$rows"
fi

{
    printf 'figure\tvalue\tgoal\tmet/missed\n'
    cat "$rows"
} | column -t -s $'\t'
