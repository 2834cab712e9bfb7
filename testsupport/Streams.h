/*
 * Lets plain test code use asynchronous results: small coroutines do the co_await, and blocking
 * wrappers hand them to runTask with a time limit and a label for the wait. A stream is drained by
 * calling next() until it yields nothing, and its events are kept in arrival order in a Collected.
 * The accessors of Collected scan that list anew on each call, several of them building on
 * chunks() or completions(). A PGError ends the reading but is stored beside the events that came
 * before it.
 */
#pragma once

// Waiting on connection futures and reading statement streams, shared by the engine
// clients' tests.

#include "ClientCore/QueryStream.h"
#include "testsupport/RunTask.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

namespace velto::test {

using namespace std::chrono_literals;

// The future is taken by value so that the coroutine's frame keeps it alive while suspended.
template <typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future) {
    co_return co_await future;
}

inline QCoro::Task<void> awaitVoid(QFuture<void> future) {
    co_await future;
}

/// The future's value (or its exception), within `timeout`.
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

    // Only the first columns event counts; later ones are ignored, and a stream without one gives
    // an empty list.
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
    // Shows how the rows were split: events of 500 and 20 rows give {500, 20}, while rows() gives
    // 520 entries.
    QList<int64_t> batchSizes() const {
        QList<int64_t> out;
        for (const PGResultRef& chunk : chunks()) {
            out.push_back(chunk->rowCount());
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
                    // A text cell that really holds "<null>" can't be told from NULL here.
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
    /// "columns", "rows", "completed", "notice" in order.
    QStringList kinds() const {
        QStringList out;
        for (const auto& e : events) {
            // "notice" is the fallback, given to whatever is none of the other three kinds.
            out.push_back(e.asColumns()     ? "columns"
                          : e.asRows()      ? "rows"
                          : e.asCompleted() ? "completed"
                                            : "notice");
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

inline Collected collect(QueryStream stream, std::chrono::milliseconds timeout = 30s) {
    return runTask(collectStream(std::move(stream)), timeout, "stream");
}

/// Reads events until the first batch of rows; false when the stream ended first.
inline QCoro::Task<bool> readUntilFirstRows(QueryStream& stream) {
    // The events read here, the first rows included, are gone for whoever reads the caller's
    // stream next. A PGError passes through to the caller.
    while (auto event = co_await stream.next()) {
        if (event->asRows()) {
            co_return true;
        }
    }
    co_return false;
}

/// Reads a stream and stops it after `delay`, as a consumer that walks away.
inline QCoro::Task<void> readThenStop(QueryStream stream, std::chrono::milliseconds delay) {
    bool stopped = false;
    // The callback holds references to this coroutine's own stream and flag, so the coroutine must
    // not finish before the timer has fired.
    QTimer::singleShot(delay, [&stream, &stopped] {
        stopped = true;
        stream.stop();
    });
    try {
        while (!stopped && (co_await stream.next())) {
        }
    } catch (const PGError&) {
    }
    // A stream may end or fail before the delay is up. With a delay of 200 ms and a stream done
    // after 20, this polls every 5 ms for the remaining 180, keeping what the callback refers to
    // alive.
    while (!stopped) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
}

} // namespace velto::test
