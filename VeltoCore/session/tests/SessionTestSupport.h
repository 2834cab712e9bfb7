#pragma once

// Shared pieces of the session tests: profiles for the local servers, a wrapper that
// records what the session does to its connections, and engine rows that put the
// wrapper around the real connections.

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/session/SessionEngines.h"
#include "VeltoCore/transfer/TransferJob.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace velto::test {

/// What the wrappers saw, in order ("close primary", "readOnly meta on", "sql primary: …").
struct ConnectionLog {
    QStringList events;
    bool contains(const QString& event) const { return events.contains(event); }
};

/// A connection that forwards to a real one and logs what reaches it. `failReadOnly`
/// makes setReadOnly fail without reaching the real connection; `holdQueries` keeps
/// queryAll and query waiting until release() (used to order overlapping loads);
/// `failQueries` makes them fail with that error without reaching the real connection.
class RecordingConnection : public DatabaseConnection {
public:
    RecordingConnection(std::shared_ptr<DatabaseConnection> inner, QString role,
                        std::shared_ptr<ConnectionLog> log);

    QFuture<std::optional<PGSessionInfo>> sessionInfo() override;
    QFuture<bool> isConnected() override;
    QFuture<void> close() override;
    QueryStream queryStream(const QString& sql, const StatementParameters& parameters,
                            int batchSize) override;
    QueryStream queryStreamIgnoringCancel(const QString& sql, const StatementParameters& parameters,
                                          int batchSize) override;
    QFuture<QList<PGStatementResult>> queryAll(const QString& sql,
                                               const StatementParameters& parameters) override;
    QFuture<PGStatementResult> query(const QString& sql,
                                     const StatementParameters& parameters) override;
    using DatabaseConnection::query;
    using DatabaseConnection::queryAll;
    QFuture<void> cancel() override;
    QFuture<PGTransactionStatus> transactionStatus() override;
    QFuture<TransactionState> transactionState() override;
    QFuture<void> setTransactionHandler(std::function<void(TransactionState)> handler) override;
    QFuture<void> setLostConnectionHandler(std::function<void()> handler) override;
    QFuture<void> setReadOnly(bool on) override;
    QFuture<bool> isReadOnly() override;
    QFuture<void> runExclusive(SectionBody body, bool guarded) override;

    /// Calls the lost-connection handler the session installed, as a real loss would.
    void reportLost();
    /// Lets held queries go on.
    void release();

    std::shared_ptr<DatabaseConnection> inner;
    QString role;
    std::shared_ptr<ConnectionLog> log;
    bool failReadOnly = false;
    bool holdQueries = false;
    std::optional<PGError> failQueries;
    /// isConnected answers false without asking the real connection.
    bool reportsDisconnected = false;
    /// Runs, when set, at every close (before the real close), e.g. to look at a tunnel.
    std::function<void()> onClose;

private:
    std::function<void()> m_lostHandler;
    std::shared_ptr<QPromise<void>> m_gate;
};

/// Wraps the connections of one engine's row for as long as it lives; each opened pair
/// is handed to `adjust` (which may set flags) and kept in `opened`.
class WrappedRow {
public:
    using Adjust = std::function<void(RecordingConnection& primary, RecordingConnection& meta)>;
    WrappedRow(DatabaseEngine engine, std::shared_ptr<ConnectionLog> log, Adjust adjust = {});
    ~WrappedRow();

    struct Pair {
        std::shared_ptr<RecordingConnection> primary;
        std::shared_ptr<RecordingConnection> meta;
    };
    std::shared_ptr<QList<Pair>> opened = std::make_shared<QList<Pair>>();

private:
    DatabaseEngine m_engine;
    std::optional<SessionEngineRow> m_previous;
};

/// The local PostgreSQL test server's profile and settings; none when it is not running.
struct PostgresServer {
    ConnectionProfile profile;
    PGConnectionConfig config;
};
std::optional<PostgresServer> postgresServer();
/// The same server signed in as its superuser (VELTO_TEST_PG_SUPERUSER and
/// VELTO_TEST_PG_SUPERPASSWORD); none when the server or the superuser is not there.
std::optional<PostgresServer> postgresSuperuser();

/// Skips (fails in CI) when the PostgreSQL test server is not running.
#define VELTO_REQUIRE_POSTGRES(var)                                                                \
    auto var##_maybe = ::velto::test::postgresServer();                                            \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_PG_* is not set: the test server did not start";                 \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_PG_* is not set; run scripts/test-servers start";              \
    }                                                                                              \
    ::velto::test::PostgresServer var = *var##_maybe;

/// Skips (fails in CI) when the PostgreSQL test server or its superuser is not there; `var`
/// signs in as the superuser. Roles and databases are the cluster's: name them freshly.
#define VELTO_REQUIRE_POSTGRES_SUPERUSER(var)                                                      \
    auto var##_maybe = ::velto::test::postgresSuperuser();                                         \
    if (!var##_maybe) {                                                                            \
        if (::velto::test::inCI()) {                                                               \
            FAIL() << "VELTO_TEST_PG_* or VELTO_TEST_PG_SUPERUSER is not set: the test server "    \
                      "did not start";                                                             \
        }                                                                                          \
        GTEST_SKIP() << "VELTO_TEST_PG_* or VELTO_TEST_PG_SUPERUSER is not set; run "              \
                        "scripts/test-servers start";                                              \
    }                                                                                              \
    ::velto::test::PostgresServer var = *var##_maybe;

/// Awaits a future in a local event loop.
template <typename T>
T await(QFuture<T> future, const char* what = "future") {
    return runTask([](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; }(future),
                   std::chrono::seconds(30), what);
}
inline void await(QFuture<void> future, const char* what = "future") {
    runTask([](QFuture<void> f) -> QCoro::Task<void> { co_await f; }(future),
            std::chrono::seconds(30), what);
}

/// Every event of a stream; throws the stream's error.
QList<QueryEvent> drain(QueryStream stream);
/// The text of the first cell of the last statement, NULL as none.
std::optional<QString> firstCell(const PGStatementResult& result);

/// Runs `sql` on the session's primary and puts its failure in `out` (an internal error
/// "it ran to its end" when it didn't fail): started and left to run beside the test.
QCoro::Task<void> primaryFailureOf(std::shared_ptr<DatabaseSession> s, QString sql,
                                   std::shared_ptr<std::optional<PGError>> out);

/// Turns the event loop until `done` holds or `timeout` passes; gives whether it held.
bool spinUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(30));

/// A sleeper that records each wait and returns at once (after one turn of the loop), so
/// that back-off steps are checked without sitting through them.
struct RecordedWaits {
    std::shared_ptr<QList<std::chrono::nanoseconds>> waits =
        std::make_shared<QList<std::chrono::nanoseconds>>();
    DatabaseSession::Sleeper sleeper() const;
};

/// Makes the opens of one engine's row fail while `failuresLeft` is above 0 (each failure
/// counts one down), as a server that is down would.
class FailingOpens {
public:
    explicit FailingOpens(DatabaseEngine engine);
    ~FailingOpens();
    std::shared_ptr<int> failuresLeft = std::make_shared<int>(0);
    std::shared_ptr<int> opens = std::make_shared<int>(0);
    /// Opens from now on wait until release().
    void hold();
    void release();
    std::shared_ptr<std::shared_ptr<QPromise<void>>> gate =
        std::make_shared<std::shared_ptr<QPromise<void>>>();

private:
    DatabaseEngine m_engine;
    std::optional<SessionEngineRow> m_previous;
};

/// Counts the emissions of one signal.
class SignalCount {
public:
    template <typename Signal>
    SignalCount(DatabaseSession* session, Signal signal) {
        QObject::connect(session, signal, [this] { ++count; });
    }
    int count = 0;
};

/// A loopback TCP proxy to `host`:`port`, forwarding on a thread of its own. stall() stops
/// it forwarding either way, as a network that drops everything would: connections stay
/// open, new ones are accepted, and nothing arrives until resume().
class StallingProxy {
public:
    StallingProxy(const QString& host, int port);
    ~StallingProxy();
    StallingProxy(const StallingProxy&) = delete;
    StallingProxy& operator=(const StallingProxy&) = delete;
    /// The port it listens on (127.0.0.1); 0 when it could not listen.
    int port() const { return m_port; }
    void stall();
    void resume();

private:
    void run();
    struct State;
    std::unique_ptr<State> m_state;
    int m_port = 0;
};

/// Exports `statement` as CSV through a transfer job on the session, as the export sheet
/// does (the session picks the connection); the job's end state and the file's bytes.
std::pair<TransferJob::State, QByteArray> exportCSV(const std::shared_ptr<DatabaseSession>& session,
                                                    const QString& statement);

/// Collects log lines of the "Session" category while it lives.
class SessionLogCapture {
public:
    SessionLogCapture();
    ~SessionLogCapture();
    QStringList lines() const;
};

} // namespace velto::test
