#pragma once

#include <QHashFunctions> // sql/Token.h hashes with qHashMulti

#include "sql/SQLDialect.h"
#include "sql/Token.h"

#include <QSet>
#include <QString>

#include <vector>

namespace velto {

/// Lays SQL out one clause per line: select lists and join conditions indented, subqueries
/// as indented blocks, single spaces between tokens, keywords upper-cased, a blank line between
/// statements. Whitespace is rebuilt; every other token keeps its text, and only keywords may
/// change case (never one written after a dot or used as a name). MySQL DELIMITER lines and
/// custom delimiters are kept. Pure functions; any thread.
namespace SQLFormatter {

struct Options {
    /// Appended once per indentation level.
    QString indent;
    /// Upper-case the dialect's display keywords.
    bool uppercaseKeywords = false;
};

/// MongoDB and Redis text unchanged; SQL Server batch by batch around GO lines; the other
/// dialects statement by statement.
QString format(const QString& text, SQLDialect dialect, const Options& options);

/// Every statement of the text, with the comments between statements kept; text without
/// statements comes back unchanged.
QString formatStatements(const QString& text, SQLDialect dialect, const Options& options);

/// The layout of one statement's tokens (its token range, without the terminator).
QString formatStatement(const QString& text, SQLDialect dialect, const std::vector<Token>& tokens,
                        const Options& options);

/// SQL Server text: each batch formatted, separator lines kept as written.
QString formatBatches(const QString& text, const Options& options);

/// Words after which an opening parenthesis keeps a space although they are not reserved.
const QSet<QString>& spacedParenWords();

} // namespace SQLFormatter

} // namespace velto
