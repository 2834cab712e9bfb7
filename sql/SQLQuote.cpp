/*
 * Turns names and values into SQL text in two stages: a per-dialect predicate decides whether a
 * name can stand bare, and if it can't, a shared helper wraps it and doubles or backslash-escapes
 * the characters that would end it early. identifier() picks the pair for the dialect and
 * qualifiedName() builds on it. MongoDB and Redis have no separate quoted-name form here, so their
 * names fall back to literal(). Each call builds a fresh string and no state is kept between
 * calls.
 */
#include "sql/SQLQuote.h"

#include "sql/Keywords.h"

namespace velto::SQLQuote {
namespace {

// The quote and escape characters are all ASCII, so replacing code units is replacing code
// points, combining marks after them included.

bool isLower(QChar c) {
    return c >= u'a' && c <= u'z';
}
bool isAsciiLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// Only `doubled` is repeated, so for brackets the opening one stays single: a[b]c becomes
// [a[b]]c]. Empty text gives just the two delimiters.
QString wrapDoubling(QStringView text, QChar open, QChar close, QChar doubled) {
    QString out;
    out.reserve(text.size() + 2);
    out += open;
    for (QChar c : text) {
        out += c;
        if (c == doubled) {
            out += c;
        }
    }
    out += close;
    return out;
}

// Backslash style for MongoDB and Redis. The quote is a parameter and so can't be a case label,
// which is why it is tested in the default branch; the other kind of quote passes through
// unchanged.
QString escaped(QStringView text, QChar quote) {
    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (QChar c : text) {
        switch (c.unicode()) {
        case u'\t':
            out += u"\\t";
            break;
        case u'\n':
            out += u"\\n";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\\':
            out += u"\\\\";
            break;
        default:
            if (c == quote) {
                out += u'\\';
            }
            out += c;
            break;
        }
    }
    out += quote;
    return out;
}

// Upper-case letters fail the test because PostgreSQL folds unquoted names to lower case: Users
// written bare would mean users.
bool postgresBare(QStringView name) {
    if (name.isEmpty()) {
        return false;
    }
    if (!(isLower(name.front()) || name.front() == u'_')) {
        return false;
    }
    for (QChar c : name) {
        if (!(isLower(c) || isAsciiDigit(c) || c == u'_' || c == u'$')) {
            return false;
        }
    }
    const auto cat = Keywords::category(name);
    return !(cat == KeywordCategory::reserved || cat == KeywordCategory::typeOrFunctionName);
}

// A leading digit forces quoting, so 2024 or 1e5 can't be read as a number.
bool mysqlBare(QStringView name) {
    if (name.isEmpty() || isAsciiDigit(name.front())) {
        return false;
    }
    for (QChar c : name) {
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'$')) {
            return false;
        }
    }
    // Looked up in upper case, so the name's own letter case doesn't matter.
    return !Keywords::mysqlReserved().contains(name.toString().toUpper());
}

bool mssqlBare(QStringView name) {
    if (name.isEmpty()) {
        return false;
    }
    const QChar first = name.front();
    // A leading # is allowed for temporary tables such as #tmp; a leading @ is not, since T-SQL
    // reads it as a variable.
    if (!(isAsciiLetter(first) || first == u'_' || first == u'#')) {
        return false;
    }
    for (QChar c : name) {
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'#' || c == u'$' ||
              c == u'@')) {
            return false;
        }
    }
    return !Keywords::tsqlReserved().contains(name.toString().toUpper());
}

bool mongoBare(QStringView name) {
    if (name.isEmpty() || isAsciiDigit(name.front())) {
        return false;
    }
    for (QChar c : name) {
        if (!(isAsciiLetter(c) || isAsciiDigit(c) || c == u'_' || c == u'$')) {
            return false;
        }
    }
    return true;
}

bool redisBare(QStringView name) {
    if (name.isEmpty()) {
        return false;
    }
    for (QChar c : name) {
        const char16_t u = c.unicode();
        // Keeps visible ASCII only: a space (32) would split the argument in two, and a quote or
        // backslash could be read as quoting.
        if (u < 33 || u > 126 || u == u'"' || u == u'\'' || u == u'\\') {
            return false;
        }
    }
    return true;
}

} // namespace

QString quotedIdentifier(QStringView name) {
    return wrapDoubling(name, u'"', u'"', u'"');
}

QString postgresIdentifier(QStringView name) {
    return postgresBare(name) ? name.toString() : quotedIdentifier(name);
}

QString identifier(QStringView name, SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
        break;
    case SQLDialect::sqlite:
        // A name must pass both tests, so a word that only PostgreSQL reserves is quoted for
        // SQLite too.
        if (postgresBare(name) && !Keywords::sqlite().contains(name.toString().toUpper())) {
            return name.toString();
        }
        return quotedIdentifier(name);
    case SQLDialect::mysql:
        return mysqlBare(name) ? name.toString() : wrapDoubling(name, u'`', u'`', u'`');
    case SQLDialect::mssql:
        return mssqlBare(name) ? name.toString() : wrapDoubling(name, u'[', u']', u']');
    case SQLDialect::mongodb:
        return mongoBare(name) ? name.toString() : literal(name, dialect);
    case SQLDialect::redis:
        return redisBare(name) ? name.toString() : literal(name, dialect);
    }
    return postgresIdentifier(name);
}

QString qualifiedName(QStringView schema, QStringView name, SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::redis:
        return identifier(name, dialect);
    case SQLDialect::mongodb:
        return schema.toString() + u'.' + name.toString();
    default:
        return identifier(schema, dialect) + u'.' + identifier(name, dialect);
    }
}

QString postgresQualifiedName(QStringView schema, QStringView name) {
    return postgresIdentifier(schema) + u'.' + postgresIdentifier(name);
}

QString postgresLiteral(QStringView text) {
    // The E prefix makes PostgreSQL read backslashes as escapes whatever
    // standard_conforming_strings says, so they must then be doubled: a\b gives E'a\\b', while
    // it's gives plain 'it''s'.
    const bool backslash = text.contains(u'\\');
    QString out;
    out.reserve(text.size() + 3);
    if (backslash) {
        out += u'E';
    }
    out += u'\'';
    for (QChar c : text) {
        out += c;
        if (c == u'\'' || (backslash && c == u'\\')) {
            out += c;
        }
    }
    out += u'\'';
    return out;
}

QString literal(QStringView text, SQLDialect dialect) {
    switch (dialect) {
    case SQLDialect::postgres:
        break;
    case SQLDialect::sqlite:
        return wrapDoubling(text, u'\'', u'\'', u'\'');
    case SQLDialect::mysql: {
        QString out;
        out.reserve(text.size() + 2);
        out += u'\'';
        for (QChar c : text) {
            out += c;
            if (c == u'\\' || c == u'\'') {
                out += c;
            }
        }
        out += u'\'';
        return out;
    }
    case SQLDialect::mssql:
        // The N prefix makes it a Unicode literal; without it, characters outside the database's
        // code page would be lost.
        return u'N' + wrapDoubling(text, u'\'', u'\'', u'\'');
    case SQLDialect::mongodb:
        return escaped(text, u'\'');
    case SQLDialect::redis:
        return escaped(text, u'"');
    }
    return postgresLiteral(text);
}

// Quoting every present value keeps the string NULL apart from an absent one and lets commas,
// braces and empty strings through: a"b, absent and empty give {"a\"b",NULL,""}. The result is
// bare array text, not yet an SQL literal.
QString literalList(const std::vector<std::optional<QString>>& values) {
    QString out = QStringLiteral("{");
    bool first = true;
    for (const auto& v : values) {
        if (!first) {
            out += u',';
        }
        first = false;
        if (!v) {
            out += u"NULL";
            continue;
        }
        out += u'"';
        for (QChar c : *v) {
            if (c == u'\\') {
                out += u"\\\\";
            } else if (c == u'"') {
                out += u"\\\"";
            } else {
                out += c;
            }
        }
        out += u'"';
    }
    out += u'}';
    return out;
}

} // namespace velto::SQLQuote
