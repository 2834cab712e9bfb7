#pragma once

// The pane's stage of the bench: the health list grouping and sorting one report's findings,
// the step the list takes before it paints.

#include "VeltoCore/health/HealthFinding.h"

#include <QList>

#include <optional>

namespace velto::bench {

/// Milliseconds the health pane takes to group and sort `findings` for its list; none while
/// this bench links no pane, and the figure then reads "not measured".
std::optional<double> paneGroupingMilliseconds(const QList<HealthFinding>& findings);

} // namespace velto::bench
