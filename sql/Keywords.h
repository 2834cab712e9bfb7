#pragma once

#include "sql/SQLDialect.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace velto {

/// The four PostgreSQL keyword categories; a word that is no keyword has no category.
enum class KeywordCategory { reserved, typeOrFunctionName, columnName, unreserved };

/// The fixed word tables of every dialect. Each table is built once on first use (safe under
/// concurrent first use) and is read-only afterwards. Every test below folds the probe to the
/// table's case first (whole-word Unicode folding), so all tests are case-insensitive.
namespace Keywords {

/// Word (lower case) to category; 495 entries.
const QHash<QString, KeywordCategory>& postgres();
/// SQLite keywords, upper case; 147 entries.
const QSet<QString>& sqlite();
/// MySQL reserved words, upper case; 263 entries.
const QSet<QString>& mysqlReserved();
/// SQL Server reserved keywords, upper case; 185 entries.
const QSet<QString>& tsqlReserved();
/// Further T-SQL types, functions and clause words, upper case; 100 entries.
const QSet<QString>& tsqlAdditional();
/// Redis argument keywords, upper case; 34 entries.
const QSet<QString>& redisArguments();
/// Words shown as keywords by the editor and upper-cased by the formatter, lower case; 135.
const QSet<QString>& display();
/// Words that start a clause for the formatter, lower case; 14 entries.
const QSet<QString>& clauseStarts();
/// Key word to the words that, following it, form one unit for the formatter; 5 entries.
const QHash<QString, QSet<QString>>& wordPairs();
/// Join words for the formatter, lower case; 7 entries.
const QSet<QString>& joinWords();

/// The category of a PostgreSQL keyword, or nothing for any other word.
std::optional<KeywordCategory> category(QStringView word);
/// True when the word is a PostgreSQL keyword of any category.
bool isPostgresKeyword(QStringView word);
/// The lexer's rule for turning a word token into a keyword token in the dialect.
bool isDialectKeyword(QStringView word, SQLDialect dialect);
/// The 495 PostgreSQL keywords sorted ascending by code units.
const QStringList& allPostgres();
/// Whether a word the lexer classed as a keyword is shown as one (always true for Redis).
bool isKeyword(QStringView word, SQLDialect dialect);

} // namespace Keywords
} // namespace velto
