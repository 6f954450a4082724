#!/bin/sh
# SPDX-License-Identifier: MIT
# Takes the README's screenshots: the program under Xvfb, as a user sees it
# (no window manager, so no title bars), driven with xdotool.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh --tests xvfb xauth imagemagick xdotool
make build
# The window over a counting bus, for the chronogram: a test program.
cmake -S . -B build -DBUILD_TESTING=ON >/dev/null
cmake --build build --target counting_window paced_watch

export DISPLAY=:77
Xvfb "$DISPLAY" -screen 0 1400x520x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null' EXIT
sleep 1

build/bin/lecport >/dev/null 2>&1 &
program=$!
xdotool search --sync --name "Lecture de ports" >/dev/null
sleep 1
# The main window's client area: 394 x 114 at 234, 143.
import -window root -crop 394x114+234+143 +repage docs/main-window.png

# "i", then the credits window over the main window.
xdotool mousemove 382 248 click 1
sleep 1
import -window root -crop 420x160+224+133 +repage docs/info-window.png
xdotool key Return
sleep 1

# "Port B" typed into the selector, "lecture": the refusal on a machine
# without port access.
xdotool mousemove 300 165 click 1 key ctrl+a type "Port B"
xdotool mousemove 551 229 click 1
sleep 1
import -window root -crop 420x150+224+112 +repage docs/refused-access.png
xdotool key Return
kill "$program"
sleep 1

# A reading of "Port B" on the counting bus, and Ctrl+T: the chronogram
# beside it, rolling, then stopped by a trigger at a rise of PB4.
build/tests/counting_window >/dev/null 2>&1 &
program=$!
xdotool search --sync --name "Lecture de ports" >/dev/null
sleep 1
xdotool mousemove 300 165 click 1 key ctrl+a type "Port B"
xdotool mousemove 551 229 click 1
sleep 0.5
xdotool key ctrl+t
sleep 1.5
xdotool key alt+d type "PB4=r"
xdotool key Return
sleep 5
import -window root -crop 1142x350+224+133 +repage docs/chronogram.png
kill "$program"

# "Bancs du réseau" on a broker of its own on a free loopback port, with
# six benches publishing over ports that count, never the machine's: one
# of both ports, one killed (lost), one stopped.
work=$(mktemp -d)
trap 'kill "$xvfb" $(cat "$work"/pids) 2>/dev/null || true; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\n' "$port" >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" >/dev/null 2>&1 &
echo $! >>"$work/pids"
sleep 1
bench() { # NAME STEP_MS PORT [PORT]
    name=$1 step=$2
    shift 2
    if [ $# -eq 2 ]; then set -- --watch "$1" --watch "$2"; else set -- --watch "$1"; fi
    build/benchmarks/paced_watch "$((step * 1000))" 200 "$@" --duration 600 --publish "mqtt://127.0.0.1:$port" \
        --bench "$name" >/dev/null 2>&1 &
    echo $! >>"$work/pids"
    eval "pid_$(echo "$name" | tr - _)=$!"
}
bench salle-a-poste-1 40 "Port B" "Port C"
bench salle-a-poste-2 250 "Port B"
bench salle-a-poste-3 15 "Port C"
bench salle-b-poste-1 90 "Port C"
bench salle-b-poste-2 500 "Port B"
bench salle-b-poste-3 60 "Port C"
build/bin/lecport --bancs "mqtt://127.0.0.1:$port" >/dev/null 2>&1 &
echo $! >>"$work/pids"
xdotool search --sync --name "Bancs du réseau" >/dev/null
sleep 4
kill -9 "$pid_salle_b_poste_2"
kill "$pid_salle_a_poste_2"
sleep 4
window=$(xdotool search --name "Bancs du réseau" | head -1)
import -window "$window" docs/benches-window.png
