#pragma once

// The loaded structure of one database as one plain value. A loader builds it
// on its connection's thread and hands it over by value; nobody changes a
// published catalog, so readers share it freely (Qt containers share their
// data until written, which keeps the copies cheap).

#include "VeltoCore/catalog/BuiltinFunction.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogConstraint.h"
#include "VeltoCore/catalog/CatalogExtension.h"
#include "VeltoCore/catalog/CatalogFunction.h"
#include "VeltoCore/catalog/CatalogIndex.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "VeltoCore/catalog/CatalogPolicy.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/catalog/CatalogSchema.h"
#include "VeltoCore/catalog/CatalogTrigger.h"
#include "VeltoCore/catalog/CatalogType.h"
#include "VeltoCore/catalog/RowIdentity.h"
#include "VeltoCore/connections/DatabaseEngine.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velto {

/// An ON condition implied by a foreign key, and the key's name.
struct JoinCondition {
    QString condition;
    QString constraintName;
    bool operator==(const JoinCondition&) const = default;
};

/// Schemas, relations, columns, keys, indexes, policies, triggers, types,
/// routines and extensions of one database. Not compared as a whole.
struct Catalog {
    DatabaseEngine engine = DatabaseEngine::postgres;
    QString serverName; ///< empty when the loader sets none
    qint64 serverVersion = 0;
    QString currentUser;
    QStringList searchPath;
    QList<CatalogSchema> schemas; ///< in the loader's order
    QHash<OID, CatalogRelation> relations;
    QList<CatalogType> types;
    QList<CatalogFunction> functions;
    QList<CatalogExtension> extensions;
    QHash<OID, QList<CatalogColumn>> columns; ///< each list in column-number order
    QHash<OID, QList<CatalogConstraint>> constraints;
    QHash<OID, QList<CatalogIndex>> indexes;
    QHash<OID, QList<CatalogPolicy>> policies;
    QHash<OID, QList<CatalogTrigger>> triggers;
    bool detailsLoaded = false; ///< while false the five detail maps are empty
    QSet<OID> lockedRelations;  ///< held access-exclusive while details were read
    QList<BuiltinFunction> builtinFunctions;
    QHash<OID, QString> rowIDNames;       ///< implicit row number's column name (SQLite)
    QHash<OID, QString> createStatements; ///< the text that creates the relation, where kept
    /// Redis: names of keys the load's scan met in each prefix group (its first sampled keys,
    /// those that can be typed as one word), for completion. Not every key; row data, so
    /// never part of what the assistant is sent.
    QHash<OID, QStringList> sampledKeys;

    Catalog() = default;
    /// The empty catalog every loader starts from: engine postgres, nothing loaded.
    Catalog(qint64 serverVersion, QString currentUser, QStringList searchPath);

    // Lookups. Pure reads; names compare exactly (case-sensitive, no unquoting).

    /// The first schema of that name.
    std::optional<CatalogSchema> schemaNamed(const QString& name) const;
    /// The schema's relations sorted by name as a file browser sorts (case-blind,
    /// digit runs by value); partitions only when asked for.
    QList<CatalogRelation> relationsInSchema(OID schemaOID, bool includePartitions) const;
    /// The relation of that schema and name.
    std::optional<CatalogRelation> relationNamed(const QString& schemaName,
                                                 const QString& name) const;
    /// The relation's column with that number.
    std::optional<CatalogColumn> column(OID relationOID, qint16 number) const;
    /// The columns whose values single out one row: the primary key, else the
    /// shortest NOT NULL unique key; nothing when no key qualifies or the
    /// relation's columns are not loaded.
    std::optional<QList<CatalogColumn>> keyColumns(OID relationOID) const;
    /// Column name to type name; the first of two same-named columns wins.
    QHash<QString, QString> columnTypes(OID relationOID) const;
    /// The key, else the engine's row address for tables; nothing for other
    /// relations and for engines that have no row address (MongoDB, Redis).
    std::optional<RowIdentity> rowIdentity(OID relationOID) const;
    /// The relation's foreign keys that include the column, in stored order.
    QList<CatalogConstraint> foreignKeys(OID relationOID, qint16 columnNumber) const;
    /// Foreign keys of any relation that point at this one, without a
    /// partition's copies of its parent's keys. Order not defined.
    QList<CatalogConstraint> referencingConstraints(OID relationOID) const;
    /// ON conditions of the foreign keys between two references (alias or name),
    /// the key side written first; quoted in the key side's relation's dialect.
    QList<JoinCondition> joinConditions(const QString& leftReference, OID leftRelationOID,
                                        const QString& rightReference, OID rightRelationOID) const;
};

} // namespace velto
