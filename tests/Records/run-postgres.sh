#!/usr/bin/env bash
# The station records against a real PostgreSQL server: makes a cluster with initdb in a
# temporary folder, starts it with pg_ctl as an unprivileged user (nobody when this runs
# as root), listening on 127.0.0.1 at a free port with password authentication, runs the
# server tests (tests/Records/ServerRecordsTest.cpp) and a psql check against it, then
# stops the server and removes the folder.
#
#   tests/Records/run-postgres.sh [BUILD_DIR]     (default: build)
#   tests/Records/run-postgres.sh --run COMMAND [ARGS...]
#       runs COMMAND instead of the tests, with the server (durable: fsync on) named in
#       TOVIK_TEST_RECORDS_SERVER and its password in TOVIK_TEST_RECORDS_PASSWORD (the
#       benchmark bench/RecordsBench.cpp)
#
# Needs the Debian postgresql package (scripts/install-deps.sh) and the test program
# BUILD_DIR/tests/Records/test_records_server.
set -euo pipefail
RUN=()
if [ "${1:-}" = --run ]; then
  shift
  [ $# -gt 0 ] || { echo "usage: $0 --run COMMAND [ARGS...]" >&2; exit 2; }
  RUN=("$@")
  [ -x "${RUN[0]}" ] || command -v "${RUN[0]}" >/dev/null || { echo "$0: no program ${RUN[0]}" >&2; exit 2; }
  RUN[0]=$(realpath "$(command -v "${RUN[0]}" || echo "${RUN[0]}")")
  set --
fi
cd "$(dirname "$0")/../.."
BUILD=$(cd "${1:-build}" && pwd)
TEST=$BUILD/tests/Records/test_records_server
[ ${#RUN[@]} -gt 0 ] || [ -x "$TEST" ] || { echo "$0: $TEST is missing: build the target test_records_server" >&2; exit 2; }
PGBIN=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
[ -x "$PGBIN/initdb" ] || { echo "$0: no PostgreSQL server programs (scripts/install-deps.sh installs postgresql)" >&2; exit 2; }
command -v psql >/dev/null || { echo "$0: psql is missing (postgresql-client)" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tovik-pg.XXXXXX")
AS=()
if [ "$(id -u)" -eq 0 ]; then
  # The server refuses to run as root: it runs as nobody, in a folder of nobody's.
  AS=(runuser -u nobody --)
  chmod 0711 "$WORK"
fi
mkdir "$WORK/cluster" "$WORK/socket"
[ ${#AS[@]} -eq 0 ] || chown nobody: "$WORK/cluster" "$WORK/socket"
PGCTL=("${AS[@]}" "$PGBIN/pg_ctl" -D "$WORK/cluster" -l "$WORK/cluster/server.log" -w -t 60)

cleanup() {
  "${PGCTL[@]}" stop -m immediate >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

# A password of this run only, handed to initdb in a file that lives as long as the run.
PASSWORD=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
printf '%s\n' "$PASSWORD" > "$WORK/password"
chmod 0644 "$WORK/password"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

"${AS[@]}" "$PGBIN/initdb" -D "$WORK/cluster" -U tovik --pwfile="$WORK/password" -E UTF8 --locale=C.UTF-8 \
  --auth=scram-sha-256 --no-sync >"$WORK/initdb.log" 2>&1 || { cat "$WORK/initdb.log" >&2; exit 1; }
rm -f "$WORK/password"
cat >> "$WORK/cluster/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $PORT
unix_socket_directories = '$WORK/socket'
CONF
# The tests do not need a server that survives a power failure; a benchmark measures one
# that would.
[ ${#RUN[@]} -gt 0 ] || echo "fsync = off" >> "$WORK/cluster/postgresql.conf"
"${PGCTL[@]}" start >/dev/null || { cat "$WORK/cluster/server.log" >&2; exit 1; }
echo "PostgreSQL $("$PGBIN/postgres" --version | awk '{print $3}') on 127.0.0.1:$PORT"

export TOVIK_TEST_RECORDS_SERVER="host=127.0.0.1 port=$PORT user=tovik"
export TOVIK_TEST_RECORDS_PASSWORD=$PASSWORD
# (pg_ctl runs from / : nobody may not enter the test's working folder)
export TOVIK_TEST_PG_CTL="cd / && ${PGCTL[*]}"
status=0
if [ ${#RUN[@]} -gt 0 ]; then
  "${RUN[@]}" || status=$?
  exit $status
fi
"$TEST" || status=$?

# An independent look at what the tests left: every record once on the server.
export PGPASSWORD=$PASSWORD
dbs=$(psql -h 127.0.0.1 -p "$PORT" -U tovik -d postgres -Atc "SELECT datname FROM pg_database WHERE datname LIKE 't\_%'")
for db in $dbs; do
  has=$(psql -h 127.0.0.1 -p "$PORT" -U tovik -d "$db" -Atc "SELECT to_regclass('records') IS NOT NULL")
  [ "$has" = t ] || continue
  line=$(psql -h 127.0.0.1 -p "$PORT" -U tovik -d "$db" -Atc \
    "SELECT count(*), count(DISTINCT id), count(*) FILTER (WHERE measured IS NULL) FROM records" 2>&1) || line="no records table"
  echo "psql: $db: records, distinct ids, without values: $line"
  IFS='|' read -r total distinct novalues <<<"$line"
  if [ "${total:-x}" != "${distinct:-y}" ] || [ "${novalues:-1}" != 0 ]; then
    echo "$0: $db holds a record twice or one without its values" >&2
    status=1
  fi
done
exit $status
