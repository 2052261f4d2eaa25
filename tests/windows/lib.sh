# What the Windows end-to-end scripts share: their checks and waits, a Wine
# prefix of their own with its server kept for the run, the simulator on a
# COM port, and the monitors of that prefix alone. Sourced, after `set -euo
# pipefail`, with $out set to the script's own folder under build-windows.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
setup=$root/build-windows/vesk-monitor-setup.exe
zipfile=$root/build-windows/vesk-monitor-windows.zip
[[ -f $setup && -f $zipfile ]] || { echo "run scripts/package-windows.sh first" >&2; exit 1; }
wine=/usr/lib/wine/wine64

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { # check WHAT COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
waitFor() { # waitFor SECONDS COMMAND...: true once COMMAND is
  local until=$((SECONDS + $1))
  shift
  while ((SECONDS < until)); do
    "$@" && return 0
    sleep 0.5
  done
  return 1
}
finish() { # the script's verdict, its last line
  echo "$(basename "$0" .sh) under Wine: $failures failed"
  ((failures == 0))
}

# A fresh prefix in $out/wine, its server kept until the script ends. Every
# process of that prefix (and only of it: a monitor of the user's runs in
# another) ends with it.
sim=""
cleanups=()
newPrefix() {
  rm -rf "$out"
  mkdir -p "$out"
  export WINEPREFIX=$out/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  /usr/lib/wine/wineserver -p >"$out/wineserver.log" 2>&1
  "$wine" wineboot --init >"$out/wineboot.log" 2>&1 || true
  drive_c=$WINEPREFIX/drive_c
  trap endPrefix EXIT
}
endPrefix() {
  local step
  [[ -z $sim ]] || kill "$sim" 2>/dev/null || true
  for step in "${cleanups[@]}"; do eval "$step" || true; done
  /usr/lib/wine/wineserver -k 2>/dev/null || true
}

# The simulator on COM4: the prefix's dosdevices/com4 maps to its pseudo-terminal.
startSimulator() {
  [[ -x $out/vesk-sim ]] || g++ -O2 -std=c++20 -I"$root/tools" "$root/tools/vesk-sim.cpp" -o "$out/vesk-sim"
  "$out/vesk-sim" --rate "${1:-20}" --link "$out/port" >"$out/sim.log" 2>&1 &
  sim=$!
  waitFor 5 test -e "$out/port"
  ln -sfn "$out/port" "$WINEPREFIX/dosdevices/com4"
}
stopSimulator() {
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  sim=""
  rm -f "$out/port"
}

# The monitors (vesk-monitor.exe or .com) of this prefix: one the user runs elsewhere is not ours.
windowsPids() {
  local pid found=1
  for pid in $(pgrep -f 'vesk-monitor\.(exe|com)'); do
    if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX"; then
      echo "$pid"
      found=0
    fi
  done
  return $found
}
windowsPid() { windowsPids | head -1; }

# Closes the program's window as a user does (Alt+F4 on it): the window is a
# GUI program, which no console's Ctrl+C reaches. True once none is left.
closeWindow() {
  local id
  for id in $(xdotool search --name '^Brenmark VESK monitor$' 2>/dev/null); do
    xdotool windowfocus --sync "$id" key --window "$id" alt+F4 2>/dev/null || true
  done
  waitFor 20 bash -c "! xdotool search --name '^Brenmark VESK monitor\$' >/dev/null 2>&1"
}
