#!/usr/bin/env bash
# Builds comdebug for Windows (build-windows.sh) and runs, under Wine in a fresh prefix on a
# private Xvfb, the portable tests, the Win32 backends' tests with pseudo-terminals as COM
# ports, and the end-to-end run of comdebug.exe (screenshots in build-windows/e2e-artifacts).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-windows}
"$top/scripts/build-windows.sh" "$build"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/comdebug-wine.XXXXXX")
pids=()
cleanup() {
    WINEPREFIX=$scratch/prefix wineserver -k 2>/dev/null || true
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

export WINEPREFIX=$scratch/prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine names files through the host's locale, so a UTF-8 one (the host may have no Chinese
# one) keeps Chinese file names. comdebug converts code page 936 itself, whatever Windows'
# ANSI code page is.
export LANG=C.UTF-8 LC_ALL=

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$scratch/display")

wine=/usr/lib/wine/wine64
# The server's own messages (it lists its objects when a pseudo-terminal closes) are noise.
mkdir -p "$WINEPREFIX"
wineserver -p >"$scratch/wineserver.log" 2>&1
"$wine" wineboot --init >"$scratch/wineboot.log" 2>&1
for n in 5 6 7; do
    "$wine" reg add 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' /v "\\Device\\Serial$n" /t REG_SZ \
        /d "COM$n" /f >/dev/null 2>&1
done

# COM5 and COM6 joined like a null-modem cable, COM7 a device that can be unplugged.
coproc ports { exec python3 "$top/tests/windows/com_ports.py" --prefix "$WINEPREFIX" --pair 5 6 --hangup 7; }
pids+=("$ports_PID")
read -r ready <&"${ports[0]}"
[ "$ready" = ready ]
# A real ser2net on the host, whose device echoes, for the network line over Winsock.
python3 "$top/tests/windows/ser2net_echo.py" >"$scratch/ser2net.out" 2>&1 </dev/null &
ser2net_pid=$!
pids+=("$ser2net_pid")
for _ in $(seq 500); do grep -q '^ready' "$scratch/ser2net.out" && break; sleep 0.01; done
read -r ready rfc2217 tcp <"$scratch/ser2net.out"
[ "$ready" = ready ]
export COMDEBUG_SER2NET_RFC2217=$rfc2217 COMDEBUG_SER2NET_TCP=$tcp

cd "$build"
ctest --output-on-failure --timeout 120
kill "$ports_PID" "$ser2net_pid"

python3 "$top/tests/e2e/comdebug_wine_e2e.py" --exe "$build/comdebug.exe" \
    --artifacts "$build/e2e-artifacts"
