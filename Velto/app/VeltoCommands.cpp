/*
 * Builds the menu bar as plain data from a snapshot of what has the focus. The menus function
 * works out the engine's features once, then calls one builder per menu; each sets titles,
 * shortcuts and enabled states from the snapshot and runs no command. Entries carry string ids, by
 * which find looks them up again. The builders keep no state, so a changed focus takes effect only
 * when the menus are built again.
 */
#include "Velto/app/VeltoCommands.h"

namespace velto::VeltoCommands {

namespace {

// Leaves the kind at its default; submenus and toggles start from this and then set their kind,
// children or check mark themselves.
MenuEntry item(const QString& id, const QString& title, std::optional<MenuKey> key, bool enabled) {
    MenuEntry e;
    e.id = id;
    e.title = title;
    e.key = std::move(key);
    e.enabled = enabled;
    return e;
}

MenuEntry separator() {
    MenuEntry e;
    e.kind = MenuEntry::Kind::separator;
    return e;
}

MenuKey key(const QString& k, int modifiers) {
    return MenuKey{k, modifiers};
}

// Short names for the modifier flags, which are joined with | in the builders; 0 stands for a key
// without modifiers, as for F6.
constexpr int cmd = MenuModifier::command;
constexpr int shift = MenuModifier::shift;
constexpr int opt = MenuModifier::option;
constexpr int ctrl = MenuModifier::control;

// False without a workspace, so callers can ask about the engine without checking for one first.
bool engineIs(const CommandFocus& f, DatabaseEngine::Case c) {
    return f.workspace && f.workspace->engine == c;
}

bool connected(const CommandFocus& f) {
    return f.workspace && f.workspace->connected;
}

// The query is asked before the browser. In the Query menu an absent result disables the assistant
// entry, while a present one enables it and its value picks between the two titles.
std::optional<bool> focusedAssistant(const CommandFocus& f) {
    if (f.query && f.query->assistantPresented) {
        return f.query->assistantPresented;
    }
    if (f.browser && f.browser->assistantPresented) {
        return f.browser->assistantPresented;
    }
    return std::nullopt;
}

CommandMenu fileMenu(const CommandFocus& f, const EngineFeatures& features) {
    CommandMenu m{QStringLiteral("File"), {}};
    auto& e = m.entries;
    e << item("newConnection", "New Connection…", key("n", cmd), true)
      << item("open", "Open…", key("o", cmd), true)
      << item("newSQLiteDatabase", "New SQLite Database…", {}, true)
      << item("openSampleDatabase", "Open Sample Database", {}, true);
    // Disabled rather than left out when there are no recent profiles, so the menu keeps its
    // shape.
    MenuEntry recent = item("openRecent", "Open Recent", {}, !f.recentProfiles.isEmpty());
    recent.kind = MenuEntry::Kind::submenu;
    // Takes the first ten in the order given: of 12 profiles, the last two are not listed. Each
    // child's id is "openRecent:" followed by the profile id, in lower case, unlike the upper-case
    // form of uuidText.
    for (qsizetype i = 0; i < f.recentProfiles.size() && i < 10; ++i) {
        const auto& p = f.recentProfiles[i];
        recent.children << item("openRecent:" + p.id.toString(QUuid::WithoutBraces), p.displayName,
                                {}, true);
    }
    e << recent;
    // Only the title depends on the engine; the entry id stays "openTable", so whatever handles it
    // need not know the wording.
    QString tables = QStringLiteral("Open Table…");
    if (engineIs(f, DatabaseEngine::mongodb)) {
        tables = QStringLiteral("Open Collection…");
    } else if (engineIs(f, DatabaseEngine::redis)) {
        tables = QStringLiteral("Open Keys…");
    }
    e << item("openTable", tables, key("p", cmd), f.workspace.has_value())
      << item("commandPalette", "Command Palette…", key("k", cmd), f.workspace.has_value())
      << separator();
    // Ctrl+W closes a window that has no tabs (the shortcuts window, settings, welcome), as
    // on every Linux desktop.
    if (f.workspace) {
        // A workspace with no selected tab still gets this entry, disabled, and not Close Window.
        // The two share a shortcut, so just one of them may be in the menu at a time.
        e << item("closeTab", "Close Tab", key("w", cmd), f.workspace->hasSelectedTab);
    } else {
        e << item("closeWindow", "Close Window", key("w", cmd), true);
    }
    // Save also serves to commit edits, so it is enabled by pending changes even without a query.
    // Its title and its enabled state both rest on commitTitle, which keeps them in agreement.
    e << item("reopenClosedTab", "Reopen Closed Tab", key("t", cmd | shift),
              f.workspace && !f.workspace->recentlyClosedEmpty)
      << separator() << item("save", saveTitle(f), key("s", cmd), commitTitle(f) || f.query)
      << item("saveAs", "Save As…", {}, f.query.has_value());
    // A feature the engine lacks removes its entries altogether; a missing connection only
    // disables them.
    if (features.backups) {
        e << separator() << item("backUp", "Back Up Database…", key("b", cmd | shift), connected(f))
          << item("restore", "Restore from Backup…", {}, connected(f));
    }
    // The Mac's application menu items live at the foot of File here.
    e << separator() << item("settings", "Settings…", key(",", cmd), true)
      << item("quit", "Quit", key("q", cmd), true);
    return m;
}

// When the focus reports no edit state, all six commands are enabled and Undo and Redo show no
// action name.
CommandMenu editMenu(const CommandFocus& f) {
    const CommandFocus::Edit all{true, true, true, true, true, true};
    const CommandFocus::Edit e = f.edit.value_or(all);
    CommandMenu m{QStringLiteral("Edit"), {}};
    // Appends the action when there is one: "Undo" with "Typing" gives "Undo Typing", and an empty
    // name leaves no trailing space.
    const auto named = [](const char* verb, const QString& action) {
        return action.isEmpty() ? QString::fromLatin1(verb)
                                : QString::fromLatin1(verb) + QLatin1Char(' ') + action;
    };
    m.entries << item("undo", named("Undo", e.undoActionName), key("z", cmd), e.canUndo)
              << item("redo", named("Redo", e.redoActionName), key("z", cmd | shift), e.canRedo)
              << separator() << item("cut", "Cut", key("x", cmd), e.canCut)
              << item("copy", "Copy", key("c", cmd), e.canCopy)
              << item("paste", "Paste", key("v", cmd), e.canPaste)
              << item("selectAll", "Select All", key("a", cmd), e.canSelectAll);
    return m;
}

CommandMenu viewMenu(const CommandFocus& f) {
    CommandMenu m{QStringLiteral("View"), {}};
    const bool ws = f.workspace.has_value();
    const bool hasBrowser = f.browser.has_value();
    // With a single tab there is no other to move to, so Previous Tab and Next Tab need at least
    // two.
    const bool several = ws && f.workspace->tabCount >= 2;
    // The inspector entry changes its title with the state but keeps its id. Structure is disabled
    // for Redis even when a browser has the focus.
    m.entries << item("toggleSidebar", "Toggle Sidebar", key("s", cmd | ctrl), ws) << separator()
              << item("toggleInspector",
                      ws && f.workspace->inspectorShown ? "Hide Inspector" : "Show Inspector",
                      key("i", cmd | opt), ws)
              << separator() << item("showData", "Data", key("1", cmd), hasBrowser)
              << item("showStructure", "Structure", key("2", cmd),
                      hasBrowser && !engineIs(f, DatabaseEngine::redis))
              << separator() << item("previousTab", "Previous Tab", key("[", cmd | shift), several)
              << item("nextTab", "Next Tab", key("]", cmd | shift), several)
              // The Linux desktops' keys between a window's panes: a query tab's editor keeps
              // Tab and Shift+Tab for indenting.
              << separator() << item("nextPane", "Next Pane", key("f6", 0), ws)
              << item("previousPane", "Previous Pane", key("f6", shift), ws);
    return m;
}

CommandMenu queryMenu(const CommandFocus& f, const EngineFeatures& features) {
    CommandMenu m{QStringLiteral("Query"), {}};
    auto& e = m.entries;
    const bool ws = f.workspace.has_value();
    const bool q = f.query.has_value();
    // Running and stopping exclude each other: a query that runs enables Stop, an idle one enables
    // the run and explain entries, and no query disables both groups.
    const bool idle = q && !f.query->isRunning;
    const bool redis = engineIs(f, DatabaseEngine::redis);
    e << item("newQuery", "New Query", key("t", cmd), ws) << separator()
      << item("runStatement", "Run Statement", key("return", cmd), idle)
      << item("runAll", "Run All", key("return", cmd | shift), idle)
      << item("stop", "Stop", key(".", cmd), q && f.query->isRunning) << separator()
      << item("explain", engineIs(f, DatabaseEngine::sqlite) ? "Explain Query Plan" : "Explain",
              key("e", cmd), idle && !redis);
    // The engine mssql is let in by name, whatever its visualExplain flag says.
    if (features.visualExplain || engineIs(f, DatabaseEngine::mssql)) {
        e << item("explainAnalyze", "Explain Analyze", key("e", cmd | opt), idle);
    }
    e << separator()
      << item("formatSQL", "Format SQL", key("f", cmd | opt | shift), q && f.query->sessionIsSQL)
      << item("history", "History…", key("y", cmd), q);
    const std::optional<bool> assistant = focusedAssistant(f);
    e << item("assistant", assistant.value_or(false) ? "Hide Assistant" : "Ask Claude…",
              key("l", cmd), assistant.has_value())
      << separator();
    if (features.transactions) {
        const auto& w = f.workspace;
        // Also true without a workspace. The conditions below test !refused before they read
        // through w, and that order keeps them from reading an empty optional.
        const bool refused = !w || w->transactionRefusal.has_value();
        // The begin buttons: one item, and for PostgreSQL the isolation levels beside it.
        e << item("beginTransaction", "Begin Transaction", {}, !refused && !w->isInTransaction);
        if (w && w->engine == DatabaseEngine::postgres) {
            // The children copy the parent's enabled state, so an entry looked up by its own id
            // gives the same answer as the submenu.
            MenuEntry as = item("beginTransactionAs", "Begin Transaction As", {},
                                !refused && !w->isInTransaction);
            as.kind = MenuEntry::Kind::submenu;
            as.children << item("beginTransactionAs:readOnly", "Read Only", {}, as.enabled)
                        << separator()
                        << item("beginTransactionAs:repeatableRead", "Repeatable Read", {},
                                as.enabled)
                        << item("beginTransactionAs:serializable", "Serializable", {}, as.enabled);
            e << as;
        }
        // Commit asks for the exact status inTransaction, while Roll Back needs just
        // isInTransaction. A transaction in another status can thus still be rolled back when it
        // cannot be committed.
        e << item("commitTransaction", "Commit Transaction", key("s", cmd | opt),
                  !refused && w->transactionStatus == PGTransactionStatus::inTransaction)
          << item("rollBackTransaction", "Roll Back Transaction", {},
                  !refused && w->isInTransaction);
        // Depends on the workspace alone, so the mode can be switched even while transactions are
        // refused.
        MenuEntry manual = item("commitManually", "Commit Manually", {}, ws);
        manual.kind = MenuEntry::Kind::toggle;
        manual.checked = w && w->manualCommit;
        e << manual << separator();
    }
    if (features.schemaCompare) {
        e << item("compareSchemas", "Compare Schemas…", {}, connected(f));
    }
    if (features.diagram) {
        e << item("showDiagram", "Show Diagram", key("d", cmd | opt), connected(f));
    }
    // Needs a workspace but not a live connection, unlike the compare, diagram and health entries
    // around it.
    if (features.activity) {
        e << item("showActivity", "Show Activity", key("a", cmd | shift), ws);
    }
    if (features.healthCheck) {
        e << item("checkHealth", "Check Database Health", {}, connected(f));
    }
    if (features.roles) {
        // The feature flag decides whether the entry is shown; the engine test decides whether it
        // is enabled, which takes PostgreSQL or MySQL.
        const bool hasPane = ws && (f.workspace->engine == DatabaseEngine::postgres ||
                                    f.workspace->engine == DatabaseEngine::mysql);
        e << item("rolesAndUsers", "Roles and Users", key("u", cmd | shift), hasPane);
    }
    return m;
}

// A refusal disables the entry and also hands over its reason for display. A read-only session or
// a relation that is not a table disables it without one.
MenuEntry importCSV(const std::optional<CommandFocus::Browser>& b) {
    const bool refused = b && b->importRefusal;
    MenuEntry e = item("importCSV", "Import CSV…", {},
                       b && b->relationIsTable && !b->sessionReadOnly && !refused);
    if (refused) {
        e.disabledReason = b->importRefusal;
    }
    return e;
}

CommandMenu tableMenu(const CommandFocus& f) {
    CommandMenu m{QStringLiteral("Table"), {}};
    auto& e = m.entries;
    const auto& b = f.browser;
    const bool hasBrowser = b.has_value();
    // A browser is editable when it gives no reason against it; the row and cell commands add
    // their own condition, such as a selected row for Duplicate Row.
    const bool editable = b && !b->editBlockReason;
    const bool findable = hasBrowser || (f.query && f.query->selectedRunHasColumns);
    // Stepping through matches needs an open find bar with at least one match, and works for query
    // results only, not for a browser.
    const bool findNext = f.query && f.query->showsFind && f.query->hasFindMatches;
    // Next Page goes by whether the loaded page is full: with a page size of 100, 100 loaded rows
    // enable it and 99 do not. No total is needed, so a last page that is exactly full enables it
    // too. Previous Page is enabled from offset 1 on. When a query has the focus, the title "Find
    // in Results…" wins even if a browser is present as well.
    e << item("reload", "Reload", key("r", cmd), hasBrowser)
      << item("filter", "Filter…", key("f", cmd), hasBrowser)
      << item("findInResults", f.query ? "Find in Results…" : "Search Rows…", key("f", cmd | opt),
              findable)
      << item("findNext", "Find Next", key("g", cmd), findNext)
      << item("findPrevious", "Find Previous", key("g", cmd | shift), findNext)
      << item("clearFilters", "Clear Filters", key("f", cmd | shift), b && b->hasActiveFilter)
      << item("goToRow", "Go to Row…", key("g", ctrl),
              f.workspace && f.workspace->selectedTabHasRows)
      << separator()
      << item("previousPage", "Previous Page", key("leftArrow", cmd | opt), b && b->offset >= 1)
      << item("nextPage", "Next Page", key("rightArrow", cmd | opt),
              b && b->loadedRows >= b->pageSize)
      << item("countRows", "Count Rows", {}, hasBrowser) << separator()
      << item("insertRow", "Insert Row", key("i", cmd), editable)
      << item("duplicateRow", "Duplicate Row", key("d", cmd), editable && b->hasSelectedRows)
      << item("setToNull", "Set to NULL", key("delete", opt), editable && b->hasFocusedCell)
      << separator()
      << item("export", "Export…", key("e", cmd | shift),
              hasBrowser || (f.query && f.query->selectedRunExportable))
      << importCSV(b) << item("pasteAsNewRows", "Paste as New Rows", {}, editable) << separator()
      << item("reviewChanges", "Review Changes…", key("s", cmd | shift), b && b->hasUnsavedChanges)
      << item("discardChanges", "Discard Changes", {}, b && b->hasUnsavedChanges) << separator()
      << item("refreshSchema", "Refresh Schema", key("r", cmd | shift), f.workspace.has_value());
    return m;
}

CommandMenu windowMenu(const CommandFocus& f) {
    CommandMenu m{QStringLiteral("Window"), {}};
    m.entries << item("minimize", "Minimize", key("m", cmd), true);
    // Every open window, so the connection list is never out of reach once it is closed.
    if (!f.windows.isEmpty()) {
        // Added only when windows follow, so the menu does not end in a separator.
        m.entries << separator();
    }
    for (const CommandFocus::OpenWindow& w : f.windows) {
        // The id carries the window's key after "showWindow:", so windows with equal titles can be
        // told apart. The check mark shows which one is in front.
        MenuEntry e = item(QStringLiteral("showWindow:") + w.key, w.title, {}, true);
        e.kind = MenuEntry::Kind::toggle;
        e.checked = w.isFront;
        m.entries << e;
    }
    return m;
}

// "openSampleDatabase" is also an id in the File menu. A lookup by id returns the File entry, as
// that menu comes first, so the two must keep the same meaning.
CommandMenu helpMenu(const CommandFocus& f) {
    CommandMenu m{QStringLiteral("Help"), {}};
    m.entries << item("keyboardShortcuts", "Keyboard Shortcuts", key("/", cmd | opt), true)
              << item("whatsNew", "What’s New in Velto", {}, true) << separator()
              << item("openSampleDatabase", "Open Sample Database", {}, true) << separator()
              << item("about", "About Velto", {}, true);
    // Without an updater the entry is left out; with one that cannot check just now it is shown
    // disabled.
    if (f.hasUpdater) {
        m.entries << item("checkForUpdates", "Check for Updates…", {}, f.updaterCanCheck);
    }
    return m;
}

// Searches depth first, testing an entry before its children, so submenu items such as
// "beginTransactionAs:serializable" are found too. The result is a copy: changing it does not
// change the menu.
std::optional<MenuEntry> findIn(const QList<MenuEntry>& entries, const QString& id) {
    for (const MenuEntry& e : entries) {
        if (e.id == id) {
            return e;
        }
        if (auto found = findIn(e.children, id)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace

// Without a workspace there is no engine to ask, so the full feature set stands in, and the
// entries' own checks for a workspace or connection disable what cannot run.
EngineFeatures focusedFeatures(const CommandFocus& focus) {
    return focus.workspace ? focus.workspace->engine.features() : EngineFeatures::all();
}

// The first match wins: structure changes, then data changes, then edits in a query's results. In
// structure mode pending data changes are passed over, so with an unchanged structure the search
// goes on to the query. An absent result means there is nothing to commit. The verb becomes
// "Apply" when the transaction indicator is not 0.
std::optional<QString> commitTitle(const CommandFocus& f) {
    const QString verb = f.workspace && f.workspace->transactionIndicator != 0
                             ? QStringLiteral("Apply")
                             : QStringLiteral("Commit");
    if (f.browser && f.browser->structureMode && f.browser->structureChanged) {
        return verb + " Structure Changes";
    }
    if (f.browser && !f.browser->structureMode && f.browser->hasDataChanges) {
        return verb + " Changes";
    }
    if (f.query && f.query->selectedRunHasEdits) {
        return verb + " Changes";
    }
    return std::nullopt;
}

// Pending edits take over the title. Otherwise the ellipsis marks a query without a source; with
// no query the title is plain "Save", which the File menu shows disabled.
QString saveTitle(const CommandFocus& f) {
    if (auto commit = commitTitle(f)) {
        return *commit;
    }
    return f.query && !f.query->hasSource ? QStringLiteral("Save…") : QStringLiteral("Save");
}

// The order of this list is the order in which find searches. The features are worked out once, so
// the File and Query menus rest on the same set.
QList<CommandMenu> menus(const CommandFocus& focus) {
    const EngineFeatures features = focusedFeatures(focus);
    return {
        fileMenu(focus, features), editMenu(focus),   viewMenu(focus), queryMenu(focus, features),
        tableMenu(focus),          windowMenu(focus), helpMenu(focus)};
}

// Returns the first match over the menus in their given order, or nothing for an unknown id or one
// whose entry was left out for the current focus.
std::optional<MenuEntry> find(const QList<CommandMenu>& menus, const QString& id) {
    for (const CommandMenu& m : menus) {
        if (auto found = findIn(m.entries, id)) {
            return found;
        }
    }
    return std::nullopt;
}

} // namespace velto::VeltoCommands
