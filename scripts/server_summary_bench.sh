#!/usr/bin/env bash
# jobs --summary by shift over a large job log, from a PostgreSQL server of the script's own
# and from an SQLite file holding the same passes: the wall time and the peak resident
# memory of korbalind-cli for each. Prints "server <s> s <KB> KB" and "file <s> s <KB> KB".
#   scripts/server_summary_bench.sh [ROWS]
# Needs Debian's postgresql (its programs in /usr/lib/postgresql/15/bin, or PG_BIN) and
# sqlite3. Run as root, the server runs as nobody (it refuses root).
set -euo pipefail
cd "$(dirname "$0")/.."
CLI=${CLI:-./build/cli/korbalind-cli}
rows=${1:-2000000}
# shellcheck source=scripts/scratch-postgres.sh
source scripts/scratch-postgres.sh
trap scratch_postgres_stop EXIT
scratch_postgres_start
"$PG_BIN/psql" -qAt "postgresql://postgres@127.0.0.1:$pgport/postgres" -c "CREATE DATABASE line"
url="postgresql://postgres@127.0.0.1:$pgport/line"
"$CLI" jobs --setup "$url" >/dev/null

# Eight ports of four stations, a pass every second from 2026-01-01, every tenth failed.
columns="start_time, end_time, port, device, adapter_serial, direction, upload_type, file_path,
 file_size, file_sha256, manufacture_ident, hardware_module, hardware_version, software_module,
 software_version, result, finished, succeeded, bytes_moved, duration_s, rate_bps, naks, resends,
 misses, stable_path, host, run_id, pid, outcome, message, verification, machine_id"
values() {  # the start time's expression, the row number's name
    echo "$1, NULL, 'COM.0' || ($2 % 8), '/dev/ttyUSB0', '', 'download', '', '/images/a.dld',
 8388608, 'aa', 'M', '', '', '', '1.0', CASE WHEN $2 % 10 = 0 THEN 'Erase failed!' ELSE
 'Update Success!' END, 1, CASE WHEN $2 % 10 = 0 THEN 0 ELSE 1 END, 8388608, 60.5, 140000, 0,
 $2 % 3, 0, '', 'station-' || ($2 % 4), 'run-' || ($2 % 4), 1, CASE WHEN $2 % 10 = 0 THEN
 'failed' ELSE 'succeeded' END, '', '', ''"
}
"$PG_BIN/psql" -qAt "$url" -c "INSERT INTO passes (pass_id, station_role, $columns)
 SELECT md5(i::text), 'station', $(values "to_char(timestamp '2026-01-01' + i * interval '1 second',
 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')" i) FROM generate_series(1, $rows) AS i; ANALYZE passes"

file="$work/jobs.sqlite"
XDG_DATA_HOME="$work/xdg" "$CLI" jobs --jobs "$file" >/dev/null 2>&1 || true
sqlite3 "$file" "PRAGMA user_version = 3;" >/dev/null
sqlite3 "$file" <<SQL
CREATE TABLE IF NOT EXISTS passes (id INTEGER PRIMARY KEY, start_time TEXT NOT NULL,
 end_time TEXT, port TEXT NOT NULL, device TEXT NOT NULL, adapter_serial TEXT NOT NULL,
 direction TEXT NOT NULL, upload_type TEXT NOT NULL, file_path TEXT NOT NULL,
 file_size INTEGER NOT NULL, file_sha256 TEXT NOT NULL, manufacture_ident TEXT NOT NULL,
 hardware_module TEXT NOT NULL, hardware_version TEXT NOT NULL, software_module TEXT NOT NULL,
 software_version TEXT NOT NULL, result TEXT NOT NULL, finished INTEGER NOT NULL,
 succeeded INTEGER NOT NULL, bytes_moved INTEGER NOT NULL, duration_s REAL NOT NULL,
 rate_bps REAL NOT NULL, naks INTEGER NOT NULL, resends INTEGER NOT NULL, misses INTEGER NOT NULL,
 stable_path TEXT NOT NULL, host TEXT NOT NULL, run_id TEXT NOT NULL, pid INTEGER NOT NULL,
 outcome TEXT NOT NULL, message TEXT NOT NULL, verification TEXT NOT NULL,
 machine_id TEXT NOT NULL);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO passes ($columns) SELECT $(values "strftime('%Y-%m-%dT%H:%M:%S.000Z', '2026-01-01', '+' || i || ' seconds')" i) FROM n;
CREATE INDEX passes_by_start ON passes (start_time);
SQL

measure() {  # name, log
    /usr/bin/time -f "$1 %e s %M KB" "$CLI" jobs --jobs "$2" --summary \
        --shift 06:00,14:00,22:00 >"$work/$1.out" 2>"$work/$1.time" || true
    tail -n 1 "$work/$1.time"
}
measure server "$url"
measure file "$file"
echo "lines $(wc -l <"$work/server.out") $(wc -l <"$work/file.out")"
cmp -s "$work/server.out" "$work/file.out" && echo "same summary" || echo "summaries differ"
