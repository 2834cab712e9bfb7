// Change statements run through the committer on the local PostgreSQL, MariaDB and a
// temporary SQLite file, over columns as each engine's catalog loader describes them, with
// loaded values read back through the same connection the way an editor loads a page:
// typed values, quoting, NULL and DEFAULT, key and whole-row matches, conflicts when
// someone else changed the row, and tables without a key.

#include "VeltoCore/changes/ChangeCommitter.h"
#include "VeltoCore/changes/ChangeSetSQL.h"

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "PGClient/tests/PGTestSupport.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/catalog/CatalogLoader.h"
#include "VeltoCore/catalog/MySQLCatalogLoader.h"
#include "VeltoCore/catalog/SQLiteCatalogLoader.h"
#include "sql/SQLQuote.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Runs a task to its end on the calling thread's behalf and returns its result. The limit of 60
// seconds is twice what a commit gets below, as the catalog loads go through here.
template <typename T>
T awaitTask(QCoro::Task<T> task) {
    return runTask(std::move(task), 60s);
}

// A value with a quote, a backslash, typographic quotes and a placeholder look-alike: it
// must arrive exactly as typed, which only binding guarantees.
const QString hostile = QStringLiteral("O'Brien \\ “x” $1 `]\" ; --");

// One database under test: its connection, its two tables and the catalog read after they were
// created. The tests loop over these, so a check is written once and runs on each engine that is
// available. Copies share the same connection.
struct Engine {
    const char* name = "";
    SQLDialect dialect = SQLDialect::postgres;
    std::shared_ptr<DatabaseConnection> connection;
    QString schema;
    QString table;
    QString keyless;
    Catalog catalog;

    // Accepts several statements in one text, which the SQLite and PostgreSQL setups use to create
    // both tables at once. Results are dropped.
    void exec(const QString& sql) const { (void)await(connection->queryAll(sql)); }
    PGStatementResult read(const QString& sql) const { return await(connection->query(sql)); }

    QList<CatalogColumn> columns(const QString& name) const {
        const std::optional<CatalogRelation> relation = catalog.relationNamed(schema, name);
        // This must be EXPECT and not ASSERT, because GoogleTest's fatal assertions return without
        // a value and so work only in void functions. The empty list below lets the test go on to
        // report its failure.
        EXPECT_TRUE(relation) << name.toStdString();
        return relation ? catalog.columns.value(relation->oid) : QList<CatalogColumn>{};
    }
    // Builds statements from what the catalog says identifies a row: the primary key in the main
    // table, or the whole row or its address in the keyless one. A missing identity fails the test
    // and continues with an empty one.
    ChangeSetSQL builder(const QString& name) const {
        const std::optional<CatalogRelation> relation = catalog.relationNamed(schema, name);
        const std::optional<RowIdentity> identity =
            relation ? catalog.rowIdentity(relation->oid) : std::nullopt;
        EXPECT_TRUE(identity) << name.toStdString();
        ChangeSetSQL sql = ChangeSetSQL::fromIdentity(schema, name, columns(name),
                                                      identity.value_or(RowIdentity{}), true);
        // The call above is not given the dialect, so it has to be set before any statement is
        // built, or the quoting could be that of another engine.
        sql.dialect = dialect;
        return sql;
    }
    // Rows of (id, "Name", …) in the main table; `values` lists them after the id and name.
    void insert(const QString& columns, const QString& values) const {
        // The extra columns bring their own leading comma, as in ", amount" with the values "(1,
        // 'one', 12.50)". Name has to be quoted because PostgreSQL would fold it to lower case and
        // find no such column.
        exec("INSERT INTO " + qualified(table) + " (id, " + SQLQuote::identifier(u"Name", dialect) +
             columns + ") VALUES " + values);
    }
    QString qualified(const QString& name) const {
        return SQLQuote::qualifiedName(schema, name, dialect);
    }

    // The rows of a SELECT as loaded values, one map per row, keyed by column name.
    QList<LoadedValues> rows(const QString& sql) const {
        const PGStatementResult result = read(sql);
        QList<LoadedValues> rows;
        for (int64_t r = 0; r < result.rowCount; ++r) {
            // A result is held in chunks, so the row number has to be turned into a chunk and an
            // index inside it before a value can be read.
            const auto [chunk, index] = result.row(r);
            LoadedValues values;
            for (qsizetype c = 0; c < result.columns.size(); ++c) {
                values.insert(result.columns.at(c).name, chunk->value(index, c));
            }
            rows.append(values);
        }
        return rows;
    }
    // The page an editor would load: every column, plus the row address for keyless tables.
    QList<LoadedValues> page(const QString& name, const QString& order) const {
        // Stays empty for tables with a key, and for keyless tables on MariaDB, which has no row
        // address to select.
        QString address;
        if (name == keyless && dialect == SQLDialect::postgres) {
            // A ctid is unique only within one physical table, so tableoid goes with it to tell
            // partitions or child tables apart.
            address = QStringLiteral("ctid, tableoid, ");
        } else if (name == keyless && dialect == SQLDialect::sqlite) {
            // SQLite leaves rowid out of the star when no column is declared as its alias, so it
            // is asked for by name.
            address = QStringLiteral("rowid, ");
        }
        // The tests use a row's position in this list as its row key in the change set, so the
        // order has to be fixed by the caller.
        return rows("SELECT " + address + "* FROM " + qualified(name) + " ORDER BY " + order);
    }

    // Commits in a transaction of its own; the failure, or none.
    std::optional<CommitFailure> commit(const QList<ChangeStatement>& statements) const {
        try {
            // Only a CommitFailure is turned into a return value. Another exception, such as a
            // timeout, passes through and fails the test.
            runTask(ChangeCommitter::commit(statements, connection, false, std::nullopt, dialect),
                    30s, "commit");
        } catch (const CommitFailure& failure) {
            return failure;
        }
        return std::nullopt;
    }
};

// Whether the engine evaluates the expression (its functions exist).
class ChangeStatementsLive : public ::testing::Test {
protected:
    // SQLite comes first and needs no server, so the engine list is never empty and its first
    // entry is SQLite, which one test below relies on. The two servers are added only when they
    // are configured.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        addSQLite();
        addPostgres();
        addMariaDB();
    }
    void TearDown() override {
        for (Engine& engine : engines) {
            // Tables on the servers outlive the connection and must be dropped here. The SQLite
            // file disappears with the temporary directory, which is destroyed after this method
            // has closed the connection.
            if (engine.dialect != SQLDialect::sqlite) {
                engine.exec("DROP TABLE IF EXISTS " + engine.qualified(engine.table));
                engine.exec("DROP TABLE IF EXISTS " + engine.qualified(engine.keyless));
            }
            awaitDone(engine.connection->close());
        }
    }

    void addSQLite() {
        Engine e;
        e.name = "sqlite";
        e.dialect = SQLDialect::sqlite;
        e.connection = await(SQLiteConnection::open(sqliteFile(), false, true, "edits"));
        // SQLite's own name for the database file that a connection was opened on.
        e.schema = QStringLiteral("main");
        e.table = QStringLiteral("Edit Rows");
        e.keyless = QStringLiteral("loose");
        // The space in the table name and the capital in Name make unquoted identifiers fail. The
        // second table has no primary key, so its rows can be told apart only by rowid.
        e.exec(R"(CREATE TABLE "Edit Rows" (id INTEGER PRIMARY KEY, "Name" TEXT, flag BOOLEAN,
                   data BLOB, note TEXT DEFAULT 'none', amount NUMERIC);
                 CREATE TABLE loose (v TEXT, n INTEGER))");
        // The catalog is a snapshot, so it is loaded after the tables exist. Loaded earlier, it
        // would not know them and each lookup by name would fail.
        e.catalog = awaitTask(SQLiteCatalogLoader::load(e.connection));
        engines.append(e);
    }

    void addPostgres() {
        const std::optional<PGConnectionConfig> config = testServerConfig();
        if (!config) {
            // On a developer's machine a missing server just leaves this engine out. In CI that
            // would hide lost coverage, so there it is a failure.
            ASSERT_FALSE(inCI()) << "VELTO_TEST_PG_* is not set: the test server did not start";
            return;
        }
        Engine e;
        e.name = "postgres";
        e.dialect = SQLDialect::postgres;
        e.connection = connectTo(*config, "edits");
        e.schema = QStringLiteral("public");
        // The server is shared and keeps its tables between runs, so each run makes names of its
        // own. The keyless name is in lower case, the form PostgreSQL gives to unquoted names.
        e.table = uniqueName("Edit Rows");
        e.keyless = uniqueName("loose").toLower();
        // Explicit ids do not advance an identity sequence. Starting at 100 keeps generated ids
        // clear of the 1, 2 and 10 that the tests insert, where a start at 1 would collide, and
        // makes a row of defaults sort last.
        e.exec(
            QString(
                R"(CREATE TABLE %1 (id integer GENERATED BY DEFAULT AS IDENTITY (START WITH 100) PRIMARY KEY,
                   "Name" text, flag boolean, data bytea, note text DEFAULT 'none',
                   amount numeric(8,2), doubled integer GENERATED ALWAYS AS (id * 2) STORED);
                 CREATE TABLE %2 (v text, n integer))")
                .arg(e.qualified(e.table), e.qualified(e.keyless)));
        e.catalog = awaitTask(CatalogLoader::load(e.connection));
        // PostgreSQL's catalog is filled in two steps, and the second needs the server version
        // found by the first. Both must be done before the engine is appended, since the list
        // takes a copy.
        CatalogLoader::applyDetails(
            awaitTask(CatalogLoader::fetchDetails(e.connection, e.catalog.serverVersion)),
            e.catalog);
        engines.append(e);
    }

    void addMariaDB() {
        const auto host = env("VELTO_TEST_MARIADB_HOST");
        const auto database = env("VELTO_TEST_MARIADB_DATABASE");
        // Host and database decide together whether the server counts as configured.
        if (!(host && database)) {
            ASSERT_FALSE(inCI())
                << "VELTO_TEST_MARIADB_* is not set: the test server did not start";
            return;
        }
        MySQLConfig config;
        config.host = *host;
        config.port = env("VELTO_TEST_MARIADB_PORT")->toInt();
        config.user = *env("VELTO_TEST_MARIADB_USER");
        config.password = env("VELTO_TEST_MARIADB_PASSWORD");
        config.database = *database;
        config.tls = WireTLSMode::disabled;
        Engine e;
        e.name = "mariadb";
        e.dialect = SQLDialect::mysql;
        e.connection = await(MySQLConnection::open(config, QStringLiteral("edits")));
        // MySQL and MariaDB make no difference between a schema and a database, so the database
        // name serves as the schema.
        e.schema = *database;
        e.table = uniqueName("Edit Rows");
        e.keyless = uniqueName("loose").toLower();
        // The flag is a BIT and the data a VARBINARY, two types whose values are not plain text on
        // this engine. The generated column is two digits wider than amount, so twice the largest
        // amount, 1999999.98, still fits.
        e.exec(QString("CREATE TABLE %1 (id INT AUTO_INCREMENT PRIMARY KEY, `Name` VARCHAR(100), "
                       "flag BIT(1), data VARBINARY(16), note VARCHAR(20) DEFAULT 'none', "
                       "amount DECIMAL(8,2), doubled DECIMAL(10,2) AS (amount * 2) STORED)")
                   .arg(e.qualified(e.table)));
        e.exec(QString("CREATE TABLE %1 (v VARCHAR(20), n INT)").arg(e.qualified(e.keyless)));
        e.catalog = awaitTask(MySQLCatalogLoader::load(e.connection));
        engines.append(e);
    }

    QList<Engine> engines;
    // A method and not a local path, because one test opens the same file a second time through
    // the SQLite library itself.
    QString sqliteFile() const { return m_dir.filePath("edits.sqlite"); }

private:
    QTemporaryDir m_dir;
};

} // namespace

// Sends text, a number, NULL, DEFAULT, an explicit id and a row without values in one commit, then
// loads the page again and compares. The note column was not given on insert, so both rows start
// with its default, 'none'.
TEST_F(ChangeStatementsLive, EditsInsertsAndDeletesArriveAsTyped) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        const QString t = e.qualified(e.table);
        e.insert(", amount", "(1, 'one', 12.50), (2, 'two', NULL)");
        const ChangeSetSQL sql = e.builder(e.table);
        QList<LoadedValues> loaded = e.page(e.table, "id");
        ASSERT_EQ(loaded.size(), 2);

        ChangeSet changes;
        changes.setValue(0, "Name", EditValue::fromText(hostile), loaded[0]["Name"]);
        changes.setValue(0, "amount", EditValue::fromText("7.25"), loaded[0]["amount"]);
        // NULL and DEFAULT must stay different: this note ends up NULL although the column has a
        // default, while the next line asks for that default.
        changes.setValue(0, "note", EditValue::null(), loaded[0]["note"]);
        changes.setValue(1, "note", EditValue::defaultValue(), loaded[1]["note"]);
        changes.setValue(1, "amount", EditValue::fromText("3"), loaded[1]["amount"]);
        changes.insertRow({{"Name", EditValue::fromText(hostile)},
                           {"note", EditValue::defaultValue()},
                           {"id", EditValue::fromText("10")}});
        // An insertion without values still has to become a valid statement, one that fills each
        // column with its default.
        changes.insertRow({});
        const QList<ChangeStatement> statements =
            sql.statements(changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
        // Edits are grouped by row: five edited cells in two rows give two updates, and the two
        // insertions make it four.
        ASSERT_EQ(statements.size(), 4);
        EXPECT_EQ(e.commit(statements), std::nullopt);

        const QList<LoadedValues> after = e.page(e.table, "id");
        // Ordered by id, the rows are 1, 2, the explicit 10 and then the generated id, which is 11
        // on SQLite and MariaDB and 100 on PostgreSQL.
        ASSERT_EQ(after.size(), 4);
        EXPECT_EQ(after[0]["Name"], hostile);
        EXPECT_EQ(after[0]["note"], std::nullopt);
        EXPECT_EQ(after[1]["note"], QStringLiteral("none"));
        EXPECT_EQ(after[1]["Name"], QStringLiteral("two"));
        EXPECT_EQ(after[2]["id"], QStringLiteral("10"));
        EXPECT_EQ(after[2]["Name"], hostile);
        EXPECT_EQ(after[2]["note"], QStringLiteral("none"));
        EXPECT_EQ(after[3]["note"], QStringLiteral("none")) << "a row of defaults only";
        // A NULL is replaced by a word, so that a failure prints what was found and the optional
        // is never read while empty.
        const QString amount = after[0]["amount"].value_or("NULL");
        EXPECT_TRUE(amount == "7.25") << amount.toStdString();
    }
}

// An update matches on the key and on the old values of the columns it edits. If someone else
// changed such a column, no row matches, and that count of zero is what reveals the conflict.
TEST_F(ChangeStatementsLive, AChangedRowIsAConflictAndNothingIsSaved) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        const QString t = e.qualified(e.table);
        e.insert(", note", "(1, 'one', 'a'), (2, 'two', 'b')");
        const ChangeSetSQL sql = e.builder(e.table);
        const QList<LoadedValues> loaded = e.page(e.table, "id");
        ASSERT_EQ(loaded.size(), 2);
        // Someone else changes row 2's note after it was loaded.
        e.exec("UPDATE " + t + " SET note = 'theirs' WHERE id = 2");

        ChangeSet changes;
        // This edit would succeed on its own. It is here to show that the conflict in the other
        // row keeps it from being saved too.
        changes.setValue(0, "note", EditValue::fromText("mine"), loaded[0]["note"]);
        changes.setValue(1, "note", EditValue::fromText("mine"), loaded[1]["note"]);
        const QList<ChangeStatement> statements =
            sql.statements(changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
        const std::optional<CommitFailure> failure = e.commit(statements);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::conflict);
        // Row keys count from 0, so row 1 is the one with id 2. Its statement looked for the note
        // 'b' and met 'theirs', which gives the 0 affected rows checked next.
        EXPECT_EQ(failure->statement->origin, ChangeStatement::Origin::update(1));
        EXPECT_EQ(failure->affectedRows, 0);
        const QList<LoadedValues> after = e.page(e.table, "id");
        EXPECT_EQ(after[0]["note"], QStringLiteral("a")) << "rolled back";

        // Editing a column they did not change still goes through.
        ChangeSet other;
        // The loaded row still has the outdated note 'b', but this update compares only the key
        // and Name, so the stale value does no harm.
        other.setValue(1, "Name", EditValue::fromText("renamed"), loaded[1]["Name"]);
        EXPECT_EQ(e.commit(sql.statements(other, [&](ChangeSet::RowKey r) { return loaded[r]; })),
                  std::nullopt);
        EXPECT_EQ(e.page(e.table, "id")[1]["Name"], QStringLiteral("renamed"));
    }
}

// A DELETE compares every loaded column: numbers, booleans, binary values and NULLs must
// match as the engine's own text of them, or the row could never be deleted.
TEST_F(ChangeStatementsLive, DeletesMatchEveryLoadedColumnAsDisplayed) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        const QString t = e.qualified(e.table);
        // A BIT column on MariaDB takes a bit literal, while the other two engines accept the word
        // true. The binary literal differs as well: PostgreSQL needs a bytea cast where the others
        // read X'…'.
        const QString flag = e.dialect == SQLDialect::mysql ? "b'1'" : "true";
        const QString data = e.dialect == SQLDialect::postgres ? "'\\x00ff10'::bytea" : "X'00FF10'";
        // Each value is a trap for the comparison: non-ASCII letters, trailing spaces, a leading
        // zero byte, a trailing zero in 1.50, and a NULL, which a plain equals sign never matches.
        e.insert(", flag, data, note, amount",
                 "(1, 'Ünïcode  ', " + flag + ", " + data +
                     ", NULL, 1.50), (2, 'keep', NULL, NULL, 'x', NULL)");
        const ChangeSetSQL sql = e.builder(e.table);
        const QList<LoadedValues> loaded = e.page(e.table, "id");
        ASSERT_EQ(loaded.size(), 2);
        ChangeSet changes;
        // Only the first row is deleted. The second one must survive, which shows that the
        // condition is not too wide.
        changes.markDeleted({0});
        const QList<ChangeStatement> statements =
            sql.statements(changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
        // On failure the first statement is printed, with value(0) giving an empty one if none was
        // built, so that the message itself cannot crash.
        EXPECT_EQ(e.commit(statements), std::nullopt)
            << statements.value(0).statement.sql.toStdString();
        const QList<LoadedValues> after = e.page(e.table, "id");
        ASSERT_EQ(after.size(), 1);
        EXPECT_EQ(after[0]["id"], QStringLiteral("2"));
    }
}

TEST_F(ChangeStatementsLive, BinaryAndBitValues) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        const QString t = e.qualified(e.table);
        e.exec("INSERT INTO " + t + " (id) VALUES (1)");
        const ChangeSetSQL sql = e.builder(e.table);
        const QList<LoadedValues> loaded = e.page(e.table, "id");
        ChangeSet changes;
        // The digits are in mixed case on purpose. They stand for the bytes 00, ff and 10, and
        // these are loaded back in lower case, so bytes were stored and not the typed text. The
        // old value is NULL because the row was inserted with an id alone.
        changes.setValue(0, "data", EditValue::fromText("\\x00Ff10"), std::nullopt);
        changes.setValue(0, "flag", EditValue::fromText("1"), std::nullopt);
        const QList<ChangeStatement> statements =
            sql.statements(changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
        const std::optional<CommitFailure> failure = e.commit(statements);
        EXPECT_EQ(failure, std::nullopt) << (failure ? failure->message().toStdString() : "");
        const QList<LoadedValues> after = e.page(e.table, "id");
        EXPECT_EQ(after[0]["data"], QStringLiteral("\\x00ff10"));
        const QString flag = after[0]["flag"].value_or("NULL");
        // PostgreSQL returns a true boolean as t, while the number or bit of the other engines
        // comes back as 1.
        EXPECT_TRUE(flag == "1" || flag == "t") << flag.toStdString();
    }
}

// The database computes the value of such a column and would reject a write to it. The refusal
// comes while the statements are built, so nothing is sent.
TEST_F(ChangeStatementsLive, GeneratedColumnsAreRefused) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        if (e.dialect == SQLDialect::sqlite) {
            continue; // its table has no generated column
        }
        ChangeSet changes;
        changes.setValue(0, "doubled", EditValue::fromText("4"), std::nullopt);
        EXPECT_THROW((void)e.builder(e.table).statements(
                         changes, [](ChangeSet::RowKey) { return LoadedValues{}; }),
                     ChangeSetError);
    }
}

// Without a key, a row is matched by all its loaded values, and by its address where the engine
// has one. Two identical rows check that deleting one leaves the other alone.
TEST_F(ChangeStatementsLive, TablesWithoutAKey) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        const QString t = e.qualified(e.keyless);
        e.exec("INSERT INTO " + t + " (v, n) VALUES ('same', NULL), ('same', NULL), ('other', 1)");
        const ChangeSetSQL sql = e.builder(e.keyless);
        EXPECT_TRUE(sql.matchesWholeRow);
        // Sorting by v puts 'other' at row 0 and the two equal rows at 1 and 2, so the row keys
        // below mean the same rows on each engine.
        const QList<LoadedValues> loaded = e.page(e.keyless, "v, n");
        ASSERT_EQ(loaded.size(), 3);
        ChangeSet changes; // rows: other, same, same
        changes.setValue(0, "v", EditValue::fromText("changed"), loaded[0]["v"]);
        // Row 1 and row 2 hold the same values, including a NULL in n that the condition has to
        // match as well.
        changes.markDeleted({1});
        const QList<ChangeStatement> statements =
            sql.statements(changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
        // On MariaDB the two equal rows are told apart by nothing but LIMIT 1; elsewhere the
        // row address singles each out.
        EXPECT_EQ(e.commit(statements), std::nullopt)
            << (statements.isEmpty() ? "" : statements.at(0).statement.sql.toStdString());
        const QList<LoadedValues> after = e.rows("SELECT v FROM " + t + " ORDER BY v");
        // Three rows less one deleted leaves two. A delete that hit both equal rows would leave
        // one, and a delete that missed would be reported as a conflict.
        ASSERT_EQ(after.size(), 2);
        EXPECT_EQ(after[0]["v"], QStringLiteral("changed"));
        EXPECT_EQ(after[1]["v"], QStringLiteral("same"));
    }
}

// The review shows statements with their values written in; that text must be the
// dialect's own and mean the same as the bound form that runs.
TEST_F(ChangeStatementsLive, TheInlinedFormMeansTheSame) {
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        e.insert(", note", "(1, 'one', 'a')");
        const QList<LoadedValues> loaded = e.page(e.table, "id");
        ChangeSet changes;
        changes.setValue(0, "Name", EditValue::fromText(hostile), loaded[0]["Name"]);
        changes.setValue(0, "note", EditValue::null(), loaded[0]["note"]);
        const QList<ChangeStatement> statements = e.builder(e.table).statements(
            changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
        ASSERT_EQ(statements.size(), 1);
        // Here the values become literals, so escaping depends on the dialect. The backslash in
        // the test text, for example, is an escape character in a MySQL string by default but an
        // ordinary one in SQLite.
        const QString shown = statements.at(0).statement.inlinedSQL(e.dialect);
        const PGStatementResult result = await(e.connection->query(shown));
        // The text is run directly, without the committer, so the row count has to be checked
        // here. One row shows that the condition with its old values written in still matches.
        EXPECT_EQ(result.command ? result.command->rows : std::nullopt, 1) << shown.toStdString();
        const QList<LoadedValues> after = e.page(e.table, "id");
        EXPECT_EQ(after[0]["Name"], hostile);
        EXPECT_EQ(after[0]["note"], std::nullopt);
    }
}

TEST_F(ChangeStatementsLive, TheReviewOfABinaryEditRunsInTheSystemsSQLite) {
    // Fault: the review showed unhex('4142'), a function SQLite gained only in 3.41: the text
    // ran in Velto, which adds unhex to its own connections, and nowhere else.
    const Engine& e = engines.first();
    // Guards the assumption that SetUp added SQLite first. The rest of the test uses its file and
    // its quoting.
    ASSERT_EQ(e.dialect, SQLDialect::sqlite);
    e.exec("INSERT INTO " + e.qualified(e.table) + " (id) VALUES (1)");
    const QList<LoadedValues> loaded = e.page(e.table, "id");
    ChangeSet changes;
    changes.setValue(0, "data", EditValue::fromText("\\x4142"), std::nullopt);
    const QList<ChangeStatement> statements = e.builder(e.table).statements(
        changes, [&](ChangeSet::RowKey row) { return loaded.value(row); });
    ASSERT_EQ(statements.size(), 1);
    const QString shown = statements.at(0).statement.inlinedSQL(e.dialect);

    // A handle of the library alone, without the functions Velto adds to its own.
    sqlite3* db = nullptr;
    // Opened for writing but without the create flag, so a wrong path is an error and not a new,
    // empty database.
    ASSERT_EQ(
        sqlite3_open_v2(sqliteFile().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr),
        SQLITE_OK);
    char* error = nullptr;
    const int status = sqlite3_exec(db, shown.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(status, SQLITE_OK) << shown.toStdString() << ": " << (error ? error : "");
    // The message belongs to the library and is freed only after the line above has printed it.
    // Freeing a null pointer does nothing, so success needs no separate case.
    sqlite3_free(error);
    // A status of SQLITE_OK is also what an update that matches no row returns. The count shows
    // that the row was really changed.
    EXPECT_EQ(sqlite3_changes64(db), 1) << shown.toStdString();
    sqlite3_stmt* read = nullptr;
    // The built-in hex function turns the stored bytes into text, so 4142 means the two bytes 41
    // and 42 and not the four typed digits.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hex(data) FROM \"Edit Rows\" WHERE id = 1", -1, &read,
                                 nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(read), SQLITE_ROW);
    // The text belongs to the statement and is valid only until that is finalized, so it is
    // compared first.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(read, 0)), "4142");
    // A connection with an open statement refuses to close, so the statement goes first.
    sqlite3_finalize(read);
    sqlite3_close(db);
}

TEST_F(ChangeStatementsLive, TextWithANulLoadsWholeAndEditsWithoutConflict) {
    // Fault: loaded values ended at U+0000 while the server kept the whole text, so the
    // WHERE of every edit of such a row matched nothing and was reported as a conflict.
    const QString text = QString::fromUtf8("a\0b", 3);
    for (const Engine& e : engines) {
        SCOPED_TRACE(e.name);
        if (e.dialect == SQLDialect::postgres) {
            continue; // its text type refuses U+0000
        }
        const QString t = e.qualified(e.table);
        const ChangeSetSQL sql = e.builder(e.table);
        ChangeSet insert;
        // The row goes in through the same statement builder and committer as an edit, so the
        // first half of the test covers writing such text as a bound value.
        insert.insertRow({{"id", EditValue::fromText("1")}, {"Name", EditValue::fromText(text)}});
        ASSERT_EQ(
            e.commit(sql.statements(insert, [](ChangeSet::RowKey) { return LoadedValues{}; })),
            std::nullopt);
        const QList<LoadedValues> loaded = e.page(e.table, "id");
        ASSERT_EQ(loaded.size(), 1);
        EXPECT_EQ(loaded[0]["Name"], text);

        ChangeSet changes;
        // The old value, zero character included, goes into the condition of the update. Cut to
        // "a", it would match no row.
        changes.setValue(0, "Name", EditValue::fromText("c"), loaded[0]["Name"]);
        // The same update also writes such text to a second column, so the character is covered in
        // the new values as well as in the condition.
        changes.setValue(0, "note", EditValue::fromText(text), loaded[0]["note"]);
        const std::optional<CommitFailure> failure =
            e.commit(sql.statements(changes, [&](ChangeSet::RowKey row) { return loaded[row]; }));
        EXPECT_EQ(failure, std::nullopt) << (failure ? failure->message().toStdString() : "");
        const QList<LoadedValues> after = e.page(e.table, "id");
        EXPECT_EQ(after[0]["Name"], QStringLiteral("c"));
        EXPECT_EQ(after[0]["note"], text);
    }
}
