#pragma once

// What every monitor pane model shares: setters that announce only a real change. A failed
// read's message is PGError::from(failure).message; the statements go through the
// session's meta connection (metaRunner). Main thread only.

#include <utility>

namespace velto::MonitorPane {

/// Stores `value`; true when it differed from what `field` held.
template <typename T>
bool assign(T& field, T value) {
    if (field == value) {
        return false;
    }
    field = std::move(value);
    return true;
}

} // namespace velto::MonitorPane
