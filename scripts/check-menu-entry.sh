#!/usr/bin/env bash
# Installs the package built by scripts/package.sh, runs the Exec line of its
# installed menu entry on a virtual X display (xvfb-run), checks that the
# window is shown, keeps a screenshot (build-package/menu-entry.png), and
# removes the package again. As root on Debian 12. A vesk-monitor already
# installed is left alone and the check skipped.
set -euo pipefail
cd "$(dirname "$0")/.."
if dpkg-query -W -f='${Status}' vesk-monitor 2>/dev/null | grep -q "install ok installed"; then
  echo "vesk-monitor is already installed: not checking the menu entry over it."
  exit 0
fi
deb=$(ls "$PWD"/build-package/vesk-monitor_*.deb)
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$deb" >/dev/null
trap 'apt-get remove -y -qq vesk-monitor >/dev/null 2>&1' EXIT
files=$(dpkg -L vesk-monitor | while read -r f; do if [ -f "$f" ]; then echo "$f"; fi; done)

desktop=$(dpkg -L vesk-monitor | grep '^/usr/share/applications/.*\.desktop$')
# Field codes (%f, %U, ...) stand for files handed over by the desktop: none here.
exec_line=$(sed -n 's/^Exec=//p' "$desktop" | sed 's/ *%[fFuUdDnNickvm]//g')
echo "Menu entry $desktop: Exec=$exec_line"
shot="$PWD/build-package/menu-entry.png"
rm -f "$shot"

# A home of the check's own: the user's settings, history and single-window
# sockets are neither read nor written, and a monitor the user has open on the
# remembered port does not take this start over.
home=$(mktemp -d /tmp/vesk-menu-entry.XXXXXX)
trap 'apt-get remove -y -qq vesk-monitor >/dev/null 2>&1; rm -rf "$home"' EXIT
mkdir -m 700 "$home/home" "$home/config" "$home/data" "$home/cache" "$home/runtime"

# On the virtual display: start the entry's command as a desktop would (through
# the PATH, no options), wait for its window to be mapped, photograph the screen.
env -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY HOME="$home/home" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  XDG_RUNTIME_DIR="$home/runtime" xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  set -u
  cd /tmp
  $1 &
  app=$!
  state=""
  for _ in $(seq 100); do
    state=$(xwininfo -name "Brenmark VESK monitor" 2>/dev/null | sed -n "s/.*Map State: //p")
    [ "$state" = IsViewable ] && break
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  if [ "$state" != IsViewable ]; then
    echo "no window from \"$1\"" >&2
    kill $app 2>/dev/null
    exit 1
  fi
  sleep 1 # let it paint
  xwininfo -name "Brenmark VESK monitor" | grep -E "Absolute|Width|Height" | tr -s " " | tr "\n" " "
  echo
  import -window root "$2"
  kill $app
  wait $app 2>/dev/null
  exit 0
' check-menu-entry "$exec_line" "$shot"
# A shown window is many colours; a blank screen is one.
colours=$(convert "$shot" -format %k info:)
echo "Window shown; screenshot $shot ($colours colours)"
((colours > 16)) || { echo "the screenshot is blank" >&2; exit 1; }

# Removing leaves none of its files behind.
trap 'rm -rf "$home"' EXIT
apt-get remove -y -qq vesk-monitor >/dev/null
for f in $files; do
  [ ! -e "$f" ] || { echo "$f is left after removing the package" >&2; exit 1; }
done
echo "Installed, shown from its menu entry and removed again ($(wc -w <<<"$files") files)"
