#!/usr/bin/env bash
# A station of simulated receivers served at once by one korbalind-cli: each port's
# download rate against the lock-step limit, the tool's CPU and its peak resident memory.
# Prints one "port ratio" line per port, then "min <ratio>", "cpu <percent>" and
# "peak_rss_kb <KB>".
#   scripts/station_bench.sh [PORTS] [BYTES] [STALL] [BAUD]
# STALL > 0: the --json output goes into a reader that reads nothing for STALL seconds
# (a frozen terminal or a stuck log shipper). BAUD 0: unpaced receivers (for memory; no
# ratio then).
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=${CLI:-./build/cli/korbalind-cli}
SIM=./build/sim/korbalind-sim
ports=${1:-8}
bytes=${2:-524288}
stall=${3:-0}
baud=${4:-115200}
# 1020 payload bytes per 1024-byte packet and its 1-byte ACK, 11 bits a byte on the wire.
limit=$(awk -v baud="$baud" 'BEGIN { printf "%.3f", baud / 11 * 1020 / 1025 }')
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

pace=()
if [ "$baud" != 0 ]; then pace=(--baud "$baud"); fi
args=()
for i in $(seq "$ports"); do
    "$SIM" "${pace[@]}" --link "$work/port$i" --quiet >/dev/null 2>&1 &
    args+=(--port "$work/port$i")
done
for i in $(seq "$ports"); do
    for _ in $(seq 50); do [ -e "$work/port$i" ] && break; sleep 0.1; done
done
"$CLI" sample --sections 8 --bytes "$bytes" "$work/image.dld" >/dev/null
/usr/bin/time -f "%U %S %e %M" -o "$work/time" \
    "$CLI" download "${args[@]}" --json --no-jobs "$work/image.dld" |
    { if [ "$stall" != 0 ]; then sleep "$stall"; fi; cat >"$work/events"; } ||
    echo "korbalind-cli download ended with exit $? (a port failed; see its events)" >&2
if [ "$baud" != 0 ]; then
    awk -v limit="$limit" -f scripts/transfer_ratio.awk "$work/events"
fi
awk '{ printf "cpu %.2f\npeak_rss_kb %d\n", ($1 + $2) / $3 * 100, $4 }' "$work/time"
