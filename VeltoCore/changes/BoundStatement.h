#pragma once

#include "sql/SQLDialect.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace velto {

/// A statement text with positional placeholders ($1, $2, …) and their values; an
/// absent value is SQL NULL.
struct BoundStatement {
    QString sql;
    QList<std::optional<QString>> parameters;

    /// For display only: every $n token replaced by parameter n as a literal of the dialect
    /// (QueryParameters::inlined). Never fails. What runs is always the bound form.
    QString inlinedSQL(SQLDialect dialect) const;

    bool operator==(const BoundStatement&) const = default;
};

inline size_t qHash(const BoundStatement& statement, size_t seed = 0) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, statement.sql);
    seed = combine(seed, statement.parameters.size());
    for (const std::optional<QString>& value : statement.parameters) {
        seed = combine(seed, value.has_value());
        seed = combine(seed, value.value_or(QString()));
    }
    return seed;
}

} // namespace velto
