#!/usr/bin/env bash
# Every benchmark, one after another (about three minutes; the paced runs move data at
# the real speed of a 115200 bit/s cable). PACED_FULL=1 also paces a whole 8 MB flash
# in each direction (about 14 minutes each).
set -euo pipefail
cd "$(dirname "$0")/.."
B=./build/bench

echo "== Crc32"
"$B/crc32_bench" --benchmark_min_time=0.5
echo
echo "== link waits"
"$B/link_bench" --connect-seconds=10 --benchmark_min_time=1
echo
echo "== transfers against the simulated receiver"
"$B/transfer_bench" download 8388608
"$B/transfer_bench" upload 5
"$B/transfer_bench" download 524288 115200
"$B/transfer_bench" upload 1 115200
if [ "${PACED_FULL:-0}" = 1 ]; then
    "$B/transfer_bench" download 8388608 115200
    "$B/transfer_bench" upload 5 115200
fi
echo
echo "== the window during a paced download"
if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
"$B/app_responsiveness" --seconds 20
