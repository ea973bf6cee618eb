#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing comdebug need.
# Quick when everything is present: it only asks dpkg. Arguments name further packages (the
# benchmarks' own set-up adds its peer terminals this way).
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n
    fonts-wqy-microhei
    libgtest-dev libbenchmark-dev
    xvfb xauth xdotool imagemagick python3
    picocom tio minicom ser2net
    python3-pymodbus python3-serial python3-serial-asyncio
    desktop-file-utils dpkg-dev file libglib2.0-bin
    lintian appstream groff-base man-db
    clang-format clang-tidy
    clang libclang-rt-14-dev
)
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "setup: installing ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -q
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
