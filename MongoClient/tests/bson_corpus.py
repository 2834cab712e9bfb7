#!/usr/bin/python3
"""Independent BSON bytes for the codec tests, made with Debian's python3-bson.

  bson_corpus.py generate   prints "name hex" for every corpus document
  bson_corpus.py decimals   prints "text bid-hex str" for decimal texts
  bson_corpus.py decode     reads "name hex" lines, prints "name hex" of each document
                            decoded and encoded again, or "name =description" for
                            the deprecated types that this library decodes but cannot write
"""
import struct
import sys
import uuid
from datetime import datetime, timezone

import bson
from bson.binary import Binary
from bson.binary import UuidRepresentation
from bson.code import Code
from bson.codec_options import CodecOptions
from bson.dbref import DBRef
from bson.decimal128 import Decimal128
from bson.int64 import Int64
from bson.max_key import MaxKey
from bson.min_key import MinKey
from bson.objectid import ObjectId
from bson.regex import Regex
from bson.timestamp import Timestamp

OID = ObjectId("507f1f77bcf86cd799439011")
UUID_BYTES = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff").bytes


def doc(value):
    return bson.encode({"v": value})


def raw_element(type_byte, value_bytes):
    """A one-field document {"v": …} for types the library cannot encode."""
    body = bytes([type_byte]) + b"v\x00" + value_bytes + b"\x00"
    return struct.pack("<i", len(body) + 4) + body


def bson_string(text):
    data = text.encode("utf-8")
    return struct.pack("<i", len(data) + 1) + data + b"\x00"


CORPUS = {
    "double": doc(1.5),
    "double negative zero": doc(-0.0),
    "double infinity": doc(float("-inf")),
    "double nan": doc(float("nan")),
    "string": doc("h\u00e9llo \u20ac\U0001d11e"),
    "string with nul": doc("a\x00b"),
    "document": doc({"a": 1, "cl\u00e9": {"c": "d"}}),
    "empty document": bson.encode({}),
    "array": doc([1, "two", [3.0], {}]),
    "binary 0": doc(Binary(b"\x01\x02\x03", 0)),
    "binary 1 function": doc(Binary(b"f()", 1)),
    "binary 2 old": doc(Binary(b"abc", 2)),
    "binary 3 old uuid": doc(Binary(UUID_BYTES, 3)),
    "binary 4 uuid": doc(Binary(UUID_BYTES, 4)),
    "binary 5 md5": doc(Binary(b"\x00" * 16, 5)),
    "binary 6 encrypted": doc(Binary(b"\xff\xfe", 6)),
    "binary 7 column": doc(Binary(b"", 7)),
    "binary 128 user": doc(Binary(b"\x80", 128)),
    "undefined": raw_element(0x06, b""),
    "objectid": doc(OID),
    "bool true": doc(True),
    "bool false": doc(False),
    "date": doc(datetime(2024, 1, 31, 9, 5, 0, 250000, tzinfo=timezone.utc)),
    "date before 1970": doc(datetime(1969, 12, 31, 23, 59, 59, 0, tzinfo=timezone.utc)),
    "date in year 1": doc(datetime(1, 1, 1, tzinfo=timezone.utc)),
    "date at the end of 9999": doc(
        datetime(9999, 12, 31, 23, 59, 59, 999000, tzinfo=timezone.utc)),
    "null": doc(None),
    "regex": doc(Regex("^a/b$", "xsmi")),
    "dbpointer": raw_element(0x0C, bson_string("db.coll") + OID.binary),
    "javascript": doc(Code("function () { return 1; }")),
    "symbol": raw_element(0x0E, bson_string("sym")),
    "javascript with scope": doc(Code("f(x)", {"x": 1})),
    "int32": doc(42),
    "int32 min": doc(-2147483648),
    "timestamp": doc(Timestamp(1700000000, 7)),
    "int64": doc(Int64(42)),
    "int64 max": doc(9223372036854775807),
    "decimal128": doc(Decimal128("1.50")),
    "decimal128 infinity": doc(Decimal128("-Infinity")),
    "decimal128 large": doc(Decimal128("1E+6111")),
    "minkey": doc(MinKey()),
    "maxkey": doc(MaxKey()),
}

DECIMALS = ["0", "-0", "1.50", "0.001234", "123456789012345678901234567890.1234",
            "1E+3", "1.23E-7", "-5.0E+10", "0.000001", "1E-7", "1E-6176", "Infinity",
            "-Infinity", "NaN", "9999999999999999999999999999999999", "12.34"]


def describe(value):
    if value is None:
        return "None"
    if isinstance(value, DBRef):
        return "DBRef(%s, %s)" % (value.collection, value.id)
    if isinstance(value, str):
        return "str(%s)" % value
    return type(value).__name__


def main():
    mode = sys.argv[1]
    if mode == "generate":
        for name, data in CORPUS.items():
            print("%s\t%s" % (name, data.hex()))
    elif mode == "decimals":
        for text in DECIMALS:
            value = Decimal128(text)
            print("%s\t%s\t%s" % (text, value.bid.hex(), str(value)))
    elif mode == "decode":
        for line in sys.stdin:
            name, data = line.rstrip("\n").split("\t")
            raw = bytes.fromhex(data)
            # UUIDs stay Binary values, so neither subtype 3 nor 4 is rewritten.
            options = CodecOptions(uuid_representation=UuidRepresentation.UNSPECIFIED)
            decoded = bson.decode(raw, codec_options=options)
            if name in ("undefined", "dbpointer", "symbol"):
                print("%s\t=%s" % (name, describe(decoded["v"])))
            else:
                print("%s\t%s" % (name, bson.encode(decoded, codec_options=options).hex()))
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
