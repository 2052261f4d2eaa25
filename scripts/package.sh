#!/usr/bin/env bash
# Builds the Debian package build-package/vesk-monitor_<version>_<arch>.deb
# (as root on Debian 12: installs what is missing first). Install it with
#   apt install ./build-package/vesk-monitor_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# Debian's own compiler and linker flags: optimised, with the hardening
# (stack protector, fortified functions, read-only relocations, bind now)
# that Debian packages are built with.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)"
export CXXFLAGS LDFLAGS
# Only what goes into the package: no tests, no benchmarks.
cmake -S . -B build-package -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF >/dev/null
cmake --build build-package ${JOBS:+-j "$JOBS"}
rm -f build-package/vesk-monitor_*.deb
(cd build-package && cpack -G DEB >/dev/null)
ls build-package/vesk-monitor_*.deb
