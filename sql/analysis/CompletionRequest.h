#pragma once

#include <QHashFunctions> // sql/TextRange.h and sql/Token.h hash with qHashMulti

#include "sql/TextRange.h"
#include "sql/analysis/CompletionContext.h"
#include "sql/analysis/DerivedTable.h"
#include "sql/analysis/TableReference.h"

#include <QList>
#include <QString>

#include <optional>

namespace velto {

/// What the completion source needs to know about the caret. Offsets are UTF-16 code units of
/// the analysed text.
struct CompletionRequest {
    CompletionContext context;
    /// The word already typed at the caret, or empty.
    QString prefix;
    /// The text an accepted item replaces: from the start of the prefix to the caret.
    TextRange replacementRange;
    /// Every table reference of the current statement, in text order.
    QList<TableReference> tables;
    /// The statement's CTEs, then its aliased subqueries.
    QList<DerivedTable> derived;
    /// After ON: the table the join condition belongs to.
    std::optional<TableReference> joining;

    /// The reference whose alias equals the name (case-insensitive), else the first whose
    /// table name does; none otherwise.
    std::optional<TableReference> tableNamed(const QString& name) const;
    /// The last derived table named like an unqualified reference (so a subquery alias wins
    /// over a CTE of the same name); none for a schema-qualified reference.
    std::optional<DerivedTable> derivedTable(const TableReference& reference) const;

    bool operator==(const CompletionRequest&) const = default;
};

} // namespace velto
