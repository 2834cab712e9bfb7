// A commit inside the user's open transaction whose statement fails in a way that can end
// that transaction: a real deadlock on the local MariaDB (two connections), and a doomed
// SQL Server transaction through the scripted TDS peer (MSSQLClient/tests/tds_peer.py,
// written from [MS-TDS]; no SQL Server runs here). The status is read again, and the
// failure says whether the open transaction was rolled back.

#include "VeltoCore/changes/ChangeCommitter.h"

#include "MSSQLClient/MSSQLConnection.h"
#include "MSSQLClient/tests/TDSPeer.h"
#include "MySQLClient/MySQLConnection.h"
#include "PGClient/tests/PGTestSupport.h"
#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>

#include <gtest/gtest.h>

using namespace velto;
using namespace velto::test;
using namespace std::chrono_literals;

namespace {

const QString kRolledBack =
    QString::fromUtf8(" The open transaction was rolled back too, so its earlier work is undone.");

ChangeStatement statementOf(QString sql, QList<std::optional<QString>> parameters = {}) {
    ChangeStatement statement;
    statement.origin = ChangeStatement::Origin::update(0);
    statement.statement = BoundStatement{std::move(sql), std::move(parameters)};
    statement.expectedRows = 1;
    return statement;
}

// The failure of a commit already under way, or none when it succeeded.
std::optional<CommitFailure> failureOf(QCoro::Task<void>& committing) {
    try {
        runTask(std::move(committing), 30s, "commit");
    } catch (const CommitFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

std::optional<MySQLConfig> mariadbConfig() {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    const auto database = env("VELTO_TEST_MARIADB_DATABASE");
    if (!(host && database)) {
        return std::nullopt;
    }
    MySQLConfig config;
    config.host = *host;
    config.port = env("VELTO_TEST_MARIADB_PORT")->toInt();
    config.user = *env("VELTO_TEST_MARIADB_USER");
    config.password = env("VELTO_TEST_MARIADB_PASSWORD");
    config.database = *database;
    config.tls = WireTLSMode::disabled;
    return config;
}

int64_t count(std::shared_ptr<DatabaseConnection> connection, const QString& sql) {
    const PGStatementResult result = await(connection->query(sql));
    if (result.rowCount != 1) {
        return -1;
    }
    const auto [chunk, index] = result.row(0);
    return chunk->value(index, 0).value_or("-1").toLongLong();
}

} // namespace

// A deadlock rolls the whole MariaDB transaction back, and its error reply carries no
// status: the failure was reported as if the user's transaction were still open, and the
// session kept showing it.
TEST(SavepointFailure, MariaDBSaysWhetherTheOpenTransactionSurvived) {
    const std::optional<MySQLConfig> config = mariadbConfig();
    if (!config) {
        ASSERT_FALSE(inCI()) << "VELTO_TEST_MARIADB_* is not set";
        GTEST_SKIP() << "no MariaDB test server; run scripts/test-servers start";
    }
    struct Case {
        const char* name;
        bool deadlock; ///< else the lock wait times out, which ends only the statement
        bool ended;
    };
    const Case cases[] = {
        {"deadlock", true, true},
        {"lock wait timeout", false, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const auto user = await(MySQLConnection::open(*config, QStringLiteral("savepoint-user")));
        const auto other = await(MySQLConnection::open(*config, QStringLiteral("savepoint-other")));
        const QString table = uniqueName("savepoint_fail").toLower();
        (void)await(user->queryAll("CREATE TABLE " + table +
                                   " (id INT PRIMARY KEY, v VARCHAR(20)) ENGINE=InnoDB"));
        (void)await(user->queryAll("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b')"));

        // The user's transaction holds row 1; the other one holds row 2 and, with many more
        // rows written, is the heavier one, which InnoDB keeps when it breaks a deadlock.
        (void)await(user->queryAll("SET SESSION innodb_lock_wait_timeout = " +
                                   QString(row.deadlock ? "20" : "1")));
        (void)await(user->queryAll("BEGIN"));
        (void)await(user->queryAll("UPDATE " + table + " SET v = 'mine' WHERE id = 1"));
        (void)await(other->queryAll("BEGIN"));
        QStringList many;
        for (int id = 100; id < 150; ++id) {
            many << QString("(%1, 'x')").arg(id);
        }
        (void)await(other->queryAll("INSERT INTO " + table + " VALUES " + many.join(", ")));
        (void)await(other->queryAll("UPDATE " + table + " SET v = 'theirs' WHERE id = 2"));
        ASSERT_EQ(await(user->transactionStatus()), PGTransactionStatus::inTransaction);

        QCoro::Task<void> committing =
            ChangeCommitter::commit({statementOf("UPDATE " + table + " SET v = $1 WHERE id = $2",
                                                 {QString("ours"), QString("2")})},
                                    user, false, CommitFraming::savepoint, SQLDialect::mysql);
        std::optional<QFuture<QList<PGStatementResult>>> closing;
        if (row.deadlock) {
            // The other transaction asks for row 1 while the commit asks for row 2. Whichever
            // asks second closes the circle, and InnoDB rolls back the lighter transaction,
            // the user's, either way.
            closing = other->queryAll("UPDATE " + table + " SET v = 'theirs' WHERE id = 1");
        }
        const std::optional<CommitFailure> failure = failureOf(committing);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
        EXPECT_EQ(failure->error.detail.value_or(""),
                  row.deadlock ? "MariaDB error 1213" : "MariaDB error 1205");
        EXPECT_EQ(failure->rolledBackTransaction, row.ended);
        EXPECT_EQ(failure->message(),
                  failure->error.description() + (row.ended ? kRolledBack : QString()));
        const PGTransactionStatus after =
            row.ended ? PGTransactionStatus::idle : PGTransactionStatus::inTransaction;
        EXPECT_EQ(await(user->transactionStatus()), after);
        // What the session reads after a commit.
        EXPECT_EQ(await(user->transactionState()).status, after);

        if (closing) {
            (void)await(*closing);
        }
        (void)await(other->queryAll("ROLLBACK"));
        if (!row.ended) {
            // The user's earlier work is still there, inside the transaction.
            EXPECT_EQ(count(user, "SELECT COUNT(*) FROM " + table + " WHERE v = 'mine'"), 1);
            (void)await(user->queryAll("ROLLBACK"));
        }
        (void)await(user->queryAll("DROP TABLE " + table));
        awaitDone(other->close());
        awaitDone(user->close());
    }
}

// A doomed SQL Server transaction (XACT_STATE() -1) refuses the rollback to the savepoint
// and can only be rolled back whole; the session went on showing it open.
TEST(SavepointFailure, SQLServerRollsBackADoomedTransactionAndSaysSo) {
    struct Case {
        const char* name;
        QString statement;
        bool ended;
        QStringList after; ///< the batches after the failing statement
    };
    const Case cases[] = {
        {"doomed",
         "UPDATE t SET v = 1 WHERE id = 2 -- dooms",
         true,
         {"ROLLBACK TRANSACTION velto_commit", "SELECT XACT_STATE()", "ROLLBACK TRANSACTION"}},
        {"an ordinary failure",
         "INSERT INTO t fail",
         false,
         {"ROLLBACK TRANSACTION velto_commit", "SELECT XACT_STATE()"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        TDSPeer peer(QJsonObject{{"encryption", 2}});
        const std::shared_ptr<DatabaseConnection> connection =
            await(MSSQLConnection::connect(peer.config(), QStringLiteral("savepoint")), 20s);
        (void)await(connection->queryAll(QStringLiteral("BEGIN TRANSACTION")));
        ASSERT_EQ(await(connection->transactionStatus()), PGTransactionStatus::inTransaction);

        QCoro::Task<void> committing =
            ChangeCommitter::commit({statementOf(row.statement)}, connection, false,
                                    CommitFraming::savepoint, SQLDialect::mssql);
        const std::optional<CommitFailure> failure = failureOf(committing);
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind, CommitFailure::Kind::server);
        EXPECT_EQ(failure->rolledBackTransaction, row.ended);
        EXPECT_EQ(failure->message(),
                  failure->error.description() + (row.ended ? kRolledBack : QString()));
        const PGTransactionStatus after =
            row.ended ? PGTransactionStatus::idle : PGTransactionStatus::inTransaction;
        EXPECT_EQ(await(connection->transactionStatus()), after);
        EXPECT_EQ(await(connection->transactionState()).status, after);

        QStringList batches;
        for (const QJsonObject& event : peer.events(QStringLiteral("batch"))) {
            batches << event[QStringLiteral("text")].toString();
        }
        const qsizetype failing = batches.indexOf(row.statement);
        ASSERT_GE(failing, 1) << batches.join(" | ").toStdString();
        EXPECT_EQ(batches[failing - 1], "SAVE TRANSACTION velto_commit");
        EXPECT_EQ(batches.mid(failing + 1), row.after);
        awaitDone(connection->close());
    }
}
