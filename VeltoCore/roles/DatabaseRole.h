#pragma once

// One role of a PostgreSQL server as the roles pane shows it, and the role list query
// that reads every role in one statement (run by RoleLoader).

#include "ClientCore/PGStatementResult.h"
#include "VeltoCore/roles/RoleAttributes.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct DatabaseRole {
    quint32 oid = 0; ///< the identity used for selection
    RoleAttributes attributes;
    QStringList memberOf; ///< direct memberships, distinct, in name order
    std::optional<QString> comment;
    bool isCurrentUser = false;

    quint32 id() const { return oid; }
    const QString& name() const { return attributes.name; }
    /// PostgreSQL's predefined roles: only the "pg_" prefix tells them apart.
    bool isBuiltIn() const;

    /// Predefined role name to a one-line description; a role not in it has none.
    static const QHash<QString, QString>& predefinedDescriptions();

    /// The role list query: no parameters, rows by rolname.
    static QString listQueryText();
    /// One row of the role list query; no cell fails (see the column rules).
    static DatabaseRole fromRow(const PGStatementResult& result, int64_t row);

    bool operator==(const DatabaseRole&) const = default;
};

} // namespace velto
