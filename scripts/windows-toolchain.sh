#!/usr/bin/env bash
# Builds, once per machine, what cross-building the monitor for 64-bit Windows needs: Qt
# (qtbase, the host's own Debian version), zstd, SQLite and libmosquitto,
# compiled with Debian's MinGW-w64 from Debian's source packages into a cache outside the work
# tree. Run as root on Debian 12. Each component leaves a stamp once installed, so a second run
# takes seconds and a run that was stopped goes on where it was (the build folders stay in the
# cache).
#
#   scripts/windows-toolchain.sh               install, fetch and build what is missing
#   scripts/windows-toolchain.sh --fetch-only  install packages and fetch sources, compile nothing
#
# VESK_WINDOWS_CACHE (default /var/cache/vesk-monitor-windows) and JOBS (default: all cores)
# may be set. The prefix is printed at the end.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
fetch_only=0
case ${1:-} in
  --fetch-only) fetch_only=1 ;;
  "") ;;
  *) echo "usage: $0 [--fetch-only]" >&2; exit 2 ;;
esac
[[ $(id -u) == 0 ]] || { echo "run as root (apt-get, and the cache in /var/cache)" >&2; exit 1; }

triple=x86_64-w64-mingw32
cache_root=${VESK_WINDOWS_CACHE:-/var/cache/vesk-monitor-windows}
mkdir -p "$cache_root"
# Two runs at once would build into the same folders.
exec 9>"$cache_root/.lock"
flock -n 9 || { echo "another run of $0 holds $cache_root/.lock" >&2; exit 1; }
jobs=${JOBS:-$(nproc)}
export DEBIAN_FRONTEND=noninteractive

# --- timing and the summary ---------------------------------------------------------------
summary=()
current=""
script_start=$SECONDS
fmt() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
step() { # step NAME COMMAND...: runs and times one step
  local name=$1 t0=$SECONDS
  shift
  current=$name
  echo "==> $name ($(date +%T))"
  "$@"
  summary+=("$(printf '  %-40s %s' "$name" "$(fmt $((SECONDS - t0)))")")
  echo "<== $name: $(fmt $((SECONDS - t0)))"
  current=""
}
record() { summary+=("$(printf '  %-40s %s' "$1" "$2")"); } # record NAME TEXT
skipped() { summary+=("$(printf '  %-40s %s' "$1" "done before (stamp)")"); }
finish() {
  local rc=$?
  echo
  echo "Summary:"
  ((${#summary[@]})) && printf '%s\n' "${summary[@]}"
  [[ -n $current ]] && printf '  %-40s %s\n' "$current" "FAILED (rc=$rc)"
  printf "  %-40s %s\n" total "$(fmt $((SECONDS - script_start)))"
  [[ -n ${prefix:-} ]] && echo "Prefix: $prefix"
  exit "$rc"
}
trap finish EXIT

# --- packages --------------------------------------------------------------------------------
# The -dev packages are there for their versions: each library is built from the same Debian
# source version that the Linux build uses.
packages=(
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-tools
  cmake ninja-build perl pkg-config dpkg-dev tcl
  qt6-base-dev qt6-base-dev-tools
  libzstd-dev libsqlite3-dev libmosquitto-dev
)
apt_wait() { # another apt or dpkg (unattended upgrades, a second script) holds the lock
  while pgrep -x apt-get >/dev/null || pgrep -x dpkg >/dev/null || pgrep -x apt >/dev/null; do
    echo "waiting for another apt-get/dpkg to end"; sleep 10
  done
}
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  apt_wait
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# apt-get source needs deb-src entries. Debian 12 keeps its sources in deb822 form
# (debian.sources); its Debian stanzas are copied with Types: deb-src into a file of our own, so
# the original stays untouched. A one-line sources.list is handled the same way.
have_deb_src() {
  grep -Eqs '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -Eqs '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
add_deb_src() {
  have_deb_src && return 0
  local f out=/etc/apt/sources.list.d/vesk-deb-src.sources list=/etc/apt/sources.list.d/vesk-deb-src.list
  local stanzas=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -e $f && $f != "$out" ]] || continue
    # Paragraph mode: one record per stanza; keep Debian's own stanzas of binary packages.
    stanzas+=$(awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*deb/ && /URIs:[^\n]*debian/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f")$'\n\n'
  done
  [[ -n ${stanzas//$'\n'/} ]] && printf '%s' "$stanzas" >"$out"
  if [[ -f /etc/apt/sources.list ]]; then
    sed -n 's/^[[:space:]]*deb[[:space:]]\(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >"$list"
    [[ -s $list ]] || rm -f "$list"
  fi
  have_deb_src || { echo "found no Debian entry to derive a deb-src entry from" >&2; exit 1; }
  echo "Added deb-src entries: $(ls $out $list 2>/dev/null)"
  apt_wait
  apt-get update -qq
}

step "packages" install_packages "${packages[@]}"
step "deb-src entries" add_deb_src

ver() { dpkg-query -W -f='${source:Version}' "$1"; }
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
cache=$cache_root/$qt_version
prefix=$cache/prefix
src=$cache/src
build=$cache/build
stamps=$cache/stamps
mkdir -p "$src" "$build" "$prefix" "$stamps"

# A stamp holds the recipe it was made with (version and options): a changed recipe redoes it.
stamped() { [[ -f $stamps/$1 && $(cat "$stamps/$1") == "$2" ]]; }
stamp() { printf '%s' "$2" >"$stamps/$1"; }

# --- sources ---------------------------------------------------------------------------------
declare -A srcdir srcver
missing_sources=()
fetch_source() { # fetch_source SOURCE-PACKAGE VERSION [optional]
  local pkg=$1 v=$2 optional=${3:-} up dir try t0
  up=${v#*:}; up=${up%-*}
  dir=$src/$pkg-$up
  if stamped "src-$pkg" "$v" && [[ -d $dir ]]; then
    srcdir[$pkg]=$dir; srcver[$pkg]=$(cat "$stamps/src-$pkg.used")
    skipped "source $pkg ${srcver[$pkg]}"; return 0
  fi
  # A half-unpacked tree from a stopped run is thrown away; the downloaded files are kept
  # and apt-get reuses them.
  rm -rf "$dir"
  # The archive may no longer hold every file of the host's exact version (a security
  # update's Debian tarball, say): then an older Debian revision of the same upstream version.
  local tries=("$v")
  for try in $(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -urV); do
    [[ $try != "$v" && ${try#*:} == "$up"-* ]] && tries+=("$try")
  done
  for try in "${tries[@]}"; do
    t0=$SECONDS
    echo "==> source $pkg $try ($(date +%T))"
    # An optional source that is gone says so in the summary, not in apt's error lines.
    if (cd "$src" && if [[ -n $optional ]]; then apt-get source -qq "$pkg=$try" 2>/dev/null
                     else apt-get source -qq "$pkg=$try"; fi); then
      record "source $pkg $try" "$(fmt $((SECONDS - t0)))"
      [[ -d $dir ]] || { echo "apt-get source left no $dir" >&2; exit 1; }
      [[ $try == "$v" ]] || echo "NOTE: $pkg $v could not be fetched; built from $try instead"
      srcdir[$pkg]=$dir; srcver[$pkg]=$try
      printf '%s' "$try" >"$stamps/src-$pkg.used"
      stamp "src-$pkg" "$v"
      return 0
    fi
    record "source $pkg $try" "not fetchable"
  done
  if [[ $optional ]]; then
    missing_sources+=("$pkg")
    echo "WARNING: no version of $pkg's source could be fetched; it is left out" >&2
    return 0
  fi
  echo "no version of $pkg's source could be fetched" >&2
  exit 1
}
# root downloads unsandboxed; the _apt user may not write into the cache, so apt warns.
chown _apt "$src" 2>/dev/null || true
fetch_source qt6-base "$qt_version"
fetch_source libzstd "$(ver libzstd-dev)"
fetch_source sqlite3 "$(ver libsqlite3-dev)"
fetch_source mosquitto "$(ver libmosquitto-dev)"

if ((fetch_only)); then
  echo "Sources are in $src (--fetch-only: nothing compiled)"
  exit 0
fi

# --- the toolchain file ------------------------------------------------------------------------
toolchain=$cache/mingw-w64-toolchain.cmake
{
  echo "# Written by scripts/windows-toolchain.sh: the repository's toolchain with this prefix."
  echo "set(VESK_WINDOWS_PREFIX \"$prefix\")"
  cat "$repo/scripts/mingw-w64-toolchain.cmake"
} >"$toolchain.new"
cmp -s "$toolchain.new" "$toolchain" && rm "$toolchain.new" || mv "$toolchain.new" "$toolchain"

cmake_lib() { # cmake_lib NAME SOURCE-DIR CMAKE-OPTIONS...: configure, build, install one library
  local name=$1 s=$2
  shift 2
  cmake -S "$s" -B "$build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  cmake --build "$build/$name" -j "$jobs"
  cmake --install "$build/$name"
}

# --- zstd --------------------------------------------------------------------------------------
zstd_opts=(-DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF
  -DZSTD_BUILD_SHARED=ON -DZSTD_BUILD_STATIC=ON -DZSTD_MULTITHREAD_SUPPORT=ON)
recipe="${srcver[libzstd]} ${zstd_opts[*]}"
if stamped zstd "$recipe"; then skipped zstd; else
  step zstd cmake_lib zstd "${srcdir[libzstd]}/build/cmake" "${zstd_opts[@]}"
  stamp zstd "$recipe"
fi

# --- SQLite ------------------------------------------------------------------------------------
# Debian ships SQLite's full source, not the amalgamation: sqlite3.c is generated on the host
# (its generators are small C programs and Tcl scripts), then compiled once with the cross gcc.
# The compile options are read from Debian's debian/rules, so both builds behave alike.
read -ra sqlite_flags < <(sed -n '/^export CFLAGS += /,/[^\\]$/p' "${srcdir[sqlite3]}/debian/rules" |
  sed 's/^export CFLAGS += //; s/\\$//' | tr '\n\t' '  ') || true # no final newline
((${#sqlite_flags[@]} > 5)) || { echo "could not read SQLite's options from debian/rules" >&2; exit 1; }
build_sqlite() {
  local s=${srcdir[sqlite3]} b=$build/sqlite3 v
  mkdir -p "$b/host"
  if [[ -f $s/sqlite3.c ]]; then cp "$s/sqlite3.c" "$s/sqlite3.h" "$b/"; else
    if [[ ! -f $b/host/sqlite3.c ]]; then
      (cd "$b/host" && "$s/configure" --disable-tcl --disable-readline >/dev/null && make -j "$jobs" sqlite3.c >/dev/null)
    fi
    cp "$b/host/sqlite3.c" "$b/host/sqlite3.h" "$b/"
  fi
  cp "$s/src/sqlite3ext.h" "$b/" 2>/dev/null || cp "$b/host/sqlite3ext.h" "$b/"
  (cd "$b" &&
    $triple-gcc-posix "${sqlite_flags[@]}" -shared sqlite3.c -o libsqlite3-0.dll \
      -Wl,--out-implib,libsqlite3.dll.a)
  install -Dm644 -t "$prefix/include" "$b/sqlite3.h" "$b/sqlite3ext.h"
  install -Dm644 -t "$prefix/lib" "$b/libsqlite3.dll.a"
  install -Dm755 -t "$prefix/bin" "$b/libsqlite3-0.dll"
  v=$(sed -n 's/^#define SQLITE_VERSION *"\(.*\)"/\1/p' "$b/sqlite3.h")
  mkdir -p "$prefix/lib/pkgconfig"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $v
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}
recipe="${srcver[sqlite3]} ${sqlite_flags[*]}"
if stamped sqlite3 "$recipe"; then skipped sqlite3; else
  step sqlite3 build_sqlite
  stamp sqlite3 "$recipe"
fi

# --- libmosquitto ------------------------------------------------------------------------------
# The client library only: no TLS (plain MQTT, as the Linux build uses it), no broker or apps.
# Threading stays on: the monitor publishes from mosquitto's own loop thread (loop_start).
mosquitto_opts=(-DWITH_TLS=OFF -DWITH_TLS_PSK=OFF -DWITH_CJSON=OFF -DWITH_BROKER=OFF
  -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_LIB_CPP=OFF
  -DWITH_STATIC_LIBRARIES=OFF -DWITH_SRV=OFF -DWITH_THREADING=ON)
build_mosquitto() {
  cmake_lib mosquitto "${srcdir[mosquitto]}" "${mosquitto_opts[@]}"
  # Its install rule names no ARCHIVE destination, so the import library that linking needs
  # stays behind; and the C++ wrapper's .pc describes a library that was not built.
  install -Dm644 -t "$prefix/lib" "$build/mosquitto/lib/libmosquitto.dll.a"
  rm -f "$prefix/lib/pkgconfig/libmosquittopp.pc"
}
recipe="${srcver[mosquitto]} ${mosquitto_opts[*]} +implib"
if stamped mosquitto "$recipe"; then skipped mosquitto; else
  # On WIN32 its CMakeLists links a prebuilt pthreads-win32 from C:\pthreads (MSVC's case);
  # MinGW has winpthreads in its sysroot, which the Unix branch finds.
  sed -i '/option(WITH_THREADING/,/endif (WITH_THREADING)/ s/if (WIN32)/if (MSVC)/' \
    "${srcdir[mosquitto]}/CMakeLists.txt"
  step mosquitto build_mosquitto
  stamp mosquitto "$recipe"
fi

# --- qtbase ------------------------------------------------------------------------------------
# Debian's own Qt of the same version supplies the host tools (moc, rcc, uic in
# /usr/lib/qt6/libexec, found through /usr/lib/x86_64-linux-gnu/cmake). Only what the monitor
# uses is built: Core, Gui, Widgets, Network, Test, the windows platform plugin and styles.
# Bundled copies stand in for the libraries MinGW has no packages of (zlib, libpng, PCRE2, ...).
# tabletevent is off because Debian's source leaves out the Wintab header; D-Bus because there
# is no session bus to speak to on Windows; TLS because the monitor speaks none (MQTT is plain);
# androiddeployqt because Debian's cross.patch would build it for Windows. Direct2D stays on:
# Qt 6.4 compiles its DirectWrite font engine and database only with it, while the windows
# plugin links them whenever DirectWrite is there.
qt_opts=(
  -release -shared -nomake examples -nomake tests
  -xplatform win32-g++ -qt-host-path /usr
  -no-dbus -no-opengl -no-feature-vulkan -no-feature-tabletevent
  -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml -no-icu -no-zstd -no-openssl -no-glib -no-fontconfig
  -no-ssl -no-schannel -no-feature-androiddeployqt
  # Nothing of the monitor's reads JPEG, GIF or ICO files or takes TUIO touches: their plugins
  # would only lengthen the build. (Direct2D stays: without it the windows platform plugin
  # does not link in 6.4.)
  -no-feature-jpeg -no-feature-gif -no-feature-ico -no-feature-tuiotouch
  -qt-zlib -qt-libpng -qt-pcre -qt-harfbuzz -qt-freetype -qt-doubleconversion
  -qt-libmd4c
)
qt_cmake_opts=(-DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
  -DCMAKE_TOOLCHAIN_FILE="$toolchain")
configure_qtbase() {
  # A fresh cache for the new options, but the objects stay: what an option does not touch is
  # not compiled again.
  mkdir -p "$build/qtbase"
  rm -f "$build/qtbase/CMakeCache.txt"
  cd "$build/qtbase"
  "${srcdir[qt6-base]}/configure" -prefix "$prefix" "${qt_opts[@]}" -- -G Ninja "${qt_cmake_opts[@]}"
  cd - >/dev/null
}
recipe="$qt_version ${qt_opts[*]} ${qt_cmake_opts[*]}"
if stamped qtbase "$recipe"; then skipped qtbase; else
  if stamped qtbase-configure "$recipe" && [[ -f $build/qtbase/build.ninja ]]; then
    skipped "qtbase configure"
  else
    rm -f "$stamps/qtbase-configure"
    step "qtbase configure" configure_qtbase
    stamp qtbase-configure "$recipe"
  fi
  step "qtbase build" cmake --build "$build/qtbase" --parallel "$jobs"
  step "qtbase install" cmake --install "$build/qtbase"
  stamp qtbase "$recipe"
fi

# Qt Serial Port is not built: on Windows the monitor talks to the port through Win32 itself.

# --- a check that the prefix links -------------------------------------------------------------
# One small program against every library, so a broken prefix shows here, not in the port.
check_prefix() {
  local d=$build/check
  rm -rf "$d" && mkdir -p "$d"
  cat >"$d/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(check CXX C)
find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(PkgConfig REQUIRED)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)
find_package(SQLite3 REQUIRED)
find_library(ZSTD_LIBRARY NAMES zstd REQUIRED)
add_executable(check WIN32 main.cpp)
target_link_libraries(check Qt6::Widgets Qt6::Network Qt6::Test PkgConfig::MOSQUITTO
  SQLite::SQLite3 ${ZSTD_LIBRARY})
EOF
  cat >"$d/main.cpp" <<'EOF'
#include <QApplication>
#include <QLabel>
#include <QLocalSocket>
#include <QTest>
#include <mosquitto.h>
#include <sqlite3.h>
#include <zstd.h>
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    mosquitto_lib_init();
    QString text = QString("%1 %2").arg(sqlite3_libversion()).arg(ZSTD_versionString());
    QLabel label(text);
    QLocalSocket socket;
    QTest::qWait(1);
    return label.text().isEmpty();
}
EOF
  "$prefix/bin/qt-cmake" -S "$d" -B "$d/build" -G Ninja \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >/dev/null
  cmake --build "$d/build"
  file "$d/build/check.exe" | tee /dev/stderr | grep -q 'PE32+ executable (GUI) x86-64'
}
recipe=$(cat "$stamps"/{zstd,sqlite3,mosquitto,qtbase} 2>/dev/null || true)
if stamped check "$recipe"; then skipped "check program"; else
  step "check program" check_prefix
  stamp check "$recipe"
fi

if ((${#missing_sources[@]})); then
  record "NOT BUILT (source not fetchable)" "${missing_sources[*]}"
fi
