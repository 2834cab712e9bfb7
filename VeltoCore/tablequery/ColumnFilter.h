#pragma once

#include "ClientCore/FilterOperator.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace velto {

/// A JSON value that is not a filter condition, preset or sort key of the shape expected.
struct TableQueryDecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// One filter condition of a table view. Equality and hashing cover all five
/// fields, `id` included, so two filters made separately never compare equal.
struct ColumnFilter {
    quint64 id = 0; ///< the condition's identity in the filter bar; never 0 once made
    QString column; ///< the column name as the relation names it, unquoted, or anyColumn()
    FilterOperator op = FilterOperator::equals;
    QString value; ///< as typed; never trimmed
    bool isEnabled = true;

    /// A fresh identifier: uniformly random over the non-zero 64-bit values.
    static quint64 newID();
    /// A new enabled filter with a fresh identifier.
    static ColumnFilter make(QString column, FilterOperator op, QString value);

    /// The marker column meaning "any column": a NUL followed by "any", which no real
    /// column name can equal.
    static const QString& anyColumn();
    /// `column` is exactly the marker.
    bool isAnyColumn() const { return column == anyColumn(); }

    /// "name contains bob", "Any column IS NULL": the column (or "Any column"), the
    /// operator's label and, for operators that take one, the value as stored.
    QString summary() const;

    /// The items of an IN-list value: commas separate items, double quotes (dropped)
    /// protect commas, each item is trimmed; there is no escape for a double quote.
    static QStringList listItems(const QString& value);

    /// {"id", "column", "op", "value", "isEnabled"}; the id as an exact unsigned integer.
    nlohmann::json toJSON() const;
    /// Throws TableQueryDecodeError when a key is missing or of the wrong type, or the
    /// operator name is unknown.
    static ColumnFilter fromJSON(const nlohmann::json& json);

    bool operator==(const ColumnFilter&) const = default;
};

inline size_t qHash(const ColumnFilter& f, size_t seed = 0) {
    return qHashMulti(seed, f.id, f.column, static_cast<quint8>(f.op), f.value, f.isEnabled);
}

namespace tablequery_json {
/// The member of an object, or TableQueryDecodeError naming it.
const nlohmann::json& member(const nlohmann::json& object, const char* key);
QString string(const nlohmann::json& object, const char* key);
bool boolean(const nlohmann::json& object, const char* key);
} // namespace tablequery_json

} // namespace velto
