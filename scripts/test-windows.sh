#!/bin/bash
# Cross-builds the monitor for Windows, packs its installer and zip, runs the
# suites that need no pseudo-terminal under Wine through CTest
# (CMAKE_CROSSCOMPILING_EMULATOR), then the installed program end to end on
# a COM port (tests/windows/end-to-end.sh). As root on Debian 12: installs
# Wine and what the end to end uses when missing, and builds or reuses the
# toolchain (scripts/windows-toolchain.sh: about 40 minutes once, seconds
# afterwards). The build goes to build-windows/, the Wine prefixes beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ $(id -u) == 0 ]] || { echo "run as root (apt-get, and the toolchain's cache in /var/cache)" >&2; exit 1; }

missing=()
for package in wine64 xvfb xauth imagemagick x11-utils unzip; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# The toolchain, the build, the installer and the zip.
bash scripts/package-windows.sh

cache=${VESK_WINDOWS_CACHE:-/var/cache/vesk-monitor-windows}/$(dpkg-query -W -f='${Version}' qt6-base-dev)
prefix=$cache/prefix
out=$root/build-windows
mkdir -p "$out"

# What runs each test: Wine in a prefix of the build's own, finding the Qt,
# zstd and MinGW runtime DLLs on its path; Wine's own chatter left out.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
cat > "$out/wine-run" <<RUN
#!/bin/bash
export WINEPREFIX="$out/wine" WINEDEBUG=-all
export WINEPATH="$prefix/bin;$runtime;/usr/x86_64-w64-mingw32/lib"
export QT_PLUGIN_PATH="$prefix/plugins"
# Through Wine, what a test writes to a pipe is lost: each writes its log to
# a file (Z: is Wine's drive for /), shown here after it ends.
log=\$(mktemp)
/usr/lib/wine/wine64 "\$@" -o "Z:\$log,txt"
status=\$?
cat "\$log"
rm -f "\$log"
exit \$status
RUN
chmod +x "$out/wine-run"
# A prefix made once, so that the first test does not pay for it (and time out).
[[ -d $out/wine ]] || WINEPREFIX="$out/wine" WINEDEBUG=-all /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1 || true

(cd "$out" && ctest --output-on-failure --timeout 300)
bash tests/windows/end-to-end.sh
bash tests/windows/session.sh
bash tests/windows/profile.sh
bash tests/windows/desktop.sh
bash tests/windows/upgrade.sh
