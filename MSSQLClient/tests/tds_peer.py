#!/usr/bin/env python3
"""A scripted SQL Server peer for the client's tests, written from the public protocol
description [MS-TDS]: PRELOGIN (2.2.6.5), TLS carried in PRELOGIN packets (3.2.5.2),
strict TDS 8.0 (TLS first with ALPN "tds/8.0"), LOGIN7 (2.2.6.4), LOGINACK, ENVCHANGE
(database, packet size, transaction descriptors, routing), ERROR and INFO,
COLMETADATA, TABNAME, COLINFO, ROW, NBCROW, DONE, attention acknowledgements (3.2.5.8),
and the SQL Server Resolution Protocol [MC-SQLR] on UDP for the Browser.

FreeTDS's tsql signs in to it and reads a result (see MSSQLPeerTest), which is what shows
that it speaks real TDS.

Usage: tds_peer.py SCENARIO.json. Prints {"port": N} once listening; appends one JSON
line per received message to the scenario's "log" file.
"""

import asyncio
import json
import os
import re
import ssl
import struct
import subprocess
import sys
import tempfile

SCENARIO = {}
CONNECTIONS = 0


def log(**event):
    path = SCENARIO.get("log")
    if path:
        with open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event) + "\n")


def u16(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    return bytes([len(text)]) + u16(text)


def us_varchar(text):
    return struct.pack("<H", len(text)) + u16(text)


def partial_packet(kind, payload):
    """One packet that does not end its message."""
    return struct.pack(">BBHHBB", kind, 0, len(payload) + 8, 0, 1, 0) + payload


def packets(kind, payload, size=4096):
    out = bytearray()
    chunk = size - 8
    position = 0
    packet_id = 1
    while True:
        piece = payload[position:position + chunk]
        position += len(piece)
        last = position >= len(payload)
        out += struct.pack(">BBHHBB", kind, 1 if last else 0, len(piece) + 8, 0, packet_id & 0xFF, 0)
        out += piece
        packet_id += 1
        if last:
            return bytes(out)


# ---- tokens ----

def done(status=0, command=0, count=0, token=0xFD):
    return struct.pack("<BHHQ", token, status, command, count)


def envchange(kind, new, old=b""):
    body = bytes([kind]) + new + old
    return b"\xE3" + struct.pack("<H", len(body)) + body


def env_database(name, old="master"):
    return envchange(1, b_varchar(name), b_varchar(old))


def env_packet_size(size):
    return envchange(4, b_varchar(str(size)), b_varchar("4096"))


def env_collation():
    return envchange(7, b"\x05\x09\x04\xd0\x00\x34", b"\x00")


def env_begin(descriptor):
    return envchange(8, b"\x08" + struct.pack("<Q", descriptor), b"\x00")


def env_commit(descriptor):
    return envchange(9, b"\x00", b"\x08" + struct.pack("<Q", descriptor))


def env_rollback(descriptor):
    return envchange(10, b"\x00", b"\x08" + struct.pack("<Q", descriptor))


def env_routing(server, port):
    value = b"\x00" + struct.pack("<H", port) + us_varchar(server)
    return envchange(20, struct.pack("<H", len(value)) + value, b"\x00\x00")


def message(token, number, state, severity, text, procedure="", line=1):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(text) + b_varchar("peer") +
            b_varchar(procedure) + struct.pack("<i", line))
    return bytes([token]) + struct.pack("<H", len(body)) + body


def error(number, text, line=1, severity=16, state=1, procedure=""):
    return message(0xAA, number, state, severity, text, procedure, line)


def info(number, text, severity=0):
    return message(0xAB, number, 1, severity, text)


def loginack(major=16, minor=0, build=4135):
    body = (b"\x01" + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Microsoft SQL Server") +
            bytes([major, minor, build >> 8, build & 0xFF]))
    return b"\xAD" + struct.pack("<H", len(body)) + body


COLLATION = b"\x09\x04\xd0\x00\x34"


def col_int(name):
    return struct.pack("<IH", 0, 0x09) + b"\x26\x04" + b_varchar(name)


def col_nvarchar(name, length=4000):
    return struct.pack("<IH", 0, 0x09) + b"\xE7" + struct.pack("<H", length * 2) + COLLATION + b_varchar(name)


def col_bit(name):
    return struct.pack("<IH", 0, 0x09) + b"\x68\x01" + b_varchar(name)


def colmetadata(columns):
    return b"\x81" + struct.pack("<H", len(columns)) + b"".join(columns)


def val_int(value):
    return b"\x00" if value is None else b"\x04" + struct.pack("<i", value)


def val_nvarchar(value):
    return b"\xff\xff" if value is None else struct.pack("<H", len(value) * 2) + u16(value)


def val_bit(value):
    return b"\x00" if value is None else b"\x01" + bytes([1 if value else 0])


def row(*values):
    return b"\xD1" + b"".join(values)


def tabname(names):
    body = b""
    for parts in names:
        body += bytes([len(parts)]) + b"".join(us_varchar(p) for p in parts)
    return b"\xA4" + struct.pack("<H", len(body)) + body


def colinfo(entries):
    body = b""
    for column, table, status, name in entries:
        body += bytes([column, table, status])
        if status & 0x20:
            body += b_varchar(name)
    return b"\xA5" + struct.pack("<H", len(body)) + body


def values_rows(text):
    """The row texts of an INSERT's VALUES list, strings (N'…' with '' inside) skipped over;
    empty when there is none."""
    at = text.upper().find(" VALUES ")
    if at < 0:
        return []
    rows = []
    depth = 0
    start = 0
    quoted = False
    i = at + len(" VALUES ")
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "'":
                if i + 1 < len(text) and text[i + 1] == "'":
                    i += 1
                else:
                    quoted = False
        elif c == "'":
            quoted = True
        elif c == "(":
            if depth == 0:
                start = i
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                rows.append(text[start:i + 1])
        i += 1
    return rows


# ---- connections ----

class Channel:
    """The byte stream of one connection: plain, or TLS over memory BIOs."""

    def __init__(self, reader, writer):
        self.reader = reader
        self.writer = writer
        self.tls = None
        self.incoming = None
        self.outgoing = None
        self.plain = bytearray()

    async def read_exact(self, count):
        if self.tls is None:
            if self.plain:
                out = bytes(self.plain[:count])
                del self.plain[:count]
                if len(out) < count:
                    out += await self.reader.readexactly(count - len(out))
                return out
            return await self.reader.readexactly(count)
        while len(self.plain) < count:
            try:
                self.plain += self.tls.read(65536)
                continue
            except ssl.SSLWantReadError:
                pass
            chunk = await self.reader.read(65536)
            if not chunk:
                raise asyncio.IncompleteReadError(b"", count)
            self.incoming.write(chunk)
        out = bytes(self.plain[:count])
        del self.plain[:count]
        return out

    async def write(self, data):
        if self.tls is not None:
            self.tls.write(data)
            data = self.outgoing.read()
        self.writer.write(data)
        await self.writer.drain()

    async def read_packet(self):
        header = await self.read_exact(8)
        kind, status, length = struct.unpack(">BBH", header[:4])
        payload = await self.read_exact(length - 8)
        return kind, status & 1, length, payload

    async def read_message(self):
        kind, last, length, payload = await self.read_packet()
        lengths = [length]
        while not last:
            _, last, length, more = await self.read_packet()
            payload += more
            lengths.append(length)
        return kind, payload, lengths


def tls_context(alpn=False):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(SCENARIO["cert"], SCENARIO["key"])
    if alpn:
        context.set_alpn_protocols(["tds/8.0"])
    return context


async def handshake(channel, context, send, receive):
    """A server handshake over memory BIOs; afterwards records go on the socket."""
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    while True:
        try:
            tls.do_handshake()
            finished = True
        except ssl.SSLWantReadError:
            finished = False
        pending = outgoing.read()
        if pending:
            await send(pending)
        if finished:
            break
        incoming.write(await receive())
    channel.tls, channel.incoming, channel.outgoing = tls, incoming, outgoing


async def prelogin_tls(channel):
    """TLS 1.2 carried inside PRELOGIN packets."""
    context = tls_context()
    context.maximum_version = ssl.TLSVersion.TLSv1_2

    async def send(data):
        await channel.write(packets(0x12, data))

    async def receive():
        return (await channel.read_packet())[3]

    await handshake(channel, context, send, receive)


async def strict_tls(channel):
    """TDS 8.0: TLS before any TDS byte, ALPN "tds/8.0"."""

    async def send(data):
        channel.writer.write(data)
        await channel.writer.drain()

    async def receive():
        chunk = await channel.reader.read(65536)
        if not chunk:
            raise asyncio.IncompleteReadError(b"", 1)
        return chunk

    await handshake(channel, tls_context(alpn=True), send, receive)
    log(event="strict", alpn=channel.tls.selected_alpn_protocol())


def prelogin_options(payload):
    options = {}
    at = 0
    while at < len(payload) and payload[at] != 0xFF:
        token, offset, length = struct.unpack(">BHH", payload[at:at + 5])
        options[token] = payload[offset:offset + length]
        at += 5
    return options


def prelogin_reply(encryption):
    entries = [(0x00, bytes([16, 0, 0x10, 0x27, 0, 0])), (0x01, bytes([encryption])),
               (0x02, b"\x00"), (0x03, b""), (0x04, b"\x00")]
    table = b""
    data = b""
    offset = 5 * len(entries) + 1
    for token, value in entries:
        table += struct.pack(">BHH", token, offset + len(data), len(value))
        data += value
    return table + b"\xFF" + data


def parse_login(payload):
    def item(at):
        offset, length = struct.unpack("<HH", payload[at:at + 4])
        return payload[offset:offset + 2 * length]

    def text(at):
        return item(at).decode("utf-16-le", "replace")

    password = bytes(((b ^ 0xA5) >> 4 | ((b ^ 0xA5) << 4) & 0xF0) for b in item(44))
    return {
        "host": text(36), "user": text(40), "password": password.decode("utf-16-le", "replace"),
        "app": text(48), "server": text(52), "client": text(60), "database": text(68),
        "readonly": bool(payload[26] & 0x20), "version": payload[4:8][::-1].hex(),
    }


class Session:
    def __init__(self, channel, index):
        self.channel = channel
        self.index = index
        self.packets = asyncio.Queue()
        self.descriptor = 0
        self.doomed = False  # XACT_STATE() -1: the transaction can only be rolled back whole
        self.database = SCENARIO.get("database", "master")
        self.packet_size = 4096

    async def reader(self):
        try:
            while True:
                await self.packets.put(await self.channel.read_message())
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError):
            await self.packets.put(None)

    async def send(self, tokens, size=None):
        await self.channel.write(packets(0x04, tokens, size or self.packet_size))

    async def run(self):
        asyncio.get_running_loop().create_task(self.reader())
        while True:
            item = await self.packets.get()
            if item is None:
                return
            kind, payload, lengths = item
            if kind == 0x06:
                log(event="attention", connection=self.index)
                if not SCENARIO.get("ignore_attention"):
                    await self.send(done(0x20, 0, 0))
                continue
            if kind != 0x01:
                log(event="unexpected", kind=kind)
                continue
            headers = struct.unpack("<I", payload[:4])[0]
            descriptor = 0
            if headers >= 22:
                descriptor = struct.unpack("<Q", payload[10:18])[0]
            text = payload[headers:].decode("utf-16-le", "replace")
            log(event="batch", connection=self.index, text=text, descriptor="%016x" % descriptor,
                packets=lengths, tls=self.channel.tls is not None)
            await self.answer(text)

    async def answer(self, text):
        upper = text.upper()
        if "SELECT @@SPID" in upper:
            await self.send(colmetadata([col_int("spid"), col_nvarchar("schema"),
                                         col_nvarchar("edition"), col_int("engine")]) +
                            row(val_int(57), val_nvarchar(SCENARIO.get("schema", "dbo")),
                                val_nvarchar("Developer Edition (64-bit)"), val_int(3)) +
                            done(0x10, 0xC1, 1))
        elif upper.strip() == "SELECT SCHEMA_NAME()":
            await self.send(colmetadata([col_nvarchar("")]) + row(val_nvarchar("sales")) +
                            done(0x10, 0xC1, 1))
        elif upper.strip() == "SELECT DB_NAME()":
            await self.send(colmetadata([col_nvarchar("")]) + row(val_nvarchar(self.database)) +
                            done(0x10, 0xC1, 1))
        elif upper.startswith("USE "):
            name = text[4:].strip().strip("[]")
            old, self.database = self.database, name
            await self.send(env_database(name, old) +
                            info(5701, "Changed database context to '%s'." % name) +
                            done(0, 0xE2, 0))
        elif re.search(r";\s*USE\s+\[?\w+\]?\s*;?\s*$", text, re.IGNORECASE):
            # A batch that ends by moving to another database: only the move is answered.
            name = re.search(r"USE\s+\[?(\w+)\]?\s*;?\s*$", text, re.IGNORECASE).group(1)
            old, self.database = self.database, name
            await self.send(env_database(name, old) +
                            info(5701, "Changed database context to '%s'." % name) +
                            done(0, 0xE2, 0))
        elif "TWO RESULTS" in upper:
            await self.send(colmetadata([col_int("a")]) + row(val_int(1)) + done(0x11, 0xC1, 1) +
                            colmetadata([col_nvarchar("b")]) + row(val_nvarchar("x")) +
                            done(0x10, 0xC1, 1))
        elif "FROM NOPE" in upper:
            line = text[:upper.index("FROM NOPE")].count("\n") + 1
            await self.send(error(208, "Invalid object name 'nope'.", line=line) +
                            done(0x02, 0xC1, 0))
        elif upper.startswith("BEGIN TRAN"):
            self.descriptor = 0x0807060504030201
            await self.send(env_begin(self.descriptor) + done(0, 0xD4, 0))
        elif upper.startswith("COMMIT"):
            await self.send(env_commit(self.descriptor) + done(0, 0xD5, 0))
            self.descriptor = 0
        elif "XACT_STATE()" in upper:
            state = -1 if self.doomed else (1 if self.descriptor else 0)
            await self.send(colmetadata([col_int("")]) + row(val_int(state)) + done(0x10, 0xC1, 1))
        elif "DOOMS" in upper:
            # A failure that leaves the open transaction uncommittable, as a trigger's can.
            self.doomed = self.descriptor != 0
            await self.send(error(50000, "The trigger refused the change.", severity=16) +
                            done(0x02, 0xC5, 0))
        elif upper.startswith("ROLLBACK TRAN") and len(upper.split()) > 2:
            if self.doomed:
                await self.send(error(3931, "The current transaction cannot be committed and cannot "
                                      "be rolled back to a savepoint. Roll back the entire "
                                      "transaction.", severity=16) + done(0x02, 0xD2, 0))
            else:
                await self.send(done(0, 0xD2, 0))
        elif upper.startswith("ROLLBACK"):
            await self.send((env_rollback(self.descriptor) if self.descriptor else b"") +
                            done(0, 0xD2, 0))
            self.descriptor = 0
            self.doomed = False
        elif "FAIL" in upper and upper.startswith("INSERT"):
            await self.send(error(2627, "Violation of PRIMARY KEY constraint 'PK_t'.", line=1, severity=14) +
                            done(0x02, 195, 0))
        elif upper.startswith("SELECT SEVEN"):
            await self.send(colmetadata([col_int("n")]) +
                            b"".join(row(val_int(i)) for i in range(1, 8)) + done(0x10, 0xC1, 7))
        elif upper.startswith("SELECT NBC"):
            # Ten int columns; the bitmap marks column 9 (index 8) NULL: two bitmap bytes.
            columns = [col_int("c%d" % i) for i in range(1, 11)]
            values = b"".join(struct.pack("<Bi", 4, i) for i in range(1, 11) if i != 9)
            await self.send(colmetadata(columns) + b"\xD2" + bytes([0x00, 0x01]) + values +
                            done(0x10, 0xC1, 1))
        elif upper.startswith("SELECT SHORT"):
            await self.channel.write(partial_packet(0x04, colmetadata([col_int("n")])))
            for i in range(1, 31):
                await self.channel.write(partial_packet(0x04, row(val_int(i))))
                await asyncio.sleep(0.01)
            await self.send(done(0x10, 0xC1, 30))
        elif upper.startswith("SELECT DROP"):
            await self.channel.write(partial_packet(0x04, colmetadata([col_int("n")])))
            self.channel.writer.close()
        elif upper.startswith("SELECT LOGINACK"):
            await self.send(loginack() + done())
        elif upper.startswith("SELECT FATAL"):
            await self.send(error(823, "I/O error detected.", severity=21) + done(0x02))
        elif upper.startswith("INSERT"):
            await self.send(self.insert_done(text))
        elif upper.startswith("PRINT"):
            await self.send(info(0, text[5:].strip().strip("'")) + done(0, 0, 0))
        elif "FROM TRACKED" in upper:
            # TABNAME and COLINFO as NO_BROWSETABLE gives them: c is hidden.
            await self.send(colmetadata([col_int("id"), col_nvarchar("label"), col_int("c")]) +
                            tabname([["sales", "tracked"]]) +
                            colinfo([(1, 1, 0x00, None), (2, 1, 0x20, "name"), (3, 1, 0x10, None)]) +
                            row(val_int(1), val_nvarchar("one"), val_int(9)) +
                            done(0x10, 0xC1, 1))
        elif upper.startswith("SELECT REHIDDEN"):
            # A COLINFO after a row, hiding a column the header already showed.
            await self.send(colmetadata([col_int("id"), col_int("c")]) + row(val_int(1), val_int(9)) +
                            colinfo([(1, 1, 0x00, None), (2, 1, 0x10, None)]) +
                            row(val_int(2), val_int(8)) + done(0x10, 0xC1, 2))
        elif "SLOW" in upper:
            await self.slow(upper)
        elif "CATALOG" in upper or "SYS." in upper or "SERVERPROPERTY('PRODUCTVERSION')" in upper:
            await self.catalog(text)
        elif upper.startswith("SELECT 1"):
            await self.send(colmetadata([col_int("one")]) + row(val_int(1)) + done(0x10, 0xC1, 1))
        else:
            await self.send(done(0, 0, 0))

    def insert_done(self, text):
        """The DONE of an INSERT: the count of its VALUES rows (1 without a VALUES list),
        less the rows holding the scenario's "insert_skips" text, as an INSTEAD OF trigger
        or an IGNORE_DUP_KEY index leaves them out; no count under "nocount"."""
        rows = values_rows(text)
        skip = SCENARIO.get("insert_skips")
        kept = len(rows) if rows else 1
        if skip is not None:
            kept = sum(1 for r in rows if "N'%s'" % skip not in r)
        if SCENARIO.get("nocount"):
            return done(0, 195, 0)
        return done(0x10, 195, kept)

    async def slow(self, upper):
        """Rows until an attention arrives (acknowledged by run's loop)."""
        # One response message over many packets: only its last packet ends it.
        await self.channel.write(partial_packet(0x04, colmetadata([col_int("n")])))
        n = 0
        while n < 2000:
            if not self.packets.empty():
                item = self.packets._queue[0]
                if item is not None and item[0] == 0x06:
                    break
            n += 1
            await self.channel.write(partial_packet(0x04, row(val_int(n))))
            if "FINISH" in upper and n == 3:
                # Completes before it sees the attention: the ack comes in a later message.
                await self.send(done(0x10, 0xC1, 3))
                break
            await asyncio.sleep(0.02)

    async def catalog(self, text):
        replies = SCENARIO.get("catalog", [])
        for reply in replies:
            if reply["starts"] in text:
                columns = []
                for kind, name in reply["columns"]:
                    columns.append({"int": col_int, "bit": col_bit}.get(kind, col_nvarchar)(name))
                body = colmetadata(columns)
                for values in reply["rows"]:
                    cells = []
                    for (kind, _), value in zip(reply["columns"], values):
                        cells.append({"int": val_int, "bit": val_bit}.get(kind, val_nvarchar)(value))
                    body += row(*cells)
                await self.send(body + done(0x10, 0xC1, len(reply["rows"])))
                return
        await self.send(error(208, "Invalid object name.", line=1) + done(0x02, 0xC1, 0))


async def handle(reader, writer):
    global CONNECTIONS
    index = CONNECTIONS
    CONNECTIONS += 1
    channel = Channel(reader, writer)
    try:
        await serve(channel, index)
    except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError) as e:
        log(event="closed", connection=index, reason=type(e).__name__)
    finally:
        writer.close()


async def serve(channel, index):
    if SCENARIO.get("strict"):
        await strict_tls(channel)
    kind, payload, _ = await channel.read_message()
    options = prelogin_options(payload)
    client = options.get(1, b"\x02")[0] if options.get(1) else None
    server = SCENARIO.get("encryption", 2)
    log(event="prelogin", connection=index, kind=kind, encryption=client,
        tls=channel.tls is not None, options=sorted(options))
    await channel.write(packets(0x04, prelogin_reply(server)))
    if SCENARIO.get("silent_after_prelogin"):
        await asyncio.sleep(3600)
    login_only = False
    if not SCENARIO.get("strict") and client is not None and client != 2 and server != 2:
        if client == 0 and server == 0:
            login_only = True
        await prelogin_tls(channel)
    kind, payload, _ = await channel.read_message()
    login = parse_login(payload)
    log(event="login7", connection=index, kind=kind, tls=channel.tls is not None, **login)
    if login_only:
        channel.tls = None
    session = Session(channel, index)
    outcome = SCENARIO.get("login", "ok")
    routes = SCENARIO.get("routes", [])
    if outcome == "sspi":
        await session.send(b"\xED\x02\x00\x00\x00" + done())
        return
    if outcome == "refuse" or login["password"] != SCENARIO.get("password", login["password"]):
        await session.send(error(18456, "Login failed for user '%s'." % login["user"], severity=14) +
                           error(18456, "second error", severity=14) + done(0x02))
        return
    if outcome == "nothing":
        await session.send(info(5701, "hello") + done())
        return
    tokens = env_database(session.database) + info(5701, "Changed database context.")
    tokens += env_collation()
    size = SCENARIO.get("packet_size")
    if size:
        tokens += env_packet_size(size)
    tokens += loginack()
    if index < len(routes):
        tokens += env_routing(routes[index][0], routes[index][1])
    await session.send(tokens + done())
    if size:
        session.packet_size = size
    await session.run()


class Browser(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, address):
        browser = SCENARIO["browser"]
        log(event="browser", request=data.hex())
        if browser.get("reply") == "silent":
            return
        if browser.get("reply") == "notcp":
            text = "ServerName;PEER;InstanceName;%s;IsClustered;No;np;\\\\peer\\pipe;;" % browser["instance"]
        else:
            text = "ServerName;PEER;InstanceName;%s;IsClustered;No;Version;16.0.4135.4;TCP;%d;;" % (
                browser["instance"], SCENARIO["port"])
        body = text.encode()
        self.transport.sendto(b"\x05" + struct.pack("<H", len(body)) + body, address)


def make_certificate(folder):
    cert = os.path.join(folder, "peer.crt")
    key = os.path.join(folder, "peer.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


async def main():
    global SCENARIO
    with open(sys.argv[1], encoding="utf-8") as f:
        SCENARIO = json.load(f)
    if "cert" not in SCENARIO:
        # The runner's own folder, removed with it; a bare run gets a temporary one.
        folder = SCENARIO.get("certFolder") or tempfile.mkdtemp(prefix="tds-peer-")
        SCENARIO["cert"], SCENARIO["key"] = make_certificate(folder)
    address = SCENARIO.get("address", "127.0.0.1")
    server = await asyncio.start_server(handle, address, SCENARIO.get("port", 0))
    SCENARIO["port"] = server.sockets[0].getsockname()[1]
    if "browser" in SCENARIO:
        await asyncio.get_running_loop().create_datagram_endpoint(
            Browser, local_addr=(address, 1434))
    print(json.dumps({"port": SCENARIO["port"], "cert": SCENARIO["cert"]}), flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
