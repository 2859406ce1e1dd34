#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster on loopback for the tests: pg.sh start|stop [DIR] [PORT].
# Runs the server as the unprivileged "postgres" user when started as root.
set -euo pipefail
action=${1:?start or stop}
dir=${2:-/tmp/talvo-pg}
port=${3:-54329}
bin=/usr/lib/postgresql/15/bin
as_pg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }

case "$action" in
  start)
    rm -rf "$dir"; mkdir -p "$dir"
    [ "$(id -u)" = 0 ] && chown postgres:postgres "$dir"
    pwfile=$(mktemp); echo talvo > "$pwfile"; chmod 644 "$pwfile"
    as_pg "$bin/initdb" -D "$dir/data" -U talvo --pwfile="$pwfile" -A scram-sha-256 -E UTF8 \
      --locale=C.UTF-8 >/dev/null
    rm -f "$pwfile"
    as_pg "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off -c max_connections=200" start >/dev/null
    echo "PostgreSQL on 127.0.0.1:$port (user talvo, password talvo)"
    ;;
  stop)
    as_pg "$bin/pg_ctl" -D "$dir/data" -m fast stop >/dev/null || true
    ;;
  *) echo "usage: pg.sh start|stop [DIR] [PORT]" >&2; exit 2 ;;
esac
