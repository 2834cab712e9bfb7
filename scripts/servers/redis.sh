# Redis 7 standalone on loopback: TCP, a Unix socket and a TLS port (the script's CA),
# requirepass for the default user, an ACL user, DEBUG allowed from local clients.
# Sourced by scripts/test-servers.
servers+=(redis)

start_redis() {
    local dir=$1 port tls_port pw_default pw_user
    port=$(free_port)
    tls_port=$(free_port)
    pw_default=$(secret)
    pw_user=$(secret)
    mkdir -p "$dir/redis"
    cat >"$dir/redis/redis.conf" <<CONF
bind 127.0.0.1
protected-mode yes
port $port
unixsocket $dir/redis/redis.sock
unixsocketperm 700
tls-port $tls_port
tls-cert-file $dir/server.crt
tls-key-file $dir/server.key
tls-ca-cert-file $dir/ca.crt
tls-auth-clients no
daemonize yes
pidfile $dir/redis/redis.pid
logfile $dir/redis/redis.log
dir $dir/redis
save ""
appendonly no
enable-debug-command local
# Scripts answer BUSY (and can be killed) after 200 ms instead of 5 s.
busy-reply-threshold 200
requirepass $pw_default
user velto on >$pw_user ~* &* +@all
CONF
    chmod 600 "$dir/redis/redis.conf"
    redis-server "$dir/redis/redis.conf"
    local i
    for i in $(seq 1 100); do
        if redis-cli -h 127.0.0.1 -p "$port" --no-auth-warning -a "$pw_default" ping 2>/dev/null | grep -q PONG; then
            break
        fi
        sleep 0.1
    done
    cat >>"$envfile" <<ENV
VELTO_TEST_REDIS_HOST=127.0.0.1
VELTO_TEST_REDIS_PORT=$port
VELTO_TEST_REDIS_TLS_PORT=$tls_port
VELTO_TEST_REDIS_SOCKET=$dir/redis/redis.sock
VELTO_TEST_REDIS_PASSWORD=$pw_default
VELTO_TEST_REDIS_USER=velto
VELTO_TEST_REDIS_USER_PASSWORD=$pw_user
VELTO_TEST_REDIS_CA=$dir/ca.crt
ENV
    log "Redis on 127.0.0.1:$port (TLS $tls_port)"
}

stop_redis() {
    local dir=$1
    [[ -f "$dir/redis/redis.pid" ]] || return 0
    kill "$(cat "$dir/redis/redis.pid")" 2>/dev/null || true
}
