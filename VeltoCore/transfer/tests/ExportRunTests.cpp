/*
 * Runs exports end to end and compares the bytes left on disk with exact expected text, over fake,
 * scripted, SQLite, PostgreSQL and MariaDB connections. Most tests go through exportTo, which
 * drives the exporter's coroutine to its end and returns the row count, then read the file back or
 * replay it into a second table. Three probes look behind the result: an fdatasync replacement
 * counts disk syncs, a TCP relay records the queries sent to the server, and a write observer
 * sorts file writes by thread. The sync and write probes keep their state in globals, so a test
 * must hold just one of each at a time, and its destructor switches it off.
 */
#include "ClientCore/PGError.h"
#include "ClientCore/TypeOID.h"
#include "MSSQLClient/MSSQLConnection.h"
#include "MSSQLClient/tests/TDSPeer.h"
#include "PGClient/PGConnection.h"
#include "VeltoCore/transfer/Exporter.h"
#include "VeltoCore/transfer/RowExporter.h"
#include "VeltoCore/transfer/TransferFiles.h"

#include "FakeConnection.h"
#include "TransferTestSupport.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace {

// The folder whose files' syncs are counted; empty: none.
std::atomic<const char*> g_syncFolder{nullptr};
// Atomic because a file may be synced on another thread than the one on which the test resets and
// reads the count.
std::atomic<int> g_syncs{0};

} // namespace

// Every fdatasync of the process, Qt's QSaveFile's included, comes here first (the program's
// own symbol wins over the C library's): a sync of a file in the watched folder is counted.
extern "C" int fdatasync(int fd) {
    // With no folder watched, the call goes straight to the kernel at the cost of one atomic load.
    if (const char* folder = g_syncFolder.load()) {
        char link[64];
        // A descriptor carries no path, but on Linux its entry under /proc/self/fd is a link to
        // the open file. Matching the folder prefix is enough, so the temporary name a file has
        // before its rename does not matter.
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        const ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0 && std::strncmp(target, folder, std::strlen(folder)) == 0) {
            ++g_syncs;
        }
    }
    // The system call is made directly, because calling fdatasync by name here would enter this
    // same function again without end. The real sync still happens and its result goes back to the
    // caller.
    return int(::syscall(SYS_fdatasync, fd));
}

using namespace velto;
using namespace velto::test;

namespace {

// Counts the data syncs of files in a folder while it lives.
class SyncCount {
public:
    // The folder must exist already, since canonicalFilePath gives an empty string for a missing
    // one. The canonical form is needed because /proc shows paths with symbolic links resolved.
    // The added slash keeps a neighbour such as /tmp/ab from matching when /tmp/a is watched.
    explicit SyncCount(const QString& folder)
        : m_folder(QFileInfo(folder).canonicalFilePath().toLocal8Bit() + '/') {
        // The count is cleared before the folder is published, so a sync that matches the new
        // folder cannot be wiped out by the reset.
        g_syncs = 0;
        g_syncFolder = m_folder.constData();
    }
    // The global points into m_folder's buffer, so it is cleared here, before the member itself is
    // destroyed.
    ~SyncCount() { g_syncFolder = nullptr; }
    int count() const { return g_syncs.load(); }

private:
    // Owns the bytes g_syncFolder points to. Changing it while the object lives could move the
    // buffer and leave the global dangling.
    QByteArray m_folder;
};

} // namespace

namespace {

// Blocks until the export has finished or 120 seconds have passed, and returns the number of rows
// written. Columns are zero-based positions in the result, in output order; nullopt leaves the
// choice to the exporter, which then writes them all. A PGError from the export reaches the
// caller, which the failure tests rely on.
int64_t exportTo(const QString& statement, const ExportOptions& options, const QString& path,
                 const std::shared_ptr<DatabaseConnection>& c,
                 std::optional<QList<int>> columns = std::nullopt) {
    return runTask(Exporter::exportRows(statement, columns, options, path, c, [](int64_t) {}),
                   std::chrono::seconds(120), "export")
        .rows;
}

// A progress that stops the run at its second report, as a stop request does.
RowExporter::Progress stopAtSecondReport(int& calls) {
    // The first report passes, so the export is already under way when the second one throws. The
    // counter is held by reference: it must outlive the run, and the caller can read from it how
    // many reports came.
    return [&calls](int64_t) {
        if (++calls == 2) {
            throw PGError(PGError::Kind::cancelled, QStringLiteral("stopped"));
        }
    };
}

// The dialect decides how SQL literals are written, so it is set even for formats where a test
// does not look at it.
ExportOptions optionsFor(ExportFormat f, SQLDialect d) {
    ExportOptions o(f);
    o.dialect = d;
    return o;
}

// Builds a formatter without a connection or a file, so single cells and lines can be checked
// directly. The format is passed both in the options and as the formatter's own field, and the two
// must agree.
RowExporter::RowFormatter formatter(ExportFormat f, SQLDialect d, QList<PGColumn> columns) {
    ExportOptions o = optionsFor(f, d);
    return RowExporter::RowFormatter{f, o, std::move(columns)};
}

// Readable failures: the bytes as text.
std::string text(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Reads the workbook with openpyxl, an independent reader, and returns two lines: filter range,
// frozen pane, whether A1 is bold and the last row, then the values of A2 to C2. repr keeps the
// text 'NULL' apart from a number or an empty cell. If Python or openpyxl fails, standard output
// stays empty and the caller's comparison fails.
std::string readExcel(const QString& path) {
    const QString script =
        QStringLiteral("import sys, openpyxl\n"
                       "ws = openpyxl.load_workbook(sys.argv[1])['Export']\n"
                       "print(ws.auto_filter.ref, ws.freeze_panes, ws['A1'].font.b, ws.max_row)\n"
                       "print(repr(ws['A2'].value), repr(ws['B2'].value), repr(ws['C2'].value))\n");
    QProcess py;
    // The path goes in as a separate argument rather than into the script text, so characters in
    // it need no quoting.
    py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, path});
    py.waitForFinished(60000);
    return py.readAllStandardOutput().toStdString();
}

} // namespace

// Checks the COPY text without a server. The user's statement becomes a subquery whose columns are
// renamed c1, c2 and so on, which lets columns be picked by position even when the result repeats
// a name.
TEST(Exporter, CopyStatementShapes) {
    const QStringList names = {QStringLiteral("id"), QStringLiteral("Order"),
                               QStringLiteral("a\"b")};
    ExportOptions csv(ExportFormat::csv);
    csv.nullText = QStringLiteral("NULL");
    // Positions {2, 0} select q.c3 and then q.c1, and the real names return as quoted aliases,
    // with a"b written as "a""b". The statement stands on lines of its own, so a trailing --
    // comment in it cannot swallow the closing bracket.
    EXPECT_EQ(Exporter::copyOutStatement(QStringLiteral("SELECT 1"), 3, {2, 0}, names, csv),
              u"COPY (SELECT q.c3 AS \"a\"\"b\", q.c1 AS \"id\" FROM (\nSELECT 1\n) AS q(c1, c2, "
              "c3)) TO STDOUT WITH (FORMAT csv, DELIMITER ',', HEADER, NULL 'NULL')");
    // TSV uses a tab even when the options name another delimiter, here a semicolon. Without a
    // header and with no null text set, the HEADER and NULL clauses are left out.
    ExportOptions tsv(ExportFormat::tsv);
    tsv.header = false;
    tsv.delimiter = u';';
    EXPECT_TRUE(Exporter::copyOutStatement(QStringLiteral("S"), 1, {0}, names, tsv)
                    .endsWith(u"WITH (FORMAT csv, DELIMITER E'\\t')"));
    // The server builds the JSON itself. The inner select gives the columns their real names
    // because row_to_json takes its keys from them.
    EXPECT_TRUE(Exporter::copyOutStatement(QStringLiteral("S"), 1, {0}, names,
                                           ExportOptions(ExportFormat::jsonLines))
                    .startsWith(u"COPY (SELECT row_to_json(r) FROM (SELECT q.c1 AS \"id\" FROM"));
    // With control characters as quote and delimiter, commas and double quotes inside a cell do
    // not cause any CSV quoting.
    EXPECT_TRUE(
        Exporter::copyOutStatement(QStringLiteral("S"), 1, {0}, names,
                                   ExportOptions(ExportFormat::sql))
            .endsWith(u") TO STDOUT WITH (FORMAT csv, QUOTE E'\\x01', DELIMITER E'\\x02')"));
    // Trailing semicolons and white space are removed repeatedly, not just once. A semicolon left
    // at the end would be a syntax error inside the COPY subquery.
    EXPECT_EQ(Exporter::strippedStatement(QStringLiteral("SELECT 1 ;\n ; \t")), u"SELECT 1");
}

// Checks how one cell is written in each text format, and in particular when a value must be
// quoted to keep its meaning.
TEST(RowFormatter, CsvJsonAndSqlCells) {
    using velto::TypeOID::text;
    // NULL is written as the bare null text, which is empty by default, so an empty string has to
    // be quoted to remain different from it.
    auto csv = formatter(ExportFormat::csv, SQLDialect::sqlite, {PGColumn(QStringLiteral("a"))});
    EXPECT_EQ(csv.line({std::nullopt}), "\n");
    EXPECT_EQ(csv.line({QString()}), "\"\"\n");
    // The same rule with another null text: the word NULL as data is quoted, while a real NULL is
    // bare.
    csv.options.nullText = QStringLiteral("NULL");
    EXPECT_EQ(csv.line({QStringLiteral("NULL")}), "\"NULL\"\n");
    EXPECT_EQ(csv.line({std::nullopt}), "NULL\n");
    EXPECT_EQ(csv.line({QStringLiteral("a,\"b\"\r\n")}), "\"a,\"\"b\"\"\r\n\"\n");
    // Quoting depends on the delimiter in force, so in TSV a comma passes untouched and a tab
    // forces the quotes.
    auto tsv = formatter(ExportFormat::tsv, SQLDialect::sqlite, {PGColumn(QStringLiteral("a"))});
    EXPECT_EQ(tsv.line({QStringLiteral("a,b")}), "a,b\n");
    EXPECT_EQ(tsv.line({QStringLiteral("a\tb")}), "\"a\tb\"\n");

    // One cell with the JSON and the SQL text expected for it. The oid is a PostgreSQL type
    // number, used for the other dialects as well, and a cell of nullopt is NULL.
    struct Row {
        const char* name;
        SQLDialect dialect;
        uint32_t oid;
        std::optional<QString> cell;
        QString json;
        QString sql;
    };
    // A cell of a numeric type goes out bare when its text is also a valid JSON number: 1.5e10
    // does, while 007, +1 and NaN are quoted in both outputs. Booleans become 1 or 0 for SQL
    // Server but stay quoted text for MySQL. Binary text that is not proper hex, such as \xzz,
    // falls back to a quoted string. Adjacent breaks in SQLite leave an empty '' between the two
    // character calls.
    const Row rows[] = {
        {"int4 bare", SQLDialect::sqlite, 23, u"42"_qs, u"42"_qs, u"42"_qs},
        {"NaN quoted", SQLDialect::sqlite, 701, u"NaN"_qs, u"\"NaN\""_qs, u"'NaN'"_qs},
        {"007 quoted", SQLDialect::sqlite, 1700, u"007"_qs, u"\"007\""_qs, u"'007'"_qs},
        {"+1 quoted", SQLDialect::mysql, 1700, u"+1"_qs, u"\"+1\""_qs, u"'+1'"_qs},
        {"1.5e10 bare", SQLDialect::mysql, 1700, u"1.5e10"_qs, u"1.5e10"_qs, u"1.5e10"_qs},
        {"text 42", SQLDialect::sqlite, text, u"42"_qs, u"\"42\""_qs, u"'42'"_qs},
        {"NULL", SQLDialect::mssql, text, std::nullopt, u"null"_qs, u"NULL"_qs},
        {"SQL Server bool t", SQLDialect::mssql, 16, u"t"_qs, u"\"t\""_qs, u"1"_qs},
        {"SQL Server bool f", SQLDialect::mssql, 16, u"f"_qs, u"\"f\""_qs, u"0"_qs},
        {"MySQL bool t", SQLDialect::mysql, 16, u"t"_qs, u"\"t\""_qs, u"'t'"_qs},
        {"SQL Server bytea", SQLDialect::mssql, 17, u"\\xab01"_qs, u"\"\\\\xab01\""_qs,
         u"0xab01"_qs},
        {"SQLite bytea", SQLDialect::sqlite, 17, u"\\x00ff"_qs, u"\"\\\\x00ff\""_qs, u"X'00ff'"_qs},
        {"bad hex", SQLDialect::sqlite, 17, u"\\xzz"_qs, u"\"\\\\xzz\""_qs, u"'\\xzz'"_qs},
        {"SQL Server quote", SQLDialect::mssql, text, u"O'Brien"_qs, u"\"O'Brien\""_qs,
         u"N'O''Brien'"_qs},
        {"SQL Server line break", SQLDialect::mssql, text, u"a\nb"_qs, u"\"a\\nb\""_qs,
         u"N'a' + NCHAR(10) + N'b'"_qs},
        {"SQLite line break", SQLDialect::sqlite, text, u"a\r\nb"_qs, u"\"a\\r\\nb\""_qs,
         u"'a' || chaR(13) || '' || chaR(10) || 'b'"_qs},
        // MySQL reads backslashes as escapes and || as OR: its own quoting, breaks inside.
        {"MySQL quotes, backslash, break", SQLDialect::mysql, text, u"\\'); DROP TABLE x; --\n"_qs,
         u"\"\\\\'); DROP TABLE x; --\\n\""_qs, u"'\\\\''); DROP TABLE x; --\\n'"_qs},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto f = formatter(ExportFormat::sql, r.dialect, {PGColumn(QStringLiteral("c"), r.oid)});
        EXPECT_EQ(f.jsonValue(r.cell, r.oid), r.json);
        EXPECT_EQ(f.sqlLiteral(r.cell, r.oid), r.sql);
    }
    // The column name b" shows that keys are escaped like values. The formatter yields the bare
    // object and a line end; the array's brackets, indents and commas seen in whole JSON files are
    // added around it.
    auto json = formatter(ExportFormat::json, SQLDialect::mysql,
                          {PGColumn(QStringLiteral("a"), 23), PGColumn(QStringLiteral("b\""))});
    EXPECT_EQ(json.line({u"1"_qs, std::nullopt}), "{\"a\":1,\"b\\\"\":null}\n");
}

// Feeds canned rows through the client-side writer, so the SQL Server output can be checked
// without a server.
TEST(RowExporter, SQLServerThroughAFakeConnection) {
    QTemporaryDir dir;
    auto fake = std::make_shared<FakeConnection>();
    fake->columns = {PGColumn(QStringLiteral("id"), TypeOID::int4),
                     PGColumn(QStringLiteral("name")), PGColumn(QStringLiteral("ok"), 16)};
    for (int i = 0; i < 2500; ++i) {
        fake->rows << QList<PGCellText>{QString::number(i), u"O'Brien"_qs, u"t"_qs};
    }
    ExportOptions o = optionsFor(ExportFormat::sql, SQLDialect::mssql);
    // Asks for more rows per INSERT than SQL Server takes in one VALUES list, which is 1,000. The
    // 2,500 rows must therefore come out as three statements of 1,000, 1,000 and 500.
    o.rowsPerInsert = 5000;
    o.insertTable = QStringLiteral("dbo.people");
    const QString path = dir.filePath(QStringLiteral("out.sql"));
    // Columns {1, 0} both drop "ok" and swap the other two, so the INSERT's column list and its
    // values have to follow the same order. The semicolon ending the statement must be gone from
    // what the connection receives.
    EXPECT_EQ(exportTo(QStringLiteral("SELECT * FROM people;"), o, path, fake, QList<int>{1, 0}),
              2500);
    // The statement runs once: its own columns event, no probe.
    EXPECT_EQ(fake->streamed, QStringList{u"SELECT * FROM people"_qs});
    const QString text = QString::fromUtf8(fileBytes(path));
    EXPECT_TRUE(text.startsWith(u"BEGIN TRANSACTION;\n\nINSERT INTO dbo.people (name, id) VALUES\n"
                                "  (N'O''Brien', 0),\n"));
    EXPECT_EQ(text.count(u"INSERT INTO"), 3);
    // Row 2499 is the last, and it ends with a semicolon instead of a comma before the COMMIT.
    EXPECT_TRUE(text.endsWith(u"  (N'O''Brien', 2499);\n\nCOMMIT;\n"));
}

// A result without rows must still leave a well-formed file: an empty array for JSON, an existing
// file of zero bytes for JSON lines, and the header alone for CSV.
TEST(RowExporter, EmptyResultsAndNoColumns) {
    QTemporaryDir dir;
    auto fake = std::make_shared<FakeConnection>();
    fake->columns = {PGColumn(QStringLiteral("a"))};
    const QString json = dir.filePath(QStringLiteral("e.json"));
    exportTo(u"db.c.find()"_qs, optionsFor(ExportFormat::json, SQLDialect::mongodb), json, fake);
    EXPECT_EQ(text(fileBytes(json)), "[]\n");
    const QString lines = dir.filePath(QStringLiteral("e.jsonl"));
    exportTo(u"db.c.find()"_qs, optionsFor(ExportFormat::jsonLines, SQLDialect::mongodb), lines,
             fake);
    EXPECT_TRUE(QFile::exists(lines));
    EXPECT_EQ(text(fileBytes(lines)), "");
    const QString csv = dir.filePath(QStringLiteral("e.csv"));
    exportTo(u"x"_qs, optionsFor(ExportFormat::csv, SQLDialect::mssql), csv, fake);
    EXPECT_EQ(text(fileBytes(csv)), "a\n");

    // The result has one column, at position 0, so neither 3 nor -1 names one and nothing is left
    // to export. That has to be an error raised before a file appears, not an empty file.
    const QString none = dir.filePath(QStringLiteral("none.csv"));
    try {
        exportTo(u"x"_qs, optionsFor(ExportFormat::csv, SQLDialect::mssql), none, fake,
                 QList<int>{3, -1});
        FAIL() << "exported without columns";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, u"Choose at least one column to export.");
    }
    EXPECT_FALSE(QFile::exists(none));
}

// The new content must not touch the destination until the export is complete, so a stopped run
// leaves the earlier file as it was.
TEST(RowExporter, AStopLeavesTheOldFile) {
    QTemporaryDir dir;
    auto fake = std::make_shared<FakeConnection>();
    fake->columns = {PGColumn(QStringLiteral("a"))};
    // There must be enough rows for a second progress report, or the stop would not happen and the
    // export would succeed.
    for (int i = 0; i < 3000; ++i) {
        fake->rows << QList<PGCellText>{QString::number(i)};
    }
    const QString path = dir.filePath(QStringLiteral("keep.csv"));
    writeFile(path, "old");
    int calls = 0;
    EXPECT_THROW(runTask(Exporter::exportRows(u"x"_qs, std::nullopt,
                                              optionsFor(ExportFormat::csv, SQLDialect::mssql),
                                              path, fake, stopAtSecondReport(calls))),
                 PGError);
    EXPECT_EQ(text(fileBytes(path)), "old");
    // The directory listing also proves that the unfinished temporary file was removed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"keep.csv"_qs});
}

// Gives each test a fresh table on a real PostgreSQL server, along with a temporary folder for its
// output files.
class PostgresExport : public ::testing::Test {
protected:
    void SetUp() override {
        pg = connectPostgres();
        if (!pg) {
            // A missing server fails the test in CI, where a skip could go unnoticed, and merely
            // skips it on a developer's machine.
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        // PostgreSQL folds unquoted names to lower case. A name that is lower case from the start
        // means the same table whether or not a statement quotes it.
        table = uniqueName(QStringLiteral("velto_export")).toLower();
        exec(pg, QStringLiteral("CREATE TABLE %1 (id int8, name text, amount numeric)").arg(table));
        // Each row holds a value that is easily damaged: the word NULL as text, a real NULL, a
        // quote with a backslash and a line break, and an empty string. The amount
        // 12345678901234567 lies above 2^53, so a detour through a double could change its digits.
        exec(pg,
             QStringLiteral("INSERT INTO %1 VALUES (1, 'NULL', 7), (2, NULL, 12345678901234567),"
                            " (3, E'O''Brien \\\\ \\n line', 1.5), (4, '', NULL)")
                 .arg(table));
    }
    // Runs after a skipped or failed SetUp too, hence the check on pg. IF EXISTS is needed because
    // not every test creates the replay table.
    void TearDown() override {
        if (pg) {
            exec(pg, QStringLiteral("DROP TABLE IF EXISTS %1, %1_replay").arg(table));
            closeConnection(pg);
        }
    }
    // The semicolon at the end is deliberate in effect: these exports also prove that it is
    // stripped. The order by id makes the output predictable enough to compare byte for byte.
    QString select() const { return QStringLiteral("SELECT * FROM %1 ORDER BY id;").arg(table); }

    std::shared_ptr<DatabaseConnection> pg;
    QString table;
    QTemporaryDir dir;
};

// Exports the same four rows in each text format, mostly with a chosen subset of the columns.
TEST_F(PostgresExport, CsvTsvJsonAndJsonLines) {
    ExportOptions csv = optionsFor(ExportFormat::csv, SQLDialect::postgres);
    csv.nullText = QStringLiteral("NULL");
    const QString path = dir.filePath(QStringLiteral("a.csv"));
    EXPECT_EQ(exportTo(select(), csv, path, pg), 4);
    // Row 1 holds the text NULL and is quoted, row 2 a real NULL and is bare. In row 4 the empty
    // string needs no quotes, because here NULL has a text of its own.
    EXPECT_EQ(text(fileBytes(path)), "id,name,amount\n1,\"NULL\",7\n2,NULL,12345678901234567\n"
                                     "3,\"O'Brien \\ \n line\",1.5\n4,,NULL\n");

    const QString tsv = dir.filePath(QStringLiteral("a.tsv"));
    // With the default null text the roles change: the word NULL goes out unquoted in row 1, and
    // the real NULL of row 2 is an empty cell before the tab.
    exportTo(select(), optionsFor(ExportFormat::tsv, SQLDialect::postgres), tsv, pg,
             QList<int>{1, 0});
    EXPECT_TRUE(fileBytes(tsv).startsWith("name\tid\nNULL\t1\n\t2\n"));

    const QString json = dir.filePath(QStringLiteral("a.json"));
    exportTo(select(), optionsFor(ExportFormat::json, SQLDialect::postgres), json, pg,
             QList<int>{0, 2});
    // Amounts are bare numbers with all their digits, and a NULL amount is the JSON null rather
    // than a missing key.
    EXPECT_EQ(text(fileBytes(json)), "[\n  {\"id\":1,\"amount\":7},\n  {\"id\":2,\"amount\":"
                                     "12345678901234567},\n  {\"id\":3,\"amount\":1.5},\n  "
                                     "{\"id\":4,\"amount\":null}\n]\n");
    const QString lines = dir.filePath(QStringLiteral("a.jsonl"));
    exportTo(select(), optionsFor(ExportFormat::jsonLines, SQLDialect::postgres), lines, pg,
             QList<int>{0});
    EXPECT_EQ(text(fileBytes(lines)), "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n{\"id\":4}\n");

    const QString empty = dir.filePath(QStringLiteral("e.json"));
    exportTo(QStringLiteral("SELECT 1 AS a WHERE false"),
             optionsFor(ExportFormat::json, SQLDialect::postgres), empty, pg);
    EXPECT_EQ(text(fileBytes(empty)), "[]\n");
}

TEST_F(PostgresExport, JsonKeepsEscapesUnicodeNullsAndAJsonColumnsLineBreaks) {
    // row_to_json escapes the text column itself; the json column's own whitespace arrives raw.
    const QString statement = QStringLiteral(
        R"(SELECT E'back\\slash "quoted"\nline\ttab\r' AS t, 'żółw ✓ 🐢' AS u, NULL::text AS n, )"
        R"(E'{"a":\n1,\t"b":\r[]}'::json AS j, E'\\N' AS s)");
    // The expected object is split around the json column j, the one part that differs between the
    // two formats.
    const std::string head =
        R"({"t":"back\\slash \"quoted\"\nline\ttab\r","u":"żółw ✓ 🐢","n":null,)";
    // The column s holds the two characters \N, which COPY's text format uses as its NULL mark. It
    // has to arrive as an ordinary string with the backslash escaped.
    const std::string tail = R"(,"s":"\\N"})";
    const QString json = dir.filePath(QStringLiteral("u.json"));
    EXPECT_EQ(exportTo(statement, optionsFor(ExportFormat::json, SQLDialect::postgres), json, pg),
              1);
    // In an array a line break between tokens is harmless white space, so the json column's own \n
    // and \r are kept exactly.
    EXPECT_EQ(text(fileBytes(json)),
              "[\n  " + head + "\"j\":{\"a\":\n1,\t\"b\":\r[]}" + tail + "\n]\n");
    // One value per line: the json column's line breaks become spaces.
    const QString lines = dir.filePath(QStringLiteral("u.jsonl"));
    exportTo(statement, optionsFor(ExportFormat::jsonLines, SQLDialect::postgres), lines, pg);
    // The \n and \r each become one space while the tab stays, since a tab does not end a line.
    // Breaks inside strings are already written as escapes and are not affected.
    EXPECT_EQ(text(fileBytes(lines)), head + "\"j\":{\"a\": 1,\t\"b\": []}" + tail + "\n");
}

TEST_F(PostgresExport, SqlReplaysIntoAScratchTable) {
    ExportOptions sql = optionsFor(ExportFormat::sql, SQLDialect::postgres);
    sql.insertTable = table + QStringLiteral("_replay");
    // Four rows at three per INSERT give two statements, so the replay also covers the step from
    // one INSERT to the next.
    sql.rowsPerInsert = 3;
    const QString path = dir.filePath(QStringLiteral("a.sql"));
    EXPECT_EQ(exportTo(select(), sql, path, pg), 4);
    exec(pg, QStringLiteral("CREATE TABLE %1_replay (LIKE %1)").arg(table));
    exec(pg, QString::fromUtf8(fileBytes(path)));
    // Counts the rows found in one table but not in the other, in both directions, so a lost row
    // and an altered one both show. EXCEPT treats two NULLs as equal, which a plain join on =
    // would not.
    EXPECT_EQ(scalar(pg, QStringLiteral("SELECT count(*) FROM ((SELECT * FROM %1 EXCEPT SELECT * "
                                        "FROM %1_replay) UNION ALL (SELECT * FROM %1_replay "
                                        "EXCEPT SELECT * FROM %1)) d")
                             .arg(table)),
              u"0"_qs);
}

TEST_F(PostgresExport, ExcelWorkbookAndItsRowLimit) {
    // Adds rows 5 to 10, making ten in all. With the header the sheet ends at row 11, which is
    // where A1:C11 below comes from.
    exec(
        pg,
        QStringLiteral("INSERT INTO %1 SELECT g, 'r', g FROM generate_series(5, 10) g").arg(table));
    const QString path = dir.filePath(QStringLiteral("a.xlsx"));
    exportTo(select(), optionsFor(ExportFormat::xlsx, SQLDialect::postgres), path, pg);
    QProcess unzip;
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-t"), path});
    unzip.waitForFinished(30000);
    EXPECT_EQ(unzip.exitCode(), 0);
    // The text 'NULL' must come back as a string, and 1 and 7 as real numbers.
    EXPECT_EQ(readExcel(path), "A1:C11 A2 True 11\n1 'NULL' 7\n");

    const QString big = dir.filePath(QStringLiteral("big.xlsx"));
    try {
        // 1,048,576 rows fill a sheet exactly, and the header row makes it one too many. The limit
        // is therefore passed at the very end of the export, and no file may remain.
        exportTo(QStringLiteral("SELECT g FROM generate_series(1, 1048576) g"),
                 optionsFor(ExportFormat::xlsx, SQLDialect::postgres), big, pg);
        FAIL() << "the workbook took more than its rows";
    } catch (const PGError& e) {
        EXPECT_EQ(e.message, u"Excel holds at most 1,048,576 rows. Export these as CSV instead.");
    }
    EXPECT_FALSE(QFile::exists(big));
}

// Checks that a large COPY is written in pieces and that the progress tells the truth about its
// size.
TEST_F(PostgresExport, ManyRowsStreamChunkByChunk) {
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    int64_t chunks = 0;
    int64_t bytes = 0;
    const int64_t n =
        runTask(Exporter::exportRows(
                    QStringLiteral("SELECT g, md5(g::text) FROM generate_series(1, 200000) g"),
                    std::nullopt, optionsFor(ExportFormat::csv, SQLDialect::postgres), path, pg,
                    [&](int64_t b) { ++chunks, bytes += b; }),
                std::chrono::seconds(120), "export")
            .rows;
    EXPECT_EQ(n, 200000);
    EXPECT_EQ(QFileInfo(path).size(), bytes);
    EXPECT_GT(chunks, 1);
}

// Rows are gathered into quarter-mebibyte writes: rows just under, at and over that size,
// between short ones, arrive whole and in order.
TEST_F(PostgresExport, RowsAroundTheWriteSizeArriveWhole) {
    // Each line is three bytes longer than its padding: one digit, a comma and a line end. So
    // 262141 gives a line of exactly 262144 bytes, and the next three lengths go just past it. The
    // single digit holds because there are ten rows, numbered 0 to 9.
    const QList<int> lengths = {3, 262141, 262142, 262143, 262144, 5, 300000, 1, 700000, 2};
    QStringList values;
    QByteArray expected = "n,pad\n";
    for (int i = 0; i < lengths.size(); ++i) {
        values << QStringLiteral("(%1, %2)").arg(i).arg(lengths[i]);
        expected += QByteArray::number(i) + ',' + QByteArray(lengths[i], 'x') + '\n';
    }
    const QString path = dir.filePath(QStringLiteral("wide.csv"));
    EXPECT_EQ(exportTo(QStringLiteral("SELECT n, repeat('x', len) AS pad FROM (VALUES %1) "
                                      "AS v(n, len) ORDER BY n")
                           .arg(values.join(u", ")),
                       optionsFor(ExportFormat::csv, SQLDialect::postgres), path, pg),
              lengths.size());
    const QByteArray written = fileBytes(path);
    // The sizes are compared first for a readable message. The contents are compared as one
    // boolean, so a failure does not print two megabytes.
    EXPECT_EQ(written.size(), expected.size());
    EXPECT_TRUE(written == expected);
}

// A stop heard through the progress ends the COPY, keeps the old file, and leaves the
// connection ready for the next statement.
TEST_F(PostgresExport, AStopLeavesTheOldFileAndTheConnectionUsable) {
    const QString path = dir.filePath(QStringLiteral("keep.csv"));
    writeFile(path, "old");
    int calls = 0;
    EXPECT_THROW(runTask(Exporter::exportRows(
                             QStringLiteral("SELECT g, md5(g::text) FROM generate_series(1, "
                                            "2000000) g"),
                             std::nullopt, optionsFor(ExportFormat::csv, SQLDialect::postgres),
                             path, pg, stopAtSecondReport(calls)),
                         std::chrono::seconds(120), "export"),
                 PGError);
    // Exactly two calls show that no further piece is reported once the stop has been thrown.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(text(fileBytes(path)), "old");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"keep.csv"_qs});
    // A connection still in the middle of the COPY could not run this export, so its four rows
    // prove that the stop was carried through to the server.
    EXPECT_EQ(exportTo(select(), optionsFor(ExportFormat::csv, SQLDialect::postgres),
                       dir.filePath(QStringLiteral("after.csv")), pg),
              4);
}

// A file of some 20 MB arrives whole, in order, once committed. It was synced every 8 MB as
// it grew as well, each sync a wait on a busy disk (7 of them in a big export, psql's none):
// it is synced once, when complete.
TEST_F(PostgresExport, ABigFileArrivesWholeSyncedOnce) {
    const QString path = dir.filePath(QStringLiteral("synced.csv"));
    // Lines run from 53 to 58 bytes, and 350,000 of them with the header come to 20,188,901 bytes,
    // well above the 16 MB checked below.
    const int rows = 350000;
    // Must be set up before the export starts, and the folder must exist by then. It counts syncs
    // of files in this test's folder, so those of other folders do not disturb the result.
    const SyncCount syncs(dir.path());
    EXPECT_EQ(exportTo(QStringLiteral("SELECT g, repeat('x', 50) AS pad FROM "
                                      "generate_series(1, %1) g")
                           .arg(rows),
                       optionsFor(ExportFormat::csv, SQLDialect::postgres), path, pg),
              rows);
    QByteArray expected = "g,pad\n";
    const QByteArray pad(50, 'x');
    for (int g = 1; g <= rows; ++g) {
        expected += QByteArray::number(g) + ',' + pad + '\n';
    }
    const QByteArray written = fileBytes(path);
    EXPECT_GT(written.size(), 16 << 20);
    EXPECT_TRUE(written == expected);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{u"synced.csv"_qs});
    EXPECT_EQ(syncs.count(), 1);
}

// Mended: a statement text that gives several results wrote the later results' rows under
// the first result's header ("a / 1 / x"), and the INSERT format named the first result's
// columns for all of them. Only the chosen result goes out now, under its own columns.
TEST(RowExporter, OnlyTheChosenResultOfSeveralIsWritten) {
    // SQL Server: the scripted TDS peer (MSSQLClient/tests/tds_peer.py, written from
    // [MS-TDS]) answers "TWO RESULTS" with a result (a int: 1) and a result (b nvarchar: x).
    TDSPeer peer(QJsonObject{});
    // The configuration is passed to the coroutine as a parameter, so the coroutine's own frame
    // holds it instead of relying on a capture in the lambda object.
    std::shared_ptr<DatabaseConnection> mssql = runTask(
        [](MSSQLConfig config) -> QCoro::Task<std::shared_ptr<DatabaseConnection>> {
            co_return co_await MSSQLConnection::connect(std::move(config),
                                                        QStringLiteral("export"));
        }(peer.config()),
        std::chrono::seconds(30), "connect");
    QTemporaryDir dir;
    // resultSet counts from zero, and the expected file shows both the header and the rows of that
    // result. All three cases write to the same path, so each one also replaces the file before
    // it.
    struct Row {
        const char* name;
        ExportFormat format;
        int64_t resultSet;
        const char* file;
    } rows[] = {
        {"the first result alone", ExportFormat::csv, 0, "a\n1\n"},
        {"the second result under its own header", ExportFormat::csv, 1, "b\nx\n"},
        {"INSERT names the chosen result's columns", ExportFormat::sql, 1,
         "BEGIN TRANSACTION;\n\nINSERT INTO t (b) VALUES (N'x');\n\nCOMMIT;\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ExportOptions options = optionsFor(row.format, SQLDialect::mssql);
        options.resultSet = row.resultSet;
        options.insertTable = QStringLiteral("t");
        const QString path = dir.filePath(QStringLiteral("out"));
        // The scripted peer gives one row in each of its results, so the count must be 1 and not
        // the sum over both.
        EXPECT_EQ(exportTo(QStringLiteral("SELECT TWO RESULTS"), options, path, mssql), 1);
        EXPECT_EQ(text(fileBytes(path)), row.file);
    }
    closeConnection(mssql);

    // MariaDB multi-statements: one text, two result sets with different columns.
    VELTO_REQUIRE_CONNECTION(my, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString both = QStringLiteral("SELECT 1 AS a, 2 AS b, 3 AS c; SELECT 'x' AS z");
    ExportOptions csv = optionsFor(ExportFormat::csv, SQLDialect::mysql);
    const QString path = dir.filePath(QStringLiteral("my.csv"));
    // With resultSet left at its default the first result is written. The results have three
    // columns and one, so a mixture of the two would show in the header or in the row.
    EXPECT_EQ(exportTo(both, csv, path, my), 1);
    EXPECT_EQ(text(fileBytes(path)), "a,b,c\n1,2,3\n");
    csv.resultSet = 1;
    EXPECT_EQ(exportTo(both, csv, path, my), 1);
    EXPECT_EQ(text(fileBytes(path)), "z\nx\n");
    closeConnection(my);
}

// Exports to SQL, runs the script against the same server and compares the tables, which shows
// that the quoting survives MariaDB's own parser.
TEST(MariaDBExport, QuotesBackslashesAndBreaksReplayUnchanged) {
    VELTO_REQUIRE_CONNECTION(my, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString table = uniqueName(QStringLiteral("velto_export")).toLower();
    exec(my, QStringLiteral("CREATE TABLE %1 (id int, name text, n decimal(10,2))").arg(table));
    // After C++ has read its escapes, the server sees \\, \n and \r\n and stores one backslash and
    // real line breaks. The second name would close its literal and start a new statement if its
    // backslash or quote were written unescaped.
    exec(my, QStringLiteral("INSERT INTO %1 VALUES (1, 'it''s \\\\ here\\nnext\\r\\nend', 1.50),"
                            " (2, '\\\\''); DROP TABLE x; --', NULL), (3, NULL, -2)")
                 .arg(table));
    QTemporaryDir dir;
    ExportOptions sql = optionsFor(ExportFormat::sql, SQLDialect::mysql);
    sql.insertTable = table + QStringLiteral("_replay");
    sql.rowsPerInsert = 100;
    const QString path = dir.filePath(QStringLiteral("a.sql"));
    EXPECT_EQ(exportTo(QStringLiteral("SELECT * FROM %1 ORDER BY id").arg(table), sql, path, my),
              3);
    exec(my, QStringLiteral("CREATE TABLE %1_replay LIKE %1").arg(table));
    exec(my, QString::fromUtf8(fileBytes(path)));
    // The operator <=> counts two NULLs as equal. With a plain = the rows holding a NULL would
    // drop out of the join and the count would be 1 instead of 3.
    EXPECT_EQ(scalar(my, QStringLiteral("SELECT count(*) FROM %1 a JOIN %1_replay b ON a.id = b.id "
                                        "AND a.name <=> b.name AND a.n <=> b.n")
                             .arg(table)),
              u"3"_qs);

    // A failing export keeps the file that was there.
    const QString keep = dir.filePath(QStringLiteral("keep.csv"));
    writeFile(keep, "old");
    // The table does not exist, so the server refuses the statement. The error must reach the
    // caller with the earlier file still in place.
    EXPECT_THROW(exportTo(QStringLiteral("SELECT * FROM %1_missing").arg(table),
                          optionsFor(ExportFormat::csv, SQLDialect::mysql), keep, my),
                 PGError);
    EXPECT_EQ(text(fileBytes(keep)), "old");

    const QString csv = dir.filePath(QStringLiteral("a.csv"));
    exportTo(QStringLiteral("SELECT id, n FROM %1 ORDER BY id").arg(table),
             optionsFor(ExportFormat::csv, SQLDialect::mysql), csv, my);
    // Decimals keep the scale of their column, so -2 stored in decimal(10,2) comes out as -2.00.
    EXPECT_EQ(text(fileBytes(csv)), "id,n\n1,1.50\n2,\n3,-2.00\n");
    exec(my, QStringLiteral("DROP TABLE %1, %1_replay").arg(table));
    closeConnection(my);
}

// Covers the SQLite road with a quote, a line break, a blob and NULLs, first by replaying the SQL
// and then by reading the JSON.
TEST(SQLiteExport, CsvJsonAndSqlReplay) {
    QTemporaryDir dir;
    auto db = openSQLite(dir.filePath(QStringLiteral("a.sqlite")));
    exec(db, QStringLiteral("CREATE TABLE t (id integer, name text, b blob)"));
    exec(db, QStringLiteral(
                 "INSERT INTO t VALUES (1, 'a''b' || char(10) || 'c', x'00ff'), (2, NULL, NULL)"));
    ExportOptions sql = optionsFor(ExportFormat::sql, SQLDialect::sqlite);
    sql.insertTable = QStringLiteral("r");
    const QString path = dir.filePath(QStringLiteral("a.sql"));
    EXPECT_EQ(exportTo(QStringLiteral("SELECT * FROM t ORDER BY id"), sql, path, db), 2);
    exec(db, QStringLiteral("CREATE TABLE r (id integer, name text, b blob)"));
    exec(db, QString::fromUtf8(fileBytes(path)));
    // SQLite does not treat a blob and a text as equal, so a blob that was replayed as a string
    // would be counted here. NULLs compare as equal under EXCEPT.
    EXPECT_EQ(
        scalar(db, QStringLiteral("SELECT count(*) FROM (SELECT * FROM t EXCEPT SELECT * FROM r)")),
        u"0"_qs);
    const QString json = dir.filePath(QStringLiteral("a.json"));
    exportTo(QStringLiteral("SELECT id, name FROM t ORDER BY id"),
             optionsFor(ExportFormat::json, SQLDialect::sqlite), json, db);
    EXPECT_EQ(text(fileBytes(json)),
              "[\n  {\"id\":1,\"name\":\"a'b\\nc\"},\n  {\"id\":2,\"name\":null}\n]\n");
    closeConnection(db);
}

TEST(SQLiteExport, CsvCellsComeOutAsTheirTextIsQuoted) {
    // The rows are written from their bytes; every cell must read as the text path quotes it.
    QTemporaryDir dir;
    auto db = openSQLite(dir.filePath(QStringLiteral("q.sqlite")));
    // The column v has no declared type, so SQLite stores the values as they are given, without
    // converting them.
    exec(db, QStringLiteral("CREATE TABLE t (n integer, v)"));
    // The values cover the reasons for quoting: empty, NULL, each delimiter, a quote, line breaks,
    // a tab and the null text itself. Row 8 is text whose bytes are not valid UTF-8, where a
    // direct copy of the bytes could differ from a copy decoded through QString.
    exec(db, QStringLiteral("INSERT INTO t VALUES (1, ''), (2, NULL), (3, 'a,b'), (4, 'q\"q'), "
                            "(5, 'x' || char(10) || 'y' || char(13)), (6, 'NULL'), (7, 'é;\"'), "
                            "(8, CAST(x'ff41' AS text)), (9, 'tab' || char(9)), (10, 'plain')"));
    const QString statement = QStringLiteral("SELECT * FROM t ORDER BY n");
    // Fetches the same rows as decoded text, which the formatter below turns into the expected
    // file.
    const PGStatementResult rows = runTask(
        [](std::shared_ptr<DatabaseConnection> c, QString sql) -> QCoro::Task<PGStatementResult> {
            co_return co_await c->query(sql);
        }(db, statement));
    struct Case {
        ExportFormat format;
        QChar delimiter;
        QString nullText;
    };
    // TSV is given a comma that it must ignore in favour of the tab. The sign § takes two bytes in
    // UTF-8, which tests a delimiter that a search for one byte would not find.
    const Case cases[] = {{ExportFormat::csv, u',', {}},
                          {ExportFormat::csv, u';', u"NULL"_qs},
                          {ExportFormat::tsv, u',', u"\\N"_qs},
                          {ExportFormat::csv, u'§', {}}};
    for (const Case& c : cases) {
        ExportOptions options = optionsFor(c.format, SQLDialect::sqlite);
        options.delimiter = c.delimiter;
        options.nullText = c.nullText;
        const RowExporter::RowFormatter f{c.format, options, rows.columns};
        QByteArray expected = f.headerLine();
        for (int64_t r = 0; r < rows.rowCount; ++r) {
            QList<std::optional<QString>> cells;
            for (int k = 0; k < 2; ++k) {
                // Reads from the first chunk alone, which relies on these ten rows arriving in a
                // single one. A larger table would need a loop over the chunks.
                cells << rows.chunks.front()->value(r, k);
            }
            f.appendLine(expected, cells);
        }
        const QString path = dir.filePath(QStringLiteral("q.csv"));
        EXPECT_EQ(exportTo(statement, options, path, db), 10);
        EXPECT_EQ(text(fileBytes(path)), text(expected))
            << "delimiter " << QString(c.delimiter).toStdString();
    }
    closeConnection(db);
}

namespace {

// A loopback relay in front of the test server that keeps the text of every simple query
// the client sends, so a test sees exactly what the server is asked. Plain TCP only.
class QueryRelay {
public:
    // Listens on a free port chosen by the system, which port() then reports. Its sockets work
    // through signals, so the event loop of the thread that made it has to turn while a client is
    // connected.
    QueryRelay(QString host, quint16 port) : m_host(std::move(host)), m_port(port) {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }
    quint16 port() const { return m_server.serverPort(); }
    const QStringList& queries() const { return m_queries; }

private:
    // The reading state of one client connection, shared with its readyRead handler so that it
    // lives as long as that handler does.
    struct Link {
        // Bytes received but not yet read as a whole message. TCP may split a message or join
        // several.
        QByteArray pending;
        bool startup = true;
    };

    void accept() {
        QTcpSocket* client = m_server.nextPendingConnection();
        // The server-side socket is a child of the client's, so both go away together.
        auto* upstream = new QTcpSocket(client);
        upstream->connectToHost(m_host, m_port);
        // Waits up to five seconds for the server before any of the client's bytes are passed on.
        upstream->waitForConnected(5000);
        auto link = std::make_shared<Link>();
        QObject::connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, link] {
            const QByteArray bytes = client->readAll();
            // The bytes are forwarded untouched before they are parsed, so the recording cannot
            // change what the server receives.
            upstream->write(bytes);
            link->pending += bytes;
            read(*link);
        });
        QObject::connect(upstream, &QTcpSocket::readyRead, client,
                         [client, upstream] { client->write(upstream->readAll()); });
        // A close on either side is passed to the other, so neither is left waiting on a dead
        // connection.
        QObject::connect(client, &QTcpSocket::disconnected, upstream,
                         &QTcpSocket::disconnectFromHost);
        QObject::connect(upstream, &QTcpSocket::disconnected, client,
                         &QTcpSocket::disconnectFromHost);
    }

    // Reads a length in network byte order. The cast through uchar matters where char is signed: a
    // byte of 0x80 or above would otherwise be extended with ones and spoil the sum.
    static quint32 be32(const char* p) {
        return (quint32(uchar(p[0])) << 24) | (quint32(uchar(p[1])) << 16) |
               (quint32(uchar(p[2])) << 8) | quint32(uchar(p[3]));
    }

    // Startup-phase messages have no type byte; an SSL or GSS request is followed by the
    // real startup message.
    void read(Link& link) {
        // Takes whole messages off the front of the buffer until what remains is incomplete, and
        // leaves that part for the next call.
        for (;;) {
            if (link.startup) {
                // Eight bytes are needed for the length and the code after it. In this phase the
                // length counts the entire message, itself included.
                if (link.pending.size() < 8) {
                    return;
                }
                const quint32 length = be32(link.pending.constData());
                if (quint32(link.pending.size()) < length) {
                    return;
                }
                const quint32 code = be32(link.pending.constData() + 4);
                // Stays in the startup phase after an encryption request, because another message
                // without a type byte follows. Any other code ends the phase for good.
                link.startup = code == 80877103 || code == 80877104;
                link.pending.remove(0, length);
                continue;
            }
            if (link.pending.size() < 5) {
                return;
            }
            const quint32 length = be32(link.pending.constData() + 1);
            // From here on a message is one type byte and a length that counts itself but not the
            // type. The query SELECT 1 has nine bytes of text with its closing zero, a length of
            // 13 and 14 bytes in all, hence the + 1.
            if (quint32(link.pending.size()) < length + 1) {
                return;
            }
            if (link.pending[0] == 'Q') {
                // The text starts after the type and the length and ends at its zero byte, which
                // is where fromUtf8 stops. Other message types are passed over unrecorded.
                m_queries << QString::fromUtf8(link.pending.constData() + 5);
            }
            link.pending.remove(0, length + 1);
        }
    }

    QString m_host;
    quint16 m_port;
    QTcpServer m_server;
    QStringList m_queries;
};

} // namespace

// Shows that an export does not run the user's statement a second time, for instance to count the
// rows or to learn the columns.
TEST_F(PostgresExport, TheServerSeesOneCopyPerExport) {
    QueryRelay relay(*env("VELTO_TEST_PG_HOST"), quint16(env("VELTO_TEST_PG_PORT")->toInt()));
    PGConnectionConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = relay.port();
    config.user = *env("VELTO_TEST_PG_USER");
    config.password = env("VELTO_TEST_PG_PASSWORD").value_or(QString());
    config.database = *env("VELTO_TEST_PG_DATABASE");
    // Encryption would make the bytes unreadable to the relay, so it is switched off for this
    // connection.
    config.sslMode = PGConnectionConfig::SSLMode::disable;
    auto relayed = runTask(
        [](PGConnectionConfig c) -> QCoro::Task<std::shared_ptr<DatabaseConnection>> {
            co_return co_await PGConnection::connect(c, std::chrono::seconds(10),
                                                     QStringLiteral("relay"));
        }(config),
        std::chrono::seconds(15), "connect");
    // Goes through the direct connection, so the relay does not record it. The 199,996 new rows
    // and the four of the fixture make 200,000.
    exec(pg, QStringLiteral("INSERT INTO %1 SELECT g, 'n', g FROM generate_series(5, 200000) g")
                 .arg(table));
    for (ExportFormat f : {ExportFormat::csv, ExportFormat::jsonLines, ExportFormat::xlsx}) {
        // The relay's list grows over the whole test, so remembering its size lets each format be
        // judged by its own queries.
        const qsizetype before = relay.queries().size();
        const QString path = dir.filePath(QStringLiteral("relayed.out"));
        EXPECT_EQ(exportTo(select(), optionsFor(f, SQLDialect::postgres), path, relayed), 200000);
        const QStringList asked = relay.queries().mid(before);
        // The dot must match line breaks too, because the COPY text places the user's statement on
        // lines of its own.
        EXPECT_EQ(asked
                      .filter(QRegularExpression(QStringLiteral("^COPY .* TO STDOUT"),
                                                 QRegularExpression::DotMatchesEverythingOption))
                      .size(),
                  1)
            << asked.join(u'\n').toStdString();
        // Looks for the word anywhere in a query, so a second COPY of another shape would be
        // caught as well.
        EXPECT_EQ(asked.filter(QStringLiteral("COPY")).size(), 1);
    }
    closeConnection(relayed);
}

namespace {

// Counts the export's file writes by the thread they happen on.
struct WriteThreads {
    // The observer is a plain function pointer and cannot carry an object, so the state is static.
    // It is atomic because writes are reported from several threads.
    static inline std::atomic<std::thread::id> main;
    static inline std::atomic<int> onMain{0};
    static inline std::atomic<int> elsewhere{0};
    static void observe() { (std::this_thread::get_id() == main.load() ? onMain : elsewhere)++; }
    // Takes the constructing thread as the main one, so it must be created on the thread that runs
    // the test. The counters are cleared before the observer is installed, so no write of this run
    // is lost.
    WriteThreads() {
        main = std::this_thread::get_id();
        onMain = 0;
        elsewhere = 0;
        TransferFiles::setWriteObserver(&observe);
    }
    ~WriteThreads() { TransferFiles::setWriteObserver(nullptr); }
};

// A large export through the client-side road: every write off the main thread, the file
// whole, and the main loop turning while it is written.
void expectWrittenOffTheMainThread(const std::shared_ptr<DatabaseConnection>& c, SQLDialect d,
                                   const QString& statement, const QString& folder) {
    for (ExportFormat f : {ExportFormat::csv, ExportFormat::json, ExportFormat::xlsx}) {
        SCOPED_TRACE(int(f));
        WriteThreads threads;
        int ticks = 0;
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
        // A timer of zero fires on each turn of the event loop. If the export held the main
        // thread, the ticks would stay near zero.
        timer.start(0);
        // openpyxl goes by the extension.
        const QString path = folder + QStringLiteral("/big") + QString::number(int(f)) +
                             (f == ExportFormat::xlsx ? QStringLiteral(".xlsx") : QString());
        EXPECT_EQ(exportTo(statement, optionsFor(f, d), path, c), 100000);
        timer.stop();
        EXPECT_EQ(WriteThreads::onMain.load(), 0);
        EXPECT_GT(WriteThreads::elsewhere.load(), 10);
        EXPECT_GT(ticks, 10);
        const QByteArray bytes = fileBytes(path);
        if (f == ExportFormat::csv) {
            // 100,000 rows and the header make 100,001 line ends. The JSON file has 100,002, since
            // its opening and closing brackets each take a line.
            EXPECT_EQ(bytes.count('\n'), 100001);
            EXPECT_TRUE(bytes.startsWith("n,t\n1,row 1\n2,row 2\n"));
            EXPECT_TRUE(bytes.endsWith("\n100000,row 100000\n"));
        } else if (f == ExportFormat::json) {
            EXPECT_EQ(bytes.count('\n'), 100002);
            // The last object has no comma after it, while the one before it does.
            EXPECT_TRUE(bytes.endsWith(",\n  {\"n\":100000,\"t\":\"row 100000\"}\n]\n"))
                << text(bytes.right(80));
        } else {
            EXPECT_NE(readExcel(path).find("A1:B100001"), std::string::npos) << readExcel(path);
        }
    }
    // One file for each format and nothing else, so no temporary file was left behind.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files).size(), 3);
}

} // namespace

TEST(SQLiteExport, ALargeExportIsWrittenOffTheMainThread) {
    QTemporaryDir dir;
    // The output has a folder of its own, because the database file would otherwise be counted
    // among the exported ones.
    QTemporaryDir out;
    auto db = openSQLite(dir.filePath(QStringLiteral("big.sqlite")));
    exec(db, QStringLiteral("CREATE TABLE t (n integer, t text)"));
    exec(db, QStringLiteral("WITH RECURSIVE g(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE "
                            "n < 100000) INSERT INTO t SELECT n, 'row ' || n FROM g"));
    expectWrittenOffTheMainThread(db, SQLDialect::sqlite,
                                  QStringLiteral("SELECT * FROM t ORDER BY n"), out.path());
    closeConnection(db);
}

TEST(MariaDBExport, ALargeExportIsWrittenOffTheMainThread) {
    VELTO_REQUIRE_CONNECTION(my, connectMariaDB(), "VELTO_TEST_MARIADB_*");
    const QString table = uniqueName(QStringLiteral("velto_big")).toLower();
    exec(my, QStringLiteral("CREATE TABLE %1 (n int, t text)").arg(table));
    // seq_1_to_100000 is a virtual table of MariaDB's sequence engine, which supplies the numbers
    // without a loop.
    exec(my, QStringLiteral("INSERT INTO %1 SELECT seq, CONCAT('row ', seq) FROM seq_1_to_100000")
                 .arg(table));
    QTemporaryDir out;
    expectWrittenOffTheMainThread(my, SQLDialect::mysql,
                                  QStringLiteral("SELECT * FROM %1 ORDER BY n").arg(table),
                                  out.path());
    exec(my, QStringLiteral("DROP TABLE %1").arg(table));
    closeConnection(my);
}

TEST_F(PostgresExport, OpeningAndFinishingTheFileLeaveTheMainThread) {
    // The COPY's chunks are written on the connection's queue; the file's opening, its
    // last bytes, the rename and an Excel workbook's zip on the writer's thread.
    for (ExportFormat f : {ExportFormat::csv, ExportFormat::sql, ExportFormat::xlsx}) {
        SCOPED_TRACE(int(f));
        WriteThreads threads;
        const QString path = dir.filePath(QStringLiteral("pg.") + QString::number(int(f)));
        // Four rows make a file so small that opening and finishing it are a large part of the
        // work, and those steps must stay off the main thread as well.
        EXPECT_EQ(exportTo(select(), optionsFor(f, SQLDialect::postgres), path, pg), 4);
        EXPECT_EQ(WriteThreads::onMain.load(), 0);
        EXPECT_GT(WriteThreads::elsewhere.load(), 0);
        EXPECT_TRUE(QFileInfo::exists(path));
    }
}
