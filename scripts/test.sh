#!/usr/bin/env bash
# Installs what is missing, builds, runs every test headless, fuzzes the parser
# for a bounded time (FUZZ_SECONDS, default 60), then builds the Debian package,
# checks its files, starts it from its menu entry on a virtual display,
# checks its systemd service in a booted Debian 12 container, and tests the
# Windows version under Wine.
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
# The Windows version: its toolchain is built once per machine (about 40
# minutes on 2 cores, then cached), its suites run under Wine, its installer
# end to end on a COM port mapped to the simulator.
echo "Testing the Windows version under Wine"
bash scripts/test-windows.sh
