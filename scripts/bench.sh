#!/usr/bin/env bash
# Every benchmark, one after another (about four minutes: the paced runs move data at
# the real speed of a 115200 bit/s cable), and bench/results.md written from them.
# PACED_FULL=1 also paces a whole 8 MB flash in each direction (13 minutes each).
set -euo pipefail
cd "$(dirname "$0")/.."
B=./build/bench
CLI=./build/cli/korbalind-cli
SIM=./build/sim/korbalind-sim
out=bench/results.md
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT
rows=()
row() { rows+=("| $1 | $2 | $3 | \`$4\` |"); }

echo "== Crc32"
"$B/crc32_bench" --benchmark_min_time=0.5 | tee "$work/crc"
row "Crc32, table-driven against the bitwise reference" \
    "$(sed -n 's/.*reference: //p' "$work/crc")" "" "$B/crc32_bench"

echo "== link waits"
"$B/link_bench" --connect-seconds=10 --benchmark_min_time=1 | tee "$work/link"
row "CPU while waiting 10 s for a connect frame" \
    "$(sed -n 's/.*CPU, \(.*\) of one core/\1/p' "$work/link") of one core" "under 0.2 %" \
    "$B/link_bench --connect-seconds=10"
row "status frame round trip over a pty" \
    "$(awk '/BM_StatusFrameRoundTrip/ {print $2" "$3}' "$work/link")" "" "$B/link_bench"

echo "== transfers against the simulated receiver"
transfer() {  # label goal args...
    local label=$1 goal=$2
    shift 2
    "$B/transfer_bench" "$@" | tee "$work/t"
    local figure
    if grep -q "lock-step" "$work/t"; then
        figure=$(sed -n 's/.*payload, tool CPU [0-9.]* s, \([0-9.]*\) of the lock-step limit.*reach \([0-9.]*\) of what.*/\1 of the limit (\2 of what its packets allow)/p' "$work/t")
    else
        figure=$(sed -n 's/.* \([0-9.]* MB\/s\) payload.*/\1/p' "$work/t")
    fi
    row "$label" "$figure" "$goal" "$B/transfer_bench $*"
}
transfer "8 MB download, unpaced" "at least 5 MB/s" download 8388608
transfer "ALL upload (8 MB), unpaced" "" upload 5
transfer "512 KB download at 115200 bit/s" "at least 0.98" download 524288 115200
row "tool CPU during that 512 KB download at 115200 bit/s" \
    "$(sed -n 's/.*: \([0-9.]*\) s, .*tool CPU \([0-9.]*\) s.*/\1 \2/p' "$work/t" |
        awk '{ printf "%.2f %% of one core", $2 / $1 * 100 }')" "under 1 %" \
    "$B/transfer_bench download 524288 115200"
transfer "Data upload (640 KB) at 115200 bit/s" "at least 0.98" upload 1 115200
# What a USB adapter's latency timer costs: 16 ms is the usual default, 1 ms what the
# low-latency request gives an FTDI adapter.
for ms in 16 1; do
    transfer "512 KB download at 115200 bit/s, USB adapter latency $ms ms" "" download 524288 115200 $ms
    transfer "Data upload at 115200 bit/s, USB adapter latency $ms ms" "" upload 1 115200 $ms
done
if [ "${PACED_FULL:-0}" = 1 ]; then
    transfer "8 MB download at 115200 bit/s" "at least 0.98" download 8388608 115200
    transfer "ALL upload at 115200 bit/s" "at least 0.98" upload 5 115200
fi

echo "== stations: 8 and 32 receivers paced at 115200 bit/s served at once"
for ports in 8 32; do
    ./scripts/station_bench.sh "$ports" | tee "$work/station"
    goal=$([ "$ports" = 8 ] && echo 10 || echo 20)
    row "station of $ports receivers at 115200 bit/s, each port's download" \
        "$(awk '/^port/ { print $2 }' "$work/station" | sort -n | sed -n '1h;$!d;x;G;s/\n/ to /p') of the limit" \
        "at least 0.97 on every port" "scripts/station_bench.sh $ports"
    row "station of $ports receivers at 115200 bit/s, korbalind-cli CPU" \
        "$(sed -n 's/^cpu //p' "$work/station") % of one core" "under $goal %" \
        "scripts/station_bench.sh $ports"
done

echo "== a station of 32 receivers whose --json reader reads nothing for 10 s"
./scripts/station_bench.sh 32 524288 10 | tee "$work/stalled"
row "station of 32 receivers at 115200 bit/s, --json reader stopped for 10 s, each port's download" \
    "$(awk '/^port/ { print $2 }' "$work/stalled" | sort -n | sed -n '1h;$!d;x;G;s/\n/ to /p') of the limit" \
    "at least 0.97 on every port" "scripts/station_bench.sh 32 524288 10"

echo "== 4 stations of 8 paced receivers writing their job rows into one PostgreSQL server"
./scripts/server_station_bench.sh 4 8 | tee "$work/server"
row "4 stations of 8 receivers at 115200 bit/s, one PostgreSQL job log, each port's download" \
    "$(awk '$1 ~ /\/port/ { print $2 }' "$work/server" | sort -n | sed -n '1h;$!d;x;G;s/\n/ to /p') of the limit; $(sed -n 's/^server_rows //p' "$work/server") rows for $(sed -n 's/^passes //p' "$work/server") passes" \
    "at least 0.97 on every port; a row per pass" "scripts/server_station_bench.sh 4 8"

echo "== peak memory of a station of 4 unpaced receivers sending an 8 MB image"
./scripts/station_bench.sh 4 8388608 0 0 | tee "$work/station4"
row "peak resident memory, station of 4 ports, download of 8192 KB" \
    "$(sed -n 's/^peak_rss_kb //p' "$work/station4") KB" "under 24 MB: the image is held once" \
    "scripts/station_bench.sh 4 8388608 0 0"

echo "== peak memory of korbalind-cli"
"$SIM" --link "$work/port" --quiet >/dev/null 2>&1 &
for _ in $(seq 50); do [ -e "$work/port" ] && break; sleep 0.1; done
for size in 524288 8388608; do
    "$CLI" sample --sections 128 --bytes $size "$work/img$size.dld" >/dev/null
    /usr/bin/time -f "%M" -o "$work/rss" "$CLI" download --port "$work/port" --no-jobs "$work/img$size.dld" >/dev/null
    row "peak resident memory, download of $((size / 1024)) KB" "$(cat "$work/rss") KB" "under 20 MB" \
        "/usr/bin/time -f %M korbalind-cli download ..."
done
/usr/bin/time -f "%M" -o "$work/rss" "$CLI" upload --port "$work/port" --type all "$work/all.dld" >/dev/null
row "peak resident memory, ALL upload (8 MB)" "$(cat "$work/rss") KB" "under 20 MB" \
    "/usr/bin/time -f %M korbalind-cli upload --type all ..."

echo "== the window during a paced download"
if [ -z "${DISPLAY:-}" ]; then export QT_QPA_PLATFORM=offscreen; fi
"$B/app_responsiveness" --seconds 20 | tee "$work/app"
row "longest gap between window events during a paced download" \
    "$(sed -n 's/.*download: \([0-9.]* ms\) over.*/\1/p' "$work/app")" "under 50 ms" \
    "$B/app_responsiveness --seconds 20"

{
    echo "# Benchmark results"
    echo
    echo "Written by \`./run bench\` on $(date -u +%Y-%m-%d) ($(nproc) cores). Shared machines are noisy:"
    echo "paced ratios move by about 0.01 when the machine is busy."
    echo
    echo "| figure | value | goal | command |"
    echo "|---|---|---|---|"
    printf '%s\n' "${rows[@]}"
    cat <<'NOTES'

Notes:
- The USB adapter rows put the simulator's `--usb-latency` between receiver and tool:
  every answer waits for the adapter's next timer tick. A 16 ms timer (the usual
  default; most non-FTDI adapters ignore the low-latency request) costs about 13 % of
  every transfer, 1 ms (an FTDI adapter after the low-latency request) 1 to 2 %.
- The paced runs use a 512 KB image and the Data partition: a paced run's ratio does not
  depend on the image size, and a whole 8 MB flash takes 13 minutes at 115200 bit/s
  (`PACED_FULL=1 ./scripts/bench.sh` adds both 8 MB runs).
- The lock-step limit is 1020 payload bytes per 1024-byte packet and its 1-byte ACK,
  11 bits a byte: 10,422 B/s at 115200 bit/s. Every data block ends with a packet that
  carries less than 1020 bytes, so each image has its own ceiling below the limit; the
  value column gives both.
- The Data upload misses 0.98 because of the partition, not the link: its 8 KB blocks
  end in 32-byte packets, so no tool can move its payload faster than 0.978 of the
  limit, and the tool reaches about 0.995 of that ceiling. What is left is the
  simulator's own scheduling on the same two cores (its wake-ups add 0.05 to 0.5 ms to
  some packets). An ALL upload's ceiling is 0.988.
NOTES
} >"$out"
echo
cat "$out"
