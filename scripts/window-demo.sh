#!/usr/bin/env bash
# Starts the desktop window with COM.01 pointing at a simulated receiver, and a sample
# image to choose with Open. Needs a display (or run it under xvfb-run).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
./build/sim/korbalind-sim --link "$work/receiver" --save "$work/received.dld" "$@" >"$work/sim.log" 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "$work/receiver" ] && break; sleep 0.1; done
./build/cli/korbalind-cli sample --sections 8 --bytes 500000 "$work/sample.dld" >/dev/null
echo "COM.01 is the simulated receiver and $work/sample.dld is chosen: press Start."
echo "What the receiver gets is saved as $work/received.dld; simulator log: $work/sim.log"
KORBALIND_PORTS="$work/receiver" ./build/app/Korbalind "$work/sample.dld"
