#pragma once

// What the empty workspace page shows for a connection: the subtitle (schema and catalog
// summary) and the action rows by engine. No widgets here.

#include "VeltoCore/connections/DatabaseEngine.h"

#include <QList>
#include <QString>

namespace velto {

class Catalog;
class WorkspaceModel;

namespace EmptyWorkspaceContent {

enum class Action { open, newQuery, activity, diagram };

struct Row {
    Action action = Action::open;
    QString title;
    QString detail;
    QString symbol;
    QString shortcut;
    bool operator==(const Row&) const = default;
};

/// "3 tables · 2 views" for the schema of that name; empty without it.
QString catalogSummary(const Catalog* catalog, const QString& schema, DatabaseEngine engine);
/// The selected schema and the summary, the non-empty ones joined by " · ".
QString subtitle(const WorkspaceModel& model);
QList<Row> rows(DatabaseEngine engine);

} // namespace EmptyWorkspaceContent
} // namespace velto
