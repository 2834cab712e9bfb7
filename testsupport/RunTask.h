#pragma once

// The one way tests run coroutines: the task runs in a local event loop on the
// calling (main) thread, bounded by a timeout that fails with a clear message.

#include <QCoroFuture>
#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace velto::test {

/// Thrown by runTask when the task has not finished within its timeout.
class TaskTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <typename T>
struct TaskState {
    bool done = false;
    std::exception_ptr error;
    std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
    QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value.emplace(co_await std::move(task));
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    if (state->loop) {
        state->loop->quit();
    }
}

} // namespace detail

/// Runs `task` to its end in a local event loop and returns its value, or
/// rethrows its exception. Throws TaskTimeout naming `what` after `timeout`;
/// the abandoned task then finishes (or not) on its own.
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30),
          const std::string& what = "task") {
    auto state = std::make_shared<detail::TaskState<T>>();
    // QCoro tasks start eagerly and keep running when their handle is dropped.
    auto driver = detail::drive(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(timeout);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        throw TaskTimeout("timed out after " + std::to_string(timeout.count()) +
                          " ms waiting for " + what);
    }
    if (state->error) {
        std::rethrow_exception(state->error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
    }
}

/// The same for a future, such as a connection's operation gives.
template <typename T>
T runTask(QFuture<T> future, std::chrono::milliseconds timeout = std::chrono::seconds(30),
          const std::string& what = "future") {
    auto awaiting = [](QFuture<T> f) -> QCoro::Task<T> { co_return co_await f; };
    return runTask(awaiting(std::move(future)), timeout, what);
}

/// Counts turns of the current thread's event loop, to show that the main loop
/// kept running while engine work went on elsewhere.
class LoopTicker {
public:
    explicit LoopTicker(std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
        QObject::connect(&m_timer, &QTimer::timeout, [this] { ++m_ticks; });
        m_timer.start(interval);
    }
    int ticks() const { return m_ticks; }

private:
    QTimer m_timer;
    int m_ticks = 0;
};

/// Processes events for `duration` on the calling thread.
void spinFor(std::chrono::milliseconds duration);

} // namespace velto::test
