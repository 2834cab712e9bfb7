#pragma once

#include "sql/SQLDialect.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace velto {

/// Names and values written into SQL text that the system builds itself. Stateless and pure;
/// nothing fails. Character classes are ASCII only: any other character forces quoting.
namespace SQLQuote {

/// The name as it must appear in the dialect: bare when safe, otherwise quoted.
QString identifier(QStringView name, SQLDialect dialect);
/// PostgreSQL: bare when [a-z_][a-z0-9_$]* and not a reserved or type/function-name keyword.
QString postgresIdentifier(QStringView name);
/// Always "name" with inner double quotes doubled; the empty name gives "".
QString quotedIdentifier(QStringView name);
/// schema.name quoted for the dialect (MongoDB: as they are; Redis: the name alone).
QString qualifiedName(QStringView schema, QStringView name, SQLDialect dialect);
/// postgresIdentifier(schema).postgresIdentifier(name).
QString postgresQualifiedName(QStringView schema, QStringView name);
/// A string literal of the dialect.
QString literal(QStringView text, SQLDialect dialect);
/// 'text' with quotes doubled; E'…' with backslashes doubled too when the text has one.
QString postgresLiteral(QStringView text);
/// PostgreSQL array-value text {…}: absent values are NULL, others double-quoted with
/// backslashes doubled and double quotes escaped.
QString literalList(const std::vector<std::optional<QString>>& values);

} // namespace SQLQuote
} // namespace velto
