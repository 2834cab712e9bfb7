/*
 * Checks the writers that turn chunks of exported rows into a finished file, by comparing whole
 * outputs byte for byte. The run helper joins a writer's prologue, its transformed chunks and its
 * finish, so one expectation covers the framing, the separators and the row still held back when
 * the data ends. Several cases cut a row, or even an escape, between two chunks, because the
 * output must not depend on where a chunk ends. A writer carries state from call to call, so each
 * run gets a new one. The tests of formats and options pin the raw values and defaults callers
 * start from.
 */
#include "VeltoCore/transfer/ExportOptions.h"
#include "VeltoCore/transfer/ExportStreamWriter.h"

#include <QSet>

#include <gtest/gtest.h>

using namespace velto;

namespace {

// Calls the writer in the order it needs: the prologue once, then each chunk, then finish. The
// last call can still emit a row that came without a line feed, so leaving it out would lose data
// as well as the closing frame.
QByteArray run(ExportStreamWriter& w, const QList<QByteArray>& chunks) {
    QByteArray out = w.prologue();
    for (const QByteArray& c : chunks) {
        out += w.transform(c);
    }
    out += w.finish();
    return out;
}

} // namespace

TEST(ExportFormat, RawValuesTitlesAndExtensions) {
    EXPECT_EQ(ExportFormats::allCases().size(), 6);
    EXPECT_EQ(ExportFormats::fromRawValue(QStringLiteral("jsonLines")), ExportFormat::jsonLines);
    // A file extension, another letter case and an empty text are no raw values; the match is
    // exact.
    for (const char* bad : {"jsonl", "CSV", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ExportFormats::fromRawValue(QString::fromLatin1(bad)));
    }
    EXPECT_EQ(ExportFormats::fileExtension(ExportFormat::jsonLines), u"jsonl");
    EXPECT_EQ(ExportFormats::title(ExportFormat::tsv), u"Tab-separated (TSV)");
    EXPECT_TRUE(ExportFormats::supportsHeader(ExportFormat::xlsx));
    EXPECT_FALSE(ExportFormats::supportsHeader(ExportFormat::sql));
    for (ExportFormat f : ExportFormats::allCases()) {
        EXPECT_EQ(ExportFormats::fromRawValue(ExportFormats::rawValue(f)), f);
    }
}

TEST(ExportOptions, DefaultsEqualityAndHash) {
    const ExportOptions o(ExportFormat::xlsx);
    EXPECT_TRUE(o.header);
    EXPECT_EQ(o.delimiter, u',');
    EXPECT_TRUE(o.nullText.isEmpty());
    EXPECT_TRUE(o.insertTable.isEmpty());
    EXPECT_EQ(o.rowsPerInsert, 1);
    EXPECT_FALSE(o.overridingSystemValue);
    EXPECT_TRUE(o.transaction);
    EXPECT_EQ(o.dialect, SQLDialect::postgres);
    ExportOptions other = o;
    EXPECT_EQ(qHash(other), qHash(o));
    other.insertTable = QStringLiteral("t");
    EXPECT_NE(other, o);
}

TEST(LineSplitter, JoinsRowsAcrossChunksAndKeepsEmptyLines) {
    LineSplitter s;
    EXPECT_TRUE(s.split("ab").isEmpty());
    // The held "ab" joins "c" into one row. The carriage return stays on "d\r", since the line
    // feed alone separates rows, and "e" waits in partial() for the next chunk.
    EXPECT_EQ(s.split("c\n\nd\r\ne"), (QList<QByteArray>{"abc", "", "d\r"}));
    EXPECT_EQ(s.partial(), "e");
}

TEST(JSONArrayWriter, ArrayShapes) {
    {
        JSONArrayWriter w;
        EXPECT_EQ(run(w, {}), "[]\n");
    }
    {
        JSONArrayWriter w;
        EXPECT_EQ(run(w, {"{\"a\":1}\n"}), "[\n  {\"a\":1}\n]\n");
    }
    {
        // The last row without a line feed still arrives; a row split over chunks once.
        JSONArrayWriter w;
        EXPECT_EQ(run(w, {"{\"a\"", ":1}\n\n{\"b\":2}"}), "[\n  {\"a\":1},\n  ,\n  {\"b\":2}\n]\n");
    }
}

TEST(CopyTextJSONWriter, UndoesEscapesPerRowInBothShapes) {
    struct Case {
        QList<QByteArray> chunks;
        QByteArray array;
        QByteArray lines;
    };
    // In the one-row-per-line shape an escaped line feed or carriage return becomes a space, so
    // that a record stays on its line; the array shape restores the real character. A tab, \b, \f
    // and \v come back as themselves in both.
    const Case cases[] = {
        {{}, "[]\n", ""},
        {{"{\"a\":\"x\\\\\"y\"}\n"}, "[\n  {\"a\":\"x\\\"y\"}\n]\n", "{\"a\":\"x\\\"y\"}\n"},
        // Escaped control characters; a raw line feed ends the row, the escaped one doesn't.
        {{"{\"a\":\\n1,\\t\\r\\b\\f\\v}\n{}\n"},
         "[\n  {\"a\":\n1,\t\r\b\f\v},\n  {}\n]\n",
         "{\"a\": 1,\t \b\f\v}\n{}\n"},
        // A row over two chunks, split inside an escape; the last one without a line feed.
        {{"{\"a\":\"\\", "\\\"}\n{\"b\":2}"},
         "[\n  {\"a\":\"\\\"},\n  {\"b\":2}\n]\n",
         "{\"a\":\"\\\"}\n{\"b\":2}\n"},
        // A broken stream's lone trailing backslash stays.
        {{"{}\\"}, "[\n  {}\\\n]\n", "{}\\\n"},
    };
    for (const Case& c : cases) {
        CopyTextJSONWriter array(true);
        EXPECT_EQ(run(array, c.chunks), c.array) << c.chunks.value(0).constData();
        CopyTextJSONWriter lines(false);
        EXPECT_EQ(run(lines, c.chunks), c.lines) << c.chunks.value(0).constData();
    }
}

TEST(InsertWriter, GroupingFramingAndPrefix) {
    ExportOptions o(ExportFormat::sql);
    o.insertTable = QStringLiteral("  sales.orders  ");
    o.rowsPerInsert = 2;
    InsertWriter w(o, {QStringLiteral("id"), QStringLiteral("Order")});
    EXPECT_EQ(w.prefix(), u"INSERT INTO sales.orders (id, \"Order\") VALUES");
    // Three rows at two per statement make one statement of two and one of one. The second row
    // arrives as "(2" and ")" in different chunks and still counts once.
    EXPECT_EQ(run(w, {"(1)\n(2", ")\n(3)\n"}),
              "BEGIN;\n\nINSERT INTO sales.orders (id, \"Order\") VALUES\n  (1),\n  (2);\n"
              "INSERT INTO sales.orders (id, \"Order\") VALUES\n  (3);\n\nCOMMIT;\n");

    struct Row {
        const char* name;
        SQLDialect dialect;
        int64_t rowsPerInsert;
        bool overriding;
        int64_t perStatement;
        bool hasOverriding;
    };
    // The first number is what the options ask for, the second what the writer uses: at least 1,
    // and at most 1000 for SQL Server.
    const Row rows[] = {
        {"zero gives one", SQLDialect::postgres, 0, false, 1, false},
        {"negative gives one", SQLDialect::postgres, -5, false, 1, false},
        {"SQL Server caps at 1000", SQLDialect::mssql, 5000, false, 1000, false},
        {"PostgreSQL keeps 5000", SQLDialect::postgres, 5000, true, 5000, true},
        {"MySQL has no OVERRIDING", SQLDialect::mysql, 1, true, 1, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ExportOptions p(ExportFormat::sql);
        p.dialect = r.dialect;
        p.rowsPerInsert = r.rowsPerInsert;
        p.overridingSystemValue = r.overriding;
        // A table name of blanks is empty once trimmed, and the prefix then falls back to
        // "exported".
        p.insertTable = QStringLiteral(" \t ");
        InsertWriter iw(p, {QStringLiteral("a")});
        EXPECT_EQ(iw.perStatement(), r.perStatement);
        EXPECT_TRUE(iw.prefix().startsWith(u"INSERT INTO exported ("));
        EXPECT_EQ(iw.prefix().contains(u"OVERRIDING SYSTEM VALUE"), r.hasOverriding);
    }
}

TEST(InsertWriter, OnePerStatementNoTransactionAndExactMultiples) {
    ExportOptions o(ExportFormat::sql);
    o.insertTable = QStringLiteral("t");
    o.transaction = false;
    InsertWriter one(o, {QStringLiteral("a")});
    EXPECT_EQ(run(one, {"(1)\n(2)"}),
              "INSERT INTO t (a) VALUES (1);\nINSERT INTO t (a) VALUES (2);\n");
    o.rowsPerInsert = 2;
    InsertWriter two(o, {QStringLiteral("a")});
    // Two rows at two per statement fill the statement exactly; finish must not open an empty
    // second one.
    EXPECT_EQ(run(two, {"(1)\n(2)\n"}), "INSERT INTO t (a) VALUES\n  (1),\n  (2);\n");
    o.dialect = SQLDialect::mssql;
    o.transaction = true;
    InsertWriter empty(o, {QStringLiteral("a")});
    // Without rows the transaction frame is still written, here with SQL Server's BEGIN
    // TRANSACTION, and no INSERT stands in it.
    EXPECT_EQ(run(empty, {}), "BEGIN TRANSACTION;\n\n\nCOMMIT;\n");
}
