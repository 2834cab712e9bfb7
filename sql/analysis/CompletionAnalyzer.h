#pragma once

#include <QHashFunctions> // sql/TextRange.h and sql/Token.h hash with qHashMulti

#include "sql/SQLDialect.h"
#include "sql/Token.h"
#include "sql/analysis/CompletionRequest.h"
#include "sql/analysis/TableReference.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

namespace velto {

/// Tells the editor's completion what the caret stands in. Pure text analysis; reads no
/// catalog; any thread.
namespace CompletionAnalyzer {

/// The request for a caret (clamped into the text) in text of the editor's dialect; the text
/// is lexed and split with that dialect, so backtick and bracket names are read as names.
/// Redis text is read with PostgreSQL's rules, but its prefix is the whole blank-separated
/// word before the caret (a command line's word).
CompletionRequest request(const QString& text, qsizetype caret, SQLDialect dialect);

/// Whether a caret inside a token of `kind` (a comment, a string, a quoted name) is offered
/// nothing.
bool offersNothingInside(TokenKind kind);

/// Table references named by significant tokens of text; a token whose range equals skipped
/// (the word being typed) is never taken as a name or alias.
QList<TableReference> tableReferences(const QString& text, const std::vector<Token>& tokens,
                                      std::optional<TextRange> skipped);

/// The name a token gives as a table reference: an identifier as written, a quoted name
/// without its first and last character, or a non-reserved keyword; none otherwise.
std::optional<QString> referenceName(const Token& token, const QString& text);

/// Words after which a relation name follows (lower case; 7 words, built once).
const QSet<QString>& relationWords();
/// Words after which a column or an expression follows (lower case; 22 words).
const QSet<QString>& columnWords();
/// Words that begin a clause and so are never an alias (lower case; 22 words).
const QSet<QString>& clauseWords();

} // namespace CompletionAnalyzer

} // namespace velto
