#pragma once

// Waiting for a socket without blocking a thread: the waiting coroutine is suspended
// and notifiers on the current thread's event loop (the connection's queue) resume it
// when the socket is ready or the deadline passes. The first event decides; the
// notifiers are disabled at once and the caller resumes from a fresh event, so nothing of a
// wait runs after its caller has moved on. A wait ignores its task's cancellation.

#include "ClientCore/BootClock.h"

#include <QCoroTask>

#include <cstdint>
#include <optional>

namespace velto {

/// What a wait waits for.
enum class SocketEvents { read, write, readOrWrite };

/// Completes when `socket` is ready for `events`. Fails with PGError connectionLost
/// "The connection is closed" for a negative socket, and timeout "Timed out waiting for
/// the server" when `deadline` passes first. Must be awaited on a thread with an event
/// loop.
QCoro::Task<void> waitForSocket(int socket, SocketEvents events,
                                std::optional<BootInstant> deadline = std::nullopt);

} // namespace velto
