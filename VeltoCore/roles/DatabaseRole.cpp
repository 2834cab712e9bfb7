/*
 * Defines the query that lists a server's roles and turns its rows into DatabaseRole values.
 * listQueryText and fromRow are tied by column position: the select list gives columns 0 to 13 and
 * fromRow reads them by those numbers, so a column added or moved in one must change in the other.
 * The expiry time travels as epoch seconds, which epochInstant turns into a UTC instant.
 */
#include "VeltoCore/roles/DatabaseRole.h"

#include "VeltoCore/catalog/CellReaders.h"

#include <cmath>

namespace velto {

namespace {

// The whole text must be a number: no blanks around it, which toDouble would forgive.
std::optional<QDateTime> epochInstant(const std::optional<QString>& text) {
    // The empty check must come before front() and back(), which need at least one character.
    if (!text || text->isEmpty() || text->front().isSpace() || text->back().isSpace()) {
        return std::nullopt;
    }
    bool ok = false;
    const double seconds = text->toDouble(&ok);
    if (!ok || !std::isfinite(seconds)) {
        return std::nullopt;
    }
    // Rounding keeps milliseconds: "1700000000.25" becomes 1700000000250.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

} // namespace

bool DatabaseRole::isBuiltIn() const {
    // PostgreSQL reserves this prefix and refuses it for new roles. The match is case-sensitive.
    return attributes.name.startsWith(QStringLiteral("pg_"));
}

// The table is built at the first call and lives until the program ends, so the returned reference
// stays valid.
const QHash<QString, QString>& DatabaseRole::predefinedDescriptions() {
    static const QHash<QString, QString> table = {
        {"pg_read_all_data", "Read every table, view and sequence (PostgreSQL 14+)"},
        {"pg_write_all_data", "Insert, update and delete in every table (PostgreSQL 14+)"},
        {"pg_monitor", "Read monitoring views and functions"},
        {"pg_read_all_settings", "Read every configuration setting"},
        {"pg_read_all_stats", "Read every pg_stat_* view"},
        {"pg_stat_scan_tables", "Run monitoring functions that lock tables"},
        {"pg_signal_backend", "Cancel queries and end other sessions"},
        {"pg_read_server_files", "Read files on the server (COPY FROM a file)"},
        {"pg_write_server_files", "Write files on the server (COPY TO a file)"},
        {"pg_execute_server_program",
         QString::fromUtf8("Run programs on the server (COPY … PROGRAM)")},
        {"pg_checkpoint", "Run CHECKPOINT (PostgreSQL 15+)"},
        {"pg_maintain", "VACUUM, ANALYZE, REINDEX and more on every table (PostgreSQL 17+)"},
        {"pg_use_reserved_connections", "Use connections reserved for it (PostgreSQL 16+)"},
        {"pg_create_subscription", "Create subscriptions (PostgreSQL 16+)"},
    };
    return table;
}

QString DatabaseRole::listQueryText() {
    // DISTINCT matters because one membership can be recorded once per grantor. A role without
    // memberships gets NULL, not an empty array, as array_agg over no rows is NULL.
    // shobj_description is used because roles belong to the whole server, not to one database.
    return QStringList{
        "SELECT r.oid, r.rolname, r.rolcanlogin, r.rolsuper, r.rolcreatedb, r.rolcreaterole, "
        "r.rolinherit,",
        "       r.rolreplication, r.rolbypassrls, r.rolconnlimit,",
        "       CASE WHEN r.rolvaliduntil = 'infinity' THEN NULL ELSE extract(epoch FROM "
        "r.rolvaliduntil) END,",
        "       (SELECT array_to_json(array_agg(DISTINCT g.rolname ORDER BY g.rolname))",
        "        FROM pg_auth_members m JOIN pg_roles g ON g.oid = m.roleid WHERE m.member = "
        "r.oid)::text,",
        "       shobj_description(r.oid, 'pg_authid'), r.rolname = current_user",
        "FROM pg_roles r",
        "ORDER BY r.rolname"}
        .join(u'\n');
}

DatabaseRole DatabaseRole::fromRow(const PGStatementResult& result, int64_t row) {
    using namespace CellReaders;
    DatabaseRole role;
    role.oid = int32Value(result, row, 0);
    role.attributes.name = text(result, row, 1);
    role.attributes.canLogin = boolValue(result, row, 2);
    role.attributes.isSuperuser = boolValue(result, row, 3);
    role.attributes.canCreateDatabase = boolValue(result, row, 4);
    role.attributes.canCreateRole = boolValue(result, row, 5);
    role.attributes.inherits = boolValue(result, row, 6);
    role.attributes.isReplication = boolValue(result, row, 7);
    role.attributes.bypassesRowSecurity = boolValue(result, row, 8);
    // A cell that gives no number reads as -1, which means no limit.
    role.attributes.connectionLimit = intValue(result, row, 9).value_or(-1);
    role.attributes.validUntil = epochInstant(value(result, row, 10));
    role.memberOf = stringArrayValue(result, row, 11);
    role.comment = value(result, row, 12);
    role.isCurrentUser = boolValue(result, row, 13);
    return role;
}

} // namespace velto
