/*
 * Suspends a coroutine until a socket is ready or a deadline passes, without blocking the thread.
 * waitForSocket keeps a PendingWait in its own coroutine frame, and the awaiter fills it with
 * notifiers for the socket and the timer. The first to fire decides the outcome, and the coroutine
 * is resumed through the event loop of the thread it was waiting on. That thread must therefore
 * run an event loop.
 */
#include "PGClient/SocketWait.h"

#include "ClientCore/PGError.h"
#include "ClientCore/SerialQueue.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <coroutine>
#include <memory>

namespace velto {

namespace {

// A one-shot timer on CLOCK_BOOTTIME: QTimer's clock stops while the machine sleeps.
class BootTimer : public QSocketNotifier {
public:
    BootTimer(int fd) : QSocketNotifier(fd, QSocketNotifier::Read), m_fd(fd) {}
    ~BootTimer() override {
        // The notifier has to stop watching before the descriptor is closed, since the base class
        // destructor runs only after this body and the number could be reused.
        setEnabled(false);
        ::close(m_fd);
    }

private:
    int m_fd;
};

struct PendingWait {
    std::coroutine_handle<> continuation;
    QObject* context = nullptr;
    bool decided = false;
    bool timedOut = false;
    // At most one notifier each for reading, writing and the deadline.
    std::unique_ptr<QSocketNotifier> sources[3];

    void decide(bool timeout) {
        // Several sources may fire before the coroutine resumes. Only the first counts, as a
        // second resume of the same handle would be undefined behaviour.
        if (decided) {
            return;
        }
        decided = true;
        timedOut = timeout;
        for (auto& source : sources) {
            if (source) {
                // A ready descriptor would keep signalling until the queued resume runs, so all
                // sources are silenced now.
                source->setEnabled(false);
            }
        }
        // Resumed from a fresh event, outside the notifier's own signal, so the caller
        // may delete the notifiers as it moves on.
        QMetaObject::invokeMethod(
            context, [h = continuation] { h.resume(); }, Qt::QueuedConnection);
    }
};

struct WaitAwaiter {
    int socket;
    SocketEvents events;
    std::optional<BootInstant> deadline;
    PendingWait* wait;

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        wait->continuation = h;
        wait->context = currentThreadContext();
        // The lambdas capture the PendingWait, which lives in the suspended frame of waitForSocket
        // and so outlasts the notifiers it owns.
        PendingWait* w = wait;
        int n = 0;
        // `read` sets up only the first notifier and `write` only the second; any other value gets
        // both.
        if (events != SocketEvents::write) {
            auto* s = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read);
            QObject::connect(s, &QSocketNotifier::activated, s, [w] { w->decide(false); });
            w->sources[n++].reset(s);
        }
        if (events != SocketEvents::read) {
            auto* s = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write);
            QObject::connect(s, &QSocketNotifier::activated, s, [w] { w->decide(false); });
            w->sources[n++].reset(s);
        }
        if (deadline) {
            const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
            if (fd >= 0) {
                itimerspec expiry{};
                // An all-zero expiry would disarm the timer, so the time is raised to at least 1
                // ns. A deadline already past then fires at once. 2500000000 ns becomes 2 s and
                // 500000000 ns.
                const int64_t at = std::max<int64_t>(deadline->nanoseconds, 1);
                expiry.it_value.tv_sec = at / 1000000000;
                expiry.it_value.tv_nsec = at % 1000000000;
                timerfd_settime(fd, TFD_TIMER_ABSTIME, &expiry, nullptr);
                auto* t = new BootTimer(fd);
                QObject::connect(t, &QSocketNotifier::activated, t, [w] { w->decide(true); });
                w->sources[n++].reset(t);
            }
        }
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> waitForSocket(int socket, SocketEvents events,
                                std::optional<BootInstant> deadline) {
    Q_ASSERT(currentThreadContext() != nullptr); // the main thread or a connection's queue
    if (socket < 0) {
        throw PGError(PGError::Kind::connectionLost, QStringLiteral("The connection is closed"));
    }
    PendingWait wait;
    co_await WaitAwaiter{socket, events, deadline, &wait};
    // Readiness returns normally without saying which direction is ready. Leaving the function
    // destroys `wait`, and with it the notifiers and the timer.
    if (wait.timedOut) {
        throw PGError(PGError::Kind::timeout, QStringLiteral("Timed out waiting for the server"));
    }
}

} // namespace velto
