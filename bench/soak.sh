#!/bin/bash
# Soak: the built program left running against a device at its worst
# (`vesk-sim --hostile`), as the recorder (--headless, both logs, the history
# store and MQTT to a mosquitto started here on a free loopback port) and as
# the window (on Xvfb, pressed Start), side by side, each on a simulator of
# its own and in a HOME, XDG and runtime folder of its own. Every
# SOAK_INTERVAL seconds each program's resident memory goes to a CSV, whole
# (VmRSS) and its anonymous part (RssAnon: the heap and the stacks, what the
# program allocates); at the end a summary: RSS at 1, 5, 10, 20 and 30
# minutes, the largest, and the growth over the last half. Memory must level
# off: "plateau" when the anonymous memory of the last half grew less than
# SOAK_LIMIT_PERCENT, else "still rising" and the exit status is 1. (The rest
# of RSS is code and data mapped from files, libraries' pages coming in as
# code paths first run, which the system may drop and read again: not what a
# leak grows.) Only what this script started is ended.
#
# The window's console keeps every received line for the whole run, by
# design, and the hostile device's random bytes do not compress: about a
# byte of memory per byte received. So the window also writes --log-lines,
# which tells what it received, and its growth is judged with the received
# bytes of the last half taken off (the console cannot hold more than that).
# The first unreadable line opens the window's box: as a person would, the
# script ticks "Show no more of these boxes" and presses OK (xdotool).
#
#   SOAK_MINUTES=30 bash bench/soak.sh
#
# Environment: SOAK_MINUTES (30), SOAK_INTERVAL (10 s), SOAK_LIMIT_PERCENT (5),
# SOAK_RATE (100 lines a second), SOAK_SEED (1; the window's device gets the
# next seed), SOAK_CSV (where the samples go; default in the work folder,
# which is removed unless SOAK_KEEP=1), BUILD (./build).
set -euo pipefail

minutes=${SOAK_MINUTES:-30}
interval=${SOAK_INTERVAL:-10}
limit=${SOAK_LIMIT_PERCENT:-5}
rate=${SOAK_RATE:-100}
seed=${SOAK_SEED:-1}
build=${BUILD:-./build}
monitor=$build/vesk-monitor
sim=$build/tools/vesk-sim
for tool in "$monitor" "$sim"; do
    [[ -x $tool ]] || { echo "soak: $tool is not built (cmake --build build)" >&2; exit 2; }
done
for tool in mosquitto xvfb-run xdotool; do
    command -v "$tool" >/dev/null || { echo "soak: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-soak.XXXXXX")
csv=${SOAK_CSV:-$work/rss.csv}
pids=() # everything started here, ended in reverse order

# Running (a process that ended but is not yet waited for counts as ended).
alive() { [[ -r /proc/$1/status ]] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

cleanup() {
    local status=$? pid
    trap - INT TERM
    # Newest first, each given 20 s to end cleanly (the programs write out
    # their logs and store; the window's end ends its X server).
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        pid=${pids[i]}
        # xvfb-run ends its X server once the window has ended: a signal
        # in the middle of that would leave the server behind.
        if [[ $pid == "${xvfb:-}" ]]; then
            for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
        fi
        alive "$pid" || continue
        kill -TERM "$pid" 2>/dev/null || true
        for _ in $(seq 200); do alive "$pid" || break; sleep 0.1; done
        alive "$pid" && kill -KILL "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null || true
    done
    if [[ ${SOAK_KEEP:-0} == 1 ]]; then
        echo "soak: kept $work" >&2
    else
        rm -rf "$work"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home of its own for each program: HOME, the XDG folders, the runtime folder.
home_env() {
    local home=$work/$1
    mkdir -p -m 700 "$home"/{home,config,data,cache,state,runtime}
    echo HOME="$home/home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
        XDG_CACHE_HOME="$home/cache" XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime"
}

# A loopback port nothing listens on.
free_port() {
    local port
    while :; do
        port=$((20000 + RANDOM % 40000))
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
    done
}

wait_for() { # SECONDS COMMAND...: until the command succeeds
    local tries=$(($1 * 10)); shift
    for ((i = 0; i < tries; i++)); do "$@" && return 0; sleep 0.1; done
    return 1
}

start_sim() { # NAME SEED: starts a hostile simulator, sets port_path
    "$sim" --hostile --rate "$rate" --seed "$2" >"$work/$1.port" 2>"$work/$1.err" &
    pids+=($!)
    wait_for 10 grep -qs . "$work/$1.port" || { echo "soak: $1 did not start" >&2; exit 1; }
    port_path=$(head -n 1 "$work/$1.port")
}

# The broker.
broker_port=$(free_port)
{
    echo "listener $broker_port 127.0.0.1"
    echo "persistence false"
    echo "allow_anonymous true"
    echo "log_dest stderr"
    echo "log_type error"
    echo "user $(id -un)" # as root it would change to a user "mosquitto"
} >"$work/mosquitto.conf"
mosquitto -c "$work/mosquitto.conf" 2>"$work/mosquitto.err" &
pids+=($!)
wait_for 10 bash -c "exec 3<>/dev/tcp/127.0.0.1/$broker_port" 2>/dev/null ||
    { echo "soak: mosquitto did not start" >&2; exit 1; }

# The recorder.
start_sim recorder-sim "$seed"
recorder_port=$port_path
mkdir -p "$work/recorder"
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS $(home_env recorder) \
    "$monitor" --headless --port "$recorder_port" \
    --log "$work/recorder/readings.csv" --log-lines "$work/recorder/lines.log" \
    --history-dir "$work/recorder/history" --mqtt "mqtt://127.0.0.1:$broker_port/soak" \
    2>"$work/recorder/stderr" &
recorder=$!
pids+=($recorder)

# The window, on an X server of its own.
start_sim window-sim $((seed + 1))
window_port=$port_path
mkdir -p "$work/window"
env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS $(home_env window) \
    QT_QPA_PLATFORM=xcb xvfb-run -a -f "$work/window/xauth" \
    bash -c 'echo "$DISPLAY" >"$0/display"; exec "$@"' "$work/window" \
    "$monitor" --port "$window_port" --start --log-lines "$work/window/lines.log" \
    >"$work/window/stdout" 2>"$work/window/stderr" &
xvfb=$!
pids+=($xvfb)
window_pid() { # the program itself, a child of xvfb-run
    local pid
    for pid in $(pgrep -P "$xvfb" 2>/dev/null); do
        [[ $(cat "/proc/$pid/comm" 2>/dev/null) == vesk-monitor ]] && { echo "$pid"; return 0; }
    done
    return 1
}
wait_for 30 window_pid >/dev/null || { echo "soak: the window did not start" >&2; exit 1; }
window=$(window_pid)
pids+=($window) # ended first: xvfb-run then ends its X server itself

# The box of the first unreadable line: "Show no more of these boxes", OK.
boxes() { DISPLAY=$(cat "$work/window/display") XAUTHORITY=$work/window/xauth \
    xdotool search --onlyvisible --name '^Brenmark VESK monitor$' 2>/dev/null; }
box_shown() { (($(boxes | wc -l) > 1)); }
wait_for 30 box_shown || { echo "soak: the window showed no box for an unreadable line" >&2; exit 1; }
for box in $(boxes); do
    [[ $(DISPLAY=$(cat "$work/window/display") XAUTHORITY=$work/window/xauth \
        xwininfo -id "$box" | awk '/Height:/ {print $2}') -lt 200 ]] || continue # the window
    DISPLAY=$(cat "$work/window/display") XAUTHORITY=$work/window/xauth \
        xdotool windowfocus --sync "$box" key shift+Tab space Return
done
box_gone() { ! box_shown; }
wait_for 10 box_gone || { echo "soak: the window's box for unreadable lines did not close" >&2; exit 1; }

# VmRSS,RssAnon in KiB
rss_kb() { awk '/^VmRSS:/ {r = $2} /^RssAnon:/ {a = $2} END {print r + 0 "," a + 0}' \
    "/proc/$1/status" 2>/dev/null || echo 0,0; }
# What the window received so far: its line log less each line's time stamp
# and tab (the line feed stands for the carriage return).
received_kb() {
    local log=$work/window/lines.log prefix
    [[ -s $log ]] || { echo 0; return; }
    prefix=$(head -c 100 "$log" | head -n 1 | cut -f 1 | wc -c) # the stamp and the tab
    echo $((($(stat -c %s "$log") - prefix * $(wc -l <"$log")) / 1024))
}

echo "seconds,recorder_rss_kb,recorder_anon_kb,window_rss_kb,window_anon_kb,window_received_kb" >"$csv"
echo "soak: $minutes min, hostile devices at $rate lines/s; recorder $recorder on $recorder_port," \
    "window $window on $window_port, broker 127.0.0.1:$broker_port; samples in $csv" >&2
start=$SECONDS
end=$((start + minutes * 60))
next=$start
while :; do
    for name in recorder window; do
        alive "${!name}" || {
            echo "soak: the $name ended early; its messages:" >&2
            tail -n 20 "$work/$name/stderr" >&2
            exit 1
        }
    done
    echo "$((SECONDS - start)),$(rss_kb "$recorder"),$(rss_kb "$window"),$(received_kb)" >>"$csv"
    while ((next <= SECONDS)); do ((next += interval)); done # a late sample skips a turn
    ((next <= end)) || break
    sleep $((next - SECONDS > 0 ? next - SECONDS : 0))
done

# The summary, from the CSV.
awk -F, -v limit="$limit" -v minutes="$minutes" '
    NR == 1 { next }
    { t[n] = $1; r[n] = $2; ra[n] = $3; w[n] = $4; wa[n] = $5; rx[n] = $6; n++ }
    function at(a, s,   i) { for (i = 0; i < n; i++) if (t[i] >= s) return a[i]; return "" }
    function mib(kb) { return sprintf("%.1f", kb / 1024) }
    # kept: what grew by design over the last half (KiB), taken off before judging
    function report(name, a, anon, kept,   i, max, half, last, growth, marks, m, verdict) {
        max = 0
        for (i = 0; i < n; i++) if (a[i] > max) max = a[i]
        marks = ""
        split("1 5 10 20 30", m, " ")
        for (i = 1; i <= 5; i++)
            if (m[i] <= minutes && at(a, m[i] * 60) != "")
                marks = marks sprintf(" %d min %s,", m[i], mib(at(a, m[i] * 60)))
        printf "%-8s RSS MiB:%s largest %s; last half %s -> %s\n", name, marks, mib(max),
            mib(at(a, t[n - 1] / 2)), mib(a[n - 1])
        half = at(anon, t[n - 1] / 2); last = anon[n - 1]
        growth = half > 0 ? 100 * (last - half - kept) / half : 0
        verdict = growth < limit ? "plateau" : "still rising"
        printf "%-8s anonymous MiB: last half %s -> %s", "", mib(half), mib(last)
        if (kept > 0)
            printf ", less %s received (the console keeps it)", mib(kept)
        printf " (%+.1f %%): %s\n", growth, verdict
        return growth < limit
    }
    END {
        ok = report("recorder", r, ra, 0)
        ok = report("window", w, wa, rx[n - 1] - at(rx, t[n - 1] / 2)) && ok
        exit ok ? 0 : 1
    }' "$csv"
