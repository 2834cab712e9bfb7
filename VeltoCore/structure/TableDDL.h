#pragma once

// The CREATE script of a relation as the structure tab shows it and the sidebar copies it:
// PostgreSQL tables, views and sequences, SQL Server tables and sequences. Pure text
// builders over the loaded catalog and what the session read besides; they never fail, and
// what the catalog lacks is simply left out. MySQL's and SQLite's scripts, and SQL Server's
// views, are the server's own text and don't come here.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogRelation.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace velto::TableDDL {

/// The PostgreSQL facts of a table that the catalog doesn't hold.
struct TableExtras {
    bool unlogged = false;
    std::optional<QString> partitionKey;    ///< as the server prints it: RANGE (created_at)
    std::optional<QString> partitionParent; ///< quoted; absent when not a partition or not loaded
    std::optional<QString> partitionBound;  ///< FOR VALUES …; absent gives DEFAULT
    QStringList options;                    ///< storage parameters, key=value
    bool forcesRowSecurity = false;
    std::optional<QString> foreignServer; ///< present for a foreign table
    QStringList foreignOptions;           ///< key=value; one without "=" is left out

    bool operator==(const TableExtras&) const = default;
};

/// The facts of a sequence; every number is the server's text.
struct Sequence {
    QString type = QStringLiteral("bigint");
    QString start = QStringLiteral("1");
    QString minimum = QStringLiteral("1");
    QString maximum; ///< empty: no MAXVALUE is written
    QString increment = QStringLiteral("1");
    QString cache = QStringLiteral("1");
    bool cycles = false;
    std::optional<QString> lastValue; ///< absent when never used
    std::optional<QString> ownedBy;   ///< table.column
    bool isIdentity = false;

    bool operator==(const Sequence&) const = default;
};

inline size_t qHash(const TableExtras& e, size_t seed = 0) {
    return catalog_hash::fields(seed, e.unlogged, e.partitionKey, e.partitionParent,
                                e.partitionBound, e.options, e.forcesRowSecurity, e.foreignServer,
                                e.foreignOptions);
}
inline size_t qHash(const Sequence& s, size_t seed = 0) {
    return catalog_hash::fields(seed, s.type, s.start, s.minimum, s.maximum, s.increment, s.cache,
                                s.cycles, s.lastValue, s.ownedBy, s.isIdentity);
}

/// A PostgreSQL table, partition or foreign table: blocks joined by blank lines, a final
/// line break. A partition whose parent is loaded shows only its PARTITION OF head.
QString postgresTable(const CatalogRelation& relation, const Catalog& catalog,
                      const TableExtras& extras);
/// A PostgreSQL view or materialized view; an absent query counts as empty.
QString view(const CatalogRelation& relation, const Catalog& catalog,
             const std::optional<QString>& query);
/// A PostgreSQL sequence. An identity column's sequence carries a note, not OWNED BY.
QString sequence(const CatalogRelation& relation, const Sequence& sequence);
/// A SQL Server table with its indexes, descriptions and triggers (GO before each).
QString sqlServerTable(const CatalogRelation& relation, const Catalog& catalog);
/// A SQL Server sequence; its cache is not written.
QString sqlServerSequence(const CatalogRelation& relation, const Sequence& sequence);
/// "serial", "bigserial" or "smallserial" for an integer column whose default is exactly
/// the nextval of the sequence PostgreSQL makes for that type; nothing otherwise.
std::optional<QString> serialType(const CatalogColumn& column, const CatalogRelation& relation);
/// One EXEC sys.sp_addextendedproperty of MS_Description, for the table or one column.
QString sqlServerComment(const CatalogRelation& relation, const std::optional<QString>& column,
                         const QString& comment);

} // namespace velto::TableDDL
