// The connection tester against the local servers: each engine's report, the engine's own
// words for a wrong password, the same through the local sshd, and the failures the
// tester explains itself.

#include "VeltoCore/connectiontest/ConnectionTester.h"
#include "VeltoCore/connectiontest/tests/TesterServers.h"

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "RedisClient/RedisConnection.h"
#include "SQLiteClient/SQLiteConnection.h"
#include "VeltoCore/connections/MySQLSettings.h"
#include "VeltoCore/session/RedisSessionRow.h"
#include "VeltoCore/ssh/SSHTunnel.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

using Answer = ConnectionTester::Answer;
using Report = ConnectionTester::Report;

// No default CA file is passed, and without `ask` ssh has no way to put a question.
Answer runTest(const ConnectionProfile& profile, const std::optional<QString>& password,
               ConnectionTester::Ask ask = std::nullopt) {
    return runTask(ConnectionTester::test(profile, password, std::nullopt, std::move(ask)), 120s,
                   "connection test");
}

// An unexpected success is recorded as a non-fatal failure and a default PGError is returned, so
// the caller's later checks still run, against that empty error.
PGError failureOf(const Answer& answer) {
    if (const auto* report = std::get_if<Report>(&answer)) {
        ADD_FAILURE() << "the test succeeded with server "
                      << report->info.serverVersionString.toStdString();
        return PGError();
    }
    return std::get<PGError>(answer);
}

// The message the engine's client gives for the same settings, opened directly.
template <typename T>
QString directFailure(QFuture<T> opening) {
    try {
        // The future is passed as a parameter, not captured: parameters are moved into the
        // coroutine's frame, while captures would die with the temporary lambda before the
        // coroutine ended.
        auto connection = runTask(
            [](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(std::move(opening)), 60s,
            "direct open");
        (void)connection;
    } catch (const PGError& error) {
        // Only a PGError counts as the engine's answer; any other exception leaves this function
        // and fails the test.
        return error.message;
    }
    // Returned as text so that the caller's comparison fails with a readable value.
    return QStringLiteral("(the direct open succeeded)");
}

// One engine under test. `server` is called afresh by each test, so a test may change the profile
// it gets without touching another's.
struct EngineRow {
    const char* name;
    std::function<std::optional<TesterServer>()> server;
    /// Opens the engine directly with the profile's settings and gives its failure.
    std::function<QString(const ConnectionProfile&, const QString& password)> direct;
};

// Each direct open starts from the same pgConfig() call, which the MySQL and Redis rows then
// convert, so both sides of a message comparison use the same profile and password.
const EngineRow kServers[] = {
    {"PostgreSQL", postgresTarget,
     [](const ConnectionProfile& p, const QString& password) {
         return directFailure(
             PGConnection::connect(p.pgConfig(password, std::nullopt), 15s, "direct"));
     }},
    {"MariaDB", mariadbTarget,
     [](const ConnectionProfile& p, const QString& password) {
         return directFailure(
             MySQLConnection::open(mysqlConfig(p.pgConfig(password, std::nullopt)), "direct"));
     }},
    {"Redis", redisTarget,
     [](const ConnectionProfile& p, const QString& password) {
         return directFailure(
             RedisConnection::open(redisConfig(p.pgConfig(password, std::nullopt)), "direct"));
     }},
};

// A row whose server is missing fails in CI and is passed over elsewhere.
std::optional<TesterServer> serverOf(const EngineRow& row) {
    auto server = row.server();
    if (!server) {
        if (inCI()) {
            ADD_FAILURE() << row.name << " test server did not start";
        } else {
            std::cerr << row.name << " test server is not running; row skipped\n";
        }
    }
    // Empty when the server is absent. Callers go on to the next row, so one engine that is down
    // does not hide the others' results.
    return server;
}

// Holds for direct and tunnelled runs alike; the SSH host differs between them, so each caller
// checks it.
void expectSensibleReport(const Report& report, const ConnectionProfile& profile) {
    // Zero is the field's default, so a report whose latency was never filled in fails here.
    EXPECT_GT(report.latency.count(), 0);
    EXPECT_LT(report.latency, std::chrono::nanoseconds(60s));
    EXPECT_FALSE(report.info.serverVersionString.isEmpty());
    // The number accompanies the text form, as 150004 does "15.4" in the report test below.
    EXPECT_GT(report.info.serverVersion, 0);
    if (profile.engine() != DatabaseEngine::redis) {
        EXPECT_EQ(report.info.user, profile.user);
    }
    EXPECT_FALSE(report.cluster) << "no cluster here";
}

TEST(ConnectionTester, ReportsEachEnginesServer) {
    for (const EngineRow& row : kServers) {
        SCOPED_TRACE(row.name);
        const auto server = serverOf(row);
        if (!server) {
            continue;
        }
        // The target calls setEngine() with PostgreSQL, and this check holds that engineValue
        // still stays empty. The run below therefore covers the default engine.
        if (row.name == std::string("PostgreSQL")) {
            // A profile without an engine is tested as PostgreSQL.
            EXPECT_FALSE(server->profile.engineValue);
        }
        const auto report = reportOf(runTest(server->profile, server->password));
        if (!report) {
            continue;
        }
        expectSensibleReport(*report, server->profile);
        EXPECT_FALSE(report->sshHost);
    }
}

TEST(ConnectionTester, WrongPasswordGivesTheEnginesOwnMessage) {
    for (const EngineRow& row : kServers) {
        SCOPED_TRACE(row.name);
        const auto server = serverOf(row);
        if (!server) {
            continue;
        }
        // Prefixing the real password guarantees a different one: "secret" becomes "wrong-secret",
        // and no password at all becomes "wrong-".
        const QString wrong = QStringLiteral("wrong-") + server->password.value_or(QString());
        const PGError error = failureOf(runTest(server->profile, wrong));
        EXPECT_FALSE(error.message.isEmpty());
        // Exact equality, so the tester may neither reword the engine's message nor put a prefix
        // before it.
        EXPECT_EQ(error.message, row.direct(server->profile, wrong));
        // The prefix keeps `wrong` from being empty, which matters because every string contains
        // the empty one.
        EXPECT_FALSE(error.message.contains(wrong)) << "the password is never shown";
    }
}

// One SSH target serves all rows, while each row's server is fetched anew. Every engine is run
// twice, with the right password and then with a wrong one.
TEST(ConnectionTester, ThroughTheSSHTunnelEachEngineNamesTheSSHHost) {
    auto ssh = sshTarget();
    if (!ssh) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_SSH_* is not set: the sshd did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_SSH_* is not set; run scripts/test-servers start";
    }
    for (const EngineRow& row : kServers) {
        SCOPED_TRACE(row.name);
        auto server = serverOf(row);
        if (!server) {
            continue;
        }
        server->profile.ssh = ssh->config;
        // The counter is shared by all rows and never reset. After the first row it is already
        // above zero, so only a comparison with its earlier value proves that this run asked.
        const int askedBefore = *ssh->asked;
        const auto report = reportOf(runTest(server->profile, server->password, ssh->ask()));
        if (!report) {
            continue;
        }
        expectSensibleReport(*report, server->profile);
        EXPECT_EQ(report->sshHost, ssh->config.host);
        EXPECT_GT(*ssh->asked, askedBefore) << "ssh's password question reached the handler";

        // A wrong database password through the tunnel is still the engine's refusal.
        const QString wrong = QStringLiteral("wrong-") + server->password.value_or(QString());
        // Only the absence of the tunnel's prefix is checked, not equality with a direct open,
        // which would reach the server by another route.
        const PGError error = failureOf(runTest(server->profile, wrong, ssh->ask()));
        EXPECT_FALSE(error.message.startsWith("SSH tunnel: ")) << error.message.toStdString();
        EXPECT_FALSE(error.message.isEmpty());
    }
}

// The database settings are correct here, so the only thing that can fail is the tunnel, and the
// error has to say so.
TEST(ConnectionTester, AnUnreachableSSHHostStopsBeforeTheEngine) {
    auto server = postgresTarget();
    if (!server) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set";
    }
    const int closedPort = SSHTunnel::freeLocalPort(); // nothing listens there
    server->profile.ssh = SSHTunnelConfig{QStringLiteral("127.0.0.1"), closedPort,
                                          QStringLiteral("nobody"), std::nullopt, false};
    const PGError error = failureOf(runTest(server->profile, server->password));
    EXPECT_EQ(error.kind, PGError::Kind::connectionFailed);
    EXPECT_TRUE(error.message.startsWith("SSH tunnel: ")) << error.message.toStdString();
    // The prefix alone is 12 characters; a longer message means that some reason follows it.
    EXPECT_GT(error.message.size(), QString("SSH tunnel: ").size());
}

TEST(ConnectionTester, AFailingStartupSQLFailsTheTestAndLeavesNothingBehind) {
    auto server = postgresTarget();
    if (!server) {
        if (inCI()) {
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";
        }
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set";
    }
    // PostgreSQL folds unquoted names to lower case, so this spelling is the one stored and looked
    // up. A unique name keeps a table from another run from deciding the check.
    const QString table = uniqueName("tester_startup").toLower();
    // The first statement succeeds and the second fails on its column. Without the first there
    // would be nothing to roll back, and the check below would prove nothing.
    server->profile.startupSQL =
        QStringLiteral("CREATE TABLE %1 (a int); SELECT no_such_column FROM %1").arg(table);
    const PGError error = failureOf(runTest(server->profile, server->password));
    EXPECT_TRUE(error.message.startsWith("The connection’s startup SQL failed: "))
        << error.message.toStdString();

    // The dry run's frame was rolled back: the table is not there.
    auto connection = runTask(
        [](PGConnectionConfig config) -> QCoro::Task<std::shared_ptr<PGConnection>> {
            // A second connection, opened after the test has answered, sees only what was
            // committed.
            co_return co_await PGConnection::connect(config, 15s, "check");
        }(server->profile.pgConfig(server->password, std::nullopt)),
        30s, "check connection");
    // to_regclass gives NULL for an unknown name instead of an error. The query therefore yields
    // "t" when the table is gone and "f" if the dry run had left it behind.
    const PGStatementResult result = runTask(
        [](std::shared_ptr<PGConnection> c, QString sql) -> QCoro::Task<PGStatementResult> {
            co_return co_await c->query(sql);
        }(connection, QStringLiteral("SELECT to_regclass('%1') IS NULL").arg(table)),
        30s, "check");
    // Fatal, because row(0) needs a row to exist.
    ASSERT_EQ(result.rowCount, 1);
    auto [chunk, at] = result.row(0);
    EXPECT_EQ(chunk->value(at, 0), QStringLiteral("t"));
    runTask([](std::shared_ptr<PGConnection> c) -> QCoro::Task<void> { co_await c->close(); }(
                                                    connection),
            30s, "close");
}

// ---- SQLite ----

TEST(ConnectionTester, SQLiteOpensTheFileDirectlyEvenWithSSHSettings) {
    QTemporaryDir dir;
    const QString path = dir.filePath("music.sqlite");
    // The file has to exist beforehand, since the tester opens it read-only and never creates one.
    auto made = runTask(
        [](QString p) -> QCoro::Task<std::shared_ptr<SQLiteConnection>> {
            co_return co_await SQLiteConnection::open(p, false, true, "make");
        }(path),
        30s, "make the file");
    runTask([](std::shared_ptr<SQLiteConnection> c) -> QCoro::Task<void> {
        // SQLite writes nothing to a new database file until the first change, so creating a table
        // gives the tester a real database to open.
        co_await c->query(QStringLiteral("CREATE TABLE albums (id integer primary key)"));
        co_await c->close();
    }(made));

    ConnectionProfile profile;
    profile.setEngine(DatabaseEngine::sqlite);
    profile.filePath = path;
    // Never tunnelled: these settings would fail at once if they were tried.
    profile.ssh = SSHTunnelConfig{QStringLiteral("127.0.0.1"), SSHTunnel::freeLocalPort(),
                                  QStringLiteral("nobody"), std::nullopt, false};
    const auto report = reportOf(runTest(profile, std::nullopt));
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->info.serverVersionString.isEmpty());
    EXPECT_FALSE(report->sshHost);
    EXPECT_FALSE(report->cluster);
}

// Covers an absent path, an empty one and a path to no file. The first two must give the same
// message, which the tester words itself.
TEST(ConnectionTester, SQLiteFailuresOpenAndCreateNothing) {
    QTemporaryDir dir;
    // The directory exists and is writable, so an open that was allowed to create would succeed
    // and leave a file for the last check to find.
    const QString missing = dir.filePath("missing.sqlite");
    struct Row {
        const char* name;
        std::optional<QString> path;
        PGError::Kind kind;
        std::optional<QString> message; ///< none: the SQLite client's own
    };
    const Row rows[] = {
        {"no path", std::nullopt, PGError::Kind::connectionFailed,
         QStringLiteral("Choose the database file.")},
        {"empty path", QString(), PGError::Kind::connectionFailed,
         QStringLiteral("Choose the database file.")},
        {"a file that isn't there", missing, PGError::Kind::connectionFailed, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectionProfile profile;
        profile.setEngine(DatabaseEngine::sqlite);
        profile.filePath = row.path;
        const PGError error = failureOf(runTest(profile, std::nullopt));
        // Where the row has no message, the wording belongs to the SQLite client, so the test asks
        // only that there is some.
        if (row.message) {
            EXPECT_EQ(error.kind, row.kind);
            EXPECT_EQ(error.message, *row.message);
        } else {
            EXPECT_FALSE(error.message.isEmpty());
        }
    }
    EXPECT_FALSE(QFile::exists(missing)) << "the test never creates the file";
}

// ---- The report ----

TEST(ConnectionTesterReport, EqualOnlyWhenEveryFieldIs) {
    // Both optionals are filled in, so that rows can clear them and show that absent differs from
    // present.
    Report base;
    base.latency = 12ms;
    base.info.serverVersion = 150004;
    base.info.serverVersionString = QStringLiteral("15.4");
    base.info.user = QStringLiteral("alice");
    base.sshHost = QStringLiteral("bastion");
    base.cluster = RedisClusterSummary{3, 3, QStringLiteral("10.0.0.1:7000")};
    struct Row {
        const char* name;
        std::function<void(Report&)> change;
    };
    // Each row changes one thing in a fresh copy of the base. The "cluster" row clears a single
    // field inside the summary, while "no cluster" drops the whole summary, so comparison has to
    // reach into the nested value.
    const Row rows[] = {
        {"latency", [](Report& r) { r.latency = 13ms; }},
        {"details", [](Report& r) { r.info.user = QStringLiteral("bob"); }},
        {"SSH host", [](Report& r) { r.sshHost.reset(); }},
        {"cluster", [](Report& r) { r.cluster->replicas.reset(); }},
        {"no cluster", [](Report& r) { r.cluster.reset(); }},
    };
    Report same = base;
    EXPECT_EQ(same, base);
    // Equal values must hash alike, or a hash container would lose them.
    EXPECT_EQ(ConnectionTester::qHash(same), ConnectionTester::qHash(base));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Report other = base;
        row.change(other);
        EXPECT_NE(other, base);
        // Unequal values may collide in general, so this is stricter than hashing requires. For
        // these fixed values and the default seed it shows that each changed field feeds the hash.
        EXPECT_NE(ConnectionTester::qHash(other), ConnectionTester::qHash(base));
    }
}

} // namespace
