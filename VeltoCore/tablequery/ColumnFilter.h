#pragma once

#include "VeltoCore/tablequery/FilterOperator.h"

#include <QHash>
#include <QString>

namespace velto {

/// One filter condition of a table view. Equality and hashing cover all five
/// fields, `id` included, so two filters made separately never compare equal.
struct ColumnFilter {
    quint64 id = 0; ///< the condition's identity in the filter bar; never 0 once made
    QString column; ///< the column name as the relation names it, unquoted
    FilterOperator op = FilterOperator::equals;
    QString value; ///< as typed; never trimmed
    bool isEnabled = true;

    /// A fresh identifier: uniformly random over the non-zero 64-bit values.
    static quint64 newID();
    /// A new enabled filter with a fresh identifier.
    static ColumnFilter make(QString column, FilterOperator op, QString value);

    bool operator==(const ColumnFilter&) const = default;
};

inline size_t qHash(const ColumnFilter& f, size_t seed = 0) {
    return qHashMulti(seed, f.id, f.column, static_cast<quint8>(f.op), f.value, f.isEnabled);
}

} // namespace velto
