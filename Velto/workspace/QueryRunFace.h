#pragma once

// The buttons of a query tab's run controls, by whether it runs and by engine. No widgets.

#include "VeltoCore/connections/DatabaseEngine.h"

#include <QString>

#include <optional>

namespace velto {

struct QueryRunFace {
    enum class Explain { menu, button, none };
    bool running = false; ///< only "Stop"
    QString runToolTip;
    QString runAllToolTip;
    Explain explain = Explain::none;
    QString explainToolTip;
    QString stopToolTip;

    /// A profile without an engine counts as PostgreSQL.
    static QueryRunFace make(bool running, std::optional<DatabaseEngine> engine);
};

} // namespace velto
