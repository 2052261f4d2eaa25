#!/bin/sh
# Runs one test in a home of its own: HOME, the XDG folders and the runtime
# folder are new temporary folders, so a test never reads or writes the
# user's settings, history or sockets, never meets a monitor the user has
# open, and suites run side by side without sharing files. No desktop bus or
# display is inherited either: a test that wants one starts its own.
# Usage: isolated.sh PROGRAM [ARGUMENTS...]
set -eu
home=$(mktemp -d "${TMPDIR:-/tmp}/vesk-test-home.XXXXXX")
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/config" "$home/data" "$home/cache" "$home/state" "$home/runtime"
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data \
  XDG_CACHE_HOME=$home/cache XDG_STATE_HOME=$home/state XDG_RUNTIME_DIR=$home/runtime \
  QT_QPA_PLATFORM=offscreen
mkdir -m 700 "$HOME"
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR QT_QPA_PLATFORM
# Not exec: the trap removes the folder after the test.
status=0
"$@" || status=$?
exit $status
