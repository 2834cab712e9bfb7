#pragma once

// The pane's stage of the bench: the health list turning a finished run into its rows,
// grouped by check, with the passed and not-checked sections: the step the list takes on
// the main thread before it paints. (The findings come sorted from the run, whose time
// counts in run_ms.)

#include <memory>
#include <optional>

namespace velto {
class DatabaseSession;
}

namespace velto::bench {

/// Milliseconds the health list, shown offscreen on a model over `session`, spends on the
/// model's change that brings a finished run's report; none when the run ended without one.
std::optional<double> paneGroupingMilliseconds(std::shared_ptr<DatabaseSession> session);

} // namespace velto::bench
