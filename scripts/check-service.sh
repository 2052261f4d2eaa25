#!/usr/bin/env bash
# Checks the recorder's systemd service in a booted Debian 12 container: boots
# a minimal bookworm (debootstrap, cached in $VESK_TEST_CACHE, default
# /var/cache/vesk-monitor-tests) with systemd-nspawn -b on a throw-away overlay,
# installs build-package/*.deb, starts the simulator as /dev/ttyVESK0 and a
# mosquitto broker inside, and checks what `systemctl start vesk-monitor@ttyVESK0`
# does: ready, records as its own dynamic user, is restarted after kill -9 and
# after a hang, stops within 2 s with "offline" published, keeps to its sandbox,
# and the unit's exposure (systemd-analyze security) is at most 3.0.
# As root. Skips (exit 0, "skipped: ...") only where the machine cannot boot a
# container at all.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
cache=${VESK_TEST_CACHE:-/var/cache/vesk-monitor-tests}
rootfs=$cache/bookworm
max_exposure=3.0

skip() {
  echo "skipped: $*"
  exit 0
}
die() {
  echo "check-service: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || skip "not root: booting a container needs root"
deb=$(ls "$PWD"/build-package/vesk-monitor_*.deb 2>/dev/null | head -n 1) || true
[ -n "$deb" ] || die "no build-package/vesk-monitor_*.deb: run scripts/package.sh first"
bash scripts/install-deps.sh
# A container needs namespaces, a cgroup file system and the capability to
# mount: a machine (or a container itself) without them cannot boot one.
cap_eff=$(sed -n 's/^CapEff:\s*//p' /proc/self/status)
(((0x${cap_eff:-0} >> 21) & 1)) || skip "no CAP_SYS_ADMIN here"
unshare --mount --pid --uts --ipc --net --fork true 2>/dev/null ||
  skip "this machine cannot make namespaces (unshare failed)"
grep -qE ' /sys/fs/cgroup(/unified|/systemd)? (cgroup2?|tmpfs) ' /proc/mounts ||
  skip "no cgroup file system at /sys/fs/cgroup"
grep -qw overlay /proc/filesystems || modprobe overlay 2>/dev/null ||
  skip "no overlay file system for a throw-away container root"

# --- The cached root file system -------------------------------------------
# Debian's mirror as the host's apt has it: only Debian's registry is reachable.
mirror_lines() {
  apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' |
    awk '$2 ~ /^bookworm(-updates|-security)?$/ && $3 == "main"' | sort -u
}
mirror=$(mirror_lines | awk '$2 == "bookworm" {print $1; exit}')
mirror=${VESK_DEBIAN_MIRROR:-${mirror:-http://deb.debian.org/debian/}}
base_packages=systemd,systemd-sysv,dbus,libnss-systemd,mosquitto,mosquitto-clients,procps

# On a host run by systemd the container is registered with machined (and
# ended through it); elsewhere there is no bus to register on.
if [ -d /run/systemd/system ]; then
  nspawn_host=()
else
  nspawn_host=(--register=no --keep-unit)
fi

mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9 # one run at a time prepares or uses the cache

if [ ! -f "$rootfs.complete" ] || [ ! -x "$rootfs/usr/lib/systemd/systemd" ]; then
  # Built beside the cache and moved in place only when complete, so a run
  # that was cut short leaves nothing that looks usable.
  # A debootstrap that was killed may leave /proc or /sys mounted in it.
  # On a new machine nothing is mounted there: grep finding nothing is no failure.
  { findmnt -rn -o TARGET | grep -E "^$rootfs(\.new)?/" || true; } | sort -r | xargs -r umount -l
  rm -rf --one-file-system "$rootfs.new" "$rootfs" "$rootfs.complete" "$rootfs.depends"
  echo "Bootstrapping Debian 12 into $rootfs (once; from $mirror)"
  t=$SECONDS
  debootstrap --variant=minbase --include="$base_packages" bookworm "$rootfs.new" "$mirror" \
    >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log" >&2
    die "debootstrap failed (log: $cache/debootstrap.log)"
  }
  if lines=$(mirror_lines) && [ -n "$lines" ]; then
    awk '{print "deb " $1 " " $2 " " $3}' <<<"$lines" >"$rootfs.new/etc/apt/sources.list"
  fi
  echo vesk-test >"$rootfs.new/etc/hostname"
  # No login prompt on the console the test never reads.
  ln -sf /dev/null "$rootfs.new/etc/systemd/system/console-getty.service"
  systemd-nspawn -q "${nspawn_host[@]}" -D "$rootfs.new" --pipe sh -c \
    'export DEBIAN_FRONTEND=noninteractive
     apt-get update -qq && apt-get upgrade -y -qq >/dev/null && apt-get clean' ||
    die "updating the container's packages failed"
  mv "$rootfs.new" "$rootfs"
  echo "$base_packages" >"$rootfs.complete"
  echo "Bootstrapped in $((SECONDS - t)) s"
fi

# What the package needs at run time, installed once per set of dependencies,
# so each run installs the package without the network.
depends=$(dpkg-deb --field "$deb" Depends)
if [ "$(cat "$rootfs.depends" 2>/dev/null)" != "$depends" ]; then
  echo "Installing the package's dependencies into the cached root: $depends"
  rm -f "$rootfs.depends"
  systemd-nspawn -q "${nspawn_host[@]}" -D "$rootfs" --pipe \
    env DEBIAN_FRONTEND=noninteractive DEPENDS="$depends" sh -c \
    'apt-get update -qq && apt-get satisfy -y -qq --no-install-recommends "$DEPENDS" >/dev/null &&
     apt-get clean' || die "installing the package's dependencies into the container failed"
  echo "$depends" >"$rootfs.depends"
fi
echo "Container root ready ($((SECONDS - started)) s)"

# --- Checks ------------------------------------------------------------------
failures=0
pass() { echo "PASS: $*"; }
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds, at most SECONDS.
wait_until() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.2
  done
}
# The "Overall exposure level" systemd-analyze security prints for a unit.
exposure_of() {
  systemd-analyze security --no-pager "$@" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p'
}
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a != "" && a + 0 <= b + 0) }'; }

machine=vesk-test-$$
nspawn_pid=
leader=
cleanup() {
  local status=$?
  if [ -n "$nspawn_pid" ] && kill -0 "$nspawn_pid" 2>/dev/null; then
    # nspawn passes SIGTERM on as a request to shut down; a second one, or
    # killing the container's init, ends it at once.
    kill -TERM "$nspawn_pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$nspawn_pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$nspawn_pid" 2>/dev/null; then
      echo "The container did not halt within 10 s: killing it"
      [ -z "$leader" ] || kill -KILL "$leader" 2>/dev/null || true
      kill -KILL "$nspawn_pid" 2>/dev/null || true
    fi
    wait "$nspawn_pid" 2>/dev/null || true
  fi
  if ((${#nspawn_host[@]} == 0)) && machinectl show "$machine" >/dev/null 2>&1; then
    machinectl terminate "$machine" 2>/dev/null || true
  fi
  [ -z "${work:-}" ] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
work=$(mktemp -d /tmp/vesk-check-service.XXXXXX)
unit=vesk-monitor@ttyVESK0
# The packaged unit, named as an instance, as this host's systemd rates it.
packaged=$(dpkg-deb -c "$deb" | awk '$NF ~ /\/systemd\/system\/vesk-monitor@\.service$/ {print $NF}')
[ -n "$packaged" ] || die "the package holds no vesk-monitor@.service"
dpkg-deb --fsys-tarfile "$deb" | tar -x -O "$packaged" >"$work/$unit.service"
score=$(cd "$work" && exposure_of --offline=yes "$unit.service")
if at_most "$score" "$max_exposure"; then
  pass "the packaged unit's exposure on this host: $score (at most $max_exposure)"
else
  fail "the packaged unit's exposure on this host: ${score:-unknown} (more than $max_exposure)"
fi


# A throw-away overlay on the cached root (nothing a run does stays), a network
# of its own (the broker inside, on its loopback), the package's folder
# read-only. Its systemd gets the unified cgroup hierarchy, as on a Debian 12
# host, and may load BPF programs, so that DevicePolicy is enforced as there
# (nspawn's own system call filter leaves bpf() out otherwise).
echo "Booting the container $machine"
SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -q -b -D "$rootfs" --volatile=overlay \
  -M "$machine" "${nspawn_host[@]}" --private-network --system-call-filter=bpf \
  --bind-ro="$(dirname "$deb"):/mnt/package" --console=passive \
  </dev/null >"$work/console.log" 2>&1 &
nspawn_pid=$!
find_leader() {
  local child
  for child in $(pgrep -P "$nspawn_pid"); do
    if grep -qE '^NSpid:\s+[0-9]+\s+1$' "/proc/$child/status" 2>/dev/null; then
      leader=$child
      return 0
    fi
  done
  return 1
}
in_container() {
  nsenter --target "$leader" --all --root --wd -- \
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
booted() {
  local state
  state=$(in_container systemctl is-system-running 2>/dev/null) || true
  [ "$state" = running ] || [ "$state" = degraded ]
}
if ! wait_until 10 find_leader || ! wait_until 60 booted; then
  cat "$work/console.log" >&2
  die "the container did not boot"
fi
failed_units=$(in_container systemctl list-units --failed --plain --no-legend)
echo "Booted in $((SECONDS - started)) s since the start ($(in_container systemctl --version | head -n 1);" \
  "cgroup $(in_container stat -f -c %T /sys/fs/cgroup))${failed_units:+; failed units: $failed_units}"

in_container dpkg -i "/mnt/package/$(basename "$deb")" >"$work/dpkg.log" 2>&1 || {
  cat "$work/dpkg.log" >&2
  die "the package does not install in the container"
}
echo "Installed $(basename "$deb")"

# What a user trying the service on the simulator does: start it with a stable
# name under /dev and give its pseudo-terminal to the group dialout (Linux
# gives it to the user who made it and the group tty).
state=/var/lib/private/vesk-monitor
in_container sh -c 'mkdir -p /usr/local/share/vesk-test &&
  printf "LEVEL1: temp:350 humi: 650 Fan on\nLEVEL1: temp:351 humi: 650 Fan on\n" \
    >/usr/local/share/vesk-test/replay.txt'
in_container systemd-run -q --unit=vesk-sim -p Type=exec \
  /usr/bin/vesk-sim --replay /usr/local/share/vesk-test/replay.txt --rate 2 --link /dev/ttyVESK0
wait_until 10 in_container test -c /dev/ttyVESK0 || die "the simulator made no /dev/ttyVESK0"
in_container sh -c 'chgrp dialout "$(readlink -f /dev/ttyVESK0)" && chmod 0660 "$(readlink -f /dev/ttyVESK0)"'
echo "Simulator: /dev/ttyVESK0 -> $(in_container readlink -f /dev/ttyVESK0)" \
  "($(in_container stat -L -c '%A %U:%G' /dev/ttyVESK0))"

# A file the sandbox must keep out of /root, and a device it must keep out,
# both open to anyone but for the sandbox.
in_container sh -c 'chmod 0755 /root && echo secret >/root/vesk-secret && chmod 0644 /root/vesk-secret'
in_container chmod 0666 /dev/net/tun
in_container sh -c ': <>/dev/net/tun' || die "cannot open /dev/net/tun in the container"
# The alarm command tells what it may do inside the service's sandbox.
in_container sh -c 'cat >/usr/local/bin/vesk-alarm-probe && chmod 0755 /usr/local/bin/vesk-alarm-probe' <<'PROBE'
#!/bin/sh
# Run by the recorder for each alarm: notes what the sandbox lets it do.
out=/var/lib/vesk-monitor/alarm-probe.txt
{
  echo "alarm $VESK_ALARM_STATE $VESK_ALARM_FIELD"
  echo "uid $(id -u) groups $(id -G)"
  grep -E '^(NoNewPrivs|Seccomp|CapEff):' /proc/self/status | tr -s '\t' ' '
  if cat /root/vesk-secret >/dev/null 2>&1; then echo "read /root: yes"; else echo "read /root: no"; fi
  # Left in place: its /tmp and /var/tmp are to be its own.
  for dir in /tmp /var/tmp; do
    if (: >"$dir/vesk-private-probe") 2>/dev/null; then echo "write $dir: yes"; else echo "write $dir: no"; fi
  done
  for dir in /var/lib/vesk-monitor /run/lock /dev/shm /dev/mqueue /etc /usr/local /var/lib /var/log /root /home /srv /opt; do
    if (: >"$dir/vesk-probe") 2>/dev/null; then echo "write $dir: yes"; rm -f "$dir/vesk-probe"
    else echo "write $dir: no"; fi
  done
  if (: <>/dev/net/tun) 2>/dev/null; then echo "open /dev/net/tun: yes"; else echo "open /dev/net/tun: no"; fi
  if mosquitto_pub -h 127.0.0.1 -t vesk-test/probe -m "$VESK_ALARM_FIELD" 2>/dev/null; then
    echo "broker over TCP: yes"; else echo "broker over TCP: no"; fi
  echo done
} >>"$out" 2>&1
PROBE
in_container sh -c 'cat >/etc/default/vesk-monitor' <<'OPTIONS'
VESK_MONITOR_OPTIONS="--mqtt mqtt://127.0.0.1 --log /var/lib/vesk-monitor/readings.csv --alarm-after 1 --on-alarm /usr/local/bin/vesk-alarm-probe"
OPTIONS

wait_until 20 in_container systemctl is-active -q mosquitto || die "mosquitto did not start in the container"
# Everything the recorder publishes about the port, time-stamped (seconds since 1970).
in_container systemd-run -q --unit=vesk-sub -p Type=exec sh -c \
  'exec mosquitto_sub -h 127.0.0.1 -F "%U %t %p" -t "vesk/ttyVESK0/#" >/run/vesk-sub.log'
wait_until 10 in_container test -e /run/vesk-sub.log || die "mosquitto_sub did not start"

main_pid() { in_container systemctl show -P MainPID "$unit"; }
# signal_main SIGNAL: sends SIGNAL to the recorder, whose process is then $old
# (never to "process 0", which would be the caller's own group).
signal_main() {
  old=$(main_pid)
  if [ -z "$old" ] || [ "$old" = 0 ]; then
    fail "no recorder running to send $1 to"
    return 1
  fi
  in_container kill "-$1" "$old"
}
rows() { in_container sh -c "{ wc -l <$state/readings.csv; } 2>/dev/null || echo 0"; }
rows_above() { (($(rows) > $1)); }
# published TOPIC PAYLOAD SINCE: PAYLOAD was published on vesk/ttyVESK0/TOPIC at SINCE or later.
published() {
  in_container awk -v t="vesk/ttyVESK0/$1" -v p="$2" -v s="$3" \
    '$2 == t && $3 == p && $1 + 0 >= s { found = 1 } END { exit !found }' /run/vesk-sub.log
}
now() { in_container date +%s.%N; }
journal_since() { in_container journalctl -q --no-pager -o short-monotonic -u "$unit" --since "@${1%.*}"; }
# records_again WHAT SINCE: the recorder running after WHAT reads the device again.
records_again() {
  local what=$1 since=$2 count
  count=$(rows)
  if wait_until 15 rows_above "$count" && wait_until 5 published status online "$since"; then
    pass "after $what the restarted recorder records again (readings.csv $count -> $(rows) rows, status online)"
  else
    fail "after $what the restarted recorder does not record (readings.csv stays at $(rows) rows); its journal:"
    journal_since "$since" | tail -n 15 | sed 's/^/    /'
  fi
}

echo "== systemctl start $unit"
t0=$(now)
# With Type=notify, start returns only once the recorder has told READY=1.
type=$(in_container systemctl show -P Type "$unit")
[ "$type" = notify ] && pass "the unit is Type=notify" || fail "the unit is Type=$type, not notify"
if in_container timeout 30 systemctl start "$unit"; then
  pass "systemctl start returned: the recorder told READY=1 ($(in_container systemctl show -P SubState "$unit"))"
else
  fail "systemctl start failed: $(in_container systemctl show -P Result "$unit")"
fi
pid=$(main_pid)
uid=$(in_container awk '/^Uid:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
groups=$(in_container awk '/^Groups:/ {$1 = ""; print}' "/proc/$pid/status" 2>/dev/null || true)
dialout=$(in_container getent group dialout | cut -d: -f3)
if [ -n "$uid" ] && ((uid >= 61184 && uid <= 65519)) && [[ " $groups " == *" $dialout "* ]]; then
  pass "it runs as the dynamic user $(in_container getent passwd "$uid" | cut -d: -f1) (uid $uid), in dialout ($dialout)"
else
  fail "it does not run as a dynamic user in dialout: pid ${pid:-none}, uid ${uid:-none}, groups ${groups:-none}"
fi
if wait_until 10 rows_above 1 && wait_until 5 published status online "$t0" &&
  wait_until 5 published LblTemp1 35.1 "$t0"; then
  pass "it records: $(rows) rows in $state/readings.csv, readings and status online on the broker"
else
  fail "it does not record (readings.csv: $(rows) rows); its journal:"
  journal_since "$t0" | tail -n 15 | sed 's/^/    /'
fi
store=$state/vesk-monitor/ttyVESK0.sqlite
if in_container test -s "$store" && ! journal_since "$t0" | grep -q 'history store.*cannot'; then
  pass "its history store is open: $store"
else
  fail "its history store is not open; the journal says: $(journal_since "$t0" | grep -m1 -o 'The history store.*' || echo nothing)"
fi
lock=$(in_container sh -c 'ls /run/lock/LCK..* 2>/dev/null' || true)
if [ -n "$lock" ] && in_container grep -qw "$pid" "$lock"; then
  pass "it holds the port's lock file $lock"
else
  fail "no lock file of process $pid in /run/lock (${lock:-none})"
fi
foreign=$(in_container find "$state" ! -uid "$uid" 2>/dev/null || true)
if in_container test -d "$state" && [ -z "$foreign" ]; then
  pass "its state folder $state holds only its own files: $(in_container find "$state" -mindepth 1 -printf '%P ' | head -c 300)"
else
  fail "its state folder is missing or holds others' files: ${foreign:-no $state}"
fi

# A port that is not there yet: ready too, and waiting for it.
waiting_for_port() { in_container journalctl -q -o cat -u vesk-monitor@ttyVESKX | grep -q 'Waiting for it'; }
if in_container timeout 30 systemctl start vesk-monitor@ttyVESKX && wait_until 5 waiting_for_port; then
  pass "an instance on a missing port is ready and waits: $(in_container journalctl -q -o cat -u vesk-monitor@ttyVESKX | grep -m1 'Waiting for it')"
else
  fail "an instance on a missing port is not ready and waiting: $(in_container systemctl show -P ActiveState,Result vesk-monitor@ttyVESKX | tr '\n' ' ')"
fi
in_container systemctl stop vesk-monitor@ttyVESKX || true

echo "== the alarm command inside the sandbox"
probe=$state/alarm-probe.txt
probe_done() { in_container grep -q '^done$' "$probe" 2>/dev/null; }
if wait_until 15 probe_done; then
  pass "an alarm ran the --on-alarm command: $(in_container head -n 1 "$probe")"
  result=$(in_container sed -n '1,/^done$/p' "$probe")
  sed 's/^/    /' <<<"$result"
  expect() {
    if grep -qx "$1" <<<"$result"; then pass "$2"; else fail "$2 (expected \"$1\")"; fi
  }
  expect "uid $uid groups.*" "the alarm command runs as the same dynamic user"
  expect "read /root: no" "it cannot read /root, not even a file everyone may read"
  expect "write /var/lib/vesk-monitor: yes" "it may write its state folder"
  for dir in /dev/shm /dev/mqueue /etc /usr/local /var/lib /var/log /root /home /srv /opt; do
    expect "write $dir: no" "it cannot write $dir"
  done
  expect "open /dev/net/tun: no" "it cannot open a device outside its device ACL (/dev/net/tun, open to all)"
  expect "broker over TCP: yes" "it may reach the broker over TCP"
  expect "NoNewPrivs: 1" "it cannot gain privileges (no setuid programs)"
  expect "CapEff: 0000000000000000" "it has no capabilities"
  # What it wrote to /tmp and /var/tmp is not seen outside (PrivateTmp).
  expect "write /tmp: yes" "it may write /tmp"
  expect "write /var/tmp: yes" "it may write /var/tmp"
  seen=$(in_container sh -c 'ls /tmp/vesk-private-probe /var/tmp/vesk-private-probe 2>/dev/null' || true)
  if [ -z "$seen" ]; then pass "its /tmp and /var/tmp are its own"; else fail "its temporary files are seen outside: $seen"; fi
else
  fail "the --on-alarm command did not run within 15 s; the journal:"
  journal_since "$t0" | tail -n 15 | sed 's/^/    /'
fi
if published alarm/LblTemp1 raised "$t0"; then
  pass "the alarm was published (vesk/ttyVESK0/alarm/LblTemp1 raised)"
else
  fail "no alarm published for LblTemp1"
fi
if journal_since "$t0" | grep -q 'Alarm: .*LEVEL1 Temperature'; then
  pass "the journal tells the alarm: $(journal_since "$t0" | grep -m1 -o 'Alarm: .*')"
else
  fail "the journal does not tell the alarm"
fi

echo "== exposure with the container's systemd"
score=$(in_container systemd-analyze security --no-pager "$unit.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if at_most "$score" "$max_exposure"; then
  pass "systemd-analyze security $unit (the running manager's view): $score"
else
  fail "systemd-analyze security $unit: ${score:-unknown}, more than $max_exposure"
fi
score=$(in_container sh -c "cp '$(in_container systemctl show -P FragmentPath "$unit")' /tmp/$unit.service &&
  cd /tmp && systemd-analyze security --offline=yes --no-pager $unit.service" 2>&1 |
  sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
if at_most "$score" "$max_exposure"; then
  pass "systemd-analyze security --offline=yes on the installed unit: $score"
else
  fail "systemd-analyze security --offline=yes on the installed unit: ${score:-unknown}, more than $max_exposure"
fi

echo "== kill -9"
restarted() {
  local pid
  pid=$(main_pid)
  [ "$pid" != 0 ] && [ "$pid" != "$old" ] &&
    [ "$(in_container systemctl show -P ActiveState "$unit")" = active ]
}
t0=$(now)
signal_main KILL || true
if wait_until 20 restarted; then
  pass "killed (kill -9), it was restarted: process $old -> $(main_pid), $(in_container systemctl show -P NRestarts "$unit") restart(s)"
else
  fail "not restarted within 20 s of kill -9: $(in_container systemctl show -P ActiveState,SubState "$unit" | tr '\n' ' ')"
fi
if wait_until 5 published status offline "$t0"; then
  pass "the broker told its last will: status offline"
else
  fail "no offline status after kill -9"
fi
records_again "kill -9" "$t0"

echo "== a hang (SIGSTOP): the watchdog"
t0=$(now)
stopped_at=$SECONDS
signal_main STOP || true
# WatchdogSec=30, then RestartSec=5.
if wait_until 50 restarted; then
  pass "stopped (SIGSTOP), it was restarted after $((SECONDS - stopped_at)) s: process $old -> $(main_pid)"
else
  fail "not restarted within 50 s of SIGSTOP: $(in_container systemctl show -P ActiveState,SubState "$unit" | tr '\n' ' ')"
fi
if journal_since "$t0" | grep -q 'Watchdog timeout'; then
  pass "by its watchdog: $(journal_since "$t0" | grep -m1 -o 'Watchdog timeout.*')"
else
  fail "the journal tells no watchdog timeout"
fi
records_again "the watchdog" "$t0"

echo "== systemctl stop"
pid=$(main_pid)
t0=$(now)
start_ns=$(date +%s%N)
in_container timeout 10 systemctl stop "$unit" || true
took_ms=$((($(date +%s%N) - start_ns) / 1000000))
result=$(in_container systemctl show -P Result "$unit")
if ((took_ms <= 2000)) && [ "$result" = success ]; then
  pass "systemctl stop ended it in $took_ms ms, result $result"
else
  fail "systemctl stop took $took_ms ms, result $result (at most 2000 ms, success expected)"
fi
# The last status before the stop; after it the broker keeps "offline".
last_status=$(in_container awk -v s="$t0" '$2 == "vesk/ttyVESK0/status" && $1 < s { p = $3 } END { print p }' /run/vesk-sub.log)
offline_in_time() {
  in_container awk -v s="$t0" '$2 == "vesk/ttyVESK0/status" && $3 == "offline" && $1 >= s && $1 <= s + 2 { f = 1 }
    END { exit !f }' /run/vesk-sub.log
}
if [ "$last_status" = online ]; then
  if wait_until 3 offline_in_time; then
    pass "status offline published within 2 s of the stop"
  else
    fail "no status offline within 2 s of the stop"
  fi
else
  fail "the status was ${last_status:-never published} before the stop, not online: the offline at the stop is not checked"
fi
retained=$(in_container timeout 5 mosquitto_sub -h 127.0.0.1 -C 1 -W 3 -t vesk/ttyVESK0/status 2>/dev/null || true)
if [ "$retained" = offline ]; then
  pass "the broker keeps status offline for the stopped recorder"
else
  fail "the broker keeps status ${retained:-nothing} for the stopped recorder"
fi
# mosquitto logs "Client ID disconnected." for a DISCONNECT, other words for a lost connection.
if in_container grep -q "Client vesk-monitor-ttyVESK0-$pid disconnected\.$" /var/log/mosquitto/mosquitto.log; then
  pass "it left the broker cleanly (DISCONNECT, not its last will)"
else
  fail "it did not disconnect cleanly from the broker"
fi
lock=$(in_container sh -c 'ls /run/lock/LCK..* 2>/dev/null' || true)
if [ -z "$lock" ]; then pass "the port's lock file is gone"; else fail "a lock file is left: $lock"; fi

echo "Checked the service in $((SECONDS - started)) s: $failures failure(s)"
((failures == 0))
