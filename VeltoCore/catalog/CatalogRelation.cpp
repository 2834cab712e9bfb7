/*
 * Spells a relation's name for SQL in two ways that part in two cases: SQLite's `main` is dropped
 * only by `quotedName`, and an empty schema name is tested for only by `schemaQualifiedName`.
 */
#include "VeltoCore/catalog/CatalogRelation.h"

#include "sql/SQLQuote.h"

namespace velto {

QString quotedName(const CatalogRelation& relation) {
    if (relation.dialect == SQLDialect::sqlite && relation.schemaName == QLatin1String("main")) {
        return SQLQuote::identifier(relation.name, SQLDialect::sqlite);
    }
    return SQLQuote::qualifiedName(relation.schemaName, relation.name, relation.dialect);
}

QString schemaQualifiedName(const CatalogRelation& relation) {
    if (relation.schemaName.isEmpty()) {
        return SQLQuote::identifier(relation.name, relation.dialect);
    }
    return SQLQuote::qualifiedName(relation.schemaName, relation.name, relation.dialect);
}

} // namespace velto
