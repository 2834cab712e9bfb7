#pragma once

// Work that takes several milliseconds on the main thread, split into steps that each get a
// pass of the event loop of their own, so the windows keep answering between them.
//
// Why two timers: one pass runs every timer due when it begins and the events posted before
// it began (the layouts and paints of what the last pass built). A step started as a timer
// from there would share its pass with those; a timer started while timers fire waits for
// the next pass. Timers rather than posted calls, which would run in one go with the
// window's layout requests.

#include <QObject>

#include <functional>

namespace velto {

/// Runs `step` on the context's thread in a pass of the event loop after the one that runs
/// the timers due now. Never runs when the context is gone by then.
void runInPassOfItsOwn(QObject* context, std::function<void()> step);

} // namespace velto
