/*
 * Turns a table count and a list of keys into one filled catalog, handed out read-only. The keys
 * are grouped by referencing table first; one walk over the tables then builds each one's
 * relation, columns and constraints together. That order lets a constraint name the column numbers
 * just given out.
 */
#pragma once

// The synthetic schema as a catalog, as the loader would keep it: the diagram model's input
// in bench_diagram_layout_ours and what bench_diagram_layout_read reads.

#include "Synthetic.h"

#include "VeltoCore/catalog/Catalog.h"

#include <QString>

#include <memory>
#include <vector>

namespace synthetic {

// Both ends of each key must lie in 0 to n - 1: from indexes a list unchecked, and to becomes the
// OID of a relation that has to exist here.
inline std::shared_ptr<const velto::Catalog> makeCatalog(int n, const std::vector<Key>& keys) {
    using namespace velto;
    auto catalog = std::make_shared<Catalog>();
    catalog->detailsLoaded = true;
    CatalogSchema schema;
    schema.oid = 1;
    schema.name = QStringLiteral("public");
    catalog->schemas.append(schema);
    std::vector<std::vector<int>> keysOf(static_cast<size_t>(n));
    for (const auto& k : keys) {
        keysOf[size_t(k.from)].push_back(k.to);
    }
    // Tables take OIDs 1 to n, as 0 means no object in PostgreSQL, so constraints counted from
    // here stay apart from them below a million tables.
    OID constraintOID = 1000000;
    for (int i = 0; i < n; ++i) {
        const OID oid = OID(i + 1);
        CatalogRelation r;
        r.oid = oid;
        r.schemaOID = 1;
        r.schemaName = schema.name;
        r.name = QStringLiteral("t_") + QString::number(i);
        catalog->relations.insert(oid, r);
        QList<CatalogColumn> columns;
        // Numbers come from the list's size before the append, so they start at 1 without gaps;
        // the number is returned for a foreign key to name.
        auto add = [&](const QString& name, const QString& type, bool notNull) {
            CatalogColumn c;
            c.relationOID = oid;
            c.number = qint16(columns.size() + 1);
            c.name = name;
            c.typeName = type;
            c.isNotNull = notNull;
            columns.append(c);
            return c.number;
        };
        // This must stay the first column added: the primary key and each foreign key's referenced
        // column are written as number 1.
        add(QStringLiteral("id"), QStringLiteral("integer"), true);
        QList<CatalogConstraint> constraints;
        CatalogConstraint pk;
        pk.oid = constraintOID++;
        pk.relationOID = oid;
        pk.name = r.name + QStringLiteral("_pkey");
        pk.kind = ConstraintKind::primaryKey;
        pk.columns = {1};
        constraints.append(pk);
        for (size_t k = 0; k < keysOf[size_t(i)].size(); ++k) {
            const int to = keysOf[size_t(i)][k];
            // For example, if table 5's first key goes to table 3, column t_3_id gets number 2 and
            // is not null, and t_5_fk0 references OID 4.
            const qint16 number =
                add(QStringLiteral("t_%1_id").arg(to), QStringLiteral("integer"), k % 2 == 0);
            CatalogConstraint fk;
            fk.oid = constraintOID++;
            fk.relationOID = oid;
            fk.name = r.name + QStringLiteral("_fk") + QString::number(k);
            fk.kind = ConstraintKind::foreignKey;
            fk.columns = {number};
            fk.referencedRelationOID = OID(to + 1);
            fk.referencedColumns = {1};
            constraints.append(fk);
        }
        for (int c = 0; c < synthetic::plainColumns(i); ++c) {
            add(QStringLiteral("column_%1").arg(c), QString::fromLatin1(synthetic::plainType(c)),
                c % 3 == 0);
        }
        catalog->columns.insert(oid, columns);
        catalog->constraints.insert(oid, constraints);
    }
    return catalog;
}

} // namespace synthetic
