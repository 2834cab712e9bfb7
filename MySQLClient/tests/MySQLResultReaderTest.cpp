// The responses to one COM_QUERY fed message by message (OK, result sets with and
// without CLIENT_DEPRECATE_EOF, local-file requests, ERR).

#include "MySQLClient/MySQLResultReader.h"
#include "ClientCore/PGError.h"
#include "MySQLClient/MySQLPacket.h"

#include <gtest/gtest.h>

using namespace velto;
using Step = MySQLResultReader::StepKind;

namespace {

// An OK message is the header byte, affected rows and insert ID as length-encoded integers, then
// status and warnings in two bytes each. With header 0xFE the same body ends a result set when
// CLIENT_DEPRECATE_EOF is on.
QByteArray ok(uint64_t affected, uint16_t status, char header = 0x00) {
    QByteArray out(1, header);
    MySQLWire::appendLenencInt(out, affected);
    MySQLWire::appendLenencInt(out, 0);
    MySQLWire::appendInt(out, status, 2);
    MySQLWire::appendInt(out, 0, 2);
    return out;
}

QByteArray definition(const char* name) {
    QByteArray def;
    for (const char* s : {"def", "", "", "", name, ""}) {
        MySQLWire::appendLenencString(def, QString::fromLatin1(s));
    }
    def += QByteArray::fromHex("0c3f000b00000008810000000000");
    return def;
}

QByteArray row(const char* value) {
    QByteArray r;
    MySQLWire::appendLenencString(r, QString::fromLatin1(value));
    return r;
}

// The reader keeps its state between calls, so a second call goes on where the first stopped. Tags
// are taken from the two completing kinds alone, which gives `tags` one entry per finished
// response, not one per message.
QList<Step> feedAll(MySQLResultReader& reader, const QList<QByteArray>& messages,
                    QStringList* tags = nullptr) {
    QList<Step> steps;
    for (const QByteArray& m : messages) {
        const auto step = reader.feed(m);
        steps.append(step.kind);
        if (tags && (step.kind == Step::completed || step.kind == Step::localFileCompleted)) {
            tags->append(step.command.tag);
        }
    }
    return steps;
}

} // namespace

TEST(MySQLResultReader, TwoResultSetsAndATrailingOK) {
    MySQLResultReader reader("SELECT 1; SELECT 2; CALL p()", true, true, 0);
    QStringList tags;
    // Status bit 0x0008 announces another response. Both result sets end with it set; the closing
    // OK for CALL has it clear, which lets done() become true. The SELECT tags count the rows fed:
    // one, then two.
    const auto steps = feedAll(
        reader,
        {QByteArray(1, 1), definition("1"), row("1"), ok(0, 0x0008, char(0xFE)), QByteArray(1, 1),
         definition("2"), row("2"), row("3"), ok(0, 0x0008 | 0x0001, char(0xFE)), ok(0, 0x0001)},
        &tags);
    EXPECT_EQ(steps,
              (QList<Step>{Step::nothing, Step::columns, Step::row, Step::completed, Step::nothing,
                           Step::columns, Step::row, Step::row, Step::completed, Step::completed}));
    EXPECT_EQ(tags, (QStringList{"SELECT 1", "SELECT 2", "CALL"}));
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(reader.status(), 0x0001);
    EXPECT_THROW(reader.feed(ok(0, 0)), PGError);
}

TEST(MySQLResultReader, EOFPacketsWithoutDeprecateEOF) {
    MySQLResultReader reader("select a", false, false, 0);
    // After fe, 0000 is the warning count and 0200, little-endian, the status 0x0002 checked
    // below. The first EOF closes the definitions, so `columns` comes with it and not with the
    // definition; the second closes the rows.
    QByteArray eof = QByteArray::fromHex("fe00000200");
    QStringList tags;
    const auto steps =
        feedAll(reader, {QByteArray(1, 1), definition("a"), eof, row("x"), eof}, &tags);
    EXPECT_EQ(steps, (QList<Step>{Step::nothing, Step::nothing, Step::columns, Step::row,
                                  Step::completed}));
    EXPECT_EQ(tags, QStringList{"SELECT 1"});
    EXPECT_EQ(reader.status(), 0x0002);
}

TEST(MySQLResultReader, ExtraResponsesGetTheEmptyVerbAndUpdatesCountRows) {
    MySQLResultReader reader("update t set a = 1; delete from t", true, false, 0);
    QStringList tags;
    // Verbs are matched to responses in order. The text has two statements, so the third OK finds
    // none left.
    feedAll(reader, {ok(1, 0x0008), ok(4, 0x0008), ok(0, 0)}, &tags);
    EXPECT_EQ(tags, (QStringList{"UPDATE 1", "DELETE 4", "OK"}));
}

TEST(MySQLResultReader, LocalFileRequestIsAnsweredEmpty) {
    MySQLResultReader reader("load data local infile '/etc/passwd' into table t", true, false, 0);
    QStringList tags;
    // 0xFB followed by a name is a file request. The reader reports it as a step, and the OK after
    // it is told apart as localFileCompleted.
    const auto steps = feedAll(reader, {QByteArray("\xFB/etc/passwd"), ok(0, 0)}, &tags);
    EXPECT_EQ(steps, (QList<Step>{Step::localFile, Step::localFileCompleted}));
    EXPECT_EQ(tags, QStringList{"LOAD"});
}

TEST(MySQLResultReader, ErrorsStopTheReader) {
    const QString text = QStringLiteral("select 1; SELECT * FORM t");
    MySQLResultReader reader(text, true, true, 0);
    feedAll(reader, {QByteArray(1, 1), definition("1"), row("1"), ok(0, 0x0008, char(0xFE))});
    // 2804 is little-endian for 0x0428, error 1064. The position counts from 1 over the whole
    // text: `select 1; ` takes 10 characters and `SELECT * ` 9, so FORM begins at 20.
    const QByteArray err = QByteArray::fromHex("ff2804") + "#42000syntax near 'FORM t' at line 1";
    try {
        reader.feed(err);
        FAIL() << "no error";
    } catch (const PGError& e) {
        EXPECT_EQ(e.kind, PGError::Kind::server);
        EXPECT_EQ(e.detail, "MariaDB error 1064");
        EXPECT_EQ(e.position, 20);
    }
    EXPECT_THROW(reader.feed(ok(0, 0)), PGError);
}

TEST(MySQLResultReader, RowsBeginningWith0xFEAreRowsOnlyWhenHuge) {
    MySQLResultReader reader("select a", true, false, 0);
    feedAll(reader, {QByteArray(1, 1), definition("a")});
    // 0xFE is also the length prefix of values of 16 MiB or more, so it can begin a row, but just
    // in a message longer than one packet holds. In a short message it marks the end of the rows.
    QByteArray huge(MySQLWire::maxPacketLength + 10, 'x');
    huge[0] = char(0xFE);
    EXPECT_EQ(reader.feed(huge).kind, Step::row);
    EXPECT_EQ(reader.feed(ok(0, 0, char(0xFE))).kind, Step::completed);
}

TEST(MySQLResultReader, ColumnCountIsBounded) {
    QByteArray count;
    // The limit itself is allowed: 4096 passes, while 4097 throws as soon as the count arrives,
    // before a single definition.
    MySQLWire::appendLenencInt(count, 4097);
    MySQLResultReader wide("select *", true, false, 0, 4096);
    EXPECT_THROW(wide.feed(count), PGError);
    QByteArray atLimit;
    MySQLWire::appendLenencInt(atLimit, 4096);
    MySQLResultReader fits("select *", true, false, 0, 4096);
    EXPECT_EQ(fits.feed(atLimit).kind, Step::nothing);
}

TEST(MySQLResultReader, OKCarriesTheInsertIDWhenThereIsOne) {
    const auto okWithID = [](uint64_t insertID) {
        QByteArray out(1, 0x00);
        MySQLWire::appendLenencInt(out, 1);
        MySQLWire::appendLenencInt(out, insertID);
        MySQLWire::appendInt(out, 0, 2);
        MySQLWire::appendInt(out, 0, 2);
        return out;
    };
    struct Row {
        const char* name;
        uint64_t sent;
        std::optional<int64_t> insertID;
    };
    // An ID of 0 means that there is none. 2^63 doesn't fit a signed 64-bit integer and is capped
    // at INT64_MAX, not wrapped to a negative number. The tag is the same in each row, as the ID
    // travels beside it.
    const Row rows[] = {
        {"an AUTO_INCREMENT value", 100, 100},
        {"none", 0, std::nullopt},
        {"past 64 signed bits", uint64_t(INT64_MAX) + 1, INT64_MAX},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MySQLResultReader reader("INSERT INTO t (v) VALUES ('a')", true, true, 0);
        const auto step = reader.feed(okWithID(row.sent));
        EXPECT_EQ(step.kind, Step::completed);
        EXPECT_EQ(step.command.tag, "INSERT 0 1");
        EXPECT_EQ(step.command.insertID, row.insertID);
    }
}
