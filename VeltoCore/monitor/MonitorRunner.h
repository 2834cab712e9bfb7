#pragma once

// What the monitors run their statements through: one SQL text in, its result out, or
// the PGError of the failure thrown. The activity monitor and the panes pass one over
// the session's meta query; tests pass recorded results.

#include "ClientCore/PGStatementResult.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace velto {

using MonitorRunner = std::function<QCoro::Task<PGStatementResult>(QString sql)>;

} // namespace velto
