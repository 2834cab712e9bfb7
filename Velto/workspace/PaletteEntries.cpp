/*
 * Builds the command palette's list and ranks it against typed text. focus() takes a snapshot of
 * the window, the menu definitions turn it into enabled commands, and entries() joins these with
 * relations and saved queries. filtered() then scores titles and sorts them stably, so the order
 * in which entries() appends decides between equal scores. The model's session is dereferenced
 * without a test and must exist.
 */
#include "Velto/workspace/PaletteEntries.h"

#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/savedqueries/SavedQueries.h"

#include <algorithm>

namespace velto::PaletteEntries {

CommandFocus focus(const WorkspaceModel& model) {
    const auto& session = *model.session();
    CommandFocus f;
    CommandFocus::Workspace w;
    w.engine = session.profile().engine();
    w.connected = session.state().kind == DatabaseSession::State::Kind::connected;
    w.inspectorShown = model.inspectorShown();
    w.tabCount = int(model.tabs().size());
    w.hasSelectedTab = bool(model.selectedTab());
    w.recentlyClosedEmpty = model.recentlyClosed().isEmpty();
    w.selectedTabHasRows = model.selectedTabHasRows();
    w.transactionStatus = session.transactionStatus();
    w.isInTransaction = session.isInTransaction();
    w.manualCommit = session.manualCommit();
    w.transactionRefusal = model.transactionRefusal();
    f.workspace = w;
    // The query part is filled in only when the selected tab is a query tab; otherwise it keeps
    // its default.
    if (auto tab = model.selectedTab(); tab && tab->query()) {
        CommandFocus::Query q;
        q.isRunning = tab->query()->isRunning();
        q.hasSource = tab->query()->source().has_value();
        q.sessionIsSQL = w.engine.isSQL();
        f.query = q;
    }
    return f;
}

namespace {

// From the palette's field these would move the keys from nowhere: the keys go to what the
// chosen command opened.
bool movesTheKeys(const QString& id) {
    return id == u"nextPane" || id == u"previousPane";
}

// Flattens submenus by recursion. Their items keep the title of the top menu as detail, and each
// child is judged by its own enabled flag.
void addCommands(QList<Entry>& out, const QList<MenuEntry>& entries, const QString& menu) {
    for (const MenuEntry& e : entries) {
        if (e.kind == MenuEntry::Kind::submenu) {
            addCommands(out, e.children, menu);
        } else if (e.kind != MenuEntry::Kind::separator && e.enabled && !e.id.isEmpty() &&
                   !e.title.isEmpty() && !movesTheKeys(e.id)) {
            Entry entry;
            entry.kind = Entry::Kind::command;
            entry.title = e.title;
            entry.detail = menu;
            entry.command = e.id;
            out.append(entry);
        }
    }
}

} // namespace

QList<Entry> commands(const WorkspaceModel& model, const std::optional<CommandFocus>& menuFocus) {
    QList<Entry> out;
    // The argument of value_or() is evaluated even when a focus was passed in, so focus(model)
    // runs in both cases.
    for (const CommandMenu& menu : VeltoCommands::menus(menuFocus.value_or(focus(model)))) {
        addCommands(out, menu.entries, menu.title);
    }
    return out;
}

QList<Entry> savedQueries(const WorkspaceModel& model) {
    QList<Entry> out;
    for (const auto& q : SavedQueries::queries(model.profileID())) {
        Entry entry;
        entry.kind = Entry::Kind::savedQuery;
        entry.title = q.name;
        entry.detail = QStringLiteral("Saved query");
        entry.savedQueryID = q.id;
        out.append(entry);
    }
    return out;
}

Entry relation(const CatalogRelation& r) {
    Entry entry;
    entry.kind = Entry::Kind::relation;
    entry.title = r.name;
    entry.detail = r.schemaName;
    entry.relation = r;
    return entry;
}

QList<Entry> entries(const WorkspaceModel& model, bool tablesOnly,
                     const std::optional<CommandFocus>& menuFocus) {
    QList<Entry> out;
    if (!tablesOnly) {
        out = commands(model, menuFocus);
    }
    // The session's listing holds the relations sorted: sorting them here took longer than a
    // frame for a big catalog.
    if (const auto listing = model.session()->catalogListing()) {
        // Makes room for all relations at once, so a big catalog does not regrow the list
        // repeatedly.
        out.reserve(out.size() + listing->relationCount);
        for (const CatalogListing::Schema& schema : listing->schemas) {
            for (const CatalogRelation& r : schema.relations) {
                out.append(relation(r));
            }
        }
    }
    if (!tablesOnly) {
        out.append(savedQueries(model));
    }
    return out;
}

std::optional<int> score(const QString& query, const QString& title) {
    return scoreFolded(query.trimmed().toCaseFolded(), title.toCaseFolded());
}

// Scores fall into tiers: 0 for a prefix, 100 plus the position for a substring, 1000 plus the
// skipped characters for scattered letters. For "users", "user" scores 0 and "usr" scores 1001, as
// one letter is skipped; "user" in "app_users" starts at 4 and scores 104.
std::optional<int> scoreFolded(const QString& q, const QString& t) {
    if (q.isEmpty()) {
        return 0;
    }
    if (t.startsWith(q)) {
        return 0;
    }
    if (const auto at = t.indexOf(q); at >= 0) {
        return 100 + int(at);
    }
    int gaps = 0;
    qsizetype from = 0;
    qsizetype last = -1;
    for (const QChar c : q) {
        // Spaces typed between word fragments cost nothing here: "cl tab" matches "close tab" with
        // four skipped characters, so 1004.
        if (c.isSpace()) {
            continue;
        }
        // Takes the earliest possible place for each letter and never goes back, so the gaps
        // counted are not necessarily the smallest possible.
        const qsizetype at = t.indexOf(c, from);
        if (at < 0) {
            return std::nullopt;
        }
        // The first letter has no predecessor, so characters in front of it do not count as a gap.
        if (last >= 0) {
            gaps += int(at - last - 1);
        }
        last = at;
        from = at + 1;
    }
    return 1000 + gaps;
}

QList<Entry> filtered(const QList<Entry>& entries, const QString& query) {
    QList<std::pair<int, Entry>> scored;
    for (const Entry& e : entries) {
        if (auto s = score(query, e.title)) {
            scored.append({*s, e});
        }
    }
    // Compares scores alone; stability keeps entries with equal scores in their incoming order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Entry> out;
    for (auto& [s, e] : scored) {
        out.append(std::move(e));
    }
    return out;
}

} // namespace velto::PaletteEntries
