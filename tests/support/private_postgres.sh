#!/usr/bin/env bash
# A private PostgreSQL cluster for tests, never the system's server: its own
# directory, loopback only, its socket in that directory, a random password
# for the relay's role.
#
#   private_postgres.sh start         makes and starts one; prints its directory,
#                                     then the relay's connection URI
#   private_postgres.sh halt DIR      stops it at once (the server "went away")
#   private_postgres.sh resume DIR    starts it again on the same port
#   private_postgres.sh psql DIR ...  psql as the superuser, over its socket
#   private_postgres.sh stop DIR      stops it at once and removes DIR
#
# PostgreSQL refuses to run as root: as root (CI), the server runs as the
# postgres user; otherwise as the caller.
set -euo pipefail

bin=/usr/lib/postgresql/15/bin
[ -x "$bin/initdb" ] || { echo "no $bin/initdb: run scripts/install-deps.sh" >&2; exit 1; }

as_server() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid postgres --regid postgres --init-groups -- "$@"
  else
    "$@"
  fi
}

start_server() {  # start_server DIR
  local dir=$1 port
  port=$(cat "$dir/port")
  # fsync off: a test's cluster never outlives a power cut.
  as_server "$bin/pg_ctl" start -w -t 30 -D "$dir/data" -l "$dir/server.log" \
    -o "-c listen_addresses=127.0.0.1 -c port=$port -c unix_socket_directories=$dir -c fsync=off -c max_connections=60" \
    >/dev/null
}

superuser_psql() {  # superuser_psql DIR ARGS...
  local dir=$1; shift
  as_server psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$(cat "$dir/port")" -U postgres -d postgres "$@"
}

command=${1:-}
case "$command" in
  start)
    dir=$(mktemp -d "${TMPDIR:-/tmp}/corvane-pg.XXXXXX")
    chmod 0700 "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown postgres:postgres "$dir"; fi
    # A free loopback port, kept for every restart so that the URI stays valid.
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
      | as_server tee "$dir/port" >/dev/null
    password=$(openssl rand -hex 16)
    as_server "$bin/initdb" -D "$dir/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
      --no-sync --no-instructions -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1 \
      || { cat "$dir/initdb.log" >&2; exit 1; }
    start_server "$dir"
    # The relay's role may make databases: each C++ test makes a fresh one.
    superuser_psql "$dir" -c "CREATE ROLE relay LOGIN CREATEDB PASSWORD '$password'" \
      -c "CREATE DATABASE relay OWNER relay"
    echo "$dir"
    echo "postgresql://relay:$password@127.0.0.1:$(cat "$dir/port")/relay"
    ;;
  halt)
    as_server "$bin/pg_ctl" stop -w -m immediate -D "$2/data" >/dev/null
    ;;
  resume)
    start_server "$2"
    ;;
  psql)
    dir=$2; shift 2
    superuser_psql "$dir" "$@"
    ;;
  stop)
    dir=$2
    case "$dir" in */corvane-pg.*) ;; *) echo "not a private cluster: $dir" >&2; exit 1 ;; esac
    if [ -f "$dir/data/postmaster.pid" ]; then
      as_server "$bin/pg_ctl" stop -w -m immediate -D "$dir/data" >/dev/null || true
    fi
    rm -rf -- "$dir"
    ;;
  *)
    echo "usage: $0 start | halt DIR | resume DIR | psql DIR ARGS... | stop DIR" >&2
    exit 2
    ;;
esac
