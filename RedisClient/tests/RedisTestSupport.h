#pragma once

// Helpers for tests against the local redis-server of scripts/test-servers.

#include "RedisClient/RedisConnection.h"

#include "testsupport/RunTask.h"
#include "testsupport/Streams.h"
#include "testsupport/TestEnv.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace velto::test {

using namespace std::chrono_literals;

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
