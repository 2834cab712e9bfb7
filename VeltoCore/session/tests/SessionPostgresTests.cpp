// The session against the local PostgreSQL server: connecting read-only, the lock and
// its re-lock, the catalog's two publishes, transactions, routed reads, cancelling and
// the explanation of server-side cancellations.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"
#include "testsupport/SSHTestHome.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/ssh/AskPassServer.h"
#include "platform/BootTimer.h"

#include <QFile>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Drives a DatabaseSession against a live PostgreSQL server and checks both what the session
// reports and what the server itself says. The helpers turn the session's coroutines and streams
// into plain values: a typical test opens a session through connected(), runs tasks to their end,
// reads streams with failureOf or drain, and then disconnects. Tests that must hold, fail or
// record the session's own connections swap the PostgreSQL row in SessionEngines, and that swap
// has to stand before connect() opens anything. Tables get unique names and are dropped or rolled
// back by the test that made them.
const QString kRefusal = "This connection is read-only, and this statement would turn that off. "
                         "Unlock the connection in the toolbar instead.";

// Returning does not mean that the session is connected. A connect that fails ends its task
// normally and leaves the session in the failed state, so callers check state() before they rely
// on a primary. The edit changes a copy of the server's profile; the config passed beside it stays
// as it is.
std::shared_ptr<DatabaseSession> connected(const PostgresServer& server,
                                           std::function<void(ConnectionProfile&)> edit = {}) {
    ConnectionProfile profile = server.profile;
    if (edit) {
        edit(profile);
    }
    auto session = DatabaseSession::create(profile, server.config);
    runTask(session->connect(), 60s, "connect");
    return session;
}

// A backend of its own, outside any session, so its locks and cancels reach a session just as
// another client's would. It has none of the session's set-up, and a test that keeps it closes it
// itself.
std::shared_ptr<DatabaseConnection> adminConnection(const PostgresServer& server) {
    return await(PGConnection::connect(server.config, 10s, "session-test-admin"), "admin");
}

// Drains a stream and gives its error, if any.
std::optional<PGError> failureOf(QueryStream stream) {
    // Catches only what comes up while the stream is read. When queryStream itself throws, as it
    // does for a refused statement, that happens while the argument is being built, before this
    // block is entered, and the exception goes on to the test.
    try {
        drain(std::move(stream));
    } catch (const PGError& error) {
        return error;
    }
    return std::nullopt;
}

// The failure of a commit through the session, or none when it succeeded.
std::optional<CommitFailure> commitOn(DatabaseSession& session, QList<ChangeStatement> statements,
                                      std::optional<CommitFraming> expected) {
    try {
        // The expected framing is the one the caller was shown, and the session compares it with
        // the primary's live status. Only a CommitFailure becomes a result here; any other
        // exception leaves the helper and fails the test.
        runTask(session.executeOnPrimary(std::move(statements), expected), 30s, "commit");
    } catch (const CommitFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// The expected count of one row is what turns a miss into a conflict. With "id = 1" the statement
// changes one row and the commit goes through; with "id = 7" it matches none, and the commit fails
// as a conflict. The condition is pasted into the SQL as text, and only the new value 'z' is
// bound, as $1.
ChangeStatement updateRow(const QString& table, const QString& where) {
    ChangeStatement statement;
    statement.origin = ChangeStatement::Origin::update(1);
    statement.statement =
        BoundStatement{QString("UPDATE %1 SET v = $1 WHERE %2").arg(table, where), {QString("z")}};
    statement.expectedRows = 1;
    return statement;
}

// A tunnel start that answers ssh's password question with a fixed text.
QCoro::Task<std::shared_ptr<SSHTunnel>> startAnswering(SSHTunnelConfig config, QString host,
                                                       qint64 port, QString password) {
    // The password is captured by copy because a question can come long after the caller's string
    // is gone. The future is ready at once, so no dialog is involved, and each question gets the
    // same answer whatever it asks.
    AskPassServer::QuestionHandler handler = [password](const SSHQuestion&) {
        return QtFuture::makeReadyFuture(AskPassServer::Answer(password));
    };
    // The coroutine takes its parameters by value, so they live in its frame across the wait
    // below. With references they could dangle, since the lambda that calls it has returned by
    // then.
    auto starting = SSHTunnel::start(std::move(config), std::move(host), port, std::nullopt, 20s,
                                     handler, false);
    co_return co_await std::move(starting);
}

using OpenFunction = std::function<QCoro::Task<OpenedConnections>(SessionOpenRequest)>;

// A free function rather than a coroutine lambda: captures live in the lambda object, which goes
// away when its engine row is replaced, while these parameters are kept in the coroutine's own
// frame until it ends.
QCoro::Task<OpenedConnections> openHolding(OpenFunction base, SessionOpenRequest request,
                                           std::shared_ptr<QPromise<Catalog>> held,
                                           std::shared_ptr<std::optional<QFuture<Catalog>>> real) {
    OpenedConnections opened = co_await base(std::move(request));
    // An open that prepared nothing passes through unchanged and leaves `real` empty. Otherwise
    // the true overview read is put aside before its place is taken, so that a test can still
    // await it and hand its result on.
    if (opened.prepared) {
        *real = opened.prepared->overview;
        opened.prepared->overview = held->future();
    }
    co_return opened;
}

// For as long as it lives, a PostgreSQL connect hands its session `held`'s future as the
// overview read on the meta connection, so that the test decides when that read ends and
// how; `real` is the read the meta open started.
class HeldOverview {
public:
    // Takes the current row, replaces only its open function and installs the result. Connects
    // made before this, or after the destructor, get the ordinary overview.
    HeldOverview() {
        const SessionEngineRow* current = SessionEngines::row(DatabaseEngine::postgres);
        EXPECT_NE(current, nullptr);
        // Kept as a full copy, not as the pointer, because install below replaces the row and the
        // destructor needs the old contents.
        m_previous = *current;
        SessionEngineRow holding = *current;
        // The promise counts as started before any session sees its future, so a test can go
        // straight to addResult, setException or finish.
        held->start();
        // Captures copies of the two shared pointers and of the old open function, not `this`. The
        // row's function therefore stays valid even if a connect is still under way when this
        // object is gone.
        holding.open = [base = current->open, held = held, real = real](SessionOpenRequest r) {
            return openHolding(base, std::move(r), held, real);
        };
        SessionEngines::install(std::move(holding));
    }
    // Puts back the row found at construction. With nested swaps this works because locals are
    // destroyed in reverse order: the inner one restores the holding row first, then this one
    // restores the row before it.
    ~HeldOverview() {
        if (m_previous) {
            SessionEngines::install(*m_previous);
        }
    }
    // A copy would restore the old row a second time, perhaps over a row installed since.
    HeldOverview(const HeldOverview&) = delete;
    HeldOverview& operator=(const HeldOverview&) = delete;

    // Shared because the installed function and any open in progress use them too. A promise can
    // be finished only once, so each held connect needs a HeldOverview of its own.
    std::shared_ptr<QPromise<Catalog>> held = std::make_shared<QPromise<Catalog>>();
    std::shared_ptr<std::optional<QFuture<Catalog>>> real =
        std::make_shared<std::optional<QFuture<Catalog>>>();

private:
    // Empty only until the constructor has read the current row.
    std::optional<SessionEngineRow> m_previous;
};

} // namespace

// Connected, with a primary that takes statements, while the catalog overview is still
// being read: the overview then arrives as the catalog, and its details after it.
TEST(PostgresSession, ConnectedBeforeItsOverviewArrivesStillGetsItsCatalog) {
    VELTO_REQUIRE_POSTGRES(server);
    // Has to be in place before connect() is called, because the session asks the engine row for
    // its connections then.
    HeldOverview overview;
    auto s = DatabaseSession::create(server.profile, server.config);
    // Started but not awaited. connect() ends only after the catalog is in, and this test holds
    // the catalog back, so waiting for the task here could not succeed.
    QCoro::Task<void> connecting = s->connect();
    ASSERT_TRUE(
        spinUntil([&] { return s->state().kind != DatabaseSession::State::Kind::connecting; }));
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    EXPECT_TRUE(s->isLoadingCatalog());
    const PGStatementResult one =
        runTask(s->queryOnPrimary(QStringLiteral("SELECT 1"), {}), 30s, "query");
    EXPECT_EQ(firstCell(one), QStringLiteral("1"));
    EXPECT_FALSE(s->catalog());
    EXPECT_TRUE(s->isLoadingCatalog());

    // Without this check an open that prepared no overview would lead to reading an empty optional
    // in the next line.
    ASSERT_TRUE(overview.real->has_value());
    // Passes the genuine overview through the held promise, so the session publishes real
    // relations and can go on to read their details.
    overview.held->addResult(await(**overview.real, "overview"));
    overview.held->finish();
    runTask(std::move(connecting), 60s, "connect");
    ASSERT_TRUE(s->catalog());
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_FALSE(s->catalog()->relations.isEmpty());
    // One generation for the overview and one for the details. Nothing was published while the
    // overview was held.
    EXPECT_EQ(s->catalogGeneration(), 2);
    EXPECT_FALSE(s->catalogError());
    EXPECT_FALSE(s->isLoadingCatalog());
    s->disconnect();
}

// An overview read that failed is read again on the meta connection: the catalog comes
// from that read, or, when it fails too, its failure is the catalog's error, shown on a
// session that stays connected.
TEST(PostgresSession, FailedOverviewReadIsReadAgainAndItsFailureShown) {
    VELTO_REQUIRE_POSTGRES(server);
    const PGError second(PGError::Kind::server, QStringLiteral("the second read failed"));
    for (const bool secondFails : {false, true}) {
        SCOPED_TRACE(secondFails ? "the second read fails" : "the second read succeeds");
        // Made afresh in each round, since the promise is used up by finish(). It comes before the
        // WrappedRow so that the recording row is built over the holding one and is taken away
        // first.
        HeldOverview overview;
        // The failure is set before the connect starts, so the session is handed an overview read
        // that has already failed.
        overview.held->setException(std::make_exception_ptr(
            PGError(PGError::Kind::server, QStringLiteral("the first read failed"))));
        overview.held->finish();
        auto log = std::make_shared<ConnectionLog>();
        // The callback gets both connections as they are opened, before the session runs anything
        // on them. The first failure comes from the held future, so failQueries on meta decides
        // only how the second read ends.
        WrappedRow row(DatabaseEngine::postgres, log,
                       [secondFails, second](RecordingConnection&, RecordingConnection& meta) {
                           if (secondFails) {
                               meta.failQueries = second;
                           }
                       });
        auto s = connected(server);
        ASSERT_EQ(s->state(), DatabaseSession::State::connected());
        EXPECT_FALSE(s->isLoadingCatalog());
        EXPECT_FALSE(log->events.filter(QStringLiteral("sql meta: ")).isEmpty());
        // The two failures have different texts, so this also shows which one is kept: the error
        // of the repeated read, not the one that caused it to be repeated.
        if (secondFails) {
            EXPECT_FALSE(s->catalog());
            EXPECT_EQ(s->catalogError(), std::optional<QString>(second.description()));
        } else {
            ASSERT_TRUE(s->catalog());
            EXPECT_TRUE(s->catalog()->detailsLoaded);
            EXPECT_FALSE(s->catalogError());
        }
        s->disconnect();
    }
}

// Production alone, with no override in the profile, starts the session locked. The lock is
// checked on both sides, as the session's flag and as the server's own setting, since either could
// be right without the other.
TEST(PostgresSession, ProductionConnectsReadOnlyAndRefusesLiftingTheLock) {
    VELTO_REQUIRE_POSTGRES(server);
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::postgres, log);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << s->state().error->message.toStdString();
    EXPECT_TRUE(s->isReadOnly());
    EXPECT_FALSE(s->unlockedUntil());
    EXPECT_EQ(
        firstCell(runTask(s->queryOnPrimary("SHOW default_transaction_read_only", std::nullopt))),
        "on");

    // Mended: only the first statement was looked at, and set_config was not counted.
    const char* lifts[] = {
        "SET default_transaction_read_only = off",
        "SELECT 1; SET default_transaction_read_only = off",
        "SELECT set_config('default_transaction_read_only', 'off', false)",
        "SELECT 1;\nSELECT set_config('transaction_read_only', 'off', true)",
    };
    // The cases put the lift in different places: as the only statement, behind a harmless one,
    // inside a function call, and as set_config for the current transaction only. Looking just at
    // the first word of the text would let the last three through.
    for (const char* sql : lifts) {
        SCOPED_TRACE(sql);
        // Drops what the connect or an earlier case logged, so that the check for an empty log
        // speaks of this statement alone.
        log->events.clear();
        try {
            // The refusal is thrown by the call itself, not through the stream, so there is
            // nothing to drain. Reaching the next line means that the statement was accepted.
            s->queryStream(sql, std::nullopt, 500);
            ADD_FAILURE() << "not refused";
        } catch (const PGError& error) {
            EXPECT_EQ(error.kind, PGError::Kind::unsupported);
            EXPECT_EQ(error.message, kRefusal);
        }
        // An empty log shows that the text was judged on the client side and that not even the
        // harmless first statement of a pair was sent.
        EXPECT_TRUE(log->events.isEmpty()) << log->events.join("\n").toStdString();
    }
    // Refusals leave the primary usable: an ordinary read still runs after four of them.
    EXPECT_FALSE(failureOf(s->queryStream("SELECT 1", std::nullopt, 500)));
    s->disconnect();
}

// Mended: the primary was published before its role set-up and read-only mode were in
// force, so whatever reacted to it could run on a writable connection.
TEST(PostgresSession, PrimaryIsPublishedOnlyOnceItIsLocked) {
    VELTO_REQUIRE_POSTGRES(server);
    ConnectionProfile profile = server.profile;
    profile.environment = ConnectionEnvironment::production;
    auto s = DatabaseSession::create(profile, server.config);
    std::optional<bool> lockedWhenPublished;
    // Reads the lock inside the signal, which is the earliest moment at which a listener could use
    // the new primary. A check after connect() would pass even if the lock had come later.
    QObject::connect(s.get(), &DatabaseSession::primaryChanged, [&] {
        // Only the first signal that comes with a primary counts; a later one must not overwrite
        // what was seen then.
        if (s->primary() && !lockedWhenPublished) {
            lockedWhenPublished = s->isReadOnly();
        }
    });
    runTask(s->connect(), 60s, "connect");
    ASSERT_TRUE(lockedWhenPublished);
    EXPECT_TRUE(*lockedWhenPublished);
    s->disconnect();
}

TEST(PostgresSession, UnlockingRelocksOnTheBootClock) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());

    const QDateTime before = QDateTime::currentDateTime();
    runTask(s->setReadOnly(false, 600s));
    EXPECT_FALSE(s->isReadOnly());
    ASSERT_TRUE(s->unlockedUntil());
    // secsTo gives whole seconds and cuts off the fraction, and `before` was taken ahead of the
    // call. A second either way allows for both.
    EXPECT_GE(before.secsTo(*s->unlockedUntil()), 599);
    EXPECT_LE(before.secsTo(*s->unlockedUntil()), 601);
    ASSERT_TRUE(s->relockTask());
    ASSERT_TRUE(s->relockTask()->wakeAt());
    // The wake time is in nanoseconds on BootTimer's clock, so 600 s is 600e9 and the tolerance of
    // 2e9 is two seconds. unlockedUntil is a wall-clock time for display and is checked apart from
    // it.
    EXPECT_NEAR(double(*s->relockTask()->wakeAt() - BootTimer::now()), 600e9, 2e9);
    // Kept here because the session puts a new task in its place on the next unlock, and the test
    // wants to see what became of the old one.
    auto first = s->relockTask();

    // A second unlock restarts the time; a short one shows the lock coming back.
    runTask(s->setReadOnly(false, 1s));
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(s->isReadOnly());
    // One second for the timer and half a second for the switch on the server. The event loop has
    // to run meanwhile, or the timer could not fire.
    spinFor(1500ms);
    EXPECT_TRUE(s->isReadOnly());
    EXPECT_FALSE(s->unlockedUntil());
    // Asks the server, since the session's flag alone would not prove that the connection was
    // switched back.
    EXPECT_EQ(
        firstCell(runTask(s->queryOnPrimary("SHOW default_transaction_read_only", std::nullopt))),
        "on");
    s->disconnect();
}

// The override makes a production profile start unlocked. For such a profile the lock is the
// user's own choice, so unlocking it again has no end time, and the 600 s passed with the call is
// ignored.
TEST(PostgresSession, UnlockingAProfileNotLockedByDefaultSetsNoTimer) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server, [](ConnectionProfile& p) {
        p.environment = ConnectionEnvironment::production;
        p.readOnlyOverride = false;
    });
    EXPECT_FALSE(s->isReadOnly());
    // The session starts writable, so it is locked first to make the next call a real unlock.
    runTask(s->setReadOnly(true, 600s));
    runTask(s->setReadOnly(false, 600s));
    EXPECT_FALSE(s->unlockedUntil());
    s->disconnect();
}

TEST(PostgresSession, ConnectPublishesTheCatalogTwice) {
    VELTO_REQUIRE_POSTGRES(server);
    ConnectionProfile profile = server.profile;
    auto s = DatabaseSession::create(profile, server.config);
    // Counting starts before connect(), because both publishes have happened by the time its task
    // ends.
    SignalCount catalogs(s.get(), &DatabaseSession::catalogChanged);
    SessionLogCapture capture;
    runTask(s->connect(), 60s, "connect");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    EXPECT_EQ(catalogs.count, 2);
    EXPECT_EQ(s->catalogGeneration(), 2);
    ASSERT_TRUE(s->catalog());
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_FALSE(s->catalogReflectsTransaction());
    EXPECT_FALSE(s->isLoadingCatalog());
    ASSERT_TRUE(s->builtinFunctions());
    EXPECT_FALSE(s->builtinFunctions()->functions.isEmpty());
    ASSERT_TRUE(s->info());
    EXPECT_GT(s->info()->backendPID, 0);
    // Without a tunnel the session connects with the config it was given. Through a tunnel the
    // port differs.
    EXPECT_EQ(s->effectiveConfig(), server.config);
    const QStringList lines = capture.lines();
    // The load is logged once although it publishes twice.
    EXPECT_EQ(lines.filter("Catalog loaded in ").size(), 1);
    EXPECT_TRUE(lines.contains("Connecting <private>"));
    EXPECT_TRUE(lines.contains(QString("Connected (backend %1)").arg(s->info()->backendPID)));
    s->disconnect();
}

TEST(PostgresSession, TransactionRunsAreTrackedAndReadsSeeTheOpenTransaction) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    const QString table = uniqueName("session_rows").toLower();
    runTask(s->queryOnPrimary(QString("CREATE TABLE %1 (id int)").arg(table), std::nullopt));
    // The test compares against this value rather than zero, because earlier statements may
    // already have moved the counter.
    const int64_t endsBefore = s->transactionEnds();

    struct Step {
        QString sql;
        PGTransactionStatus status;
    };
    const Step steps[] = {
        {"BEGIN", PGTransactionStatus::inTransaction},
        {QString("INSERT INTO %1 VALUES (1)").arg(table), PGTransactionStatus::inTransaction},
        {"COMMIT", PGTransactionStatus::idle},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.sql.toStdString());
        EXPECT_FALSE(failureOf(s->queryStream(step.sql, std::nullopt, 500)));
        // The stream only carries the statement's results. The transaction status is brought up to
        // date by this call, so it has to come before the checks.
        runTask(s->refreshTransactionState());
        EXPECT_EQ(s->transactionStatus(), step.status);
        // Any other connection would count 0 here, because the row is not yet committed. A result
        // of 1 can come only from the primary.
        if (step.sql.startsWith("INSERT")) {
            // Routed to the primary inside its section: the uncommitted row is there.
            const auto seen =
                runTask(s->runRead(QString("SELECT count(*) FROM %1").arg(table), std::nullopt));
            EXPECT_EQ(firstCell(seen), "1");
            EXPECT_TRUE(s->transactionStartedAt());
        }
    }
    // Of the three steps only COMMIT ends a transaction, so the counter moves by exactly one.
    EXPECT_EQ(s->transactionEnds(), endsBefore + 1);
    EXPECT_FALSE(s->transactionStartedAt());
    runTask(s->queryOnPrimary(QString("DROP TABLE %1").arg(table), std::nullopt));
    s->disconnect();
}

// Mended: inside the user's own transaction the catalog read (on the primary) counted the
// transaction's own exclusive lock on a table it had just made and blanked that table's
// details, so a serial column showed no default.
TEST(PostgresSession, OwnTransactionsLocksDoNotBlankTheCatalogDetails) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // Lower case matters for the lookup below: PostgreSQL folds an unquoted name to lower case,
    // and the catalog is then searched for this exact text.
    const QString table = uniqueName("own_lock").toLower();
    EXPECT_FALSE(failureOf(s->queryStream("BEGIN", std::nullopt, 500)));
    EXPECT_FALSE(failureOf(
        s->queryStream(QString("CREATE TABLE %1 (id serial PRIMARY KEY, name text)").arg(table),
                       std::nullopt, 500)));
    runTask(s->refreshTransactionState());
    ASSERT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    // The new table is visible only inside the open transaction, so the reload has to read on the
    // primary to find it.
    runTask(s->reloadCatalog(), 60s, "reload");
    ASSERT_TRUE(s->catalog());
    const std::optional<CatalogRelation> relation =
        s->catalog()->relationNamed(QStringLiteral("public"), table);
    ASSERT_TRUE(relation);
    EXPECT_FALSE(s->catalog()->lockedRelations.contains(relation->oid));
    const std::optional<CatalogColumn> id = s->catalog()->column(relation->oid, 1);
    ASSERT_TRUE(id);
    ASSERT_TRUE(id->defaultExpression);
    // A serial column is an integer whose default draws from a sequence, so its default expression
    // starts with nextval(. If the table's details had been left out, there would be no default to
    // look at.
    EXPECT_TRUE(id->defaultExpression->startsWith(QStringLiteral("nextval(")))
        << id->defaultExpression->toStdString();
    EXPECT_TRUE(s->catalog()->keyColumns(relation->oid));
    // Also removes the table, which was never committed, so no DROP is needed.
    EXPECT_FALSE(failureOf(s->queryStream("ROLLBACK", std::nullopt, 500)));
    s->disconnect();
}

TEST(PostgresSession, CommitOfAFailedBlockAnswersRolledBack) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    runTask(s->beginTransaction(DatabaseSession::Isolation::repeatableRead, true));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    try {
        // PostgreSQL itself only warns about a BEGIN inside an open block, so the refusal has to
        // come from the session.
        runTask(s->beginTransaction(std::nullopt, false));
        ADD_FAILURE() << "second begin accepted";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, "A transaction is already open. Commit or roll it back first.");
    }
    // An error inside an explicit block leaves the whole block failed: the server takes no further
    // queries in it until it is ended.
    EXPECT_TRUE(failureOf(s->queryStream("SELECT 1/0", std::nullopt, 500)));
    runTask(s->refreshTransactionState());
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::failed);
    // A read while the block is failed goes to meta and works.
    EXPECT_EQ(firstCell(runTask(s->runRead("SELECT 7", std::nullopt))), "7");
    // The argument asks for a commit, but the server answers COMMIT in a failed block by rolling
    // back. The outcome reports what happened, not what was asked for.
    EXPECT_EQ(runTask(s->endTransaction(true)), DatabaseSession::TransactionOutcome::rolledBack);
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);

    runTask(s->beginTransaction(std::nullopt, false));
    EXPECT_EQ(runTask(s->endTransaction(true)), DatabaseSession::TransactionOutcome::committed);
    s->disconnect();
}

TEST(PostgresSession, ManualCommitBeginsBeforeSelectButNotBeforeVacuum) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server, [](ConnectionProfile& p) { p.manualCommit = true; });
    ASSERT_TRUE(s->manualCommit());
    // VACUUM cannot run inside a transaction block, so beginning one for it would make the
    // statement on its own fail. The status stays idle, and the run below succeeds.
    runTask(s->ensureTransaction("VACUUM"));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_FALSE(failureOf(s->queryStream("VACUUM", std::nullopt, 500)));

    runTask(s->ensureTransaction("SELECT 1"));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    const auto xact = runTask(s->queryOnPrimary(
        "SELECT xact_start IS NOT NULL FROM pg_stat_activity WHERE pid = pg_backend_pid()",
        std::nullopt));
    EXPECT_EQ(firstCell(xact), "t");
    // Begins nothing new for a statement that ends a transaction; the block opened for the SELECT
    // is still there for endTransaction to commit.
    runTask(s->ensureTransaction("COMMIT"));
    EXPECT_EQ(runTask(s->endTransaction(true)), DatabaseSession::TransactionOutcome::committed);
    s->disconnect();
}

TEST(PostgresSession, StopLeavesACancellation) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    QueryStream stream = s->queryStream("SELECT pg_sleep(5)", std::nullopt, 500);
    // The timer fires in the event loop that runs while the stream is drained. After 300 ms the
    // five-second sleep is under way, so the cancel meets a running statement.
    QTimer::singleShot(300, s.get(), [&] { s->cancel(); });
    const auto failure = failureOf(std::move(stream));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, PGError::Kind::cancelled);
    EXPECT_TRUE(s->cancelRequested());
    // The user's own stop needs no explanation, so the error comes back unchanged and without a
    // hint.
    EXPECT_EQ(s->explainError(*failure), *failure);
    // The next statement clears the request.
    EXPECT_FALSE(failureOf(s->queryStream("SELECT 1", std::nullopt, 500)));
    EXPECT_FALSE(s->cancelRequested());
    s->disconnect();
}

TEST(PostgresSession, ProfileTimeoutStopsTheStatementWithItsHint) {
    VELTO_REQUIRE_POSTGRES(server);
    // One second against a three-second sleep, so the server's time-out is certain to strike
    // first.
    auto s = connected(server, [](ConnectionProfile& p) { p.statementTimeout = 1; });
    const auto failure = failureOf(s->queryStream("SELECT pg_sleep(3)", std::nullopt, 500));
    ASSERT_TRUE(failure);
    const PGError explained = s->explainError(*failure);
    // PostgreSQL reports a time-out and a cancel request under the same error code. The session
    // tells them apart: a time-out stays a server error with a hint, while its own stop has the
    // kind cancelled.
    EXPECT_EQ(explained.kind, PGError::Kind::server);
    EXPECT_EQ(explained.hint, "This connection stops queries after 1 second. To allow longer, "
                              "change “Statement timeout” in the connection’s settings.");
    s->disconnect();
}

// Mended: with a profile time-out set, a cancel from another session was blamed on it.
TEST(PostgresSession, CancelFromAnotherSessionIsNotBlamedOnTheTimeout) {
    VELTO_REQUIRE_POSTGRES(server);
    // The cancel comes after about 0.3 s, far short of these 30 s, so the time-out cannot be the
    // cause even though one is set.
    auto s = connected(server, [](ConnectionProfile& p) { p.statementTimeout = 30; });
    ASSERT_TRUE(s->info());
    auto admin = adminConnection(server);
    QueryStream stream = s->queryStream("SELECT pg_sleep(5)", std::nullopt, 500);
    const QString cancelSQL = QString("SELECT pg_cancel_backend(%1)").arg(s->info()->backendPID);
    QTimer::singleShot(300, s.get(), [&] { admin->query(cancelSQL); });
    const auto failure = failureOf(std::move(stream));
    ASSERT_TRUE(failure);
    const PGError explained = s->explainError(*failure);
    EXPECT_EQ(explained.kind, PGError::Kind::server);
    EXPECT_EQ(explained.hint, "Another session or an administrator cancelled it.");
    await(admin->close());
    s->disconnect();
}

// Mended: a background connection that refused the switch left the session showing the
// old mode while the primary had already switched.
TEST(PostgresSession, BackgroundThatCannotSwitchIsClosedAndTheLockMatchesThePrimary) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    ASSERT_FALSE(s->isReadOnly());
    auto log = std::make_shared<ConnectionLog>();
    auto background =
        std::make_shared<RecordingConnection>(adminConnection(server), "background", log);
    // A real connection that refuses only the switch to read-only, so the primary's switch
    // succeeds and the background's does not.
    background->failReadOnly = true;
    s->setBackground(background);
    // The refusal does not fail the call, because the primary decides the session's mode.
    runTask(s->setReadOnly(true, 600s));
    EXPECT_TRUE(s->isReadOnly());
    // The session lets go of a connection that could not follow; kept, it would still accept
    // writes while the session shows itself as locked.
    EXPECT_FALSE(s->background());
    EXPECT_TRUE(log->contains("close background"));
    EXPECT_EQ(
        firstCell(runTask(s->queryOnPrimary("SHOW default_transaction_read_only", std::nullopt))),
        "on");
    s->disconnect();
}

// Mended: an older catalog load that ended after a newer one overwrote its catalog.
TEST(PostgresSession, OlderCatalogLoadEndingLastPublishesNothing) {
    VELTO_REQUIRE_POSTGRES(server);
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::postgres, log);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    ASSERT_EQ(row.opened->size(), 1);
    RecordingConnection& meta = *row.opened->at(0).meta;

    // Holds the query of the next load only. Clearing the flag lets later queries pass, while the
    // one already waiting stays put until release(), so the newer load can overtake it on the same
    // connection.
    meta.holdQueries = true;
    QCoro::Task<void> older = s->reloadCatalog(); // waits at the gate
    meta.holdQueries = false;
    runTask(s->reloadCatalog(), 60s, "newer load");
    const int64_t generation = s->catalogGeneration();
    const auto newest = s->catalog();

    // Released only after the newer result has been noted, so a late publish by the older load
    // would show as a changed generation or catalog.
    meta.release();
    runTask(std::move(older), 60s, "older load");
    EXPECT_EQ(s->catalogGeneration(), generation);
    EXPECT_EQ(s->catalog(), newest);
    EXPECT_FALSE(s->isLoadingCatalog());
    s->disconnect();
}

// The catalog's parsing and sorting run on the thread pool; there the work of a load that a
// newer one overtook may well end first. Its result must not publish, before or after.
TEST(PostgresSession, OvertakenLoadWhoseWorkEndsFirstPublishesNothing) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(s->catalog());
    Catalog older = *s->catalog();
    // The two catalogs differ only in this name, which serves as a mark to tell whose result was
    // published.
    older.serverName = QStringLiteral("older");
    Catalog newer = *s->catalog();
    newer.serverName = QStringLiteral("newer");
    const int64_t generation = s->catalogGeneration();
    int olderPublished = 0;
    QObject::connect(s.get(), &DatabaseSession::catalogChanged, s.get(), [&] {
        olderPublished += s->catalog()->serverName == QStringLiteral("older") ? 1 : 0;
    });

    // One pool thread, held: the older load's work queues first, the newer's behind it.
    QThreadPool* pool = QThreadPool::globalInstance();
    // The pool belongs to the whole process, so its size is noted here and put back once both
    // loads are done.
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QSemaphore gate;
    // Takes up the single thread until the gate opens. Neither load's work can begin before both
    // have been queued.
    pool->start([&gate] { gate.acquire(); });
    // Calling reloadCatalog starts it at once, up to its first wait, so the two calls queue their
    // work in this order. By the time the older work runs, the newer load has already replaced it.
    QCoro::Task<void> first = s->reloadCatalog(older);
    QCoro::Task<void> second = s->reloadCatalog(newer);
    gate.release();
    runTask(std::move(first), 60s, "older load");
    runTask(std::move(second), 60s, "newer load");
    pool->setMaxThreadCount(threads);

    EXPECT_EQ(olderPublished, 0);
    EXPECT_EQ(s->catalog()->serverName, QStringLiteral("newer"));
    EXPECT_TRUE(s->catalog()->detailsLoaded);
    EXPECT_EQ(s->catalogGeneration(), generation + 2); // the newer overview, then its details
    ASSERT_TRUE(s->catalogListing());
    // The listing is compared with one built afresh from the published catalog, to show that the
    // two belong together.
    EXPECT_EQ(s->catalogListing()->relationCount,
              CatalogListing::make(*s->catalog()).relationCount);
    EXPECT_FALSE(s->isLoadingCatalog());
    s->disconnect();
}

TEST(PostgresSession, DisconnectClosesPrimaryThenMeta) {
    VELTO_REQUIRE_POSTGRES(server);
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::postgres, log);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    // Leaves out what connecting logged, so that the comparison below can be exact: two closes in
    // this order and nothing else.
    log->events.clear();
    s->disconnect();
    // disconnect() returns before the connections have closed; the closes run in the event loop.
    spinFor(300ms);
    EXPECT_EQ(log->events, QStringList({"close primary", "close meta"}));
}

TEST(PostgresSession, DisconnectClosesPrimaryThenMetaThenTheTunnel) {
    VELTO_REQUIRE_POSTGRES(server);
    VELTO_REQUIRE_ENV(sshHost, "VELTO_TEST_SSH_HOST");
    VELTO_REQUIRE_ENV(sshPort, "VELTO_TEST_SSH_PORT");
    VELTO_REQUIRE_ENV(hostKey, "VELTO_TEST_SSH_HOST_KEY");
    VELTO_REQUIRE_ENV(sshUser, "VELTO_TEST_SSH_PASSWORD_USER");
    VELTO_REQUIRE_ENV(sshPassword, "VELTO_TEST_SSH_PASSWORD");
    SSHTestHome home(sshHost, sshPort, hostKey);
    ASSERT_TRUE(home.isValid());
    AskPassServer::setHelperPath(QStringLiteral(VELTO_ASKPASS_HELPER));

    auto log = std::make_shared<ConnectionLog>();
    // At each close, whether the tunnel still ran (the session lets go of it at once).
    std::shared_ptr<SSHTunnel> watched;
    // Makes one callback for each role. `watched` is captured by reference because it is still
    // empty when the connections open and is filled only after the connect; the role is copied
    // because it goes away with this call.
    auto noteTunnel = [log, &watched](const QString& role) {
        return [log, &watched, role] {
            const bool running = watched && watched->isRunning();
            log->events << "tunnel " + QString(running ? "up" : "down") + " at close " + role;
        };
    };
    WrappedRow row(DatabaseEngine::postgres, log,
                   [noteTunnel](RecordingConnection& primary, RecordingConnection& meta) {
                       primary.onClose = noteTunnel("primary");
                       meta.onClose = noteTunnel("meta");
                   });
    ConnectionProfile profile = server.profile;
    profile.host = "127.0.0.1";
    profile.ssh = SSHTunnelConfig{sshHost, sshPort.toInt(), sshUser, std::nullopt, false};
    auto s = DatabaseSession::create(profile, server.config);
    // Takes the place of the session's usual way of starting a tunnel, so ssh's question is
    // answered from the test's setting and nobody is asked.
    s->setTunnelStarter([sshPassword](SSHTunnelConfig config, QString host, qint64 port) {
        return startAnswering(std::move(config), std::move(host), port, sshPassword);
    });
    runTask(s->connect(), 60s, "connect through the tunnel");
    ASSERT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());
    const std::shared_ptr<SSHTunnel> tunnel = s->tunnel();
    ASSERT_TRUE(tunnel);
    watched = tunnel;
    ASSERT_TRUE(tunnel->isRunning());
    ASSERT_TRUE(s->effectiveConfig());
    // The connections go to the tunnel's local end, not to the server's own port.
    EXPECT_EQ(s->effectiveConfig()->port, tunnel->localPort());
    EXPECT_EQ(firstCell(runTask(s->readQuery("SELECT 1", std::nullopt))), "1");

    log->events.clear();
    s->disconnect();
    // Waits up to five seconds, 100 turns of 50 ms, and stops early once ssh has ended.
    for (int i = 0; i < 100 && tunnel->isRunning(); ++i) {
        spinFor(50ms);
    }
    EXPECT_FALSE(tunnel->isRunning());
    // The tunnel is still up at both closes, so each connection can say goodbye to the server
    // through it. Were it stopped first, they would lose their transport before closing.
    EXPECT_EQ(log->events, QStringList({"tunnel up at close primary", "close primary",
                                        "tunnel up at close meta", "close meta"}));
}

TEST(PostgresSession, ExecuteOnPrimaryFramesFromTheLiveStatusAndRefreshesTheState) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    const QString table = uniqueName("session_commit").toLower();
    runTask(s->queryOnPrimary(
        QString("CREATE TABLE %1 (id int PRIMARY KEY, v text); INSERT INTO %1 VALUES (1, 'a')")
            .arg(table),
        std::nullopt));
    // Reads through the session as a user's read would, so inside an open transaction it shows
    // that transaction's own changes.
    auto value = [&] {
        return firstCell(runTask(
            s->readQuery(QString("SELECT v FROM %1 WHERE id = 1").arg(table), std::nullopt)));
    };

    // Own transaction: committed, the session still idle.
    EXPECT_FALSE(commitOn(*s, {updateRow(table, "id = 1")}, s->transactionIndicator()));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_EQ(value(), "z");

    // Manual commit: the transaction the commit began stays open and the session shows it.
    s->setManualCommit(true);
    // Puts the row back to 'a' and commits that, as this call begins no transaction even with
    // manual commit on. From here a 'z' can come only from work inside the transaction the next
    // commit opens.
    runTask(s->queryOnPrimary(QString("UPDATE %1 SET v = 'a'").arg(table), std::nullopt));
    runTask(s->refreshTransactionState());
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_FALSE(commitOn(*s, {updateRow(table, "id = 1")}, s->transactionIndicator()));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    // With a transaction now open, the next commit has to run inside it under a savepoint, so that
    // its failure would not undo earlier work.
    EXPECT_EQ(s->transactionIndicator(), CommitFraming::savepoint);
    EXPECT_EQ(s->appliedTransaction(), await(s->primary()->transactionState()));

    // A conflict inside it rolls back to the savepoint; the state is read again.
    const auto conflict = commitOn(*s, {updateRow(table, "id = 7")}, s->transactionIndicator());
    ASSERT_TRUE(conflict);
    EXPECT_EQ(conflict->kind, CommitFailure::Kind::conflict);
    EXPECT_EQ(conflict->message(), "The row was changed or deleted by someone else since it was "
                                   "loaded. Nothing was saved.");
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    EXPECT_EQ(value(), "z"); // the open transaction's earlier work is still there

    // The transaction ends behind the session's back: the commit refuses and the session
    // learns that the transaction is gone.
    s->setManualCommit(false);
    // Sent as a plain statement and with no refresh after it, so the session still takes the
    // transaction for open while the server is idle.
    EXPECT_EQ(drain(s->queryStream("ROLLBACK", std::nullopt, 500)).isEmpty(), false);
    const CommitFraming shown = CommitFraming::savepoint;
    // The caller expects a savepoint, but the live status is idle. Running anyway would commit the
    // change at once in a transaction of its own, which is not what was shown, so the commit is
    // refused.
    const auto ended = commitOn(*s, {updateRow(table, "id = 1")}, shown);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, CommitFailure::Kind::transaction);
    EXPECT_EQ(ended->message(), "The transaction ended before these changes ran, so nothing was "
                                "saved. Review them and commit again.");
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_EQ(s->appliedTransaction(), await(s->primary()->transactionState()));

    // A failed block is refused with its own text.
    runTask(s->beginTransaction(std::nullopt, false));
    // Fails the block without telling the session, so the commit below has to find that out from
    // the live status.
    EXPECT_THROW(drain(s->queryStream("SELECT 1/0", std::nullopt, 500)), PGError);
    const auto failed = commitOn(*s, {updateRow(table, "id = 1")}, s->transactionIndicator());
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->kind, CommitFailure::Kind::transaction);
    EXPECT_EQ(failed->message(),
              QString::fromUtf8("This connection’s open transaction has failed, so nothing more "
                                "can run in it. Roll it back, then commit again."));
    // The refusal does not roll back by itself; that is left to the user.
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::failed);
    // Has to come before the DROP, which the server would reject inside the failed block.
    runTask(s->endTransaction(false));

    runTask(s->queryOnPrimary(QString("DROP TABLE %1").arg(table), std::nullopt));
    s->disconnect();
}

TEST(PostgresSession, SearchPathAndStartupSQLAreInForceOnThePrimary) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server, [](ConnectionProfile& p) {
        // The blanks around the path, like the line breaks and the final semicolon in the startup
        // SQL below, must not upset the set-up.
        p.searchPath = "  pg_catalog  ";
        p.startupSQL = "\n SET application_name = 'velto-startup';\n";
        p.statementTimeout = 30;
    });
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SHOW search_path", std::nullopt))),
              "pg_catalog");
    EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SHOW application_name", std::nullopt))),
              "velto-startup");
    EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SHOW statement_timeout", std::nullopt))), "30s");
    // The meta connection gets the search path and the lock time-out only.
    EXPECT_EQ(firstCell(runTask(s->runRead("SHOW lock_timeout", std::nullopt))), "5s");
    // Zero means no limit in PostgreSQL. The profile's 30 s applies to the user's statements on
    // the primary, not to the reads made here.
    EXPECT_EQ(firstCell(runTask(s->runRead("SHOW statement_timeout", std::nullopt))), "0");
    s->disconnect();
}

TEST(PostgresSession, InvalidSearchPathFailsTheConnectWithItsMessage) {
    VELTO_REQUIRE_POSTGRES(server);
    // The server rejects this as a syntax error once the connection is already open, so the
    // failure comes from the set-up step and not from reaching the server.
    auto s = connected(server, [](ConnectionProfile& p) { p.startupSQL = "SELEC 1"; });
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_TRUE(s->state().error->message.startsWith("The connection’s startup SQL failed: "))
        << s->state().error->message.toStdString();
    // A set-up error counts as a failed connect, even though it was the server that turned the
    // statement down.
    EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
    EXPECT_FALSE(s->primary());
}

// Mended: a disconnect left the retry of a catalog read that met locked tables running; it
// reloaded the catalog of a closed session 20 s later. A session let go without a disconnect
// left that retry asleep on its timer for the rest of the 20 s (at exit, a leak).
TEST(PostgresSession, DisconnectOrLettingGoEndsTheRetryOfALockedCatalogRead) {
    VELTO_REQUIRE_POSTGRES(server);
    auto admin = adminConnection(server);
    const QString table = "velto_locked_" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    await(admin->queryAll("CREATE TABLE " + table + " (n int)", std::nullopt), "create");
    // The lock lasts as long as this transaction stays open, and this mode conflicts even with
    // plain reads. It is taken before the session connects, so the first catalog read already
    // meets it.
    await(admin->queryAll("BEGIN; LOCK TABLE " + table + " IN ACCESS EXCLUSIVE MODE", std::nullopt),
          "lock");
    auto s = connected(server);
    ASSERT_EQ(s->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(s->catalog());
    EXPECT_FALSE(s->catalog()->lockedRelations.isEmpty());
    // The test keeps its own pointer, because disconnect() makes the session drop the task and the
    // cancelled state is to be seen afterwards.
    const std::shared_ptr<SessionTask> retry = s->lockedRetry();
    ASSERT_TRUE(retry);
    s->disconnect();
    EXPECT_TRUE(retry->isCancelled());
    EXPECT_FALSE(s->lockedRetry());

    auto other = connected(server);
    ASSERT_EQ(other->state(), DatabaseSession::State::connected());
    // Held weakly so that the test does not itself keep the task alive, since its end is what is
    // being waited for.
    const std::weak_ptr<SessionTask> pending = other->lockedRetry();
    ASSERT_FALSE(pending.expired());
    const std::weak_ptr<DatabaseSession> session = other;
    other.reset();
    // The last owner is gone and the session with it, although a retry was pending. The waiting
    // task therefore does not keep its session alive.
    ASSERT_TRUE(session.expired());
    // The wake comes through the event loop; without the cancel it would take the 20 s.
    EXPECT_TRUE(spinUntil([&] { return pending.expired(); }, 2s));
    await(admin->queryAll("ROLLBACK; DROP TABLE " + table, std::nullopt), "drop");
    await(admin->close(), "close");
}
