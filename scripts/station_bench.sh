#!/usr/bin/env bash
# A station of eight simulated receivers paced at 115200 bit/s, served at once by one
# korbalind-cli: each port's download rate against the lock-step limit, and the tool's
# CPU. Prints one "port ratio" line per port, then "min <ratio>" and "cpu <percent>".
#   scripts/station_bench.sh [PORTS] [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=./build/cli/korbalind-cli
SIM=./build/sim/korbalind-sim
ports=${1:-8}
bytes=${2:-524288}
# 1020 payload bytes per 1024-byte packet and its 1-byte ACK, 11 bits a byte on the wire.
limit=$(awk 'BEGIN { printf "%.3f", 115200 / 11 * 1020 / 1025 }')
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

args=()
for i in $(seq "$ports"); do
    "$SIM" --baud 115200 --link "$work/port$i" --quiet >/dev/null 2>&1 &
    args+=(--port "$work/port$i")
done
for i in $(seq "$ports"); do
    for _ in $(seq 50); do [ -e "$work/port$i" ] && break; sleep 0.1; done
done
"$CLI" sample --sections 8 --bytes "$bytes" "$work/image.dld" >/dev/null
/usr/bin/time -f "%U %S %e" -o "$work/time" \
    "$CLI" download "${args[@]}" --json --no-jobs "$work/image.dld" >"$work/events" ||
    echo "korbalind-cli download ended with exit $? (a port failed; see its events)" >&2
awk -v limit="$limit" -f scripts/transfer_ratio.awk "$work/events"
awk '{ printf "cpu %.2f\n", ($1 + $2) / $3 * 100 }' "$work/time"
