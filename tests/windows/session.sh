#!/bin/bash
# The Windows program's session under Wine: the window and the console
# recorder both write everything out when the session ends (log off, shut
# down), which Windows tells them with WM_QUERYENDSESSION and WM_ENDSESSION
# (`wineboot --end-session` sends them as Windows does); the program started
# from its Start-menu entry opens no console; vesk-monitor.exe is a GUI
# program and vesk-monitor.com, the console companion, answers in the
# console; the recorder as a service: installed, recording, killed and
# started again, stopped with everything written, removed.
#
# Usage: tests/windows/session.sh   (after scripts/package-windows.sh)
set -euo pipefail
if [[ -z ${VESK_E2E_DISPLAY:-} ]]; then
  VESK_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
out=$(cd "$(dirname "$0")/../.." && pwd)/build-windows/session
. "$(dirname "$0")/lib.sh"
newPrefix
user=$(whoami)
programs="$drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

folder='C:\VESK monitor'
installed="$drive_c/VESK monitor"
# shellcheck disable=SC2086
"$wine" "$setup" /S /D=$folder
exe="$folder\\vesk-monitor.exe"
companion="$folder\\vesk-monitor.com"

# --- the two programs ---------------------------------------------------------------------
subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem\s*[0-9a-f]*\s*//p'; }
check "vesk-monitor.exe is a GUI program ($(subsystem "$installed/vesk-monitor.exe"))" \
  test "$(subsystem "$installed/vesk-monitor.exe")" = "(Windows GUI)"
check "vesk-monitor.com is a console program ($(subsystem "$installed/vesk-monitor.com"))" \
  test "$(subsystem "$installed/vesk-monitor.com")" = "(Windows CUI)"
version=$("$wine" "$companion" --version 2>&1 | tr -d '\r')
check "the companion answers --version in the console ($version)" grep -qx "Brenmark VESK monitor [0-9.]*" <<<"$version"
status=0
"$wine" "$companion" --keep-days 0 --headless --port COM4 >/dev/null 2>"$out/refused.err" || status=$?
check "and exits with the program's code (a wrong option: $status)" test "$status" = 1
check "with the program's manifest (UTF-8, long paths)" \
  bash -c "grep -q '<activeCodePage[^>]*>UTF-8<' '$installed/vesk-monitor.exe' && grep -q '<longPathAware[^>]*>true<' '$installed/vesk-monitor.com'"

# --- the recorder as a service ------------------------------------------------------------------------
startSimulator 20
# A program's first start in a fresh prefix, on a loaded machine, can take
# longer than the 10 s Wine's service manager waits for a service to
# connect: the wait Windows reads from the same value is raised, and the
# manager started again to read it.
"$wine" reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD /d 120000 /f >/dev/null 2>&1
/usr/lib/wine/wineserver -k 2>/dev/null || true
/usr/lib/wine/wineserver -w 2>/dev/null || true
/usr/lib/wine/wineserver -p >>"$out/wineserver.log" 2>&1
"$wine" "$companion" --install-service --port COM4 --log-lines 'C:\service-lines.txt' >"$out/install.out" 2>&1
check "--install-service installs and starts it: $(tr -d '\r' <"$out/install.out")" \
  grep -q "The service VeskMonitor-COM4 records COM4" "$out/install.out"
servicePid() { pgrep -f 'VeskMonitor-COM4.vesk-monitor\.exe --service' | head -1; }
check "it runs from its own copy in Program Files" \
  test -f "$drive_c/Program Files/VESK monitor service/VeskMonitor-COM4/vesk-monitor.exe"
check "and records" waitFor 30 bash -c "(( \$(wc -l <'$drive_c/service-lines.txt' 2>/dev/null || echo 0) > 10 ))"
log="$drive_c/ProgramData/vesk-monitor/VeskMonitor-COM4.log"
check "its messages are in its log" grep -q "Receiving from COM4" "$log"
kill -KILL "$(servicePid)"
waitFor 10 bash -c "! pgrep -f 'VeskMonitor-COM4.vesk-monitor\.exe --service' >/dev/null" || true
# Windows' service manager restarts it by its recovery actions; Wine's has
# none, so the test starts it again as an owner would.
"$wine" "$companion" --start-service --port COM4 >"$out/start.out" 2>&1
before=$(wc -l <"$drive_c/service-lines.txt")
check "killed and started again, it records on" \
  waitFor 30 bash -c "(( \$(wc -l <'$drive_c/service-lines.txt') > $before + 10 ))"
"$wine" "$companion" --stop-service --port COM4 >"$out/stop.out" 2>&1
check "--stop-service stops it: $(tr -d '\r' <"$out/stop.out")" grep -q "is stopped" "$out/stop.out"
check "with everything written" grep -q "The recorder stopped; everything is written." "$log"
"$wine" "$companion" --export-history 'C:\service-export.csv' --port COM4 \
  --history-dir 'C:\ProgramData\vesk-monitor\history' 2>"$out/service-export.err"
rows=$(($(wc -l <"$drive_c/service-export.csv") - 1))
check "its history is in its own folder ($rows rows)" test "$rows" -gt 20
"$wine" "$companion" --remove-service --port COM4 >"$out/remove.out" 2>&1
check "--remove-service removes it and its copy of the program" \
  bash -c "grep -q 'is removed' '$out/remove.out' && test ! -e '$drive_c/Program Files/VESK monitor service'"
check "and keeps its history" test -f "$drive_c/ProgramData/vesk-monitor/history/COM4_.sqlite"
status=0
"$wine" "$companion" --install-service --port COM4 --mqtt 'mqtt://owner:secret@127.0.0.1' >"$out/secret.out" 2>&1 || status=$?
check "a password on the service's command line is refused (status $status)" \
  bash -c "test $status = 1 && grep -q 'readable by every user' '$out/secret.out'"
stopSimulator

# --- from the Start menu: no console --------------------------------------------------------------
startSimulator 20
"$wine" start /unix "$programs/Brenmark VESK monitor.lnk" >"$out/link.out" 2>&1
check "the Start-menu entry starts the window" \
  waitFor 60 bash -c "xwininfo -root -tree | grep -q '\"Brenmark VESK monitor\"'"
sleep 3 # the window's first frame
xwininfo -root -tree >"$out/link-windows.txt"
import -window root "$out/start-menu.png"
check "and no console window with it" bash -c "! grep -qi 'console' '$out/link-windows.txt'"
check "the window closes as a user closes it" closeWindow
stopSimulator

# Last: Wine's service manager takes no new start once the session has ended.
# --- the session ends while the window and the recorder record -------------------------------
startSimulator 20
# A second device, for the window: each port is one program's.
"$out/vesk-sim" --rate 20 --link "$out/port5" >"$out/sim5.log" 2>&1 &
sim5=$!
cleanups+=("kill $sim5 2>/dev/null")
waitFor 5 test -e "$out/port5"
ln -sfn "$out/port5" "$WINEPREFIX/dosdevices/com5"
"$wine" "$companion" --headless --port COM4 --log 'C:\rec-readings.csv' --log-lines 'C:\rec-lines.txt' \
  --history-dir 'C:\rec-history' >"$out/recorder.out" 2>"$out/recorder.err" &
recorder=$!
# The window from its Start-menu entry, as a user starts it (with the
# entry's own arguments only: it opens the remembered port, so COM5 is
# remembered first by a start with --port).
"$wine" "$exe" --port COM5 --start --log 'C:\win-readings.csv' --history-dir 'C:\win-history' >"$out/window.out" 2>&1 &
window=$!
check "the recorder records" waitFor 30 grep -q "Receiving from COM4" "$out/recorder.err"
check "the window records" waitFor 30 test -s "$drive_c/win-readings.csv"
waitFor 10 bash -c "(( \$(wc -l <'$drive_c/rec-readings.csv') > 20 ))" || true
xwininfo -root -tree >"$out/windows.txt"
import -window root "$out/session.png"
check "no console window beside the window" bash -c "! grep -qi 'console' '$out/windows.txt'"

"$wine" wineboot --end-session --force >"$out/end-session.log" 2>&1 || true
recorderStatus=0
if waitFor 20 bash -c "! kill -0 $recorder 2>/dev/null"; then
  pass "the session's end ends the recorder"
  wait "$recorder" 2>/dev/null || recorderStatus=$?
  check "cleanly (status $recorderStatus)" test "$recorderStatus" = 0
else
  fail "the session's end ends the recorder"
  kill -KILL $(windowsPids) 2>/dev/null || true
fi
check "the session's end ends the window" waitFor 20 bash -c "! kill -0 $window 2>/dev/null"
stopSimulator
kill "$sim5" 2>/dev/null || true

# Every reading either logged is in its store: the store was written out.
allStored() { # allStored READINGS HISTORY PORT
  "$wine" "$companion" --export-history "C:\\$3-export.csv" --port "$3" --history-dir "$2" 2>/dev/null
  local missing
  missing=$(tail -n +2 "$drive_c/$1" | tr -d '\r' | grep -v ',Alarm' | sort -u |
    comm -23 - <(tr -d '\r' <"$drive_c/$3-export.csv" | sort -u) | wc -l)
  echo "$3: $(($(wc -l <"$drive_c/$1") - 1)) readings logged, $missing not in the store"
  ((missing == 0))
}
check "the recorder's readings are all in its store" allStored rec-readings.csv 'C:\rec-history' COM4
check "the window's readings are all in its store" allStored win-readings.csv 'C:\win-history' COM5
endsWithLineEnd() { [[ $(tail -c 1 "$1" | od -An -tx1 | tr -d ' ') == 0a ]]; }
check "the recorder's line log ends with a whole line" endsWithLineEnd "$drive_c/rec-lines.txt"

finish
