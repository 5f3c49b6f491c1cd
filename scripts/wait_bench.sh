#!/usr/bin/env bash
# What waiting costs, measured in one run side by side: the tool's CPU while it waits for
# a receiver and during one paced 512 KB download, and stations of 8 and of 32 paced
# receivers (each port's ratio to the lock-step limit and the tool's CPU). Prints one
# table row per figure, and the machine's load average before and after.
#   scripts/wait_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
B=./build/bench
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
load() { cut -d' ' -f1-3 /proc/loadavg; }
rows=()
row() { rows+=("| $1 | $2 | $3 | \`$4\` |"); }
before=$(load)

"$B/link_bench" --connect-seconds=10 --benchmark_filter=none | tee "$work/link"
row "CPU while waiting 10 s for a receiver (connect frame)" \
    "$(sed -n 's/.*CPU, \(.*\) of one core/\1/p' "$work/link") of one core" "under 0.2 %" \
    "$B/link_bench --connect-seconds=10"

"$B/transfer_bench" download 524288 115200 | tee "$work/paced"
row "tool CPU during one 512 KB download at 115200 bit/s" \
    "$(sed -n 's/.*: \([0-9.]*\) s, .*tool CPU \([0-9.]*\) s.*/\1 \2/p' "$work/paced" |
        awk '{ printf "%.2f %% of one core", $2 / $1 * 100 }')" "under 1 %" \
    "$B/transfer_bench download 524288 115200"

for ports in 8 32; do
    ./scripts/station_bench.sh "$ports" | tee "$work/station$ports"
    goal=$([ "$ports" = 8 ] && echo 10 || echo 20)
    row "station of $ports receivers at 115200 bit/s, each port's download" \
        "$(awk '/^port/ { print $2 }' "$work/station$ports" | sort -n | sed -n '1h;$!d;x;G;s/\n/ to /p') of the limit" \
        "at least 0.97 on every port" "scripts/station_bench.sh $ports"
    row "station of $ports receivers at 115200 bit/s, korbalind-cli CPU" \
        "$(sed -n 's/^cpu //p' "$work/station$ports") % of one core" "under $goal %" \
        "scripts/station_bench.sh $ports"
done

echo
echo "load average before: $before; after: $(load) ($(nproc) cores)"
printf '%s\n' "${rows[@]}"
