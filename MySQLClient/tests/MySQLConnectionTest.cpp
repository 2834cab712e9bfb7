// The DatabaseConnection behaviour of MySQLConnection against the local MariaDB, over
// TCP, the Unix socket and verified TLS.

#include "MySQLClient/MySQLNames.h"
#include "MySQLTestSupport.h"
#include "testsupport/StopRace.h"

#include <QElapsedTimer>

using namespace velto;
using namespace velto::test;

namespace {

// The sql_mode part of a session's modes; its version is the server's.
SQLModes quoteModes(SQLModes m) {
    // Leaves the other fields at their defaults, so comparing whole structs tests the two quoting
    // flags alone.
    return SQLModes{m.noBackslashEscapes, m.ansiQuotes};
}

using Kind = PGError::Kind;

QString table(const char* prefix) {
    return uniqueName(QString::fromLatin1(prefix));
}

// Leaves the stream unread after its first batch. False means that it ended without any rows, so
// the stop was never tried.
QCoro::Task<bool> stopAfterFirstRows(QueryStream stream) {
    while (auto event = co_await stream.next()) {
        if (event->asRows()) {
            stream.stop();
            co_return true;
        }
    }
    co_return false;
}

// Logs 0, 1 and 2 with a 40 ms pause after each. The pauses give a rival query the chance to slip
// in if the section didn't hold the connection.
QCoro::Task<void> sectionBody(std::shared_ptr<DatabaseConnection> held, QStringList* log) {
    for (int i = 0; i < 3; ++i) {
        const PGStatementResult r = co_await held->query(QStringLiteral("SELECT %1").arg(i));
        log->push_back(r.chunks.first()->value(0, 0).value_or(QString()));
        co_await QCoro::sleepFor(40ms);
    }
    // A nested section of the holder runs at once.
    co_await held->withExclusiveSection([log](std::shared_ptr<DatabaseConnection> inner) {
        // The coroutine takes its values as parameters, which are copied into its frame. Captures
        // would live in the lambda object, which may be gone by the time the coroutine resumes.
        return [](std::shared_ptr<DatabaseConnection> c, QStringList* l) -> QCoro::Task<void> {
            co_await c->query(QStringLiteral("SELECT 'nested'"));
            l->push_back(QStringLiteral("nested"));
        }(inner, log);
    });
}

// Wakes after 30 ms, while the section is still at work with its 120 ms of pauses, so its query
// has to wait.
QCoro::Task<void> outsider(std::shared_ptr<DatabaseConnection> c, QStringList* log) {
    co_await QCoro::sleepFor(30ms);
    co_await c->query(QStringLiteral("SELECT 'other'"));
    log->push_back(QStringLiteral("other"));
}

QCoro::Task<void> sectionAndOutsider(std::shared_ptr<DatabaseConnection> c, QStringList* log) {
    // A QCoro task starts running when it is created, so the outsider's delay is already counting
    // when the section is requested. It is awaited last so that the two overlap.
    QCoro::Task<void> other = outsider(c, log);
    co_await c->withExclusiveSection(
        [log](std::shared_ptr<DatabaseConnection> held) { return sectionBody(held, log); });
    co_await std::move(other);
}

// The delay lets the statement reach the server first, so the cancel meets one that is running.
QCoro::Task<void> cancelSoon(std::shared_ptr<MySQLConnection> c) {
    co_await QCoro::sleepFor(300ms);
    co_await c->cancel();
}

QCoro::Task<Collected> collectWhileCancelling(std::shared_ptr<MySQLConnection> c,
                                              QueryStream stream) {
    auto cancel = cancelSoon(c);
    Collected out = co_await collectStream(std::move(stream));
    // Awaited although the stream has ended, so that an error from cancel surfaces in the test and
    // the task doesn't outlive it.
    co_await std::move(cancel);
    co_return out;
}

} // namespace

// TEST_P cases on this class run once for each route; TEST_F cases on MariaDBTest run once.
class MariaDBRoutes : public MariaDBTest, public ::testing::WithParamInterface<Route> {};

INSTANTIATE_TEST_SUITE_P(Routes, MariaDBRoutes,
                         ::testing::Values(Route::tcp, Route::socket, Route::tls),
                         [](const auto& info) {
                             // Makes the test names end in TCP, Socket or TLS, where GoogleTest
                             // would otherwise put an index.
                             return info.param == Route::tcp      ? std::string("TCP")
                                    : info.param == Route::socket ? std::string("Socket")
                                                                  : std::string("TLS");
                         });

TEST_P(MariaDBRoutes, SessionFacts) {
    auto c = open(GetParam());
    const auto info = wait(c->sessionInfo());
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->serverVersionString.endsWith("-MariaDB"))
        << info->serverVersionString.toStdString();
    // 101100 stands for 10.11.0: 10 * 10000 + 11 * 100 + 0.
    EXPECT_GE(info->serverVersion, 101100);
    EXPECT_EQ(info->database, "velto_test");
    EXPECT_EQ(uint32_t(info->backendPID), c->threadID());
    EXPECT_TRUE(c->isMariaDB());
    // Checks both directions: a protocol must be reported over TLS and must be absent on the other
    // two routes.
    EXPECT_EQ(info->tlsProtocol.has_value(), GetParam() == Route::tls);
    if (GetParam() == Route::tls) {
        EXPECT_EQ(scalar(c, "SHOW SESSION STATUS LIKE 'Ssl_version'").has_value(), true);
    }
    EXPECT_TRUE(wait(c->isConnected()));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::idle);
    // Asks the server itself, so the id taken from the greeting is checked against the live
    // session.
    EXPECT_EQ(scalar(c, "SELECT CONNECTION_ID()"), QString::number(c->threadID()));
}

TEST_P(MariaDBRoutes, RowsArriveInBatchesWithTags) {
    auto c = open(GetParam());
    const QString t = table("rows");
    all(c, "CREATE TABLE " + t + " (id INT PRIMARY KEY, name VARCHAR(20))");
    // seq_1_to_1200 comes from MariaDB's SEQUENCE engine and yields the numbers 1 to 1200 without
    // a stored table.
    all(c, "INSERT INTO " + t + " SELECT seq, CONCAT('n', seq) FROM seq_1_to_1200");
    const Collected batched =
        collect(c->queryStream("SELECT * FROM " + t + " ORDER BY id", {}, 500));
    ASSERT_FALSE(batched.error) << batched.error->message.toStdString();
    // 1200 rows in batches of 500 make 500 + 500 + 200. The tag below counts the whole result, not
    // its last batch.
    EXPECT_EQ(batched.batchSizes(), (QList<int64_t>{500, 500, 200}));
    EXPECT_EQ(batched.tags(), QStringList{"SELECT 1200"});
    // A batch size of 0 means no splitting, so all the rows arrive together.
    const Collected whole = collect(c->queryStream("SELECT * FROM " + t, {}, 0));
    EXPECT_EQ(whole.batchSizes(), QList<int64_t>{1200});

    // Five statements in one text, each with its own tag. The DELETE matches 2002 and 2003 but not
    // 2001, hence its count of 2; CREATE and DROP carry no count.
    const Collected tags = collect(c->queryStream(
        "INSERT INTO " + t + " VALUES (2001, 'a'), (2002, 'b'), (2003, 'c'); UPDATE " + t +
            " SET name = name WHERE id = 2001; DELETE FROM " + t +
            " WHERE id > 2001; CREATE TABLE " + t + "_x (a INT); DROP TABLE " + t + "_x",
        {}, 500));
    ASSERT_FALSE(tags.error) << tags.error->message.toStdString();
    // CLIENT_FOUND_ROWS: an UPDATE that changes nothing still counts its matched row.
    EXPECT_EQ(tags.tags(), (QStringList{"INSERT 0 3", "UPDATE 1", "DELETE 2", "CREATE", "DROP"}));
    // An empty result still announces its columns and completes; only the rows event is missing.
    const Collected none = collect(c->queryStream("SELECT * FROM " + t + " WHERE id < 0", {}, 500));
    EXPECT_EQ(none.kinds(), (QStringList{"columns", "completed"}));
    EXPECT_EQ(none.tags(), QStringList{"SELECT 0"});
    all(c, "DROP TABLE " + t);
}

TEST_P(MariaDBRoutes, SyntaxErrorCarriesItsPosition) {
    auto c = open(GetParam());
    const PGError e = failure(c, "SELECT * FORM t");
    EXPECT_EQ(e.kind, Kind::server);
    EXPECT_EQ(e.sqlState, "42000");
    EXPECT_EQ(e.detail, "MariaDB error 1064");
    // Positions count from 1: "SELECT * " takes nine characters, so FORM starts at 10.
    EXPECT_EQ(e.position, 10);
    EXPECT_TRUE(wait(c->isConnected()));
}

TEST_P(MariaDBRoutes, ALoadDataLocalNobodyOfferedDataForSendsNoFile) {
    // The client offers local files for its imports now: a LOAD DATA LOCAL typed by hand makes
    // the server ask for the file it names, and gets no byte of it.
    auto c = open(GetParam());
    const QString t = table("infile");
    all(c, "CREATE TABLE " + t + " (line text)");
    const PGError e = failure(c, "LOAD DATA LOCAL INFILE '/etc/hostname' INTO TABLE " + t);
    EXPECT_EQ(e.message, "The server asked for the local file “/etc/hostname”: LOAD DATA LOCAL "
                         "isn’t supported, and no file was sent.");
    // No rows shows that the transfer ended without data. That this query gets its own answer
    // shows that the exchange was finished properly.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + t), "0");
    EXPECT_TRUE(wait(c->isConnected()));
}

TEST_P(MariaDBRoutes, MultipleResultsAndProcedureCalls) {
    auto c = open(GetParam());
    const Collected two = collect(c->queryStream("SELECT 1; SELECT 2", {}, 500));
    EXPECT_EQ(two.kinds(),
              (QStringList{"columns", "rows", "completed", "columns", "rows", "completed"}));
    EXPECT_EQ(two.tags(), (QStringList{"SELECT 1", "SELECT 1"}));
    const QString p = table("proc");
    all(c, "CREATE PROCEDURE " + p + "() SELECT 42 AS answer");
    const Collected call = collect(c->queryStream("CALL " + p + "()", {}, 500));
    ASSERT_FALSE(call.error);
    // The result set takes the verb; the procedure's own closing OK has none.
    EXPECT_EQ(call.tags(), (QStringList{"SELECT 1", "OK"}));
    // The first result is kept, the second statement fails, and the third leaves no tag because
    // the server stops at the error.
    const Collected failing =
        collect(c->queryStream("SELECT 1; SELECT * FORM t; SELECT 3", {}, 500));
    EXPECT_EQ(failing.tags(), QStringList{"SELECT 1"});
    ASSERT_TRUE(failing.error);
    // The position counts from the start of the whole text: ten characters of "SELECT 1; " plus
    // position 10 inside the second statement.
    EXPECT_EQ(failing.error->position, 20);
    all(c, "DROP PROCEDURE " + p);
    // A correct answer here means that no packet of the failed text was left unread.
    EXPECT_EQ(scalar(c, "SELECT 5"), "5");
}

// The session offered multi-statements for every text: a text the app read as one statement
// ran a second one that a backslash hid from its reading (NO_BACKSLASH_ESCAPES on).
TEST_F(MariaDBTest, MultiStatementsOnlyForATextThatSplitsAlikeHoweverItReads) {
    EXPECT_TRUE(MySQLConnection::splitsAlikeIntoSeveral("select 1; select 2"));
    EXPECT_FALSE(MySQLConnection::splitsAlikeIntoSeveral("select 1"));
    // The semicolon lies inside a string under either reading, so there is one statement.
    EXPECT_FALSE(MySQLConnection::splitsAlikeIntoSeveral("select ';'"));
    // The text sent is select 'a\'; select 'b'. If the backslash escapes the quote, the string
    // runs on past the semicolon; if it doesn't, the string ends there and the semicolon separates
    // two statements. The readings differ, so the answer is false.
    EXPECT_FALSE(MySQLConnection::splitsAlikeIntoSeveral("select 'a\\'; select 'b'"));
    EXPECT_FALSE(MySQLConnection::splitsAlikeIntoSeveral("select \"a\\\"; select \"b\""));
    auto c = open();
    EXPECT_EQ(quoteModes(c->sqlModes()), SQLModes{});
    EXPECT_TRUE(c->sqlModes().mariadb);
    EXPECT_GE(c->sqlModes().serverVersion, 100000) << "the version executable comments read by";
    all(c, "SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES'");
    EXPECT_EQ(quoteModes(c->sqlModes()), (SQLModes{true, false})) << "as the server's status says";
    // In this mode the server ends the string at the backslash and sees a second statement. With
    // multi-statements off, that is a syntax error and neither part runs.
    const PGError e = failure(c, "select 'a\\'; select 'b'");
    EXPECT_EQ(e.detail, "MariaDB error 1064") << "the server found two statements in one";
    // Without escapes this is three statements, with them one unfinished string, so it isn't sent
    // as several and fails as a whole.
    const Collected two = collect(c->queryStream("select 'a\\'; select 'b'; select 1", {}, 500));
    EXPECT_TRUE(two.error) << "nor runs part of them";
    // Assigning sql_mode replaces the whole list, so NO_BACKSLASH_ESCAPES goes off as ANSI_QUOTES
    // comes on.
    all(c, "SET SESSION sql_mode = 'ANSI_QUOTES'");
    EXPECT_EQ(quoteModes(c->sqlModes()), (SQLModes{false, true}));
    EXPECT_EQ(all(c, "select 1; select 2").size(), 2) << "the app's own two statements run";
}

TEST_P(MariaDBRoutes, CancelStopsASleep) {
    auto c = open(GetParam());
    QElapsedTimer timer;
    timer.start();
    const Collected r =
        runTask(collectWhileCancelling(c, c->queryStream("SELECT SLEEP(20)", {}, 500)), 30s);
    // A loaded server sometimes lets an interrupted SLEEP answer 1 (0 when it ran out) instead of
    // failing the statement; either way it stopped.
    if (r.error) {
        EXPECT_EQ(*r.error, PGError(Kind::cancelled, QStringLiteral("Cancelled")));
    } else {
        EXPECT_EQ(r.rows(), QList<QStringList>{{"1"}});
    }
    // Far below the 20 seconds of the SLEEP, so the statement can't simply have run out.
    EXPECT_LT(timer.elapsed(), 10000);
    // Also shows that the cancel didn't carry over to the next statement.
    EXPECT_EQ(scalar(c, "SELECT 'still usable'"), "still usable");
}

TEST_P(MariaDBRoutes, GuardAndSectionStatementOrder) {
    auto c = open(GetParam());
    const QString t = table("guard");
    all(c, "CREATE TABLE " + t + " (a INT PRIMARY KEY)");
    // Reads a counter of this session. The first query only finds out whether the variable exists,
    // and the second takes its value from column 1, as column 0 holds the name. A missing variable
    // gives -1.
    auto count = [&](const char* what) {
        return scalar(c, QStringLiteral("SHOW SESSION STATUS LIKE '%1'").arg(what)).has_value()
                   ? wait(c->query(QStringLiteral("SHOW SESSION STATUS LIKE '%1'").arg(what)))
                         .chunks.first()
                         ->value(0, 1)
                         ->toInt()
                   : -1;
    };
    // Outside a transaction nothing is added.
    const int before = count("Com_savepoint");
    waitVoid(
        c->performExclusively([t](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
            co_await held->queryAll("INSERT INTO " + t + " VALUES (1)");
        }));
    EXPECT_EQ(count("Com_savepoint"), before);
    // Inside one: SAVEPOINT, the body, ROLLBACK TO and RELEASE when the body fails.
    all(c, "BEGIN");
    all(c, "INSERT INTO " + t + " VALUES (2)");
    // The baselines are taken after BEGIN and the first INSERT, so the differences below come from
    // the guarded body alone.
    const int savepoints = count("Com_savepoint");
    const int rollbacks = count("Com_rollback_to_savepoint");
    const int releases = count("Com_release_savepoint");
    // The second INSERT of 3 breaks the primary key. The error has to reach the caller after the
    // guard has undone the first 3.
    EXPECT_THROW(waitVoid(c->performExclusively(
                     [t](std::shared_ptr<DatabaseConnection> held) -> QCoro::Task<void> {
                         co_await held->queryAll("INSERT INTO " + t + " VALUES (3)");
                         co_await held->queryAll("INSERT INTO " + t + " VALUES (3)");
                     })),
                 PGError);
    EXPECT_EQ(count("Com_savepoint"), savepoints + 1);
    EXPECT_EQ(count("Com_rollback_to_savepoint"), rollbacks + 1);
    EXPECT_EQ(count("Com_release_savepoint"), releases + 1);
    // Only the body's work was rolled back; the caller's transaction is still open and can be
    // committed.
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::inTransaction);
    all(c, "COMMIT");
    // 1 was stored before the transaction and 2 inside it; 3 went with the savepoint.
    EXPECT_EQ(scalar(c, "SELECT GROUP_CONCAT(a ORDER BY a) FROM " + t), "1,2");
    all(c, "DROP TABLE " + t);
}

TEST_P(MariaDBRoutes, ASectionHoldsTheConnectionUntilItEnds) {
    auto c = open(GetParam());
    QStringList log;
    runTask(sectionAndOutsider(c, &log), 30s);
    // "other" comes last although its query was asked for during the section. "nested" comes
    // before it, so a nested section doesn't queue behind waiting callers; if it did, the holder
    // would wait for itself.
    EXPECT_EQ(log, (QStringList{"0", "1", "2", "nested", "other"}));
}

TEST_P(MariaDBRoutes, ReadOnlyOnAndOff) {
    auto c = open(GetParam());
    const QString t = table("ro");
    all(c, "CREATE TABLE " + t + " (a INT)");
    waitVoid(c->setReadOnly(true));
    EXPECT_TRUE(wait(c->isReadOnly()));
    const PGError refused = failure(c, "INSERT INTO " + t + " VALUES (1)");
    EXPECT_EQ(refused.kind, Kind::server);
    EXPECT_EQ(refused.detail, "MariaDB error 1792");
    // The refused INSERT stored nothing, and reading still works in read-only mode.
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM " + t), "0");
    waitVoid(c->setReadOnly(false));
    EXPECT_FALSE(wait(c->isReadOnly()));
    all(c, "INSERT INTO " + t + " VALUES (1)");
    all(c, "DROP TABLE " + t);
}

TEST_F(MariaDBTest, ReadOnlyIsRefusedEitherWayInsideATransaction) {
    // SET SESSION TRANSACTION waits for the next transaction, so "on" here would claim a
    // lock that the open transaction doesn't have.
    auto c = open();
    all(c, "BEGIN");
    // Switching off is tried too, since it would also take effect only after the open transaction.
    for (bool on : {true, false}) {
        SCOPED_TRACE(on);
        try {
            waitVoid(c->setReadOnly(on));
            ADD_FAILURE() << "switched inside a transaction";
        } catch (const PGError& e) {
            EXPECT_EQ(e,
                      PGError(Kind::unsupported,
                              QStringLiteral("Commit or roll back the open transaction first.")));
        }
    }
    // The refused calls changed nothing. The same call succeeds once the transaction has ended, so
    // the refusal depends on the transaction and not on the session.
    EXPECT_FALSE(wait(c->isReadOnly()));
    all(c, "ROLLBACK");
    waitVoid(c->setReadOnly(true));
    EXPECT_TRUE(wait(c->isReadOnly()));
}

TEST_F(MariaDBTest, TransactionStateFollowsTheServer) {
    auto c = open();
    QList<TransactionState> seen;
    waitVoid(c->setTransactionHandler([&seen](TransactionState s) { seen.push_back(s); }));
    all(c, "SELECT 1");
    // A statement that leaves the transaction state as it was isn't reported.
    EXPECT_TRUE(seen.isEmpty());
    all(c, "BEGIN");
    all(c, "COMMIT");
    all(c, "SELECT 1");
    // Four statements, two reports: BEGIN and COMMIT change the state, the two SELECTs don't.
    // ASSERT is used because the next lines index the list.
    ASSERT_EQ(seen.size(), 2);
    EXPECT_EQ(seen[0], (TransactionState{PGTransactionStatus::inTransaction, 0, 1}));
    EXPECT_EQ(seen[1], (TransactionState{PGTransactionStatus::idle, 1, 2}));
}

TEST_F(MariaDBTest, StoppedStreamIsDrainedThenKilled) {
    auto c = open();
    QElapsedTimer timer;
    timer.start();
    // Enough rows that reading them all would take far longer than the kill.
    auto stream = c->queryStream(
        "SELECT a.seq, REPEAT('x', 200) FROM seq_1_to_100000 a, seq_1_to_1000 b", {}, 500);
    // The join yields 100,000 * 1,000 = 100 million rows, and the stream is stopped after its
    // first batch.
    EXPECT_TRUE(runTask(stopAfterFirstRows(std::move(stream)), 30s));
    // Can be answered only when the remains of the stopped result are out of the way.
    EXPECT_EQ(scalar(c, "SELECT 'after'"), "after");
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST_F(MariaDBTest, StopEndsAReadThatWaitsForTheServer) {
    auto c = open();
    QElapsedTimer timer;
    timer.start();
    // No row arrives within the 200 ms, so the stop has to end a read that is blocked, unlike the
    // test above, where it falls between batches.
    runTask(readThenStop(c->queryStream("SELECT SLEEP(30)", {}, 500), 200ms), 30s);
    EXPECT_EQ(scalar(c, "SELECT 'after'"), "after");
    EXPECT_LT(timer.elapsed(), 10000);
}

TEST_F(MariaDBTest, StopAsAStatementEndsNeverCancelsTheNextOne) {
    // The kill read which run was current later, on a pool thread, and hit the next one.
    auto c = open();
    // The first statement is stopped as it completes, and the second sleeps for 20 ms so that a
    // late kill would have something to hit. The race depends on timing, hence 100 rounds, at
    // least 2 seconds in all.
    const StopRaceOutcome outcome =
        runTask(stopOnFirstCompletion(c, QStringLiteral("SELECT 1"),
                                      QStringLiteral("SELECT SLEEP(0.02)"), 100),
                120s, "stop race");
    EXPECT_EQ(outcome.rounds, 100);
    EXPECT_TRUE(outcome.secondFailures.isEmpty())
        << outcome.secondFailures.join(u'\n').toStdString();
    EXPECT_EQ(scalar(c, "SELECT 'still usable'"), "still usable");
}

TEST_F(MariaDBTest, AStoppedStatementThatEndsWellEndsCancelled) {
    // An interrupted DO SLEEP answers OK: the run showed "0 rows" instead of "Cancelled".
    auto c = open();
    // DO returns no rows and, as noted above, an OK, so the reply alone can't show that the
    // statement was cut short. The cancelled error has to come from the client's own record of the
    // cancel.
    const Collected r =
        runTask(collectWhileCancelling(c, c->queryStream("DO SLEEP(20)", {}, 500)), 30s);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, PGError(Kind::cancelled, QStringLiteral("Cancelled")));
    EXPECT_EQ(scalar(c, "SELECT 'still usable'"), "still usable");
}

TEST_F(MariaDBTest, CancelWithNothingRunningDoesNothing) {
    auto c = open();
    // A cancel that finds nothing to stop must not be remembered and end the next statement
    // instead.
    waitVoid(c->cancel());
    EXPECT_EQ(scalar(c, "SELECT 1"), "1");
}

TEST_F(MariaDBTest, ParametersAreDataWhateverTheCharacterSet) {
    auto c = open();
    // Mixes a quote, a comment start, a backslash and characters outside ASCII. Getting it back
    // unchanged proves that the server read it as a value and not as SQL.
    const QString hostile = QString::fromUtf8("\xC2\xBF' OR 1=1 -- \\' \xE2\x82\xAC");
    EXPECT_EQ(scalar(c, "SELECT $1", QList<std::optional<QString>>{hostile}), hostile);
    EXPECT_EQ(scalar(c, "SELECT CONCAT($1, '-', $2)",
                     QList<std::optional<QString>>{QStringLiteral("a"), QStringLiteral("b")}),
              "a-b");
    // nullopt has to arrive as SQL NULL and not as an empty string, for which IS NULL would give
    // 0.
    EXPECT_EQ(scalar(c, "SELECT $1 IS NULL", QList<std::optional<QString>>{std::nullopt}), "1");
    // The parameter is text; the server turns "41" into a number for the addition.
    EXPECT_EQ(scalar(c, "SELECT $1 + 1", QList<std::optional<QString>>{QStringLiteral("41")}),
              "42");
    // A tab that switched to gbk: 0xBF 0x5C would be one character there and eat a
    // backslash escape; hex literals have neither.
    all(c, "SET NAMES gbk");
    const QString gbkBait = QString::fromUtf8("\xE5\xBF\x27 OR 1=1 -- ");
    // One row is enough here: it shows that the text was parsed as a single comparison, whatever
    // its outcome.
    EXPECT_EQ(wait(c->query("SELECT $1 = 'x'", QList<std::optional<QString>>{gbkBait})).rowCount,
              1);
    // fromUtf8 puts U+FFFD in place of bytes that aren't valid UTF-8, so the expected hex is built
    // from the QString and not from the literal above.
    EXPECT_EQ(
        scalar(c, "SELECT HEX(CONVERT($1 USING utf8mb4))", QList<std::optional<QString>>{gbkBait}),
        QString::fromLatin1(gbkBait.toUtf8().toHex().toUpper()));
    const PGError missing =
        failure(c, "SELECT $2", QList<std::optional<QString>>{QStringLiteral("1")});
    EXPECT_EQ(missing, PGError(Kind::server, QStringLiteral("There is no parameter $2")));
}

TEST_F(MariaDBTest, ColumnTypesAndTables) {
    auto c = open();
    const QString t = table("Types");
    all(c, "CREATE TABLE " + t +
               " (i INT, u INT UNSIGNED, s SMALLINT UNSIGNED, b BIGINT UNSIGNED, d DECIMAL(5,2), "
               "v VARCHAR(10), vb VARBINARY(4), bt BIT(3), dt DATETIME, j JSON, y YEAR)");
    // The values sit at the edges: 65535 and 18446744073709551615 are the largest of their
    // unsigned types, and 4000000000 doesn't fit a signed 32-bit integer.
    all(c, "INSERT INTO " + t +
               " VALUES (-1, 4000000000, 65535, 18446744073709551615, 1.5, 'é', X'DEAD', b'101', "
               "'2024-01-02 03:04:05', '{\"a\":1}', 2024)");
    const uint32_t oid = MySQLNames::tableOID("velto_test", t);
    // Only i and v get numbers, so the checks below cover a known column as well as an unknown
    // one.
    waitVoid(c->setColumnNumbers({{oid, {{"i", 1}, {"v", 6}}}}));
    const PGStatementResult r = wait(c->query("SELECT *, i + 1 AS e FROM " + t));
    // PostgreSQL ids: 23 int4, 20 int8, 1700 numeric, 25 text, 17 bytea, 1114 timestamp. The JSON
    // column gives 25 because MariaDB stores JSON as long text, and i + 1 gives 20 because the
    // server widens the sum.
    const QList<uint32_t> types = {23, 20, 23, 1700, 1700, 25, 17, 20, 1114, 25, 23, 20};
    ASSERT_EQ(r.columns.size(), types.size());
    for (int k = 0; k < types.size(); ++k) {
        SCOPED_TRACE(r.columns[k].name.toStdString());
        EXPECT_EQ(r.columns[k].typeOID, types[k]);
    }
    EXPECT_EQ(r.columns[0].tableOID, oid);
    EXPECT_EQ(r.columns[0].tableColumn, 1);
    EXPECT_EQ(r.columns[5].tableColumn, 6);
    EXPECT_FALSE(r.columns[1].tableColumn);
    // An expression belongs to no table, which is reported as 0.
    EXPECT_EQ(r.columns[11].tableOID, 0u);
    // DECIMAL(5,2) pads 1.5 to 1.50, bytes are shown as \x and hex digits, the bits 101 read as 5,
    // and -1 + 1 gives 0.
    const QStringList cells = {"-1",
                               "4000000000",
                               "65535",
                               "18446744073709551615",
                               "1.50",
                               QString::fromUtf8("é"),
                               "\\xdead",
                               "5",
                               "2024-01-02 03:04:05",
                               "{\"a\":1}",
                               "2024",
                               "0"};
    for (int k = 0; k < cells.size(); ++k) {
        EXPECT_EQ(r.chunks.first()->value(0, k), cells[k]) << k;
    }
    all(c, "DROP TABLE " + t);
}

TEST_F(MariaDBTest, LostConnectionIsReportedOnce) {
    auto c = open();
    // A second session does the killing, so the first learns of it only when it next uses its
    // connection.
    auto killer = open(Route::tcp, QStringLiteral("killer"));
    int lost = 0;
    waitVoid(c->setLostConnectionHandler([&lost] { ++lost; }));
    all(killer, "KILL " + QString::number(c->threadID()));
    const PGError e = failure(c, "SELECT 1");
    EXPECT_EQ(e.kind, Kind::connectionLost);
    EXPECT_EQ(lost, 1);
    EXPECT_FALSE(wait(c->isConnected()));
    EXPECT_EQ(wait(c->transactionStatus()), PGTransactionStatus::unknown);
    // The second failure has the plain not-connected error, and the handler isn't called again:
    // the count below stays at 1.
    EXPECT_EQ(failure(c, "SELECT 1"),
              PGError(Kind::connectionLost, QStringLiteral("Not connected")));
    EXPECT_EQ(lost, 1);
}

TEST_F(MariaDBTest, OpenFailuresInVeltosWords) {
    // Each case starts from a working configuration and changes one thing, so the failure can have
    // only that cause.
    MySQLConfig wrong = *serverConfig(Route::tcp);
    wrong.password = QStringLiteral("not the password");
    const PGError denied = openError(wrong);
    EXPECT_EQ(denied.kind, Kind::connectionFailed);
    // SQLSTATE 28000 is the standard code for a refused authorisation.
    EXPECT_EQ(denied.sqlState, "28000");
    EXPECT_TRUE(denied.message.startsWith("Access denied")) << denied.message.toStdString();

    MySQLConfig misnamed = *serverConfig(Route::tls);
    misnamed.host = QStringLiteral("127.0.0.2");
    // The socket goes to the address, where the server listens, while the certificate is checked
    // against host, which it doesn't name.
    misnamed.address = QStringLiteral("127.0.0.1");
    const PGError mismatch = openError(misnamed);
    EXPECT_EQ(mismatch.kind, Kind::connectionFailed);
    EXPECT_EQ(mismatch.message,
              "The server’s certificate couldn’t be verified: IP address mismatch");

    MySQLConfig noDatabase = *serverConfig(Route::tcp);
    noDatabase.database = QString();
    auto c = openWith(noDatabase);
    EXPECT_EQ(wait(c->sessionInfo())->database, "");
    // DATABASE() is NULL while no database is selected, so scalar returns nothing.
    EXPECT_FALSE(scalar(c, "SELECT DATABASE()"));
}

TEST_F(MariaDBTest, StatementTimeOutOfTheSession) {
    // What the session set-up sends on MariaDB, where max_execution_time is unknown.
    auto c = open();
    const PGError unknown = failure(c, "SET SESSION max_execution_time = 200");
    EXPECT_EQ(unknown.detail, "MariaDB error 1193");
    // max_statement_time is in seconds, so 0.2 means 200 ms; MySQL's max_execution_time above
    // counts milliseconds.
    all(c, "SET SESSION max_statement_time = 0.2");
    // Two rows of SLEEP(5) would take 10 seconds, far past the limit.
    const PGError e = failure(c, "SELECT SLEEP(5) FROM seq_1_to_2");
    EXPECT_EQ(e.kind, Kind::server);
    EXPECT_EQ(e.detail, "MariaDB error 1969");
    EXPECT_EQ(scalar(c, "SELECT 1"), "1");
}

TEST_F(MariaDBTest, TextsGoOutInTheCharacterSetAStatementSet) {
    // A dump's SET NAMES latin1 was run while the app kept sending UTF-8: "é" reached the
    // server as two latin1 characters, and replies came back in latin1.
    auto c = open();
    // Four ways to change how the server reads its input. The second looks like a comment, but the
    // server executes what stands inside it.
    const char* const settings[] = {"SET NAMES latin1", "/*!40101 SET NAMES latin1 */",
                                    "SET CHARACTER SET latin1",
                                    "SET character_set_client = latin1"};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting);
        all(c, QString::fromLatin1(setting));
        // Converting on the server shows which characters it understood: é is C3 A9 and € is E2 82
        // AC in UTF-8. The server's latin1 is really cp1252, so it has a byte for € too.
        EXPECT_EQ(scalar(c, QStringLiteral("SELECT HEX(CONVERT('é€' USING utf8mb4))")),
                  "C3A9E282AC");
        // Checks the way back: the reply has to be decoded properly while the session is set to
        // latin1.
        EXPECT_EQ(scalar(c, QStringLiteral("SELECT CONVERT('é€' USING utf8mb4)")),
                  QStringLiteral("é€"));
        // What latin1 has no byte for isn't sent.
        EXPECT_EQ(failure(c, QStringLiteral("SELECT '😀'")).kind, Kind::unsupported);
        // Resets the session before the next setting and shows that the four-byte character
        // refused above, F0 9F 98 80, can be sent again.
        all(c, QStringLiteral("SET NAMES utf8mb4"));
        EXPECT_EQ(scalar(c, QStringLiteral("SELECT HEX(CONVERT('é€😀' USING utf8mb4))")),
                  "C3A9E282ACF09F9880");
    }
    // One the app can't write: the session reads utf8mb4 again.
    all(c, QStringLiteral("SET NAMES gbk"));
    // The statement itself succeeds, but the character set doesn't stay: a text sent in UTF-8
    // would be misread as gbk.
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT @@character_set_client")), "utf8mb4");
    EXPECT_EQ(scalar(c, QStringLiteral("SELECT HEX(CONVERT('é' USING utf8mb4))")), "C3A9");
}
