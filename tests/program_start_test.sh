#!/usr/bin/env bash
# The real program's answers before any window: --help and --version on standard output with
# status 0, a bad argument as one line and the usage on standard error with status 2, and no
# display as one line with status 1. Run without a display, so that reaching Qt shows as 1.
# Then one run as a user starts it: --port, --baud, --open and --log against comdebug-devsim,
# ended by SIGTERM, leave every record and the open and close in the log file.
# usage: program_start_test.sh PATH/TO/comdebug PATH/TO/comdebug-devsim
set -uo pipefail
program=$1
devsim=$2
scratch=$(mktemp -d)
free_display=
trap 'rm -rf "$scratch"; [ -z "$free_display" ] || rm -f "/tmp/.X$free_display-lock"' EXIT
failures=0
display=
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# run EXPECTED_STATUS ARGS...: runs the program and leaves its output in $scratch/{out,err}.
run() {
    local expected=$1 status
    shift
    env -u DISPLAY -u WAYLAND_DISPLAY ${display:+DISPLAY="$display"} QT_QPA_PLATFORM=xcb \
        XDG_CONFIG_HOME="$scratch/config" "$program" "$@" >"$scratch/out" 2>"$scratch/err"
    status=$?
    [ "$status" -eq "$expected" ] || fail "comdebug $* exited $status, not $expected: $(cat "$scratch/err")"
}

for option in --help --version; do
    run 0 "$option"
    [ -s "$scratch/out" ] || fail "$option printed nothing on standard output"
    [ -s "$scratch/err" ] && fail "$option wrote to standard error: $(cat "$scratch/err")"
done
grep -q '^Usage: comdebug ' "$scratch/out" && fail "--version printed the usage"
run 0 --help --port COM1
grep -q '^Usage: comdebug ' "$scratch/out" || fail "--help printed no usage"

for args in "--frobnicate" "--baud fast" "--port nowhere" "--dtr maybe" "--log" "COM1"; do
    # shellcheck disable=SC2086
    run 2 $args
    [ -s "$scratch/out" ] && fail "comdebug $args wrote to standard output"
    head -n 1 "$scratch/err" | grep -q '^comdebug: ' || fail "comdebug $args: no 'comdebug: ' line first"
    [ "$(sed -n 2p "$scratch/err")" = "$(sed -n 1p <("$program" --help))" ] ||
        fail "comdebug $args: the usage does not follow the error line"
done

run 1 --port COM1
expected='comdebug: cannot open the display (DISPLAY is not set): set DISPLAY or run it in a desktop session'
[ "$(cat "$scratch/err")" = "$expected" ] || fail "without a display it said: $(cat "$scratch/err")"
# A display that cannot be reached is named in the line. The number is one that no server
# uses, kept so by a lock file with this shell's PID, which an X server starting meanwhile
# finds and passes over.
for n in $(seq 97 999); do
    [ -e "/tmp/.X11-unix/X$n" ] && continue
    if (set -C && printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; then
        free_display=$n
        break
    fi
done
if [ -z "$free_display" ]; then
    fail "no free display number from 97 to 999"
else
    display=:$free_display run 1
    grep -qF "the display \":$free_display\"" "$scratch/err" ||
        fail "an unreachable display said: $(cat "$scratch/err")"
fi
[ ! -e "$scratch/config/comdebug/TZ.INI" ] || fail "a start without a display wrote TZ.INI"

# The device sends two frames once the port is open, then waits to be stopped.
printf 'wait 400\nsend 01 02 0A\nwait 200\nsend 06\nwait 30000\n' >"$scratch/device.script"
export XDG_CONFIG_HOME=$scratch/config XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
coproc device { exec "$devsim" --script "$scratch/device.script"; }
device_pid=$device_PID
read -r -t 5 port _ <&"${device[0]}" || fail "the simulator named no port"
QT_QPA_PLATFORM=offscreen "$program" --port "$port" --baud 57600 --open --log "$scratch/traffic.log" \
    2>"$scratch/run.err" &
terminal=$!
for _ in $(seq 100); do
    grep -q '接收：  06' "$scratch/traffic.log" 2>/dev/null && break
    sleep 0.1
done
kill -TERM "$terminal"
wait "$terminal"
status=$?
kill -TERM "$device_pid" 2>/dev/null
wait "$device_pid" 2>/dev/null
[ "$status" -eq 0 ] || fail "comdebug ended with $status after SIGTERM: $(cat "$scratch/run.err")"
texts=$(cut -c25- "$scratch/traffic.log")
expected="串口已打开 $port 57600
接收：  01 02 0A
接收：  06
串口已关闭"
[ "$texts" = "$expected" ] || fail "the log file holds: $(cat "$scratch/traffic.log")"
grep -qvE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ' "$scratch/traffic.log" &&
    fail "a line of the log file has no time stamp: $(cat "$scratch/traffic.log")"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "program_start_test: all checks passed"
