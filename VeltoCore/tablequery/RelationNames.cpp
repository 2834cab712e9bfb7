/*
 * Picks a table's partitions out of the catalog in name order, and tells kinds of schemas and
 * column types apart by fixed names, type OIDs and categories.
 */
#include "VeltoCore/tablequery/RelationNames.h"

#include "ClientCore/TypeOID.h"
#include "sql/SQLQuote.h"

#include <algorithm>

namespace velto {

QList<CatalogRelation> partitions(const Catalog& catalog, OID parentOID) {
    // Holds the sort key beside its relation, so that names are normalised once each, not at each
    // comparison.
    struct Keyed {
        QList<uint> key;
        CatalogRelation relation;
    };
    std::vector<Keyed> found;
    for (const CatalogRelation& relation : catalog.relations) {
        if (relation.parentOID && *relation.parentOID == parentOID) {
            // Decomposed, é becomes e plus U+0301, so it sorts after e and before f.
            found.push_back(
                {relation.name.normalized(QString::NormalizationForm_D).toUcs4(), relation});
        }
    }
    // Keys compare element by element, and a name that is a prefix of another comes first.
    std::sort(found.begin(), found.end(),
              [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
    QList<CatalogRelation> sorted;
    sorted.reserve(qsizetype(found.size()));
    for (Keyed& k : found) {
        sorted.append(std::move(k.relation));
    }
    return sorted;
}

bool isSystemSchema(const QString& name) {
    return name == QLatin1String("pg_catalog") || name == QLatin1String("information_schema");
}

bool isJSON(const CatalogColumn& column) {
    return column.typeOID == TypeOID::json || column.typeOID == TypeOID::jsonb;
}

bool isBoolean(const CatalogColumn& column) {
    return column.typeCategory == u'B';
}

bool isNumeric(const CatalogColumn& column) {
    return column.typeCategory == u'N';
}

} // namespace velto
