#!/usr/bin/env bash
# Cross-builds comdebug for 64-bit Windows into build-windows/ (or the folder given as $1):
# comdebug.exe (static: one file that needs only the system's DLLs), the Windows tests, and
# comdebug-<version>-windows.zip with comdebug-<version>-windows-setup.exe (NSIS) beside it.
# Qt and GoogleTest for Windows are built once and kept in ${COMDEBUG_CACHE:-~/.cache/comdebug}.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-windows}
cache=${COMDEBUG_CACHE:-$HOME/.cache/comdebug}
# Eight compile jobs beside other work; CI has the machine to itself.
if [ -z "${COMDEBUG_JOBS:-}" ]; then
    COMDEBUG_JOBS=8
    if [ -n "${CI:-}" ]; then COMDEBUG_JOBS=$(nproc); fi
fi
export COMDEBUG_JOBS
jobs=$COMDEBUG_JOBS
toolchain=$top/cmake/mingw-w64-x86_64.cmake

"$top/scripts/setup-windows.sh"
qt=$("$top/scripts/build-qt-windows.sh" | tail -n 1)

# GoogleTest from Debian's source package of the host's version.
gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev)
gtest=$cache/googletest-${gtest_version%%-*}-mingw-w64
if [ ! -f "$gtest/.complete" ]; then
    rm -rf "$gtest" "$gtest-work"
    cmake -S /usr/src/googletest -B "$gtest-work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" -DBUILD_GMOCK=OFF >/dev/null
    cmake --build "$gtest-work" --parallel "$jobs"
    cmake --install "$gtest-work" >/dev/null
    touch "$gtest/.complete"
    rm -rf "$gtest-work"
fi

# The cached Qt's toolchain file names the compiler's toolchain file of the checkout that built
# it, which may be gone: this checkout's is named instead.
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
        -DQT_CHAINLOAD_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release \
        -DGTest_DIR="$gtest/lib/cmake/GTest" \
        -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64 \
        -DCOMDEBUG_BENCH=OFF
fi
cmake --build "$build" --parallel "$jobs"
x86_64-w64-mingw32-strip -o "$build/comdebug.exe" "$build/app/comdebug.exe"
# Qt's Chinese texts, which the build puts beside the program (widgets/CMakeLists.txt).
rm -rf "$build/translations"
cp -r "$build/app/translations" "$build/"

# The zip: the program, the README and the licences of comdebug, Qt and the libraries in Qt.
version=$(sed -n 's/^project(comdebug VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
name=comdebug-$version-windows
stage=$build/package/$name
rm -rf "$build/package" "$build/$name.zip"
mkdir -p "$stage/licenses"
cp "$build/comdebug.exe" "$top/README.md" "$stage/"
cp -r "$build/translations" "$stage/"
cp /usr/share/common-licenses/GPL-3 "$stage/LICENSE.txt"
cp -r "$qt/licenses/qtbase" "$stage/licenses/qt"
(cd "$build/package" && zip -q -r -X "../$name.zip" "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage" -DOUTFILE="$build/$name-setup.exe" \
    "$top/packaging/windows/comdebug.nsi"
echo "built $build/comdebug.exe, $build/$name.zip and $build/$name-setup.exe"
