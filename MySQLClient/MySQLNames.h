#pragma once

// Functions without state that fit MySQL and MariaDB results to the shared types:
// synthetic table ids, server versions, statement verbs and command tags, string
// literals and the writing of parameters into statement text.

#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGCommandResult.h"

#include "sql/SQLDialect.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace velto::MySQLNames {

/// The id of table `table` in `schema` (with an empty table: the schema's id): 32-bit
/// FNV-1a of "mysql:" + schema + "." + table, top bit set, so never 0. Case is kept:
/// `Users` and `users` on a case-sensitive server are two tables.
uint32_t tableOID(const QString& schema, const QString& table);
/// The greeting's version as major × 10000 + minor × 100 + patch ("5.5.5-" dropped).
int64_t serverVersionNumber(const QString& version);
/// The numeric prefix of the version, with "-MariaDB" for MariaDB.
QString serverVersionText(const QString& version);
/// The verb of each statement, upper-cased, in order: its first word outside quotes and
/// comments, read into executable comments as the server runs them; quotes read by the
/// session's modes. A statement without a word gives none.
QStringList statementVerbs(const QString& text, SQLModes modes = {});
/// "INSERT 0 n" for INSERT and REPLACE, "UPDATE n"/"DELETE n", "OK" for no verb, else
/// the verb; the count is always the row count.
PGCommandResult commandTag(const QString& verb, uint64_t affectedRows);
/// A quoted string literal for the server's escape mode.
QString quoteString(const QString& text, bool noBackslashEscapes);
/// The literal a parameter is written as: NULL, or the value's UTF-8 bytes as a hex
/// literal with a utf8mb4 introducer. Only ASCII letters, digits, quotes and a leading
/// space: no client character set (SET NAMES gbk, sjis, big5) can read a quote or a
/// backslash into it, and no escape mode changes it.
QString parameterLiteral(const std::optional<QString>& value);
/// The text with each placeholder $1 … $n outside quotes and comments replaced by its
/// parameterLiteral. Throws PGError kind server "There is no parameter $N" for a
/// placeholder past the list; nothing is then sent.
QString substituteParameters(const QString& text, const QList<std::optional<QString>>& parameters,
                             bool noBackslashEscapes);

} // namespace velto::MySQLNames
