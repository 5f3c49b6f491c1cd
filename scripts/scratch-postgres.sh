# Sourced by the server benchmarks: a PostgreSQL cluster of the script's own in a scratch
# folder, reached on loopback with a password kept only in a password file, as a station
# keeps it. After scratch_postgres_start: $work (the folder), $pgport, $PGPASSFILE and
# pg_ctl; the caller's EXIT trap calls scratch_postgres_stop.
# Needs Debian's postgresql (its programs in /usr/lib/postgresql/15/bin, or PG_BIN). Run as
# root, the server runs as nobody (it refuses root).
PG_BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}

free_port() {  # a loopback port no one listens on: the kernel's pick for port 0
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

pg_ctl() {
    "${as[@]}" "$PG_BIN/pg_ctl" -D "$work/data" -w -l "$work/server.log" \
        -o "-k $work -p $pgport -c listen_addresses=127.0.0.1" "$@" >/dev/null
}

scratch_postgres_start() {
    work=$(mktemp -d)
    as=()
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody "$work"
        as=(runuser -u nobody --)
    fi
    pgport=$(free_port)
    echo bench-secret >"$work/pw"
    chmod 0644 "$work/pw"
    "${as[@]}" "$PG_BIN/initdb" -D "$work/data" -U postgres --auth=scram-sha-256 \
        --pwfile="$work/pw" >/dev/null
    pg_ctl start
    export PGPASSFILE="$work/pgpass"
    echo "127.0.0.1:$pgport:*:postgres:bench-secret" >"$PGPASSFILE"
    chmod 0600 "$PGPASSFILE"
}

scratch_postgres_stop() {
    [ -n "${work:-}" ] || return 0
    pg_ctl stop -m immediate || true
    rm -rf "$work"
}
