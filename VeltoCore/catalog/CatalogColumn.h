#pragma once

#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"

#include <QChar>
#include <QString>

#include <optional>

namespace velto {

/// One column of a relation. Identified in lists by `number`, which is unique
/// within its relation only; negative numbers are row-address pseudo-columns.
struct CatalogColumn {
    OID relationOID = 0;
    qint16 number = 0;
    QString name;
    OID typeOID = 0;           ///< a PostgreSQL type OID whatever the engine
    qint32 typeModifier = -1;  ///< -1 when none
    QString typeName;          ///< as written in DDL, with length or precision
    QChar typeCategory = u'X'; ///< PostgreSQL's type-category letter
    bool isNotNull = false;
    std::optional<QString> defaultExpression;
    std::optional<ColumnIdentity> identity;
    std::optional<ColumnGeneration> generated;
    std::optional<QString> comment;
    std::optional<QString> collation;         ///< where the engine reports one per column
    std::optional<QString> onUpdate;          ///< MySQL/MariaDB ON UPDATE expression
    bool isInvisible = false;                 ///< hidden from SELECT * (MySQL/MariaDB)
    std::optional<QString> defaultConstraint; ///< SQL Server default constraint's name

    /// An explicit value may be written: not generated, identity not `always`.
    bool isWritable() const { return !generated && identity != ColumnIdentity::always; }
    /// The server supplies a value when an INSERT leaves the column out.
    bool hasDefault() const { return defaultExpression || identity || generated; }

    bool operator==(const CatalogColumn&) const = default;
};

inline size_t qHash(const CatalogColumn& c, size_t seed = 0) {
    return catalog_hash::fields(seed, c.relationOID, c.number, c.name, c.typeOID, c.typeModifier,
                                c.typeName, c.typeCategory, c.isNotNull, c.defaultExpression,
                                c.identity, c.generated, c.comment, c.collation, c.onUpdate,
                                c.isInvisible, c.defaultConstraint);
}

} // namespace velto
