#!/usr/bin/env bash
# Installs what is missing, builds, runs every test headless, fuzzes the parser
# for a bounded time (FUZZ_SECONDS, default 60), then builds the Debian package,
# checks its files, starts it from its menu entry on a virtual display, and
# checks its systemd service in a booted Debian 12 container.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure)

echo "Fuzzing the report parser for ${FUZZ_SECONDS:-60} s (libFuzzer, ASan, UBSan)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVESK_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz ${JOBS:+-j "$JOBS"}
corpus=$(mktemp -d)
cp fuzz/corpus/* "$corpus"/
./build-fuzz/fuzz/fuzz_report_parser -max_total_time="${FUZZ_SECONDS:-60}" -max_len=4096 \
  -print_final_stats=1 "$corpus" 2>&1 | tail -n 4
rm -rf "$corpus"
echo "Fuzzing the history store's part decoder for ${FUZZ_PACK_SECONDS:-30} s"
corpus=$(mktemp -d)
cp fuzz/corpus-pack/* "$corpus"/
./build-fuzz/fuzz/fuzz_sample_pack -max_total_time="${FUZZ_PACK_SECONDS:-30}" -max_len=65536 \
  -print_final_stats=1 "$corpus" 2>&1 | tail -n 4
rm -rf "$corpus"
echo "Fuzzing found no fault."

echo "Checking the Debian package"
bash scripts/check-package.sh
bash scripts/check-menu-entry.sh
echo "Checking the service in a booted Debian 12 container"
bash scripts/check-service.sh
# The Windows toolchain takes about 40 minutes to build once; where it is
# built, the folders ported to Windows so far are cross-built and tested
# under Wine.
windows_stamps=${VESK_WINDOWS_CACHE:-/var/cache/vesk-monitor-windows}/$(dpkg-query -W -f='${Version}' qt6-base-dev)/stamps
if [[ -e $windows_stamps/check ]]; then
  echo "Testing the Windows build of the folders ported so far, under Wine"
  bash scripts/test-windows.sh
else
  echo "Windows build under Wine: skipped, the toolchain is not built on this machine (bash scripts/windows-toolchain.sh)"
fi
