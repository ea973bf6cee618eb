#!/usr/bin/env bash
# The real program's answers before any window: --help and --version on standard output with
# status 0, a bad argument as one line and the usage on standard error with status 2, and no
# display as one line with status 1. Run without a display, so that reaching Qt shows as 1.
# usage: program_start_test.sh PATH/TO/comdebug
set -uo pipefail
program=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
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
# A display that cannot be reached (no server on :97) is named in the line.
display=:97 run 1
grep -qF 'the display ":97"' "$scratch/err" || fail "an unreachable display said: $(cat "$scratch/err")"
[ ! -e "$scratch/config/comdebug/TZ.INI" ] || fail "a start without a display wrote TZ.INI"

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "program_start_test: all checks passed"
