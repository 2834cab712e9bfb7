#pragma once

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

} // namespace velto
