#pragma once

// What the query tab's views need beyond the tab's model, passed in explicitly so tests
// can give their own stores.

namespace velto {

class AppPresenter;
class DisplaySettings;
class QueryHistory;
class UserDefaults;

struct QueryViewEnvironment {
    UserDefaults& defaults;   ///< "queryEditorHeight", "editorFontSize"
    DisplaySettings& display; ///< grid style, line wrapping, completion while typing
    QueryHistory& history;    ///< the history sheet's entries
    /// The save panel of "Save as File…"; without one the view opens its own.
    AppPresenter* presenter = nullptr;
};

} // namespace velto
