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
cmake --build build --target counting_window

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
# beside it, rolling, for three seconds.
build/tests/counting_window >/dev/null 2>&1 &
program=$!
xdotool search --sync --name "Lecture de ports" >/dev/null
sleep 1
xdotool mousemove 300 165 click 1 key ctrl+a type "Port B"
xdotool mousemove 551 229 click 1
sleep 0.5
xdotool key ctrl+t
sleep 3
import -window root -crop 1142x350+224+133 +repage docs/chronogram.png
kill "$program"
