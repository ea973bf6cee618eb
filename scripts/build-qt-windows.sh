#!/usr/bin/env bash
# Builds Qt for 64-bit Windows (static, MinGW-w64) from Debian's source of the same version as
# the host's Qt tools, once per version, into a cache outside the checkout:
#   ${COMDEBUG_CACHE:-~/.cache/comdebug}/qt-<version>-mingw-w64-static
# Prints that folder on its last line. Later runs find it built and return at once.
# Set COMDEBUG_JOBS to change the number of parallel compile jobs (8).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${COMDEBUG_CACHE:-$HOME/.cache/comdebug}
jobs=${COMDEBUG_JOBS:-8}

source_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev-tools)
qt_version=${source_version%%+*}
prefix=$cache/qt-$qt_version-mingw-w64-static
# A change to how Qt is configured builds it anew.
recipe=$(cat "$0" "$top/cmake/mingw-w64-x86_64.cmake" | sha256sum | cut -c1-16)
if [ "$(cat "$prefix/.complete" 2>/dev/null)" = "$recipe" ]; then
    echo "$prefix"
    exit 0
fi

# An interrupted or failed build goes on in its work folder where it stopped.
work=$cache/qt-$qt_version-mingw-w64-work
rm -rf "$prefix"
mkdir -p "$work"
if [ ! -f "$work/.source-ready" ]; then
    # Debian's source package, fetched with a private apt state so that the system's sources stay
    # as they are. Its files are checked against the signed archive index; apt's signature check
    # needs a temporary folder its sandbox user can write.
    apt_state=$work/apt
    mkdir -p "$apt_state/sources.list.d" "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
    for list in /etc/apt/sources.list.d/*.sources; do
        [ -f "$list" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /debian-archive-keyring/ && /Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
            "$list" >"$apt_state/sources.list.d/$(basename "$list")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt_state/sources.list.d/system.list"
    fi
    apt_options=(
        -o "Dir::Etc::SourceList=/dev/null"
        -o "Dir::Etc::SourceParts=$apt_state/sources.list.d"
        -o "Dir::State::Lists=$apt_state/lists"
        -o "Dir::Cache=$apt_state/cache"
        -o "APT::Sandbox::User=root"
    )
    export TMPDIR=/tmp
    apt-get -q "${apt_options[@]}" update
    (cd "$work" && apt-get -q "${apt_options[@]}" source --download-only "qt6-base=$source_version")
    rm -rf "$work/qtbase"
    dpkg-source --no-check -x "$work"/qt6-base_*.dsc "$work/qtbase" >/dev/null
    touch "$work/.source-ready"
fi

# Only what comdebug uses: Core, Gui, Widgets, Test and the Windows platform plugin, with the
# third-party libraries built in so that the program is one file needing only system DLLs.
# Debian's source lacks the Wintab headers, hence no tablet events; without OpenGL the platform
# plugin builds only when it does not load an OpenGL library at run time either.
cmake -S "$work/qtbase" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
    -DBUILD_SHARED_LIBS=OFF \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
    -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_network=OFF -DFEATURE_sql=OFF \
    -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF \
    -DFEATURE_tabletevent=OFF -DFEATURE_dynamicgl=OFF \
    -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
    -DFEATURE_system_freetype=OFF -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_pcre2=OFF \
    -DFEATURE_system_doubleconversion=OFF -DFEATURE_system_libb2=OFF
cmake --build "$work/build" --parallel "$jobs"
cmake --install "$work/build"
# The licences of Qt and of the libraries built into it, for the package.
mkdir -p "$prefix/licenses"
cp -r "$work/qtbase/LICENSES" "$prefix/licenses/qtbase"
cp "$work/qtbase/debian/copyright" "$prefix/licenses/qtbase/debian-copyright"
echo "$recipe" >"$prefix/.complete"
rm -rf "$work"
echo "$prefix"
