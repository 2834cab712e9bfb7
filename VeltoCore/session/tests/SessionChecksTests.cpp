// Checks on temporary SQLite files: the schema watch, and the SQL Server type probe's
// grammar check, which refuses a text before anything is sent (a stand-in SQL Server row
// over SQLite connections records what would reach the server; no SQL Server runs here).

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

class SQLiteChecks : public ::testing::Test {
protected:
    // The file is created and closed again before a test starts, so a session finds a finished
    // database with the one table t. The third argument of open is true here because the file
    // doesn't exist yet; the later opens of the same file pass false.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("watch.sqlite");
        auto made = await(SQLiteConnection::open(path, false, true, "fixture"), "create");
        await(made->queryAll("CREATE TABLE t (id INTEGER PRIMARY KEY)"), "fixture");
        await(made->close(), "close fixture");
    }

    std::shared_ptr<DatabaseSession> session() {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = path;
        return DatabaseSession::create(profile, PGConnectionConfig());
    }

    // Uses a connection the session doesn't know and closes it before returning, so the session
    // can learn of the change only from the file. SQLite raises the schema version stored there
    // when a table is created.
    void changeSchemaOutside(const QString& sql) {
        auto other = await(SQLiteConnection::open(path, false, false, "other process"), "open");
        await(other->queryAll(sql), "change");
        await(other->close(), "close");
    }

    QTemporaryDir dir;
    QString path;
};

QCoro::Task<void> nothing() {
    co_return;
}

// Two connections to one file, each wrapped so that its statements land in the shared log under
// its role; the probe test looks for "sql meta: ". path and log are taken by value because the
// coroutine outlives the call that starts it.
QCoro::Task<OpenedConnections> openStandIns(QString path, std::shared_ptr<ConnectionLog> log) {
    std::shared_ptr<DatabaseConnection> primary =
        co_await SQLiteConnection::open(path, false, false, "stand-in.primary");
    std::shared_ptr<DatabaseConnection> meta =
        co_await SQLiteConnection::open(path, true, false, "stand-in.meta");
    co_return OpenedConnections{std::make_shared<RecordingConnection>(primary, "primary", log),
                                std::make_shared<RecordingConnection>(meta, "meta", log),
                                std::nullopt};
}

} // namespace

TEST_F(SQLiteChecks, SchemaChangedByAnotherProcessReloadsTheCatalogOnce) {
    auto s = session();
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // Later checks compare with this number rather than a fixed one, so the test doesn't depend on
    // how many loads a connect makes.
    const int64_t loaded = s->catalogGeneration();

    runTask(s->checkSchemaVersion());
    EXPECT_EQ(s->catalogGeneration(), loaded); // unchanged file: nothing happens

    changeSchemaOutside("CREATE TABLE u (id INTEGER)");
    runTask(s->checkSchemaVersion());
    EXPECT_EQ(s->catalogGeneration(), loaded + 1);
    bool found = false;
    for (const CatalogRelation& relation : s->catalog()->relations) {
        found = found || relation.name == "u";
    }
    EXPECT_TRUE(found);

    runTask(s->checkSchemaVersion());
    EXPECT_EQ(s->catalogGeneration(), loaded + 1); // the reload recorded the new version
    s->disconnect();
}

TEST_F(SQLiteChecks, SessionsThatAreNotConnectedAreSkipped) {
    auto s = session();
    runTask(s->checkSchemaVersion()); // idle
    EXPECT_EQ(s->catalogGeneration(), 0);
    runTask(s->connect());
    const int64_t loaded = s->catalogGeneration();
    s->disconnect();
    // A real change, so a check that wrongly ran would show as a higher generation.
    changeSchemaOutside("CREATE TABLE v (id INTEGER)");
    runTask(s->checkSchemaVersion());
    EXPECT_EQ(s->catalogGeneration(), loaded);
}

TEST_F(SQLiteChecks, AFailingSchemaReadLeavesEverythingAsItWas) {
    auto log = std::make_shared<ConnectionLog>();
    // Set up before the session connects, so that opened->at(0) below is the pair of connections
    // this session got.
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = session();
    runTask(s->connect());
    const int64_t loaded = s->catalogGeneration();
    const auto version = s->schemaVersion();
    // The meta connection is gone under the session: its query fails.
    await(row.opened->at(0).meta->inner->close());
    // With a change waiting in the file, an unmoved generation and version mean that the failed
    // read was dropped, not that there was nothing to see.
    changeSchemaOutside("CREATE TABLE w (id INTEGER)");
    runTask(s->checkSchemaVersion());
    EXPECT_EQ(s->catalogGeneration(), loaded);
    EXPECT_EQ(s->schemaVersion(), version);
    EXPECT_FALSE(s->catalogError());
    s->disconnect();
}

TEST(SQLServerTypeProbe, TextOutsideTheTypeGrammarIsRefusedBeforeAnythingIsSent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("standin.sqlite");
    await(await(SQLiteConnection::open(path, false, true, "create"))->close());
    auto log = std::make_shared<ConnectionLog>();
    const SessionEngineRow* real = SessionEngines::row(DatabaseEngine::mssql);
    ASSERT_TRUE(real);
    const SessionEngineRow previous = *real;
    SessionEngineRow standIn = previous;
    standIn.network = false;
    standIn.open = [path, log](SessionOpenRequest) { return openStandIns(path, log); };
    // Nothing is sent for settings, since the connections behind this row speak SQLite's SQL.
    standIn.applySettings = [](ConnectionProfile, std::shared_ptr<DatabaseConnection>,
                               SessionSetup::Role, bool) { return nothing(); };
    SessionEngines::install(standIn);

    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.setEngine(DatabaseEngine::mssql);
    auto s = DatabaseSession::create(profile, PGConnectionConfig());
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());

    struct Row {
        const char* name;
        QString typed;
        bool sent;
    };
    // Each text is placed between "SELECT CAST(NULL AS " and ")". So "int) SELECT (1" would give
    // SELECT CAST(NULL AS int) SELECT (1), two balanced statements, and "int -- x" would comment
    // out the closing parenthesis.
    const Row rows[] = {
        {"plain", "int", true},
        {"length", "nvarchar(40)", true},
        {"max", "varbinary(MAX)", true},
        {"precision and scale", "decimal(10, 2)", true},
        {"qualified and bracketed", "[dbo].[my type]", true},
        {"several words", "national character varying(10)", true},
        {"second statement", "int; DROP TABLE t", false},
        {"comment", "int -- x", false},
        {"closing parenthesis", "int) SELECT (1", false},
        {"three numbers", "decimal(1,2,3)", false},
        {"empty", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared for each row, or a text sent earlier would count for this one.
        log->events.clear();
        const DatabaseSession::TypeProbe probe = runTask(s->probeType(row.typed, std::nullopt));
        // For accepted texts only the sending is checked; SQLite needn't understand a SQL Server
        // type, so their probe result is left alone.
        const bool sent = log->contains("sql meta: SELECT CAST(NULL AS " + row.typed + ")");
        EXPECT_EQ(sent, row.sent);
        if (!row.sent) {
            // Matches a statement on either connection, not just the probe's own text on meta.
            EXPECT_TRUE(log->events.filter("sql ").isEmpty());
            ASSERT_TRUE(probe.error);
        }
    }
    s->disconnect();
    SessionEngines::install(previous);
}

// ---- Structure changes ----

namespace {

using Statement = StructureSQL::Statement;
using Phase = Statement::Phase;

Statement statement(QString sql, Phase phase) {
    Statement s;
    s.sql = std::move(sql);
    s.phase = phase;
    return s;
}

// Turns the thrown CommitFailure into a value, and nullopt means success. Another exception type
// passes through and fails the test.
std::optional<CommitFailure> applyOn(DatabaseSession& s, QList<Statement> statements) {
    try {
        runTask(s.applyStructureChanges(std::move(statements), s.transactionIndicator()));
    } catch (const CommitFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

} // namespace

TEST_F(SQLiteChecks, StructureChangeRunsCleanupOnceBeforeTheIndexBuildsAndSumsTheirFailures) {
    auto s = session();
    runTask(s->connect());
    // The build after the commit needs the clean-up's table: it works only when the
    // clean-up ran first. The clean-up's insert shows that it ran once.
    const QList<Statement> statements = {
        statement("CREATE TABLE u (id INTEGER)", Phase::transaction),
        statement("CREATE TABLE IF NOT EXISTS marker (n INTEGER); INSERT INTO marker VALUES (1)",
                  Phase::cleanup),
        statement("CREATE INDEX bad_one ON no_table (id)", Phase::afterCommit),
        statement("CREATE INDEX after_cleanup ON marker (n)", Phase::afterCommit),
        statement("CREATE INDEX bad_two ON no_table_either (id)", Phase::afterCommit),
    };
    // Positions count over the whole list: bad_one is entry 2, after the table and the clean-up,
    // and the failure carries the first failed statement. bad_two raises the count in the message
    // to 2, which shows that the builds go on after a failure.
    const std::optional<CommitFailure> failure = applyOn(*s, statements);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
    ASSERT_TRUE(failure->statement);
    EXPECT_EQ(failure->statement->origin, ChangeStatement::Origin::structure(2));
    EXPECT_TRUE(
        failure->error.message.startsWith(QString::fromUtf8("2 indexes couldn’t be built: ")))
        << failure->error.message.toStdString();
    EXPECT_TRUE(failure->error.message.contains("no_table; "))
        << failure->error.message.toStdString();
    // Each count has to be 1. marker holds 2 rows if the clean-up ran twice; after_cleanup is
    // missing if the builds stopped at bad_one; u is missing if the failed builds undid the
    // committed table.
    const auto facts = runTask(s->queryOnPrimary(
        "SELECT (SELECT count(*) FROM marker), (SELECT count(*) FROM sqlite_schema WHERE name = "
        "'after_cleanup'), (SELECT count(*) FROM sqlite_schema WHERE name = 'u')",
        std::nullopt));
    EXPECT_EQ(CellReaders::value(facts, 0, 0), QString("1"));
    EXPECT_EQ(CellReaders::value(facts, 0, 1), QString("1"));
    EXPECT_EQ(CellReaders::value(facts, 0, 2), QString("1"));
    s->disconnect();
}

TEST_F(SQLiteChecks, OneFailedIndexBuildIsThrownUnchanged) {
    auto s = session();
    runTask(s->connect());
    // With a single failure there is nothing to sum, so the message must come without the
    // summary's opening words.
    const std::optional<CommitFailure> failure =
        applyOn(*s, {statement("CREATE INDEX lone ON nowhere (id)", Phase::afterCommit)});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->statement->origin, ChangeStatement::Origin::structure(0));
    EXPECT_FALSE(failure->error.message.contains("indexes couldn’t be built"));
    s->disconnect();
}

TEST_F(SQLiteChecks, StructureSettingsStatementsAreRefusedInsideATransaction) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = session();
    runTask(s->connect());
    runTask(s->beginTransaction(std::nullopt, false));
    // applyOn hands on the session's transaction indicator, so it is refreshed after the begin and
    // before the change is tried.
    runTask(s->refreshTransactionState());
    log->events.clear();
    const QList<Statement> statements = {
        statement("PRAGMA foreign_keys = OFF", Phase::beforeTransaction),
        statement("CREATE TABLE never (id INTEGER)", Phase::transaction),
        statement("SELECT 'cleaned'", Phase::cleanup),
    };
    const std::optional<CommitFailure> failure = applyOn(*s, statements);
    ASSERT_TRUE(failure);
    ASSERT_TRUE(failure->statement);
    EXPECT_EQ(failure->statement->origin, ChangeStatement::Origin::structure(0));
    EXPECT_EQ(failure->error.kind, PGError::Kind::unsupported);
    EXPECT_EQ(failure->error.message,
              QString::fromUtf8("A transaction is open, and these changes need settings that can "
                                "only change outside one. Commit or roll it back first."));
    // The clean-up runs once even though the change itself was refused.
    EXPECT_TRUE(log->events.filter("never").isEmpty());
    EXPECT_EQ(log->events.filter("cleaned").size(), 1);
    runTask(s->endTransaction(false));
    s->disconnect();
}

TEST_F(SQLiteChecks, StructureChangeWithoutAPrimaryIsNotConnected) {
    // Not connected at this point, so there is no primary; the failure still arrives as a
    // CommitFailure, of kind transaction, and applyOn can return it.
    auto s = session();
    const std::optional<CommitFailure> failure =
        applyOn(*s, {statement("SELECT 1", Phase::transaction)});
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, CommitFailure::Kind::transaction);
    EXPECT_EQ(failure->error.message, "Not connected");
}
