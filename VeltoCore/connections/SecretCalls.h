#pragma once

// Keyring calls off the window's thread. One call may wait 25 s (a secrets service that takes
// the call and never answers) or as long as an unlock prompt is up, so the window's thread only
// awaits them: SecretCalls::run hands the blocking call to the keyring's own thread, where calls
// run one at a time in the order they were asked (a read sees the save asked before it), and
// gives back a future for the caller to co_await.
//
// Hazards:
// - A SecretCallStop ends its calls' waits at once, whatever the keyring does: their futures
//   throw SecretCallStopped. The keyring is asked to give the call up too (an unlock prompt it
//   showed goes away), but a call that had already reached it may have taken effect there.
// - A call asked behind one that hangs waits for it; stopping the hanging one lets it go on.

#include "platform/SecretService.h"

#include <QFuture>
#include <QPromise>
#include <QStringList>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <vector>

namespace velto {

/// The wait for a keyring call ended by its SecretCallStop.
class SecretCallStopped : public std::exception {
public:
    const char* what() const noexcept override { return "The wait for the keyring was stopped."; }
};

namespace detail {

/// One call's future, settled once: by its result, its failure or its stop.
class PendingSecretCall {
public:
    virtual ~PendingSecretCall() = default;
    virtual void abandon() = 0;
};

template <class T>
class SecretCallState final : public PendingSecretCall {
public:
    SecretCallState() { m_promise.start(); }
    QFuture<T> future() { return m_promise.future(); }

    bool isSettled() const {
        std::lock_guard lock(m_mutex);
        return m_settled;
    }
    template <class... Value>
    void resolve(Value&&... value) {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_settled, true)) {
            return;
        }
        if constexpr (!std::is_void_v<T>) {
            m_promise.addResult(std::forward<Value>(value)...);
        }
        m_promise.finish();
        settledNow();
    }
    void fail(std::exception_ptr error) {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_settled, true)) {
            return;
        }
        m_promise.setException(error);
        m_promise.finish();
        settledNow();
    }
    void abandon() override { fail(std::make_exception_ptr(SecretCallStopped())); }
    /// Runs once, when the call is settled (at once when it is already).
    void whenSettled(std::function<void()> settled) {
        std::unique_lock lock(m_mutex);
        if (!m_settled) {
            m_whenSettled = std::move(settled);
            return;
        }
        lock.unlock();
        settled();
    }

private:
    void settledNow() {
        if (auto settled = std::exchange(m_whenSettled, nullptr)) {
            settled();
        }
    }

    mutable std::mutex m_mutex;
    bool m_settled = false;
    std::function<void()> m_whenSettled;
    QPromise<T> m_promise;
};

} // namespace detail

/// Ends the waits for the keyring calls made with it. Shared by the calls and whoever may
/// stop them (a Cancel or Stop button, a window that closes); any thread.
class SecretCallStop {
public:
    SecretCallStop();
    SecretCallStop(const SecretCallStop&) = delete;
    SecretCallStop& operator=(const SecretCallStop&) = delete;

    /// Ends the wait of every call made with it, now and later, and asks the keyring to give
    /// up the one it is serving.
    void stop();
    bool isStopped() const;

    /// For SecretCalls::run: registers a call, false once stopped.
    bool add(std::weak_ptr<detail::PendingSecretCall> call);
    /// The keyring's own cancel token of these calls.
    const std::shared_ptr<platform::SecretCancel>& cancel() const { return m_cancel; }

private:
    mutable std::mutex m_mutex;
    bool m_stopped = false;
    std::vector<std::weak_ptr<detail::PendingSecretCall>> m_calls;
    std::shared_ptr<platform::SecretCancel> m_cancel;
};

namespace SecretCalls {

/// Queues plain work on the keyring's thread (run's transport): a pool of one thread that is
/// never torn down, so that quitting never waits for a call the keyring holds.
void start(std::function<void()> work);

/// Keeps `what` (a line for the quit question: what is lost if the call never ends) until
/// the mark is cleared; any thread.
int64_t markUnsaved(QString what);
void clearUnsaved(int64_t mark);
/// The lines of the writes the keyring holds now, oldest first.
QStringList unsavedWrites();

/// Runs `call` on the keyring's thread after every call asked before it; its result or its
/// exception comes through the future. `atOnce` runs it here instead, the future finished on
/// return: for stores that never wait (in memory). With `stop`, stopping ends the wait.
/// `unsaved`: a write the user asked for, said by unsavedWrites() until the call settles.
template <class T>
QFuture<T> run(std::function<T()> call, bool atOnce = false,
               std::shared_ptr<SecretCallStop> stop = {},
               std::optional<QString> unsaved = std::nullopt) {
    auto pending = std::make_shared<detail::SecretCallState<T>>();
    QFuture<T> future = pending->future();
    if (unsaved && !atOnce) {
        const int64_t mark = markUnsaved(std::move(*unsaved));
        pending->whenSettled([mark] { clearUnsaved(mark); });
    }
    if (stop && !stop->add(pending)) {
        pending->abandon();
        return future;
    }
    auto work = [pending, call = std::move(call), stop] {
        // Stopped before its turn came: the keyring is never asked.
        if (pending->isSettled()) {
            return;
        }
        try {
            std::optional<platform::SecretService::CancelScope> scope;
            if (stop) {
                scope.emplace(stop->cancel());
            }
            if constexpr (std::is_void_v<T>) {
                call();
                pending->resolve();
            } else {
                pending->resolve(call());
            }
        } catch (...) {
            pending->fail(std::current_exception());
        }
    };
    if (atOnce) {
        work();
    } else {
        start(std::move(work));
    }
    return future;
}

} // namespace SecretCalls

} // namespace velto
