#!/usr/bin/env bash
# Several stations of paced simulated receivers, each its own korbalind-cli, writing their
# job rows into one PostgreSQL server of the script's own: each port's download rate
# against the lock-step limit, and the server's rows against the passes the stations ran.
# Prints one "station/port ratio" line per port, then "min <ratio>", "passes <n>" and
# "server_rows <n>".
#   scripts/server_station_bench.sh [STATIONS] [PORTS] [BYTES] [PASSES]
# Needs Debian's postgresql (its programs in /usr/lib/postgresql/15/bin, or PG_BIN). Run as
# root, the server runs as nobody (it refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=${CLI:-./build/cli/korbalind-cli}
SIM=./build/sim/korbalind-sim
stations=${1:-4}
ports=${2:-8}
bytes=${3:-524288}
passes=${4:-1}
baud=115200
limit=$(awk -v baud="$baud" 'BEGIN { printf "%.3f", baud / 11 * 1020 / 1025 }')
# shellcheck source=scripts/scratch-postgres.sh
source scripts/scratch-postgres.sh
trap 'kill $(jobs -p) 2>/dev/null; scratch_postgres_stop' EXIT
scratch_postgres_start
"$PG_BIN/psql" -qAt "postgresql://postgres@127.0.0.1:$pgport/postgres" -c "CREATE DATABASE line"
url="postgresql://postgres@127.0.0.1:$pgport/line"
"$CLI" jobs --setup "$url" >/dev/null
export XDG_DATA_HOME="$work/xdg"

"$CLI" sample --sections 8 --bytes "$bytes" "$work/image.dld" >/dev/null
for s in $(seq "$stations"); do
    mkdir -p "$work/s$s"
    for i in $(seq "$ports"); do
        "$SIM" --baud "$baud" --link "$work/s$s/port$i" --quiet >/dev/null 2>&1 &
    done
done
for s in $(seq "$stations"); do
    for i in $(seq "$ports"); do
        for _ in $(seq 50); do [ -e "$work/s$s/port$i" ] && break; sleep 0.1; done
    done
done
runs=()
for s in $(seq "$stations"); do
    args=()
    for i in $(seq "$ports"); do args+=(--port "$work/s$s/port$i"); done
    "$CLI" download "${args[@]}" --passes "$passes" --json --jobs "$url" "$work/image.dld" \
        >"$work/s$s/events" 2>"$work/s$s/err" &
    runs+=($!)
done
for pid in "${runs[@]}"; do
    wait "$pid" || echo "a station ended with exit $? (see its events)" >&2
done
for s in $(seq "$stations"); do
    awk -v limit="$limit" -f scripts/transfer_ratio.awk "$work/s$s/events" |
        sed "s|^|s$s/|"
done | awk '$1 ~ /min$/ { if (min == "" || $2 < min) min = $2; next } { print }
            END { printf "min %.4f\n", min }'
echo "passes $(cat "$work"/s*/events | grep -c '"event":"pass_start"')"
echo "server_rows $("$PG_BIN/psql" -qAt "$url" -c 'SELECT count(*) FROM passes')"
