# Sourced by scripts/test-servers.
servers+=(sshd)

# OpenSSH server for the SSH tunnel tests: its own host key, a user with a
# passphrase-protected key and a user with a password, forwarding allowed.
# The users belong to one server set, so two sets on one machine (two clones, each
# running its tests) never change each other's passwords or keys; stop removes them.
# Once all sets shared two users, and each start gave the password user a new password,
# so the tests of a set started earlier failed with "Failed password". The names come
# from a hash of the set's whole folder path: the folder's own suffix, lower-cased as
# user names must be, could name two sets alike ("aBc123" and "AbC123").
ssh_users() {
    local hash
    hash=$(printf '%s' "$1" | sha256sum | cut -c1-12)
    ssh_key_user=velto-sk-$hash
    ssh_pw_user=velto-sp-$hash
}

# useradd, chpasswd and userdel of several sets at once each rewrite /etc/passwd and
# /etc/shadow; one machine-wide lock takes them in turn.
ssh_users_lock=/run/lock/velto-test-ssh-users.lock

ensure_ssh_user() {
    local user=$1
    if ! id -u "$user" >/dev/null 2>&1; then
        useradd -m -s /bin/sh "$user"
    fi
}

make_ssh_users() {
    local dir=$1 pw=$2 home
    ssh_users "$dir"
    ensure_ssh_user "$ssh_key_user"
    ensure_ssh_user "$ssh_pw_user"
    printf '%s:%s\n' "$ssh_pw_user" "$pw" | chpasswd
    # The key user logs in by key only: no password matches "*", yet the account is
    # not locked (sshd without PAM refuses locked accounts even for keys).
    usermod -p '*' "$ssh_key_user"
    home=$(getent passwd "$ssh_key_user" | cut -d: -f6)
    install -d -m 700 -o "$ssh_key_user" -g "$ssh_key_user" "$home/.ssh"
    install -m 600 -o "$ssh_key_user" -g "$ssh_key_user" "$dir/sshd/client_key.pub" \
        "$home/.ssh/authorized_keys"
}

remove_ssh_users() {
    local user
    ssh_users "$1"
    for user in "$ssh_key_user" "$ssh_pw_user"; do
        if id -u "$user" >/dev/null 2>&1; then
            pkill -u "$user" 2>/dev/null || true
            userdel -r "$user" >/dev/null 2>&1 || true
        fi
    done
}

start_sshd() {
    local dir=$1 port pw passphrase
    if [[ $(id -u) -ne 0 ]]; then
        log "sshd needs root to make its test users; skipped"
        return 0
    fi
    port=$(free_port)
    pw=$(secret)
    passphrase=$(secret)
    rm -rf "$dir/sshd"
    mkdir -p "$dir/sshd" /run/sshd
    chmod 700 "$dir/sshd"
    ssh-keygen -q -t ed25519 -N '' -C velto-test-host -f "$dir/sshd/host_key"
    ssh-keygen -q -t ed25519 -N "$passphrase" -C velto-test-client -f "$dir/sshd/client_key"
    (
        flock 9
        make_ssh_users "$dir" "$pw"
    ) 9>"$ssh_users_lock"
    ssh_users "$dir"
    cat >"$dir/sshd/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/sshd/host_key
PidFile $dir/sshd/sshd.pid
AllowUsers $ssh_key_user $ssh_pw_user
PermitRootLogin no
PubkeyAuthentication yes
PasswordAuthentication yes
KbdInteractiveAuthentication no
UsePAM no
AllowTcpForwarding yes
PermitOpen any
X11Forwarding no
LogLevel VERBOSE
# The tests run side by side (ctest -j), each opening its connections at once, and on a
# machine busy with other sets the key exchanges take long: past the default of 10
# unauthenticated connections sshd drops new ones at random ("kex_exchange_identification:
# Connection closed by remote host").
MaxStartups 200:30:400
CONF
    # Newer servers shut out an address after failed logins; every test comes from
    # 127.0.0.1 and some fail their login on purpose.
    if /usr/sbin/sshd -t -f "$dir/sshd/sshd_config" -o PerSourcePenalties=no 2>/dev/null; then
        echo "PerSourcePenalties no" >>"$dir/sshd/sshd_config"
    fi
    /usr/sbin/sshd -f "$dir/sshd/sshd_config" -E "$dir/sshd/sshd.log"
    local i
    for i in $(seq 1 50); do
        [[ -s "$dir/sshd/sshd.pid" ]] && ss -Hltn "sport = :$port" | grep -q . && break
        sleep 0.1
    done
    # A second "add sshd" replaces the earlier server's variables.
    sed -i '/^VELTO_TEST_SSH_/d' "$envfile"
    cat >>"$envfile" <<ENV
VELTO_TEST_SSH_HOST=127.0.0.1
VELTO_TEST_SSH_PORT=$port
VELTO_TEST_SSH_KEY_USER=$ssh_key_user
VELTO_TEST_SSH_KEY_FILE=$dir/sshd/client_key
VELTO_TEST_SSH_KEY_PASSPHRASE=$passphrase
VELTO_TEST_SSH_PASSWORD_USER=$ssh_pw_user
VELTO_TEST_SSH_PASSWORD=$pw
VELTO_TEST_SSH_HOST_KEY='$(cut -d' ' -f1,2 "$dir/sshd/host_key.pub")'
VELTO_TEST_SSH_LOG=$dir/sshd/sshd.log
ENV
    log "OpenSSH server on 127.0.0.1:$port"
}

stop_sshd() {
    local dir=$1
    if [[ -s "$dir/sshd/sshd.pid" ]]; then
        kill "$(cat "$dir/sshd/sshd.pid")" 2>/dev/null || true
    fi
    [[ $(id -u) -eq 0 ]] || return 0
    # Also when the folder is gone (a cleaned /tmp): the names come from its path alone.
    (
        flock 9
        remove_ssh_users "$dir"
    ) 9>"$ssh_users_lock"
}
