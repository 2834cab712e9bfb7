#pragma once

#include <QByteArray>

// Property lists written by hand, byte for byte, for the reader and the importer tests.
namespace velto::fixtures {

inline QByteArray hex(const char* spaced) {
    return QByteArray::fromHex(QByteArray(spaced));
}

// Written by hand from the binary property list format that Apple documents in
// CFBinaryPList.c: "bplist00", objects, a table of object offsets, and a 32-byte trailer
// (offset size, reference size, object count, top object, offset-table position).
// A TablePlus-like list: two dictionaries that share the key objects "Driver" and
// "ConnectionName", a string longer than 14 characters (count in a following integer),
// 1- and 2-byte integers, true, and a UTF-16 string.
inline const QByteArray binaryConnections =
    hex("62 70 6C 69 73 74 30 30"                                  // bplist00
        "A2 01 02"                                                 // 0 @08: array [1, 2]
        "D9 03 05 07 09 0B 0D 0F 11 13 04 06 08 0A 0C 0E 10 12 14" // 1 @0B: dict, 9 pairs
        "D3 03 16 05 15 17 18"                                     // 2 @1E: dict, 3 pairs
        "56 44 72 69 76 65 72"                                     // 3 @25: "Driver"
        "5A 50 6F 73 74 67 72 65 53 51 4C"                         // 4 @2C: "PostgreSQL"
        "5E 43 6F 6E 6E 65 63 74 69 6F 6E 4E 61 6D 65"             // 5 @37: "ConnectionName"
        "57 52 65 70 6F 72 74 73"                                  // 6 @46: "Reports"
        "5C 44 61 74 61 62 61 73 65 48 6F 73 74"                   // 7 @4E: "DatabaseHost"
        "5F 10 15 72 65 70 6F 72 74 69 6E 67 2E 65 78 61 6D 70 6C 65 2E 63 6F 6D" // 8 @5B: 21 chars
        "5C 44 61 74 61 62 61 73 65 50 6F 72 74"    // 9 @73: "DatabasePort"
        "11 15 39"                                  // 10 @80: 5433
        "57 74 4C 53 4D 6F 64 65"                   // 11 @83: "tLSMode"
        "10 04"                                     // 12 @8B: 4
        "59 69 73 4F 76 65 72 53 53 48"             // 13 @8D: "isOverSSH"
        "09"                                        // 14 @97: true
        "5D 53 65 72 76 65 72 41 64 64 72 65 73 73" // 15 @98: "ServerAddress"
        "57 62 61 73 74 69 6F 6E"                   // 16 @A6: "bastion"
        "5A 53 65 72 76 65 72 50 6F 72 74"          // 17 @AE: "ServerPort"
        "11 08 AE"                                  // 18 @B9: 2222
        "5A 53 65 72 76 65 72 55 73 65 72"          // 19 @BC: "ServerUser"
        "53 6F 70 73"                               // 20 @C7: "ops"
        "56 53 51 4C 69 74 65"                      // 21 @CB: "SQLite"
        "5C 44 61 74 61 62 61 73 65 50 61 74 68"    // 22 @D2: "DatabasePath"
        "5D 7E 2F 64 61 74 61 2F 61 70 70 2E 64 62" // 23 @DF: "~/data/app.db"
        "64 00 43 00 61 00 66 00 E9"                // 24 @ED: "Café" in UTF-16
        "08 0B 1E 25 2C 37 46 4E 5B 73 80 83 8B 8D 97 98 A6 AE B9 BC C7 CB D2 DF ED" // @F6
        "00 00 00 00 00 00 01 01"   // sizes: offsets 1, refs 1
        "00 00 00 00 00 00 00 19"   // 25 objects
        "00 00 00 00 00 00 00 00"   // top object 0
        "00 00 00 00 00 00 00 F6"); // offset table at 246

// The same format: a dictionary of a real, a date, data and an 8-byte negative integer.
inline const QByteArray binaryScalars =
    hex("62 70 6C 69 73 74 30 30"
        "D4 01 02 03 04 05 06 07 08" // 0 @08: dict, 4 pairs
        "51 72 51 64 51 62 51 6E"    // 1-4 @11..@17: "r" "d" "b" "n"
        "23 3F F8 00 00 00 00 00 00" // 5 @19: 1.5
        "33 40 F5 18 00 00 00 00 00" // 6 @22: date, 86400 s after 2001-01-01
        "43 01 02 FF"                // 7 @2B: data 01 02 FF
        "13 FF FF FF FF FF FF FF FF" // 8 @2F: -1
        "08 11 13 15 17 19 22 2B 2F" // @38
        "00 00 00 00 00 00 01 01 00 00 00 00 00 00 00 09"
        "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 38");

} // namespace velto::fixtures
