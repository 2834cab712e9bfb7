#!/usr/bin/python3
"""Checks one part of an OP_MSG body, byte for byte, against python3-bson's own encoding.

Usage: mongo_write_bytes.py BODY_BASE64 PATH EXPECTED
PATH is dotted ("updates.0.q"); it may name a document-sequence section ("documents.0").
EXPECTED is a Python expression over SON, ObjectId, Int64 and None, encoded with
bson.encode. Prints "same", or what differs, and exits 1 when it differs.
"""

import base64
import struct
import sys

import bson
from bson import ObjectId  # noqa: F401 (used by EXPECTED)
from bson.codec_options import CodecOptions
from bson.int64 import Int64  # noqa: F401
from bson.raw_bson import RawBSONDocument
from bson.son import SON  # noqa: F401

RAW = CodecOptions(document_class=RawBSONDocument)


def sections(body):
    flags = struct.unpack_from("<I", body, 0)[0]
    end = len(body) - (4 if flags & 1 else 0)
    position = 4
    command = None
    sequences = {}
    while position < end:
        kind = body[position]
        position += 1
        size = struct.unpack_from("<i", body, position)[0]
        if kind == 0:
            command = RawBSONDocument(body[position:position + size], codec_options=RAW)
        else:
            section = body[position + 4:position + size]
            name, _, docs = section.partition(b"\0")
            sequences[name.decode()] = list(bson.decode_all(docs, codec_options=RAW))
        position += size
    return command, sequences


def main():
    body = base64.b64decode(sys.argv[1])
    command, sequences = sections(body)
    parts = sys.argv[2].split(".")
    value = sequences[parts[0]] if parts[0] in sequences else command[parts[0]]
    for part in parts[1:]:
        value = value[int(part)] if isinstance(value, list) else value[part]
    got = value.raw
    want = bson.encode(eval(sys.argv[3]))
    if got == want:
        print("same")
        return 0
    print("differ: sent %s (%r), python3-bson %s" % (got.hex(), bson.decode(got), want.hex()))
    return 1


if __name__ == "__main__":
    sys.exit(main())
