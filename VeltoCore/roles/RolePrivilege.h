#pragma once

// What one role holds on one object of the connected database, and the privileges query
// that reads it for the database, its schemas and its relations (run by RoleLoader).

#include "ClientCore/PGStatementResult.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct RolePrivilege {
    enum class Kind { database, schema, table, view, materializedView, sequence, foreignTable };

    /// The query's first column for the kind ("materialized view", …).
    static QString rawValue(Kind kind);
    /// None for any text that is not one of the seven raw values.
    static std::optional<Kind> kindFromRaw(const QString& raw);
    /// The object keyword of GRANT and REVOKE: views and foreign tables are TABLE.
    static QString sqlKeyword(Kind kind);
    /// Sequences sort after foreign tables.
    static int sortPosition(Kind kind);

    Kind kind = Kind::table;
    std::optional<QString> schema; ///< none for the database and for schemas
    QString name;
    QStringList privileges; ///< keywords, distinct, alphabetical
    bool isGrantable = false;
    bool isOwner = false;

    /// kind:schema:name, e.g. "table:public:orders", "schema::public".
    QString id() const;
    /// The quoted, schema-qualified name for SQL.
    QString qualifiedName() const;

    /// The privileges query; $1 is the role's oid as decimal text.
    static QString listQueryText();
    /// The rows as the list shows them: unknown kinds and empty non-owned rows dropped,
    /// sorted by kind, schema and name by code points.
    static QList<RolePrivilege> fromResult(const PGStatementResult& result);

    bool operator==(const RolePrivilege&) const = default;
};

} // namespace velto
