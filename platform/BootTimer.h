#pragma once

// A single-shot timer on CLOCK_BOOTTIME (a timerfd watched by a QSocketNotifier):
// unlike QTimer's clock it keeps counting while the machine sleeps, so a deadline that
// passed during a suspend fires right after the wake-up. Lives on the thread that made
// it, which must run an event loop.

#include <QObject>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace velto {

class BootTimer : public QObject {
    Q_OBJECT
public:
    explicit BootTimer(QObject* parent = nullptr);
    ~BootTimer() override;

    /// Nanoseconds of CLOCK_BOOTTIME now.
    static int64_t now();

    /// (Re)starts the timer to fire once, `interval` from now.
    void start(std::chrono::nanoseconds interval);
    /// Stops it; a stopped timer never fires.
    void stop();
    bool isActive() const { return m_deadline.has_value(); }
    /// When it fires, in CLOCK_BOOTTIME nanoseconds; absent while stopped.
    std::optional<int64_t> deadline() const { return m_deadline; }

signals:
    void timeout();

private:
    void fire();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::optional<int64_t> m_deadline;
};

} // namespace velto
