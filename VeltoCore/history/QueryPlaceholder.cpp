#include "VeltoCore/history/QueryPlaceholder.h"

#include "sql/SQLQuote.h"

#include <QSet>

#include <algorithm>
#include <vector>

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

bool codePointLess(const QString& a, const QString& b) {
    const auto x = a.toUcs4();
    const auto y = b.toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

std::vector<const CatalogRelation*> candidates(const Catalog* catalog,
                                               const std::optional<QString>& schema) {
    std::vector<const CatalogRelation*> out;
    if (!catalog || !schema) {
        return out;
    }
    for (const CatalogRelation& relation : catalog->relations) {
        if (relation.schemaName == *schema && !relation.isPartition &&
            (relation.kind == RelationKind::table || relation.kind == RelationKind::view)) {
            out.push_back(&relation);
        }
    }
    std::sort(out.begin(), out.end(), [](const CatalogRelation* a, const CatalogRelation* b) {
        const bool aTable = a->kind == RelationKind::table;
        const bool bTable = b->kind == RelationKind::table;
        if (aTable != bTable) {
            return aTable;
        }
        if (a->name != b->name) {
            return codePointLess(a->name, b->name);
        }
        return a->oid < b->oid; // the hash's order must not decide
    });
    return out;
}

} // namespace

QString starterText(DatabaseEngine engine, const Catalog* catalog,
                    const std::optional<QString>& schema) {
    const auto list = candidates(catalog, schema);
    const CatalogRelation* first = list.empty() ? nullptr : list.front();
    switch (engine) {
    case DatabaseEngine::postgres:
        if (!first) {
            return QStringLiteral("SELECT version();");
        }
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
        return QStringLiteral("SELECT TOP (100) * FROM ") +
               SQLQuote::qualifiedName(first->schemaName, first->name, SQLDialect::mssql) +
               QLatin1Char(';');
    case DatabaseEngine::mongodb: {
        if (!first) {
            return QStringLiteral("db.stats()");
        }
        const QString& name = first->name;
        const bool plain = SQLQuote::identifier(name, SQLDialect::mongodb) == name &&
                           !mongoMethodNames().contains(name);
        if (plain) {
            return QStringLiteral("db.") + name + QStringLiteral(".find({}).limit(100)");
        }
        return QStringLiteral("db.getCollection(") + SQLQuote::literal(name, SQLDialect::mongodb) +
               QStringLiteral(").find({}).limit(100)");
    }
    case DatabaseEngine::redis:
        for (const CatalogRelation* relation : list) {
            if (relation->name != QLatin1String("*")) {
                return QStringLiteral("SCAN 0 MATCH ") +
                       SQLQuote::identifier(relation->name, SQLDialect::redis) +
                       QStringLiteral(" COUNT 100");
            }
        }
        return QStringLiteral("PING");
    }
    return QStringLiteral("SELECT version();");
}

} // namespace velto::QueryPlaceholder
