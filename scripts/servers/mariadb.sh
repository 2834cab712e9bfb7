# MariaDB 10.11 on loopback in its own folder: TCP, a Unix socket, TLS from the set's
# CA, and a mysql_native_password user. Sourced by scripts/test-servers.
servers+=(mariadb)

mariadb_owner() {
    if [[ $(id -u) -eq 0 ]]; then echo mysql; else id -un; fi
}

start_mariadb() {
    local dir=$1 port pw_user pw_super owner m
    m="$dir/mariadb"
    port=$(free_port)
    pw_user=$(secret)
    pw_super=$(secret)
    owner=$(mariadb_owner)
    mkdir -p "$m/data" "$m/tls"
    # The server reads its own copies: the set's key belongs to another server's user.
    cp "$dir/server.crt" "$dir/server.key" "$dir/ca.crt" "$m/tls/"
    chmod 600 "$m/tls/server.key"
    if [[ $(id -u) -eq 0 ]]; then chown -R "$owner": "$m"; fi
    mariadb-install-db --no-defaults --datadir="$m/data" --user="$owner" \
        --auth-root-authentication-method=normal --skip-test-db >"$m/install.log" 2>&1
    local args=(--no-defaults --datadir="$m/data" --user="$owner"
        --bind-address=127.0.0.1 --port="$port" --socket="$m/mysqld.sock"
        --pid-file="$m/mysqld.pid" --log-error="$m/error.log"
        --ssl-cert="$m/tls/server.crt" --ssl-key="$m/tls/server.key" --ssl-ca="$m/tls/ca.crt"
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci
        --lower-case-table-names=0 --max-connections=300
        --innodb-buffer-pool-size=128M --innodb-flush-log-at-trx-commit=0
        --skip-name-resolve --local-infile=1 --performance-schema=ON)
    mariadbd "${args[@]}" >/dev/null 2>&1 &
    local i
    for i in $(seq 1 120); do
        [[ -S "$m/mysqld.sock" ]] && mariadb-admin --no-defaults --socket="$m/mysqld.sock" \
            -uroot ping >/dev/null 2>&1 && break
        sleep 0.5
    done
    mariadb --no-defaults --socket="$m/mysqld.sock" -uroot <<SQL
CREATE DATABASE velto_test CHARACTER SET utf8mb4;
CREATE USER 'velto'@'%' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_user');
CREATE USER 'velto'@'localhost' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_user');
GRANT ALL PRIVILEGES ON *.* TO 'velto'@'%';
GRANT ALL PRIVILEGES ON *.* TO 'velto'@'localhost';
ALTER USER 'root'@'localhost' IDENTIFIED VIA mysql_native_password USING PASSWORD('$pw_super');
FLUSH PRIVILEGES;
SQL
    cat >>"$envfile" <<ENV
VELTO_TEST_MARIADB_HOST=127.0.0.1
VELTO_TEST_MARIADB_PORT=$port
VELTO_TEST_MARIADB_SOCKET=$m/mysqld.sock
VELTO_TEST_MARIADB_DATABASE=velto_test
VELTO_TEST_MARIADB_USER=velto
VELTO_TEST_MARIADB_PASSWORD=$pw_user
VELTO_TEST_MARIADB_SUPERUSER=root
VELTO_TEST_MARIADB_SUPERPASSWORD=$pw_super
VELTO_TEST_MARIADB_CA=$dir/ca.crt
ENV
    log "MariaDB on 127.0.0.1:$port"
}

stop_mariadb() {
    local dir=$1 m pid
    m="$dir/mariadb"
    [[ -f "$m/mysqld.pid" ]] || return 0
    pid=$(cat "$m/mysqld.pid")
    kill "$pid" 2>/dev/null || true
    local i
    for i in $(seq 1 60); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.5
    done
    kill -9 "$pid" 2>/dev/null || true
}
