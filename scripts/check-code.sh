#!/usr/bin/env bash
# The checks that keep the code as it is, over every tracked source: the layer table of
# HACKING.md (check-layers.py), clang-format's layout (.clang-format) and the clang-tidy checks
# of .clang-tidy. The layer check reads the targets' sources and clang-tidy the compile commands
# of a configured and built folder: build/ by default, or the folder given as $1.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
cd "$top"

python3 scripts/check-layers.py "$build"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# Only the project's own sources: not the build folder's generated files.
escaped=$(printf '%s' "$top" | sed 's/[][\.*^$+?(){}|]/\\&/g')
run-clang-tidy -quiet -p "$build" -j "${JOBS:-$(nproc)}" \
    "^$escaped/(app|bench|hex|protocol|serial|settings|terminal|tests|tools|widgets)/" >"$build/clang-tidy.log" 2>&1 ||
    {
        sed 's/\x1b\[[0-9;]*m//g' "$build/clang-tidy.log" | grep -E '(warning|error):' | sort -u || true
        echo "check-code: clang-tidy found the above (all of it in $build/clang-tidy.log)"
        exit 1
    }
echo "check-code: clang-format and clang-tidy found nothing"
