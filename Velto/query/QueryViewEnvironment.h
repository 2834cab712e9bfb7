#pragma once

// What the query tab's views need beyond the tab's model, passed in explicitly so tests
// can give their own stores.

#include "VeltoCore/tablequery/RowLink.h"

#include <QList>

#include <QString>
#include <cstdint>

#include <functional>
#include <optional>

namespace velto {

class AppPresenter;
class ClosureMenu;
class DisplaySettings;
class QueryHistory;
class UserDefaults;

struct QueryViewEnvironment {
    /// Appends the items that follow foreign keys to related rows: for the outgoing and
    /// incoming links, the current schema and the action that opens a link's rows.
    using ReferenceMenuItems =
        std::function<void(const QList<RowLink>& outgoing, const QList<RowLink>& incoming,
                           const std::optional<QString>& currentSchema,
                           std::function<void(const RowLink&)> open, ClosureMenu& into)>;

    UserDefaults& defaults;   ///< "queryEditorHeight", "editorFontSize"
    DisplaySettings& display; ///< grid style, line wrapping, completion while typing
    QueryHistory& history;    ///< the history sheet's entries
    /// The save panel of "Save as File…"; without one the view opens its own.
    AppPresenter* presenter = nullptr;
    /// The table browser's link items (the table area sits above this one, so the window
    /// hands them in); without them the result grid's menu offers no related rows.
    ReferenceMenuItems referenceMenuItems = {};
    /// Opens the window's activity monitor on one server session (the lock-wait notice's
    /// link); without it the link is not offered.
    std::function<void(int32_t pid)> showSessionInActivity = {};
};

} // namespace velto
