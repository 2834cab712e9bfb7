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

/// The statements of a text, in order and never overlapping; empty text gives none. A MySQL
/// text reads its quotes by the session's `modes`.
std::vector<SQLStatement> split(const QString& text, SQLDialect dialect, SQLModes modes = {});

/// The splitter proper, for callers that already hold the text and its tokens (from SQLLexer
/// for the same dialect; token ranges are trusted to lie inside `units`).
std::vector<SQLStatement> splitTokens(QStringView units, SQLDialect dialect,
                                      const std::vector<Token>& tokens);

/// The statement Run Statement executes for a caret offset when nothing is selected: the first
/// containing the caret or ending exactly at it, else the last ending before it, else the first;
/// none when there are no statements.
std::optional<SQLStatement> statementAt(qsizetype caret,
                                        const std::vector<SQLStatement>& statements);

/// A command of the engine's own client or shell (psql, the mysql client, the sqlite3 shell,
/// the mongo shell, redis-cli) in a text.
struct ClientCommand {
    /// The command with its arguments.
    TextRange range;
    /// What follows it runs in another database, connection or file, or is read from a file.
    bool movesSession = false;
    /// The app runs it as that client does (the mongo shell's use, Redis's SELECT), or passes
    /// over it as that client would (psql's \restrict and \unrestrict, which only forbid
    /// psql's other commands); the others it never sends.
    bool runsHere = false;

    friend bool operator==(const ClientCommand&, const ClientCommand&) = default;
};

/// The client commands of a text, in order: psql's and the mysql client's backslash commands
/// wherever they stand outside quotes and comments, the mysql client's connect and source and
/// its use with no semicolon on its line, the sqlite3 shell's dot-commands, the mongo shell's
/// use and assignments to db, and Redis's SELECT. `statements` are the text's own, as split()
/// gives them for the same dialect and modes; SQL Server text has none. The splitter leaves
/// backslash and dot commands out of its statements, so a caller that runs statements must
/// refuse them rather than run the SQL around them.
std::vector<ClientCommand> clientCommands(const QString& text, SQLDialect dialect,
                                          const std::vector<SQLStatement>& statements,
                                          SQLModes modes = {});

/// The settings each statement reads by, in order: `modes` as the statements of a PostgreSQL
/// text before it (split() gives them) left them, a SET or RESET of standard_conforming_strings
/// among them; `modes` for every other dialect.
std::vector<SQLModes> modesOf(const std::vector<SQLStatement>& statements, SQLDialect dialect,
                              SQLModes modes);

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
