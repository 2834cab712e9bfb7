// The session against the local PostgreSQL server: reconnecting after a terminated
// backend, applying an edited profile, value checks, type probes, object definitions,
// the server's databases, the client tools' connection, side connections.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include "PGClient/PGConnection.h"
#include "VeltoCore/catalog/CellReaders.h"
#include "VeltoCore/changes/CommitFailure.h"

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Gives a test a session that has already connected. The profile is copied first, so `edit` can
// change it without touching the shared server data, and the config is derived after the edit so
// that both agree. A failed connect is reported with the session's error message, but the session
// is still returned and the test goes on.
std::shared_ptr<DatabaseSession> connected(const PostgresServer& server,
                                           std::function<void(ConnectionProfile&)> edit = {}) {
    ConnectionProfile profile = server.profile;
    if (edit) {
        edit(profile);
    }
    auto s = DatabaseSession::create(profile, profile.pgConfig(server.config.password, {}));
    runTask(s->connect(), 60s, "connect");
    EXPECT_EQ(s->state(), DatabaseSession::State::connected())
        << (s->state().error ? s->state().error->message.toStdString() : std::string());
    return s;
}

// A connection of its own, outside the session under test, so that a test can end the session's
// backends or change the schema without running anything through the session. The caller closes
// it.
std::shared_ptr<DatabaseConnection> admin(const PostgresServer& server) {
    return await(PGConnection::connect(server.config, 10s, "session-test-admin"), "admin");
}

// Ends a backend from outside, as a server restart or an administrator would. pg_terminate_backend
// signals the process and doesn't wait for it to exit, so callers wait for the effect in the
// session instead of expecting it on return.
void terminate(const PostgresServer& server, int pid) {
    auto a = admin(server);
    await(a->query(QString("SELECT pg_terminate_backend(%1)").arg(pid)), "terminate");
    await(a->close());
}

// The pid tells whether the meta connection was replaced: a new connection gets a new backend, so
// a test compares the value from before the loss with the one after it. A failing query throws out
// of here.
int metaBackend(DatabaseSession& s) {
    const auto result = runTask(s.metaQuery("SELECT pg_backend_pid()", std::nullopt));
    return firstCell(result)->toInt();
}

// Both must hold: the reconnecting flag is down and no reconnect task is left. Tests ask for this
// together with reconnectCount(), so that their checks don't start while the task still exists.
bool settled(const DatabaseSession& s) {
    return !s.isReconnecting() && !s.reconnectTask();
}

// The query on the primary fails (its backend is gone) and reports the loss.
void touchPrimary(DatabaseSession& s) {
    // Either outcome will do, since the call is there to make the session meet its dead connection
    // and the tests then wait for the reconnect. Just PGError is swallowed; another exception
    // still fails the test.
    try {
        runTask(s.queryOnPrimary("SELECT 1", std::nullopt));
    } catch (const PGError&) {
    }
}

} // namespace

// ---- Reconnect ----

TEST(PostgresReconnect, TerminatedPrimaryReconnectsAndSaysTheTransactionWasRolledBack) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    RecordedWaits waits;
    // Set before the backend is ended, so that the waits of the reconnect about to start go
    // through the recorder and not through the session's own sleeper.
    s->setSleeper(waits.sleeper());
    runTask(s->beginTransaction(std::nullopt, false));
    runTask(s->refreshTransactionState());
    // An ASSERT, because the notice checked below depends on it: without an open transaction the
    // text would be the plain "Reconnected." that the second half of this test expects.
    ASSERT_TRUE(s->isInTransaction());
    // Read before the termination, because info() describes the new backend once the session has
    // reconnected, and the old pid is needed to prove the change.
    const int first = s->info()->backendPID;
    terminate(server, first);
    touchPrimary(*s);
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() == 1 && settled(*s); }));
    EXPECT_EQ(s->reconnectNotice(),
              QString("Reconnected. The open transaction was rolled back when the connection "
                      "dropped."));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::idle);
    EXPECT_EQ(s->state(), DatabaseSession::State::connected());
    ASSERT_TRUE(s->info());
    EXPECT_NE(s->info()->backendPID, first);
    // The fresh meta is read-only like the old one.
    EXPECT_THROW(runTask(s->metaQuery("CREATE TEMP TABLE x (i int)", std::nullopt)), PGError);

    // And once more, this time without a transaction.
    terminate(server, s->info()->backendPID);
    // The second round runs on the same session, so the count goes on from 1 to 2, and the notice
    // must lose the sentence about the transaction that the first round left in it.
    touchPrimary(*s);
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() == 2 && settled(*s); }));
    EXPECT_EQ(s->reconnectNotice(), QString("Reconnected."));
    EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SELECT 1", std::nullopt))), "1");
    s->disconnect();
}

// Mended: a lost meta connection closed the healthy primary and its open transaction.
// Mended: a primary whose backend went away while nothing ran was noticed only by the next
// statement, which then failed with libpq's raw FATAL text.
TEST(PostgresReconnect, PrimaryDroppedWhileIdleIsNoticedWithoutAStatement) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    // Made after the session has connected, so that the failures set next hit the reconnect and
    // not the first connect.
    FailingOpens failing(DatabaseEngine::postgres);
    *failing.failuresLeft = 1000; // the reconnect keeps trying: the old primary stays
    RecordedWaits waits;
    s->setSleeper(waits.sleeper());
    const auto primary = s->primary();
    terminate(server, s->info()->backendPID);
    // No statement is sent between the termination and this wait. The reconnect can therefore
    // start only because the session noticed the closed connection by itself.
    ASSERT_TRUE(spinUntil([&] { return s->isReconnecting(); }, 10s));
    // Shows that the statement below really meets the dropped connection: with the opens failing,
    // no fresh primary can have taken its place.
    ASSERT_EQ(s->primary(), primary);
    try {
        drain(s->queryStream("SELECT 1", std::nullopt, 100));
        ADD_FAILURE() << "ran on a dropped connection";
    } catch (const PGError& error) {
        // The raw error is passed through explainError, the step that turns it into what the user
        // reads. The result must be the session's own "not connected" error and not the server's
        // text.
        EXPECT_EQ(s->explainError(error), DatabaseSession::notConnected());
    }
    // Here the session is disconnected while its reconnect is still trying, unlike the tests that
    // wait until it has settled.
    s->disconnect();
}

TEST(PostgresReconnect, TerminatedMetaKeepsThePrimaryTransaction) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    RecordedWaits waits;
    s->setSleeper(waits.sleeper());
    const QString table = uniqueName("session_keep").toLower();
    runTask(s->queryOnPrimary(QString("CREATE TABLE %1 (v text)").arg(table), std::nullopt));
    // The table is created before the transaction and the row inserted inside it. If the primary
    // were replaced, the server would roll the insert back, so reading 'kept' at the end proves
    // that the same transaction lived on and was committed.
    runTask(s->beginTransaction(std::nullopt, false));
    runTask(s->queryOnPrimary(QString("INSERT INTO %1 VALUES ('kept')").arg(table), std::nullopt));
    runTask(s->refreshTransactionState());
    const auto primary = s->primary();
    const int metaPid = metaBackend(*s);
    terminate(server, metaPid);
    // This query finds the loss: it runs on the ended meta backend and must throw. The wait after
    // it is for the reopen that follows.
    EXPECT_THROW(runTask(s->metaQuery("SELECT 1", std::nullopt)), PGError);
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() == 1 && settled(*s); }));
    EXPECT_EQ(s->primary(), primary);
    EXPECT_NE(metaBackend(*s), metaPid);
    // The plain text is right although a transaction is open, because that transaction sits on the
    // primary and nothing of it was rolled back.
    EXPECT_EQ(s->reconnectNotice(), QString("Reconnected."));
    EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
    // The argument chooses the end of the transaction: true commits, as here, while the tests that
    // pass false roll back.
    EXPECT_EQ(runTask(s->endTransaction(true)), DatabaseSession::TransactionOutcome::committed);
    const auto rows = runTask(s->readQuery(QString("SELECT v FROM %1").arg(table), std::nullopt));
    EXPECT_EQ(firstCell(rows), "kept");
    runTask(s->queryOnPrimary(QString("DROP TABLE %1").arg(table), std::nullopt));
    s->disconnect();
}

// Mended: a restart ends both connections; when the meta's loss came first, the primary's loss
// reported while the meta reopened was dropped, and the window said "Reconnected." with a
// dead primary that left every statement "Not connected" for good.
TEST(PostgresReconnect, PrimaryLostWhileTheMetaReopensIsReplacedToo) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    ASSERT_TRUE(s->isReadOnly());
    FailingOpens opens(DatabaseEngine::postgres);
    // Attached before the first termination, because the test counts two losses, one for the meta
    // and one for the primary. A counter attached later could miss the first and never reach 2.
    SignalCount losses(s.get(), &DatabaseSession::connectionLost);
    const auto primary = s->primary();
    const int primaryPid = s->info()->backendPID;
    // The hold has to be in place before the meta is ended. Otherwise the reopen could finish
    // before the primary is terminated, and the two losses would no longer overlap.
    opens.hold();
    terminate(server, metaBackend(*s));
    // The meta-only reopen waits in its open while the primary's loss comes in.
    ASSERT_TRUE(spinUntil([&] { return *opens.opens == 1; }, 10s));
    terminate(server, primaryPid);
    // The second loss must have arrived before the opens are released. Released earlier, the
    // meta's reopen could complete first and the primary's loss would be an ordinary one after it.
    ASSERT_TRUE(spinUntil([&] { return losses.count == 2; }, 10s));
    opens.release();
    // More than 0 and not exactly 1: the test leaves open whether the two losses are handled by
    // one reconnect or by two, and checks the state that remains.
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }, 20s));
    EXPECT_NE(s->primary(), primary);
    EXPECT_NE(s->info()->backendPID, primaryPid);
    EXPECT_TRUE(s->isReadOnly());
    // Asks the server for the setting on the fresh primary. isReadOnly() is the session's own
    // view, so both are needed to show that the new connection was locked as well.
    EXPECT_EQ(
        firstCell(runTask(s->queryOnPrimary("SHOW default_transaction_read_only", std::nullopt))),
        "on");
    EXPECT_NO_THROW(drain(s->queryStream("SELECT 1", std::nullopt, 100)));
    s->disconnect();
}

// Mended: an unlock that ran out while the server restarted left its re-lock waiting for a
// retry after the reconnect had locked the fresh primary: the first statements on the locked
// window were refused, blamed on a transaction begun while unlocked that the drop had ended.
TEST(PostgresReconnect, AnUnlockRunningOutWhileTheServerIsDownIsOverOnceReconnected) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    // Unlocks for one second, short enough to run out while the opens are held back below. The
    // profile is a production one, so the session is read-only before this call and has to return
    // to that.
    runTask(s->setReadOnly(false, 1s));
    ASSERT_FALSE(s->isReadOnly());
    FailingOpens opens(DatabaseEngine::postgres);
    // Starts before the backend is ended, so that the line about the failed re-lock, which the
    // test waits for, is among those captured.
    SessionLogCapture capture;
    opens.hold();
    terminate(server, s->info()->backendPID);
    ASSERT_TRUE(spinUntil([&] { return *opens.opens == 1; }, 10s));
    // The unlock runs out while the reconnect waits; the re-lock can't reach the dead primary.
    ASSERT_TRUE(spinUntil(
        [&] { return !capture.lines().filter("Re-locking failed, retrying").isEmpty(); }, 10s));
    // The session already counts as read-only here, although the server can't be told yet. The
    // lock does not wait for the connection.
    EXPECT_TRUE(s->isReadOnly());
    opens.release();
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() > 0 && settled(*s); }, 20s));
    EXPECT_TRUE(s->isReadOnly());
    // With the lock back there must be no end time left over from the unlock. The stream below
    // would be refused if a re-lock were still considered pending.
    EXPECT_FALSE(s->unlockedUntil());
    EXPECT_NO_THROW(drain(s->queryStream("SELECT 1", std::nullopt, 100)));
    EXPECT_EQ(
        firstCell(runTask(s->queryOnPrimary("SHOW default_transaction_read_only", std::nullopt))),
        "on");
    s->disconnect();
}

// A server that is down for a while: the opens fail (a stand-in for the stopped server,
// whose shared instance the other tests use) and the attempts follow the back-off steps.
TEST(PostgresReconnect, ServerDownForAWhileIsRetriedOnTheBackOffSteps) {
    VELTO_REQUIRE_POSTGRES(server);
    // Made before the session connects but harmless to that connect, because the number of
    // failures is set only afterwards. The six failures are then met by the reconnect.
    FailingOpens failing(DatabaseEngine::postgres);
    auto s = connected(server);
    RecordedWaits waits;
    s->setSleeper(waits.sleeper());
    *failing.failuresLeft = 6;
    terminate(server, s->info()->backendPID);
    touchPrimary(*s);
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() == 1 && settled(*s); }));
    // Six failed opens give six waits, and the next attempt succeeds. The steps double from 1s to
    // 16s; the sixth is 30s and not 32s. Together they are 61 seconds, which is why the waits go
    // to a recorder.
    EXPECT_EQ(*waits.waits, (QList<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 30s}));
    EXPECT_EQ(firstCell(runTask(s->queryOnPrimary("SELECT 1", std::nullopt))), "1");
    s->disconnect();
}

// ---- Edited profile ----

TEST(PostgresEditedProfile, RenameChangesNothingButTheProfile) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    const auto primary = s->primary();
    ConnectionProfile renamed = s->profile();
    renamed.name = "Renamed";
    // The current config is passed back unchanged, so the name is the whole difference. The same
    // primary object, a count of 0 and no notice together show that no connection was reopened.
    runTask(s->applyEditedProfile(renamed, s->config()));
    EXPECT_EQ(s->profile().name, "Renamed");
    EXPECT_EQ(s->primary(), primary);
    EXPECT_EQ(s->reconfigureCount(), 0);
    EXPECT_FALSE(s->reconnectNotice());
    s->disconnect();
}

TEST(PostgresEditedProfile, ProductionEnvironmentLocksWithoutReconnecting) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    const auto primary = s->primary();
    ConnectionProfile edited = s->profile();
    edited.environment = ConnectionEnvironment::production;
    runTask(s->applyEditedProfile(edited, s->config()));
    // The lock has to take effect on the connections that are already open: the same primary
    // object is still in use and the reconfigure count stays at 0.
    EXPECT_TRUE(s->isReadOnly());
    EXPECT_EQ(s->primary(), primary);
    EXPECT_EQ(s->reconfigureCount(), 0);
    s->disconnect();
}

TEST(PostgresEditedProfile, NewHostReconnectsWithTheRollbackText) {
    VELTO_REQUIRE_POSTGRES(server);
    auto log = std::make_shared<ConnectionLog>();
    // Made before the session connects, so that the first connections are recorded too. Their
    // closing is looked for in the log, and the last entry of `opened` must be the pair in use
    // after the edit.
    WrappedRow row(DatabaseEngine::postgres, log);
    auto s = connected(server);
    runTask(s->beginTransaction(std::nullopt, false));
    runTask(s->refreshTransactionState());
    const int64_t catalogs = s->catalogGeneration();
    ConnectionProfile edited = s->profile();
    // Both names mean the local machine but differ as text. The edit therefore counts as a new
    // host, while the test server can still be reached under it.
    edited.host = edited.host == "localhost" ? "127.0.0.1" : "localhost";
    runTask(s->applyEditedProfile(edited, edited.pgConfig(server.config.password, {})), 60s);
    EXPECT_EQ(s->state(), DatabaseSession::State::connected());
    EXPECT_EQ(s->reconnectNotice(),
              QString("Reconnected with the new settings. The open transaction was rolled back."));
    EXPECT_EQ(s->reconfigureCount(), 1);
    EXPECT_FALSE(s->isReconnecting());
    // Greater than, not plus one: the catalog has to be loaded anew after the reopen, but how
    // often it is loaded along the way is not fixed here.
    EXPECT_GT(s->catalogGeneration(), catalogs);
    EXPECT_EQ(s->effectiveConfig()->host, edited.host);
    EXPECT_EQ(s->primary(), row.opened->last().primary);
    EXPECT_TRUE(log->contains("close primary"));
    s->disconnect();
}

TEST(PostgresEditedProfile, UnreachableHostFailsWithNoConnectionLeftOpen) {
    VELTO_REQUIRE_POSTGRES(server);
    auto log = std::make_shared<ConnectionLog>();
    WrappedRow row(DatabaseEngine::postgres, log);
    auto s = connected(server);
    ConnectionProfile edited = s->profile();
    edited.port = 1; // nothing listens there
    runTask(s->applyEditedProfile(edited, edited.pgConfig(server.config.password, {})), 60s);
    // Compares the kind alone, since a failed state also carries an error. It is an ASSERT because
    // that error is dereferenced on the next line.
    ASSERT_EQ(s->state().kind, DatabaseSession::State::Kind::failed);
    EXPECT_EQ(s->state().error->kind, PGError::Kind::connectionFailed);
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
    EXPECT_FALSE(s->background());
    EXPECT_FALSE(s->isReconnecting());
    // The old connections are closed once each even though nothing replaces them: the session does
    // not fall back to the old settings. The single entry in `opened` is the pair from the first
    // connect, as the failed attempt adds none.
    EXPECT_EQ(log->events.count("close primary"), 1);
    EXPECT_EQ(log->events.count("close meta"), 1);
    EXPECT_EQ(row.opened->size(), 1);
}

// Mended: a disconnect while the reopen ran still raised the counter, set the notice
// and reloaded the catalog of the disconnected session.
TEST(PostgresEditedProfile, DisconnectDuringTheReopenStopsEverything) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    ConnectionProfile edited = s->profile();
    edited.searchPath = QString("public"); // a connection setting: the session reopens
    // The task is kept and not waited for. A QCoro task starts running when it is called, so the
    // disconnect on the next line comes while the change of profile is already under way.
    auto applying = s->applyEditedProfile(edited, edited.pgConfig(server.config.password, {}));
    s->disconnect();
    // Waits for the interrupted task to end before anything is checked. A late step that raised
    // the counter, set the notice or stored a connection would then be visible below.
    runTask(std::move(applying), 60s);
    EXPECT_EQ(s->state(), DatabaseSession::State::idle());
    EXPECT_EQ(s->reconfigureCount(), 0);
    EXPECT_FALSE(s->reconnectNotice());
    EXPECT_FALSE(s->primary());
    EXPECT_FALSE(s->meta());
}

TEST(PostgresEditedProfile, AStatementTheReconnectStoppedSaysTheReconnectStoppedIt) {
    // Save & Reconnect ended a running pg_sleep with "canceling statement due to user
    // request" and the hint "Another session or an administrator cancelled it.".
    VELTO_REQUIRE_POSTGRES(server);
    struct Row {
        const char* name;
        bool inTransaction;
        QString message;
    };
    // Both rows run the same statement and differ in whether the user has a transaction open. The
    // second message must add that the transaction was rolled back, since the reconnect ends it
    // along with the statement.
    const Row rows[] = {
        {"outside a transaction", false, QStringLiteral("The reconnect stopped this statement.")},
        {"inside the user's transaction", true,
         QStringLiteral("The reconnect stopped this statement. The open transaction was rolled "
                        "back.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto s = connected(server);
        if (row.inTransaction) {
            runTask(s->beginTransaction(std::nullopt, false));
            runTask(s->refreshTransactionState());
        }
        // Shared, because the statement runs on while the test edits the profile. Its error is put
        // here when it fails, and has_value() tells the wait below that this has happened.
        auto failure = std::make_shared<std::optional<PGError>>();
        primaryFailureOf(s, QStringLiteral("SELECT pg_sleep(20)"), failure);
        spinFor(300ms); // the sleep has reached the server
        ConnectionProfile edited = s->profile();
        // A changed timeout is enough to make the session reopen its connections, as the "new
        // settings" notice below shows. The host stays the same, so the server remains reachable.
        edited.statementTimeout = 41;
        runTask(s->applyEditedProfile(edited, edited.pgConfig(server.config.password, {})), 60s);
        // Ten seconds is less than the 20 the statement sleeps, so a failure within that time
        // comes from the reconnect and not from the sleep running its course.
        ASSERT_TRUE(spinUntil([&] { return failure->has_value(); }, 10s));
        const PGError shown = s->explainError(**failure);
        EXPECT_EQ(shown.message, row.message) << shown.description().toStdString();
        EXPECT_FALSE(shown.hint) << shown.hint->toStdString();
        // A statement the user stops has the kind `cancelled`. The server reports this one in the
        // same way, so the kind has to be changed as well as the text, or it could be taken for
        // the user's own stop.
        EXPECT_NE(shown.kind, PGError::Kind::cancelled) << "a failure to show, not a user's stop";
        EXPECT_EQ(s->reconnectNotice(),
                  QString(row.inTransaction
                              ? "Reconnected with the new settings. The open transaction was "
                                "rolled back."
                              : "Reconnected with the new settings."));
        s->disconnect();
    }
}

// ---- Value checks ----

TEST(PostgresChecks, ValueChecksFollowTheServerBelowVersion16) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    // Server versions are numbers here, 160000 being version 16. The rows below state what the
    // session answers on older servers, so on a newer one the test stops at this point.
    ASSERT_LT(s->info()->serverVersion, 160000) << "the test server is PostgreSQL 15";
    struct Row {
        const char* name;
        QString value;
        QString type;
        std::optional<QString> message;
    };
    // No message means that the value is accepted. For character varying(3), "abcd" has four
    // characters and is refused while "abc" fits. A plain cast would not find this, because an
    // explicit cast in PostgreSQL cuts "abcd" to "abc" without an error.
    const Row rows[] = {
        {"valid integer", "42", "integer", std::nullopt},
        {"not an integer", "abc", "integer",
         QString("invalid input syntax for type integer: \"abc\"")},
        {"impossible date", "2024-02-30", "date",
         QString("date/time field value out of range: \"2024-02-30\"")},
        {"too long", "abcd", "character varying(3)",
         QString("value too long for type character varying(3)")},
        {"fits", "abc", "character varying(3)", std::nullopt},
        // Mended: "é" written as e + combining accent is two code points, as PostgreSQL
        // counts it, so it does not fit one character.
        {"combining accent", QString::fromUtf8("e\u0301"), "character(1)",
         QString("value too long for type character(1)")},
        // No length rule for arrays: the cast decides, and an explicit cast truncates.
        {"array keeps no length rule", "{abcd}", "character varying(3)[]", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(runTask(s->validateValue(row.value, row.type)), row.message);
    }
    s->disconnect();
}

TEST(PostgresChecks, ValueCheckWithoutAMetaConnectionSaysNothing) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = DatabaseSession::create(server.profile, server.config);
    // "abc" is no integer, yet there is no message, because there is no connection to ask. A
    // caller must not read an empty answer as proof that the value is valid.
    EXPECT_EQ(runTask(s->validateValue("abc", "integer")), std::nullopt);
}

TEST(SQLServerChecks, BitValues) {
    ConnectionProfile profile;
    profile.setEngine(DatabaseEngine::mssql);
    // This session is never connected, and no server is required for the test. The bit rule is
    // therefore applied on the client, from the engine of the profile and the text of the type
    // alone.
    auto s = DatabaseSession::create(profile, PGConnectionConfig());
    struct Row {
        const char* name;
        QString value;
        QString type;
        std::optional<QString> message;
    };
    // Surrounding spaces and case are ignored when the value is judged, so "  TRUE " passes, but
    // the message quotes the text as typed, spaces included. The rule applies to the type `bit` in
    // either case; "bit(1)" does not match it, so even "2" gets no message there.
    const Row rows[] = {
        {"true with spaces", "  TRUE ", "bit", std::nullopt},
        {"capital type", "off", "BIT", std::nullopt},
        {"two", "2", "bit", QString::fromUtf8("“2” isn’t a bit: 1 or 0, true or false")},
        {"empty", "", "bit", QString::fromUtf8("“” isn’t a bit: 1 or 0, true or false")},
        {"spaces kept in the message", " x ", "bit",
         QString::fromUtf8("“ x ” isn’t a bit: 1 or 0, true or false")},
        {"bit with a length is another type", "2", "bit(1)", std::nullopt},
        {"other type", "abc", "int", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(runTask(s->validateValue(row.value, row.type)), row.message);
    }
}

// ---- Type probe ----

TEST(PostgresChecks, TypeProbeGivesTheServersNameOrItsError) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    struct Row {
        const char* name;
        QString typed;
        std::optional<QString> canonical;
        std::optional<QString> sqlState;
    };
    // A row expects either a name or an SQLSTATE. The name is the server's own spelling with its
    // length or precision kept: varchar(20) becomes character varying(20). 42704 is PostgreSQL's
    // code for an undefined object and 42601 the one for a syntax error.
    const Row rows[] = {
        {"int4", "int4", QString("integer"), std::nullopt},
        {"varchar", "varchar(20)", QString("character varying(20)"), std::nullopt},
        {"numeric", "numeric(10,2)", QString("numeric(10,2)"), std::nullopt},
        {"unknown", "no_such_type", std::nullopt, QString("42704")},
        {"second statement", "int; SELECT 1", std::nullopt, QString("42601")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DatabaseSession::TypeProbe probe = runTask(s->probeType(row.typed, std::nullopt));
        EXPECT_EQ(probe.typeName, row.canonical);
        // For the rows with a name the comparison above is the whole check. For the others the
        // error must exist before its code is read, hence the ASSERT.
        if (row.sqlState) {
            ASSERT_TRUE(probe.error);
            EXPECT_EQ(probe.error->sqlState, row.sqlState);
        }
    }
    s->disconnect();
}

// Mended: the probe text went to the server as it was typed, so a second statement in it
// ran, inside the user's open transaction when one was open.
TEST(PostgresChecks, TypeProbeNeverRunsASecondStatementEvenInATransaction) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    const QString table = uniqueName("session_probe").toLower();
    runTask(s->queryOnPrimary(QString("CREATE TABLE %1 (id int)").arg(table), std::nullopt));
    struct Row {
        const char* name;
        bool inTransaction;
    };
    // Both rows share one table, which is dropped at the end of the test. The first probes with no
    // transaction open, the second with the user's transaction open on the primary.
    const Row rows[] = {{"idle", false}, {"inside a transaction", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.inTransaction) {
            runTask(s->beginTransaction(std::nullopt, false));
            runTask(s->refreshTransactionState());
            ASSERT_TRUE(s->isInTransaction());
        }
        // The text reads "int; DROP TABLE ..." with the real table's name, so a second statement
        // that got through would leave a trace: the table would be gone at the check below.
        const auto probe = runTask(s->probeType("int; DROP TABLE " + table, std::nullopt));
        EXPECT_FALSE(probe.succeeded());
        if (row.inTransaction) {
            runTask(s->refreshTransactionState());
            // Nothing reached the user's transaction: it is still open and usable.
            EXPECT_EQ(s->transactionStatus(), PGTransactionStatus::inTransaction);
            // Rolls back before the table is looked up, so that the lookup runs outside the
            // transaction and the session is idle again when the table is dropped at the end.
            runTask(s->endTransaction(false));
        }
        // to_regclass returns null for a missing table where a cast to regclass would raise an
        // error. A dropped table would therefore show as "f" in the comparison and not as an
        // exception.
        const auto exists = runTask(s->queryOnPrimary(
            QString("SELECT to_regclass('%1') IS NOT NULL").arg(table), std::nullopt));
        EXPECT_EQ(firstCell(exists), "t");
    }
    runTask(s->queryOnPrimary(QString("DROP TABLE %1").arg(table), std::nullopt));
    s->disconnect();
}

TEST(PostgresChecks, TypeProbeWithoutAMetaConnectionIsNotConnected) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = DatabaseSession::create(server.profile, server.config);
    // Unlike the value check, which stays silent without a connection, the probe has to report an
    // error, since an empty result would leave the caller with neither a name nor a reason.
    const auto probe = runTask(s->probeType("int4", std::nullopt));
    ASSERT_TRUE(probe.error);
    EXPECT_EQ(probe.error->message, "Not connected");
    EXPECT_EQ(probe.error->kind, PGError::Kind::connectionLost);
}

// ---- Definitions ----

class PostgresDefinitions : public ::testing::Test {
protected:
    // Without a server the test fails in CI, where a skip could go unnoticed, and is skipped
    // elsewhere. Both ways leave SetUp early, and GoogleTest still runs TearDown, which therefore
    // has to cope with an empty schema name and no session.
    void SetUp() override {
        auto found = postgresServer();
        if (!found) {
            if (inCI()) {
                FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
            }
            GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";
        }
        server = *found;
        // Lower case matters: the name is written unquoted in the SQL, where PostgreSQL folds it
        // to lower case, and relation() and type() later compare it exactly with the name from the
        // catalog.
        schema = uniqueName("defs").toLower();
        auto a = admin(server);
        // The objects are chosen for the awkward spots in their definitions: a quote inside an
        // enum label, domain constraints declared in the reverse of their name order, an identity
        // column with a sequence of its own, and an index besides the one of the primary key.
        await(a->queryAll(QString(R"(
            CREATE SCHEMA %1;
            CREATE TYPE %1.mood AS ENUM ('sad', 'ok', 'it''s fine');
            COMMENT ON TYPE %1.mood IS 'How it feels';
            CREATE DOMAIN %1.positive AS integer DEFAULT 1 NOT NULL
                CONSTRAINT b_small CHECK (VALUE < 100) CONSTRAINT a_positive CHECK (VALUE > 0);
            CREATE TABLE %1.item (
                id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
                name text NOT NULL DEFAULT 'x',
                mood %1.mood,
                CONSTRAINT name_short CHECK (length(name) < 50));
            CREATE INDEX item_name ON %1.item (name);
            COMMENT ON TABLE %1.item IS 'Items';
            CREATE VIEW %1.item_names AS SELECT name FROM %1.item;
            CREATE SEQUENCE %1.counter START 5 INCREMENT 2;
            CREATE FUNCTION %1.twice(i integer) RETURNS integer LANGUAGE sql AS 'SELECT i * 2';
        )")
                              .arg(schema)),
              "fixture");
        await(a->close());
        // Connects only after the fixture exists, because relation() and type() search the catalog
        // that the session has loaded. A session connected earlier could hold one without these
        // objects.
        s = connected(server);
    }
    // The session goes first, so that locks held by a transaction still open in it can't block the
    // DROP. Each part is guarded because SetUp may have ended before it was reached.
    void TearDown() override {
        if (s) {
            s->disconnect();
        }
        if (!schema.isEmpty()) {
            auto a = admin(server);
            // IF EXISTS covers a fixture that failed after the name was chosen but before the
            // schema was there. CASCADE takes whatever the test left in it, so tests need not
            // clean up one object at a time.
            await(a->queryAll(QString("DROP SCHEMA IF EXISTS %1 CASCADE").arg(schema)), "drop");
            await(a->close());
        }
    }

    // Searches the session's loaded catalog and not the server, so it can still find an object
    // that has since been dropped. It returns a copy. A missing name records a failure and gives
    // an empty relation, and the test goes on with that.
    CatalogRelation relation(const QString& name) const {
        for (const CatalogRelation& r : s->catalog()->relations) {
            if (r.schemaName == schema && r.name == name) {
                return r;
            }
        }
        ADD_FAILURE() << "no relation " << name.toStdString();
        return {};
    }
    // Works like relation(), for enums and domains: the schema has to match too, since the catalog
    // may hold types of the same name from other schemas.
    CatalogType type(const QString& name) const {
        for (const CatalogType& t : s->catalog()->types) {
            if (t.schemaName == schema && t.name == name) {
                return t;
            }
        }
        ADD_FAILURE() << "no type " << name.toStdString();
        return {};
    }

    PostgresServer server;
    // Empty until SetUp has found a server. TearDown takes a non-empty name as the sign that there
    // may be a schema to drop.
    QString schema;
    std::shared_ptr<DatabaseSession> s;
};

TEST_F(PostgresDefinitions, TableViewSequenceTypesAndFunction) {
    const QString table = runTask(s->relationDefinition(relation("item")));
    EXPECT_TRUE(table.startsWith(QString("CREATE TABLE %1.item (\n").arg(schema)))
        << table.toStdString();
    EXPECT_TRUE(table.contains("  id integer GENERATED ALWAYS AS IDENTITY NOT NULL"))
        << table.toStdString();
    // The default comes back as 'x'::text although the fixture wrote 'x', because PostgreSQL
    // prints its stored expression with the type added. DEFAULT also stands before NOT NULL here,
    // whatever the order in the CREATE TABLE.
    EXPECT_TRUE(table.contains("  name text DEFAULT 'x'::text NOT NULL")) << table.toStdString();
    EXPECT_TRUE(table.contains("CONSTRAINT name_short CHECK")) << table.toStdString();
    EXPECT_TRUE(table.contains("PRIMARY KEY (id)")) << table.toStdString();
    EXPECT_TRUE(table.contains(
        QString("CREATE INDEX item_name ON %1.item USING btree (name);").arg(schema)))
        << table.toStdString();
    EXPECT_TRUE(table.contains(QString("COMMENT ON TABLE %1.item IS 'Items';").arg(schema)));
    // The primary key clause creates item_pkey by itself. A separate CREATE INDEX for it would
    // make the script fail when it is run, as the name would already be taken.
    EXPECT_FALSE(table.contains("item_pkey ON")) << "the key's index comes with the key";
    EXPECT_TRUE(table.endsWith("\n"));

    const QString view = runTask(s->relationDefinition(relation("item_names")));
    EXPECT_TRUE(view.startsWith(QString("CREATE OR REPLACE VIEW %1.item_names AS\n").arg(schema)))
        << view.toStdString();
    // The fixture selects plain `name`. The server keeps the parsed query and prints it with the
    // column qualified, so the definition is not the text that was typed.
    EXPECT_TRUE(view.contains("SELECT item.name")) << view.toStdString();
    EXPECT_TRUE(view.endsWith(";\n"));

    const QString sequence = runTask(s->relationDefinition(relation("counter")));
    // The fixture names no type; bigint is PostgreSQL's default for a sequence and is spelled out
    // in the definition.
    EXPECT_TRUE(sequence.contains(QString("CREATE SEQUENCE %1.counter AS bigint\n").arg(schema)))
        << sequence.toStdString();
    EXPECT_TRUE(sequence.contains("  INCREMENT BY 2\n"));
    EXPECT_TRUE(sequence.contains("  START WITH 5\n"));

    // The identity column's sequence names its owner.
    const QString identity = runTask(s->relationDefinition(relation("item_id_seq")));
    // PostgreSQL itself named this sequence, from the table, the column and "seq". The definition
    // has to say that it belongs to item.id, since it was not created by a statement of its own.
    EXPECT_TRUE(identity.contains("-- Made by the identity column ")) << identity.toStdString();
    EXPECT_TRUE(identity.contains(QString("%1.item.id").arg(schema))) << identity.toStdString();

    EXPECT_EQ(runTask(s->typeDefinition(type("mood"))),
              QString("CREATE TYPE %1.mood AS ENUM ('sad', 'ok', 'it''s fine');\n\n"
                      "COMMENT ON TYPE %1.mood IS 'How it feels';\n")
                  .arg(schema));
    // a_positive comes before b_small although the domain was created with them the other way
    // round, so the text doesn't depend on the order of declaration.
    EXPECT_EQ(runTask(s->typeDefinition(type("positive"))),
              QString("CREATE DOMAIN %1.positive AS integer\n  DEFAULT 1\n  NOT NULL\n"
                      "  CONSTRAINT a_positive CHECK (VALUE > 0)\n"
                      "  CONSTRAINT b_small CHECK (VALUE < 100);\n")
                  .arg(schema));

    // The cast to regprocedure finds the function by name and argument types, which also tells
    // overloads apart. The oid is an unsigned 32-bit number, hence toUInt.
    const auto oid = runTask(s->readQuery(
        QString("SELECT '%1.twice(integer)'::regprocedure::oid").arg(schema), std::nullopt));
    const QString function = runTask(s->functionDefinition(firstCell(oid)->toUInt()));
    EXPECT_TRUE(
        function.startsWith(QString("CREATE OR REPLACE FUNCTION %1.twice(i integer)").arg(schema)))
        << function.toStdString();
    EXPECT_TRUE(function.endsWith(";\n"));
}

// Mended: an object dropped after the catalog was loaded gave DDL built from empty cells.
TEST_F(PostgresDefinitions, DroppedObjectsSayTheyNoLongerExist) {
    const CatalogRelation view = relation("item_names");
    const CatalogRelation sequence = relation("counter");
    const CatalogType domain = type("positive");
    const auto oid = runTask(s->readQuery(
        QString("SELECT '%1.twice(integer)'::regprocedure::oid").arg(schema), std::nullopt));
    const quint32 function = firstCell(oid)->toUInt();
    auto a = admin(server);
    // The view is dropped before the table it reads from, because DROP TABLE without CASCADE
    // refuses while a view depends on the table. The enum stays and goes with the schema in
    // TearDown.
    await(a->queryAll(QString("DROP VIEW %1.item_names; DROP SEQUENCE %1.counter; "
                              "DROP FUNCTION %1.twice(integer); DROP TABLE %1.item; "
                              "DROP DOMAIN %1.positive")
                          .arg(schema)),
          "drop");
    await(a->close());
    // Looked up after the drop and still found, because the session's loaded catalog knows nothing
    // of it. This is the situation under test: the entry exists and the object doesn't.
    const CatalogRelation table = relation("item");
    struct Row {
        const char* name;
        // A function and not a task, so that the read starts inside the try block of the loop. A
        // task made in the table would already be running there, outside the row's SCOPED_TRACE.
        std::function<QCoro::Task<QString>()> read;
    };
    const Row rows[] = {
        {"table", [&] { return s->relationDefinition(table); }},
        {"view", [&] { return s->relationDefinition(view); }},
        {"sequence", [&] { return s->relationDefinition(sequence); }},
        {"domain", [&] { return s->typeDefinition(domain); }},
        {"function", [&] { return s->functionDefinition(function); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        try {
            const QString text = runTask(row.read());
            ADD_FAILURE() << "gave text: " << text.toStdString();
        } catch (const PGError& error) {
            EXPECT_TRUE(error.message.contains("no longer exists")) << error.message.toStdString();
        }
    }
}

// ---- Databases, tools, side connections ----

TEST(PostgresServerFacts, ListDatabasesLeavesOutTemplates) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    const QList<DatabaseSession::ServerDatabase> databases = runTask(s->listDatabases());
    QStringList names;
    for (const auto& database : databases) {
        names << database.name;
    }
    EXPECT_TRUE(names.contains(server.profile.database)) << names.join(",").toStdString();
    EXPECT_FALSE(names.contains("template0"));
    EXPECT_FALSE(names.contains("template1"));
    QStringList sorted = names;
    // Sorts a copy the way QString compares, by code unit and not by a locale, so upper case comes
    // before lower case. The list from the server has to be in that same order.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(names, sorted);
    for (const auto& database : databases) {
        // Access and size are checked for the test's own database alone. It is known to accept
        // this user, while nothing is assumed about others on the server.
        if (database.name == server.profile.database) {
            EXPECT_TRUE(database.canConnect);
            EXPECT_TRUE(database.size);
        }
    }
    s->disconnect();
}

TEST(PostgresServerFacts, OtherEnginesListNoDatabases) {
    for (DatabaseEngine engine : {DatabaseEngine::mysql, DatabaseEngine::sqlite,
                                  DatabaseEngine::mongodb, DatabaseEngine::redis}) {
        ConnectionProfile profile;
        profile.setEngine(engine);
        // Needs no server: the session is never connected, and for these engines the answer is an
        // empty list and not an error.
        auto s = DatabaseSession::create(profile, PGConnectionConfig());
        EXPECT_TRUE(runTask(s->listDatabases()).isEmpty());
    }
}

TEST(PostgresServerFacts, ToolConnectionCarriesTheApplicationNameAndNoPassword) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = DatabaseSession::create(server.profile, server.config);
    EXPECT_FALSE(s->toolConnection("backup")); // idle
    runTask(s->connect(), 60s);
    const std::optional<PGToolConnection> tool = s->toolConnection("backup");
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->connectionString.contains("application_name='Velto backup'"))
        << tool->connectionString.toStdString();
    EXPECT_EQ(tool->password, server.config.password);
    // The password travels beside the connection string and reaches the tool through PGPASSWORD,
    // the variable libpq reads. A server set up without a password has nothing to look for, so
    // these checks are left out then.
    if (server.config.password) {
        EXPECT_FALSE(tool->connectionString.contains(*server.config.password));
        const QProcessEnvironment environment = tool->environment(QProcessEnvironment());
        EXPECT_EQ(environment.value("PGPASSWORD"), *server.config.password);
    }
    s->disconnect();
    // Being connected is what counts: the config outlives the disconnect, yet no tool connection
    // may be made from it.
    EXPECT_FALSE(s->toolConnection("backup")); // effectiveConfig is still there
    EXPECT_TRUE(s->effectiveConfig());
}

TEST(PostgresServerFacts, BackgroundIsReusedAndReplacedWhenItDropped) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    auto first = runTask(s->backgroundConnection());
    EXPECT_EQ(runTask(s->backgroundConnection()), first);
    EXPECT_EQ(s->background(), first);
    auto log = std::make_shared<ConnectionLog>();
    // The wrapper claims to be disconnected while the connection inside it still works. This
    // stands for a drop without ending a backend, and it records the close that the session makes
    // on it.
    auto dropped = std::make_shared<RecordingConnection>(first, "background", log);
    dropped->reportsDisconnected = true;
    s->setBackground(dropped);
    auto second = runTask(s->backgroundConnection());
    // Compared with the wrapper, the object the session held last. Asking for the background
    // connection must check that it still lives and not just that there is one.
    EXPECT_NE(second, dropped);
    EXPECT_EQ(s->background(), second);
    EXPECT_TRUE(log->contains("close background")); // closed, not just let go
    s->disconnect();
}

TEST(PostgresServerFacts, AFreshConnectionHasTheSessionsSettingsAndIsTheCallers) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    // The session opens this connection but does not keep it, so the caller has to close it, as
    // happens below. Disconnecting the session is not relied on for that.
    auto fresh = runTask(s->openConnection(QStringLiteral(".fresh")));
    const auto facts = await(fresh->query("SELECT current_database()"));
    EXPECT_EQ(CellReaders::value(facts, 0, 0), server.config.database);
    EXPECT_FALSE(s->background()); // not taken as the background connection
    await(fresh->close());
    s->disconnect();

    // A second session that was never connected: opening a connection from it must throw and not
    // connect on its own, even though its profile and config are valid.
    auto idle = DatabaseSession::create(server.profile, server.config);
    try {
        runTask(idle->openConnection(QStringLiteral(".fresh")));
        ADD_FAILURE() << "opened";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, "Not connected");
    }
}

TEST(PostgresServerFacts, MetaQueryWithoutConnectionsIsNotConnected) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = DatabaseSession::create(server.profile, server.config);
    try {
        runTask(s->metaQuery("SELECT 1", std::nullopt));
        ADD_FAILURE() << "ran";
    } catch (const PGError& error) {
        EXPECT_EQ(error.message, "Not connected");
    }
    EXPECT_FALSE(s->isMariaDB());
}

TEST(PostgresServerFacts, GeneratedStatements) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    const QString table = uniqueName("session_applied").toLower();
    // The second statement needs the table the first one makes, so the list has to run in the
    // given order. The session's present transaction indicator is passed along with it.
    runTask(s->applyStatements({QString("CREATE TABLE %1 (id int)").arg(table),
                                QString("INSERT INTO %1 VALUES (7)").arg(table)},
                               s->transactionIndicator()));
    EXPECT_EQ(
        firstCell(runTask(s->readQuery(QString("SELECT id FROM %1").arg(table), std::nullopt))),
        "7");
    try {
        // The first statement is valid and the second is not, as 'x' is no integer. The failure
        // therefore comes when the row 8 has already been inserted, which is what makes the
        // rollback visible.
        runTask(s->applyStatements({QString("INSERT INTO %1 VALUES (8)").arg(table),
                                    QString("INSERT INTO %1 VALUES ('x')").arg(table)},
                                   s->transactionIndicator()));
        ADD_FAILURE() << "applied";
    } catch (const CommitFailure& failure) {
        EXPECT_EQ(failure.kind, CommitFailure::Kind::server);
        ASSERT_TRUE(failure.statement);
        // The origin counts from zero, so 1 points to the second statement of the list, the one
        // with 'x'.
        EXPECT_EQ(failure.statement->origin, ChangeStatement::Origin::structure(1));
    }
    // Nothing of the failed list stayed.
    EXPECT_EQ(firstCell(runTask(
                  s->readQuery(QString("SELECT count(*) FROM %1").arg(table), std::nullopt))),
              "1");
    runTask(s->queryOnPrimary(QString("DROP TABLE %1").arg(table), std::nullopt));
    s->disconnect();
}

TEST(PostgresReconnect, ReadOnlySessionReopensBothConnectionsReadOnly) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(
        server, [](ConnectionProfile& p) { p.environment = ConnectionEnvironment::production; });
    ASSERT_TRUE(s->isReadOnly());
    RecordedWaits waits;
    s->setSleeper(waits.sleeper());
    terminate(server, s->info()->backendPID);
    touchPrimary(*s);
    ASSERT_TRUE(spinUntil([&] { return s->reconnectCount() == 1 && settled(*s); }));
    // Asks both connections themselves and not the session, whose own flag would stay true even if
    // a reopened connection had come back writable.
    EXPECT_TRUE(await(s->primary()->isReadOnly()));
    EXPECT_TRUE(await(s->meta()->isReadOnly()));
    s->disconnect();
}

TEST(PostgresServerFacts, SideWorkUsesThePrimaryOnlyInsideAnOpenTransaction) {
    VELTO_REQUIRE_POSTGRES(server);
    auto s = connected(server);
    // Takes the connection by value, so that the coroutine's frame keeps it alive across the
    // co_await. It captures nothing, since captures would live in the lambda object and not in the
    // frame.
    auto pidOf = [](std::shared_ptr<DatabaseConnection> c) -> QCoro::Task<QString> {
        const PGStatementResult result = co_await c->query("SELECT pg_backend_pid()");
        co_return CellReaders::value(result, 0, 0).value_or(QString());
    };
    const QString primaryPid = QString::number(s->info()->backendPID);
    // With no transaction open, side work runs on another backend than the primary. Inside one it
    // has to use the primary, as checked below, because just that connection sees the
    // transaction's uncommitted changes.
    EXPECT_NE(runTask(s->withSideConnection(pidOf)), primaryPid);
    runTask(s->beginTransaction(std::nullopt, false));
    runTask(s->refreshTransactionState());
    EXPECT_EQ(runTask(s->withSideConnection(pidOf)), primaryPid);
    EXPECT_EQ(runTask(s->sideConnection()), s->primary());
    // A failed block: sideConnection still gives the primary, side work goes elsewhere.
    EXPECT_THROW(runTask(s->queryOnPrimary("SELECT 1/0", std::nullopt)), PGError);
    runTask(s->refreshTransactionState());
    // The division by zero leaves the transaction failed, and PostgreSQL then refuses further
    // queries until it is rolled back. Side work sent to the primary could not run, which is why
    // it has to go elsewhere in this state.
    ASSERT_EQ(s->transactionStatus(), PGTransactionStatus::failed);
    EXPECT_EQ(runTask(s->sideConnection()), s->primary());
    EXPECT_NE(runTask(s->withSideConnection(pidOf)), primaryPid);
    runTask(s->endTransaction(false));
    s->disconnect();
}
