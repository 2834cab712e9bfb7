#pragma once

// Turning a benchmark window's event loop from its own code: a turn of at most 5 ms, turns
// until a condition holds, and turns for a while. Qt programs only.

#include <QCoreApplication>
#include <QElapsedTimer>

#include <functional>

namespace bench {

inline void turn() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

/// Turns until `done` holds; false when it has not within `timeoutMs`.
inline bool turnUntil(const std::function<bool()>& done, int timeoutMs = 120'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        turn();
    }
    return true;
}

/// Turns for `ms` milliseconds.
inline void settle(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        turn();
    }
}

} // namespace bench
