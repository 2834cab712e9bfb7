#include "platform/BootTimer.h"

#include <QSocketNotifier>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace velto {

BootTimer::BootTimer(QObject* parent) : QObject(parent) {
    m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_fd < 0) {
        // Only a process out of descriptors gets here; nothing can be timed without one.
        throw std::runtime_error("timerfd_create(CLOCK_BOOTTIME) failed");
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
    m_notifier->setEnabled(false);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &BootTimer::fire);
}

BootTimer::~BootTimer() {
    m_notifier.reset();
    ::close(m_fd);
}

int64_t BootTimer::now() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void BootTimer::start(std::chrono::nanoseconds interval) {
    // An absolute deadline: a zero it_value would disarm the timer instead.
    const int64_t at = std::max<int64_t>(now() + std::max<int64_t>(interval.count(), 0), 1);
    itimerspec expiry{};
    expiry.it_value.tv_sec = at / 1000000000;
    expiry.it_value.tv_nsec = at % 1000000000;
    timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &expiry, nullptr);
    m_deadline = at;
    m_notifier->setEnabled(true);
}

void BootTimer::stop() {
    itimerspec off{};
    timerfd_settime(m_fd, 0, &off, nullptr);
    m_deadline.reset();
    m_notifier->setEnabled(false);
}

void BootTimer::fire() {
    uint64_t expirations = 0;
    // Drain the descriptor; a read that finds nothing means a stop raced the wake-up.
    if (::read(m_fd, &expirations, sizeof expirations) != sizeof expirations) {
        return;
    }
    m_deadline.reset();
    m_notifier->setEnabled(false);
    emit timeout();
}

} // namespace velto
