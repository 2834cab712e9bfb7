#pragma once

#include "sql/SQLDialect.h"
#include "sql/SQLStatement.h"
#include "sql/Token.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <utility>
#include <vector>

namespace velto {

/// Cuts editor text into statements by the rules of its dialect, on the lexer's tokens, so
/// semicolons in strings, comments, quoted names and dollar bodies never split. Pure functions;
/// any thread. split, splitTokens and statementsIn refuse a text longer than
/// kMaxTokenizedLength (2^31 - 1) UTF-16 units with the lexer's PGError (kind `unsupported`),
/// before reading it.
namespace StatementSplitter {

/// The statements of a text, in order and never overlapping; empty text gives none.
std::vector<SQLStatement> split(const QString& text, SQLDialect dialect);

/// The splitter proper, for callers that already hold the text and its tokens (from SQLLexer
/// for the same dialect; token ranges are trusted to lie inside `units`).
std::vector<SQLStatement> splitTokens(QStringView units, SQLDialect dialect,
                                      const std::vector<Token>& tokens);

/// The statement Run Statement executes for a caret offset when nothing is selected: the first
/// containing the caret or ending exactly at it, else the last ending before it, else the first;
/// none when there are no statements.
std::optional<SQLStatement> statementAt(qsizetype caret,
                                        const std::vector<SQLStatement>& statements);

/// The first psql meta-command line (`\connect`, `\d`, …) among the tokens of `text` that
/// meet `within` (ends included), or none. The splitter leaves these lines out of its
/// statements, so a caller that runs statements must refuse them rather than run the SQL
/// around them. Only PostgreSQL text has them; lexes the text from its start.
std::optional<TextRange> metaCommandIn(const QString& text, SQLDialect dialect, TextRange within);

/// The batches of a SQL Server text (semicolons do not split) with their repeat counts.
std::vector<std::pair<SQLStatement, int>> statementsIn(const QString& text);

/// When the token at the index starts a GO separator line, the range the line occupies (from GO
/// to the end of its last number or line comment, else to the end of GO); otherwise none.
std::optional<TextRange> goSeparator(qsizetype tokenIndex, QStringView units,
                                     const std::vector<Token>& tokens);

/// The repeat count written after a batch separator (GO 5 gives 5), at least 1.
int repeatCount(const SQLStatement& statement, QStringView units);

} // namespace StatementSplitter

} // namespace velto
