#pragma once

#include "sql/SQLDialect.h"
#include "sql/analysis/StatementClassification.h"

#include <QString>

#include <optional>

namespace velto {

/// Text-only classification of single statements; never consults a catalog or a connection.
/// Every operation answers for every text, the empty one included, and is safe on any thread.
namespace StatementClassifier {

/// Classifies one statement: Redis and SQL Server by their own rules, every other dialect by
/// the SQL rules. MySQL and SQLite text is lexed with its own dialect, so that “#” comments,
/// backslash escapes and backtick names are read as the server reads them.
StatementClassification classify(const QString& text, SQLDialect dialect);
/// As classify, a MySQL text read by the session's modes. MySQL's executable comments
/// (/*!…*/, /*M!…*/) are read as the statement text they hold, as the server runs it.
StatementClassification classify(const QString& text, SQLDialect dialect, SQLModes modes);

/// The SQL rules, lexing with the PostgreSQL rules; text that begins like MongoDB shell text
/// (“db.”, “db[”, “show ”, “use ”) goes to classifyMongo.
StatementClassification classifySQL(const QString& text);

/// The SQL rules lexing with the given SQL dialect (postgres, sqlite or mysql); a MySQL text
/// reads its quotes by `modes`.
StatementClassification classifySQL(const QString& text, SQLDialect lexDialect,
                                    SQLModes modes = {});

/// Why a DROP of the object named by `objectWord` (the word after DROP: "TABLE",
/// "PROCEDURE", …) is destructive: a table, database, schema or materialized view is removed
/// with its data; a procedure, view or index holds none.
QString dropReason(const QString& objectWord);

/// One Redis command line, by its first word.
StatementClassification classifyRedis(const QString& text);

/// One MongoDB shell statement, already trimmed, by its last known method call.
StatementClassification classifyMongo(const QString& text);

/// SQL Server text, cut into commands by TSQLScan.
StatementClassification classifyTSQL(const QString& text);

/// The text as the server runs it: MySQL's executable comments opened, their markers (/*!,
/// /*M!, the version, */) turned to spaces, so every offset stays; other text as it is.
QString serverText(const QString& text, SQLDialect dialect, SQLModes modes = {});

/// True when the text might switch a read-only session to read-write (a broad test that also
/// answers true for harmless mentions of the settings).
bool changesReadOnlySetting(const QString& text);

/// True when the first statement must not be wrapped in an implicit transaction (every engine
/// but SQL Server).
bool skipsImplicitTransaction(const QString& text);

/// The message with which a read-only SQL Server connection refuses the text, or none.
std::optional<QString> readOnlyRefusal(const QString& text);

/// The message with which a read-only PostgreSQL connection refuses a write that the
/// server's read-only mode lets through (large-object changes, COPY with a program or a
/// server file, ALTER SYSTEM, COMMIT PREPARED and ROLLBACK PREPARED, CHECKPOINT, VACUUM,
/// ANALYZE, CLUSTER, REINDEX, NOTIFY, the administration functions that signal other
/// sessions or change the server, and dblink calls that don't only read), or none. Broad: a string
/// that holds such SQL counts, since DO and EXECUTE run strings.
std::optional<QString> readOnlyRefusalPostgres(const QString& text);

/// The refusal a locked connection gives for `what` (a statement kind, a function name):
/// "This connection is read-only: `what` isn’t allowed. Unlock it in the toolbar to make
/// changes."
QString readOnlyRefusalMessage(const QString& what);

/// The message with which a read-only MariaDB or MySQL connection refuses what the server's
/// read-only transactions let through (SET GLOBAL, KILL, SHUTDOWN, SELECT … INTO OUTFILE,
/// XA COMMIT, the administration and replication statements), or none. The text is read as
/// the server runs it (executable comments opened), and so are the strings PREPARE … FROM
/// and EXECUTE IMMEDIATE run.
std::optional<QString> readOnlyRefusalMySQL(const QString& text, SQLModes modes = {});

/// The message with which a read-only SQLite connection refuses the pragmas that write the
/// file although query_only is on (a journal mode change, a checkpoint), or none.
std::optional<QString> readOnlyRefusalSQLite(const QString& text);

/// The SQL Server rule of skipsImplicitTransaction.
bool skipsImplicitTransactionTSQL(const QString& text);

} // namespace StatementClassifier

} // namespace velto
