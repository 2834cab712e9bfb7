/*
 * Builds the one-line statement an empty editor suggests by scanning the catalog once for the best
 * relation of a schema and wrapping its quoted name in the engine's own syntax. A strict ordering
 * picks the winner, so the same catalog gives the same text whatever order its relations are
 * visited in. When nothing qualifies, the text falls back to a statement that needs no relation.
 * Nothing is executed or changed here; the only lasting state is a constant set of names built on
 * first use.
 */
#include "VeltoCore/history/QueryPlaceholder.h"

#include "sql/SQLQuote.h"

#include <QSet>

#include <algorithm>

namespace velto::QueryPlaceholder {

namespace {

// Names the shell reads as methods of its database object, not as collections.
const QSet<QString>& mongoMethodNames() {
    static const QSet<QString> names = {"getCollection",      "getSiblingDB", "getSisterDB",
                                        "runCommand",         "adminCommand", "getCollectionNames",
                                        "getCollectionInfos", "stats",        "getName",
                                        "createCollection",   "createView",   "dropDatabase",
                                        "serverStatus",       "hostInfo",     "version",
                                        "currentOp"};
    return names;
}

// Plain UTF-16 order would go wrong above the surrogates: U+1F600 begins with unit 0xD83D and
// would sort before U+FF21, although its code point is larger.
bool codePointLess(const QString& a, const QString& b) {
    // UTF-16 units order as code points do below the surrogates; only a difference at or
    // above them needs the full conversion. A catalog of 20,000 names compares often.
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y) {
            // The first differing unit settles the order, and when both units are below 0xD800
            // each is a whole code point, so no conversion is needed.
            if (x < 0xD800 && y < 0xD800) {
                return x < y;
            }
            const auto p = a.toUcs4();
            const auto q = b.toUcs4();
            return std::lexicographical_compare(p.begin(), p.end(), q.begin(), q.end());
        }
    }
    // No unit differed, so one name is a prefix of the other or they are equal; the shorter goes
    // first, as "order" before "orders".
    return a.size() < b.size();
}

// Kind outranks name: a table "zeta" comes before a view "alpha". The oid is consulted only when
// kind and name are both equal.
bool starterLess(const CatalogRelation* a, const CatalogRelation* b) {
    const bool aTable = a->kind == RelationKind::table;
    const bool bTable = b->kind == RelationKind::table;
    if (aTable != bTable) {
        return aTable;
    }
    if (a->name != b->name) {
        return codePointLess(a->name, b->name);
    }
    return a->oid < b->oid; // the hash's order must not decide
}

/// The first of the schema's tables and views in starterLess's order that `accept` takes:
/// one pass, no sort.
template <typename Accept>
const CatalogRelation* firstCandidate(const Catalog* catalog, const std::optional<QString>& schema,
                                      Accept accept) {
    const CatalogRelation* best = nullptr;
    if (!catalog || !schema) {
        return best;
    }
    for (const CatalogRelation& relation : catalog->relations) {
        // The cheap filters run first, so names are compared only for relations that could win.
        // Partitions are skipped even when their own kind is table.
        if (relation.schemaName == *schema && !relation.isPartition &&
            (relation.kind == RelationKind::table || relation.kind == RelationKind::view) &&
            accept(relation) && (!best || starterLess(&relation, best))) {
            // The result points into the catalog itself, so it is valid only while the catalog
            // lives and its relations stay unchanged.
            best = &relation;
        }
    }
    return best;
}

} // namespace

QString starterText(DatabaseEngine engine, const Catalog* catalog,
                    const std::optional<QString>& schema) {
    const CatalogRelation* first =
        firstCandidate(catalog, schema, [](const CatalogRelation&) { return true; });
    switch (engine) {
    case DatabaseEngine::postgres:
        if (!first) {
            return QStringLiteral("SELECT version();");
        }
        // Relations in public are written without their schema, as in SELECT * FROM orders LIMIT
        // 100; while those of another schema, such as app, are qualified.
        return QStringLiteral("SELECT * FROM ") +
               (first->schemaName == QLatin1String("public")
                    ? SQLQuote::identifier(first->name, SQLDialect::postgres)
                    : SQLQuote::qualifiedName(first->schemaName, first->name,
                                              SQLDialect::postgres)) +
               QStringLiteral(" LIMIT 100;");
    case DatabaseEngine::mysql:
        if (!first) {
            return QStringLiteral("SELECT VERSION();");
        }
        // With no schema in the text, MySQL resolves the name in the connection's current
        // database.
        return QStringLiteral("SELECT * FROM ") +
               SQLQuote::identifier(first->name, SQLDialect::mysql) + QStringLiteral(" LIMIT 100;");
    case DatabaseEngine::sqlite:
        if (!first) {
            return QStringLiteral("SELECT sqlite_version();");
        }
        return QStringLiteral("SELECT * FROM ") +
               SQLQuote::identifier(first->name, SQLDialect::sqlite) +
               QStringLiteral(" LIMIT 100;");
    case DatabaseEngine::mssql:
        if (!first) {
            return QStringLiteral("SELECT @@VERSION;");
        }
        // T-SQL has no LIMIT clause, so the bound of 100 rows goes before the column list.
        return QStringLiteral("SELECT TOP (100) * FROM ") +
               SQLQuote::qualifiedName(first->schemaName, first->name, SQLDialect::mssql) +
               QLatin1Char(';');
    case DatabaseEngine::mongodb: {
        if (!first) {
            return QStringLiteral("db.stats()");
        }
        const QString& name = first->name;
        // The db.name form needs a name that quoting leaves unchanged and that is not a shell
        // method. So "orders" gives db.orders.find({}).limit(100), but "stats" would reach the
        // method and goes through getCollection as a string literal.
        const bool plain = SQLQuote::identifier(name, SQLDialect::mongodb) == name &&
                           !mongoMethodNames().contains(name);
        if (plain) {
            return QStringLiteral("db.") + name + QStringLiteral(".find({}).limit(100)");
        }
        return QStringLiteral("db.getCollection(") + SQLQuote::literal(name, SQLDialect::mongodb) +
               QStringLiteral(").find({}).limit(100)");
    }
    case DatabaseEngine::redis:
        // Searches again instead of using first, because a relation named "*" may come first in
        // order; skipping it lets the next one win. If "*" is the only candidate, the result is
        // PING, as with no catalog.
        if (const CatalogRelation* relation =
                firstCandidate(catalog, schema, [](const CatalogRelation& r) {
                    return r.name != QLatin1String("*");
                })) {
            return QStringLiteral("SCAN 0 MATCH ") +
                   SQLQuote::identifier(relation->name, SQLDialect::redis) +
                   QStringLiteral(" COUNT 100");
        }
        return QStringLiteral("PING");
    }
    // Reached only when engine equals none of the cases above, as each of them returns.
    return QStringLiteral("SELECT version();");
}

} // namespace velto::QueryPlaceholder
