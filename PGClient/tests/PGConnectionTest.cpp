// PGConnection against the PostgreSQL test server (scripts/test-servers).

#include "PGTestSupport.h"

#include "PGClient/LibpqDiagnostics.h"
#include "testsupport/StopRace.h"
#include "testsupport/Streams.h"

#include <QElapsedTimer>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;

namespace {

class PGConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        VELTO_REQUIRE_ENV(port, "VELTO_TEST_PG_PORT");
        config = *testServerConfig();
        conn = connectTo(config);
    }
    void TearDown() override {
        if (conn) {
            awaitDone(conn->close());
        }
    }
    PGStatementResult q(const QString& sql) { return await(conn->query(sql)); }
    QString scalar(const QString& sql) { return q(sql).row(0).first->value(0, 0).value_or("NULL"); }

    PGConnectionConfig config;
    std::shared_ptr<PGConnection> conn;
};

PGError errorOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const PGError& e) {
        return e;
    }
    ADD_FAILURE() << "expected a PGError";
    return {};
}

} // namespace

TEST_F(PGConnectionTest, SessionFactsAndQueueLabel) {
    auto info = await(conn->sessionInfo());
    ASSERT_TRUE(info.has_value());
    EXPECT_GE(info->serverVersion, 150000);
    EXPECT_TRUE(info->serverVersionString.startsWith("15"));
    EXPECT_GT(info->backendPID, 0);
    EXPECT_EQ(info->user, *config.user);
    EXPECT_EQ(info->port, QString::number(*config.port));
    EXPECT_FALSE(info->tlsProtocol.has_value()) << "sslmode=disable";
    EXPECT_TRUE(info->timeZone.has_value());
    EXPECT_EQ(conn->queue().thread()->objectName(), QStringLiteral("velto.pg.test"));
    EXPECT_TRUE(await(conn->isConnected()));
    EXPECT_EQ(QString::number(PGConnection::libpqVersion()).left(2), QStringLiteral("15"));
}

TEST_F(PGConnectionTest, BatchesOfTheAskedSize) {
    const QString sql = QStringLiteral("SELECT g, 'row ' || g FROM generate_series(1, 1200) g");
    struct Row {
        const char* name;
        int batch;
        QStringList shape;
    };
    const Row rows[] = {
        {"batch 500",
         500,
         {"columns", "rows:500", "rows:500", "rows:200", "completed:SELECT 1200"}},
        {"batch 0", 0, {"columns", "rows:1200", "completed:SELECT 1200"}},
        {"batch 1", 1, {"columns", "rows:1200", "completed:SELECT 1200"}},
        {"batch 1200", 1200, {"columns", "rows:1200", "completed:SELECT 1200"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto events = eventsOf(conn->queryStream(sql, std::nullopt, row.batch));
        EXPECT_EQ(shapeOf(events), row.shape);
        const auto& columns = events[0].asColumns()->columns;
        ASSERT_EQ(columns.size(), 2);
        EXPECT_EQ(columns[0].name, QStringLiteral("g"));
        EXPECT_EQ(columns[0].typeOID, 23u);
        auto* last = events[events.size() - 2].asRows();
        EXPECT_EQ(last->result->value(last->result->rowCount() - 1, 1), QStringLiteral("row 1200"));
    }
}

TEST_F(PGConnectionTest, BatchedRowsKeepTheirFactsAndRowsWithoutColumns) {
    // Batches are gathered into the compact backing: NULLs, empty texts, column facts and
    // rows of a select without columns come out as libpq reported them.
    auto events = eventsOf(conn->queryStream(
        QStringLiteral("SELECT NULL::text AS n, ''::text AS e, 'é'::text AS u FROM "
                       "generate_series(1, 3)"),
        std::nullopt, 2));
    EXPECT_EQ(shapeOf(events), (QStringList{"columns", "rows:2", "rows:1", "completed:SELECT 3"}));
    const PGResultRef first = events[1].asRows()->result;
    EXPECT_TRUE(first->isNull(0, 0));
    EXPECT_EQ(first->value(0, 1), QString());
    EXPECT_FALSE(first->isNull(0, 1));
    EXPECT_EQ(first->value(1, 2), QStringLiteral("é"));
    EXPECT_EQ(first->columns()[2].typeOID, 25u);
    const auto empty = eventsOf(
        conn->queryStream(QStringLiteral("SELECT FROM generate_series(1, 5)"), std::nullopt, 2));
    EXPECT_EQ(shapeOf(empty),
              (QStringList{"columns", "rows:2", "rows:2", "rows:1", "completed:SELECT 5"}));
}

TEST_F(PGConnectionTest, AFailureAfterSomeBatchesKeepsTheFullOnes) {
    // The error comes at row 250: two full batches of 100 were delivered; the rows of the
    // batch that never filled go with the failure, as with libpq's chunked mode.
    QList<QueryEvent> events;
    PGError error = errorOf([&] {
        runTask([](QueryStream s, QList<QueryEvent>* out) -> QCoro::Task<void> {
            while (auto e = co_await s.next()) {
                out->push_back(*e);
            }
        }(conn->queryStream("SELECT 1 / (250 - g) FROM generate_series(1, 1000) g", std::nullopt,
                                                          100),
                                                          &events));
    });
    EXPECT_EQ(shapeOf(events), (QStringList{"columns", "rows:100", "rows:100"}));
    EXPECT_EQ(error.sqlState, QStringLiteral("22012"));
    EXPECT_EQ(scalar("SELECT 'usable'"), QStringLiteral("usable"));
}

TEST_F(PGConnectionTest, APausedConsumerHoldsMemoryNearAFewBatches) {
    // Streams read ahead without limit: a consumer that paused for 6 s let one result
    // grow the process from 19 MB to over a gigabyte.
    QueryStream stream = conn->queryStream(
        QStringLiteral("SELECT g, repeat('x', 300) FROM generate_series(1, 1000000) g"),
        std::nullopt, 500);
    ASSERT_TRUE(runTask(readUntilFirstRows(stream)));
    const int64_t before = residentBytes();
    spinFor(std::chrono::milliseconds(2500));
    // Short operations are still served while the producer waits.
    EXPECT_TRUE(await(conn->isConnected()));
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::active);
    const int64_t grown = residentBytes() - before;
    EXPECT_LT(grown, 40 << 20) << grown << " bytes more after the pause";
    stream.stop();
    // The connection is usable again once the stopped statement has been cancelled.
    EXPECT_EQ(scalar(QStringLiteral("SELECT 1")), QStringLiteral("1"));
}

TEST_F(PGConnectionTest, EmptyResultsAndEmptyTexts) {
    EXPECT_EQ(shapeOf(eventsOf(conn->queryStream("SELECT 1 WHERE false", std::nullopt, 500))),
              (QStringList{"columns", "completed:SELECT 0"}));
    EXPECT_EQ(shapeOf(eventsOf(conn->queryStream("", std::nullopt, 500))), QStringList());
    EXPECT_EQ(shapeOf(eventsOf(conn->queryStream("-- only a comment", std::nullopt, 0))),
              QStringList());
    auto empty = q("");
    EXPECT_TRUE(empty.columns.isEmpty());
    EXPECT_FALSE(empty.command.has_value());
}

TEST_F(PGConnectionTest, SeveralStatementsInOneText) {
    const QString sql = QStringLiteral("SELECT 1 AS a; SELECT 2 AS b");
    EXPECT_EQ(shapeOf(eventsOf(conn->queryStream(sql, std::nullopt, 500))),
              (QStringList{"columns", "rows:1", "completed:SELECT 1", "columns", "rows:1",
                           "completed:SELECT 1"}));
    auto all = await(conn->queryAll(sql));
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].columns[0].name, QStringLiteral("a"));
    EXPECT_EQ(q(sql).columns[0].name, QStringLiteral("b"));
}

TEST_F(PGConnectionTest, EachStatementsBatchesCarryItsOwnColumns) {
    // Gathered batches of a later statement hold its columns and cells, not the first's.
    const QString sql = QStringLiteral(
        "SELECT g AS a FROM generate_series(1, 3) g; SELECT 'x' AS b, g AS c, NULL::int AS d "
        "FROM generate_series(1, 3) g");
    auto events = eventsOf(conn->queryStream(sql, std::nullopt, 2));
    EXPECT_EQ(shapeOf(events), (QStringList{"columns", "rows:2", "rows:1", "completed:SELECT 3",
                                            "columns", "rows:2", "rows:1", "completed:SELECT 3"}));
    ASSERT_EQ(events.size(), 8);
    const PGResultRef later = events[5].asRows()->result;
    ASSERT_EQ(later->columnCount(), 3);
    EXPECT_EQ(later->columns()[1].name, QStringLiteral("c"));
    EXPECT_EQ(later->value(1, 0), QStringLiteral("x"));
    EXPECT_EQ(later->value(1, 1), QStringLiteral("2"));
    EXPECT_TRUE(later->isNull(1, 2));
    EXPECT_EQ(events[6].asRows()->result->value(0, 1), QStringLiteral("3"));
}

TEST_F(PGConnectionTest, AFailingMiddleStatementStopsTheText) {
    // A sequence is not transactional, so it shows whether the last statement ran.
    const QString seq = uniqueName("velto_mid");
    q("CREATE TEMP SEQUENCE " + seq);
    const QString sql =
        "SELECT nextval('" + seq + "'); SELECT * FROM no_such_table; SELECT nextval('" + seq + "')";
    QList<QueryEvent> events;
    PGError error = errorOf([&] {
        runTask([](QueryStream s, QList<QueryEvent>* out) -> QCoro::Task<void> {
            while (auto e = co_await s.next()) {
                out->push_back(*e);
            }
        }(conn->queryStream(sql, std::nullopt, 500), &events));
    });
    EXPECT_EQ(shapeOf(events), (QStringList{"columns", "rows:1", "completed:SELECT 1"}));
    EXPECT_EQ(error.kind, PGError::Kind::server);
    EXPECT_EQ(error.sqlState, QStringLiteral("42P01"));
    EXPECT_EQ(error.position, sql.indexOf("no_such_table") + 1);
    EXPECT_EQ(error.severity, QStringLiteral("ERROR"));
    EXPECT_EQ(scalar("SELECT nextval('" + seq + "')"), QStringLiteral("2"))
        << "the statement after the failure never ran";
}

TEST_F(PGConnectionTest, CommandTagsAndCounts) {
    const QString table = uniqueName("velto_tags");
    EXPECT_EQ(q("CREATE TEMP TABLE " + table + " (n int)").command,
              (PGCommandResult{"CREATE TABLE", std::nullopt}));
    EXPECT_EQ(q("INSERT INTO " + table + " SELECT generate_series(1, 5)").command,
              (PGCommandResult{"INSERT 0 5", 5}));
    EXPECT_EQ(q("SELECT 1 WHERE false").command, (PGCommandResult{"SELECT 0", 0}));
}

TEST_F(PGConnectionTest, ParametersUseTheExtendedProtocol) {
    QList<std::optional<QString>> params{QStringLiteral("41"), std::nullopt};
    auto r = await(conn->query("SELECT $1::int + 1, $2::text IS NULL", params));
    EXPECT_EQ(r.row(0).first->value(0, 0), QStringLiteral("42"));
    EXPECT_EQ(r.row(0).first->value(0, 1), QStringLiteral("t"));
    PGError nul = errorOf([&] {
        await(conn->query("SELECT $1::text",
                          QList<std::optional<QString>>{QString::fromUtf8("a\0b", 3)}));
    });
    EXPECT_EQ(nul.kind, PGError::Kind::unsupported);
    EXPECT_EQ(nul.message, QStringLiteral("The text contains a NUL character (U+0000), which "
                                          "PostgreSQL can’t accept."));
    EXPECT_EQ(scalar("SELECT 'still usable'"), QStringLiteral("still usable"));
}

TEST_F(PGConnectionTest, NoticesArriveBeforeTheirStatementCompletes) {
    auto events = eventsOf(conn->queryStream(
        "DO $$ BEGIN RAISE NOTICE 'hello %', 42 USING HINT = 'a hint'; END $$", std::nullopt, 0));
    ASSERT_EQ(shapeOf(events), (QStringList{"notice", "completed:DO"}));
    const PGNotice& n = events[0].asNotice()->notice;
    EXPECT_EQ(n.severity, QStringLiteral("NOTICE"));
    EXPECT_EQ(n.message, QStringLiteral("hello 42"));
    EXPECT_EQ(n.hint, QStringLiteral("a hint"));
    EXPECT_EQ(n.sqlState, QStringLiteral("00000"));
}

// LISTEN answered success while the connection read every notification and dropped it, and
// nothing said so: its run ends with a warning that says notifications aren't shown.
TEST_F(PGConnectionTest, ALISTENSaysItsNotificationsAreNotShown) {
    auto events = eventsOf(conn->queryStream("LISTEN velto_channel; SELECT 1", std::nullopt, 0));
    ASSERT_EQ(shapeOf(events), (QStringList{"notice", "completed:LISTEN", "columns", "rows:1",
                                            "completed:SELECT 1"}));
    const PGNotice& n = events[0].asNotice()->notice;
    EXPECT_EQ(n, PGConnection::listenNotice());
    EXPECT_EQ(n.severity, QStringLiteral("WARNING"));
    EXPECT_EQ(n.message, QStringLiteral("Velto doesn’t show PostgreSQL notifications: what NOTIFY "
                                        "sends to this channel is received and dropped."));
    q("UNLISTEN *");
}

TEST_F(PGConnectionTest, ServerErrorFieldsAndCancellationKind) {
    PGError syntax = errorOf([&] { q("SELECT * FRM x"); });
    EXPECT_EQ(syntax.kind, PGError::Kind::server);
    EXPECT_EQ(syntax.sqlState, QStringLiteral("42601"));
    EXPECT_EQ(syntax.position, 10);
    EXPECT_FALSE(syntax.message.endsWith('\n'));
    PGError cancelled = errorOf([&] { q("SET statement_timeout = 50; SELECT pg_sleep(5)"); });
    EXPECT_EQ(cancelled.kind, PGError::Kind::cancelled);
    EXPECT_EQ(cancelled.sqlState, QStringLiteral("57014"));
    q("RESET statement_timeout");
}

TEST_F(PGConnectionTest, CopyStatementsInAStream) {
    EXPECT_EQ(shapeOf(eventsOf(conn->queryStream("COPY (SELECT generate_series(1, 3)) TO STDOUT",
                                                 std::nullopt, 500))),
              (QStringList{"completed:COPY 3"}));
    const QString table = uniqueName("velto_cin");
    q("CREATE TEMP TABLE " + table + " (n int)");
    PGError e = errorOf([&] { q("COPY " + table + " FROM STDIN"); });
    // The server reports the ended COPY as cancelled (57014), in its own words.
    EXPECT_EQ(e.sqlState, QStringLiteral("57014"));
    EXPECT_TRUE(e.message.contains("COPY FROM STDIN is not supported here; use Import"))
        << e.message.toStdString();
    EXPECT_EQ(scalar("SELECT 'usable'"), QStringLiteral("usable"));
}

TEST_F(PGConnectionTest, MainLoopKeepsTurningWhileAStatementRuns) {
    LoopTicker ticker;
    auto future = conn->query("SELECT pg_sleep(0.3)");
    await(future);
    EXPECT_GT(ticker.ticks(), 20);
}

TEST_F(PGConnectionTest, ShortOperationsDoNotWaitForARunningStatement) {
    QueryStream running = conn->queryStream("SELECT pg_sleep(1)", std::nullopt, 0);
    spinFor(std::chrono::milliseconds(50));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::active);
    EXPECT_TRUE(await(conn->isConnected()));
    EXPECT_FALSE(await(conn->isReadOnly()));
    EXPECT_LT(timer.elapsed(), 500);
    runTask(collectEvents(std::move(running)));
}

TEST_F(PGConnectionTest, StoppingAStreamCancelsOutsideABlock) {
    QElapsedTimer timer;
    timer.start();
    {
        QueryStream s = conn->queryStream("SELECT pg_sleep(30)", std::nullopt, 0);
        spinFor(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(scalar("SELECT 'next'"), QStringLiteral("next"));
    EXPECT_LT(timer.elapsed(), 10000) << "the sleep was cancelled on the server";
}

TEST_F(PGConnectionTest, StoppingAStreamInsideABlockLetsItFinish) {
    q("BEGIN");
    QElapsedTimer timer;
    timer.start();
    {
        QueryStream s = conn->queryStream("SELECT pg_sleep(0.6)", std::nullopt, 0);
        spinFor(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(scalar("SELECT 'next'"), QStringLiteral("next"));
    EXPECT_GE(timer.elapsed(), 550) << "no cancel inside a transaction block";
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::inTransaction);
    q("COMMIT");
}

TEST_F(PGConnectionTest, StoppingIgnoringCancelNeverCancels) {
    QElapsedTimer timer;
    timer.start();
    {
        QueryStream s = conn->queryStreamIgnoringCancel("SELECT pg_sleep(0.6)", std::nullopt, 0);
        spinFor(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(scalar("SELECT 'next'"), QStringLiteral("next"));
    EXPECT_GE(timer.elapsed(), 550);
}

TEST_F(PGConnectionTest, CancelStopsTheRunningStatement) {
    awaitDone(conn->cancel()); // nothing runs: completes without error
    QueryStream s = conn->queryStream("SELECT pg_sleep(30)", std::nullopt, 0);
    spinFor(std::chrono::milliseconds(100));
    awaitDone(conn->cancel());
    PGError e = errorOf([&] { runTask(collectEvents(std::move(s))); });
    EXPECT_EQ(e.kind, PGError::Kind::cancelled);
}

TEST_F(PGConnectionTest, StopAsAStatementEndsNeverCancelsTheNextOne) {
    // The cancel read which run was current later, on a pool thread, and hit the next one.
    const StopRaceOutcome outcome =
        runTask(stopOnFirstCompletion(conn, QStringLiteral("SELECT 1"),
                                      QStringLiteral("SELECT pg_sleep(0.02)"), 100),
                120s, "stop race");
    EXPECT_EQ(outcome.rounds, 100);
    EXPECT_TRUE(outcome.secondFailures.isEmpty())
        << outcome.secondFailures.join(u'\n').toStdString();
    EXPECT_EQ(scalar("SELECT 'still usable'"), QStringLiteral("still usable"));
}

TEST_F(PGConnectionTest, CloseDuringASleepEndsItAndTheConnection) {
    std::atomic<int> lost{0};
    awaitDone(conn->setLostConnectionHandler([&lost] { ++lost; }));
    QueryStream s = conn->queryStream("SELECT pg_sleep(30)", std::nullopt, 0);
    spinFor(std::chrono::milliseconds(100));
    QElapsedTimer timer;
    timer.start();
    awaitDone(conn->close());
    EXPECT_LT(timer.elapsed(), 1000) << "close returns at once";
    PGError e = errorOf([&] { runTask(collectEvents(std::move(s))); });
    EXPECT_EQ(e.kind, PGError::Kind::cancelled);
    // Its owner closed it: not the user's stop, nor another session's cancel.
    EXPECT_EQ(e.message, ConnectionActor::closedUnderRunError(false).message);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_FALSE(await(conn->isConnected()));
    PGError after = errorOf([&] { q("SELECT 1"); });
    EXPECT_EQ(after.kind, PGError::Kind::connectionLost);
    EXPECT_EQ(after.message, QStringLiteral("Not connected"));
    awaitDone(conn->close()); // a second close does nothing
    PGError cancel = errorOf([&] { awaitDone(conn->cancel()); });
    EXPECT_EQ(cancel.kind, PGError::Kind::connectionLost);
    EXPECT_EQ(cancel.message, QStringLiteral("Not connected"));
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::unknown);
    EXPECT_EQ(lost.load(), 0) << "a closed connection is not a lost one";
}

TEST_F(PGConnectionTest, LostConnectionHandlerRunsOnce) {
    std::atomic<int> calls{0};
    awaitDone(conn->setLostConnectionHandler([&calls] { ++calls; }));
    auto info = await(conn->sessionInfo());
    auto killer = connectTo(config, "killer");
    q("SELECT 1");
    await(killer->query(QStringLiteral("SELECT pg_terminate_backend(%1)").arg(info->backendPID)));
    awaitDone(killer->close());
    spinFor(std::chrono::milliseconds(100));
    PGError first = errorOf([&] { q("SELECT 1"); });
    EXPECT_TRUE(first.isConnectionError()) << first.message.toStdString();
    errorOf([&] { q("SELECT 1"); });
    errorOf([&] { awaitDone(conn->setReadOnly(true)); });
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(await(conn->isConnected()));
}

TEST_F(PGConnectionTest, ReadOnlyGuard) {
    // Temporary tables stay writable in read-only transactions; creating a table does not.
    const QString table = uniqueName("velto_ro");
    awaitDone(conn->setReadOnly(true));
    EXPECT_TRUE(await(conn->isReadOnly()));
    EXPECT_EQ(scalar("SHOW default_transaction_read_only"), QStringLiteral("on"));
    PGError write = errorOf([&] { q("CREATE TABLE " + table + " (n int)"); });
    EXPECT_EQ(write.sqlState, QStringLiteral("25006"));

    // A user statement that lifts the default is undone right after it, and fails: the run
    // that sent it stops there.
    PGError lifted = errorOf([&] { q("SET default_transaction_read_only = off"); });
    EXPECT_EQ(lifted.kind, PGError::Kind::unsupported);
    EXPECT_TRUE(lifted.message.startsWith(
        QString::fromUtf8("“SET default_transaction_read_only = off” turned off this "
                          "connection’s read-only mode")))
        << lifted.message.toStdString();
    EXPECT_EQ(scalar("SHOW default_transaction_read_only"), QStringLiteral("on"));

    // Off inside a block is refused; the mode stays on.
    q("BEGIN");
    PGError off = errorOf([&] { awaitDone(conn->setReadOnly(false)); });
    EXPECT_EQ(off.kind, PGError::Kind::unsupported);
    EXPECT_EQ(off.message, QStringLiteral("Commit or roll back the open transaction first."));
    EXPECT_TRUE(await(conn->isReadOnly()));
    q("ROLLBACK");
    awaitDone(conn->setReadOnly(false));
    EXPECT_EQ(scalar("SHOW default_transaction_read_only"), QStringLiteral("off"));
    q("CREATE TEMP TABLE " + table + " (n int)");
}

TEST_F(PGConnectionTest, ReadOnlyTurnedOnInsideABlockReachesTheDefault) {
    q("BEGIN");
    awaitDone(conn->setReadOnly(true));
    EXPECT_EQ(scalar("SHOW transaction_read_only"), QStringLiteral("on"));
    EXPECT_EQ(scalar("SHOW default_transaction_read_only"), QStringLiteral("off"));
    q("COMMIT");
    EXPECT_EQ(scalar("SHOW default_transaction_read_only"), QStringLiteral("on"));
    awaitDone(conn->setReadOnly(false));
}

TEST_F(PGConnectionTest, ReadOnlyTurnedOnInAFailedBlock) {
    q("BEGIN");
    errorOf([&] { q("SELECT 1/0"); });
    awaitDone(conn->setReadOnly(true));
    q("ROLLBACK");
    EXPECT_EQ(scalar("SHOW default_transaction_read_only"), QStringLiteral("on"));
    awaitDone(conn->setReadOnly(false));
}

TEST_F(PGConnectionTest, GuardSavepointKeepsTheTransactionUsable) {
    const QString table = uniqueName("velto_guard");
    q("CREATE TEMP TABLE " + table + " (n int)");
    q("BEGIN");
    q("INSERT INTO " + table + " VALUES (1)");
    auto failing = [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
        co_await held->query("SELECT 1/0");
    };
    PGError e = errorOf([&] { awaitDone(conn->performExclusively(failing)); });
    EXPECT_EQ(e.sqlState, QStringLiteral("22012"));
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::inTransaction);
    auto reading = [table](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<QString> {
        auto r = co_await held->query("SELECT count(*) FROM " + table);
        co_return *r.row(0).first->value(0, 0);
    };
    EXPECT_EQ(await(conn->performExclusively(reading)), QStringLiteral("1"));
    // A guarded stream that fails inside the block leaves it usable too.
    errorOf([&] { eventsOf(conn->queryStreamIgnoringCancel("SELECT 1/0", std::nullopt, 0)); });
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::inTransaction);
    q("COMMIT");
    EXPECT_EQ(scalar("SELECT count(*) FROM " + table), QStringLiteral("1"));
}

TEST_F(PGConnectionTest, GuardedBodyThatEndsTheBlockSucceeds) {
    // Fault: a body that committed was reported as a failure, because the guard then
    // released a savepoint that the COMMIT had already taken away.
    const QString table = uniqueName("velto_guard_end");
    q("CREATE TEMP TABLE " + table + " (n int)");
    struct Row {
        const char* name;
        QString body;
        QString count;
    };
    const Row rows[] = {
        {"commit", "INSERT INTO " + table + " VALUES (1); COMMIT", "1"},
        {"rollback", "INSERT INTO " + table + " VALUES (2); ROLLBACK", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (await(conn->transactionStatus()) == PGTransactionStatus::idle) {
            q("BEGIN");
        }
        auto body = [sql =
                         row.body](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            co_await held->queryAll(sql);
        };
        try {
            awaitDone(conn->performExclusively(body));
        } catch (const PGError& e) {
            ADD_FAILURE() << e.message.toStdString();
        }
        EXPECT_EQ(scalar("SELECT count(*) FROM " + table), row.count);
    }
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::idle);
    // The same through the stream that ignores cancellation.
    q("BEGIN");
    EXPECT_NO_THROW(eventsOf(conn->queryStreamIgnoringCancel(
        "INSERT INTO " + table + " VALUES (3); COMMIT", std::nullopt, 0)));
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::idle);
    EXPECT_EQ(scalar("SELECT count(*) FROM " + table), QStringLiteral("2"));
    // A body that fails after ending the block keeps its own error.
    q("BEGIN");
    auto failing = [](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
        co_await held->query("COMMIT");
        co_await held->query("SELECT 1/0");
    };
    PGError e = errorOf([&] { awaitDone(conn->performExclusively(failing)); });
    EXPECT_EQ(e.sqlState, QStringLiteral("22012"));
    EXPECT_EQ(await(conn->transactionStatus()), PGTransactionStatus::idle);
}

TEST_F(PGConnectionTest, TransactionTrackingAcrossRuns) {
    QList<TransactionState> seen;
    awaitDone(conn->setTransactionHandler([&seen](TransactionState s) {
        QMetaObject::invokeMethod(qApp, [&seen, s] { seen.push_back(s); });
    }));
    q("BEGIN");
    q("SELECT 1");
    q("COMMIT");
    q("BEGIN; COMMIT");
    q("BEGIN");
    errorOf([&] { q("SELECT 1/0"); });
    q("ROLLBACK");
    spinFor(std::chrono::milliseconds(50));
    // "BEGIN; COMMIT" in one run changes nothing; the other runs one step each.
    ASSERT_EQ(seen.size(), 5);
    EXPECT_EQ(seen[0], (TransactionState{PGTransactionStatus::inTransaction, 0, 1}));
    EXPECT_EQ(seen[1], (TransactionState{PGTransactionStatus::idle, 1, 2}));
    EXPECT_EQ(seen[2], (TransactionState{PGTransactionStatus::inTransaction, 1, 3}));
    EXPECT_EQ(seen[3], (TransactionState{PGTransactionStatus::failed, 1, 4}));
    EXPECT_EQ(seen[4], (TransactionState{PGTransactionStatus::idle, 2, 5}));
    EXPECT_EQ(await(conn->transactionState()), seen[4]);
}

TEST_F(PGConnectionTest, SectionKeepsOtherCallersOut) {
    QFuture<PGStatementResult> other;
    auto body = [this, &other](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<QString> {
        co_await held->query("CREATE TEMP TABLE velto_section_order (step text)");
        other = conn->query("INSERT INTO velto_section_order VALUES ('other')");
        co_await held->query("SELECT pg_sleep(0.1)");
        co_await held->query("INSERT INTO velto_section_order VALUES ('mine')");
        co_return QStringLiteral("done");
    };
    EXPECT_EQ(await(conn->withExclusiveSection(body)), QStringLiteral("done"));
    await(other);
    auto r = q("SELECT string_agg(step, ',' ORDER BY ctid) FROM velto_section_order");
    EXPECT_EQ(r.row(0).first->value(0, 0), QStringLiteral("mine,other"));
}

TEST_F(PGConnectionTest, EncryptPasswordOnTheClient) {
    auto hashed = await(conn->encryptPassword("secret", "someone"));
    EXPECT_TRUE(hashed.startsWith("SCRAM-SHA-256$")) << hashed.toStdString();
    EXPECT_EQ(await(conn->parameterStatus("server_encoding")), QStringLiteral("UTF8"));
    EXPECT_EQ(await(conn->parameterStatus("no_such_parameter")), std::nullopt);
}

// ---- opening ----

TEST(PGConnect, DeadlineAgainstASilentListener) {
    // The listener accepts the TCP handshake (the kernel does) and never answers.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    PGConnectionConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = silent.serverPort();
    c.user = QStringLiteral("nobody");
    c.sslMode = PGConnectionConfig::SSLMode::disable;
    c.applicationName = QStringLiteral("velto tests");
    QElapsedTimer timer;
    timer.start();
    PGError e =
        errorOf([&] { await(PGConnection::connect(c, std::chrono::milliseconds(1500), "t")); });
    EXPECT_EQ(e.kind, PGError::Kind::timeout);
    EXPECT_EQ(e.message, QStringLiteral("Timed out connecting to the server"));
    EXPECT_GE(timer.elapsed(), 1400);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST(PGConnect, RefusedLocalhostGivesOneMergedMessage) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close(); // nothing listens there now
    PGConnectionConfig c;
    c.host = QStringLiteral("localhost,localhost");
    c.port = port;
    c.user = QStringLiteral("nobody");
    c.sslMode = PGConnectionConfig::SSLMode::disable;
    c.applicationName = QStringLiteral("velto tests");
    PGError e = errorOf([&] { await(PGConnection::connect(c, std::chrono::seconds(5), "t")); });
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
    // Both attempts (this machine resolves localhost to 127.0.0.1 only, so the second
    // host stands in for the second address) fold into one block.
    EXPECT_EQ(e.message.count("connection to server at"), 1) << e.message.toStdString();
    EXPECT_TRUE(e.message.contains("\"localhost\" (127.0.0.1, 127.0.0.1), port"))
        << e.message.toStdString();
    EXPECT_TRUE(e.isConnectionError());
}

TEST(PGConnect, UnknownKeywordFailsAtOnce) {
    PGConnectionConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.applicationName = QStringLiteral("velto tests");
    c.extraParameters.insert(QStringLiteral("no_such_option"), QStringLiteral("1"));
    PGError e = errorOf([&] { await(PGConnection::connect(c, std::chrono::seconds(5), "t")); });
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(e.message.contains("no_such_option")) << e.message.toStdString();
}

TEST(PGConnect, ConnectionStringErrorsNeverQuoteThePassword) {
    // libpq quoted the password of a bad connection string in its message
    // (invalid percent-encoded token: "S3CRET%ZZ"), and the word after a space in it.
    struct Row {
        const char* name;
        QString connectionString;
        const char* secret; // no part of the message may hold this
        const char* kept;   // the message still says this
    };
    const Row rows[] = {
        {"bad escape in a URI password", QStringLiteral("postgresql://u:S3CRET%ZZ@127.0.0.1/db"),
         "S3CRET", "percent-encoded"},
        {"bad escape in a password parameter",
         QStringLiteral("postgresql://u@127.0.0.1/db?password=S3C%ZZRET"), "S3C",
         "percent-encoded"},
        {"whole URI quoted", QStringLiteral("postgresql://u:S3CRET@[::1/db"), "S3CRET", "IPv6"},
        {"unquoted keyword password with a space",
         QStringLiteral("host=127.0.0.1 password=abc S3CRET"), "S3CRET", "missing"},
        {"unterminated quoted keyword password", QStringLiteral("host=127.0.0.1 password='S3CRET"),
         "S3CRET", "unterminated"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PGConnectionConfig c;
        c.connectionString = row.connectionString;
        PGError e = errorOf([&] { await(PGConnection::connect(c, std::chrono::seconds(5), "t")); });
        EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
        EXPECT_FALSE(e.message.contains(QLatin1String(row.secret))) << e.message.toStdString();
        EXPECT_FALSE(QString::fromUtf8(e.what()).contains(QLatin1String(row.secret)));
        EXPECT_TRUE(e.message.contains(QLatin1String(row.kept))) << e.message.toStdString();
    }
}

TEST(PGConnect, WrongPasswordIsAnAuthenticationFailure) {
    VELTO_REQUIRE_PG(config);
    PGConnectionConfig c = config;
    c.password = QStringLiteral("wrong");
    PGError e = errorOf([&] { await(PGConnection::connect(c, std::chrono::seconds(5), "t")); });
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(e.isAuthenticationFailure()) << e.message.toStdString();
}

TEST(PGConnect, ARefusalByTheAccessRulesIsAnAuthenticationFailure) {
    // A pg_hba.conf refusal came without its SQLSTATE, so it counted as a broken network
    // (red) where every other sign-in refusal counts as one (orange).
    VELTO_REQUIRE_PG(config);
    PGConnectionConfig c = config;
    // The test server's rules name no replication connections at all: "all" doesn't cover
    // them, so the server finds no entry for one.
    c.extraParameters.insert(QStringLiteral("replication"), QStringLiteral("true"));
    PGError e = errorOf([&] { await(PGConnection::connect(c, std::chrono::seconds(5), "t")); });
    ASSERT_TRUE(e.message.contains(QLatin1String("no pg_hba.conf entry")))
        << e.message.toStdString();
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
    EXPECT_EQ(e.sqlState, QStringLiteral("28000"));
    EXPECT_TRUE(e.isAuthenticationFailure());
    EXPECT_TRUE(e.isConnectionError());

    struct Row {
        const char* name;
        const char* message;
        std::optional<QString> state;
    };
    const Row rows[] = {
        {"no entry",
         "connection to server at \"db\" (10.0.0.2), port 5432 failed: FATAL:  no "
         "pg_hba.conf entry for host \"10.0.0.9\", user \"u\", database \"d\", SSL off",
         QStringLiteral("28000")},
        {"a reject line",
         "connection to server at \"db\" (10.0.0.2), port 5432 failed: FATAL:  "
         "pg_hba.conf rejects connection for host \"10.0.0.9\", user \"u\"",
         QStringLiteral("28000")},
        {"a host that merely names it", "could not translate host name \"pg_hba.conf\" to address",
         std::nullopt},
        {"a wrong password",
         "connection to server at \"db\" (10.0.0.2), port 5432 failed: FATAL:  "
         "password authentication failed for user \"u\"",
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(libpq::connectionRefusalState(QString::fromUtf8(row.message)), row.state);
    }
}

TEST(PGConnect, TLSSessionFactsWithVerifyFull) {
    VELTO_REQUIRE_PG(config);
    VELTO_REQUIRE_ENV(ca, "VELTO_TEST_PG_CA");
    PGConnectionConfig c = config;
    c.host = QStringLiteral("localhost");
    c.sslMode = PGConnectionConfig::SSLMode::verifyFull;
    c.sslRootCert = ca;
    auto conn = connectTo(c);
    auto info = await(conn->sessionInfo());
    ASSERT_TRUE(info->tlsProtocol.has_value());
    EXPECT_TRUE(info->tlsProtocol->startsWith("TLSv1")) << info->tlsProtocol->toStdString();
    EXPECT_TRUE(info->tlsCipher.has_value());
    EXPECT_EQ(info->host, QStringLiteral("localhost"));
    awaitDone(conn->close());

    // Without the CA the server can't be verified.
    c.sslRootCert = QStringLiteral("/nonexistent/velto-ca.crt");
    PGError e = errorOf([&] { connectTo(c); });
    EXPECT_EQ(e.kind, PGError::Kind::connectionFailed);
}

TEST_F(PGConnectionTest, TextsGoOutAsUTF8AfterAStatementSetsAnotherClientEncoding) {
    // A dump's SET client_encoding = 'LATIN1' was run while the app kept sending UTF-8: every
    // later text with a non-ASCII character was read as Latin-1, and replies came back so.
    const char* const settings[] = {"SET client_encoding = 'LATIN1'", "SET NAMES 'LATIN1'",
                                    "SELECT set_config('client_encoding', 'LATIN1', false)",
                                    "SET client_encoding TO 'WIN1252'",
                                    "SET client_encoding = 'LATIN1'; RESET ALL"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        q(QString::fromLatin1(setting));
        EXPECT_EQ(scalar(QStringLiteral("SELECT encode(convert_to('é€', 'UTF8'), 'hex')")),
                  "c3a9e282ac");
        EXPECT_EQ(scalar(QStringLiteral("SELECT 'é€'")), QStringLiteral("é€"));
        EXPECT_EQ(await(conn->parameterStatus(QStringLiteral("client_encoding"))),
                  std::optional<QString>(QStringLiteral("UTF8")));
    }
}
