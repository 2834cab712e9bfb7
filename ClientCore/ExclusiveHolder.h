#pragma once

#include <cstdint>

namespace velto {

/// Marks the holder of one connection's exclusive section: the connection (compared by
/// identity) and the section's id. Carried by the held connection that a section's body
/// receives; a value that outlives its section no longer makes its bearer the holder.
struct ExclusiveHolder {
    const void* connection = nullptr;
    int64_t section = 0;

    bool operator==(const ExclusiveHolder&) const = default;
};

} // namespace velto
