#pragma once

#include <QHashFunctions> // sql/Token.h hashes with qHashMulti

#include "sql/SQLDialect.h"
#include "sql/Token.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace velto {

/// Placeholders of a statement ($1, :name, :'name', :"name") and their binding to positional
/// parameters. Placeholders are found only in dialects that use them: PostgreSQL, SQLite and
/// MySQL. In SQL Server text @name is a T-SQL variable and $1 a money constant, in MongoDB
/// $name is an operator or field path, and Redis has none; those texts have no placeholders and
/// bind unchanged. Pure functions; any thread.
namespace QueryParameters {

/// One placeholder as the user is asked for it.
struct Placeholder {
    /// Shown to the user: “$1”, “:name”, or “:"name"” when used only in the quoted-name form.
    QString label;
    /// The key of its value for bind: the token text for $n, the bare name for a named one.
    QString key;
    /// Used at least once as :"name": its value goes into the text as a quoted name.
    bool isIdentifier = false;

    bool operator==(const Placeholder&) const = default;
};

/// The values passed to bind; a missing key, or an absent value, means NULL.
using Values = QHash<QString, std::optional<QString>>;

/// A statement rewritten to positional parameters only.
struct Bound {
    /// One replacement, in UTF-16 code units.
    struct Edit {
        qsizetype bound = 0;          ///< where the replacement starts in sql
        qsizetype boundLength = 0;    ///< length of the replacement
        qsizetype original = 0;       ///< where the replaced token starts in the unbound text
        qsizetype originalLength = 0; ///< length of the replaced token

        bool operator==(const Edit&) const = default;
    };

    QString sql;
    /// Values of $1, $2, … in order; an absent entry is SQL NULL.
    QList<std::optional<QString>> parameters;
    /// The replacements in text order.
    QList<Edit> edits;

    /// Maps a UTF-16 offset of sql (such as a server error position) to the unbound text; an
    /// offset inside a replacement maps to the start of its placeholder.
    qsizetype originalOffset(qsizetype offset) const;

    bool operator==(const Bound&) const = default;
};

/// The name of a variable token (“:x”, “:'x'”, “:"x"”) and whether it is the quoted-name form.
struct VariableName {
    QString name;
    bool isIdentifier = false;

    bool operator==(const VariableName&) const = default;
};

/// The placeholders of a text: positional ones by ascending number, then named ones in order
/// of first use.
QList<Placeholder> placeholders(const QString& sql, SQLDialect dialect);

/// The text with every named placeholder replaced: a value placeholder by $n (numbered after
/// the highest positional number, one number per name), a quoted-name placeholder by its value
/// quoted as a name with the dialect's own quoting (never bare).
Bound bind(const QString& sql, const Values& values, SQLDialect dialect);

/// For display only: every $n token of `sql` (lexed as `textDialect`, so a "$1" inside a
/// string or comment stays) replaced by value n as a literal of `literalDialect`
/// (SQLQuote::literal), NULL where it is absent; numbers past the list stay as written. A
/// text too long to lex comes back unchanged. What runs is always the bound form.
QString inlined(const QString& sql, const QList<std::optional<QString>>& values,
                SQLDialect literalDialect, SQLDialect textDialect);

/// Hashes over every field.
inline size_t qHash(const Placeholder& p, size_t seed = 0) noexcept {
    return qHashMulti(seed, p.label, p.key, p.isIdentifier);
}
inline size_t qHash(const Bound::Edit& e, size_t seed = 0) noexcept {
    return qHashMulti(seed, e.bound, e.boundLength, e.original, e.originalLength);
}

/// Whether the dialect writes placeholders at all (PostgreSQL, SQLite, MySQL).
bool dialectHasPlaceholders(SQLDialect dialect);

/// Whether the statement's placeholders are looked at: false for PREPARE and for CREATE
/// FUNCTION/PROCEDURE, whose $n belong to the statement; the first five words decide.
bool scansParameters(const std::vector<Token>& tokens, const QString& text, SQLDialect dialect);
/// The same for a text lexed here.
bool scansParameters(const QString& sql, SQLDialect dialect);

/// The name of a variable token's text, or none (nothing after the first character, or an
/// empty quoted name).
std::optional<VariableName> variableName(const QString& tokenText);

} // namespace QueryParameters

} // namespace velto
