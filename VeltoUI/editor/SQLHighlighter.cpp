#include "VeltoUI/editor/SQLHighlighter.h"

#include "sql/Keywords.h"
#include "sql/SQLLexer.h"

#include <QFont>

#include <array>
#include <optional>

namespace velto::SQLHighlighter {

std::optional<QColor> color(TokenKind kind) {
    // The light appearance's system colours.
    switch (kind) {
    case TokenKind::lineComment:
    case TokenKind::blockComment:
        return QColor(0x8E, 0x8E, 0x93); // gray
    case TokenKind::keyword:
        return QColor(0xD3, 0x1E, 0x6E); // pink, darkened for contrast on white
    case TokenKind::quotedIdentifier:
        return QColor(0x1A, 0x8E, 0xA6); // teal
    case TokenKind::string:
    case TokenKind::dollarString:
    case TokenKind::bitString:
        return QColor(0xD7, 0x30, 0x27); // red
    case TokenKind::number:
        return QColor(0x8E, 0x44, 0xAD); // purple
    case TokenKind::parameter:
    case TokenKind::variable:
        return QColor(0xE0, 0x7B, 0x00); // orange
    case TokenKind::op:
    case TokenKind::cast:
        return QColor(0x3C, 0x3C, 0x43, 0x99); // secondary label
    case TokenKind::metaCommand:
        return QColor(0xA2, 0x84, 0x5E); // brown
    default:
        return std::nullopt;
    }
}

namespace {
QColor accent(int alpha255) {
    return QColor(0x00, 0x7A, 0xFF, alpha255);
}
QColor red(int alpha255) {
    return QColor(0xFF, 0x3B, 0x30, alpha255);
}
} // namespace

QColor currentStatementShade() {
    return accent(18); // 0.07
}
QColor bracketPairShade() {
    return accent(71); // 0.28
}
QColor loneBracketShade() {
    return red(56); // 0.22
}
QColor errorShade() {
    return red(38); // 0.15
}
QColor errorUnderline() {
    return red(255);
}

QList<QTextLayout::FormatRange> formats(const QString& text, SQLDialect dialect) {
    QList<QTextLayout::FormatRange> out;
    const SQLLexer lexer(text, dialect);
    const auto tokens = lexer.tokens();
    // One format per kind, shared by its ranges: a format made for each token cost more
    // than the lexing in a review of a thousand statements.
    std::array<std::optional<QTextCharFormat>, size_t(TokenKind::other) + 1> made;
    TokenKind previous = TokenKind::whitespace;
    for (const Token& token : tokens) {
        const bool afterDot = previous == TokenKind::dot;
        previous = token.kind;
        if (token.kind == TokenKind::keyword) {
            if (afterDot || !Keywords::isKeyword(lexer.substring(token.range()), dialect)) {
                continue;
            }
        }
        std::optional<QTextCharFormat>& format = made[size_t(token.kind)];
        if (!format) {
            const auto c = color(token.kind);
            if (!c) {
                continue;
            }
            format.emplace();
            format->setForeground(*c);
            if (token.kind == TokenKind::keyword) {
                format->setFontWeight(QFont::DemiBold);
            }
        }
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(token.lower());
        range.length = static_cast<int>(token.length());
        range.format = *format;
        out.append(range);
    }
    return out;
}

QString html(const QString& sql, SQLDialect dialect) {
    const auto ranges = formats(sql, dialect);
    QString html;
    qsizetype at = 0;
    const auto plain = [&](qsizetype upTo) {
        if (upTo > at) {
            html += sql.mid(at, upTo - at).toHtmlEscaped();
            at = upTo;
        }
    };
    for (const auto& range : ranges) {
        plain(range.start);
        QString style;
        if (range.format.hasProperty(QTextFormat::ForegroundBrush)) {
            style += QStringLiteral("color:") + range.format.foreground().color().name() + u';';
        }
        if (range.format.hasProperty(QTextFormat::FontWeight)) {
            style += QStringLiteral("font-weight:600;");
        }
        html += QStringLiteral("<span style=\"") + style + QStringLiteral("\">") +
                sql.mid(range.start, range.length).toHtmlEscaped() + QStringLiteral("</span>");
        at = range.start + range.length;
    }
    plain(sql.size());
    html.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<span style=\"white-space:pre\">") + html + QStringLiteral("</span>");
}

} // namespace velto::SQLHighlighter
