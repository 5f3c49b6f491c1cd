#!/usr/bin/env bash
# Drives the desktop window from the keyboard alone, under Xvfb with openbox, against a
# simulated receiver: Tab to Start and Enter runs a download, Alt+R resets, Alt+S
# starts again, Alt+C closes. Each run's image must reach the receiver byte for byte.
# Needs: apt-get install -y xvfb openbox xdotool wmctrl x11-apps imagemagick
#   scripts/window-keys.sh [SHOTS_DIR]   (screenshots of each step land in SHOTS_DIR)
set -euo pipefail
cd "$(dirname "$0")/.."
shots=${1:-}
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a display number no other server uses and writes it once it is ready.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
# Without a window manager no window gets the keyboard's focus.
for _ in $(seq 100); do wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
wmctrl -m >/dev/null 2>&1 || { echo "openbox did not start" >&2; exit 1; }

./build/sim/korbalind-sim --baud 115200 --link "$work/receiver" --save "$work/received.dld" \
    >"$work/sim.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/receiver" ] && break; sleep 0.1; done
./build/cli/korbalind-cli sample --sections 3 --bytes 30000 "$work/sample.dld" >/dev/null

# The window's remembered choices stay in the scratch folder.
XDG_CONFIG_HOME="$work/config" KORBALIND_PORTS="$work/receiver" \
    ./build/app/Korbalind "$work/sample.dld" >"$work/window.log" 2>&1 &
window_pid=$!
pids+=($window_pid)
timeout 20 xdotool search --sync --name '^\[MIRVANE 4\.2\.18\]$' >/dev/null
sleep 1

shot() { [ -z "$shots" ] || { mkdir -p "$shots"; xwd -root | convert xwd:- "$shots/$1.png"; }; }
completed() { grep -c "conversation complete" "$work/sim.log" || true; }
wait_completed() {
    for _ in $(seq 600); do [ "$(completed)" -ge "$1" ] && return 0; sleep 0.1; done
    echo "the receiver did not complete conversation $1" >&2
    return 1
}
same_image() {
    cmp -s "$work/sample.dld" "$work/received.dld" || { echo "received image differs" >&2; exit 1; }
}

shot 1-start
xdotool key Tab Return         # focus starts on Open: Tab reaches Start, Enter presses it
wait_completed 1 || exit 1
same_image
shot 2-first-pass-done
xdotool key alt+r              # Reset ends the run and empties the file name box
sleep 3                        # keys wait out the 1.5 s pause after a success
rm -f "$work/received.dld"
before=$(completed)
xdotool key alt+o              # Open: the dialog takes the file's path typed in
timeout 20 xdotool search --sync --name '^Open Download File$' >/dev/null
sleep 0.5
shot 3-open-dialog
xdotool type --delay 20 "$work/sample.dld"
xdotool key Return
sleep 1
xdotool key alt+s              # Start again
wait_completed $((before + 1)) || exit 1
same_image
shot 4-second-run
xdotool key alt+r
sleep 1
xdotool key alt+c              # Close ends the program
for _ in $(seq 50); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$window_pid" 2>/dev/null; then
    echo "Alt+C did not close the window" >&2
    exit 1
fi
echo "keyboard path: Tab+Enter and Alt+S each ran a download the receiver got byte for byte; Alt+C closed the window"
