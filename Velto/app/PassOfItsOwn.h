#pragma once

// Work that takes several milliseconds on the main thread, split into steps that each get a
// pass of the event loop of their own, so the windows keep answering between them.
//
// Why two timers: one pass runs every timer due when it begins and the events posted before
// it began (the layouts and paints of what the last pass built). A step started as a timer
// from there would share its pass with those; a timer started while timers fire waits for
// the next pass. Timers rather than posted calls, which would run in one go with the
// window's layout requests.
//
// Why the window is watched: a layout delivered in the pass between the two timers posts
// its window's paint, which the pass of the second timer delivers before the timers. A step
// of a widget that finds its window painted in its own pass waits for a later one. So does a
// step that finds another step ran in its pass: a window's start and its view each go in
// steps, and two of them due together would hold the window for both.

#include <QObject>

#include <chrono>
#include <coroutine>
#include <functional>

class QWidget;

namespace velto {

/// Runs `step` on the context's thread in a pass of the event loop after the one that runs
/// the timers due now, and not in a pass that paints the context's window (when the context
/// is a widget) or that runs another step. Never runs when the context is gone by then.
void runInPassOfItsOwn(QObject* context, std::function<void()> step);

/// How long a window's first frame takes, after its paint, to reach the display and be
/// composited on screen.
inline constexpr std::chrono::milliseconds kFrameShownDelay{100};

/// Runs `step` on the context's thread once the frame painted just now is on screen: work that
/// no frame waits for (opening libraries, the tray, the buses) starts then, not in the instant
/// the display takes the frame in, where its threads would compete with that delivery. Never
/// runs when the context is gone by then.
void runOnceFrameShown(QObject* context, std::function<void()> step);

/// What `co_await passOfItsOwn(window)` waits for: the coroutine goes on as a step of the
/// window would run. It goes on even when the window is gone by then, so that it can let go
/// of what it holds; only a coroutine waiting when the application ends never resumes.
struct PassOfItsOwn {
    QWidget* window = nullptr;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) const;
    void await_resume() const noexcept {}
};

inline PassOfItsOwn passOfItsOwn(QWidget* window) {
    return PassOfItsOwn{window};
}

} // namespace velto
