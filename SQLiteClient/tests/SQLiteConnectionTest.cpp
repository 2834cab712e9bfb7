/*
 * Runs real connections against database files in the test's own directory and compares the
 * events, values and errors that come back. Most checks go through helpers that wait for a future,
 * collect a stream, or return the one result or error of a text. The later tests cover time: waits
 * for another process's lock, stops and cancels. They need the sqlite3 shell as a second process,
 * and they share one slow INSERT that lasts long enough to be caught while it runs.
 */
#include "SQLiteTestSupport.h"

#include "SQLiteClient/SQLiteNames.h"

#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"
#include "testsupport/TrapFiles.h"
#include <sqlite3.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <QCoroTimer>

using namespace velto;
using namespace velto::test;

namespace {

// A nullopt element stands for SQL NULL. This differs from passing std::nullopt in place of the
// whole list, which means the statement has no parameters at all.
StatementParameters params(std::initializer_list<std::optional<QString>> values) {
    return QList<std::optional<QString>>(values);
}

} // namespace

// ---- opening ----

TEST_F(SQLiteTest, OpenFillsSessionFacts) {
    auto c = openFresh();
    const auto info = wait(c->sessionInfo());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->serverVersionString, SQLiteConnection::libraryVersion());
    // SQLite packs its version as major times 1000000 plus minor times 1000 plus patch, so 3038000
    // is 3.38.0.
    EXPECT_GE(info->serverVersion, 3038000);
    // The database is the bare file name, while the host carries the full path. A file has no
    // server process, login or port, so those facts stay zero or empty.
    EXPECT_EQ(info->database, QStringLiteral("test.sqlite"));
    EXPECT_EQ(info->host, path());
    EXPECT_EQ(info->backendPID, 0);
    EXPECT_TRUE(info->user.isEmpty());
    EXPECT_TRUE(info->port.isEmpty());
    EXPECT_FALSE(info->tlsProtocol);
    EXPECT_TRUE(wait(c->isConnected()));
    EXPECT_EQ(c->queue().label(), QStringLiteral("velto.sqlite.test"));
    // Foreign keys are on.
    EXPECT_EQ(scalar(c, QStringLiteral("PRAGMA foreign_keys")), QStringLiteral("1"));
}

TEST_F(SQLiteTest, OpenErrorsInVeltosWords) {
    {
        SCOPED_TRACE("missing file, not created");
        // Nothing here makes the folder "gone", so there is no place where the file could be
        // opened or created.
        const QString missing = dir.filePath(QStringLiteral("gone/away.db"));
        const PGError e = openError(missing);
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(e.message, QStringLiteral("Couldn’t open “%1”: it may have moved, or Velto "
                                            "can’t read it.")
                                 .arg(missing));
    }
    {
        SCOPED_TRACE("text file");
        QFile text(dir.filePath(QStringLiteral("notes.txt")));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        // Forty lines of 57 bytes make 2280 bytes, well past the 100-byte header by which SQLite
        // knows its files.
        text.write(
            QByteArray("This is not a database, just a long enough line of text.\n").repeated(40));
        text.close();
        // SQLite puts off reading the header until the database is first used. Getting this error
        // from the open itself shows that opening also reads from the file, in both modes.
        for (bool readOnly : {false, true}) {
            const PGError e = openError(text.fileName(), readOnly);
            EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
            EXPECT_EQ(e.message, QStringLiteral("“notes.txt” isn’t a SQLite database."));
        }
    }
    {
        SCOPED_TRACE("read-only wins over create");
        const QString never = dir.filePath(QStringLiteral("never.db"));
        const PGError e = openError(never, true, true);
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        // The error alone would not show that the create flag was ignored; an empty file left
        // behind would.
        EXPECT_FALSE(QFile::exists(never));
    }
}

// A SQLite connection to a FIFO never ended: the read-only open waited in open() for a
// writer, on the connection's thread, where no Stop reaches. Refused at once, by either name.
TEST_F(SQLiteTest, AFifoIsRefusedAtOnce) {
    UnwrittenFifo fifo(dir.filePath(QStringLiteral("pipe.db")));
    const QString refused = QStringLiteral("Couldn’t open “%1”: it’s a named pipe, not a regular "
                                           "file.");
    for (const bool readOnly : {true, false}) {
        // The plain path and the file: URI name the same pipe, so the check has to find the real
        // path behind a URI. The message quotes the name as it was given, prefix and options
        // included.
        for (const QString& name :
             {fifo.path(), QStringLiteral("file:") + fifo.path() + QStringLiteral("?mode=ro")}) {
            SCOPED_TRACE(name.toStdString() + (readOnly ? " read-only" : " read-write"));
            // The error is declared outside the lambda so that it can still be checked after
            // returnsAtOnce has judged the time.
            PGError error;
            EXPECT_TRUE(fifo.returnsAtOnce([&] { error = openError(name, readOnly); }));
            EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
            EXPECT_EQ(error.message, refused.arg(name));
        }
    }
}

TEST_F(SQLiteTest, ReadOnlyOpenRefusesWrites) {
    {
        // The table is made and the first connection closed beforehand, so the INSERT below can
        // fail for no other reason than the read-only mode.
        auto c = openFresh();
        all(c, QStringLiteral("CREATE TABLE t(a)"));
        waitVoid(c->close());
    }
    auto ro = open(path(), true, false);
    const PGError e = failure(ro, QStringLiteral("INSERT INTO t VALUES (1)"));
    // The open succeeded and the statement was refused, hence a server error and not
    // connectionFailed.
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.message, QStringLiteral("attempt to write a readonly database"));
}

TEST_F(SQLiteTest, URIFileNamesOpenButNotWithTheirOwnVFS) {
    // A VFS chosen by the file name can switch locking off (unix-none) and corrupt a
    // database another program writes; such names are refused before SQLite sees them.
    {
        // Creates the file, because the URI open below passes false for create.
        auto c = openFresh();
        waitVoid(c->close());
    }
    auto uri = open(QStringLiteral("file:") + path() + QStringLiteral("?mode=ro"), false, false);
    EXPECT_TRUE(wait(uri->isConnected()));
    // In the second name %66 is the escape for "f", so "v%66s" means "vfs" and the option names
    // have to be decoded before they are compared. QString::arg replaces the lowest-numbered
    // marker, %1, and leaves %66 as it stands.
    for (const QString& name : {QStringLiteral("file:%1?vfs=unix-none").arg(path()),
                                QStringLiteral("file:%1?mode=rw&v%66s=unix-dotfile").arg(path())}) {
        SCOPED_TRACE(name.toStdString());
        const PGError e = openError(name);
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(e.message, QStringLiteral("Couldn’t open “%1”: Velto doesn’t open file names "
                                            "that choose their own SQLite VFS (“vfs=”).")
                                 .arg(name));
    }
    // Without locking, or trusted never to change, a file that another program writes
    // is misread or corrupted.
    const QString nolock = QStringLiteral("file:%1?nolock=1").arg(path());
    EXPECT_EQ(openError(nolock).message,
              QStringLiteral("Couldn’t open “%1”: Velto doesn’t open file names that turn off "
                             "SQLite’s file locking (“nolock=”).")
                  .arg(nolock));
    const QString immutable = QStringLiteral("file:%1?immutable=1").arg(path());
    EXPECT_EQ(openError(immutable).message,
              QStringLiteral("Couldn’t open “%1”: Velto doesn’t open file names that tell "
                             "SQLite the file never changes (“immutable=”).")
                  .arg(immutable));
}

TEST_F(SQLiteTest, FilesFromElsewhereCannotRunTricks) {
    // A file from anyone must not rewrite its own schema or load code.
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    {
        SCOPED_TRACE("defensive: no schema writes");
        all(c, QStringLiteral("PRAGMA writable_schema = ON"));
        const PGError e =
            failure(c, QStringLiteral("UPDATE sqlite_schema SET sql = 'CREATE TABLE t(b)'"));
        EXPECT_EQ(e.kind, PGError::Kind::server);
        // SQLite names the table by its older name, sqlite_master, although the statement says
        // sqlite_schema.
        EXPECT_EQ(e.message, QStringLiteral("table sqlite_master may not be modified"));
    }
    {
        SCOPED_TRACE("a schema calling JSON functions opens and reads");
        // With trusted_schema off, one generated column or view calling a JSON function
        // made the whole file unopenable ("malformed database schema").
        all(c, QStringLiteral("PRAGMA writable_schema = OFF;"
                              "CREATE VIEW doc AS SELECT json_object('a', 1) AS j;"
                              "CREATE TABLE g(a, b AS (json_array(a)))"));
        // Closing and opening again makes SQLite parse the schema from the file, which is the step
        // that has to accept the JSON functions.
        waitVoid(c->close());
        c = open(path(), false, false);
        EXPECT_EQ(scalar(c, QStringLiteral("SELECT j FROM doc")), QStringLiteral("{\"a\":1}"));
        all(c, QStringLiteral("INSERT INTO g(a) VALUES (2)"));
        // Column b is computed from a when it is read: a is 2, so json_array(a) gives [2].
        EXPECT_EQ(scalar(c, QStringLiteral("SELECT b FROM g")), QStringLiteral("[2]"));
    }
    {
        SCOPED_TRACE("no extension loading");
        // SQLite checks the permission before it looks for the library, so the path need not
        // exist.
        const PGError e = failure(c, QStringLiteral("SELECT load_extension('/tmp/nothing.so')"));
        EXPECT_EQ(e.message, QStringLiteral("not authorized"));
    }
}

TEST_F(SQLiteTest, UnhexDecodesForStatementsButNotForTheSchema) {
    // Edited binary values are written through unhex(), which older libraries lack.
    auto c = openFresh();
    const PGStatementResult r =
        one(c, QStringLiteral("SELECT unhex('00Ff10'), unhex(''), unhex('abc'), unhex('zz'), "
                              "unhex(NULL)"));
    const PGResultRef row = r.chunks.first();
    // Hex digits are read in either case and shown in lower case after "\x". Empty input gives an
    // empty value, while an odd number of digits ("abc") or a character that is no hex digit
    // ("zz") gives NULL.
    EXPECT_EQ(row->value(0, 0), QStringLiteral("\\x00ff10"));
    EXPECT_EQ(row->value(0, 1), QStringLiteral("\\x"));
    EXPECT_EQ(row->value(0, 2), std::nullopt);
    EXPECT_EQ(row->value(0, 3), std::nullopt);
    EXPECT_EQ(row->value(0, 4), std::nullopt);
    // 3041000 is version 3.41.0, the first with an unhex of its own. From there on the direct-only
    // rule below doesn't apply.
    if (sqlite3_libversion_number() < 3041000) {
        // Ours is direct-only: a file's own view may not call it.
        all(c, QStringLiteral("CREATE VIEW v AS SELECT unhex('00') AS b"));
        const PGError e = failure(c, QStringLiteral("SELECT b FROM v"));
        EXPECT_EQ(e.kind, PGError::Kind::server);
        EXPECT_TRUE(e.message.contains(QStringLiteral("unhex"))) << e.message.toStdString();
    }
}

// ---- statements and events ----

TEST_F(SQLiteTest, EmptyTextsGiveNoEvents) {
    auto c = openFresh();
    for (const QString& sql :
         {QString(), QStringLiteral("   \n\t"), QStringLiteral("-- just a note"),
          QStringLiteral("/* block */ ;  ;")}) {
        SCOPED_TRACE(sql.toStdString());
        const Collected got = collect(c->queryStream(sql, std::nullopt, 500));
        EXPECT_FALSE(got.error);
        // SQLite prepares no statement from blanks, comments or lone semicolons, so there is not
        // even a completion: the stream just ends.
        EXPECT_TRUE(got.events.isEmpty());
    }
    const PGStatementResult empty = one(c, QStringLiteral("  "));
    EXPECT_FALSE(empty.command);
    EXPECT_TRUE(empty.columns.isEmpty());
}

TEST_F(SQLiteTest, CommandTagsOfRealStatements) {
    auto c = openFresh();
    // The row count is nullopt for tags that carry no number.
    struct Row {
        const char* sql;
        const char* tag;
        std::optional<int64_t> rows;
    };
    // The statements run in this order on one table, so the counts build on each other. Column a
    // starts as 1, -2, 3. The UPDATE touches the two positive values and leaves 2, -2, 4. The two
    // replacing inserts set ids 1 and 2 to 10 and 20; each counts as one change, as the row it
    // removes is not counted. The later DELETE with a > 15 then finds just the 20.
    const Row rows[] = {
        {"CREATE TABLE t(id INTEGER PRIMARY KEY, a INT, b TEXT)", "CREATE TABLE", std::nullopt},
        {"INSERT INTO t(a, b) VALUES (1, 'x'), (-2, 'y'), (3, 'z')", "INSERT 0 3", 3},
        {"UPDATE t SET a = a + 1 WHERE a > 0", "UPDATE 2", 2},
        {"INSERT OR REPLACE INTO t(id, a) VALUES (1, 10)", "INSERT 0 1", 1},
        {"REPLACE INTO t(id, a) VALUES (2, 20)", "INSERT 0 1", 1},
        {"CREATE TEMP TABLE tt(a)", "CREATE TABLE", std::nullopt},
        {"CREATE VIRTUAL TABLE v USING fts5(body)", "CREATE TABLE", std::nullopt},
        {"CREATE UNIQUE INDEX IF NOT EXISTS ia ON t(a)", "CREATE INDEX", std::nullopt},
        {"PRAGMA table_info(t)", "SELECT 3", 3},
        {"EXPLAIN QUERY PLAN SELECT * FROM t WHERE a = 1", "SELECT 1", 1},
        {"SELECT * FROM t WHERE a > 100", "SELECT 0", 0},
        {"WITH c AS (SELECT 1) UPDATE t SET b = 'w'", "UPDATE 3", 3},
        // Fault: the SELECT inside the CTE used to decide the tag ("SELECT 0").
        {"WITH doomed(id) AS (SELECT id FROM t WHERE a > 15) DELETE FROM t WHERE id IN doomed",
         "DELETE 1", 1},
        {"/* DELETE */ SELECT 1", "SELECT 1", 1},
        {"BEGIN", "BEGIN", std::nullopt},
        {"COMMIT", "COMMIT", std::nullopt},
        {"DROP TABLE IF EXISTS tt", "DROP TABLE", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sql);
        const PGStatementResult r = one(c, QString::fromUtf8(row.sql));
        ASSERT_TRUE(r.command);
        EXPECT_EQ(r.command->tag, QString::fromUtf8(row.tag));
        EXPECT_EQ(r.command->rows, row.rows);
    }
}

TEST_F(SQLiteTest, RowsArriveInBatches) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE n(x INTEGER);"
                          "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s "
                          "WHERE i < 1200) INSERT INTO n SELECT i FROM s"));
    struct Row {
        const char* name;
        int batch;
        QList<int64_t> sizes;
    };
    // 1200 rows in batches of 500 give 500, 500 and a rest of 200. Zero or a negative size means
    // one chunk for the whole result, and a batch that fits exactly must not be followed by an
    // empty chunk.
    const Row rows[] = {{"batch 500", 500, {500, 500, 200}},
                        {"batch 0", 0, {1200}},
                        {"negative batch", -1, {1200}},
                        {"batch 1200", 1200, {1200}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Collected got = collect(
            c->queryStream(QStringLiteral("SELECT x FROM n ORDER BY x"), std::nullopt, row.batch));
        ASSERT_FALSE(got.error);
        QList<int64_t> sizes;
        for (const auto& chunk : got.chunks()) {
            sizes.push_back(chunk->rowCount());
        }
        EXPECT_EQ(sizes, row.sizes);
        // The two extra events are the columns at the start and the completion at the end: three
        // chunks make five events.
        ASSERT_EQ(got.events.size(), row.sizes.size() + 2);
        EXPECT_TRUE(got.events.first().asColumns());
        ASSERT_TRUE(got.events.last().asCompleted());
        EXPECT_EQ(got.events.last().asCompleted()->command.tag, QStringLiteral("SELECT 1200"));
        // The rows are sorted, so 1200 in the last cell shows that the end of the result was
        // neither lost nor moved.
        EXPECT_EQ(got.chunks().last()->value(got.chunks().last()->rowCount() - 1, 0),
                  QStringLiteral("1200"));
    }
}

TEST_F(SQLiteTest, TwoStatementsReportInOrder) {
    auto c = openFresh();
    const Collected got = collect(
        c->queryStream(QStringLiteral("SELECT 1 AS a; SELECT 'x' AS b, 2 AS c"), std::nullopt, 0));
    ASSERT_FALSE(got.error);
    // Each statement reports its own columns, rows and completion, and batch size 0 keeps its rows
    // in one chunk: two times three events.
    ASSERT_EQ(got.events.size(), 6);
    EXPECT_EQ(got.events[0].asColumns()->columns.first().name, QStringLiteral("a"));
    EXPECT_TRUE(got.events[1].asRows());
    EXPECT_EQ(got.events[2].asCompleted()->command.tag, QStringLiteral("SELECT 1"));
    EXPECT_EQ(got.events[3].asColumns()->columns.size(), 2);
    EXPECT_EQ(got.events[4].asRows()->result->value(0, 0), QStringLiteral("x"));
    EXPECT_EQ(got.events[5].asCompleted()->command.tag, QStringLiteral("SELECT 1"));
}

TEST_F(SQLiteTest, QueryWithoutRowsGivesColumnsAndZero) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a INTEGER, b)"));
    const Collected got = collect(
        c->queryStream(QStringLiteral("SELECT a, b, 1 + 1 AS e FROM t"), std::nullopt, 500));
    ASSERT_FALSE(got.error);
    // An empty result sends no rows event, just the columns and the completion.
    ASSERT_EQ(got.events.size(), 2);
    const auto columns = got.events[0].asColumns()->columns;
    ASSERT_EQ(columns.size(), 3);
    // 20 is PostgreSQL's int8 and 25 its text. Column a gets int8 from its declared INTEGER, which
    // needs no row.
    EXPECT_EQ(columns[0].typeOID, 20u);
    // No declared type and no row: the storage class after the last step is NULL.
    EXPECT_EQ(columns[1].typeOID, 25u);
    // With a row this would be an integer by its storage class; without one there is nothing to
    // judge by, and text is the fallback.
    EXPECT_EQ(columns[2].typeOID, 25u);
    EXPECT_EQ(got.events[1].asCompleted()->command,
              (PGCommandResult{QStringLiteral("SELECT 0"), 0}));
}

TEST_F(SQLiteTest, CellTextOfEveryStorageClass) {
    auto c = openFresh();
    const PGStatementResult r = one(
        c, QStringLiteral("SELECT -5, 9223372036854775807, 1.5, 'héllo', x'', x'00ab', NULL, '', "
                          "CAST(x'ff41' AS TEXT), 0.1"));
    ASSERT_EQ(r.rowCount, 1);
    const PGResultRef row = r.chunks.first();
    EXPECT_EQ(row->value(0, 0), QStringLiteral("-5"));
    // The largest 64-bit integer. Passing it through a double would change its last digits.
    EXPECT_EQ(row->value(0, 1), QStringLiteral("9223372036854775807"));
    EXPECT_EQ(row->value(0, 2), QStringLiteral("1.5"));
    EXPECT_EQ(row->value(0, 3), QStringLiteral("héllo"));
    EXPECT_EQ(row->value(0, 4), QStringLiteral("\\x"));
    EXPECT_EQ(row->value(0, 5), QStringLiteral("\\x00ab"));
    EXPECT_EQ(row->value(0, 6), std::nullopt);
    // An empty text has to stay a value, distinct from the NULL in the cell before it.
    EXPECT_EQ(row->value(0, 7), QString(""));
    // The byte ff is not valid UTF-8 and becomes the replacement character U+FFFD; the byte 41
    // after it is still read as "A".
    EXPECT_EQ(row->value(0, 8), QString(QChar(0xFFFD)) + QStringLiteral("A"));
    EXPECT_EQ(row->value(0, 9), QStringLiteral("0.1"));
    // Expression columns: no table, type from the first row's storage class.
    const QList<PGColumn>& cols = r.columns;
    EXPECT_EQ(cols[0].typeOID, 20u);
    // 701 is PostgreSQL's float8 and 17, further down, its bytea.
    EXPECT_EQ(cols[2].typeOID, 701u);
    EXPECT_EQ(cols[3].typeOID, 25u);
    EXPECT_EQ(cols[5].typeOID, 17u);
    EXPECT_EQ(cols[6].typeOID, 25u);
    EXPECT_EQ(cols[0].tableOID, 0u);
    EXPECT_FALSE(cols[0].tableColumn);
    EXPECT_EQ(cols[0].typeModifier, -1);
    // Without an alias, SQLite names the column after the text of its expression.
    EXPECT_EQ(cols[0].name, QStringLiteral("-5"));
}

TEST_F(SQLiteTest, ColumnTablesAndNumbers) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE Shop(a INTEGER, g INTEGER GENERATED ALWAYS AS (a * 2), "
                          "Name VARCHAR(20), price DECIMAL(10,2));"
                          "INSERT INTO Shop(a, Name, price) VALUES (1, 'x', 2.5)"));
    const PGStatementResult r =
        one(c, QStringLiteral("SELECT name, price, a AS alias, g, a + 1 FROM shop"));
    ASSERT_EQ(r.columns.size(), 5);
    const uint32_t oid = SQLiteNames::tableOID(QStringLiteral("main"), QStringLiteral("Shop"));
    EXPECT_EQ(r.columns[0].tableOID, oid);
    // Generated columns count: the order is a, g, Name, price, so Name is 3. A numbering that left
    // out g would give 2.
    EXPECT_EQ(r.columns[0].tableColumn, int16_t(3));
    EXPECT_EQ(r.columns[0].typeOID, 25u);
    EXPECT_EQ(r.columns[1].tableColumn, int16_t(4));
    // 1700 is numeric, which DECIMAL(10,2) gets because no type fragment matches it.
    EXPECT_EQ(r.columns[1].typeOID, 1700u);
    EXPECT_EQ(r.columns[2].name, QStringLiteral("alias"));
    // The alias changes the name alone; the column still points to a, the first column of its
    // table.
    EXPECT_EQ(r.columns[2].tableColumn, int16_t(1));
    EXPECT_EQ(r.columns[3].tableColumn, int16_t(2));
    EXPECT_EQ(r.columns[4].tableOID, 0u);
    EXPECT_FALSE(r.columns[4].tableColumn);
    // An attached database is another schema, so another OID.
    all(c, QStringLiteral("ATTACH DATABASE '%1' AS other; CREATE TABLE other.shop(z, name)")
               .arg(path(QStringLiteral("other.sqlite"))));
    const PGStatementResult o = one(c, QStringLiteral("SELECT name FROM other.shop"));
    EXPECT_EQ(o.columns[0].tableOID,
              SQLiteNames::tableOID(QStringLiteral("other"), QStringLiteral("shop")));
    EXPECT_NE(o.columns[0].tableOID, oid);
    EXPECT_EQ(o.columns[0].tableColumn, int16_t(2));
}

TEST_F(SQLiteTest, ColumnNumbersFollowOtherConnectionsSchemaChanges) {
    // Fault: the cache was emptied only after this connection's own writes, so a table
    // rebuilt by another program kept its old column numbers here.
    auto reader = openFresh();
    auto writer = open(path(), false, false, QStringLiteral("writer"));
    all(writer, QStringLiteral("CREATE TABLE t(a, c); INSERT INTO t VALUES (1, 2)"));
    // This query has to come before the rebuild: it puts the old number of c into the reader's
    // cache.
    EXPECT_EQ(one(reader, QStringLiteral("SELECT c FROM t")).columns[0].tableColumn, int16_t(2));
    all(writer,
        QStringLiteral("DROP TABLE t; CREATE TABLE t(x, y, c); INSERT INTO t VALUES (1, 2, 3)"));
    // In the new table c is third. The number can be right only if the reader notices that the
    // file's schema has changed and drops what it had cached.
    EXPECT_EQ(one(reader, QStringLiteral("SELECT c FROM t")).columns[0].tableColumn, int16_t(3));
}

TEST_F(SQLiteTest, DollarParametersBindAsTextOrNull) {
    auto c = openFresh();
    // Values are picked by the number after the dollar sign, not by the order of the placeholders,
    // so $1 can appear twice. They are bound as text, which is why typeof gives "text" for 7.
    const PGStatementResult r =
        one(c, QStringLiteral("SELECT $1, $2, typeof($1), $3, ?"),
            params({QStringLiteral("7"), std::nullopt, QStringLiteral("unused")}));
    const PGResultRef row = r.chunks.first();
    EXPECT_EQ(row->value(0, 0), QStringLiteral("7"));
    EXPECT_EQ(row->value(0, 1), std::nullopt);
    EXPECT_EQ(row->value(0, 2), QStringLiteral("text"));
    EXPECT_EQ(row->value(0, 3), QStringLiteral("unused"));
    EXPECT_EQ(row->value(0, 4), std::nullopt); // question marks are never bound
    // More values than placeholders: the extra ones are skipped.
    EXPECT_EQ(
        one(c, QStringLiteral("SELECT $2"), params({QStringLiteral("a"), QStringLiteral("b")}))
            .chunks.first()
            ->value(0, 0),
        QStringLiteral("b"));
}

TEST_F(SQLiteTest, ParameterWithANulIsStoredWhole) {
    // Fault: parameters were bound as C strings, so "a\0b" was stored as "a" and the write
    // reported success.
    auto c = openFresh();
    // The explicit length of 3 is needed: without it the string would end at the NUL and the test
    // would check nothing.
    const QString text = QString::fromUtf8("a\0b", 3);
    all(c, QStringLiteral("CREATE TABLE t(v TEXT)"));
    one(c, QStringLiteral("INSERT INTO t VALUES ($1)"), params({text}));
    // 61, 00 and 62 are the bytes of "a", NUL and "b". SQLite's hex() shows what was stored,
    // whatever the reading side does with a NUL.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT hex(v) FROM t")), QStringLiteral("610062"));
    const PGStatementResult r = one(c, QStringLiteral("SELECT v FROM t"));
    ASSERT_EQ(r.rowCount, 1);
    const PGResultRef row = r.chunks.first();
    // The cell's own bytes, and its text, keep the NUL.
    const QString back = QString::fromUtf8(row->bytes(0, 0), qsizetype(row->length(0, 0)));
    ASSERT_EQ(back.size(), 3);
    EXPECT_EQ(back[1], QChar(0));
    EXPECT_EQ(back, text);
    EXPECT_EQ(row->value(0, 0), text);
}

TEST_F(SQLiteTest, StatementTextWithANulIsRefusedBeforeAnythingRuns) {
    // Fault: statement text was read as a C string, so whatever followed a U+0000 was
    // dropped and the run reported success.
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    const QString sql =
        QStringLiteral("INSERT INTO t VALUES (1);") + QChar(0) + QStringLiteral("DROP TABLE t");
    const Collected got = collect(c->queryStream(sql, std::nullopt, 500));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->kind, PGError::Kind::server);
    EXPECT_EQ(got.error->message,
              QStringLiteral("SQLite can’t read a statement that holds a NUL character (U+0000). "
                             "Remove the character and run the statement again."));
    // "INSERT INTO t VALUES (1);" is 25 characters long, so the NUL is the 26th, counted from 1.
    EXPECT_EQ(got.error->position, 26);
    EXPECT_TRUE(got.events.isEmpty());
    // Zero rows show that the INSERT before the NUL didn't run either, and that the table is still
    // there.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
}

TEST_F(SQLiteTest, ParametersWithSeveralStatementsRunNothing) {
    // Fault: the first statement ran and committed before the refusal of the second.
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    // The second case is a list without values. It counts as given parameters all the same, so
    // several statements are refused there too.
    for (const StatementParameters& p :
         {params({QStringLiteral("1")}), StatementParameters(QList<std::optional<QString>>{})}) {
        const Collected got = collect(
            c->queryStream(QStringLiteral("INSERT INTO t VALUES ($1); SELECT * FROM t"), p, 500));
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, PGError::Kind::server);
        EXPECT_EQ(got.error->message,
                  QStringLiteral("cannot insert multiple commands into a prepared statement"));
        EXPECT_TRUE(got.events.isEmpty());
    }
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
    // A trailing comment or semicolon is no second statement.
    one(c, QStringLiteral("INSERT INTO t VALUES ($1); -- done\n;"), params({QStringLiteral("1")}));
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
}

TEST_F(SQLiteTest, ErrorPositionsCountCharactersOfTheWholeText) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    // Three ways to count come apart here. Before "nope" stand 37 characters, but 38 UTF-16 units
    // because the emoji takes two, and 41 UTF-8 bytes because it takes four and the accented
    // letter two. The expected position is 38: one more than the characters.
    const QString sql = QStringLiteral("SELECT 'é😀' AS x;\n-- next one\nSELECT nope\n  FROM t");
    const PGError e = failure(c, sql);
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.message, QStringLiteral("no such column: nope"));
    EXPECT_EQ(e.severity, QStringLiteral("ERROR"));
    EXPECT_FALSE(e.sqlState);
    // Unicode scalars from 1: the emoji counts once.
    const qsizetype utf16 = sql.indexOf(QStringLiteral("nope"));
    // The first 1 turns the index from zero-based to one-based; the second takes off the extra
    // UTF-16 unit of the emoji.
    EXPECT_EQ(e.position, utf16 + 1 - 1);
    const PGError syntax = failure(c, QStringLiteral("SELECT 1;\nSELEC 2"));
    EXPECT_EQ(syntax.message, QStringLiteral("near \"SELEC\": syntax error"));
    // "SELECT 1;" and the line break fill positions 1 to 10.
    EXPECT_EQ(syntax.position, 11);
}

TEST_F(SQLiteTest, ConstraintViolationCarriesDetail) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a UNIQUE); INSERT INTO t VALUES (1)"));
    const PGError e = failure(c, QStringLiteral("INSERT INTO t VALUES (1)"));
    EXPECT_EQ(e.kind, PGError::Kind::server);
    // The message is SQLite's own text for this failure, with table and column; the detail is its
    // general text for the error code.
    EXPECT_EQ(e.message, QStringLiteral("UNIQUE constraint failed: t.a"));
    EXPECT_EQ(e.severity, QStringLiteral("ERROR"));
    EXPECT_EQ(e.detail, QStringLiteral("constraint failed"));
    EXPECT_FALSE(e.sqlState);
    // The connection stays usable.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
}

TEST_F(SQLiteTest, ClosedConnectionSaysNotConnected) {
    auto c = openFresh();
    bool lost = false;
    // Set before the close, so that the last check can show that a close the caller asked for is
    // not reported as a lost connection.
    waitVoid(c->setLostConnectionHandler([&lost] { lost = true; }));
    waitVoid(c->close());
    waitVoid(c->close()); // twice is harmless
    EXPECT_FALSE(wait(c->isConnected()));
    EXPECT_FALSE(c->isOpen());
    // Without a database there is no transaction state to report, so idle would be wrong here.
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::unknown);
    const PGError e = failure(c, QStringLiteral("SELECT 1"));
    EXPECT_EQ(e.kind, PGError::Kind::connectionLost);
    EXPECT_EQ(e.message, QStringLiteral("Not connected"));
    EXPECT_FALSE(lost);
}

// ---- waiting and interrupting ----

namespace {

// A second process, the sqlite3 shell, holding the file with BEGIN EXCLUSIVE.
class ExclusiveHolderProcess {
public:
    // The table t has to exist already. The shell works through its input in order, so "locked" is
    // printed after the two statements before it have been run.
    explicit ExclusiveHolderProcess(const QString& file) {
        m_process.setProgram(QStringLiteral("sqlite3"));
        m_process.setArguments({QStringLiteral("-batch"), file});
        m_process.start();
        m_process.write("BEGIN EXCLUSIVE;\nINSERT INTO t VALUES (42);\n.print locked\n");
    }
    bool waitLocked() {
        while (!m_output.contains("locked")) {
            // Output can arrive in pieces, so it is gathered until the word is complete. The five
            // seconds apply to each wait, not to the whole loop; false means that the time ran out
            // or the shell ended.
            if (!m_process.waitForReadyRead(5000)) {
                return false;
            }
            m_output += m_process.readAllStandardOutput();
        }
        return true;
    }
    // Does not wait for the shell. The lock goes when the shell has read the COMMIT, shortly after
    // this returns.
    void commit() {
        m_process.write("COMMIT;\n.quit\n");
        m_process.closeWriteChannel();
    }
    ~ExclusiveHolderProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            // The end of its input makes the shell quit, and a transaction that is still open is
            // rolled back. The kill is for a shell that doesn't go within five seconds.
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

TEST_F(SQLiteTest, BusyDatabaseWaitsFiveSecondsThenFails) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    ExclusiveHolderProcess other(path());
    ASSERT_TRUE(other.waitLocked()) << "the sqlite3 shell did not take the lock";
    QElapsedTimer timer;
    timer.start();
    // In SQLite's default journal mode an exclusive transaction keeps readers out too, so a plain
    // SELECT is enough to meet the lock.
    const PGError e = failure(c, QStringLiteral("SELECT count(*) FROM t"));
    const qint64 waited = timer.elapsed();
    EXPECT_EQ(e.kind, PGError::Kind::server);
    EXPECT_EQ(e.message, QStringLiteral("database is locked"));
    // The wait is meant to last 5000 ms. The lower bound allows for timer steps, the upper one for
    // a slow machine.
    EXPECT_GE(waited, 4800);
    EXPECT_LT(waited, 9000);
}

TEST_F(SQLiteTest, BusyDatabaseGoesOnOnceReleased) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    ExclusiveHolderProcess other(path());
    ASSERT_TRUE(other.waitLocked());
    // The timer fires from the event loop, which has to keep turning while scalar waits below.
    QTimer::singleShot(800, [&other] { other.commit(); });
    QElapsedTimer timer;
    timer.start();
    // The one row is the 42 the shell inserted, visible because it committed.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("1"));
    // Shows that the statement really waited for the lock and did not start after the release.
    EXPECT_GE(timer.elapsed(), 700);
}

namespace {

// Three million rows in one statement: long enough for a stop after 100 ms to land in the middle,
// and since a single statement takes effect as a whole or not at all, the row count tells whether
// it was interrupted.
const QString kSlowInsert = QStringLiteral(
    "WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < 3000000) "
    "INSERT INTO t SELECT i FROM s");

} // namespace

TEST_F(SQLiteTest, StoppedStreamInterruptsOutsideATransaction) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    QElapsedTimer timer;
    timer.start();
    runTask(readThenStop(c->queryStream(kSlowInsert, std::nullopt, 500), 100ms), 10s, "stop");
    // The next statement gets its turn once the interrupted one has gone.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
}

TEST_F(SQLiteTest, AnEndlessViewWaitsForItsConsumer) {
    // An endless view in a hostile file grew the process by 135 MB a second while its
    // consumer waited, and the memory stayed after the stop.
    auto c = openFresh();
    all(c, QStringLiteral("CREATE VIEW endless AS WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL "
                          "SELECT i + 1 FROM s) SELECT i, printf('%.300c', 'x') AS pad FROM s"));
    QueryStream stream = c->queryStream(QStringLiteral("SELECT * FROM endless"), std::nullopt, 500);
    ASSERT_TRUE(runTask(readUntilFirstRows(stream)));
    // Measured after the first rows have come, so that memory for starting the query is not
    // counted.
    const int64_t before = residentBytes();
    // The loop turns but nobody reads the stream. The statement has to pause instead of piling up
    // rows.
    spinFor(1500ms);
    EXPECT_TRUE(wait(c->isConnected()));
    const int64_t grown = residentBytes() - before;
    // 40 << 20 is 40 MB. At the rate named above, 1.5 seconds would add about 200 MB.
    EXPECT_LT(grown, 40 << 20) << grown << " bytes more after the pause";
    // The view never ends by itself, so without this stop the next statement would not get its
    // turn.
    stream.stop();
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

TEST_F(SQLiteTest, StoppedStreamInsideATransactionRunsToItsEnd) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a); BEGIN"));
    // The same stop as in the test outside a transaction, with the opposite result. Interrupting
    // an INSERT inside an explicit transaction makes SQLite roll back the whole transaction, which
    // would take the user's earlier work with it, so the statement is left to finish.
    runTask(readThenStop(c->queryStream(kSlowInsert, std::nullopt, 500), 100ms), 10s, "stop");
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("3000000"));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
}

TEST_F(SQLiteTest, CancelInterruptsInsideAndOutsideTransactions) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    // Unlike a stopped stream, an explicit cancel interrupts in both cases.
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside" : "outside");
        if (inTransaction) {
            all(c, QStringLiteral("BEGIN"));
        }
        QueryStream stream = c->queryStream(kSlowInsert, std::nullopt, 500);
        // The lambda copies c, so the connection stays alive until the timer has fired.
        QTimer::singleShot(100, [c] { c->cancel(); });
        const Collected got = collect(std::move(stream));
        ASSERT_TRUE(got.error);
        EXPECT_EQ(got.error->kind, PGError::Kind::cancelled);
        EXPECT_EQ(got.error->message, QStringLiteral("Cancelled"));
        // Inside the transaction, too, nothing of the cancelled INSERT may remain.
        EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("0"));
    }
    // Nothing runs: cancel is harmless.
    waitVoid(c->cancel());
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

TEST_F(SQLiteTest, StreamStoppedWhileWaitingNeverRuns) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a); CREATE TABLE marks(m)"));
    // Takes the connection's turn first, so the second stream has to queue behind it.
    QueryStream slow = c->queryStream(kSlowInsert, std::nullopt, 500);
    QueryStream waiting =
        c->queryStream(QStringLiteral("INSERT INTO marks VALUES (1)"), std::nullopt, 500);
    // This stream has not begun, so the stop must take it out of the queue without interrupting
    // the statement that is running.
    waiting.stop();
    const Collected done = collect(std::move(slow));
    EXPECT_FALSE(done.error);
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM marks")), QStringLiteral("0"));
    // The full count shows that the slow INSERT was not disturbed by the other stream's stop.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT count(*) FROM t")), QStringLiteral("3000000"));
}

TEST_F(SQLiteTest, MainLoopTurnsWhileAStatementRuns) {
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    // Made right before the slow statement so that it counts loop turns during that time. If the
    // INSERT ran on the main thread, the loop would stand still.
    LoopTicker ticker;
    all(c, kSlowInsert);
    EXPECT_GT(ticker.ticks(), 5);
}

TEST_F(SQLiteTest, CancelDuringABusyWait) {
    // Fault: SQLite's busy wait sleeps through interrupts, so Stop while waiting for
    // another process's lock did nothing for 5 seconds and then said "database is locked".
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    ExclusiveHolderProcess other(path());
    ASSERT_TRUE(other.waitLocked());
    QueryStream stream =
        c->queryStream(QStringLiteral("SELECT count(*) FROM t"), std::nullopt, 500);
    // By 300 ms the statement is waiting for the shell's lock, and nothing in this test releases
    // it.
    QTimer::singleShot(300, [c] { c->cancel(); });
    QElapsedTimer timer;
    timer.start();
    const Collected got = collect(std::move(stream));
    ASSERT_TRUE(got.error);
    EXPECT_EQ(got.error->message, QStringLiteral("Cancelled"));
    // Far below the five seconds of a full wait, so the cancel must have ended it.
    EXPECT_LT(timer.elapsed(), 2000);
}

TEST_F(SQLiteTest, StoppedStreamDuringABusyWaitEndsIt) {
    // A stop reaches a statement that waits for another process's lock: the wait ends
    // at once instead of holding the connection for the whole busy time-out.
    auto c = openFresh();
    all(c, QStringLiteral("CREATE TABLE t(a)"));
    ExclusiveHolderProcess other(path());
    ASSERT_TRUE(other.waitLocked());
    QElapsedTimer timer;
    timer.start();
    runTask(readThenStop(
                c->queryStream(QStringLiteral("SELECT count(*) FROM t"), std::nullopt, 500), 300ms),
            10s, "stop");
    // SELECT 1 reads no table and needs no lock, so it can succeed while the shell still holds the
    // file. It gets its turn as soon as the stopped statement has given up waiting.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT 1")), QStringLiteral("1"));
    EXPECT_LT(timer.elapsed(), 2000);
}
