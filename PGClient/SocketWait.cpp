#include "PGClient/SocketWait.h"

#include "PGClient/PGError.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <coroutine>
#include <memory>

namespace velto {

BootInstant BootInstant::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return {int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec};
}

BootInstant BootInstant::after(int64_t ms) {
    return {now().nanoseconds + ms * 1000000};
}

namespace {

// A one-shot timer on CLOCK_BOOTTIME: QTimer's clock stops while the machine sleeps.
class BootTimer : public QSocketNotifier {
public:
    BootTimer(int fd) : QSocketNotifier(fd, QSocketNotifier::Read), m_fd(fd) {}
    ~BootTimer() override {
        setEnabled(false);
        ::close(m_fd);
    }

private:
    int m_fd;
};

struct PendingWait {
    std::coroutine_handle<> continuation;
    bool decided = false;
    bool timedOut = false;
    QSocketNotifier* sources[3] = {nullptr, nullptr, nullptr};

    void decide(bool timeout) {
        if (decided) {
            return;
        }
        decided = true;
        timedOut = timeout;
        for (QSocketNotifier*& source : sources) {
            if (source) {
                source->setEnabled(false);
                // Not deleted here: we may be inside its own signal.
                source->deleteLater();
                source = nullptr;
            }
        }
        continuation.resume();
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
        PendingWait* w = wait;
        int n = 0;
        if (events != SocketEvents::write) {
            auto* s = new QSocketNotifier(qintptr(socket), QSocketNotifier::Read);
            QObject::connect(s, &QSocketNotifier::activated, s, [w] { w->decide(false); });
            w->sources[n++] = s;
        }
        if (events != SocketEvents::read) {
            auto* s = new QSocketNotifier(qintptr(socket), QSocketNotifier::Write);
            QObject::connect(s, &QSocketNotifier::activated, s, [w] { w->decide(false); });
            w->sources[n++] = s;
        }
        if (deadline) {
            const int fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
            if (fd >= 0) {
                itimerspec spec{};
                const int64_t at = std::max<int64_t>(deadline->nanoseconds, 1);
                spec.it_value.tv_sec = at / 1000000000;
                spec.it_value.tv_nsec = at % 1000000000;
                timerfd_settime(fd, TFD_TIMER_ABSTIME, &spec, nullptr);
                auto* t = new BootTimer(fd);
                QObject::connect(t, &QSocketNotifier::activated, t, [w] { w->decide(true); });
                w->sources[n++] = t;
            }
        }
    }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<void> waitForSocket(int socket, SocketEvents events,
                                std::optional<BootInstant> deadline) {
    if (socket < 0) {
        throw PGError(PGError::Kind::connectionLost, QStringLiteral("The connection is closed"));
    }
    PendingWait wait;
    co_await WaitAwaiter{socket, events, deadline, &wait};
    if (wait.timedOut) {
        throw PGError(PGError::Kind::timeout, QStringLiteral("Timed out waiting for the server"));
    }
}

} // namespace velto
