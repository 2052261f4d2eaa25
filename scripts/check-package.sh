#!/usr/bin/env bash
# Builds the Debian package and checks it without installing it: what it
# holds, its menu entry and AppStream metadata, its manual pages, both
# programs run from an unpacked copy, and lintian (errors fail the check,
# warnings are shown).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/package.sh >/dev/null
deb=$(ls build-package/vesk-monitor_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() { echo "package check failed: $*" >&2; exit 1; }

echo "== $deb"
dpkg-deb --field "$deb" Package Version Architecture Section Maintainer Depends
echo "== contents"
dpkg-deb -c "$deb"
dpkg-deb -x "$deb" "$root"

echo "== menu entry"
desktop=("$root"/usr/share/applications/*.desktop)
((${#desktop[@]} == 1)) || fail "expected one desktop entry, found ${#desktop[@]}"
# Hints are advice; warnings and errors are not accepted.
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
if [ -n "$report" ]; then echo "$report"; fi
if grep -qE ': (error|warning):' <<<"$report"; then fail "desktop-file-validate: $report"; fi
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/${exec_line%% *}" ] || fail "Exec=$exec_line is not a program in the package"
compgen -G "$root/usr/share/icons/hicolor/*/apps/$icon.*" >/dev/null || fail "no icon named $icon"
echo "$(basename "$desktop"): Exec=$exec_line, icon $icon found"

echo "== AppStream metadata"
metainfo=("$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --strict "${metainfo[@]}"
grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "${metainfo[@]}" ||
  fail "the metadata does not launch $(basename "$desktop")"

echo "== manual pages"
for program in vesk-monitor vesk-sim; do
  page="$root/usr/share/man/man1/$program.1.gz"
  [ -f "$page" ] || fail "no manual page for $program"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$program.1: $warnings"
  echo "$program.1: $(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | wc -l) lines, no warnings"
done

echo "== the programs, from the unpacked copy"
help=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/vesk-monitor" --help 2>/dev/null)
echo "$help"
grep -q -- '--port <NAME>' <<<"$help" || fail "vesk-monitor --help does not offer --port"
help=$("$root/usr/bin/vesk-sim" --help)
echo "$help" | head -n 2
grep -q -- '--link PATH' <<<"$help" || fail "vesk-sim --help does not offer --link"

echo "== lintian"
# Errors fail the run; warnings and the rest are reported.
lintian --fail-on error --display-info "$deb" && echo "lintian: no errors"
