#pragma once

#include "ClientCore/QueryEvent.h"

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>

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
    /// While on, a consumer that waits for rows may be handed a few batches at once, so
    /// it is woken once for them rather than per batch: a batch is held at most a few
    /// milliseconds, and the first batch never. A step that turns it on calls
    /// beforeWait() before every wait for the server, and turns it off (which hands on
    /// what is held) before it returns.
    virtual void holdRows(bool on) { (void)on; }
    /// Before the step waits for the server: hands on held rows whose time is up, and
    /// answers how long the rest may still wait (nothing: none held, wait freely).
    virtual std::optional<std::chrono::milliseconds> beforeWait() { return std::nullopt; }
    /// Ends the stream normally.
    virtual void finish() = 0;
    /// Ends the stream with an error (a PGError, as an exception pointer).
    virtual void fail(std::exception_ptr error) = 0;
};

} // namespace velto
