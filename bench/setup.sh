#!/usr/bin/env bash
# The project's set-up and what the benchmarks need beyond it: CuteCom, the peer terminal the
# receive cost is compared with (picocom is in the project's own list), and heaptrack, which
# shows where a run's memory goes.
set -euo pipefail
exec "$(dirname "$0")/../scripts/setup.sh" cutecom heaptrack
