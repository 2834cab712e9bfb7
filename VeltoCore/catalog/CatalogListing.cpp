/*
 * Turns a catalog into per-schema lists that are ready to show. Relations are first grouped by
 * schema OID; each group is then sorted by name through pointers and copied out with its
 * case-folded names and tallies. The pointers lead into the catalog and stay inside the call,
 * while the result holds copies of its own.
 */
#include "VeltoCore/catalog/CatalogListing.h"

#include "platform/FileBrowserOrder.h"

#include <QCollator>
#include <QHash>

#include <algorithm>

namespace velto {

CatalogListing CatalogListing::make(const Catalog& catalog) {
    QHash<OID, QList<const CatalogRelation*>> bySchema;
    for (const auto& relation : catalog.relations) {
        if (!relation.isPartition) {
            bySchema[relation.schemaOID].append(&relation);
        }
    }
    const QCollator collator = fileBrowserCollator();
    // The C locale's keys are UTF-8 bytes while its comparison is by UTF-16 units; its
    // comparison is cheap, so it sorts by that.
    const bool plain = collator.locale().language() == QLocale::C;
    CatalogListing listing;
    listing.schemas.reserve(catalog.schemas.size());
    for (const CatalogSchema& schema : catalog.schemas) {
        Schema entry;
        entry.schema = schema;
        // A schema without relations finds no group, gets an empty list and still appears in the
        // result.
        const QList<const CatalogRelation*> members = bySchema.value(schema.oid);
        // Keys compare as the collator does, so a stable sort on them keeps
        // relationsInSchema's order, ties included.
        struct Keyed {
            QCollatorSortKey key;
            const CatalogRelation* relation;
        };
        std::vector<Keyed> keyed;
        keyed.reserve(size_t(members.size()));
        for (const CatalogRelation* r : members) {
            // In the C locale the key goes unused, so no name is turned into one.
            keyed.push_back({collator.sortKey(plain ? QString() : r->name), r});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
            return plain ? collator.compare(a.relation->name, b.relation->name) < 0
                         : a.key.compare(b.key) < 0;
        });
        entry.relations.reserve(qsizetype(keyed.size()));
        entry.foldedNames.reserve(qsizetype(keyed.size()));
        for (const Keyed& k : keyed) {
            entry.relations.append(*k.relation);
            // Appended in the same step as the relation, so that index i means the same in both
            // lists.
            entry.foldedNames.append(k.relation->name.toCaseFolded());
            count(k.relation->kind, entry.tables, entry.views);
        }
        // Has to come before the move, which leaves entry without its lists.
        listing.relationCount += entry.relations.size();
        listing.schemas.append(std::move(entry));
    }
    return listing;
}

void CatalogListing::count(RelationKind kind, int& tables, int& views) {
    switch (kind) {
    case RelationKind::table:
    case RelationKind::partitionedTable:
        ++tables;
        break;
    case RelationKind::view:
    case RelationKind::materializedView:
        ++views;
        break;
    // These relations still count in relationCount, so tables plus views can be less than the
    // total.
    default:
        break;
    }
}

} // namespace velto
