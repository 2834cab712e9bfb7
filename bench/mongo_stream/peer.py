#!/usr/bin/python3
"""The MongoDB peer of the tests (MongoClient/tests/mongo_peer.py) with one more
collection for the benchmark: bench.rows holds ROWS documents (_id, n, name, score,
flag), encoded once; find and getMore on it answer with batches cut from those bytes and
kept, so that serving a run costs the peer little more than its socket writes. Batches
follow the requested batchSize (find: 101 when none, as a server does; getMore: up to
16 MiB of documents when none).

Usage: peer.py SCENARIO.json ROWS (prints {"ports": [N]} once the documents are built).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "MongoClient", "tests"))
import mongo_peer as mp  # noqa: E402

ROWS = int(sys.argv[2])
NS = "bench.rows"
DOCS = []
BATCHES = {}
CURSORS = {}
NEXT = [5000]
LIMIT = 16 * 1024 * 1024


def cstring(text):
    return text.encode() + b"\0"


def document(elements):
    return struct.pack("<i", len(elements) + 5) + elements + b"\0"


def string(text):
    data = text.encode()
    return struct.pack("<i", len(data) + 1) + data + b"\0"


def make_docs():
    for i in range(ROWS):
        DOCS.append(document(b"\x10_id\0" + struct.pack("<i", i + 1) +
                             b"\x12n\0" + struct.pack("<q", i * 7) +
                             b"\x02name\0" + string("row %d" % (i + 1)) +
                             b"\x01score\0" + struct.pack("<d", i / 4) +
                             b"\x08flag\0" + (b"\x01" if i % 2 else b"\x00")))


def batch(start, size):
    """The array of documents [start, start + size); size None: up to 16 MiB."""
    key = (start, size)
    if key not in BATCHES:
        end, total = start, 0
        while end < len(DOCS) and (end - start < size if size else total < LIMIT):
            total += len(DOCS[end])
            end += 1
        parts = [b"\x03" + cstring(str(k)) + DOCS[start + k] for k in range(end - start)]
        BATCHES[key] = (document(b"".join(parts)), end)
    return BATCHES[key]


def reply(field, start, size):
    array, end = batch(start, size)
    cursor_id = 0
    if end < len(DOCS):
        with mp.LOCK:
            cursor_id = NEXT[0]
            NEXT[0] += 1
            CURSORS[cursor_id] = end
    cursor = document(b"\x04" + cstring(field) + array + b"\x12id\0" + struct.pack("<q", cursor_id) +
                      b"\x02ns\0" + string(NS))
    return RawReply(document(b"\x03cursor\0" + cursor + b"\x01ok\0" + struct.pack("<d", 1.0)))


class RawReply(bytes):
    """A reply document already encoded."""


plain_find = mp.Connection.do_find
plain_getmore = mp.Connection.do_getmore
plain_send = mp.Connection.send_msg


def do_find(self, command, db):
    if "%s.%s" % (db, command["find"]) != NS:
        return plain_find(self, command, db)
    return reply("firstBatch", 0, int(command.get("batchSize", 101)) or None)


def do_getmore(self, command, db):
    cursor_id = int(command["getMore"])
    with mp.LOCK:
        start = CURSORS.pop(cursor_id, None)
    if start is None:
        return plain_getmore(self, command, db)
    size = command.get("batchSize")
    return reply("nextBatch", start, int(size) if size else None)


def send_msg(self, answer, response_to):
    if not isinstance(answer, RawReply):
        return plain_send(self, answer, response_to)
    payload = struct.pack("<I", 0) + b"\0" + answer
    self.sock.sendall(struct.pack("<iiii", 16 + len(payload), 0, response_to, 2013) + payload)


def log(**event):
    pass


mp.Connection.do_find = do_find
mp.Connection.do_getmore = do_getmore
mp.Connection.send_msg = send_msg
mp.log = log
make_docs()
mp.main()
