#pragma once

// What the command palette lists and how typed letters pick from it: the menu commands
// that are enabled for the window now, the loaded catalog's relations and the
// connection's saved queries. A query matches an entry when its letters occur in the
// title in order, ignoring case; earlier, tighter matches rank first. No widgets here.

#include "Velto/app/VeltoCommands.h"
#include "VeltoCore/catalog/CatalogRelation.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

class WorkspaceModel;

namespace PaletteEntries {

struct Entry {
    enum class Kind { command, relation, savedQuery };
    Kind kind = Kind::command;
    QString title;
    QString detail;  ///< the menu, the schema, "Saved query"
    QString command; ///< command id
    std::optional<CatalogRelation> relation;
    QUuid savedQueryID;
};

/// The menus' view of the window, as far as the palette needs it.
CommandFocus focus(const WorkspaceModel& model);
/// The menus' enabled items for the focus given, or for focus(model).
QList<Entry> commands(const WorkspaceModel& model,
                      const std::optional<CommandFocus>& menuFocus = std::nullopt);
/// The connection's saved queries.
QList<Entry> savedQueries(const WorkspaceModel& model);
/// A relation's entry: its name over its schema.
Entry relation(const CatalogRelation& r);
/// Everything (commands(), the listing's relations, savedQueries()) or the relations alone.
QList<Entry> entries(const WorkspaceModel& model, bool tablesOnly,
                     const std::optional<CommandFocus>& menuFocus = std::nullopt);
/// The score of a match (lower is better); none when the query does not match.
std::optional<int> score(const QString& query, const QString& title);
/// score() for a query already trimmed and case-folded and a case-folded title: a list of
/// tens of thousands folds its titles once, not at every keystroke.
std::optional<int> scoreFolded(const QString& foldedQuery, const QString& foldedTitle);
/// The entries that match, best first (stable); all of them for an empty query.
QList<Entry> filtered(const QList<Entry>& entries, const QString& query);

} // namespace PaletteEntries
} // namespace velto
