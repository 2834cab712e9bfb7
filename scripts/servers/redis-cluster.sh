# A six-node Redis Cluster on loopback: three primaries with one replica each, one
# password for every node (requirepass and masterauth), DEBUG allowed from local
# clients. Each node keeps its own folder and config, so a test can stop a node and
# start it again from "$VELTO_TEST_REDIS_CLUSTER_DIR/<port>/redis.conf".
# Sourced by scripts/test-servers.
servers+=(redis_cluster)

start_redis_cluster() {
    local dir=$1 pw ports=() port i node attempt
    pw=$(secret)
    mkdir -p "$dir/redis-cluster"
    for i in 1 2 3 4 5 6; do
        # A node that doesn't answer (its port or its bus port taken between the check and
        # its bind, by a server another test started meanwhile) is tried again elsewhere.
        for attempt in 1 2 3 4 5; do
            port=$(free_port)
            # The cluster bus listens on port + 10000: both must be free.
            while [[ $port -gt 55000 ]] || ss -Hltn "sport = :$((port + 10000))" | grep -q .; do
                port=$(free_port)
            done
            node="$dir/redis-cluster/$port"
            mkdir -p "$node"
            cat >"$node/redis.conf" <<CONF
bind 127.0.0.1
protected-mode yes
port $port
cluster-enabled yes
cluster-config-file $node/nodes.conf
cluster-node-timeout 2000
daemonize yes
pidfile $node/redis.pid
logfile $node/redis.log
dir $node
save ""
appendonly no
enable-debug-command local
requirepass $pw
masterauth $pw
CONF
            chmod 600 "$node/redis.conf"
            redis-server "$node/redis.conf" || true
            if redis_answers "$port" "$pw"; then
                break
            fi
            log "Redis Cluster node on $port didn't answer: $(tail -n 3 "$node/redis.log" 2>/dev/null | tr '\n' ' ')"
            [[ -f "$node/redis.pid" ]] && kill "$(cat "$node/redis.pid")" 2>/dev/null || true
            rm -rf "$node"
            port=
        done
        if [[ -z "$port" ]]; then
            log "Redis Cluster: no node would start"
            return 1
        fi
        ports+=("$port")
    done
    local addresses=()
    for port in "${ports[@]}"; do addresses+=("127.0.0.1:$port"); done
    if ! redis-cli --no-auth-warning -a "$pw" --cluster create "${addresses[@]}" \
        --cluster-replicas 1 --cluster-yes >"$dir/redis-cluster/create.log" 2>&1; then
        log "Redis Cluster couldn't be created: $(tail -n 5 "$dir/redis-cluster/create.log" | tr '\n' ' ')"
        return 1
    fi
    for i in $(seq 1 100); do
        if redis-cli -p "${ports[0]}" --no-auth-warning -a "$pw" cluster info 2>/dev/null |
            grep -q 'cluster_state:ok'; then
            break
        fi
        sleep 0.2
    done
    cat >>"$envfile" <<ENV
VELTO_TEST_REDIS_CLUSTER_SEED=127.0.0.1:${ports[0]}
VELTO_TEST_REDIS_CLUSTER_HOST=127.0.0.1
VELTO_TEST_REDIS_CLUSTER_PORT=${ports[0]}
VELTO_TEST_REDIS_CLUSTER_NODE_PORTS=$(IFS=,; echo "${ports[*]}")
VELTO_TEST_REDIS_CLUSTER_PASSWORD=$pw
VELTO_TEST_REDIS_CLUSTER_DIR=$dir/redis-cluster
ENV
    log "Redis Cluster on 127.0.0.1:${ports[*]}"
}

# Whether the node on `port` answers PING within 5 s.
redis_answers() {
    local port=$1 pw=$2 i
    for i in $(seq 1 50); do
        if redis-cli -p "$port" --no-auth-warning -a "$pw" ping 2>/dev/null | grep -q PONG; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

stop_redis_cluster() {
    local dir=$1 pidfile
    for pidfile in "$dir"/redis-cluster/*/redis.pid; do
        [[ -f "$pidfile" ]] || continue
        kill "$(cat "$pidfile")" 2>/dev/null || true
    done
}
