// Which default texts may stand bare after DEFAULT: MySQL, MariaDB and SQLite take a plain
// literal there but want any other expression in parentheses.

#include "VeltoCore/structure/StructureSQL.h"

#include "sql/SQLLexer.h"

#include <QRegularExpression>

namespace velto::StructureSQL {

namespace {

// Tests the whole text only for patterns built by whole(); with any other pattern a match
// somewhere inside would do.
bool matchesWhole(const QRegularExpression& pattern, const QString& text) {
    return pattern.match(text).hasMatch();
}

// The group keeps the anchors around all alternatives: without it, \Anull|true\z would accept any
// text that starts with null. \z is used because $ would also match before a final line break.
QRegularExpression whole(const char* pattern, bool ignoreCase = false) {
    return QRegularExpression(QStringLiteral("\\A(?:") + QString::fromLatin1(pattern) +
                                  QStringLiteral(")\\z"),
                              ignoreCase ? QRegularExpression::CaseInsensitiveOption
                                         : QRegularExpression::NoPatternOption);
}

} // namespace

// Missing, empty and blank text all become nullopt, so callers can compare two values without
// seeing a change between them.
std::optional<QString> trimmedText(const std::optional<QString>& text) {
    if (!text) {
        return std::nullopt;
    }
    QString trimmed = text->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(std::move(trimmed));
}

// True only if the first parenthesis closes at the last token. "((a))" passes; in "(a)+(b)" the
// first one closes at the third token, so the text still needs its own pair. Working on tokens
// keeps parentheses inside strings and comments from counting.
bool isParenthesized(const QString& text) {
    std::vector<Token> tokens;
    for (const Token& token : SQLLexer(text, SQLDialect::sqlite).tokens()) {
        if (!token.isTrivia()) {
            tokens.push_back(token);
        }
    }
    if (tokens.empty() || tokens.front().kind != TokenKind::openParen ||
        tokens.back().kind != TokenKind::closeParen) {
        return false;
    }
    int depth = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        if (tokens[i].kind == TokenKind::openParen) {
            ++depth;
        } else if (tokens[i].kind == TokenKind::closeParen) {
            if (depth == 1) {
                return i + 1 == tokens.size();
            }
            --depth;
        }
    }
    // Reached when the first parenthesis stays open, as in "((a)".
    return false;
}

bool isPlainLiteral(const QString& text, SQLDialect dialect) {
    // MySQL also escapes with a backslash, so 'it\'s' is one literal there, while the other
    // pattern knows only the doubled quote.
    static const QRegularExpression mysqlString = whole(R"('(?:[^'\\]|''|\\[\s\S])*')");
    static const QRegularExpression string = whole(R"('(?:[^']|'')*')");
    static const QRegularExpression number =
        whole(R"([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)");
    static const QRegularExpression hex = whole(R"(0x[0-9a-f]+|[xb]'[0-9a-f]*')", true);
    static const QRegularExpression keyword =
        whole("null|true|false|current_timestamp|current_date|current_time|localtime|"
              "localtimestamp",
              true);
    // Only MySQL takes these calls bare, with or without a precision: now() and
    // current_timestamp(6) pass.
    static const QRegularExpression mysqlTime =
        whole(R"((?:current_timestamp|now|localtime|localtimestamp)\s*\(\s*\d*\s*\))", true);
    const bool mysql = dialect == SQLDialect::mysql;
    return matchesWhole(mysql ? mysqlString : string, text) || matchesWhole(number, text) ||
           matchesWhole(hex, text) || matchesWhole(keyword, text) ||
           (mysql && matchesWhole(mysqlTime, text)) || isParenthesized(text);
}

// For MySQL, 5 and 'x' stay bare while uuid() becomes (uuid()). PostgreSQL takes any expression
// after DEFAULT, so its text is only trimmed.
QString defaultValueText(const QString& text, SQLDialect dialect) {
    const QString trimmed = text.trimmed();
    if (dialect == SQLDialect::postgres || isPlainLiteral(trimmed, dialect)) {
        return trimmed;
    }
    return u'(' + trimmed + u')';
}

} // namespace velto::StructureSQL
