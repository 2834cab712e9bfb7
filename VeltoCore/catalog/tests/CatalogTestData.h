/*
 * Builds catalog parts from a few arguments and files them in a Catalog the way lookups expect:
 * relations by their own oid, and columns, constraints and indexes in lists under the oid of their
 * relation. The builders only fill in a value; nothing enters a catalog until it is passed to add.
 * No oid is checked against another, so the caller keeps them consistent.
 */
#pragma once

// Small builders for hand-made catalogs in tests.

#include "VeltoCore/catalog/Catalog.h"

namespace velto::test {

inline CatalogRelation relation(OID oid, const QString& schema, const QString& name,
                                RelationKind kind = RelationKind::table, OID schemaOID = 1,
                                SQLDialect dialect = SQLDialect::postgres) {
    CatalogRelation r;
    r.oid = oid;
    r.schemaOID = schemaOID;
    r.schemaName = schema;
    r.name = name;
    r.kind = kind;
    r.dialect = dialect;
    return r;
}

inline CatalogColumn column(OID relationOID, qint16 number, const QString& name,
                            bool notNull = true,
                            const QString& typeName = QStringLiteral("integer")) {
    CatalogColumn c;
    c.relationOID = relationOID;
    c.number = number;
    c.name = name;
    // The type id and category stay fixed whatever typeName is passed, so a column named as
    // another type still carries the id and category used for integer.
    c.typeOID = 23;
    c.typeName = typeName;
    c.typeCategory = u'N';
    c.isNotNull = notNull;
    return c;
}

inline CatalogConstraint constraint(OID oid, OID relationOID, const QString& name,
                                    ConstraintKind kind, QList<qint16> columns,
                                    std::optional<OID> referenced = std::nullopt,
                                    QList<qint16> referencedColumns = {},
                                    std::optional<OID> parentOID = std::nullopt) {
    CatalogConstraint c;
    c.oid = oid;
    c.relationOID = relationOID;
    c.name = name;
    c.kind = kind;
    c.columns = std::move(columns);
    c.referencedRelationOID = referenced;
    c.referencedColumns = std::move(referencedColumns);
    c.parentOID = parentOID;
    return c;
}

inline CatalogIndex uniqueIndex(OID oid, OID relationOID, QList<qint16> columns) {
    CatalogIndex i;
    i.oid = oid;
    i.relationOID = relationOID;
    // The name follows from the oid, so oid 70 gives index_70 and distinct oids give distinct
    // names.
    i.name = QStringLiteral("index_%1").arg(oid);
    i.isUnique = true;
    i.isValid = true;
    i.method = QStringLiteral("btree");
    i.columns = std::move(columns);
    return i;
}

inline void add(Catalog& catalog, const CatalogRelation& r) {
    // A second relation with the same oid replaces the first.
    catalog.relations.insert(r.oid, r);
}
inline void add(Catalog& catalog, const CatalogColumn& c) {
    // The subscript creates an empty list on first use, so the relation need not be added
    // beforehand. Columns keep the order in which they are added, and duplicates stay.
    catalog.columns[c.relationOID].append(c);
}
inline void add(Catalog& catalog, const CatalogConstraint& c) {
    catalog.constraints[c.relationOID].append(c);
}
inline void add(Catalog& catalog, const CatalogIndex& i) {
    catalog.indexes[i.relationOID].append(i);
}

inline QStringList names(const QList<CatalogColumn>& columns) {
    QStringList result;
    for (const auto& c : columns) {
        result.append(c.name);
    }
    return result;
}

} // namespace velto::test
