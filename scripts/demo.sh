#!/usr/bin/env bash
# The main job: a download and an upload against the built-in simulated receiver.
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=./build/cli/korbalind-cli
SIM=./build/sim/korbalind-sim
work=$(mktemp -d)
sim_pid=""
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

step() { printf '\n== %s\n' "$*"; }

step "a simulated receiver on a pseudo-terminal (korbalind-sim)"
"$SIM" --link "$work/port" --save "$work/received.dld" --quiet >"$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 50); do [ -e "$work/port" ] && break; sleep 0.1; done
head -n 1 "$work/sim.log"

step "a sample image made in code, shown with info"
"$CLI" sample --sections 3 --bytes 40000 "$work/image.dld"
"$CLI" info "$work/image.dld"

step "download it to the receiver"
"$CLI" download --port "$work/port" "$work/image.dld"
cmp "$work/image.dld" "$work/received.dld"
echo "the receiver got the image byte for byte"

step "upload the receiver's Data partition (17 flash blocks) into a new file"
"$CLI" upload --port "$work/port" --type data "$work/uploaded.dld"
"$CLI" info "$work/uploaded.dld" | sed -n '1,16p;$p'

step "download the uploaded file back to the receiver"
"$CLI" download --port "$work/port" "$work/uploaded.dld" | tail -n 3
cmp "$work/uploaded.dld" "$work/received.dld"
echo "the receiver got back exactly what it sent"
echo
echo "demo complete"
