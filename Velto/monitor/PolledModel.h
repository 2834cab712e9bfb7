#pragma once

// What a polled pane asks of its model: one poll loop, which the pane starts when it
// comes on screen and stops when it leaves. Main thread only.

namespace velto {

class PolledModel {
public:
    virtual ~PolledModel() = default;
    /// Starts the poll loop (its first read at once) unless one runs.
    virtual void start() = 0;
    /// Stops the poll loop; harmless when none runs.
    virtual void stop() = 0;
};

} // namespace velto
