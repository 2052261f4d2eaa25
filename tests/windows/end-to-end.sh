#!/bin/bash
# The Windows program as a user gets it, under Wine: installed silently by
# build-windows/vesk-monitor-setup.exe into a fresh Wine prefix, then run on
# COM4, which the prefix's dosdevices/com4 link maps to the Linux
# simulator's pseudo-terminal. The recorder logs the simulator's lines,
# notices the device unplugged and back, ends cleanly on Ctrl+C, and the
# store's export holds what it logged; the window shows the board under
# Xvfb (a screenshot is kept); the zip runs from its own folder; the
# uninstaller removes every installed file and leaves the user's data.
#
# Wine's serial driver maps the Windows calls onto the pseudo-terminal,
# which has no modem lines: the program reads them as all off, as it does
# for a real driver that has none. An unplugged device is a pseudo-terminal
# whose other side closed: Wine fails the read with ERROR_BROKEN_PIPE where
# Windows' USB drivers answer ERROR_ACCESS_DENIED or ERROR_BAD_COMMAND; the
# program takes any failure as the device lost.
#
# Usage: tests/windows/end-to-end.sh   (after scripts/package-windows.sh)
set -euo pipefail
# All of it on a display of its own: Wine's desktop, started with the prefix,
# keeps the display it found then.
if [[ -z ${VESK_E2E_DISPLAY:-} ]]; then
  VESK_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
out=$(cd "$(dirname "$0")/../.." && pwd)/build-windows/e2e
. "$(dirname "$0")/lib.sh"
newPrefix
user=$(whoami)
programs="$drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
data="$drive_c/users/$user/AppData/Local/vesk-monitor"
cleanups+=('[[ -z ${broker:-} ]] || kill "$broker" 2>/dev/null')

# --- install --------------------------------------------------------------------------
folder='C:\VESK monitor e2e'
installed="$drive_c/VESK monitor e2e"
# /D= takes the rest of the line, spaces and all, and no quotes: the words go
# apart, for Wine to join with spaces.
# shellcheck disable=SC2086
"$wine" "$setup" /S /D=$folder
check "the installer put vesk-monitor.exe, its Qt and its plugin in the chosen folder" \
  test -f "$installed/vesk-monitor.exe" -a -f "$installed/Qt6Widgets.dll" -a -f "$installed/platforms/qwindows.dll"
check "the README is installed as text" grep -q "VESK monitor" "$installed/README.txt"
check "the Start menu has the program" test -f "$programs/Brenmark VESK monitor.lnk"
"$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskMonitor' >"$out/uninstall-key.txt" 2>&1 || true
check "Apps & features lists it with its uninstaller" grep -q "uninstall.exe" "$out/uninstall-key.txt"
exe="$folder\\vesk-monitor.exe"
# The console companion: what a user types in cmd.exe runs it.
companion="$folder\\vesk-monitor.com"
version=$("$wine" "$companion" --version 2>&1 | tr -d '\r')
check "--version prints the version ($version)" grep -qx "Brenmark VESK monitor [0-9.]*" <<<"$version"

# --- the simulator on COM4 -------------------------------------------------------------------
startSimulator

# --- the recorder, publishing to a broker on this machine ----------------------------------
port=18830
while ss -ltn | grep -q ":$port "; do port=$((port + 1)); done
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$out/mosquitto.conf"
mosquitto -v -c "$out/mosquitto.conf" >"$out/mosquitto.log" 2>&1 &
broker=$!
waitFor 10 bash -c "ss -ltn | grep -q ':$port '"
"$wine" "$companion" --headless --port COM4 --log-lines 'C:\e2e-lines.txt' --log 'C:\e2e-readings.csv' \
  --mqtt "mqtt://127.0.0.1:$port" >"$out/headless.out" 2>"$out/headless.err" &
recorder=$!
check "the recorder receives from COM4" waitFor 30 grep -q "Receiving from COM4" "$out/headless.err"
check "and logs the simulator's lines" waitFor 15 grep -q "LEVEL1: temp" "$drive_c/e2e-lines.txt"
check "the readings reach the broker" waitFor 15 grep -q "Received PUBLISH .*'vesk/COM4/LblTemp1'" "$out/mosquitto.log"
check "with Home Assistant's discovery" grep -q "Received PUBLISH .*'homeassistant/sensor/" "$out/mosquitto.log"
stopSimulator
check "the device unplugged is noticed" waitFor 10 grep -q "was lost" "$out/headless.err"
before=$(wc -l <"$drive_c/e2e-lines.txt")
startSimulator
check "and its lines come again once it is back" waitFor 20 bash -c "(( \$(wc -l <'$drive_c/e2e-lines.txt') > $before + 5 ))"
kill -INT "$(windowsPid)"
status=0
wait "$recorder" || status=$?
check "Ctrl+C ends the recorder cleanly (status $status)" test "$status" = 0
# "offline" (7 bytes) is the status last published, then a clean goodbye.
check "and tells the broker it went offline" \
  bash -c "grep \"'vesk/COM4/status'\" '$out/mosquitto.log' | tail -1 | grep -q '(7 bytes)'"
check "and leaves the broker cleanly" grep -q "Client vesk-monitor-COM4-[0-9]* disconnected\." "$out/mosquitto.log"
kill "$broker" 2>/dev/null || true
check "the lost device was said once" test "$(grep -c 'connection to com port COM4 was lost' "$out/headless.err")" = 1

# --- the store's export ---------------------------------------------------------------------
"$wine" "$companion" --export-history 'C:\e2e-export.csv' --port COM4 2>"$out/export.err"
rows=$(tail -n +2 "$drive_c/e2e-export.csv" | wc -l)
check "the store's export has the readings ($rows rows)" test "$rows" -gt 20
# Each change of the board the reading log wrote is a row of the export, time
# and value alike (the alarms' rows are the log's alone).
missing=$(tail -n +2 "$drive_c/e2e-readings.csv" | tr -d '\r' | grep -v ',Alarm' | sort -u | comm -23 - <(tr -d '\r' <"$drive_c/e2e-export.csv" | sort -u) | wc -l)
check "every logged reading is in the export ($missing missing)" test "$missing" = 0

# --- the window ---------------------------------------------------------------------------------
cat >"$out/window.sh" <<WINDOW
#!/bin/bash
WINEPREFIX='$WINEPREFIX'
"$wine" "$exe" --port COM4 --start --log-lines 'C:\\e2e-window.txt' >"$out/window.out" 2>&1 &
for i in \$(seq 1 60); do
  xwininfo -root -tree | grep -q '"Brenmark VESK monitor"' && break
  sleep 1
done
xwininfo -root -tree >"$out/windows.txt"
sleep 5
import -window root "$out/window.png"
wc -l <"$drive_c/e2e-window.txt" >"$out/window-lines.txt" 2>/dev/null
$(declare -f waitFor closeWindow)
closeWindow
wait
WINDOW
chmod +x "$out/window.sh"
"$out/window.sh" || true
check "the window shows \"Brenmark VESK monitor\"" grep -q '"Brenmark VESK monitor"' "$out/windows.txt"
check "the window receives the simulator's lines ($(cat "$out/window-lines.txt" 2>/dev/null) lines)" \
  test "$(cat "$out/window-lines.txt" 2>/dev/null || echo 0)" -gt 10
check "a screenshot of it was taken" test -s "$out/window.png"
# The window alone, as the README shows it.
geometry=$(sed -n 's/.*"Brenmark VESK monitor": ([^)]*)  \([0-9]*x[0-9]*+[0-9]*+[0-9]*\).*/\1/p' "$out/windows.txt" | head -1)
[[ -n $geometry ]] && convert "$out/window.png" -crop "$geometry" +repage "$out/window-only.png"

# --- the zip ---------------------------------------------------------------------------------------
mkdir -p "$drive_c/portable copy"
(cd "$drive_c/portable copy" && unzip -q "$zipfile")
zipped=$("$wine" 'C:\portable copy\vesk-monitor\vesk-monitor.com' --version 2>&1 | tr -d '\r')
check "the zip's program runs from its own folder" test "$zipped" = "$version"

# --- uninstall ------------------------------------------------------------------------------------
"$wine" "$folder\\uninstall.exe" /S
# The uninstaller runs a copy of itself from the temporary folder and returns.
waitFor 30 test ! -e "$installed" || true
check "the uninstaller removed every installed file" test ! -e "$installed"
check "and the Start-menu entry" test ! -e "$programs/Brenmark VESK monitor.lnk"
"$wine" reg query 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VeskMonitor' >/dev/null 2>&1 &&
  fail "the uninstall key is still there" || pass "and its entry in Apps & features"
check "the user's history stays" test -f "$data/COM4_.sqlite"

finish
