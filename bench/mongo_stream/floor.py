#!/usr/bin/python3
"""The floors: pymongo (Debian's 3.11, pure Python: no C extension on this system) reading
every document of bench.rows from the peer with a plain find() and its own batching.
  dict: each document decoded into a dict, as a pymongo program reads;
  raw:  each document left as its bytes (RawBSONDocument): only the replies and their
        batches are split, no field is decoded.

Usage: floor.py PORT ROWS dict|raw
"""

import sys

import pymongo
from bson.codec_options import CodecOptions
from bson.raw_bson import RawBSONDocument

client = pymongo.MongoClient("127.0.0.1", int(sys.argv[1]), connect=True,
                             serverSelectionTimeoutMS=5000)
rows = client.bench.rows
if sys.argv[3] == "raw":
    rows = rows.with_options(codec_options=CodecOptions(document_class=RawBSONDocument))
seen = 0
for _ in rows.find():
    seen += 1
client.close()
sys.exit(0 if seen == int(sys.argv[2]) else 2)
