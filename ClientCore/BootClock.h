#pragma once

#include <chrono>
#include <cstdint>

namespace velto {

/// An instant of CLOCK_BOOTTIME, in ns: monotonic, and it keeps counting while the
/// computer sleeps (deadlines and back-offs that must include sleep use it).
struct BootInstant {
    int64_t nanoseconds = 0;
    /// Now.
    static BootInstant now();
    /// Now plus `ms` milliseconds.
    static BootInstant after(int64_t ms);
    std::chrono::nanoseconds sinceBoot() const { return std::chrono::nanoseconds(nanoseconds); }
    auto operator<=>(const BootInstant&) const = default;
};

} // namespace velto
