#!/usr/bin/env bash
# Installs what cross-building comdebug for Windows and testing it under Wine need, on top of
# what setup.sh installs: MinGW-w64 (posix threads), Wine, NSIS and zip; dpkg-dev unpacks
# Qt's source package.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
exec "$top/scripts/setup.sh" mingw-w64 g++-mingw-w64-x86-64 wine64 wine nsis zip dpkg-dev
