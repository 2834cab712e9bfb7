/*
 * Turns the run state and the engine into a plain description of the run buttons: which Explain
 * control to offer and what each tool tip says. It keeps no state, so equal arguments give equal
 * results.
 */
#include "Velto/workspace/QueryRunFace.h"

#include "Velto/workspace/ShortcutGlyphs.h"

namespace velto {

QueryRunFace QueryRunFace::make(bool running, std::optional<DatabaseEngine> engineValue) {
    // make(false, nullopt) therefore gives the Explain menu and "Run every statement
    // (Shift+Ctrl+Return)" as the tool tip of Run All.
    const DatabaseEngine engine = engineValue.value_or(DatabaseEngine::postgres);
    QueryRunFace f;
    f.running = running;
    f.stopToolTip = linuxShortcuts(QStringLiteral("Stop the running query (⌘.)"));
    f.runToolTip =
        linuxShortcuts(QStringLiteral("Run the selection, or the statement under the cursor (⌘↵)"));
    f.runAllToolTip = engine == DatabaseEngine::mssql
                          ? linuxShortcuts(QStringLiteral("Run every batch (⇧⌘↵)"))
                          : linuxShortcuts(QStringLiteral("Run every statement (⇧⌘↵)"));
    switch (engine) {
    case DatabaseEngine::postgres:
    case DatabaseEngine::mssql:
        f.explain = Explain::menu;
        f.explainToolTip = linuxShortcuts(
            QStringLiteral("Run the statement under the cursor and show where its time goes "
                           "(⌥⌘E). Any changes are rolled back."));
        break;
    // No Explain control is shown, so its tool tip stays empty.
    case DatabaseEngine::redis:
        f.explain = Explain::none;
        break;
    // An engine not named above gets the plain button, including one added to the enum later.
    default:
        f.explain = Explain::button;
        f.explainToolTip = linuxShortcuts(
            QStringLiteral("Show how the database will run the statement under the cursor (⌘E)"));
        break;
    }
    return f;
}

} // namespace velto
