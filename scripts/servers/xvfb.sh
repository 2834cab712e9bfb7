# Xvfb on a free display number, for the tests that need a real window system (moving
# tabs between windows, placing windows). Only the display name is written; the tests that
# want it switch to it themselves, every other GUI test stays offscreen.
# Sourced by scripts/test-servers.
servers+=(xvfb)

start_xvfb() {
    local dir=$1 n
    mkdir -p "$dir/xvfb"
    for n in $(seq 90 140); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] || break
    done
    setsid Xvfb ":$n" -screen 0 1600x1000x24 -nolisten tcp -noreset >"$dir/xvfb/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb/xvfb.pid"
    local i
    for i in $(seq 1 100); do
        [[ -e /tmp/.X11-unix/X$n ]] && break
        sleep 0.1
    done
    cat >>"$envfile" <<ENV
VELTO_TEST_DISPLAY=:$n
ENV
    log "Xvfb on display :$n"
}

stop_xvfb() {
    local dir=$1
    [[ -f "$dir/xvfb/xvfb.pid" ]] || return 0
    kill "$(cat "$dir/xvfb/xvfb.pid")" 2>/dev/null || true
}
