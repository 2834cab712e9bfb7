// The MySQL monitor against the local MariaDB: a row lock wait between two connections,
// its pairs and locks, table statistics, digest statistics with the performance schema
// on, KILL QUERY, and an account without the PROCESS privilege.

#include "VeltoCore/monitor/MySQLMonitor.h"

#include "MySQLClient/MySQLConnection.h"
#include "VeltoCore/connections/MySQLSettings.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/tests/SessionTestSupport.h"

#include <QCoroFuture>
#include <QElapsedTimer>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

// Gives nothing unless host, port, user and database are all set. The password is not among them:
// pgConfigOf reads it separately and passes on whatever it finds, even nothing.
std::optional<ConnectionProfile> mariadbProfile() {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    const auto port = env("VELTO_TEST_MARIADB_PORT");
    const auto user = env("VELTO_TEST_MARIADB_USER");
    const auto database = env("VELTO_TEST_MARIADB_DATABASE");
    if (!host || !port || !user || !database) {
        return std::nullopt;
    }
    ConnectionProfile profile;
    profile.id = QUuid::createUuid();
    profile.name = QStringLiteral("MariaDB monitor test");
    profile.setEngine(DatabaseEngine::mysql);
    profile.host = *host;
    profile.port = port->toInt();
    profile.user = *user;
    profile.database = *database;
    profile.sslMode = PGConnectionConfig::SSLMode::disable;
    return profile;
}

// The MySQL profile first takes the shape of a PGConnectionConfig. mysqlConfig turns that into
// client settings for plain connections, while DatabaseSession::create takes it as it is.
PGConnectionConfig pgConfigOf(const ConnectionProfile& profile) {
    return profile.pgConfig(env("VELTO_TEST_MARIADB_PASSWORD"), std::nullopt);
}

std::optional<MySQLConfig> mariadbConfig() {
    if (auto profile = mariadbProfile()) {
        return mysqlConfig(pgConfigOf(*profile));
    }
    return std::nullopt;
}

// A macro and not a function, because FAIL and GTEST_SKIP return from the function they stand in,
// which has to be the test body. A missing server fails the test in CI, so a run there cannot pass
// by skipping, and skips it elsewhere. After it, the named variable holds a filled MySQLConfig.
#define VELTO_REQUIRE_MARIADB(var)                                                                 \
    auto var##_maybe = mariadbConfig();                                                            \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_MARIADB_* is not set: the test server did not start";            \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_MARIADB_* is not set; run scripts/test-servers start";         \
    }                                                                                              \
    MySQLConfig var = *var##_maybe;

// Takes the connection and the text by value, so the coroutine's own frame keeps both alive while
// the query is pending.
QCoro::Task<PGStatementResult> runOn(std::shared_ptr<DatabaseConnection> connection, QString sql) {
    co_return co_await connection->query(sql);
}

MonitorRunner runnerOver(std::shared_ptr<DatabaseConnection> connection) {
    // The lambda only forwards and is no coroutine itself. Captures of a coroutine lambda live in
    // the lambda object, so a query still pending after the runner was destroyed would use a dead
    // connection pointer.
    return [connection](QString sql) { return runOn(connection, std::move(sql)); };
}

std::shared_ptr<DatabaseConnection> open(const MySQLConfig& config, const char* label) {
    return await(MySQLConnection::open(config, label), label);
}

// MariaDB refreshes its INNODB_TRX and lock-wait tables only after 100 ms without a
// read, so a poll faster than that keeps reading the first, empty, answer.
bool pollUntil(const std::function<bool()>& done) {
    // A timer that was never started is not valid, so the first read happens at once. Later reads
    // start at least 250 ms apart; the calls in between return false without touching the server.
    QElapsedTimer pace;
    return spinUntil(
        [&] {
            if (pace.isValid() && pace.elapsed() < 250) {
                return false;
            }
            // Restarted before the read, so the gap is counted from the start of one read to the
            // start of the next.
            pace.start();
            return done();
        },
        10s);
}

// The server's own id for the connection, the same number that the process list shows and KILL
// takes. That lets a test find its connections among others on the server.
int32_t connectionID(const std::shared_ptr<DatabaseConnection>& c) {
    return firstCell(await(c->query("SELECT CONNECTION_ID()")))->toInt();
}

} // namespace

TEST(MariaDBMonitorLive, RowLockWaitLocksTablesAndKillQuery) {
    VELTO_REQUIRE_MARIADB(config);
    // Three connections are needed: the holder keeps a transaction open, the waiter is stuck
    // inside its statement and can run nothing else, and the monitor reads about both.
    auto monitor = open(config, "monitor-reader");
    auto holder = open(config, "monitor-holder");
    auto waiter = open(config, "monitor-waiter");
    const int32_t holderID = connectionID(holder), waiterID = connectionID(waiter);
    // Lower case, so the name compares equal in the monitor's rows whether or not the server folds
    // table names.
    const QString table = uniqueName("monitor_rows").toLower();
    await(holder->queryAll(QString("CREATE TABLE %1 (id INT PRIMARY KEY, n INT) ENGINE=InnoDB; "
                                   "INSERT INTO %1 VALUES (1, 0)")
                               .arg(table)),
          "create");
    // The transaction is left open on purpose. It keeps the lock on row 1 until the ROLLBACK near
    // the end.
    await(holder->queryAll(QString("BEGIN; UPDATE %1 SET n = 1 WHERE id = 1").arg(table)), "hold");
    // The waiter must still be waiting through two polls of up to 10 seconds each. 30 seconds
    // covers them and still ends the wait if nobody kills it.
    await(waiter->queryAll("SET SESSION innodb_lock_wait_timeout = 30"), "timeout");
    // Not awaited here: it cannot finish while the holder has the row. It is collected after KILL
    // QUERY below.
    auto waiting = waiter->query(QString("UPDATE %1 SET n = 2 WHERE id = 1").arg(table));

    // The waiter shows as running before the server's lock-wait tables list it, and those
    // tables can still hold an earlier test's waits; so the polls wait for this test's
    // wait and look its rows up by connection.
    const MySQLMonitor mariaDB(true);
    // The reads share this object and turn a flag off when the server denies them something. It
    // must still equal a fresh Access after the first poll, which shows that no fallback was used.
    MySQLMonitor::Access access;
    QList<BackendActivity> rows;
    // Looks the row up anew on each call, because a poll replaces the whole list and pointers into
    // the old one die with it.
    const auto row = [&](int32_t id) {
        const auto it = std::find_if(rows.begin(), rows.end(),
                                     [&](const BackendActivity& r) { return r.pid == id; });
        return it == rows.end() ? nullptr : &*it;
    };
    ASSERT_TRUE(pollUntil([&] {
        rows = runTask(mariaDB.sessions(access, runnerOver(monitor))).rows;
        // Both conditions are needed: the process list can show the waiter before the lock-wait
        // tables give it a blocker.
        return row(waiterID) && !row(waiterID)->blockedBy.isEmpty();
    }));
    EXPECT_EQ(access, MySQLMonitor::Access{});
    EXPECT_TRUE(rows[0].isBlocked()); // blocked sessions come first
    EXPECT_EQ(row(waiterID)->blockedBy, QList<int32_t>{holderID});
    EXPECT_EQ(row(waiterID)->state, "active");
    EXPECT_TRUE(row(waiterID)->queryDuration);
    const BackendActivity* holderRow = row(holderID);
    ASSERT_TRUE(holderRow);
    // The holder has finished its UPDATE and runs nothing, but its transaction is still open.
    EXPECT_EQ(holderRow->state, "idle in transaction");
    EXPECT_TRUE(holderRow->transactionDuration);
    EXPECT_EQ(holderRow->backendType, "client backend");

    QList<LockInfo> locks;
    // Finds the first lock of the waiter. Waits sort before granted locks, so this is the one it
    // is waiting for, even if it also holds others.
    const auto lock = [&]() -> const LockInfo* {
        const auto it = std::find_if(locks.begin(), locks.end(),
                                     [&](const LockInfo& l) { return l.pid == waiterID; });
        return it == locks.end() ? nullptr : &*it;
    };
    // The lock list is a separate read from the sessions above, so finding the pair there does not
    // mean the lock is listed yet.
    ASSERT_TRUE(pollUntil([&] {
        locks = runTask(mariaDB.locks(access, runnerOver(monitor)));
        return lock() != nullptr;
    }));
    EXPECT_FALSE(locks[0].granted); // waits come first
    EXPECT_FALSE(lock()->granted);
    EXPECT_EQ(lock()->lockType, "record");
    // A record lock's target names the index as well; the summary from lockWait further down gives
    // the table alone.
    EXPECT_EQ(lock()->target, config.database.value_or("") + "." + table + " · PRIMARY");
    EXPECT_EQ(lock()->blockedBy, QList<int32_t>{holderID});

    const std::optional<LockWait> wait = runTask(mariaDB.lockWait(waiterID, runnerOver(monitor)));
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->target, config.database.value_or("") + "." + table);
    ASSERT_EQ(wait->blockers.size(), 1);
    EXPECT_EQ(wait->blockers[0].pid, holderID);

    const QList<TableStats> tables = runTask(mariaDB.tableStats(access, runnerOver(monitor)));
    EXPECT_TRUE(access.tableIO);
    // The server may hold other tables, so the row is looked up by name. The assertion after it
    // stops the test before the end iterator could be dereferenced.
    const auto stats = std::find_if(tables.begin(), tables.end(),
                                    [&](const TableStats& t) { return t.name == table; });
    ASSERT_NE(stats, tables.end());
    EXPECT_TRUE(stats->totalBytes);
    EXPECT_TRUE(stats->countsRows);

    // With false the statement is KILL QUERY, which ends the waiter's UPDATE but keeps its
    // connection. Awaiting the UPDATE before this would block until the lock wait timed out.
    await(monitor->query(MySQLMonitor::killStatement(waiterID, false)), "kill query");
    EXPECT_THROW(await(std::move(waiting), "waiting"), PGError);
    await(holder->queryAll("ROLLBACK"), "rollback");
    await(holder->queryAll(QString("DROP TABLE %1").arg(table)), "drop");
}

TEST(MariaDBMonitorLive, DigestStatistics) {
    VELTO_REQUIRE_MARIADB(config);
    auto monitor = open(config, "monitor-digests");
    const ServerStats::StatementsAvailability availability = MySQLMonitor::availability(
        await(monitor->query(MySQLMonitor::performanceSchemaQuery()), "probe"));
    ASSERT_EQ(availability,
              ServerStats::StatementsAvailability(ServerStats::Installed{"performance_schema"}));
    // Makes sure that at least one statement has been counted. The test does not look for this
    // text, since the list is cut at 200 by number of calls and a statement run once may not make
    // it.
    await(monitor->query("SELECT 42 AS monitor_digest"), "probe statement");
    const QList<StatementStats> rows = MySQLMonitor::statementRows(await(
        monitor->query(MySQLMonitor::statementsQuery(ServerStats::StatementOrder::calls, 200)),
        "digests"));
    ASSERT_FALSE(rows.isEmpty());
    // Descending order; neighbours with equal counts pass too.
    EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                               [](const auto& a, const auto& b) { return a.calls > b.calls; }));
    EXPECT_TRUE(rows[0].rowsExamined);
}

TEST(MariaDBMonitorLive, AccountWithoutProcessSeesOnlyItself) {
    VELTO_REQUIRE_MARIADB(config);
    auto admin = open(config, "monitor-admin");
    // 32 characters is MySQL's limit for a user name.
    const QString user = uniqueName("monitor_np").toLower().left(32);
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    // Both values are filled in by one arg() call. The lone % of the host part is followed by a
    // quote and not a digit, so it is no place marker and stays in the SQL. The password is plain
    // hexadecimal and needs no escaping.
    await(admin->queryAll(QString("CREATE USER '%1'@'%' IDENTIFIED BY '%2'").arg(user, password)),
          "create user");
    MySQLConfig limited = config;
    limited.user = user;
    limited.password = password;
    // The new account has been granted nothing, so naming a default database would make the
    // connection fail.
    limited.database = std::nullopt;
    auto monitor = open(limited, "monitor-limited");
    // The monitor leaves its own connection out of the list, so a second one of the same account
    // is needed for a row to appear.
    auto other = open(limited, "monitor-limited-other");
    MySQLMonitor::Access access;
    const QList<BackendActivity> rows =
        runTask(MySQLMonitor(true).sessions(access, runnerOver(monitor))).rows;
    // The read with transactions was denied and the plain process list took its place, which is
    // why the rows below have no transaction time.
    EXPECT_FALSE(access.transactions);
    ASSERT_EQ(rows.size(), 1) << "only the account's other connection";
    EXPECT_EQ(rows[0].pid, connectionID(other));
    EXPECT_EQ(rows[0].state, "idle");
    for (const BackendActivity& row : rows) {
        EXPECT_EQ(row.user, user);
        EXPECT_FALSE(row.transactionDuration);
    }
    // Dropping an account does not end its open connections, so they are closed first.
    await(monitor->close());
    await(other->close());
    await(admin->queryAll(QString("DROP USER '%1'@'%'").arg(user)), "drop user");
}

// The lock wait of a session's primary reads MySQL's pairs for that connection.
TEST(MariaDBMonitorLive, SessionLockWaitOfThePrimary) {
    VELTO_REQUIRE_MARIADB(config);
    // The macro above has already left the test if a variable is missing, so the optional holds a
    // value here.
    const ConnectionProfile profile = *mariadbProfile();
    auto session = DatabaseSession::create(profile, pgConfigOf(profile));
    runTask(session->connect(), 60s, "connect");
    ASSERT_TRUE(session->info());
    ASSERT_TRUE(session->isMariaDB());
    // With nothing waiting the answer is empty. This also shows that a wait found later comes from
    // the DELETE below.
    EXPECT_EQ(runTask(primaryLockWait(session)), std::nullopt);
    auto holder = open(config, "monitor-session-holder");
    const int32_t holderID = connectionID(holder);
    const QString table = uniqueName("monitor_wait").toLower();
    await(holder->queryAll(QString("CREATE TABLE %1 (id INT PRIMARY KEY) ENGINE=InnoDB; "
                                   "INSERT INTO %1 VALUES (1)")
                               .arg(table)),
          "create");
    await(holder->queryAll(QString("BEGIN; DELETE FROM %1 WHERE id = 1").arg(table)), "hold");
    // Occupies the session's primary connection until the holder lets go, so the lock wait has to
    // be read over some other connection.
    auto waiting =
        session->queryOnPrimary(QString("DELETE FROM %1 WHERE id = 1").arg(table), std::nullopt);
    std::optional<LockWait> wait;
    ASSERT_TRUE(pollUntil([&] {
        wait = runTask(primaryLockWait(session));
        return wait.has_value();
    }));
    EXPECT_EQ(wait->target, config.database.value_or("") + "." + table);
    ASSERT_EQ(wait->blockers.size(), 1);
    EXPECT_EQ(wait->blockers[0].pid, holderID);
    EXPECT_EQ(wait->blockers[0].state, "idle in transaction");
    // Must come before the next await: it releases the row, and the waiting DELETE then finishes
    // normally instead of being killed as in the first test.
    await(holder->queryAll("ROLLBACK"), "rollback");
    runTask(std::move(waiting));
    await(holder->queryAll(QString("DROP TABLE %1").arg(table)), "drop");
    session->disconnect();
}
