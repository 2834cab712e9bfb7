#pragma once

// What the monitors run their statements through: one SQL text in, its result out, or
// the PGError of the failure thrown. The monitor tab and its panes pass metaRunner (the
// session's meta connection, never the user's own); tests pass recorded results.

#include "ClientCore/PGStatementResult.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace velto {

class DatabaseSession;

using MonitorRunner = std::function<QCoro::Task<PGStatementResult>(QString sql)>;

/// Runs one statement over the session's meta connection; "Not connected" once the
/// session is gone. Holds the session weakly.
MonitorRunner metaRunner(const std::shared_ptr<DatabaseSession>& session);

} // namespace velto
