#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each on the inputs it once
# failed on (tests/fuzz/regressions/<target>-*), then for SECONDS (60 unless given), its corpus
# kept in build-fuzz/corpus/<target>. A find stops the run with the input left as
# build-fuzz/crash-* (or leak-*, timeout-*) and exit status 1.
#
# usage: scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}

targets=(hex ini tty_drivers lock_file com_name command_line devsim_options replay proc_locks
    temporary_name settings_values network_name telnet
    pattern options)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCOMDEBUG_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/%/_fuzz}"
for target in "${targets[@]}"; do
    regressions=(tests/fuzz/regressions/"$target"-*)
    if [ -e "${regressions[0]}" ]; then
        build-fuzz/tests/fuzz/"${target}"_fuzz "${regressions[@]}" >"build-fuzz/${target}.log" 2>&1 ||
            { tail -n 40 "build-fuzz/${target}.log" >&2; echo "fuzz: ${target}_fuzz fails again" >&2; exit 1; }
    fi
    mkdir -p "build-fuzz/corpus/$target"
    echo "fuzz: ${target}_fuzz for $seconds s"
    build-fuzz/tests/fuzz/"${target}"_fuzz -max_total_time="$seconds" -max_len=8192 \
        -print_final_stats=1 -artifact_prefix=build-fuzz/ "build-fuzz/corpus/$target" \
        >"build-fuzz/${target}.log" 2>&1 ||
        { tail -n 40 "build-fuzz/${target}.log" >&2; echo "fuzz: ${target}_fuzz found a fault" >&2; exit 1; }
    grep -E '^stat::number_of_executed_units' "build-fuzz/${target}.log" || true
done
