#pragma once

// The engine-neutral, editable picture of one table's structure. The structure editor keeps
// the design it loaded and a copy it edits; the statement generators pair their elements by
// id. Every type is a plain value: copies never share state.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/catalog/CatalogHash.h"
#include "VeltoCore/catalog/CatalogKinds.h"
#include "sql/SQLDialect.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace velto {

struct ColumnDesign {
    QUuid id;
    std::optional<qint16> number; ///< absent: the column exists only in the design
    QString name;
    QString type;
    bool isNotNull = false;
    std::optional<QString> defaultExpression; ///< a generated column's expression
    std::optional<QString> comment;
    std::optional<ColumnIdentity> identity;
    std::optional<ColumnGeneration> generated;
    std::optional<QString> conversion; ///< how stored values become the new type
    bool isDropped = false;
    std::optional<QString> collation;
    std::optional<QString> onUpdate;
    bool isInvisible = false;
    std::optional<QString> defaultConstraint;

    static ColumnDesign make(QUuid id, std::optional<qint16> number, QString name, QString type,
                             bool isNotNull = false,
                             std::optional<QString> defaultExpression = std::nullopt,
                             std::optional<QString> comment = std::nullopt,
                             std::optional<ColumnIdentity> identity = std::nullopt,
                             std::optional<ColumnGeneration> generated = std::nullopt);

    bool isNew() const { return !number.has_value(); }
    /// Neither identity nor generated.
    bool isPlain() const { return !identity && !generated; }
    bool operator==(const ColumnDesign&) const = default;
};

struct IndexDesign {
    QUuid id;
    std::optional<OID> oid; ///< absent: a new index
    QString name;
    QStringList keys; ///< a new index's key texts; empty for a loaded one
    bool isUnique = false;
    QString method;
    std::optional<QString> predicate;
    QList<qint16> columnNumbers;
    bool concurrently = false;
    std::optional<QString> definition; ///< a loaded index's full text
    bool isPrimary = false;
    bool isValid = true;
    bool backsConstraint = false; ///< exists for a primary-key, unique or exclusion constraint
    bool isDropped = false;

    static IndexDesign make(QUuid id, QString name, QStringList keys, bool isUnique = false,
                            QString method = QString(),
                            std::optional<QString> predicate = std::nullopt,
                            bool concurrently = false);

    bool isNew() const { return !oid.has_value(); }
    bool operator==(const IndexDesign& other) const;
};

struct ConstraintDesign {
    QUuid id;
    std::optional<OID> oid; ///< absent: a new constraint
    QString name;
    ConstraintKind kind = ConstraintKind::check;
    QString definition; ///< without CONSTRAINT and the name, e.g. "PRIMARY KEY (id)"
    QList<qint16> columnNumbers;
    bool isDropped = false;

    static ConstraintDesign make(QUuid id, QString name, ConstraintKind kind, QString definition);

    bool isNew() const { return !oid.has_value(); }
    bool operator==(const ConstraintDesign& other) const;
};

struct TableDesign {
    /// What a rebuild of a loaded SQLite table needs to know.
    struct SQLiteContext {
        QString createStatement;  ///< as SQLite stores it
        QStringList triggers;     ///< CREATE TRIGGER texts, one trailing ";" removed
        QStringList referencedBy; ///< tables whose foreign keys reference this one, ascending
        std::optional<QString> rowIDName;
        bool operator==(const SQLiteContext&) const = default;
    };

    QString schema; ///< for SQLite the attached database's name, such as "main"
    QString name;
    std::optional<QString> comment;
    QList<ColumnDesign> columns;
    QList<IndexDesign> indexes;
    QList<ConstraintDesign> constraints;
    SQLDialect dialect = SQLDialect::postgres;
    std::optional<SQLiteContext> sqlite;
    /// A MariaDB table: its grammar has no NOT NULL after a generated column's STORED.
    bool isMariaDB = false;

    /// The design of a catalog relation, every element with a fresh id. Never fails:
    /// missing catalog entries give empty lists.
    static TableDesign from(const CatalogRelation& relation, const Catalog& catalog);

    const ColumnDesign* column(const QUuid& id) const;
    /// The table as SQL text: SQLite's "main" tables bare, every other qualified.
    QString qualifiedName() const;
    /// The numbers of the columns marked dropped (new columns have none).
    QSet<qint16> droppedColumnNumbers() const;
    /// Not itself dropped, and covering a dropped column.
    bool indexGoesWithDroppedColumn(const IndexDesign& index) const;
    bool constraintGoesWithDroppedColumn(const ConstraintDesign& constraint) const;

    bool operator==(const TableDesign&) const = default;
};

/// Constraints by kind (primary key, unique, exclusion, foreign key, check), then by name
/// in code-point order; equal ones keep their order.
QList<CatalogConstraint> inConstraintOrder(QList<CatalogConstraint> constraints);

size_t qHash(const ColumnDesign& c, size_t seed = 0);
size_t qHash(const IndexDesign& i, size_t seed = 0);
size_t qHash(const ConstraintDesign& c, size_t seed = 0);
size_t qHash(const TableDesign::SQLiteContext& c, size_t seed = 0);
size_t qHash(const TableDesign& d, size_t seed = 0);

} // namespace velto
