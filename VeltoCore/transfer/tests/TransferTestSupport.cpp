/*
 * Gives the transfer tests blocking access to databases: a helper starts an asynchronous client
 * call, wraps its future in a coroutine and drives that through runTask under a time limit. Server
 * settings come from environment variables, and a missing required one gives a null connection,
 * which a test can turn into a skip. The drivers' own connection types are returned as the shared
 * base type, so the statement and close helpers do not care which database is behind them.
 */
#include "TransferTestSupport.h"

#include "MySQLClient/MySQLConnection.h"
#include "PGClient/PGConnection.h"
#include "SQLiteClient/SQLiteConnection.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QFile>

namespace velto::test {

namespace {

// Turns a driver's own future into a task for the base type: co_await yields shared_ptr<T>, and
// co_return converts it. The future is taken by value, so the coroutine's frame keeps it alive
// while suspended.
template <typename T>
QCoro::Task<std::shared_ptr<DatabaseConnection>> awaitConnection(QFuture<std::shared_ptr<T>> f) {
    std::shared_ptr<T> c = co_await f;
    co_return c;
}

} // namespace

std::shared_ptr<DatabaseConnection> connectPostgres() {
    const auto host = env("VELTO_TEST_PG_HOST");
    const auto port = env("VELTO_TEST_PG_PORT");
    const auto user = env("VELTO_TEST_PG_USER");
    const auto database = env("VELTO_TEST_PG_DATABASE");
    // The password is left out of this check; when unset it is passed on as an empty string.
    if (!host || !port || !user || !database) {
        return nullptr;
    }
    PGConnectionConfig config;
    config.host = *host;
    config.port = port->toInt();
    config.user = *user;
    config.password = env("VELTO_TEST_PG_PASSWORD").value_or(QString());
    config.database = *database;
    config.applicationName = QStringLiteral("velto-transfer-test");
    auto future =
        PGConnection::connect(config, std::chrono::seconds(10), QStringLiteral("transfer"));
    return runTask(awaitConnection(future), std::chrono::seconds(15), "connect");
}

std::shared_ptr<DatabaseConnection> connectMariaDB() {
    const auto host = env("VELTO_TEST_MARIADB_HOST");
    const auto port = env("VELTO_TEST_MARIADB_PORT");
    const auto user = env("VELTO_TEST_MARIADB_USER");
    // Host, port and user are enough here; password and database go into the config just as env
    // returns them, set or not.
    if (!host || !port || !user) {
        return nullptr;
    }
    MySQLConfig config;
    config.host = *host;
    config.port = port->toInt();
    config.user = *user;
    config.password = env("VELTO_TEST_MARIADB_PASSWORD");
    config.database = env("VELTO_TEST_MARIADB_DATABASE");
    auto future = MySQLConnection::open(config, QStringLiteral("transfer"));
    return runTask(awaitConnection(future), std::chrono::seconds(15), "connect");
}

std::shared_ptr<DatabaseConnection> openSQLite(const QString& path) {
    auto future = SQLiteConnection::open(path, false, true, QStringLiteral("transfer"));
    return runTask(awaitConnection(future), std::chrono::seconds(15), "open");
}

void exec(const std::shared_ptr<DatabaseConnection>& c, const QString& sql) {
    // The future is a parameter rather than a capture: parameters are copied into the coroutine's
    // frame, while captures would live in the temporary lambda.
    runTask([](QFuture<QList<PGStatementResult>> f) -> QCoro::Task<void> { co_await f; }(
                                                        c->queryAll(sql)),
            std::chrono::seconds(120), "statement");
}

std::optional<QString> scalar(const std::shared_ptr<DatabaseConnection>& c, const QString& sql) {
    const PGStatementResult r = runTask(
        [](QFuture<PGStatementResult> f) -> QCoro::Task<PGStatementResult> {
            co_return co_await f;
        }(c->query(sql)),
        std::chrono::seconds(120), "query");
    // Tested before chunks is touched, since front() needs at least one chunk.
    if (r.rowCount == 0) {
        return std::nullopt;
    }
    return r.chunks.front()->value(0, 0);
}

void closeConnection(const std::shared_ptr<DatabaseConnection>& c) {
    // Null is accepted, so teardown can run after a test that never got a connection.
    if (c) {
        runTask([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(c->close()),
                std::chrono::seconds(10), "close");
    }
}

QByteArray fileBytes(const QString& path) {
    QFile f(path);
    // A file that cannot be opened gives the same empty array as an empty file.
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

} // namespace velto::test
