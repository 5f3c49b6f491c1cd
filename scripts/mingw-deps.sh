#!/usr/bin/env bash
# Builds, once, what the Windows window and job log need and Debian ships only as source:
# a static Qt 6 (qtbase) and SQLite for MinGW-w64, each from Debian's own source package
# (Debian's patches applied), installed under a cache folder outside the tree.
#
#   scripts/mingw-deps.sh qt       prints the Qt prefix (building it first if needed)
#   scripts/mingw-deps.sh sqlite   prints the SQLite prefix (building it first if needed)
#
# A prefix is keyed by the source package's version and the hash of the function that
# builds it, so a change of either builds a new one; a prefix is used only once its build
# has finished (".complete"); one build at a time per cache and package (a lock per
# package, so that SQLite's minute is not queued behind Qt's long build).
# KORBALIND_CACHE chooses the cache folder (default ~/.cache/korbalind).
# Progress goes to stderr; stdout carries only the prefix.
set -euo pipefail
SCRIPT=$(readlink -f "$0")
ROOT=$(cd "$(dirname "$SCRIPT")/.." && pwd)
CACHE=${KORBALIND_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korbalind}
JOBS=$(nproc 2>/dev/null || echo 2)
TRIPLET=x86_64-w64-mingw32

say() { echo "mingw-deps: $*" >&2; }
build_key() { declare -f "$1" | sha256sum | cut -c1-12; }

# Debian's sources for the suites the system's own apt already uses, fetched through a
# private apt state: the system's apt setup and lists stay untouched.
private_apt() {  # state-dir, apt-get args...
    local state=$1
    shift
    apt-get -q -o Dir::Etc::SourceList="$state/sources.list" \
        -o Dir::Etc::SourceParts="$state/parts" -o Dir::State::Lists="$state/lists" \
        -o Dir::Cache="$state/cache" -o APT::Sandbox::User=root "$@"
}

prepare_private_apt() {  # state-dir
    local state=$1 f
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/parts"
    : >"$state/sources.list"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$state/sources.list"
    fi
    for f in /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$state/sources.list"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && sed 's/^Types:.*$/Types: deb-src/' "$f" >"$state/parts/$(basename "$f")"
    done
    private_apt "$state" update >&2
}

fetch_source() {  # package[=version], destination-dir
    local package=$1 dest=$2 state
    state=$(mktemp -d)
    prepare_private_apt "$state"
    mkdir -p "$dest.download"
    (cd "$dest.download" && private_apt "$state" source --download-only "$package" >&2)
    rm -rf "$dest" "$state"
    dpkg-source --no-check -x "$dest.download"/*.dsc "$dest" >&2
    rm -rf "$dest.download"
}

need_packages() {  # packages...
    local missing=() p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    say "installing ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# The window's tests run on Qt's offscreen platform, which on Windows draws text with
# FreeType: the bundled one is built in, the system's fonts are read through it.
# Qt's cross build runs the host's moc, rcc and uic: the host's qt6-base-dev-tools must be
# the same version as the source built here, so that version is the one fetched.
build_qt() {
    need_packages cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev-tools dpkg-dev
    local version prefix work
    version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools)
    local -r HOST_CMAKE=/usr/lib/$(gcc -dumpmachine)/cmake
    prefix="$CACHE/qt6-mingw-${version//[^A-Za-z0-9.+-]/_}-$(build_key build_qt)"
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return
    fi
    say "building static Qt $version for MinGW-w64 into $prefix (about 35 minutes on 2 cores)"
    work="$CACHE/work-qt"
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    fetch_source "qt6-base=$version" "$work/src"
    # The +dfsg source has no 3rdparty/wintab, so tablet events stay off. The DirectWrite
    # font database is built only with direct2d, which stays off: use it only then.
    sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
        "$work/src/src/plugins/platforms/windows/qwindowsintegration.cpp"
    # Likewise the software-OpenGL check of a window is built only with OpenGL, which is off.
    sed -i 's/^#if QT_CONFIG(dynamicgl)$/#if QT_CONFIG(dynamicgl) \&\& QT_CONFIG(opengl)/' \
        "$work/src/src/plugins/platforms/windows/qwindowswindow.cpp"
    cmake -S "$work/src" -B "$work/build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64.cmake" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$HOST_CMAKE" \
        -DQt6HostInfo_DIR="$HOST_CMAKE/Qt6HostInfo" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF \
        -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF \
        -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF \
        -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF -DFEATURE_fontconfig=OFF \
        -DFEATURE_openssl=OFF \
        -DFEATURE_direct2d=OFF -DFEATURE_tabletevent=OFF \
        -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
        -DFEATURE_system_png=OFF -DFEATURE_system_doubleconversion=OFF \
        -DFEATURE_testlib=ON -DFEATURE_network=ON >&2
    nice cmake --build "$work/build" -j "$JOBS" >&2
    cmake --install "$work/build" >/dev/null
    rm -rf "$work"
    touch "$prefix/.complete"
    say "Qt installed in $prefix"
    echo "$prefix"
}

# Debian's sqlite3 source is SQLite's whole tree: its own build makes the one-file
# amalgamation (with the host's compiler and tclsh), which MinGW then compiles. The
# version is the host's own libsqlite3-0's, so that a security update builds anew.
build_sqlite() {
    need_packages g++-mingw-w64-x86-64-posix gcc tcl dpkg-dev make libsqlite3-0
    local version prefix work
    version=$(dpkg-query -W -f='${Version}' libsqlite3-0)
    prefix="$CACHE/sqlite3-mingw-${version//[^A-Za-z0-9.+-]/_}-$(build_key build_sqlite)"
    if [ -f "$prefix/.complete" ]; then
        echo "$prefix"
        return
    fi
    say "building SQLite $version for MinGW-w64 into $prefix"
    work="$CACHE/work-sqlite"
    rm -rf "$work" "$prefix"
    mkdir -p "$work"
    fetch_source "sqlite3=$version" "$work/src"
    (cd "$work/src" && ./configure --disable-tcl >/dev/null && make -j "$JOBS" sqlite3.c >/dev/null)
    mkdir -p "$prefix/include" "$prefix/lib"
    ${TRIPLET}-gcc-posix -O2 -DSQLITE_THREADSAFE=1 \
        -c "$work/src/sqlite3.c" -o "$work/sqlite3.o"
    ${TRIPLET}-ar rcs "$prefix/lib/libsqlite3.a" "$work/sqlite3.o"
    cp "$work/src/sqlite3.h" "$work/src/sqlite3ext.h" "$prefix/include/"
    rm -rf "$work"
    touch "$prefix/.complete"
    say "SQLite installed in $prefix"
    echo "$prefix"
}

mkdir -p "$CACHE"
case "${1:-}" in
    qt | sqlite)
        exec 9>"$CACHE/.lock-$1"
        flock 9
        ;;
esac
case "${1:-}" in
    qt) build_qt ;;
    sqlite) build_sqlite ;;
    *)
        echo "usage: $0 qt|sqlite" >&2
        exit 2
        ;;
esac
