#!/bin/bash
# Makes the NSIS installer of a staged folder (scripts/package-windows.sh
# stages the program; tests/windows/upgrade.sh stages a newer one):
#   bash scripts/windows-installer.sh STAGE VERSION OUT_FILE
# Writes the installer's lists beside the stage: the folders and files to
# install, each installed file by name (for the checks that a running
# monitor holds none, and for the uninstaller), the folders to remove.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stage=$(cd "$1" && pwd)
version=$2
outFile=$3
lists=$(dirname "$stage")/$(basename "$stage")-nsis
mkdir -p "$lists"
files=$lists/files.nsh
installed=$lists/installed.nsh
folders=$lists/folders.nsh
: >"$files"
: >"$installed"
: >"$folders"
(cd "$stage" && find . -type d ! -name . | sort) | sed 's|^\./||' | while read -r dir; do
  echo "CreateDirectory \"\$INSTDIR\\${dir//\//\\}\"" >>"$files"
done
(cd "$stage" && find . -type f | sort) | sed 's|^\./||' | while read -r file; do
  winfile=${file//\//\\}
  echo "File \"/oname=$winfile\" \"$stage/$file\"" >>"$files"
  echo "!insertmacro \${FOR_FILE} \"$winfile\"" >>"$installed"
done
(cd "$stage" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||' | while read -r dir; do
  echo "RMDir \"\$INSTDIR\\${dir//\//\\}\"" >>"$folders"
done
sizeKb=$(du -sk --apparent-size "$stage" | cut -f1)

rm -f "$outFile"
makensis -V2 -DVERSION="$version" -DOUT_FILE="$outFile" -DSIZE_KB="$sizeKb" \
  -DICON="$root/data/windows/vesk-monitor.ico" -DFILES="$files" -DINSTALLED="$installed" \
  -DFOLDERS="$folders" "$root/packaging/windows/installer.nsi"
