/*
 * Answers lookups on one loaded catalog by scanning its lists and hash maps; every method is const
 * and returns copies or freshly built values. Row identification works in layers: rowIdentity
 * first asks keyColumns for a real key and only then falls back to an address that depends on the
 * engine. Maps are read with constFind or value, so a relation missing from a map yields nothing
 * or an empty list and never adds an entry. Before the details are loaded keyColumns therefore
 * finds no key, and rowIdentity goes straight to the fallback.
 */
#include "VeltoCore/catalog/Catalog.h"

#include "ClientCore/TypeOID.h"
#include "platform/FileBrowserOrder.h"

#include <QCollator>

#include <algorithm>

namespace velto {

Catalog::Catalog(qint64 serverVersion_, QString currentUser_, QStringList searchPath_)
    : serverVersion(serverVersion_), currentUser(std::move(currentUser_)),
      searchPath(std::move(searchPath_)) {}

std::optional<CatalogSchema> Catalog::schemaNamed(const QString& name) const {
    for (const auto& schema : schemas) {
        if (schema.name == name) {
            return schema;
        }
    }
    return std::nullopt;
}

// The relations come out of a hash in no defined order, so the sort alone gives callers a usable
// one.
QList<CatalogRelation> Catalog::relationsInSchema(OID schemaOID, bool includePartitions) const {
    QList<CatalogRelation> result;
    for (const auto& relation : relations) {
        if (relation.schemaOID == schemaOID && (includePartitions || !relation.isPartition)) {
            result.append(relation);
        }
    }
    const QCollator collator = fileBrowserCollator();
    std::stable_sort(result.begin(), result.end(),
                     [&collator](const CatalogRelation& a, const CatalogRelation& b) {
                         return collator.compare(a.name, b.name) < 0;
                     });
    return result;
}

std::optional<CatalogRelation> Catalog::relationNamed(const QString& schemaName,
                                                      const QString& name) const {
    for (const auto& relation : relations) {
        if (relation.schemaName == schemaName && relation.name == name) {
            return relation;
        }
    }
    return std::nullopt;
}

// Gives nothing both when the relation has no entry in `columns` and when its list lacks the
// number. The address columns that rowIdentity builds are not added to that map.
std::optional<CatalogColumn> Catalog::column(OID relationOID, qint16 number) const {
    const auto found = columns.constFind(relationOID);
    if (found == columns.cend()) {
        return std::nullopt;
    }
    for (const auto& column : *found) {
        if (column.number == number) {
            return column;
        }
    }
    return std::nullopt;
}

// Tries the primary key first, then unique constraints and unique indexes together, shortest
// first. Columns come back in key order, not in table order.
std::optional<QList<CatalogColumn>> Catalog::keyColumns(OID relationOID) const {
    const auto found = columns.constFind(relationOID);
    if (found == columns.cend()) {
        return std::nullopt;
    }
    const QList<CatalogColumn>& relationColumns = *found;
    // Returns a pointer into the relation's own list, which stays valid because nothing here
    // modifies that list; null means no loaded column has the number.
    const auto byNumber = [&relationColumns](qint16 number) -> const CatalogColumn* {
        for (const auto& column : relationColumns) {
            if (column.number == number) {
                return &column;
            }
        }
        return nullptr;
    };
    const QList<CatalogConstraint> relationConstraints = constraints.value(relationOID);

    // A primary key decides alone: no other key is tried, even when it is broken.
    for (const auto& constraint : relationConstraints) {
        if (constraint.kind != ConstraintKind::primaryKey) {
            continue;
        }
        // An empty primary key ends the whole search, as does one naming a column that is not
        // loaded; returning the partial key could match several rows.
        if (constraint.columns.isEmpty()) {
            return std::nullopt;
        }
        QList<CatalogColumn> key;
        for (const qint16 number : constraint.columns) {
            const CatalogColumn* column = byNumber(number);
            if (!column) {
                return std::nullopt;
            }
            key.append(*column);
        }
        return key;
    }

    // Constraints are gathered before indexes. The stable sort below keeps that order among
    // candidates of equal length, so a constraint wins over an index just as short.
    QList<QList<qint16>> candidates;
    for (const auto& constraint : relationConstraints) {
        if (constraint.kind == ConstraintKind::unique) {
            candidates.append(constraint.columns);
        }
    }
    // A partial index guarantees uniqueness only for rows matching its predicate, and column
    // number 0 is an expression with no column to compare, so neither kind can identify a row.
    for (const auto& index : indexes.value(relationOID)) {
        if (index.isUnique && index.isValid && !index.predicate && !index.columns.contains(0)) {
            candidates.append(index.columns);
        }
    }
    // For example, candidates (2,3), (5), (4) become (5), (4), (2,3); if column 5 is nullable, the
    // result is column 4.
    std::stable_sort(
        candidates.begin(), candidates.end(),
        [](const QList<qint16>& a, const QList<qint16>& b) { return a.size() < b.size(); });
    for (const auto& candidate : candidates) {
        // Without this skip an empty candidate would pass the checks below untouched and be
        // returned as a key of no columns.
        if (candidate.isEmpty()) {
            continue;
        }
        QList<CatalogColumn> key;
        bool qualifies = true;
        for (const qint16 number : candidate) {
            const CatalogColumn* column = byNumber(number);
            if (!column) {
                qualifies = false; // a number without its column
                continue;
            }
            // Unique keys commonly admit several rows with NULL in a key column, so one nullable
            // column rules the candidate out.
            if (!column->isNotNull) {
                qualifies = false;
            }
            key.append(*column);
        }
        if (qualifies) {
            return key;
        }
    }
    return std::nullopt;
}

QHash<QString, QString> Catalog::columnTypes(OID relationOID) const {
    QHash<QString, QString> types;
    for (const auto& column : columns.value(relationOID)) {
        // QHash::insert replaces an existing value, so this check is what lets the first of two
        // same-named columns win.
        if (!types.contains(column.name)) {
            types.insert(column.name, column.typeName);
        }
    }
    return types;
}

namespace {

// Builds a pseudo-column for a row address. It is marked NOT NULL because each row has an address;
// fields not set here keep their defaults.
CatalogColumn addressColumn(OID relationOID, qint16 number, const QString& name, OID typeOID,
                            const QString& typeName, QChar category) {
    CatalogColumn column;
    column.relationOID = relationOID;
    column.number = number;
    column.name = name;
    column.typeOID = typeOID;
    column.typeModifier = -1;
    column.typeName = typeName;
    column.typeCategory = category;
    column.isNotNull = true;
    return column;
}

} // namespace

// The key is tried before the relation's kind is looked at, so a materialized view with a
// qualifying unique index still gets a key identity. Only the address fallback is limited to
// tables.
std::optional<RowIdentity> Catalog::rowIdentity(OID relationOID) const {
    if (auto key = keyColumns(relationOID)) {
        return RowIdentity::key(std::move(*key));
    }
    const auto relation = relations.constFind(relationOID);
    if (relation == relations.cend() || !RelationKinds::isTable(relation->kind)) {
        return std::nullopt;
    }
    switch (engine) {
    case DatabaseEngine::mysql:
    case DatabaseEngine::mssql:
        // An address with no columns is still an identity, so callers must tell it apart from the
        // empty optional.
        return RowIdentity::address({});
    case DatabaseEngine::sqlite: {
        // Without a recorded name for the implicit row number there is no column to address the
        // row by, hence no identity.
        const auto name = rowIDNames.constFind(relationOID);
        if (name == rowIDNames.cend()) {
            return std::nullopt;
        }
        return RowIdentity::address({addressColumn(relationOID, -1, *name, TypeOID::int8,
                                                   QStringLiteral("integer"), u'N')});
    }
    case DatabaseEngine::mongodb:
    case DatabaseEngine::redis:
        // Documents and keys have no row address; ctid would name a column that
        // does not exist and every edit through it would fail or miss.
        return std::nullopt;
    case DatabaseEngine::postgres:
        break;
    }
    // ctid is unique only within one table: a row of a partitioned table or an
    // inheritance parent lives in one of several, hence tableoid beside it.
    return RowIdentity::address({addressColumn(relationOID, -1, QStringLiteral("ctid"),
                                               TypeOID::tid, QStringLiteral("tid"), u'U'),
                                 addressColumn(relationOID, -6, QStringLiteral("tableoid"),
                                               TypeOID::oid, QStringLiteral("oid"), u'N')});
}

// A composite key matches through any of its columns: a foreign key over columns 3 and 5 is
// returned for 3 and for 5.
QList<CatalogConstraint> Catalog::foreignKeys(OID relationOID, qint16 columnNumber) const {
    QList<CatalogConstraint> result;
    for (const auto& constraint : constraints.value(relationOID)) {
        if (constraint.kind == ConstraintKind::foreignKey &&
            constraint.columns.contains(columnNumber)) {
            result.append(constraint);
        }
    }
    return result;
}

// Foreign keys are stored under the relation that owns them, so finding those that point here
// means scanning the constraints of all relations. A self-referencing key is included.
QList<CatalogConstraint> Catalog::referencingConstraints(OID relationOID) const {
    QList<CatalogConstraint> result;
    for (const auto& list : constraints) {
        for (const auto& constraint : list) {
            // The target is optional; an absent one compares unequal to any OID and is skipped
            // too.
            if (constraint.kind != ConstraintKind::foreignKey ||
                constraint.referencedRelationOID != relationOID) {
                continue;
            }
            // Having a parent is not enough to be dropped: the copy is skipped only when its owner
            // is known to be a partition. If the owner is missing from `relations`, the constraint
            // is kept.
            if (constraint.parentOID) {
                const auto owner = relations.constFind(constraint.relationOID);
                if (owner != relations.cend() && owner->isPartition) {
                    continue; // the parent's constraint stands for the partition's copy
                }
            }
            result.append(constraint);
        }
    }
    return result;
}

} // namespace velto
