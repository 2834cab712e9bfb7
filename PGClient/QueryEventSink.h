#pragma once

#include "PGClient/QueryEvent.h"

#include <exception>

namespace velto {

/// Where a running statement text delivers its events. An engine's statement step
/// pushes into it; it never waits. The connection's run finishes or fails it, once.
class QueryEventSink {
public:
    virtual ~QueryEventSink() = default;
    /// Delivers one event; dropped silently when the consumer has stopped.
    virtual void yield(QueryEvent event) = 0;
    /// Ends the stream normally.
    virtual void finish() = 0;
    /// Ends the stream with an error (a PGError, as an exception pointer).
    virtual void fail(std::exception_ptr error) = 0;
};

} // namespace velto
