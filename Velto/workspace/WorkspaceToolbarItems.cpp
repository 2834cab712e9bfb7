/*
 * Turns the state of a workspace model and its session into plain descriptions of toolbar items;
 * it touches no widget and keeps nothing between calls. compute() reads the connection, the engine
 * and the selected tab, takes the centre from principal() and the wording from engineTexts(), and
 * fills one State. contextActions() is a separate call: its entries carry closures that act on the
 * selected tab, and Export needs the caller's command runner. Results describe the moment of the
 * call.
 */
#include "Velto/workspace/WorkspaceToolbarItems.h"
#include "Velto/workspace/ShortcutGlyphs.h"

#include "Velto/workspace/WorkspaceModel.h"

namespace velto::WorkspaceToolbarItems {

// Both spacer names occur twice, so an entry can't be found by its string alone; the position
// counts.
QStringList itemIdentifiers() {
    return {"toggleSidebar", "sidebarTrackingSeparator",
            "connection",    "readOnly",
            "transaction",   "flexibleSpace",
            "modes",         "content",
            "flexibleSpace", "action0",
            "action1",       "action2",
            "space",         "newQuery",
            "activity",      "openTable",
            "space",         "inspectorToggle"};
}

QStringList ownIdentifiers() {
    return {"connection", "readOnly", "transaction", "modes",    "content",   "action0",
            "action1",    "action2",  "newQuery",    "activity", "openTable", "inspectorToggle"};
}

// Redis ends with the label "Open Keys", while an engine without a case of its own gets "Open
// Table". The shortcut is appended after each switch, so a new case supplies its sentence without
// it.
EngineTexts engineTexts(DatabaseEngine engine) {
    EngineTexts t;
    t.newQueryTip = engine.isSQL() ? linuxShortcuts(QStringLiteral("New SQL editor tab (⌘T)"))
                                   : linuxShortcuts(QStringLiteral("New query tab (⌘T)"));
    // Hiding is separate from the tip: SQLite and MongoDB still pass through the default branch
    // below and get a tip for a hidden button.
    t.activityHidden = engine == DatabaseEngine::sqlite || engine == DatabaseEngine::mongodb;
    switch (engine) {
    case DatabaseEngine::mssql:
        t.activityTip = QStringLiteral("Sessions, blocking, locks and the costliest queries");
        break;
    case DatabaseEngine::redis:
        t.activityTip = QStringLiteral("Connected clients and what they’re running");
        break;
    default:
        t.activityTip = QStringLiteral("Sessions, locks and long transactions");
        break;
    }
    t.activityTip += linuxShortcuts(QStringLiteral(" (⇧⌘A)"));
    switch (engine) {
    case DatabaseEngine::mongodb:
        t.openTableLabel = QStringLiteral("Open Collection");
        t.openTableTip = QStringLiteral("Open a collection or view");
        break;
    case DatabaseEngine::redis:
        t.openTableLabel = QStringLiteral("Open Keys");
        t.openTableTip = QStringLiteral("Open keys by pattern");
        break;
    default:
        t.openTableLabel = QStringLiteral("Open Table");
        t.openTableTip = QStringLiteral("Open a table or view");
        break;
    }
    t.openTableTip += linuxShortcuts(QStringLiteral(" (⌘P)"));
    return t;
}

std::pair<QString, QString> openButtonTexts(DatabaseEngine engine) {
    const EngineTexts t = engineTexts(engine);
    return {t.openTableLabel, t.openTableTip};
}

// With no selected tab the default Principal goes back, whose kind is none. A tab that is neither
// table nor query falls through to its own title.
Principal principal(const WorkspaceModel& model) {
    Principal p;
    const auto tab = model.selectedTab();
    if (!tab) {
        return p;
    }
    const DatabaseEngine engine = model.session()->profile().engine();
    if (auto table = tab->table()) {
        if (engine == DatabaseEngine::redis) {
            // Redis gets a title in place of the Data/Structure switch: the name * reads "All
            // keys", while user:* is shown as it is.
            p.kind = Principal::Kind::title;
            const QString& name = table->relation().name;
            p.text = name == QLatin1String("*") ? QStringLiteral("All keys") : name;
            p.monospaced = true;
        } else {
            p.kind = Principal::Kind::modes;
            p.mode = table->mode();
        }
        return p;
    }
    if (auto query = tab->query()) {
        p.kind = Principal::Kind::query;
        p.query = query.get();
        return p;
    }
    p.kind = Principal::Kind::title;
    p.text = tab->title();
    return p;
}

State compute(const WorkspaceModel& model) {
    const auto& session = *model.session();
    const bool connected = session.state().kind == DatabaseSession::State::Kind::connected;
    const DatabaseEngine engine = session.profile().engine();
    State s;
    // The lock also shows during a temporary unlock, as long as unlockedUntil() holds a time.
    s.readOnlyShown = session.isReadOnly() || session.unlockedUntil().has_value();
    s.transactionShown = connected && (session.isInTransaction() || session.manualCommit());
    s.principal = principal(model);
    s.modesShown = s.principal.kind == Principal::Kind::modes;
    // The Data/Structure switch is an item of its own, so the content item gives way to it; it
    // also goes when no tab is selected.
    s.contentHidden = s.modesShown || !model.selectedTab();

    const EngineTexts t = engineTexts(engine);
    s.newQuery = {QStringLiteral("New Query"), t.newQueryTip, QStringLiteral("square.and.pencil"),
                  connected, false};
    s.activity = {QStringLiteral("Activity"), t.activityTip, QStringLiteral("waveform.path.ecg"),
                  connected && engine.features().activity, t.activityHidden};
    s.openTable = {t.openTableLabel, t.openTableTip, QStringLiteral("magnifyingglass"), connected,
                   false};
    s.inspector = {QStringLiteral("Inspector"),
                   linuxShortcuts(QStringLiteral("Show or hide the inspector (⌥⌘I)")),
                   QStringLiteral("sidebar.trailing"), true, false};
    return s;
}

namespace {

// Holds the table model for one call. The callback given to closeWarning() has just the weak
// pointer and enters here again, so a retry tests afresh, and one that comes after the table is
// gone ends at the null test.
void reloadChecked(std::weak_ptr<TableTabModel> weak) {
    auto table = weak.lock();
    if (!table) {
        return;
    }
    if (table->closeWarning([weak] { reloadChecked(weak); })) {
        table->reload();
    }
}

} // namespace

// Both branches return three entries in a fixed order, so a caller can match them to buttons by
// index. With no tab the second branch runs with a null table: Filter, Reload and Export come back
// disabled rather than missing.
QList<ContextAction> contextActions(const WorkspaceModel& model,
                                    const std::function<void(const QString&)>& runCommand) {
    const auto tab = model.selectedTab();
    if (auto q = tab ? tab->query() : nullptr) {
        const DatabaseEngine engine = q->session()->profile().engine();
        const QString noun = engine.isSQL()                    ? QStringLiteral("SQL")
                             : engine == DatabaseEngine::redis ? QStringLiteral("commands")
                                                               : QStringLiteral("queries");
        return {
            {QStringLiteral("Format"), QStringLiteral("text.alignleft"),
             linuxShortcuts(QStringLiteral("Format SQL (⌥⇧⌘F)")), 0, true, !engine.isSQL(),
             std::nullopt, [q] { q->formatSQL(); }},
            {QStringLiteral("History"), QStringLiteral("clock.arrow.circlepath"),
             linuxShortcuts(QStringLiteral("Query history (⌘Y)")), 0, true, false,
             QStringLiteral("HistoryTip"), [q] { q->setShowHistory(true); }},
            {QStringLiteral("Ask Claude"), QStringLiteral("sparkles"),
             linuxShortcuts(QStringLiteral("Ask Claude to write, fix or explain ") + noun +
                            QStringLiteral(" (⌘L)")),
             0, true, false, QStringLiteral("AssistantTip"), [q] { q->assistant().toggle(); }},
        };
    }
    const auto b = tab ? tab->table() : nullptr;
    // A count of 2 gives the filled symbol and a badge of 2; a count of 0 gives the outline symbol
    // and no visible badge.
    const int n = b ? b->activeFilterCount() : 0;
    std::weak_ptr<TableTabModel> weak = b;
    return {
        {QStringLiteral("Filter"),
         n >= 1 ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                : QStringLiteral("line.3.horizontal.decrease.circle"),
         linuxShortcuts(QStringLiteral("Filter rows (⌘F)")), n,
         b && b->mode() == TableTabModel::Mode::data, false,
         b ? std::optional<QString>(QStringLiteral("FilterTip")) : std::nullopt,
         [b] {
             if (b) {
                 b->toggleFilters();
             }
         }},
        {QStringLiteral("Reload"), QStringLiteral("arrow.clockwise"),
         linuxShortcuts(QStringLiteral("Reload (⌘R)")), 0, bool(b), false, std::nullopt,
         [weak] { reloadChecked(weak); }},
        {QStringLiteral("Export"), QStringLiteral("square.and.arrow.up"),
         linuxShortcuts(QStringLiteral("Export rows (⇧⌘E)")), 0, b && runCommand, false,
         std::nullopt,
         [b, runCommand] {
             // Tested again here, since perform can be called without a look at isEnabled.
             if (b && runCommand) {
                 runCommand(QStringLiteral("export"));
             }
         }},
    };
}

} // namespace velto::WorkspaceToolbarItems
