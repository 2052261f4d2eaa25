#!/bin/bash
# The Windows program under a user whose name is not ASCII, under Wine: a
# fresh prefix whose profile is C:\users\jürgen, the program installed
# silently, the recorder run on COM4 (the simulator) with its default store,
# which must be made in that profile and hold the readings (exported with
# --export-history); the same with --history-dir 'C:\Mess Daten\Jürgen ü';
# and the logs and the store on a drive letter of its own (a small tmpfs
# mapped as T:), where the free-space guard must hold writing back instead
# of filling it.
#
# Wine 8 names the profile after the Unix USER (it sets WINEUSERNAME from it
# for Windows programs; WINEUSERNAME given from outside is not read).
#
# Usage: tests/windows/profile.sh   (as root, after scripts/package-windows.sh)
set -euo pipefail
out=$(cd "$(dirname "$0")/../.." && pwd)/build-windows/profile
# The program the user starts from a console: the console companion.
program=${VESK_CONSOLE_PROGRAM:-vesk-monitor.com}
profile=jürgen
export USER=$profile LOGNAME=$profile
. "$(dirname "$0")/lib.sh"
newPrefix
home="$drive_c/users/$profile"
check "Wine made the profile $home" test -d "$home/AppData/Local"

folder='C:\VESK monitor profile'
# shellcheck disable=SC2086 # /D= takes the rest of the line, spaces and all
"$wine" "$setup" /S /D=$folder
exe="$folder\\$program"
check "the installer put $program in place" test -f "$drive_c/VESK monitor profile/$program"

startSimulator

# record NAME READY [ARGUMENT...]: the recorder on COM4 until READY (a
# command) is true, then Ctrl+C: what it received is then written out.
record() {
  local name=$1 ready=$2 status=0
  shift 2
  "$wine" "$exe" --headless --port COM4 "$@" >"$out/$name.out" 2>"$out/$name.err" &
  local recorder=$!
  check "$name: the recorder receives from COM4" waitFor 30 grep -q "Receiving from COM4" "$out/$name.err"
  check "$name: and records" waitFor 60 $ready
  kill -INT "$(windowsPid)"
  wait "$recorder" || status=$?
  check "$name: it ends cleanly (status $status)" test "$status" = 0
  if grep -q "cannot be opened\|history is kept in memory" "$out/$name.err"; then
    fail "$name: the store was not opened: $(grep -m1 "cannot be opened" "$out/$name.err" | tr -d '\r')"
  else
    pass "$name: the store opened"
  fi
}

# exported NAME CSV [ARGUMENT...]: the store's export, holding readings.
exported() {
  local name=$1 csv=$2 rows
  shift 2
  "$wine" "$exe" --export-history "$csv" --port COM4 "$@" >"$out/$name-export.out" 2>"$out/$name-export.err" || true
  local file=$drive_c/${csv#C:\\}
  file=${file//\\//}
  rows=$( (tail -n +2 "$file" 2>/dev/null || true) | grep -c ',LblTemp1,' || true)
  check "$name: the export $csv holds the temperature's readings ($rows rows)" test "$rows" -ge 5
}

# temperatures LOG: true once the reading log (a Windows name) holds five
# readings of the temperature.
temperatures() {
  local file=$drive_c/${1#C:\\}
  file=${file//\\//}
  (($(grep -c ',LblTemp1,' "$file" 2>/dev/null || true) >= 5))
}

# --- the default store, in the profile ------------------------------------------------------
record profile "temperatures C:\\profile-readings.csv" --log 'C:\profile-readings.csv'
check "the store was made in the profile: $home/AppData/Local/vesk-monitor/COM4_.sqlite" \
  test -s "$home/AppData/Local/vesk-monitor/COM4_.sqlite"
exported profile 'C:\profile export ü.csv'

# --- a history folder with spaces and umlauts --------------------------------------------------
dir='C:\Mess Daten\Jürgen ü'
record history-dir "temperatures C:\\dir-readings.csv" --history-dir "$dir" --log 'C:\dir-readings.csv'
check "the store was made in $dir" test -s "$drive_c/Mess Daten/Jürgen ü/COM4_.sqlite"
exported history-dir "$dir\\Export Zoë.csv" --history-dir "$dir"

# --- a drive letter of its own, nearly full by the guard's measure -----------------------------
# 64 MiB: below the guard's 1 GiB, so nothing may be written there; before
# the guard asked the folder itself, Wine's T: read as "cannot tell" and the
# logs wrote on.
small=$out/small
mkdir -p "$small"
mount -t tmpfs -o size=64m tmpfs "$small"
cleanups+=("umount '$small'")
ln -sfn "$small" "$WINEPREFIX/dosdevices/t:"
pausedBoth() { (($(grep -c "less than 1 GiB" "$out/small-drive.err") >= 2)); }
record small-drive pausedBoth --history-dir 'T:\history' --log 'T:\readings.csv' --log-lines 'T:\lines.txt'
check "the guard paused the logs on T:" grep -q "log T:.* is paused" "$out/small-drive.err"
lines=$( (wc -l <"$small/lines.txt") 2>/dev/null || echo 0)
check "and the line log on T: holds no line ($lines)" test "$lines" = 0

stopSimulator
finish
