#include "Velto/monitor/Poller.h"

#include <QPointer>
#include <QTimer>

#include <utility>

namespace velto {

namespace {

class TimerClock final : public PollClock {
public:
    std::function<void()> wait(std::chrono::milliseconds after,
                               std::function<void()> fire) override {
        auto* timer = new QTimer();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            timer->deleteLater();
            fire();
        });
        timer->start(after);
        QPointer<QTimer> guard(timer);
        return [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
    }
};

} // namespace

std::shared_ptr<PollClock> PollClock::system() {
    static const std::shared_ptr<PollClock> clock = std::make_shared<TimerClock>();
    return clock;
}

/// What the loops of one poller share: whether a refresh runs, and the pass that waits
/// for it to end.
struct Poller::Shared {
    bool refreshing = false;
    std::function<void()> whenIdle;
};

struct Poller::Loop {
    std::chrono::milliseconds interval;
    std::function<bool()> isPaused;
    Refresh refresh;
    std::shared_ptr<PollClock> clock;
    std::shared_ptr<Shared> shared;
    std::function<void()> cancelWait;
    bool cancelled = false;
};

namespace {

void pass(const std::shared_ptr<Poller::Loop>& loop);

void sleepThenPass(const std::shared_ptr<Poller::Loop>& loop) {
    if (loop->cancelled) {
        return;
    }
    // The interval counts from now, after the refresh ended.
    std::weak_ptr<Poller::Loop> weak = loop;
    loop->cancelWait = loop->clock->wait(loop->interval, [weak] {
        if (auto alive = weak.lock()) {
            alive->cancelWait = nullptr;
            pass(alive);
        }
    });
}

QCoro::Task<void> refreshThenSleep(std::shared_ptr<Poller::Loop> loop) {
    // The refresh never throws (its failures land in the pane's lastError); a stray
    // exception still ends this pass cleanly rather than stopping the rhythm.
    try {
        co_await loop->refresh();
    } catch (...) {
    }
    loop->shared->refreshing = false;
    if (auto next = std::exchange(loop->shared->whenIdle, nullptr)) {
        next();
    }
    sleepThenPass(loop);
}

void pass(const std::shared_ptr<Poller::Loop>& loop) {
    if (loop->cancelled) {
        return;
    }
    if (loop->shared->refreshing) {
        // A stopped loop's refresh still runs: go on once it ends.
        std::weak_ptr<Poller::Loop> weak = loop;
        loop->shared->whenIdle = [weak] {
            if (auto alive = weak.lock()) {
                pass(alive);
            }
        };
        return;
    }
    if (loop->isPaused && loop->isPaused()) {
        sleepThenPass(loop);
        return;
    }
    loop->shared->refreshing = true;
    refreshThenSleep(loop);
}

} // namespace

Poller::Poller(std::shared_ptr<PollClock> clock)
    : m_clock(std::move(clock)), m_shared(std::make_shared<Shared>()) {}

Poller::~Poller() {
    stop();
}

void Poller::start(std::chrono::milliseconds every, std::function<bool()> isPaused,
                   Refresh refresh) {
    if (m_task) {
        return;
    }
    auto loop = std::make_shared<Loop>();
    loop->interval = every;
    loop->isPaused = std::move(isPaused);
    loop->refresh = std::move(refresh);
    loop->clock = m_clock;
    loop->shared = m_shared;
    m_task = loop;
    pass(loop);
}

void Poller::stop() {
    if (!m_task) {
        return;
    }
    const std::shared_ptr<Loop> loop = std::exchange(m_task, nullptr);
    loop->cancelled = true;
    if (auto cancel = std::exchange(loop->cancelWait, nullptr)) {
        cancel();
    }
    m_shared->whenIdle = nullptr;
}

} // namespace velto
