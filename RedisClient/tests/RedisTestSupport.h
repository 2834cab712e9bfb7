/*
 * Helpers that let plain gtest bodies drive the asynchronous client by blocking on its futures and
 * tasks. A test fills a RedisServer from the environment through the macro, turns it into a
 * RedisConfig with config(), and opens a connection from that. Expected errors come back as
 * values, through failureOf for a future and through the error field of Tally for a stream.
 * tallyStream is itself a coroutine, so it makes no progress until something runs the task it
 * returns.
 */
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

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace velto::test {

using namespace std::chrono_literals;

/// The thrown PGError of a future, or a failure when it succeeded.
template <typename T>
PGError failureOf(QFuture<T> future, std::chrono::milliseconds timeout = 20s) {
    // Only PGError is turned into a return value; an exception of another type passes through to
    // the test. The branch on void is made at compile time, so just one of the two wait calls is
    // instantiated for a given T.
    try {
        if constexpr (std::is_void_v<T>) {
            waitVoid(std::move(future), timeout);
        } else {
            wait(std::move(future), timeout);
        }
    } catch (const PGError& e) {
        return e;
    }
    // ADD_FAILURE marks the test as failed without leaving it, so the caller carries on with a
    // default PGError and its later checks on the error may fail as well.
    ADD_FAILURE() << "no error";
    return PGError();
}

/// Sleeps in a local event loop (other tasks go on).
inline void pause(std::chrono::milliseconds ms) {
    // The duration goes in as a parameter, not a capture, because a coroutine copies its
    // parameters into its own frame. The second argument stays 5s above the sleep: a pause of
    // 200ms passes 5200ms.
    runTask(
        [](std::chrono::milliseconds d) -> QCoro::Task<void> { co_await QCoro::sleepFor(d); }(ms),
        ms + 5s);
}

// Only the host is required by the macro below. A port that is unset or not a number becomes 0,
// and the other settings become empty strings, so a test that needs one of them has to check it
// first.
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
        // Covers host, port and password only. A test for TLS, the socket or the second user
        // changes the returned copy, which leaves the server settings as they were.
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
    // Blocks until the connection is open, and a failure to open is thrown here. To examine that
    // failure, hand the future of RedisConnection::open to failureOf instead.
    return wait(RedisConnection::open(config, label));
}

inline QList<RedisArgument> words(std::initializer_list<const char*> list) {
    QList<RedisArgument> out;
    for (const char* w : list) {
        // QByteArray(const char*) copies up to the first zero byte, so binary arguments have to be
        // built separately. An empty literal still adds an argument: {"SET", "k", ""} gives three.
        out.append(RedisArgument(QByteArray(w)));
    }
    return out;
}

/// What a stream delivered, counted rather than kept: for replies too big to hold.
struct Tally {
    QStringList columns;
    int64_t rows = 0;
    int64_t largestBatch = 0;
    int64_t longestCell = 0; ///< in bytes
    QStringList firstRow;
    QStringList lastRow;
    QStringList tags;
    QList<PGNotice> notices;
    std::optional<PGError> error;
};

/// Reads a stream to its end; `sawRows` (when given) is set at its first batch of rows, and
/// `atFirstRows` (when given) runs then, before that batch is counted or more is read.
inline QCoro::Task<Tally> tallyStream(QueryStream stream, std::atomic<bool>* sawRows,
                                      std::function<void()> atFirstRows = {}) {
    Tally out;
    auto rowOf = [](const PGResultRef& chunk, int64_t r) {
        QStringList row;
        for (int64_t c = 0; c < chunk->columnCount(); ++c) {
            // A null cell is shown as the text <null>, so in firstRow and lastRow it looks the
            // same as a cell that holds this text.
            row.append(chunk->value(r, c).value_or(QStringLiteral("<null>")));
        }
        return row;
    };
    try {
        while (auto event = co_await stream.next()) {
            if (auto* c = event->asColumns()) {
                for (const PGColumn& column : c->columns) {
                    out.columns.append(column.name);
                }
            } else if (auto* r = event->asRows()) {
                const PGResultRef& chunk = r->result;
                // Set before the callback runs, and also by a batch without rows, so the flag
                // means that a rows event arrived, not that rows is above zero. The pointed-to
                // atomic must outlive the task.
                if (sawRows) {
                    sawRows->store(true);
                }
                if (atFirstRows) {
                    // The exchange empties atFirstRows before the old function is called, so it
                    // runs at most once even if it throws. While it blocks, this coroutine asks
                    // the stream for nothing more.
                    std::exchange(atFirstRows, nullptr)();
                }
                // The total is still 0 until a batch with rows has been added, so leading empty
                // batches don't use up the first row. This check therefore has to come before the
                // sum below.
                if (out.rows == 0 && chunk->rowCount() > 0) {
                    out.firstRow = rowOf(chunk, 0);
                }
                if (chunk->rowCount() > 0) {
                    out.lastRow = rowOf(chunk, chunk->rowCount() - 1);
                }
                out.rows += chunk->rowCount();
                out.largestBatch = std::max(out.largestBatch, chunk->rowCount());
                for (int64_t row = 0; row < chunk->rowCount(); ++row) {
                    for (int64_t c = 0; c < chunk->columnCount(); ++c) {
                        out.longestCell = std::max(out.longestCell, chunk->length(row, c));
                    }
                }
            } else if (auto* done = event->asCompleted()) {
                out.tags.append(done->command.tag);
            } else if (auto* n = event->asNotice()) {
                out.notices.append(n->notice);
            }
        }
    } catch (const PGError& error) {
        // What was counted before the error is kept, so a test can check both the partial delivery
        // and the failure that ended it.
        out.error = error;
    }
    co_return out;
}

} // namespace velto::test
