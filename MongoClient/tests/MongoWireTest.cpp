// OP_MSG framing with exact bytes. The request bytes were written from the published
// OP_MSG layout (header, flagBits, kind-0 section) and checked against python3-bson's
// encoding of the same body.

#include "MongoClient/wire/MongoWire.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <climits>

using namespace velto;

namespace {

// Writes the low byte first whatever the host's byte order, so 21 becomes 15 00 00 00.
QByteArray le32(int32_t value) {
    QByteArray bytes(4, '\0');
    qToLittleEndian<int32_t>(value, bytes.data());
    return bytes;
}

// Builds the 16 header bytes in wire order: length, request ID 7, response-to 1, opcode. The
// length is written as given and never matched to a payload, which lets a row claim any size, even
// a negative one.
QByteArray header(int32_t length, int32_t opCode) {
    return le32(length) + le32(7) + le32(1) + le32(opCode);
}

// The count-and-fill constructor is needed for the kind byte: a plain "\0" literal would read as
// an empty string and the section would start with the document.
QByteArray kindZero(const BSONDocument& document) {
    return QByteArray(1, '\0') + document.encode();
}

// Returns a copy of the PGError that body throws. If nothing is thrown it records a failure and
// returns a default PGError, so the caller's checks still run. Other exception types pass through
// to the test.
PGError lostError(const std::function<void()>& body) {
    try {
        body();
    } catch (const PGError& error) {
        return error;
    }
    ADD_FAILURE() << "no error thrown";
    return {};
}

} // namespace

// The first four bytes are 0x33, or 51: 16 for the header, 4 for the flags, 1 for the kind and
// 0x1e, or 30, for the body. The opcode dd07 is 2013 with its low byte first.
TEST(MongoWire, PingRequestHasTheExactBytes) {
    const BSONDocument command = MongoWire::withDatabase({{"ping", 1}}, "admin");
    const QByteArray expected = QByteArray::fromHex(
        "330000000100000000000000dd07000000000000001e0000001070696e67000100000002246462000600"
        "000061646d696e0000");
    EXPECT_EQ(MongoWire::encodeRequest(command, 1).toHex(), expected.toHex());
}

// An existing $db is overwritten where it stands, not removed and appended. Order matters because
// MongoDB takes the first field as the command name.
TEST(MongoWire, ExistingDatabaseFieldKeepsItsPlace) {
    const BSONDocument command =
        MongoWire::withDatabase({{"find", "c"}, {"$db", "old"}, {"limit", 1}}, "app");
    EXPECT_EQ(command.keys(), QStringList({"find", "$db", "limit"}));
    EXPECT_EQ(*command.value("$db"), BSONValue("app"));
}

// Adding one to INT32_MAX as a signed int is undefined in C++, so the wrap has to be done another
// way. After it the IDs run through the negatives and reach 0 again.
TEST(MongoWire, RequestIDsCountFromOneAndWrap) {
    EXPECT_EQ(MongoWire::nextRequestID(0), 1);
    EXPECT_EQ(MongoWire::nextRequestID(INT32_MAX), INT32_MIN);
    EXPECT_EQ(MongoWire::nextRequestID(-1), 0);
}

// An accepted length comes back less the 16 header bytes already read: 21 leaves 5, for the flags
// and one kind byte. The 48 MB limit is inclusive.
TEST(MongoWire, ReplyHeaderChecks) {
    struct Row {
        const char* name;
        int32_t length;
        int32_t opCode;
        std::optional<int32_t> rest; // absent: refused
        const char* message;
    };
    const Row rows[] = {
        {"smallest reply", 21, 2013, 5, ""},
        {"one byte short", 20, 2013, {}, "The server sent something unexpected"},
        {"OP_REPLY", 100, 1, {}, "The server sent something unexpected"},
        {"negative length", -5, 2013, {}, "The server sent something unexpected"},
        {"exactly 48 MB", MongoWire::kMaxMessageBytes, 2013, MongoWire::kMaxMessageBytes - 16, ""},
        {"one past 48 MB",
         MongoWire::kMaxMessageBytes + 1,
         2013,
         {},
         "The server’s reply is larger than 48 MB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Just the header is built, so the 48 MB rows allocate no such buffer.
        const QByteArray bytes = header(row.length, row.opCode);
        if (row.rest) {
            EXPECT_EQ(MongoWire::replyRestLength(bytes), *row.rest);
        } else {
            const PGError error = lostError([&] { MongoWire::replyRestLength(bytes); });
            EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
            EXPECT_EQ(error.message, QString::fromUtf8(row.message));
        }
    }
}

TEST(MongoWire, ReplySections) {
    const BSONDocument first{{"ok", 1.0}, {"n", 1}};
    const BSONDocument second{{"ok", 1.0}, {"n", 2}};
    const QByteArray flags = le32(0);
    // The explicit size 5 keeps the zero byte that ends the name "docs"; without it the document
    // would run into the name.
    const QByteArray sequenceContent = QByteArray("docs\0", 5) + BSONDocument{{"a", 1}}.encode();
    // The size field counts its own 4 bytes but not the kind byte. Here the content is 5 + 12 = 17
    // bytes, so the field holds 21.
    const QByteArray sequence =
        QByteArray(1, '\1') + le32(4 + sequenceContent.size()) + sequenceContent;

    struct Row {
        const char* name;
        QByteArray rest;
        std::optional<BSONDocument> body;
        const char* message;
    };
    // A size of 0 is less than the field itself, so a reader that trusted it would not move
    // forward by the right amount; it must be refused. The truncated row keeps the kind byte and 7
    // bytes of the document.
    const Row rows[] = {
        {"one body", flags + kindZero(first), first, ""},
        {"second body wins", flags + kindZero(first) + kindZero(second), second, ""},
        {"sequence skipped", flags + sequence + kindZero(second), second, ""},
        {"only a sequence", flags + sequence, {}, "The server’s reply was empty"},
        {"four bytes", flags, {}, "The server’s reply was empty"},
        {"sequence size that never moves",
         flags + QByteArray(1, '\1') + le32(0) + kindZero(first),
         {},
         "The server sent something unexpected"},
        {"truncated body",
         flags + kindZero(first).left(8),
         {},
         "The server’s reply couldn’t be read: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.body) {
            EXPECT_EQ(MongoWire::decodeReplyRest(row.rest), *row.body);
        } else {
            const PGError error = lostError([&] { MongoWire::decodeReplyRest(row.rest); });
            EXPECT_EQ(error.kind, PGError::Kind::connectionLost);
            // Compared as a prefix, because the text after "couldn’t be read: " comes from the
            // decoder.
            EXPECT_TRUE(error.message.startsWith(QString::fromUtf8(row.message)))
                << qPrintable(error.message);
        }
    }
}

// A numeric ok must equal one, so 0.5 fails. Codes 50 and 11601 count as cancellation and drop the
// server's errmsg, code and detail.
TEST(MongoWire, OkAndCommandErrors) {
    struct Row {
        const char* name;
        BSONDocument reply;
        bool ok;
        PGError::Kind kind;
        QString message;
        // Empty braces here mean no value, which differs from an empty string when the optionals
        // are compared.
        std::optional<QString> sqlState;
        std::optional<QString> detail;
    };
    const Row rows[] = {
        {"double one", {{"ok", 1.0}}, true, {}, {}, {}, {}},
        {"int one", {{"ok", 1}}, true, {}, {}, {}, {}},
        {"true", {{"ok", true}}, true, {}, {}, {}, {}},
        {"half",
         {{"ok", 0.5}},
         false,
         PGError::Kind::server,
         "The command failed",
         {},
         "MongoDB error"},
        {"bare zero",
         {{"ok", 0}},
         false,
         PGError::Kind::server,
         "The command failed",
         {},
         "MongoDB error"},
        {"duplicate key",
         {{"ok", 0}, {"errmsg", "E11000 dup"}, {"code", 11000}, {"codeName", "DuplicateKey"}},
         false,
         PGError::Kind::server,
         "E11000 dup",
         "11000",
         "MongoDB error 11000 (DuplicateKey)"},
        {"time limit",
         {{"ok", 0}, {"errmsg", "x"}, {"code", 50}, {"codeName", "MaxTimeMSExpired"}},
         false,
         PGError::Kind::cancelled,
         "Cancelled",
         {},
         {}},
        {"interrupted",
         {{"ok", 0}, {"code", 11601}},
         false,
         PGError::Kind::cancelled,
         "Cancelled",
         {},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MongoWire::succeeded(row.reply), row.ok);
        // For successful replies the remaining columns are fillers, and commandError is not
        // called.
        if (row.ok)
            continue;
        const PGError error = MongoWire::commandError(row.reply);
        EXPECT_EQ(error.kind, row.kind);
        EXPECT_EQ(error.message, row.message);
        EXPECT_EQ(error.sqlState, row.sqlState);
        EXPECT_EQ(error.detail, row.detail);
    }
}
