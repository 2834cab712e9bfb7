#pragma once

// Work on one logical database of a connection that other callers share: the connection is
// switched to that database for the work and back to the one it was on afterwards, so a
// key browse reads, and a commit writes, where its rows came from whatever a query tab
// last SELECTed, and that query tab finds its own database again.
//
// Hazards: run it inside the connection's exclusive section (`held`), or another caller's
// commands land on the switched database. When switching back fails twice the connection
// is given up as lost: going on would run the session's later commands on this database.
// A cluster has only database 0; any other is refused by the SELECT.

#include "RedisClient/RedisConnection.h"

#include <QCoroFuture>
#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace velto::redis {

namespace detail {

// A task can't carry an exception_ptr as its value (QCoro keeps one beside it).
struct SwitchFailure {
    std::exception_ptr error;
};

inline QCoro::Task<SwitchFailure> selectBack(std::shared_ptr<RedisConnection> connection,
                                             const DatabaseConnection* held, int64_t database) {
    std::exception_ptr failure;
    try {
        auto selecting = connection->select(database, held);
        co_await selecting;
    } catch (...) {
        failure = std::current_exception();
    }
    co_return SwitchFailure{failure};
}

} // namespace detail

/// Runs `work()` (a QCoro::Task<T>) with the connection switched to `database`, and
/// switches back after it whatever its outcome; the work's value or failure. Nothing is
/// sent when the connection is on `database` already. `held` is the caller's section of
/// `connection` (null only when the caller holds none and nothing else may run between).
template <typename T, typename Work>
QCoro::Task<T> withDatabase(std::shared_ptr<RedisConnection> connection,
                            std::shared_ptr<DatabaseConnection> held, int64_t database, Work work) {
    // Reading the database and switching it is one hand-off to the connection's thread.
    auto switching = connection->switchDatabase(database, held.get());
    const int64_t previous = co_await switching;
    if (previous == database) {
        co_return co_await work();
    }
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr failure;
    try {
        auto running = work();
        if constexpr (std::is_void_v<T>) {
            co_await std::move(running);
        } else {
            T value = co_await std::move(running);
            result.emplace(std::move(value));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    const detail::SwitchFailure back =
        co_await detail::selectBack(connection, held.get(), previous);
    if (back.error) {
        const detail::SwitchFailure again =
            co_await detail::selectBack(connection, held.get(), previous);
        if (again.error) {
            try {
                auto dropping = connection->dropAsLost(previous, held.get());
                co_await dropping;
            } catch (...) {
                // Already gone: nothing more can run on it either.
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (back.error) {
        std::rethrow_exception(back.error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*result);
    }
}

} // namespace velto::redis
