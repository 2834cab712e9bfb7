#pragma once

// Reads the structure of a MySQL or MariaDB server into a Catalog with nine fixed
// queries (the server's facts, then eight over information_schema), whatever the number
// of tables. information_schema has no object ids: schemas and relations take
// MySQLNames::tableOID, the ids the MySQL client gives result columns, so a result
// column finds its relation; constraints, indexes and triggers take stableOID of their
// kind and names. Ids keep the names' case, so `Users` and `users` on a case-sensitive
// server are two relations with their own columns.
//
// It depends only on the DatabaseConnection interface. Every query's error passes
// unchanged except the check-constraint query's (older servers lack the view).
//
// Hazard: every information_schema table a query names is filtered to the user schemas on
// its own, so that the server never opens information_schema's own tables for us. A KILL
// QUERY (a Stop, a close under a load) that lands while MariaDB 10.11 does that crashes it.

#include "ClientCore/DatabaseConnection.h"
#include "VeltoCore/catalog/Catalog.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velto::MySQLCatalogLoader {

/// The whole catalog (`detailsLoaded` true).
QCoro::Task<Catalog> load(std::shared_ptr<DatabaseConnection> connection);

/// "8.0.36-…" as 80036; missing parts count 0.
qint64 serverVersionNumber(const QString& version);
/// The column default as SQL text; absent for none (and MariaDB's "NULL").
std::optional<QString> defaultExpression(const std::optional<QString>& columnDefault,
                                         const QString& dataType, bool isDefaultGenerated,
                                         bool isMariaDB);
/// The ON UPDATE expression that EXTRA names, such as "CURRENT_TIMESTAMP(3)".
std::optional<QString> onUpdateExpression(const QString& extra);
/// The numbers of the named columns of one relation (case-blind); unknown names left out.
QList<qint16> columnNumbers(const QStringList& names, const QString& schema,
                            const QString& relation, const Catalog& catalog);
/// 0 for no name; absent when the relation or the column isn't known.
std::optional<qint16> indexColumnNumber(const QString& schema, const QString& relation,
                                        const std::optional<QString>& name, const Catalog& catalog);

} // namespace velto::MySQLCatalogLoader
