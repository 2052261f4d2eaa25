#!/bin/bash
# The desktop as Windows users meet it, under Wine, with the zip's program:
# a device unplugged and plugged back long after is taken again by the slow
# check alone (Wine sends no device notifications for its COM links, as some
# drivers send none on Windows), each loss said once; a second start for the
# port asks the first window forward over its pipe and ends.
#
# What Wine does not enforce (the foreground lock, a click on the tray's
# balloon) is not tried here; see tst_WindowsDesktop and tst_AlarmBalloons.
#
# Usage: tests/windows/desktop.sh   (after scripts/package-windows.sh)
set -euo pipefail
if [[ -z ${VESK_E2E_DISPLAY:-} ]]; then
  VESK_E2E_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$@"
fi
out=$(cd "$(dirname "$0")/../.." && pwd)/build-windows/desktop
. "$(dirname "$0")/lib.sh"
newPrefix
(cd "$drive_c" && unzip -q "$zipfile")
exe='C:\vesk-monitor\vesk-monitor.exe'
companion='C:\vesk-monitor\vesk-monitor.com' # the recorder as typed in a console

# --- unplugged, and back after the quick tries are over --------------------------------------
startSimulator
"$wine" "$companion" --headless --port COM4 --log-lines 'C:\desktop-lines.txt' >"$out/headless.out" 2>"$out/headless.err" &
recorder=$!
lost='connection to com port COM4 was lost'
check "the recorder receives from COM4" waitFor 30 grep -q "LEVEL1: temp" "$drive_c/desktop-lines.txt"
for round in 1 2; do
  stopSimulator
  check "unplugged ($round): noticed" waitFor 10 bash -c "(( \$(grep -c '$lost' '$out/headless.err') == $round ))"
  # Past the quick tries that follow a loss: only the slow check can take it now.
  sleep 8
  before=$(wc -l <"$drive_c/desktop-lines.txt")
  startSimulator
  check "plugged back ($round): its lines come again within the slow check's time" \
    waitFor 12 bash -c "(( \$(wc -l <'$drive_c/desktop-lines.txt') > $before + 5 ))"
done
check "each loss said once" test "$(grep -c "$lost" "$out/headless.err")" = 2
kill -INT "$(windowsPid)"
wait "$recorder" || true

# --- a second start brings the first window forward -------------------------------------------
"$wine" "$exe" --port COM4 --start >"$out/window.out" 2>&1 &
window=$!
check "the window opens" waitFor 60 bash -c "xwininfo -root -tree | grep -q '\"Brenmark VESK monitor\"'"
status=0
timeout 30 "$wine" "$exe" --port COM4 >"$out/second.out" 2>&1 || status=$?
# It ends with 0 only once it has reached the first window's pipe and asked
# it (the window is a GUI program: what it says is not seen here).
check "a second start for COM4 asks the first window and ends (status $status)" test "$status" = 0
check "one window for COM4" test "$(windowsPids | wc -l)" = 1
check "the window closes as a user closes it" closeWindow
wait "$window" || true

finish
