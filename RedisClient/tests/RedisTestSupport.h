#pragma once

// Helpers for tests against the local redis-server of scripts/test-servers.

#include "RedisClient/RedisConnection.h"

#include "testsupport/RunTask.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace velto::test {

using namespace std::chrono_literals;

template <typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future) {
    co_return co_await future;
}
inline QCoro::Task<void> awaitVoid(QFuture<void> future) {
    co_await future;
}

template <typename T>
T wait(QFuture<T> future, std::chrono::milliseconds timeout = 20s, const char* what = "future") {
    return runTask(awaitFuture(std::move(future)), timeout, what);
}
inline void waitVoid(QFuture<void> future, std::chrono::milliseconds timeout = 20s,
                     const char* what = "future") {
    runTask(awaitVoid(std::move(future)), timeout, what);
}

/// What a stream delivered: its events, and its error if it failed.
struct Collected {
    QList<QueryEvent> events;
    std::optional<PGError> error;

    QList<PGColumn> columns() const {
        for (const auto& e : events) {
            if (auto* c = e.asColumns()) {
                return c->columns;
            }
        }
        return {};
    }
    QStringList columnNames() const {
        QStringList out;
        for (const PGColumn& c : columns()) {
            out.append(c.name);
        }
        return out;
    }
    QList<PGResultRef> chunks() const {
        QList<PGResultRef> out;
        for (const auto& e : events) {
            if (auto* r = e.asRows()) {
                out.push_back(r->result);
            }
        }
        return out;
    }
    /// Every row's cells, NULL as "<null>".
    QList<QStringList> rows() const {
        QList<QStringList> out;
        for (const PGResultRef& chunk : chunks()) {
            for (int64_t r = 0; r < chunk->rowCount(); ++r) {
                QStringList row;
                for (int64_t c = 0; c < chunk->columnCount(); ++c) {
                    row.append(chunk->value(r, c).value_or(QStringLiteral("<null>")));
                }
                out.append(row);
            }
        }
        return out;
    }
    QList<PGCommandResult> completions() const {
        QList<PGCommandResult> out;
        for (const auto& e : events) {
            if (auto* c = e.asCompleted()) {
                out.push_back(c->command);
            }
        }
        return out;
    }
    QStringList tags() const {
        QStringList out;
        for (const PGCommandResult& c : completions()) {
            out.append(c.tag);
        }
        return out;
    }
    QList<PGNotice> notices() const {
        QList<PGNotice> out;
        for (const auto& e : events) {
            if (auto* n = e.asNotice()) {
                out.push_back(n->notice);
            }
        }
        return out;
    }
};

inline QCoro::Task<Collected> collectStream(QueryStream stream) {
    Collected out;
    try {
        while (auto event = co_await stream.next()) {
            out.events.push_back(std::move(*event));
        }
    } catch (const PGError& error) {
        out.error = error;
    }
    co_return out;
}

inline Collected collect(QueryStream stream, std::chrono::milliseconds timeout = 20s) {
    return runTask(collectStream(std::move(stream)), timeout, "stream");
}

/// The thrown PGError of a future, or a failure when it succeeded.
template <typename T>
PGError failureOf(QFuture<T> future, std::chrono::milliseconds timeout = 20s) {
    try {
        if constexpr (std::is_void_v<T>) {
            waitVoid(std::move(future), timeout);
        } else {
            wait(std::move(future), timeout);
        }
    } catch (const PGError& e) {
        return e;
    }
    ADD_FAILURE() << "no error";
    return PGError();
}

/// Sleeps in a local event loop (other tasks go on).
inline void pause(std::chrono::milliseconds ms) {
    runTask(
        [](std::chrono::milliseconds d) -> QCoro::Task<void> { co_await QCoro::sleepFor(d); }(ms),
        ms + 5s);
}

struct RedisServer {
    QString host;
    int port = 0;
    int tlsPort = 0;
    QString socket;
    QString password;
    QString user;
    QString userPassword;
    QString ca;

    /// Settings for the default user with its password.
    RedisConfig config() const {
        RedisConfig c;
        c.host = host;
        c.port = port;
        c.password = password;
        c.clientName = QStringLiteral("Velto");
        c.connectTimeout = std::chrono::milliseconds(5000);
        return c;
    }
};

/// The local server's settings; without them the test fails in CI and skips elsewhere.
#define VELTO_REQUIRE_REDIS(server)                                                                \
    VELTO_REQUIRE_ENV(redis_host_, "VELTO_TEST_REDIS_HOST");                                       \
    ::velto::test::RedisServer server;                                                             \
    server.host = redis_host_;                                                                     \
    server.port = ::velto::test::env("VELTO_TEST_REDIS_PORT").value_or("0").toInt();               \
    server.tlsPort = ::velto::test::env("VELTO_TEST_REDIS_TLS_PORT").value_or("0").toInt();        \
    server.socket = ::velto::test::env("VELTO_TEST_REDIS_SOCKET").value_or(QString());             \
    server.password = ::velto::test::env("VELTO_TEST_REDIS_PASSWORD").value_or(QString());         \
    server.user = ::velto::test::env("VELTO_TEST_REDIS_USER").value_or(QString());                 \
    server.userPassword =                                                                          \
        ::velto::test::env("VELTO_TEST_REDIS_USER_PASSWORD").value_or(QString());                  \
    server.ca = ::velto::test::env("VELTO_TEST_REDIS_CA").value_or(QString())

inline std::shared_ptr<RedisConnection> openRedis(const RedisConfig& config,
                                                  const QString& label = QStringLiteral("test")) {
    return wait(RedisConnection::open(config, label));
}

inline QList<RedisArgument> words(std::initializer_list<const char*> list) {
    QList<RedisArgument> out;
    for (const char* w : list) {
        out.append(RedisArgument(QByteArray(w)));
    }
    return out;
}

} // namespace velto::test
