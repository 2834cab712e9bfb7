#!/usr/bin/python3
"""A scripted MongoDB peer for the client's tests, written from the public MongoDB wire
protocol documents: OP_MSG (body and document-sequence sections), the legacy OP_QUERY /
OP_REPLY pair that older drivers use for their first handshake, SCRAM-SHA-1 and
SCRAM-SHA-256 server side (RFC 5802, RFC 7677, MongoDB's MD5 password digest), and the
replies of hello/isMaster, buildInfo, find/aggregate/getMore/killCursors, insert, update,
delete, currentOp/killOp, listDatabases/listCollections/listIndexes and writeErrors.

Debian's python3-pymongo signs in to it and reads a find (MongoPeerTest), which is what
shows that it speaks real OP_MSG and SCRAM.

Usage: mongo_peer.py SCENARIO.json (Extended JSON, read with bson.json_util). Prints
{"ports": [...]} (one per member) once listening; appends one JSON line per received
command to the scenario's "log" file, with the OP_MSG body as sent ("wire", Base64).

Scenario keys: "members" (list; each may hold "hello" fields merged into the reply, with
"{port0}", "{port1}", ... replaced in texts, "rejectHello", "version" or "noVersion",
"tls"), "users" ({name: password}), "iterations", "badServerSignature",
"serverFinalExtra", "noEmptyExchangeSkip", "collections" ({"db.coll": count or [docs]}),
"extraFieldAfter" (index after which documents of generated collections carry a field
"late"), "batchSize" (getMore batch, default 101), "databases" (listDatabases entries),
"failListDatabases", "failListCollections" (database names), "options" ({"db.coll":
options document of listCollections; collections named view_* are views}), "indexes" ({"db.coll":
[index documents]}; inserts honour those with "unique"), "replies" ({command name: reply
document}, used as given), "slow" (collection names whose find waits until killOp), "ops" (extra currentOp entries),
"oversize" (command names answered with a header past 48 MB), "applyWrites" (update and
delete act on the first document their filter matches, with $set and $unset, and count
what they matched; without it they count one per statement whatever the filter).

find and aggregate apply the filters, sorts, skips and limits of the table tab's pages
(equality, $in/$nin/$ne, comparisons, regular expressions and $regex, $not, $and/$or/$nor over dotted
paths; $match, $sort, $skip, $limit and $addFields with $type). Each logged command
carries "bytes": the hexadecimal of its body section as received.
"""

import base64
import hashlib
import hmac
import json
import os
import socket
import ssl
import struct
import sys
import re
import threading
import unicodedata

import bson
from bson import json_util
from bson.binary import Binary
from bson.int64 import Int64
from bson.objectid import ObjectId
from bson.regex import Regex
from bson.son import SON

SCENARIO = {}
LOCK = threading.Lock()
CURSORS = {}
NEXT_CURSOR = [1000]
OPS = {}
NEXT_OP = [1]
NEXT_CONNECTION = [1]
STORE = {}
PORTS = []


def log(**event):
    path = SCENARIO.get("log")
    if path:
        with LOCK, open(path, "a", encoding="utf-8") as f:
            f.write(json.dumps(event, default=str) + "\n")


def relaxed(doc):
    return json.loads(json_util.dumps(doc, json_options=json_util.RELAXED_JSON_OPTIONS))


def error(message, code, code_name):
    return SON([("ok", 0.0), ("errmsg", message), ("code", code), ("codeName", code_name)])


def substitute(value):
    if isinstance(value, str):
        for i, port in enumerate(PORTS):
            value = value.replace("{port%d}" % i, str(port))
        return value
    if isinstance(value, dict):
        return SON((k, substitute(v)) for k, v in value.items())
    if isinstance(value, list):
        return [substitute(v) for v in value]
    return value


def generated(count, name):
    extra_after = SCENARIO.get("extraFieldAfter")
    docs = []
    for i in range(count):
        doc = SON([("_id", i + 1), ("n", i), ("name", "%s %d" % (name, i + 1))])
        if extra_after is not None and i >= extra_after:
            doc["late"] = True
        docs.append(doc)
    return docs


def collection(ns):
    with LOCK:
        if ns not in STORE:
            value = SCENARIO.get("collections", {}).get(ns, [])
            STORE[ns] = generated(value, ns) if isinstance(value, int) else list(value)
        return STORE[ns]


# ---- find filters, sort and added fields: the subset the table tab sends ----

MISSING = object()


def at_path(doc, path):
    value = doc
    for part in path.split("."):
        if isinstance(value, dict) and part in value:
            value = value[part]
        else:
            return MISSING
    return value


def set_path(doc, path, value):
    parts = path.split(".")
    for part in parts[:-1]:
        doc = doc.setdefault(part, SON())
    doc[parts[-1]] = value


def unset_path(doc, path):
    parts = path.split(".")
    for part in parts[:-1]:
        if not isinstance(doc, dict) or part not in doc:
            return
        doc = doc[part]
    if isinstance(doc, dict):
        doc.pop(parts[-1], None)


def duplicate_on_unique_index(ns, docs, doc):
    # The scenario's unique indexes (never _id_, which the insert checks itself): the first
    # one on which a stored document has the same values as `doc`.
    for index in SCENARIO.get("indexes", {}).get(ns, []):
        if not index.get("unique"):
            continue
        keys = list(index["key"])
        if any(all(equal(at_path(d, k), at_path(doc, k)) for k in keys) for d in docs):
            return index
    return None


def type_name(value):
    if isinstance(value, bool):
        return "bool"
    if isinstance(value, Int64):
        return "long"
    if isinstance(value, int):
        return "int" if -2**31 <= value < 2**31 else "long"
    if isinstance(value, float):
        return "double"
    if isinstance(value, str):
        return "string"
    if isinstance(value, ObjectId):
        return "objectId"
    if isinstance(value, dict):
        return "object"
    if isinstance(value, list):
        return "array"
    if value is None:
        return "null"
    return type(value).__name__


def rank(value):
    # A few of the server's type brackets: null, numbers, strings, objects, object ids.
    if value is MISSING or value is None:
        return 0
    if isinstance(value, bool):
        return 5
    if isinstance(value, (int, float)):
        return 1
    if isinstance(value, str):
        return 2
    if isinstance(value, ObjectId):
        return 4
    return 3


def equal(a, b):
    if isinstance(b, Regex):
        return isinstance(a, str) and regex_matches(b, a)
    if b is None:
        return a is MISSING or a is None
    if a is MISSING or rank(a) != rank(b):
        return False
    return a == b


def regex_matches(pattern, text):
    flags = re.IGNORECASE if pattern.flags & re.IGNORECASE else 0
    return re.search(pattern.pattern, text, flags) is not None


def compare(a, b, op):
    if a is MISSING or rank(a) != rank(b) or rank(a) == 0:
        return False
    return {"$gt": a > b, "$gte": a >= b, "$lt": a < b, "$lte": a <= b}[op]


def condition(value, wanted):
    if isinstance(wanted, dict) and wanted and all(k.startswith("$") for k in wanted):
        for op, arg in wanted.items():
            if op == "$eq" and not equal(value, arg):
                return False
            if op == "$ne" and equal(value, arg):
                return False
            if op == "$in" and not any(equal(value, v) for v in arg):
                return False
            if op == "$nin" and any(equal(value, v) for v in arg):
                return False
            if op in ("$gt", "$gte", "$lt", "$lte") and not compare(value, arg, op):
                return False
            if op == "$not" and condition(value, arg):
                return False
            if op == "$exists" and (value is not MISSING) != bool(arg):
                return False
            if op == "$regex":
                pattern = arg if isinstance(arg, Regex) else Regex(arg, wanted.get("$options", ""))
                if not equal(value, pattern):
                    return False
        return True
    return equal(value, wanted)


def matches(doc, query):
    for key, wanted in query.items():
        if key == "$and" and not all(matches(doc, q) for q in wanted):
            return False
        if key == "$or" and not any(matches(doc, q) for q in wanted):
            return False
        if key == "$nor" and any(matches(doc, q) for q in wanted):
            return False
        if not key.startswith("$") and not condition(at_path(doc, key), wanted):
            return False
    return True


def sorted_by(docs, sort):
    out = list(docs)
    for key, direction in reversed(list(sort.items())):
        def sort_key(d, key=key):
            value = at_path(d, key)
            return (rank(value), value if rank(value) in (1, 2, 4) else 0)
        out.sort(key=sort_key, reverse=int(direction) < 0)
    return out


def added_fields(doc, fields):
    out = SON(doc)
    for name, wanted in fields.items():
        if isinstance(wanted, dict) and "$type" in wanted:
            out[name] = type_name(at_path(doc, wanted["$type"].lstrip("$")))
        else:
            out[name] = wanted
    return out


def databases():
    names = {}
    for ns in SCENARIO.get("collections", {}):
        names.setdefault(ns.split(".", 1)[0], []).append(ns.split(".", 1)[1])
    return names


class Conversation:
    def __init__(self, mechanism, user, password, client_nonce, first_bare):
        self.mechanism = mechanism
        self.user = user
        self.password = password
        self.hash = hashlib.sha256 if mechanism == "SCRAM-SHA-256" else hashlib.sha1
        self.client_nonce = client_nonce
        self.first_bare = first_bare
        self.nonce = client_nonce + base64.b64encode(os.urandom(18)).decode()
        self.salt = os.urandom(16)
        self.iterations = SCENARIO.get("iterations", 4096)
        self.server_first = "r=%s,s=%s,i=%d" % (
            self.nonce, base64.b64encode(self.salt).decode(), self.iterations)
        self.proved = False

    def salted(self):
        if self.mechanism == "SCRAM-SHA-1":
            text = hashlib.md5(("%s:mongo:%s" % (self.user, self.password)).encode()).hexdigest()
        else:
            text = unicodedata.normalize("NFKC", self.password)
        return hashlib.pbkdf2_hmac(self.hash().name, text.encode(), self.salt, self.iterations)

    def finish(self, client_final):
        without_proof, _, proof = client_final.rpartition(",p=")
        attributes = dict(p.split("=", 1) for p in without_proof.split(",") if "=" in p)
        if attributes.get("r") != self.nonce or attributes.get("c") != "biws":
            return None
        salted = self.salted()
        client_key = hmac.new(salted, b"Client Key", self.hash).digest()
        stored_key = self.hash(client_key).digest()
        auth_message = ",".join([self.first_bare, self.server_first, without_proof]).encode()
        signature = hmac.new(stored_key, auth_message, self.hash).digest()
        expected = bytes(a ^ b for a, b in zip(client_key, signature))
        if base64.b64decode(proof) != expected:
            return None
        server_key = hmac.new(salted, b"Server Key", self.hash).digest()
        server_signature = hmac.new(server_key, auth_message, self.hash).digest()
        if SCENARIO.get("badServerSignature"):
            server_signature = bytes(len(server_signature))
        self.proved = True
        return "v=" + base64.b64encode(server_signature).decode() + SCENARIO.get(
            "serverFinalExtra", "")


class Connection:
    def __init__(self, sock, member_index):
        self.sock = sock
        self.member_index = member_index
        self.member = SCENARIO.get("members", [{}])[member_index]
        with LOCK:
            self.id = NEXT_CONNECTION[0]
            NEXT_CONNECTION[0] += 1
        self.conversation = None
        self.last_body = ""
        self.signed_in = not SCENARIO.get("users")

    def read_exactly(self, count):
        data = b""
        while len(data) < count:
            piece = self.sock.recv(count - len(data))
            if not piece:
                raise EOFError
            data += piece
        return data

    def serve(self):
        try:
            while True:
                header = self.read_exactly(16)
                length, request_id, _, opcode = struct.unpack("<iiii", header)
                if length < 16 or length > 48_000_000 or opcode not in (2013, 2004):
                    return
                body = self.read_exactly(length - 16)
                if opcode == 2013:
                    self.wire = body
                    command, more_to_come, self.last_body = self.parse_msg(body)
                    reply = self.answer(command, request_id)
                    if next(iter(command)) in SCENARIO.get("oversize", []):
                        # A header that claims more than the 48 MB a server may send.
                        self.sock.sendall(struct.pack("<iiii", 49_000_016, 0, request_id, 2013))
                        return
                    if not more_to_come and reply is not None:
                        self.send_msg(reply, request_id)
                elif opcode == 2004:
                    self.wire = b""
                    command = self.parse_query(body)
                    self.last_body = ""
                    reply = self.answer(command, request_id)
                    self.send_reply(reply, request_id)
                else:
                    return
        except (EOFError, ConnectionError, OSError, ssl.SSLError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass

    @staticmethod
    def parse_msg(body):
        flags = struct.unpack_from("<I", body, 0)[0]
        end = len(body) - (4 if flags & 1 else 0)
        position = 4
        command = None
        body_hex = ""
        sequences = {}
        while position < end:
            kind = body[position]
            position += 1
            size = struct.unpack_from("<i", body, position)[0]
            if kind == 0:
                command = bson.decode(body[position:position + size], codec_options=OPTIONS)
                body_hex = body[position:position + size].hex()
            else:
                section = body[position + 4:position + size]
                name, _, docs = section.partition(b"\0")
                sequences[name.decode()] = list(bson.decode_all(docs, codec_options=OPTIONS))
            position += size
        for name, docs in sequences.items():
            command[name] = docs
        return command, bool(flags & 2), body_hex

    @staticmethod
    def parse_query(body):
        position = 4
        end = body.index(b"\0", position)
        collection_name = body[position:end].decode()
        position = end + 1 + 8
        size = struct.unpack_from("<i", body, position)[0]
        command = bson.decode(body[position:position + size], codec_options=OPTIONS)
        if "$query" in command:
            command = command["$query"]
        command["$db"] = collection_name.split(".", 1)[0]
        return command

    def send_msg(self, reply, response_to):
        payload = struct.pack("<I", 0) + b"\0" + bson.encode(reply)
        self.sock.sendall(struct.pack("<iiii", 16 + len(payload), 0, response_to, 2013) + payload)

    def send_reply(self, reply, response_to):
        document = bson.encode(reply)
        payload = struct.pack("<iqii", 8, 0, 0, 1) + document
        self.sock.sendall(struct.pack("<iiii", 16 + len(payload), 0, response_to, 1) + payload)

    def answer(self, command, request_id):
        name = next(iter(command))
        db = command.get("$db", "")
        log(event="command", member=self.member_index, connection=self.id, db=db,
            command=name, requestID=request_id, keys=list(command.keys()), body=relaxed(command),
            bytes=self.last_body,
            wire=base64.b64encode(getattr(self, "wire", b"")).decode())
        replies = SCENARIO.get("replies", {})
        if name in replies:
            return replies[name]
        handler = getattr(self, "do_" + name.lower(), None)
        if handler is None:
            return error("no such command: '%s'" % name, 59, "CommandNotFound")
        open_commands = ("hello", "ismaster", "saslstart", "saslcontinue", "ping", "buildinfo")
        if not self.signed_in and name.lower() not in open_commands:
            return error("command %s requires authentication" % name, 13, "Unauthorized")
        return handler(command, db)

    # ---- handshake and sign-in ----

    def handshake(self, command):
        reply = SON([("ismaster", True), ("maxBsonObjectSize", 16 * 1024 * 1024),
                     ("maxMessageSizeBytes", 48_000_000), ("maxWriteBatchSize", 100000),
                     ("localTime", None), ("connectionId", self.id),
                     ("minWireVersion", 0), ("maxWireVersion", 17), ("readOnly", False)])
        if "hello" in command:
            reply["isWritablePrimary"] = True
        for key, value in substitute(self.member.get("hello", {})).items():
            reply[key] = value
            if key == "isWritablePrimary" and "ismaster" not in self.member.get("hello", {}):
                reply["ismaster"] = value
        if "saslSupportedMechs" in command:
            user = command["saslSupportedMechs"].split(".", 1)[-1]
            if user in SCENARIO.get("users", {}):
                reply["saslSupportedMechs"] = SCENARIO.get(
                    "mechanisms", ["SCRAM-SHA-1", "SCRAM-SHA-256"])
        reply.pop("localTime")
        reply["ok"] = 1.0
        return reply

    def do_hello(self, command, db):
        if self.member.get("rejectHello"):
            return error("no such command: 'hello'", 59, "CommandNotFound")
        return self.handshake(command)

    def do_ismaster(self, command, db):
        return self.handshake(command)

    def do_saslstart(self, command, db):
        mechanism = command.get("mechanism")
        if mechanism not in ("SCRAM-SHA-1", "SCRAM-SHA-256"):
            return error("Received authentication for mechanism %s which is not enabled"
                         % mechanism, 334, "MechanismUnavailable")
        first = bytes(command["payload"]).decode()
        if not first.startswith("n,,"):
            return error("Authentication failed.", 18, "AuthenticationFailed")
        bare = first[3:]
        attributes = dict(p.split("=", 1) for p in bare.split(",") if "=" in p)
        user = attributes.get("n", "").replace("=2C", ",").replace("=3D", "=")
        users = SCENARIO.get("users", {})
        password = users.get(user, "\0no such user")
        self.conversation = Conversation(mechanism, user, password, attributes.get("r", ""), bare)
        self.conversation.skip = bool((command.get("options") or {}).get("skipEmptyExchange"))
        return SON([("conversationId", 1), ("done", False),
                    ("payload", Binary(self.conversation.server_first.encode())), ("ok", 1.0)])

    def do_saslcontinue(self, command, db):
        conversation = self.conversation
        if conversation is None:
            return error("No SASL session state found", 17, "ProtocolError")
        if conversation.proved:
            self.signed_in = True
            return SON([("conversationId", 1), ("done", True), ("payload", Binary(b"")),
                        ("ok", 1.0)])
        final = conversation.finish(bytes(command["payload"]).decode())
        if final is None or conversation.user not in SCENARIO.get("users", {}):
            return error("Authentication failed.", 18, "AuthenticationFailed")
        done = conversation.skip and not SCENARIO.get("noEmptyExchangeSkip")
        if done:
            self.signed_in = True
        return SON([("conversationId", 1), ("done", done), ("payload", Binary(final.encode())),
                    ("ok", 1.0)])

    # ---- server facts ----

    def do_buildinfo(self, command, db):
        reply = SON()
        if not self.member.get("noVersion"):
            reply["version"] = self.member.get("version", "7.0.12")
        reply["versionArray"] = [7, 0, 12, 0]
        reply["ok"] = 1.0
        return reply

    def do_ping(self, command, db):
        return SON([("ok", 1.0)])

    def do_endsessions(self, command, db):
        return SON([("ok", 1.0)])

    # ---- cursors ----

    def open_cursor(self, ns, docs, first_size):
        first, rest = docs[:first_size], docs[first_size:]
        cursor_id = 0
        if rest:
            with LOCK:
                cursor_id = NEXT_CURSOR[0]
                NEXT_CURSOR[0] += 1
                CURSORS[cursor_id] = (ns, rest)
        return SON([("cursor", SON([("firstBatch", first), ("id", Int64(cursor_id)),
                                    ("ns", ns)])), ("ok", 1.0)])

    def wait_if_slow(self, name):
        if name not in SCENARIO.get("slow", []):
            return None
        event = threading.Event()
        with LOCK:
            opid = NEXT_OP[0]
            NEXT_OP[0] += 1
            OPS[opid] = (self.id, event)
        killed = event.wait(20)
        with LOCK:
            OPS.pop(opid, None)
        if killed:
            return error("operation was interrupted", 11601, "Interrupted")
        return None

    def do_find(self, command, db):
        name = command["find"]
        interrupted = self.wait_if_slow(name)
        if interrupted:
            return interrupted
        ns = "%s.%s" % (db, name)
        docs = collection(ns)
        if command.get("filter"):
            docs = [d for d in docs if matches(d, command["filter"])]
        if command.get("sort"):
            docs = sorted_by(docs, command["sort"])
        if command.get("skip"):
            docs = docs[int(command["skip"]):]
        if "limit" in command and command["limit"]:
            docs = docs[:abs(int(command["limit"]))]
        return self.open_cursor(ns, docs, int(command.get("batchSize", 101)))

    def do_aggregate(self, command, db):
        name = command["aggregate"]
        ns = "%s.%s" % (db, name)
        docs = collection(ns)
        for stage in command.get("pipeline", []):
            if "$group" in stage:
                docs = [SON([("_id", 1), ("n", len(docs))])] if docs else []
            elif "$count" in stage:
                docs = [SON([(stage["$count"], len(docs))])] if docs else []
            elif "$match" in stage:
                docs = [d for d in docs if matches(d, stage["$match"])]
            elif "$sort" in stage:
                docs = sorted_by(docs, stage["$sort"])
            elif "$skip" in stage:
                docs = docs[int(stage["$skip"]):]
            elif "$addFields" in stage:
                docs = [added_fields(d, stage["$addFields"]) for d in docs]
            elif "$limit" in stage:
                docs = docs[:int(stage["$limit"])]
        size = int((command.get("cursor") or {}).get("batchSize", 101))
        return self.open_cursor(ns, docs, size)

    def do_getmore(self, command, db):
        cursor_id = int(command["getMore"])
        size = SCENARIO.get("batchSize", 101)
        with LOCK:
            entry = CURSORS.get(cursor_id)
            if entry is None:
                return error("cursor id %d not found" % cursor_id, 43, "CursorNotFound")
            ns, rest = entry
            batch, rest = rest[:size], rest[size:]
            if rest:
                CURSORS[cursor_id] = (ns, rest)
            else:
                CURSORS.pop(cursor_id)
        return SON([("cursor", SON([("nextBatch", batch), ("id", Int64(cursor_id if rest else 0)),
                                    ("ns", ns)])), ("ok", 1.0)])

    def do_killcursors(self, command, db):
        killed = []
        with LOCK:
            for cursor_id in command.get("cursors", []):
                if CURSORS.pop(int(cursor_id), None) is not None:
                    killed.append(cursor_id)
        return SON([("cursorsKilled", killed), ("cursorsNotFound", []), ("ok", 1.0)])

    # ---- writes ----

    def do_insert(self, command, db):
        ns = "%s.%s" % (db, command["insert"])
        docs = collection(ns)
        errors = []
        n = 0
        with LOCK:
            for index, doc in enumerate(command.get("documents", [])):
                if any(d.get("_id") == doc.get("_id") for d in docs):
                    errors.append(SON([
                        ("index", index), ("code", 11000),
                        ("keyPattern", {"_id": 1}), ("keyValue", {"_id": doc.get("_id")}),
                        ("errmsg", "E11000 duplicate key error collection: %s index: _id_ dup "
                                   "key: { _id: %s }" % (ns, json_util.dumps(doc.get("_id"))))]))
                    if command.get("ordered", True):
                        break
                    continue
                taken = duplicate_on_unique_index(ns, docs, doc)
                if taken:
                    errors.append(SON([
                        ("index", index), ("code", 11000),
                        ("keyPattern", taken["key"]),
                        ("keyValue", SON((k, at_path(doc, k)) for k in taken["key"])),
                        ("errmsg", "E11000 duplicate key error collection: %s index: %s dup "
                                   "key: %s" % (ns, taken["name"], json_util.dumps(
                                       SON((k, at_path(doc, k)) for k in taken["key"]))))]))
                    if command.get("ordered", True):
                        break
                    continue
                docs.append(doc)
                n += 1
        reply = SON([("n", n)])
        if errors:
            reply["writeErrors"] = errors
        reply["ok"] = 1.0
        return reply

    def do_count(self, command, db):
        return SON([("n", len(collection("%s.%s" % (db, command["count"])))), ("ok", 1.0)])

    def do_update(self, command, db):
        docs = collection("%s.%s" % (db, command["update"]))
        if not SCENARIO.get("applyWrites"):
            return SON([("n", min(len(docs), len(command.get("updates", [])))),
                        ("nModified", 0), ("ok", 1.0)])
        n = 0
        modified = 0
        with LOCK:
            for update in command.get("updates", []):
                found = next((d for d in docs if matches(d, update.get("q", {}))), None)
                if found is None:
                    continue
                n += 1
                before = SON(found)
                for key, value in (update.get("u", {}).get("$set") or {}).items():
                    set_path(found, key, value)
                for key in (update.get("u", {}).get("$unset") or {}):
                    unset_path(found, key)
                modified += 0 if bson.encode(before) == bson.encode(found) else 1
        return SON([("n", n), ("nModified", modified), ("ok", 1.0)])

    def do_delete(self, command, db):
        docs = collection("%s.%s" % (db, command["delete"]))
        if not SCENARIO.get("applyWrites"):
            return SON([("n", min(len(docs), len(command.get("deletes", [])))), ("ok", 1.0)])
        n = 0
        with LOCK:
            for delete in command.get("deletes", []):
                found = next((d for d in docs if matches(d, delete.get("q", {}))), None)
                if found is not None:
                    docs.remove(found)
                    n += 1
        return SON([("n", n), ("ok", 1.0)])

    # ---- operations ----

    def do_currentop(self, command, db):
        with LOCK:
            inprog = [SON([("opid", opid), ("connectionId", connection), ("active", True)])
                      for opid, (connection, _) in OPS.items()]
        inprog.extend(SCENARIO.get("ops", []))
        return SON([("inprog", inprog), ("ok", 1.0)])

    def do_killop(self, command, db):
        with LOCK:
            entry = OPS.get(command.get("op"))
        if entry:
            entry[1].set()
        return SON([("info", "attempting to kill op"), ("ok", 1.0)])

    # ---- catalog ----

    def do_listdatabases(self, command, db):
        if SCENARIO.get("failListDatabases"):
            return error("not authorized on admin to execute command { listDatabases: 1 }", 13,
                         "Unauthorized")
        entries = SCENARIO.get("databases")
        if entries is None:
            entries = [SON([("name", name), ("sizeOnDisk", 8192), ("empty", False)])
                       for name in sorted(databases())]
        if command.get("nameOnly"):
            entries = [SON([("name", e["name"])]) for e in entries]
        return SON([("databases", entries), ("totalSize", 0), ("ok", 1.0)])

    def do_listcollections(self, command, db):
        if db in SCENARIO.get("failListCollections", []):
            return error("not authorized on %s to execute command { listCollections: 1 }" % db,
                         13, "Unauthorized")
        names = sorted(databases().get(db, []))
        options = SCENARIO.get("options", {})
        docs = [SON([("name", name), ("type", "view" if name.startswith("view_") else
                                      "collection"),
                     ("options", options.get("%s.%s" % (db, name), SON())),
                     ("info", SON([("readOnly", name.startswith("view_"))]))])
                for name in names]
        return self.open_cursor("%s.$cmd.listCollections" % db, docs, 101)

    def do_listindexes(self, command, db):
        ns = "%s.%s" % (db, command["listIndexes"])
        indexes = [SON([("v", 2), ("key", SON([("_id", 1)])), ("name", "_id_")])]
        indexes.extend(SCENARIO.get("indexes", {}).get(ns, []))
        return self.open_cursor(ns, indexes, 101)


OPTIONS = bson.codec_options.CodecOptions(document_class=SON)


def listen(index, member):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    return server


def accept_loop(server, index):
    member = SCENARIO.get("members", [{}])[index]
    context = None
    if member.get("tls"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(member["tls"]["cert"], member["tls"]["key"])
    while True:
        sock, _ = server.accept()
        if context is not None:
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                sock.close()
                continue
        connection = Connection(sock, index)
        threading.Thread(target=connection.serve, daemon=True).start()


def main():
    global SCENARIO
    with open(sys.argv[1], encoding="utf-8") as f:
        SCENARIO = json_util.loads(f.read(), json_options=json_util.JSONOptions(
            document_class=SON))
    members = SCENARIO.get("members") or [{}]
    SCENARIO["members"] = members
    servers = [listen(i, m) for i, m in enumerate(members)]
    PORTS.extend(s.getsockname()[1] for s in servers)
    for i, server in enumerate(servers):
        threading.Thread(target=accept_loop, args=(server, i), daemon=True).start()
    print(json.dumps({"ports": PORTS}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
