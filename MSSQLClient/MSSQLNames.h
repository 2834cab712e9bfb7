#pragma once

// T-SQL text work that needs no wire: GO batches, positional parameters written as
// literals, statement verbs and command tags, SQLSTATEs of SQL Server message numbers,
// error positions and the product name. Texts are walked as Unicode scalars.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGCommandResult.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace velto {

struct PGError;

namespace MSSQLNames {

struct Batch {
    QString text;
    int line = 0; ///< 0-based line of the whole text at which the batch starts.
    int count = 1;
    bool operator==(const Batch&) const = default;
};

/// The batches of `text`, split at GO lines; empty when it holds only blanks and GOs.
QList<Batch> batches(const QString& text);
/// The repeat count of a GO line, or nothing when the line is not one.
std::optional<int> goCount(const QString& line);
/// When a comment or quoted part starts at `index` of `scalars`, the index just after
/// it (a line comment: the index of its newline); otherwise nothing.
std::optional<qsizetype> skipQuoted(const std::u32string& scalars, qsizetype index);
/// `text` with each $n replaced by N'…' (quotes doubled) or NULL; placeholders in
/// strings, bracketed names and comments stay. Throws server "There is no parameter $n".
QString bind(const QString& text, const QList<std::optional<QString>>& parameters);
/// The statement's verb in upper case ("SELECT", "CREATE TABLE", "EXECUTE"), or "".
QString verb(const QString& text);
PGCommandResult commandResult(uint16_t currentCommand, int64_t rowCount, const QString& verb);
std::optional<QString> sqlState(int32_t number, const QString& text);
/// The 1-based scalar position of the first non-blank character of message line
/// `messageLine` of the batch starting at `batchLine`, or nothing.
std::optional<int64_t> errorPosition(int32_t messageLine, int batchLine, const QString& text);
/// The batch's kept error, as connectionLost when its severity is 20 or more.
PGError batchFailure(PGError error, uint8_t severity);
QString serverDescription(int major, int minor, int build, int engineEdition);
/// The id of a table in results and the catalog: stableHash of the lower-cased
/// "schema.table", as names compare here. Equal to SQLite's ids of the same names.
uint32_t tableOID(const QString& schema, const QString& table);

} // namespace MSSQLNames
} // namespace velto
