// What the import's CSV filter hands COPY, against the PostgreSQL test server: random files
// of the bytes where PostgreSQL's CSV reading and ours can part, compared value for value,
// and the file line a failed COPY's error is mapped back to.

#include "ClientCore/PGError.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/CSVRecordReader.h"
#include "VeltoCore/transfer/CopyErrorLine.h"

#include "TransferTestSupport.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <variant>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// A producer that hands `bytes` once, then the end.
PGConnection::CopyProducer once(QByteArray bytes) {
    auto sent = std::make_shared<bool>(false);
    return [sent, bytes]() {
        std::optional<QByteArray> next;
        if (!*sent) {
            *sent = true;
            next = bytes;
        }
        return QtFuture::makeReadyFuture(next);
    };
}

// The bytes with their line ends and backslashes spelt out, for a failure message.
std::string spelt(const QByteArray& bytes) {
    QByteArray out = bytes;
    out.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n");
    return out.toStdString();
}

// The filter's output of `file`, fed whole or in small pieces (the byte-by-byte path and
// the pass-through copy meet at other places then).
QByteArray filtered(CSVFieldFilter& filter, const QByteArray& file, QRandomGenerator* pieces) {
    QByteArray out;
    if (!pieces) {
        out = filter.feed(file);
    } else {
        for (qsizetype at = 0; at < file.size();) {
            const qsizetype length = pieces->bounded(1, 9);
            out += filter.feed(file.mid(at, length));
            at += length;
        }
    }
    return out + filter.finish();
}

QJsonArray recordsAsJSON(const QList<CSVRecordReader::Record>& records) {
    QJsonArray rows;
    for (const CSVRecordReader::Record& record : records) {
        QJsonArray row;
        for (const std::optional<QString>& field : record) {
            row.append(field ? QJsonValue(*field) : QJsonValue(QJsonValue::Null));
        }
        rows.append(row);
    }
    return rows;
}

class CanonicalCSV : public ::testing::Test {
protected:
    void SetUp() override {
        admin = connectPostgres();
        if (!admin) {
            if (inCI()) {
                FAIL() << "PostgreSQL is not configured: the test server did not start";
            }
            GTEST_SKIP() << "PostgreSQL is not configured; run scripts/test-servers start";
        }
        pg = std::dynamic_pointer_cast<PGConnection>(admin);
        ASSERT_TRUE(pg);
        table = uniqueName(QStringLiteral("velto_canon")).toLower();
    }
    void TearDown() override {
        if (admin) {
            exec(admin, QStringLiteral("DROP TABLE IF EXISTS %1").arg(table));
            closeConnection(admin);
        }
    }
    // COPY's row count, or the server's error.
    std::variant<int64_t, PGError> copy(const QString& statement, const QByteArray& data) {
        try {
            return runTask(pg->copyIn(statement, once(data)), 30s, "copy");
        } catch (const PGError& error) {
            return error;
        }
    }

    std::shared_ptr<DatabaseConnection> admin;
    std::shared_ptr<PGConnection> pg;
    QString table;
};

} // namespace

// PostgreSQL read the filter's output otherwise than our reader did, with the same count of
// rows: an unquoted quote opened a quoted run (12" x 4" board was stored as 12 x 4 board), a
// CR ended a line, and a\r\.\rb took \. for the end of the data. Wherever the COPY takes
// every record, it must store what our reader reads from the same output, NULLs included.
TEST_F(CanonicalCSV, TheServerStoresWhatOurReaderReads) {
    exec(admin, QStringLiteral("CREATE TABLE %1 (n bigserial, a text, b text, c text)").arg(table));
    struct Shape {
        const char* name;
        QSet<int> keep;
        int columns;
        QString list;
    };
    const Shape shapes[] = {
        {"copied through", {0, 1, 2}, 3, QStringLiteral("a, b, c")},
        {"rewritten", {0, 2}, 3, QStringLiteral("a, c")},
        {"one column", {0}, 1, QStringLiteral("a")},
    };
    struct Known {
        QByteArray file;
        int shape;
    };
    const Known known[] = {
        {"a\r\\.\rb\rc\n", 2},        {"12\" x 4\" board\n", 2},        {"h\rone\rtwo\rthree\r", 2},
        {"x,\\.y,\"\"\n\\.,z,\n", 0}, {"p,\"q\"\"\",r\"s\n\\.,,\n", 1},
    };
    static const QByteArray pieces[] = {"\\.", "\\",   ".", "\r", "\n",           "\r\n", "\"",
                                        ",",   "\"\"", "a", "b",  "\xEF\xBB\xBF", " "};
    QRandomGenerator random(20270101);
    constexpr int kFiles = 2000;
    int finished = 0;
    QStringList differences;
    for (int round = 0; round < kFiles + int(std::size(known)); ++round) {
        const bool isKnown = round < int(std::size(known));
        const Shape& shape = shapes[isKnown ? known[round].shape : round % 3];
        QByteArray file;
        if (isKnown) {
            file = known[round].file;
        } else {
            const int count = random.bounded(1, 30);
            for (int i = 0; i < count; ++i) {
                file += pieces[random.bounded(int(std::size(pieces)))];
            }
        }
        CSVFieldFilter filter(u',', shape.keep, shape.columns);
        const QByteArray out = filtered(filter, file, round % 2 ? &random : nullptr);
        CSVRecordReader reader(u',');
        QList<CSVRecordReader::Record> records = reader.feed(out);
        records += reader.finish();

        exec(admin, QStringLiteral("TRUNCATE %1").arg(table));
        const auto result =
            copy(QStringLiteral("COPY %1 (%2) FROM STDIN WITH (FORMAT csv)").arg(table, shape.list),
                 out);
        // A refused COPY, or one that took another count than was sent, fails the import.
        if (!std::holds_alternative<int64_t>(result) ||
            std::get<int64_t>(result) != filter.recordsWritten()) {
            continue;
        }
        ++finished;
        const std::optional<QString> stored =
            scalar(admin, QStringLiteral("SELECT replace(coalesce(json_agg(json_build_array(%1) "
                                         "ORDER BY n), '[]')::text, U&'\\FEFF', '\\ufeff') "
                                         "FROM %2")
                              .arg(shape.list, table));
        ASSERT_TRUE(stored);
        // Qt's JSON reader drops a raw U+FEFF, so the server spells it as an escape.
        QJsonParseError error;
        const QJsonArray rows = QJsonDocument::fromJson(stored->toUtf8(), &error).array();
        ASSERT_EQ(error.error, QJsonParseError::NoError) << stored->toStdString();
        const QJsonArray read = recordsAsJSON(records);
        if (rows != read) {
            differences << QString::fromStdString(
                spelt(file) + " (" + shape.name + ") stored " + stored->toStdString() + ", read " +
                QJsonDocument(read).toJson(QJsonDocument::Compact).toStdString());
        }
    }
    EXPECT_GT(finished, kFiles / 4) << "most files are whole records";
    EXPECT_TRUE(differences.isEmpty())
        << differences.size() << " of " << finished << " finished imports differ, first:\n"
        << differences.mid(0, 5).join(u'\n').toStdString();
}

// For a CRLF file whose first record holds a quoted line break, the error named a later line
// than the bad row's: PostgreSQL counts the quoted CRs of the first record, before it has
// learnt the line end, and the line feeds of every later one.
TEST_F(CanonicalCSV, AFailedCopyNamesTheBadRowsFileLine) {
    exec(admin, QStringLiteral("CREATE TABLE %1 (id int, v text)").arg(table));
    static const QByteArray values[] = {
        "x", "\"two\r\nlines\"", "\"a\r\nb\r\nc\"", "\"cr\ralone\"", "\"lf\nalone\"", "\"\""};
    QRandomGenerator random(105);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("lines.csv"));
    QStringList wrong;
    int checked = 0;
    for (int round = 0; round < 1500; ++round) {
        const bool header = random.bounded(2) == 1;
        QByteArray file;
        int64_t line = 1;
        // A file line ends at LF, CR LF or a lone CR, in quotes too.
        const auto add = [&](const QByteArray& record) {
            file += record + "\r\n";
            line += QByteArray(record).replace("\r\n", "\n").replace('\r', '\n').count('\n') + 1;
        };
        if (header) {
            add(random.bounded(2) ? "id,\"v\r\nv\"" : "id,v");
        }
        const int count = random.bounded(1, 6);
        const int bad = random.bounded(count);
        int64_t badLine = 0;
        for (int i = 0; i < count; ++i) {
            if (random.bounded(4) == 0) {
                add(""); // a blank line, which the filter drops
            }
            if (i == bad) {
                badLine = line;
            }
            add((i == bad ? QByteArray("bad") : QByteArray::number(i)) + ',' +
                values[random.bounded(int(std::size(values)))]);
        }
        writeFile(path, file);
        CSVFieldFilter filter(u',', {0, 1}, 2);
        const QByteArray out = filtered(filter, file, nullptr);
        const auto result = copy(QStringLiteral("COPY %1 (id, v) FROM STDIN WITH (FORMAT csv%2)")
                                     .arg(table, header ? QStringLiteral(", HEADER") : QString()),
                                 out);
        ASSERT_TRUE(std::holds_alternative<PGError>(result)) << spelt(file);
        const std::optional<int64_t> copyLine =
            CopyErrorLine::copyLine(std::get<PGError>(result), table);
        ASSERT_TRUE(copyLine) << spelt(file);
        const std::optional<int64_t> named =
            CopyErrorLine::fileLine(path, CSVFieldFilter(u',', {0, 1}, 2), *copyLine, {});
        ++checked;
        if (named != badLine) {
            wrong << QStringLiteral("%1: line %2, not %3")
                         .arg(QString::fromStdString(spelt(file)))
                         .arg(named.value_or(-1))
                         .arg(badLine);
        }
    }
    EXPECT_TRUE(wrong.isEmpty()) << wrong.size() << " of " << checked << " named another line:\n"
                                 << wrong.mid(0, 5).join(u'\n').toStdString();
}
