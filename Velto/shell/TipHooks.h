#pragma once

// Feeds the feature tips: the application's and the workspace windows' hooks donate the
// tips' events and invalidate the tips whose feature was used, on the tips engine. The
// models below the settings area only call their hooks; this is where they are set.

#include "Velto/workspace/WorkspaceModel.h"

namespace velto {

class AppModel;
class TipsEngine;

namespace TipHooks {

/// "connected" after each successful connection.
void install(AppModel& app, TipsEngine& engine);
/// The window's "openedTab"/"openedTable" donations and acted-on tips; "ranQuery" and
/// "queryFailed" for each visible statement of a query tab that finishes (beside the
/// history's own record); a table browser's "turnedPage" and its filter bar's FilterTip.
/// Wraps what `environment` already holds, so set the history and table factory first.
void install(WorkspaceModel::Environment& environment, TipsEngine& engine);

} // namespace TipHooks

} // namespace velto
