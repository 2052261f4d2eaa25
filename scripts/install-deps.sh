#!/usr/bin/env bash
# Installs what building, running and testing the monitor needs on Debian 12
# (as root). Installs only what is missing, so it is quick on a ready machine.
set -euo pipefail
packages=(
  cmake ninja-build g++ clang libfuzzer-14-dev      # build, and the fuzzer
  qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev qt6-qpa-plugins
  libzstd-dev                                       # the console's and the history's compression
  libsqlite3-dev sqlite3                            # the history store, and its command-line reader
  fonts-wine fonts-dejavu-core                      # Tahoma (metric-compatible), fallback
  xvfb xauth imagemagick x11-utils xdotool          # headless runs, screenshots, window lists, the soak's clicks
  socat                                             # virtual port pairs in the tests
  dbus-daemon dbus-session-bus-common               # a session bus of the tests' own
  libmosquitto-dev mosquitto pkg-config             # publishing to MQTT, and the tests' broker
  libsystemd-dev systemd                            # telling systemd the service is ready; checking its unit
  dpkg-dev file                                     # the package: dpkg-shlibdeps, cpack's checks
  desktop-file-utils appstream lintian man-db       # checks of the package's files
  debootstrap systemd-container                     # the service checked in a booted Debian 12 container
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
