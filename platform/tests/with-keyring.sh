#!/bin/sh
# Runs a command under its own session bus with an unlocked gnome-keyring whose files live
# in a temporary home, so tests never touch the user's keyring.
set -eu

if [ "${VELTO_KEYRING_INNER:-}" = 1 ]; then
    # Inside dbus-run-session: start the keyring, wait for its bus name, run, stop it.
    printf 'velto-test' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$HOME/keyring.log" 2>&1 &
    daemon=$!
    i=0
    until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; do
        i=$((i + 1))
        if [ "$i" -gt 100 ]; then
            echo "with-keyring: gnome-keyring-daemon did not appear on the bus" >&2
            cat "$HOME/keyring.log" >&2 || true
            kill "$daemon" 2>/dev/null || true
            exit 1
        fi
        sleep 0.05
    done
    status=0
    "$@" || status=$?
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    exit "$status"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/velto-keyring.XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM
mkdir -m 0700 "$tmp/home" "$tmp/runtime"
status=0
env HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
    XDG_CONFIG_HOME="$tmp/home/.config" XDG_CACHE_HOME="$tmp/home/.cache" \
    XDG_RUNTIME_DIR="$tmp/runtime" VELTO_KEYRING_INNER=1 \
    dbus-run-session -- "$0" "$@" || status=$?
exit "$status"
