#!/bin/bash
# Upgrading and removing while the monitor runs, under Wine: the recorder
# on COM4 (the simulator) and a window run from the installed folder while
# a newer installer (every file of it different, version 9.9.9) runs over
# them, silently and then page by page under Xvfb (xdotool; a screenshot of
# each page is kept here), and while the uninstaller runs. Each must end
# with the new files alone (or nothing left) and the monitors ended cleanly,
# their lines written; or refuse with a non-zero exit, nothing changed: never
# exit 0 with a half.
#
# Usage: tests/windows/upgrade.sh   (after scripts/package-windows.sh)
set -euo pipefail
if [[ -z ${VESK_E2E_DISPLAY:-} ]]; then
  VESK_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
out=$(cd "$(dirname "$0")/../.." && pwd)/build-windows/upgrade
. "$(dirname "$0")/lib.sh"
newPrefix

exeName=vesk-monitor.exe
folder='C:\VESK monitor upgrade'
installed="$drive_c/VESK monitor upgrade"
exe="$folder\\$exeName"
# The recorder as typed in a console: the console companion.
companion="$folder\\vesk-monitor.com"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskMonitor'
programs="$drive_c/users/$(whoami)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
oldStage=$root/build-windows/package/vesk-monitor

# --- a newer build: the same files, each with bytes of its own at the end (a
# program's loader reads past none of them), under a higher version ----------
newStage=$out/newer/vesk-monitor
mkdir -p "$out/newer"
cp -r "$oldStage" "$newStage"
find "$newStage" -type f -exec sh -c 'printf "\r\nnewer build for the upgrade test\r\n" >>"$1"' _ {} \;
bash "$root/scripts/windows-installer.sh" "$newStage" 9.9.9 "$out/newer-setup.exe" >"$out/makensis.log" 2>&1
newer=$out/newer-setup.exe

# Every file of STAGE is installed as it is there; with "-q", no names told.
installedAs() {
  local stage=$1 file differ=0
  while IFS= read -r file; do
    cmp -s "$stage/$file" "$installed/$file" || { differ=$((differ + 1)); echo "  differs: $file"; }
  done < <(cd "$stage" && find . -type f | sed 's|^\./||')
  ((differ == 0))
}
displayVersion() {
  "$wine" reg query "$key" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '/DisplayVersion/ {print $NF}'
}
noMonitor() { ! windowsPids >/dev/null; }

# The recorder on COM4 and a window (on a port it does not open), both from
# the installed folder; true once the recorder logs and the window is shown.
recorder=""
window=""
startMonitors() { # startMonitors TAG
  : >"$drive_c/$1-lines.txt"
  "$wine" "$companion" --headless --port COM4 --log-lines "C:\\$1-lines.txt" >"$out/$1-recorder.out" 2>&1 &
  recorder=$!
  "$wine" "$exe" --port COM9 >"$out/$1-window.out" 2>&1 &
  window=$!
  waitFor 60 grep -q "LEVEL1: temp" "$drive_c/$1-lines.txt" &&
    waitFor 60 bash -c "xwininfo -root -tree | grep -q '\"Brenmark VESK monitor\"'"
}
# Both ended by themselves, the recorder with status 0 and whole lines.
endedCleanly() { # endedCleanly TAG
  local status=0
  waitFor 10 bash -c "! kill -0 $recorder 2>/dev/null && ! kill -0 $window 2>/dev/null" || return 1
  wait "$recorder" || status=$?
  wait "$window" || true
  echo "  recorder status $status, $(wc -l <"$drive_c/$1-lines.txt") lines"
  ((status == 0)) && [[ $(tail -c 1 "$drive_c/$1-lines.txt" | od -An -c | tr -d ' ') == '\n' ]] &&
    (($(wc -l <"$drive_c/$1-lines.txt") > 5))
}
# One verdict for a run over running monitors: the new state with the
# monitors ended cleanly, or a refusal (status not 0) with nothing changed.
judge() { # judge WHAT STATUS TAG NEWCHECK... -- OLDCHECK...
  local what=$1 status=$2 tag=$3
  shift 3
  local new=() old=()
  while [[ $1 != -- ]]; do new+=("$1"); shift; done
  shift
  old=("$@")
  if ((status == 0)); then
    check "$what: exit 0, and done (new files only, or nothing left)" "${new[@]}"
    check "$what: and the monitors ended cleanly, their lines written" endedCleanly "$tag"
  else
    echo "  refused with status $status"
    check "$what: refused (status $status) and nothing changed" "${old[@]}"
    kill "$recorder" "$window" 2>/dev/null || true
    waitFor 10 noMonitor || true
  fi
}
oldState() { installedAs "$oldStage" && [[ $(displayVersion) == 1.0.0 ]] && ! noMonitor; }
newState() { installedAs "$newStage" && [[ $(displayVersion) == 9.9.9 ]]; }
cleanups+=('kill "$recorder" "$window" 2>/dev/null')

startSimulator

# --- a silent upgrade over running monitors -----------------------------------------------
# shellcheck disable=SC2086
"$wine" "$setup" /S /D=$folder
check "the older version is installed" installedAs "$oldStage"
check "its version is 1.0.0 in Apps & features" test "$(displayVersion)" = 1.0.0
check "the recorder and a window run from it" startMonitors silent
status=0
# shellcheck disable=SC2086
"$wine" "$newer" /S /D=$folder 2>"$out/silent-setup.err" || status=$?
judge "a silent upgrade while the monitor runs" "$status" silent newState -- oldState
cat "$out/silent-setup.err"

# --- a file another program holds: refused, nothing changed --------------------------------
# A program of no install's that holds a file of the folder open, shared with nobody.
cat >"$out/holder.c" <<'HOLDER'
#include <stdio.h>
#include <windows.h>
int main(int argc, char **argv)
{
    HANDLE file = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE)
        return 1;
    printf("holding\n");
    fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
HOLDER
x86_64-w64-mingw32-gcc -O2 "$out/holder.c" -o "$out/holder.exe"
holder=""
holdFile() { # holdFile WINDOWS-PATH: true once it is held
  "$wine" "$out/holder.exe" "$1" >"$out/holder.out" 2>&1 &
  holder=$!
  waitFor 30 grep -q holding "$out/holder.out"
}
release() { kill "$holder" 2>/dev/null; wait "$holder" 2>/dev/null || true; }
cleanups+=('kill "$holder" 2>/dev/null')
check "another program holds README.txt" holdFile "$folder\\README.txt"
status=0
# shellcheck disable=SC2086
"$wine" "$setup" /S /D=$folder 2>"$out/held-setup.err" || status=$?
check "an install over a held file fails (status $status) with a message" \
  bash -c "[[ $status != 0 ]] && grep -q 'in use' '$out/held-setup.err'"
check "and changes nothing" newState
release

# --- the same through the installer's pages, asked to close the monitor -------------------
# Back to the older version, the monitors started again.
# shellcheck disable=SC2086
"$wine" "$setup" /S /D=$folder
check "the older version is back" installedAs "$oldStage"
check "the monitors run again" startMonitors pages

# The screen once it shows something new and has stopped changing, kept as NAME.png.
shot=""
pageShown() { # pageShown NAME
  local until=$((SECONDS + 60)) now
  while ((SECONDS < until)); do
    import -window root "$out/now.png"
    now=$(md5sum <"$out/now.png")
    if [[ $now != "$shot" ]]; then
      sleep 0.5
      import -window root "$out/again.png"
      if [[ $(md5sum <"$out/again.png") == "$now" ]]; then
        shot=$now
        mv "$out/now.png" "$out/$1.png"
        return 0
      fi
    fi
    sleep 0.5
  done
  return 1
}
# Keys go to the focus: Wine gives it to the page, and to a box while it is shown.
press() { xdotool key --clearmodifiers "$@"; }

status=0
# shellcheck disable=SC2086
"$wine" "$newer" /D=$folder 2>"$out/pages-setup.err" &
pages=$!
check "the installer opens on its welcome page" waitFor 60 bash -c "[[ -n \$(xdotool search --name '^Brenmark VESK monitor Setup') ]]"
pageShown welcome || true
press Return
check "then the folder page" pageShown folder
press Return
check "Install finds the monitor running and asks to close it" \
  waitFor 60 bash -c "(( \$(xdotool search --name '^Brenmark VESK monitor Setup' | wc -l) > 1 ))"
pageShown running || true
press y
check "Yes ends the monitors" waitFor 60 bash -c "! kill -0 $recorder 2>/dev/null && ! kill -0 $window 2>/dev/null"
check "the progress page says it is done" pageShown progress
press Return
check "the finish page follows" pageShown finish
press Return
waitFor 60 bash -c "! kill -0 $pages 2>/dev/null" || { fail "the installer ended"; kill "$pages" 2>/dev/null; }
wait "$pages" || status=$?
judge "an upgrade through the pages while the monitor runs" "$status" pages newState -- oldState
check "\"Run VESK monitor\" (ticked) starts the new version" waitFor 60 bash -c "xwininfo -root -tree | grep -q '\"Brenmark VESK monitor\"'"

# --- removal while it runs -----------------------------------------------------------------
# The uninstaller runs a copy of itself from the temporary folder, which
# returns at once; a copy of its own with _?= gives its exit code.
kill "$(windowsPids)" 2>/dev/null || true
waitFor 20 noMonitor || true
cp "$installed/uninstall.exe" "$out/uninstall-copy.exe"
# A held file: refused, the uninstaller and its entries kept.
check "another program holds README.txt" holdFile "$folder\\README.txt"
status=0
# shellcheck disable=SC2086
"$wine" "$out/uninstall-copy.exe" /S _?=$folder 2>"$out/held-uninstall.err" || status=$?
check "removal of a folder with a held file fails (status $status) with a message" \
  bash -c "[[ $status != 0 ]] && grep -q 'in use' '$out/held-uninstall.err'"
keptInstalled() {
  installedAs "$newStage" && test -f "$installed/uninstall.exe" -a -f "$programs/Brenmark VESK monitor.lnk" &&
    "$wine" reg query "$key" >/dev/null 2>&1
}
check "and keeps every file, the uninstaller and its entries" keptInstalled
stillInstalled() { keptInstalled && ! noMonitor; }
release
check "the monitors run for the removal" startMonitors removal
# Through its pages, Cancel in the box: it stops there, nothing removed, the monitors left running.
status=0
# shellcheck disable=SC2086
"$wine" "$out/uninstall-copy.exe" _?=$folder 2>"$out/uninstall-pages.err" &
unpages=$!
check "the uninstaller opens on its confirm page" \
  waitFor 60 bash -c "[[ -n \$(xdotool search --name '^Brenmark VESK monitor Uninstall') ]]"
pageShown uninstall-confirm || true
press Return
check "Uninstall finds the monitor running and asks to close it" \
  waitFor 60 bash -c "(( \$(xdotool search --name '^Brenmark VESK monitor Uninstall' | wc -l) > 1 ))"
pageShown uninstall-running || true
press Escape
check "Cancel ends the removal there" pageShown uninstall-cancelled
press Return
waitFor 60 bash -c "! kill -0 $unpages 2>/dev/null" || { fail "the uninstaller ended"; kill "$unpages" 2>/dev/null; }
wait "$unpages" || status=$?
cancelled() { ((status != 0)) && stillInstalled; }
check "cancelled (status $status): every file, the uninstaller and its entries kept, the monitors running" cancelled
status=0
# shellcheck disable=SC2086
"$wine" "$out/uninstall-copy.exe" /S _?=$folder 2>"$out/uninstall.err" || status=$?
nothingLeft() { [[ ! -e $installed && ! -e "$programs/Brenmark VESK monitor.lnk" ]] && ! "$wine" reg query "$key" >/dev/null 2>&1; }
judge "removal while the monitor runs" "$status" removal nothingLeft -- stillInstalled
cat "$out/uninstall.err"

rm -f "$out/now.png" "$out/again.png"
ls "$out"/*.png >/dev/null 2>&1 && echo "screenshots: $(cd "$out" && ls ./*.png | tr '\n' ' ')"
finish
