#!/bin/bash
# Makes the Windows installer and the portable zip. As root on Debian 12:
# installs what is missing, builds or reuses the toolchain, cross-builds,
# and bundles the program with the DLLs it loads (found by reading each
# file's imports: Qt, the MinGW runtime, SQLite, zstd, mosquitto), Qt's
# Windows platform plugin and style, and the README as text. Writes
#   build-windows/vesk-monitor-setup.exe    (NSIS; /S silent, /D=folder)
#   build-windows/vesk-monitor-windows.zip  (the same files; runs from any folder)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
[[ $(id -u) == 0 ]] || { echo "run as root (apt-get, and the toolchain's cache in /var/cache)" >&2; exit 1; }

missing=()
for package in nsis zip; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

prefix=$(bash scripts/build-windows.sh)
out=$root/build-windows
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$out/CMakeCache.txt")
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
search=("$prefix/bin" "$runtime" /usr/x86_64-w64-mingw32/lib)

stage=$out/package/vesk-monitor
rm -rf "$out/package"
mkdir -p "$stage/platforms" "$stage/styles"
cp "$out/vesk-monitor.exe" "$out/vesk-monitor.com" "$stage/"
cp "$prefix/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$prefix/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"

# Every DLL an installed file imports that is not Windows' own, and theirs.
bundle() {
  local file name dll dir
  file=$1
  for name in $(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p'); do
    [[ -e $stage/$name ]] && continue
    for dir in "${search[@]}"; do
      dll=$(find "$dir" -maxdepth 1 -iname "$name" -print -quit)
      if [[ -n $dll ]]; then
        cp "$dll" "$stage/$name"
        bundle "$stage/$name"
        break
      fi
    done
  done
}
for file in "$stage/vesk-monitor.exe" "$stage/vesk-monitor.com" "$stage"/platforms/*.dll "$stage"/styles/*.dll; do
  bundle "$file"
done
# The build's debugging symbols stay with the build; the user gets a third of the size.
find "$stage" -iname '*.exe' -o -iname '*.com' -o -iname '*.dll' | xargs x86_64-w64-mingw32-strip --strip-unneeded
sed 's/$/\r/' README.md >"$stage/README.txt"

rm -f "$out/vesk-monitor-setup.exe" "$out/vesk-monitor-windows.zip"
bash scripts/windows-installer.sh "$stage" "$version" "$out/vesk-monitor-setup.exe"
(cd "$out/package" && zip -qr -X "$out/vesk-monitor-windows.zip" vesk-monitor)
ls -l "$out/vesk-monitor-setup.exe" "$out/vesk-monitor-windows.zip" | awk '{print $5, $9}'
