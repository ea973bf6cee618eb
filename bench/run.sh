#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/) and runs them: the terminal's own figures
# (terminal_bench, the real window on the offscreen platform; its rows say "offscreen"), the time from start to a shown window of comdebug under Xvfb, the window's
# polls against a line that takes nothing (stalled_line_bench), the port list's rebuilds under
# Xvfb (port_list_bench); prints them as one table. Then bench/compare.py measures the receive
# goals on the real comdebug on xcb, side by side in each run with picocom (hex map, output to a
# drained pseudo-terminal) and CuteCom (hex view), and prints each run's table and the medians.
#
#   bench/run.sh [--soak [SECONDS]] [--starts N] [--runs N] [--quick]
#
# --soak adds the soak run (600 s unless given); --starts sets how many starts are timed (10);
# --runs sets how many comparison runs (3); --quick shortens them (to try the script; no
# measurement). BUILD_DIR overrides the build directory. Nothing here is part of CI.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build-bench}
soak=
starts=10
runs=3
quick=()
stream_seconds=5
title="串行口调试工具"

while (($#)); do
    case $1 in
        --soak)
            soak=600
            if [[ ${2:-} =~ ^[0-9]+$ ]]; then soak=$2; shift; fi
            ;;
        --runs)
            [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs needs a count" >&2; exit 2; }
            runs=$2
            shift
            ;;
        --quick) quick=(--quick) ;;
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

"$root/bench/setup.sh"
for tool in cmake ninja Xvfb xdotool picocom cutecom python3 column; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

echo "building in $build ..." >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target terminal_bench stalled_line_bench port_list_bench \
    log_file_flood_bench comdebug comdebug-devsim tiocm_shim bare_reader frame_writer >/dev/null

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

# terminal_bench's window runs on the offscreen platform, without an X server.
offscreen() { awk -F'\t' -v OFS='\t' '{ $1 = "offscreen: " $1; print }'; }

echo "terminal_bench (offscreen) ..." >&2
"$build/bench/terminal_bench" --tsv --stream "$stream_seconds" 2>"$scratch/bench.err" |
    tail -n +2 | offscreen >>"$rows"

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

# The --log file's writer alone, flat out to a regular file.
echo "log file writer flat out ..." >&2
"$build/bench/log_file_flood_bench" 2>>"$scratch/bench.err" | tail -n +2 >>"$rows"

# The port list's rebuilds on the real window under X, ten pseudo-terminals linked.
echo "port list under Xvfb ..." >&2
QT_QPA_PLATFORM=xcb "$build/bench/port_list_bench" 2>>"$scratch/bench.err" | tail -n +2 >>"$rows"

if [[ -n $soak ]]; then
    echo "soak, $soak s (offscreen) ..." >&2
    "$build/bench/terminal_bench" --tsv --soak "$soak" 2>>"$scratch/bench.err" |
        tail -n +2 | offscreen >>"$rows"
fi

{
    printf 'figure\tvalue\tgoal\tmet/missed\n'
    cat "$rows"
} | column -t -s $'\t'

echo "receive goals beside picocom and CuteCom, $runs runs ..." >&2
python3 "$root/bench/compare.py" --build "$build" --runs "$runs" "${quick[@]}"
