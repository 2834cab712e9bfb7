#pragma once

#include <QHashFunctions> // sql/TextRange.h and sql/Token.h hash with qHashMulti

#include "sql/Token.h"
#include "sql/analysis/TableReference.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velto {

/// A relation the statement defines itself: a common table expression or an aliased subquery
/// in FROM, JOIN or LATERAL, with the columns it passes on.
struct DerivedTable {
    /// The CTE name or subquery alias, without quotes.
    QString name;
    /// The explicit column list, or the names read from the select list, in order.
    QList<QString> columns;
    /// Tables of the body whose every column passes on through a star item.
    QList<TableReference> allColumnsOf;
    /// True for a common table expression, false for a subquery.
    bool isCTE = false;

    /// Words before which a select list stops (lower case; 14 words, built once).
    static const QSet<QString>& selectListEndWords();
    /// Words after which a parenthesis opens a subquery (lower case; 3 words).
    static const QSet<QString>& subqueryOpenerWords();

    /// The CTEs of a statement that begins with WITH, in order. Tokens are significant tokens
    /// (no whitespace or comments) of text.
    static QList<DerivedTable> commonTableExpressions(const QString& text,
                                                      const std::vector<Token>& tokens);
    /// The aliased subqueries, by their opening parentheses (nested ones after outer ones).
    static QList<DerivedTable> subqueries(const QString& text, const std::vector<Token>& tokens);
    /// One entry from its name, optional explicit columns and body tokens.
    static DerivedTable derive(const QString& name,
                               const std::optional<QList<QString>>& explicitColumns,
                               const std::vector<Token>& body, bool isCTE, const QString& text);
    /// The name a token declares: an identifier as written, a quoted name without its quotes
    /// (doubled double quotes made single), a non-reserved keyword; otherwise none.
    static std::optional<QString> declaredName(const Token& token, const QString& text);

    bool operator==(const DerivedTable&) const = default;
};

} // namespace velto
