# PostgreSQL 15 with TLS, password users and pg_stat_statements; VELTO_TEST_PG_MAX_CONNECTIONS
# raises its 200 connections (for a private server that holds hundreds of sessions).
# Sourced by scripts/test-servers.
servers+=(postgres)

start_postgres() {
    local dir=$1 port pw_super pw_user
    port=$(free_port)
    pw_super=$(secret)
    pw_user=$(secret)
    mkdir -p "$dir/pg" "$dir/pgsock"
    printf '%s\n' "$pw_super" >"$dir/pg.pw"
    # Only its own folders: the set holds other servers' folders with their own owners.
    if [[ $(id -u) -eq 0 ]]; then chown -R postgres: "$dir/pg" "$dir/pgsock" "$dir/pg.pw"; fi
    as_owner "$pgbin/initdb" -D "$dir/pg/data" -U postgres --pwfile="$dir/pg.pw" \
        -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/pg/initdb.log" 2>&1
    rm -f "$dir/pg.pw"
    cat >>"$dir/pg/data/postgresql.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$dir/pgsock'
ssl = on
ssl_cert_file = '$dir/server.crt'
ssl_key_file = '$dir/server.key'
ssl_ca_file = '$dir/ca.crt'
shared_preload_libraries = 'pg_stat_statements'
max_connections = ${VELTO_TEST_PG_MAX_CONNECTIONS:-200}
# Lets the health check's prepared-transaction finding be shown for real.
max_prepared_transactions = 10
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
    cat >"$dir/pg/data/pg_hba.conf" <<HBA
local all all scram-sha-256
host all all 127.0.0.1/32 scram-sha-256
HBA
    if ! as_owner "$pgbin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 start >/dev/null; then
        tail -n 20 "$dir/pg/server.log" >&2
        return 1
    fi
    as_owner env PGPASSWORD="$pw_super" "$pgbin/psql" -h 127.0.0.1 -p "$port" \
        -U postgres -d postgres -v ON_ERROR_STOP=1 -q <<SQL
CREATE ROLE velto LOGIN PASSWORD '$pw_user' CREATEDB;
CREATE DATABASE velto_test OWNER velto;
\c velto_test
CREATE EXTENSION pg_stat_statements;
GRANT pg_read_all_stats TO velto;
-- DROP DATABASE ... WITH (FORCE) in the tests' clean-up also ends the autovacuum workers on
-- that database, and without this it fails for them: they run under no role.
GRANT pg_signal_backend TO velto;
SQL
    cat >>"$envfile" <<ENV
VELTO_TEST_PG_HOST=127.0.0.1
VELTO_TEST_PG_PORT=$port
VELTO_TEST_PG_SOCKET_DIR=$dir/pgsock
VELTO_TEST_PG_DATABASE=velto_test
VELTO_TEST_PG_USER=velto
VELTO_TEST_PG_PASSWORD=$pw_user
VELTO_TEST_PG_SUPERUSER=postgres
VELTO_TEST_PG_SUPERPASSWORD=$pw_super
VELTO_TEST_PG_CA=$dir/ca.crt
VELTO_TEST_PG_BIN=$pgbin
ENV
    log "PostgreSQL 15 on 127.0.0.1:$port"
}

stop_postgres() {
    local dir=$1
    [[ -d "$dir/pg/data" ]] || return 0
    as_owner "$pgbin/pg_ctl" -D "$dir/pg/data" -m immediate -w stop >/dev/null 2>&1 || true
}
