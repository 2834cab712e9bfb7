#pragma once

// What every monitor pane model shares: setters that announce only a real change, the
// message a failed refresh records, and the runner that sends the pane's statements over
// the session's meta connection (never the user's own). Main thread only.

#include "VeltoCore/monitor/MonitorRunner.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QString>

#include <exception>
#include <memory>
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

/// A PGError's message, else the exception's text.
QString errorMessage(std::exception_ptr failure);

/// Runs one statement over the session's meta connection; "Not connected" once the
/// session is gone.
MonitorRunner metaRunner(const std::shared_ptr<DatabaseSession>& session);

} // namespace velto::MonitorPane
