# dnsmasq on a loopback port, answering only for the zone velto.test: the SRV and TXT
# records of the MongoDB seed-list tests (parent-domain matches, a target outside its
# domain, and a name without records). Nothing is forwarded. dnsmasq writes targets in
# lower case, so names in capitals are tested from the query side.
# Sourced by scripts/test-servers.
servers+=(dnsmasq)

start_dnsmasq() {
    local dir=$1 port
    port=$(free_port)
    mkdir -p "$dir/dnsmasq"
    cat >"$dir/dnsmasq/dnsmasq.conf" <<CONF
port=$port
listen-address=127.0.0.1
bind-interfaces
no-resolv
no-hosts
no-poll
local=/velto.test/
pid-file=$dir/dnsmasq/dnsmasq.pid
log-facility=$dir/dnsmasq/dnsmasq.log
srv-host=_mongodb._tcp.cluster0.velto.test,shard-00.cluster0.velto.test,27017,0,5
srv-host=_mongodb._tcp.cluster0.velto.test,shard-01.cluster0.velto.test,27018,1,5
txt-record=cluster0.velto.test,"authSource=admin&replicaSet=a%20b"
srv-host=_mongodb._tcp.outside.velto.test,db.example.org,27017,0,5
srv-host=_mongodb._tcp.caps.velto.test,shard-00.caps.velto.test,27019,0,5
CONF
    local user=()
    # As root dnsmasq would change to a system user that may not read the folder.
    [[ $(id -u) -eq 0 ]] && user=(--user=root)
    dnsmasq --conf-file="$dir/dnsmasq/dnsmasq.conf" "${user[@]}"
    local i
    for i in $(seq 1 50); do
        [[ -s "$dir/dnsmasq/dnsmasq.pid" ]] && break
        sleep 0.1
    done
    cat >>"$envfile" <<ENV
VELTO_TEST_DNS_HOST=127.0.0.1
VELTO_TEST_DNS_PORT=$port
VELTO_TEST_DNS_SERVER=127.0.0.1:$port
VELTO_TEST_DNS_ZONE=velto.test
ENV
    log "dnsmasq on 127.0.0.1:$port (zone velto.test)"
}

stop_dnsmasq() {
    local dir=$1
    [[ -f "$dir/dnsmasq/dnsmasq.pid" ]] || return 0
    kill "$(cat "$dir/dnsmasq/dnsmasq.pid")" 2>/dev/null || true
}
