#pragma once

// Connecting to the test server and awaiting futures in PostgreSQL tests.

#include "PGClient/PGConnection.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>

#include <gtest/gtest.h>

namespace velto::test {

/// The test server's settings for the password user, or nothing when not configured.
inline std::optional<PGConnectionConfig> testServerConfig() {
    auto host = env("VELTO_TEST_PG_HOST");
    auto port = env("VELTO_TEST_PG_PORT");
    auto user = env("VELTO_TEST_PG_USER");
    if (!host || !port || !user) {
        return std::nullopt;
    }
    PGConnectionConfig c;
    c.host = *host;
    c.port = port->toInt();
    c.user = *user;
    c.password = env("VELTO_TEST_PG_PASSWORD");
    c.database = env("VELTO_TEST_PG_DATABASE");
    c.sslMode = PGConnectionConfig::SSLMode::disable;
    c.applicationName = QStringLiteral("velto tests");
    return c;
}

template <typename T>
T await(QFuture<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return runTask(qCoro(future).waitForFinished(), timeout, "a connection operation");
}

inline void awaitDone(QFuture<void> future,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    runTask(qCoro(future).waitForFinished(), timeout, "a connection operation");
}

inline std::shared_ptr<PGConnection> connectTo(const PGConnectionConfig& config,
                                               const QString& label = QStringLiteral("test")) {
    return await(PGConnection::connect(config, std::chrono::seconds(15), label));
}

/// Every event of a stream, or its error thrown.
inline QCoro::Task<QList<QueryEvent>> collectEvents(QueryStream stream) {
    QList<QueryEvent> events;
    while (auto event = co_await stream.next()) {
        events.push_back(std::move(*event));
    }
    co_return events;
}

inline QList<QueryEvent> eventsOf(QueryStream stream) {
    return runTask(collectEvents(std::move(stream)), std::chrono::seconds(30), "a stream");
}

/// The kinds of events as a short text ("columns rows:500 completed:SELECT 2 notice").
inline QStringList shapeOf(const QList<QueryEvent>& events) {
    QStringList out;
    for (const auto& e : events) {
        if (e.asColumns()) {
            out.push_back(QStringLiteral("columns"));
        } else if (auto* r = e.asRows()) {
            out.push_back(QStringLiteral("rows:%1").arg(r->result->rowCount()));
        } else if (auto* c = e.asCompleted()) {
            out.push_back(QStringLiteral("completed:") + c->command.tag);
        } else {
            out.push_back(QStringLiteral("notice"));
        }
    }
    return out;
}

} // namespace velto::test

/// Declares `config` (PGConnectionConfig) for the test server, or skips/fails.
#define VELTO_REQUIRE_PG(config)                                                                   \
    VELTO_REQUIRE_ENV(velto_pg_port_, "VELTO_TEST_PG_PORT");                                       \
    const ::velto::PGConnectionConfig config = *::velto::test::testServerConfig()
