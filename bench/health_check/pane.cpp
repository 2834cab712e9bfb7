#include "pane.h"

namespace velto::bench {

// This process links the health check alone, no pane; a figure made up here would be
// taken for the pane's.
std::optional<double> paneGroupingMilliseconds(const QList<HealthFinding>& findings) {
    (void)findings;
    return std::nullopt;
}

} // namespace velto::bench
