#pragma once

#include <atomic>
#include <cstdint>

namespace velto {

/// The process-wide counter of run and section ids of every connection and engine.
/// Draws start at 1 and never repeat within the process.
inline std::atomic<int64_t> idCounter{0};

/// Draws the next id.
inline int64_t nextID() {
    return idCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

} // namespace velto
