#pragma once

// Links from one row to related rows along foreign keys: outgoing to the row a
// key references, incoming from the rows of other relations that reference it.
// Each link carries ready-made filters that select exactly the related rows.
// Pure computations over a loaded catalog; nothing runs on a server.

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/tablequery/ColumnFilter.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velto {

struct RowLink {
    /// A row as loaded: column name to cell text, absent for SQL NULL. A missing
    /// column and a NULL value are treated alike.
    using RowValues = QHash<QString, std::optional<QString>>;

    CatalogRelation relation;    ///< the other end: referenced (outgoing) or referencing (incoming)
    QStringList columns;         ///< that relation's columns the filters test, in key order
    QList<ColumnFilter> filters; ///< one `equals` per column pair; fresh ids every time
    QString constraintName;

    /// The rows `row` references through the foreign keys of `relationOID` that
    /// include `columnNumber`, in stored key order; a key needs every value.
    static QList<RowLink> outgoing(const Catalog& catalog, OID relationOID, qint16 columnNumber,
                                   const RowValues& row);
    /// The rows of every relation whose foreign keys reference `row`, sorted by
    /// schema, relation and joined column names (code points, canonically normalised).
    static QList<RowLink> incoming(const Catalog& catalog, OID relationOID, const RowValues& row);

    bool operator==(const RowLink&) const = default;
};

size_t qHash(const RowLink& link, size_t seed = 0);

} // namespace velto
