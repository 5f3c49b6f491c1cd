#!/usr/bin/env bash
# One paced download at 115200 bit/s by the Linux korbalind-cli and by korbalind-cli.exe
# under Wine, each against its own simulated receiver: the transfer's rate against the
# lock-step limit, and the whole command's CPU (Wine's own work included).
# Prints "<tool> ratio <r> cpu <percent>" for each. Needs ./run build and ./run windows.
#   scripts/windows_bench.sh [BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=./build/cli/korbalind-cli
SIM=./build/sim/korbalind-sim
EXE=./build-windows/cli/korbalind-cli.exe
export WINEPREFIX=${WINEPREFIX:-$PWD/build-windows/wine}
bytes=${1:-524288}
limit=$(awk 'BEGIN { printf "%.3f", 115200 / 11 * 1020 / 1025 }')
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
"$CLI" sample --sections 8 --bytes "$bytes" "$work/image.dld" >/dev/null
scripts/wine-run "$EXE" --version >/dev/null  # the prefix and its server, before timing

measure() {  # tool link port file
    "$SIM" --baud 115200 --receivers 1 --link "$2" --quiet >/dev/null 2>&1 &
    for _ in $(seq 50); do [ -e "$2" ] && break; sleep 0.1; done
    local command=("$CLI")
    [ "$1" = windows ] && command=(scripts/wine-run "$EXE")
    /usr/bin/time -f "%U %S %e" -o "$work/time" \
        "${command[@]}" download --port "$3" --json --no-jobs "$4" >"$work/events"
    wait
    local ratio cpu
    ratio=$(tr -d '\r' <"$work/events" | awk -v limit="$limit" -f scripts/transfer_ratio.awk |
        awk '$1 == "min" { print $2 }')
    cpu=$(awk '{ printf "%.2f", ($1 + $2) / $3 * 100 }' "$work/time")
    echo "$1 ratio $ratio cpu $cpu"
}

measure linux "$work/port" "$work/port" "$work/image.dld"
rm -f "$WINEPREFIX/serial/com9"
measure windows "$WINEPREFIX/serial/com9" COM.09 "Z:${work//\//\\}\\image.dld"
