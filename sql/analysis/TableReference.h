#pragma once

#include <QHashFunctions>
#include <QString>

#include <optional>

namespace velto {

/// One table named in a statement.
struct TableReference {
    /// Schema written before the dot, without quotes.
    std::optional<QString> schema;
    /// Table name as written (case kept), without quotes.
    QString name;
    /// Alias after the name, with or without AS.
    std::optional<QString> alias;
    /// UTF-16 offset of the first name token (the schema's when qualified).
    qsizetype position = 0;

    /// The name by which the statement refers to the table: the alias, else the name.
    QString exposedName() const { return alias.value_or(name); }

    bool operator==(const TableReference&) const = default;
};

/// Hash over every field.
inline size_t qHash(const TableReference& t, size_t seed = 0) noexcept {
    return qHashMulti(seed, t.schema.has_value(), t.schema.value_or(QString()), t.name,
                      t.alias.has_value(), t.alias.value_or(QString()), t.position);
}

} // namespace velto
