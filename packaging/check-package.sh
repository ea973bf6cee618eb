#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what a user gets from it: the control
# fields, the files, lintian's verdict, the manual pages, the AppStream metadata, a valid menu
# entry, and a program that starts both as a file and from the entry's command. Everything happens in a scratch folder; the system is not touched.
#
# usage: check-package.sh BUILD_DIR VERSION HAS_DEVSIM(0|1)
set -euo pipefail

if [ $# -ne 3 ]; then
    echo "usage: $0 BUILD_DIR VERSION HAS_DEVSIM" >&2
    exit 2
fi
build=$1
version=$2
has_devsim=$3

fail() {
    echo "check-package: $*" >&2
    exit 1
}

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate file gio ldd lintian man \
    appstreamcli; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/comdebug-package.XXXXXX")
live=
cleanup() {
    if [ -n "$live" ] && running "$live"; then kill -KILL "$live" 2>/dev/null || true; fi
    rm -rf "$scratch"
}
trap cleanup EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
debs=("$scratch"/out/comdebug_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then fail "cpack made no single comdebug_*.deb"; fi
deb=${debs[0]}

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = comdebug ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', not $version"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Section)" ] || fail "no Section"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
for needed in libqt6core6 libqt6gui6 libqt6widgets6 "fonts-wqy-microhei | fonts-noto-cjk" \
    qt6-translations-l10n; do
    grep -qF "$needed" <<<"$depends" || fail "Depends lacks '$needed': $depends"
done

# The package holds exactly these files, so that no stray install rule ships a library or a header.
expected=(
    usr/bin/comdebug
    usr/share/applications/comdebug.desktop
    usr/share/doc/comdebug/changelog.gz
    usr/share/doc/comdebug/copyright
    usr/share/icons/hicolor/64x64/apps/comdebug.png
    usr/share/icons/hicolor/scalable/apps/comdebug.svg
    usr/share/man/man1/comdebug.1.gz
    usr/share/metainfo/io.github.comdebug.comdebug.metainfo.xml
)
if [ "$has_devsim" = 1 ]; then
    expected+=(usr/bin/comdebug-devsim usr/share/man/man1/comdebug-devsim.1.gz)
fi
dpkg-deb -c "$deb" >"$scratch/contents"
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$scratch/contents" | sort >"$scratch/files"
printf '%s\n' "${expected[@]}" | sort >"$scratch/expected"
diff -u "$scratch/expected" "$scratch/files" >&2 ||
    fail "package files differ from the expected list (- missing, + unexpected)"
awk '$1 !~ /^d/ && $6 ~ /^\.\/usr\/bin\// && ($1 != "-rwxr-xr-x" || $2 != "root/root") { print; bad = 1 }
     END { exit bad }' "$scratch/contents" >&2 || fail "a program is not root-owned mode 755"

# Debian's own checks of a package: no error and no warning.
lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 ||
    { cat "$scratch/lintian.log" >&2; fail "lintian found faults"; }
if grep -E '^[EW]: ' "$scratch/lintian.log" >&2; then fail "lintian found faults"; fi

root=$scratch/root
dpkg-deb -x "$deb" "$root"
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page") has roff warnings: $warnings"
    zcat "$page" | grep -q '^\.SH "EXIT STATUS"' || fail "$(basename "$page") has no EXIT STATUS"
done
zcat "$root/usr/share/man/man1/comdebug.1.gz" | preconv | groff -man -Tutf8 -P -cbou \
    >"$scratch/comdebug.1.txt" 2>/dev/null
for topic in --port --baud --open --log --dtr --rts --help --version TZ.INI ports/ "COM NAMES"; do
    grep -qF -- "$topic" "$scratch/comdebug.1.txt" || fail "comdebug.1 does not cover $topic"
done
zcat "$root/usr/share/doc/comdebug/changelog.gz" >"$scratch/changelog"
for option in $("$root/usr/bin/comdebug" --help | grep -oE '^  --[a-z-]+'); do
    grep -qF -- "$option" "$scratch/changelog" || fail "the changelog does not list $option"
done
head -n 1 "$scratch/changelog" | grep -qF "comdebug ($version)" ||
    fail "the changelog does not start with version $version"
grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$root/usr/share/doc/comdebug/copyright" || fail "the copyright file is not machine-readable"
# With the network allowed, so that every address the metadata gives is checked.
metainfo=$root/usr/share/metainfo/io.github.comdebug.comdebug.metainfo.xml
appstreamcli validate --pedantic "$metainfo" >"$scratch/appstream.log" 2>&1 ||
    { cat "$scratch/appstream.log" >&2; fail "AppStream metadata not valid"; }
grep -qx '  <id>io.github.comdebug.comdebug</id>' "$metainfo" ||
    fail "the AppStream id is not the one its file is named after"
! grep -qiE 'example\.(com|org|net)' "$metainfo" || fail "the AppStream metadata gives example addresses"

grep -q 'xml:lang="zh-CN"' "$metainfo" ||
    fail "the AppStream metadata has no Chinese summary"
entry=$root/usr/share/applications/comdebug.desktop
desktop-file-validate "$entry" || fail "the packaged menu entry is not valid"
grep -qx 'Exec=comdebug' "$entry" || fail "the menu entry does not run comdebug"
grep -qx 'Icon=comdebug' "$entry" || fail "the menu entry does not name the comdebug icon"
grep -q '^Comment=.*hex' "$entry" && ! grep -q '^Comment=.*text or hex' "$entry" ||
    fail "the menu entry's comment does not say hex"
file -b "$root/usr/share/icons/hicolor/64x64/apps/comdebug.png" | grep -q '^PNG image data, 64 x 64' ||
    fail "the 64x64 icon is not a 64 x 64 PNG"
file -b "$root/usr/share/icons/hicolor/scalable/apps/comdebug.svg" | grep -q SVG ||
    fail "the scalable icon is not SVG"
for program in "$root"/usr/bin/*; do
    file -b "$program" | grep -q '^ELF .* executable' || fail "$program is not an executable"
    if ldd "$program" | grep 'not found' >&2; then fail "$program lacks libraries"; fi
done

"$root/usr/bin/comdebug" --version | grep -qx "comdebug $version" ||
    fail "usr/bin/comdebug --version does not say $version"

# A start counts as good when the process is still there after a second, with the offscreen
# platform and scratch settings.
export QT_QPA_PLATFORM=offscreen
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache
export XDG_RUNTIME_DIR=$scratch/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# A process counts as running while it is this root's comdebug: that excludes a zombie (its exe
# link is gone) and a process that took over the number of one that ended.
running() { [ "$(readlink "/proc/$1/exe" 2>/dev/null)" = "$root/usr/bin/comdebug" ]; }

# Checks that the process in $live stays up for a second, then ends it.
expect_running_then_stop() {
    local what=$1 log=$2 _
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        running "$live" || { cat "$log" >&2; fail "$what exited on start"; }
        sleep 0.1
    done
    kill -TERM "$live"
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        running "$live" || break
        sleep 0.1
    done
    if running "$live"; then kill -KILL "$live"; fi
}

"$root/usr/bin/comdebug" >"$scratch/direct.log" 2>&1 &
live=$!
expect_running_then_stop "usr/bin/comdebug" "$scratch/direct.log"
wait "$live" 2>/dev/null || true
live=

# The menu's way: GLib reads the entry, finds Exec's command on PATH and starts it detached.
# The started process is found by its executable, which only this scratch root holds.
PATH="$root/usr/bin:$PATH" XDG_DATA_DIRS="$root/usr/share" \
    gio launch "$entry" >"$scratch/menu.log" 2>&1 || { cat "$scratch/menu.log" >&2; fail "gio launch failed"; }
for _ in $(seq 50); do
    for dir in /proc/[0-9]*; do
        if running "${dir#/proc/}"; then
            live=${dir#/proc/}
            break 2
        fi
    done
    sleep 0.1
done
[ -n "$live" ] || { cat "$scratch/menu.log" >&2; fail "the menu entry's command started no comdebug"; }
tr '\0' '\n' <"/proc/$live/environ" | grep -qxF "GIO_LAUNCHED_DESKTOP_FILE_PID=$live" ||
    fail "the comdebug found was not started from the menu entry"
expect_running_then_stop "comdebug started from the menu entry" "$scratch/menu.log"
live=

echo "check-package: $(basename "$deb") holds ${#expected[@]} files; Depends: $depends"
