// The session on temporary SQLite files: connecting, the read-only meta connection,
// replacing connections and disconnecting.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

// Takes sessions through connecting, reloading, replacing connections, committing and
// disconnecting on a throwaway SQLite file. SetUp writes the file with one artist, and each test
// makes its own session, so it can attach signal counters or a WrappedRow first. A WrappedRow has
// to exist before connect(), because it stands between the session and the connections opened
// there: it notes their events in a ConnectionLog and lets a test make them fail or report a loss.
// Closing can go on after the call that caused it has returned, so tests let the event loop run
// before they read the log.
class SQLiteSession : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("music.sqlite");
        auto made = await(SQLiteConnection::open(path, false, true, "fixture"), "create");
        // This one row is the base of the later counts: a single insert that is kept makes it 2.
        await(made->queryAll("CREATE TABLE artist (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                             "INSERT INTO artist (name) VALUES ('Nina')"),
              "fixture");
        await(made->close(), "close fixture");
    }

    // Returns a session that isn't connected yet. The path is optional so that a test can also
    // leave it out or pass an empty one.
    std::shared_ptr<DatabaseSession> session(std::optional<QString> file) {
        ConnectionProfile profile;
        profile.id = QUuid::createUuid();
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = std::move(file);
        PGConnectionConfig config;
        return DatabaseSession::create(profile, config);
    }

    QTemporaryDir dir;
    QString path;
};

} // namespace

TEST_F(SQLiteSession, ConnectsLoadsTheCatalogOnceAndTheMetaRefusesWrites) {
    auto s = session(path);
    // Attached before connect(), or the first catalog would be published uncounted.
    SignalCount catalogs(s.get(), &DatabaseSession::catalogChanged);
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    EXPECT_EQ(s->catalogGeneration(), 1);
    // One signal for the whole connect: the catalog arrives with its details already loaded, not
    // in a second step.
    EXPECT_EQ(catalogs.count, 1);
    ASSERT_TRUE(s->catalog());
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_TRUE(s->schemaVersion());
    EXPECT_FALSE(s->isLoadingCatalog());
    EXPECT_FALSE(s->catalogError());
    ASSERT_TRUE(s->builtinFunctions());
    EXPECT_FALSE(s->effectiveConfig());

    EXPECT_THROW(await(s->meta()->queryAll("INSERT INTO artist (name) VALUES ('x')"), "meta write"),
                 PGError);
    // Draining the stream to its end makes sure the insert has finished before the rows are
    // counted.
    const auto events =
        drain(s->queryStream("INSERT INTO artist (name) VALUES ('Ella')", std::nullopt, 500));
    EXPECT_FALSE(events.isEmpty());
    const PGStatementResult count =
        runTask(s->readQuery("SELECT count(*) FROM artist", std::nullopt));
    // Nina and Ella. The row refused on the meta connection would have made it 3.
    EXPECT_EQ(firstCell(count), "2");
    s->disconnect();
}

TEST_F(SQLiteSession, AnOvertakenReloadReturnsOnlyOnceTheNewerOneHasPublished) {
    auto s = session(path);
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    runTask(s->queryOnPrimary("CREATE TABLE album (id INTEGER PRIMARY KEY)", std::nullopt));
    // The statement alone doesn't refresh the catalog. Without this check, finding the table later
    // would prove nothing about the reload.
    ASSERT_FALSE(s->catalog()->relationNamed("main", "album"));

    // Both loads are started before either is awaited, so the second overtakes the first.
    auto first = s->reloadCatalog();
    auto second = s->reloadCatalog();
    runTask(std::move(first));
    // Whoever awaited the first load reads the catalog next.
    EXPECT_FALSE(s->isLoadingCatalog());
    EXPECT_TRUE(s->catalog()->relationNamed("main", "album"));
    // The newer task is awaited as well, so that no load is left running when the session
    // disconnects.
    runTask(std::move(second));
    s->disconnect();
}

TEST_F(SQLiteSession, ProfileWithoutAFileSaysSoAndOpensNothing) {
    // A path that was never set and an empty one must end in the same failure.
    for (const std::optional<QString>& file :
         {std::optional<QString>(), std::optional<QString>("")}) {
        auto s = session(file);
        runTask(s->connect());
        ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
        EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
        EXPECT_EQ(s->state().error->message,
                  "This connection has no database file. Edit it to choose one.");
        EXPECT_FALSE(s->primary());
    }
}

TEST_F(SQLiteSession, MissingFileIsNotCreated) {
    const QString missing = dir.filePath("absent.sqlite");
    auto s = session(missing);
    runTask(s->connect());
    EXPECT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    // SQLite by default creates a file that isn't there, so a mistyped path could pass for an
    // empty database. The test looks at the disk for that reason.
    EXPECT_FALSE(QFile::exists(missing));
}

// Mended: when the meta connection could not be made read-only, both connections stayed
// open and published on a failed session.
TEST_F(SQLiteSession, MetaThatCannotBeMadeReadOnlyClosesBoth) {
    auto log = std::make_shared<ConnectionLog>();
    // The hook gets both connections of the pair and makes the meta's switch to read-only fail, at
    // a point where the primary is open too.
    WrappedRow row(
        DatabaseEngine::sqlite, log,
        [](RecordingConnection&, RecordingConnection& meta) { meta.failReadOnly = true; });
    auto s = session(path);
    runTask(s->connect());
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(s->state().error->message, "read-only switch refused");
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
    // indexOf gives -1 for an event that never came. The first check below rules that out for the
    // primary, and the second then covers the meta as well, since its index must be higher still.
    const int primaryClosed = log->events.indexOf("close primary");
    const int metaClosed = log->events.indexOf("close meta");
    EXPECT_GE(primaryClosed, 0);
    EXPECT_GT(metaClosed, primaryClosed);
}

// Mended: a connect on a connected session left the connections it replaced open, and a
// loss reported by a replaced connection started a reconnect of the new ones.
TEST_F(SQLiteSession, ConnectAgainClosesReplacedConnectionsAndIgnoresTheirLoss) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = session(path);
    SignalCount lost(s.get(), &DatabaseSession::connectionLost);
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // No disconnect in between: the session itself has to close the pair it replaces.
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // One entry for each connect: index 0 is the replaced pair, index 1 the one in use.
    ASSERT_EQ(row.opened->size(), 2);
    spinFor(std::chrono::milliseconds(100));
    // Exactly one close of each kind. Two would mean that the new pair was closed along with the
    // old.
    EXPECT_EQ(log->events.count("close primary"), 1);
    EXPECT_EQ(log->events.count("close meta"), 1);
    EXPECT_EQ(s->primary(), row.opened->at(1).primary);

    row.opened->at(0).primary->reportLost();
    row.opened->at(0).meta->reportLost();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(lost.count, 0);
    // The same report from the current pair does count, which shows that the silence before came
    // from the pair being replaced and not from a counter that hears nothing.
    row.opened->at(1).meta->reportLost();
    spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(lost.count, 1);
    s->disconnect();
}

TEST_F(SQLiteSession, DisconnectClosesPrimaryThenMetaAndKeepsTheCatalog) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = session(path);
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // Drops what connecting logged, so the comparison at the end sees the disconnect alone.
    log->events.clear();
    SignalCount state(s.get(), &DatabaseSession::stateChanged);
    s->disconnect();
    // The state is idle as soon as disconnect() returns, while the closing of the connections may
    // still be under way.
    EXPECT_EQ(s->state(), DatabaseSession::State::idle());
    EXPECT_EQ(state.count, 1);
    EXPECT_FALSE(s->primary());
    EXPECT_TRUE(s->catalog());
    spinFor(std::chrono::milliseconds(100));
    EXPECT_EQ(log->events, QStringList({"close primary", "close meta"}));
}

TEST_F(SQLiteSession, ManualCommitOpensATransactionBeforeStatementsThatNeedOne) {
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::sqlite, log);
    auto s = session(path);
    // Set before there is a connection; the setting has to hold through the connect.
    s->setManualCommit(true);
    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    log->events.clear();
    // SQLite refuses VACUUM inside a transaction, so none may be opened for it, even with manual
    // commit on.
    runTask(s->ensureTransaction("VACUUM"));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    // A plain read is enough to open the transaction.
    runTask(s->ensureTransaction("SELECT 1"));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    // Inside the open transaction nothing more is begun.
    runTask(s->ensureTransaction("SELECT 2"));
    EXPECT_EQ(s->appliedTransaction().ends, 0);
    // Passing false rolls back, as the outcome shows.
    EXPECT_EQ(runTask(s->endTransaction(false)), DatabaseSession::TransactionOutcome::rolledBack);
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_EQ(s->transactionEnds(), 1);
    s->disconnect();
}

TEST_F(SQLiteSession, ExecuteOnPrimaryCommitsOrFailsAsOneUnit) {
    auto s = session(path);
    // Turns the exception into a value: nothing for a commit that worked, the failure otherwise.
    // Other exceptions pass through and fail the test.
    auto commit = [&s](QList<ChangeStatement> statements) -> std::optional<CommitFailure> {
        try {
            runTask(s->executeOnPrimary(std::move(statements), s->transactionIndicator()));
        } catch (const CommitFailure& failure) {
            return failure;
        }
        return std::nullopt;
    };
    ChangeStatement insert;
    insert.origin = ChangeStatement::Origin::insert(1);
    insert.statement = BoundStatement{"INSERT INTO artist (name) VALUES ($1)", {QString("Ella")}};
    // The number of rows the statement must touch; any other count makes the whole commit a
    // conflict.
    insert.expectedRows = 1;
    ChangeStatement rename;
    rename.origin = ChangeStatement::Origin::update(1);
    // Without a WHERE it updates every artist, so it meets its expected single row only while the
    // table holds one.
    rename.statement = BoundStatement{"UPDATE artist SET name = $1", {QString("Same")}};
    rename.expectedRows = 1;

    // Not connected: the failure says so and the state is not touched.
    SignalCount applied(s.get(), &DatabaseSession::appliedTransactionChanged);
    const auto offline = commit({insert});
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->kind, CommitFailure::Kind::transaction);
    EXPECT_EQ(offline->error.kind, PGError::Kind::connectionLost);
    EXPECT_EQ(offline->message(), "Not connected");
    EXPECT_EQ(applied.count, 0);

    runTask(s->connect());
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    auto count = [&s] {
        return firstCell(runTask(s->readQuery("SELECT count(*) FROM artist", std::nullopt)));
    };
    // Nina and this Ella make two rows, which the conflict below builds on.
    EXPECT_FALSE(commit({insert}));
    EXPECT_EQ(count(), "2");

    // The insert runs, then the update matches all three rows: nothing of it stays.
    const auto conflict = commit({insert, rename});
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind, CommitFailure::Kind::conflict);
    // The failure carries the statement that didn't match, not the insert that ran before it.
    EXPECT_EQ(conflict->statement, rename);
    EXPECT_EQ(conflict->message(), "The change matched 3 rows instead of 1. Nothing was saved.");
    // Inside the transaction there were three rows; the rollback takes the new one away again.
    EXPECT_EQ(count(), "2");
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);

    // Manual commit: the commit's transaction stays open and the session shows it.
    s->setManualCommit(true);
    EXPECT_FALSE(commit({insert}));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    runTask(s->endTransaction(false));
    // The third row was visible only until the rollback, so the count is back at 2.
    EXPECT_EQ(count(), "2");
    s->disconnect();
}
