#!/bin/bash
# Cross-builds the monitor and its test suites for 64-bit Windows into
# build-windows/. As root on Debian 12: builds or reuses the toolchain
# (scripts/windows-toolchain.sh: about 40 minutes once, seconds afterwards).
# Prints the toolchain's prefix last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
# Paths below the checkout count as relative for ccache, so that a second
# clone reuses what the first compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
[[ $(id -u) == 0 ]] || { echo "run as root (apt-get, and the toolchain's cache in /var/cache)" >&2; exit 1; }

bash scripts/windows-toolchain.sh | tail -3 >&2
cache=${VESK_WINDOWS_CACHE:-/var/cache/vesk-monitor-windows}/$(dpkg-query -W -f='${Version}' qt6-base-dev)
prefix=$cache/prefix
out=$root/build-windows
mkdir -p "$out"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
# The tests run under Wine, through build-windows/wine-run (test-windows.sh writes it).
"$prefix/bin/qt-cmake" -S . -B "$out" -G Ninja "${launcher[@]}" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$out/wine-run" >/dev/null
# VESK_TARGETS="vesk-monitor ..." builds those alone (a package needs no test suites).
cmake --build "$out" -j "${JOBS:-$(nproc)}" ${VESK_TARGETS:+--target $VESK_TARGETS} >&2
echo "$prefix"
