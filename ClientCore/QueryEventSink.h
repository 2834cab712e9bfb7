#pragma once

#include "ClientCore/QueryEvent.h"

#include <QCoroTask>

#include <exception>

namespace velto {

/// Where a running statement text delivers its events. An engine's statement step
/// pushes into it; yield never waits. Between batches of rows the step awaits
/// waitForRoom(), which holds it back while the consumer is several batches behind, so
/// a result nobody reads does not fill memory. The connection's run finishes or fails
/// it, once.
class QueryEventSink {
public:
    virtual ~QueryEventSink() = default;
    /// Delivers one event; dropped silently when the consumer has stopped.
    virtual void yield(QueryEvent event) = 0;
    /// Completes once the consumer has room for more rows (at once when it has, or has
    /// stopped). Await it on the connection's queue: the queue serves short operations
    /// meanwhile.
    virtual QCoro::Task<void> waitForRoom() { co_return; }
    /// Ends the stream normally.
    virtual void finish() = 0;
    /// Ends the stream with an error (a PGError, as an exception pointer).
    virtual void fail(std::exception_ptr error) = 0;
};

} // namespace velto
