/*
 * Lists what one role may do with the current database, its schemas and its relations, and holds
 * the name mappings for the kinds of object. The query gives six columns in no set order;
 * fromResult reads them by position, drops rows that don't concern the role, and sorts the rest by
 * kind, schema and name. The kind words in the query, rawValue and kindFromRaw must agree, since a
 * row whose word isn't known is skipped.
 */
#include "VeltoCore/roles/RolePrivilege.h"

#include "VeltoCore/catalog/CellReaders.h"
#include "sql/SQLQuote.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace velto {

namespace {

// UTF-16 order differs from code point order only where surrogates meet U+E000..U+FFFF:
// lifting surrogates above that range gives code point order without decoding.
int compareCodePoints(QStringView a, QStringView b) {
    // The two ranges swap places without overlapping. U+FF5E weighs 0xF75E, while U+1F600 starts
    // with the surrogate 0xD83D and weighs 0xF83D, so it sorts after; the raw units would give the
    // opposite order.
    auto weight = [](char16_t unit) {
        if (unit >= 0xD800 && unit <= 0xDFFF) {
            return int(unit) + 0x2000;
        }
        return unit >= 0xE000 ? int(unit) - 0x800 : int(unit);
    };
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int x = weight(a[i].unicode()), y = weight(b[i].unicode());
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // With a common prefix, the shorter text comes first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

// These words are also the first column of the list query and part of id(), so changing one
// affects both.
QString RolePrivilege::rawValue(Kind kind) {
    switch (kind) {
    case Kind::database:
        return QStringLiteral("database");
    case Kind::schema:
        return QStringLiteral("schema");
    case Kind::table:
        return QStringLiteral("table");
    case Kind::view:
        return QStringLiteral("view");
    case Kind::materializedView:
        return QStringLiteral("materialized view");
    case Kind::sequence:
        return QStringLiteral("sequence");
    case Kind::foreignTable:
        return QStringLiteral("foreign table");
    }
    return QString();
}

// Searches through rawValue, so the words are written once in C++. A new kind must also be added
// to this list, or fromResult drops its rows.
std::optional<RolePrivilege::Kind> RolePrivilege::kindFromRaw(const QString& raw) {
    for (Kind kind : {Kind::database, Kind::schema, Kind::table, Kind::view, Kind::materializedView,
                      Kind::sequence, Kind::foreignTable}) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

// GRANT and REVOKE have no keyword of their own for views, materialized views or foreign tables;
// PostgreSQL handles them all under TABLE.
QString RolePrivilege::sqlKeyword(Kind kind) {
    switch (kind) {
    case Kind::database:
        return QStringLiteral("DATABASE");
    case Kind::schema:
        return QStringLiteral("SCHEMA");
    case Kind::sequence:
        return QStringLiteral("SEQUENCE");
    case Kind::table:
    case Kind::view:
    case Kind::materializedView:
    case Kind::foreignTable:
        return QStringLiteral("TABLE");
    }
    return QStringLiteral("TABLE");
}

int RolePrivilege::sortPosition(Kind kind) {
    switch (kind) {
    case Kind::database:
        return 0;
    case Kind::schema:
        return 1;
    case Kind::table:
        return 2;
    case Kind::view:
        return 3;
    case Kind::materializedView:
        return 4;
    case Kind::foreignTable:
        return 5;
    case Kind::sequence:
        return 6;
    }
    return 7;
}

// An absent schema leaves its place empty: "schema::public", but "table:public:orders". The kind
// keeps a database and a schema of the same name apart.
QString RolePrivilege::id() const {
    return rawValue(kind) + u':' + schema.value_or(QString()) + u':' + name;
}

// Each part is quoted on its own, so the separating dot stays outside the quotes. Databases and
// schemas have no schema part.
QString RolePrivilege::qualifiedName() const {
    if (schema) {
        return SQLQuote::postgresIdentifier(*schema) + u'.' + SQLQuote::postgresIdentifier(name);
    }
    return SQLQuote::postgresIdentifier(name);
}

QString RolePrivilege::listQueryText() {
    // A NULL ACL means that the built-in defaults apply, not that nothing is granted, hence the
    // coalesce with acldefault. Only grants made to the role itself count, not those to PUBLIC or
    // to roles it belongs to. bool_or makes the object grantable as soon as one privilege is.
    // Partitions are left out, while a partitioned table falls under 'table'. The backslash makes
    // the underscore literal in LIKE; without it a schema named pgboss would be hidden too.
    return QStringList{
        "SELECT 'database', NULL, d.datname,",
        "       (SELECT array_to_json(array_agg(DISTINCT a.privilege_type ORDER BY "
        "a.privilege_type))",
        "        FROM aclexplode(coalesce(d.datacl, acldefault('d', d.datdba))) a WHERE "
        "a.grantee = $1::oid)::text,",
        "       (SELECT bool_or(a.is_grantable) FROM aclexplode(coalesce(d.datacl, "
        "acldefault('d', d.datdba))) a",
        "        WHERE a.grantee = $1::oid),",
        "       d.datdba = $1::oid",
        "FROM pg_database d WHERE d.datname = current_database()",
        "UNION ALL",
        "SELECT 'schema', NULL, n.nspname,",
        "       (SELECT array_to_json(array_agg(DISTINCT a.privilege_type ORDER BY "
        "a.privilege_type))",
        "        FROM aclexplode(coalesce(n.nspacl, acldefault('n', n.nspowner))) a WHERE "
        "a.grantee = $1::oid)::text,",
        "       (SELECT bool_or(a.is_grantable) FROM aclexplode(coalesce(n.nspacl, "
        "acldefault('n', n.nspowner))) a",
        "        WHERE a.grantee = $1::oid),",
        "       n.nspowner = $1::oid",
        "FROM pg_namespace n",
        "WHERE n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema'",
        "UNION ALL",
        "SELECT CASE c.relkind WHEN 'S' THEN 'sequence' WHEN 'v' THEN 'view' WHEN 'm' THEN "
        "'materialized view'",
        "                      WHEN 'f' THEN 'foreign table' ELSE 'table' END,",
        "       n.nspname, c.relname,",
        "       (SELECT array_to_json(array_agg(DISTINCT a.privilege_type ORDER BY "
        "a.privilege_type))",
        "        FROM aclexplode(coalesce(c.relacl, acldefault(CASE WHEN c.relkind = 'S' THEN "
        "'s' ELSE 'r' END::\"char\",",
        "                                                        c.relowner))) a",
        "        WHERE a.grantee = $1::oid)::text,",
        "       (SELECT bool_or(a.is_grantable)",
        "        FROM aclexplode(coalesce(c.relacl, acldefault(CASE WHEN c.relkind = 'S' THEN "
        "'s' ELSE 'r' END::\"char\",",
        "                                                        c.relowner))) a",
        "        WHERE a.grantee = $1::oid),",
        "       c.relowner = $1::oid",
        "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace",
        "WHERE c.relkind IN ('r', 'p', 'v', 'm', 'f', 'S') AND NOT c.relispartition",
        "  AND n.nspname NOT LIKE 'pg\\_%' AND n.nspname <> 'information_schema'"}
        .join(u'\n');
}

// Works in two passes: the first builds the wanted records, the second sorts light keys that point
// into them and then moves the records out in that order.
QList<RolePrivilege> RolePrivilege::fromResult(const PGStatementResult& result) {
    using namespace CellReaders;
    QList<RolePrivilege> list;
    list.reserve(qsizetype(result.rowCount));
    // A database of many thousand tables gives as many rows with a handful of distinct
    // keyword arrays: each array text is parsed once and its list shared.
    QHash<QByteArray, QStringList> keywordLists;
    bool surrogates = false;
    for (int64_t row = 0; row < result.rowCount; ++row) {
        const std::optional<Kind> kind = kindFromRaw(text(result, row, 0));
        if (!kind) {
            continue; // a relation kind of a later server
        }
        RolePrivilege privilege;
        privilege.kind = *kind;
        const auto [chunk, inChunk] = result.row(row);
        // A null pointer leaves the privileges empty, and the row then survives only if the role
        // owns the object.
        const char* raw = chunk && chunk->columnCount() > 3 ? chunk->bytes(inChunk, 3) : nullptr;
        if (raw) {
            // The key borrows the chunk's bytes without copying them, also once it is in the hash.
            // That holds because result outlives the hash, which is local to this call.
            const QByteArray key =
                QByteArray::fromRawData(raw, qsizetype(chunk->length(inChunk, 3)));
            auto found = keywordLists.constFind(key);
            if (found == keywordLists.cend()) {
                found = keywordLists.insert(QByteArray(key), stringArrayValue(result, row, 3));
            }
            privilege.privileges = found.value();
        }
        privilege.isOwner = boolValue(result, row, 5);
        // An owner is kept even with no privileges listed, as owners can revoke their own.
        if (privilege.privileges.isEmpty() && !privilege.isOwner) {
            continue;
        }
        privilege.schema = value(result, row, 1);
        privilege.name = text(result, row, 2);
        privilege.isGrantable = boolValue(result, row, 4);
        auto hasSurrogate = [](const QString& t) {
            return std::any_of(t.cbegin(), t.cend(), [](QChar c) { return c.isSurrogate(); });
        };
        // Once set, the flag stays set and later names aren't scanned. One surrogate anywhere
        // switches the whole sort to the slower comparison, so all pairs are compared by the same
        // rule.
        surrogates = surrogates || hasSurrogate(privilege.name) ||
                     (privilege.schema && hasSurrogate(*privilege.schema));
        list.append(std::move(privilege));
    }
    // Without surrogates UTF-16 order is code point order, and the plain comparison is
    // much cheaper over tens of thousands of names. The keys are sorted, not the records.
    struct Key {
        int position;
        QStringView schema, name;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(list.size()));
    for (qsizetype i = 0; i < list.size(); ++i) {
        const RolePrivilege& p = list[i];
        // An absent schema becomes an empty view, so databases and schemas tie on it and are
        // ordered by name.
        keys.push_back({sortPosition(p.kind), p.schema ? QStringView(*p.schema) : QStringView(),
                        QStringView(p.name), i});
    }
    auto compare = [surrogates](QStringView a, QStringView b) {
        return surrogates ? compareCodePoints(a, b) : a.compare(b);
    };
    // Kind comes first, then schema, then name: tables b.x and a.z with a view a.a come out as
    // a.z, b.x, a.a. Full ties keep their row order.
    std::stable_sort(keys.begin(), keys.end(), [&compare](const Key& a, const Key& b) {
        if (a.position != b.position) {
            return a.position < b.position;
        }
        const int bySchema = compare(a.schema, b.schema);
        return bySchema != 0 ? bySchema < 0 : compare(a.name, b.name) < 0;
    });
    QList<RolePrivilege> sorted;
    sorted.reserve(list.size());
    for (const Key& key : keys) {
        // Each index occurs once among the keys, so no record is moved twice, and the views are no
        // longer read by now.
        sorted.append(std::move(list[key.index]));
    }
    return sorted;
}

} // namespace velto
