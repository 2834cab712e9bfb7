#!/usr/bin/env python3
"""The TDS peer of the tests (MSSQLClient/tests/tds_peer.py) with one more batch for the
benchmark: a text containing "BENCH ROWS" is answered with ROWS rows of four columns
(int id, nvarchar name, int n, bit flag), built once per row count and packet size and
then written as one block, so that serving a run costs the peer one socket write.

Usage: peer.py SCENARIO.json ROWS (prints {"port": N} once the rows are built).
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "MSSQLClient", "tests"))
import tds_peer as tds  # noqa: E402

ROWS = int(sys.argv[2])
BODY = None
PACKETS = {}
plain_answer = tds.Session.answer


def body():
    columns = [tds.col_int("id"), tds.col_nvarchar("name", 50), tds.col_int("n"),
               tds.col_bit("flag")]
    parts = [tds.colmetadata(columns)]
    for i in range(ROWS):
        parts.append(b"\xD1" + tds.val_int(i + 1) + tds.val_nvarchar("row %d" % (i + 1)) +
                     tds.val_int(i * 7) + tds.val_bit(i % 2))
    parts.append(tds.done(0x10, 0xC1, ROWS))
    return b"".join(parts)


async def answer(self, text):
    if "BENCH ROWS" not in text.upper():
        await plain_answer(self, text)
        return
    if self.packet_size not in PACKETS:
        PACKETS[self.packet_size] = tds.packets(0x04, BODY, self.packet_size)
    await self.channel.write(PACKETS[self.packet_size])


tds.Session.answer = answer
BODY = body()
PACKETS[4096] = tds.packets(0x04, BODY, 4096)
tds.asyncio.run(tds.main())
