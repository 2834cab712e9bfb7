#!/usr/bin/python3
"""A secrets service that takes every call and never answers one.

Owns org.freedesktop.secrets on the session bus it is started on, says "ready" on its
standard output, and then reads nothing more: each call waits for a reply that never comes,
as it does with a keyring whose activation or unlock prompt hangs. Needs python3-dbus only
(no main loop: nothing is ever dispatched).
"""

import signal
import sys

import dbus

bus = dbus.SessionBus()
reply = bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
if reply != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    print("the name org.freedesktop.secrets is taken", file=sys.stderr)
    sys.exit(1)
print("ready", flush=True)
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
while True:
    signal.pause()
