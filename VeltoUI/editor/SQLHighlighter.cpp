/*
 * Turns SQL text into coloured ranges, HTML or document formats, all from one table of colours per
 * token kind. formats() lexes the text and yields a range for each token that has a colour; html()
 * wraps those ranges in spans, and colourOn() merges them into a document after fitting each
 * colour to the fill behind it. formats() reads the application palette on each call, so ranges
 * kept from an earlier call hold the colours of the appearance at that time.
 */
#include "VeltoUI/editor/SQLHighlighter.h"

#include "VeltoUI/style/Palette.h"
#include "VeltoUI/style/StyleWidgets.h"

#include "sql/Keywords.h"
#include "sql/SQLLexer.h"

#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QTextCursor>
#include <QTextDocument>

#include <array>
#include <optional>

namespace velto::SQLHighlighter {

std::optional<QColor> color(TokenKind kind) {
    return color(kind, Palette::isDark(QGuiApplication::palette()));
}

std::optional<QColor> color(TokenKind kind, bool dark) {
    // The system colours of each appearance, darkened (light) or lightened (dark) to read at
    // 4.5:1 on the window colour, so they read on the editor's base as well.
    switch (kind) {
    case TokenKind::lineComment:
    case TokenKind::blockComment:
    case TokenKind::executableComment: // shown as the comment it reads as; the server runs it
        return dark ? QColor(0xA0, 0xA0, 0xA5) : QColor(0x6A, 0x6A, 0x6F); // gray
    case TokenKind::keyword:
        return dark ? QColor(0xFF, 0x64, 0x82) : QColor(0xCA, 0x1D, 0x69); // pink
    case TokenKind::quotedIdentifier:
        return dark ? QColor(0x40, 0xC8, 0xE0) : QColor(0x15, 0x74, 0x87); // teal
    case TokenKind::string:
    case TokenKind::dollarString:
    case TokenKind::bitString:
        return dark ? QColor(0xFF, 0x69, 0x61) : QColor(0xCA, 0x2D, 0x25); // red
    case TokenKind::number:
        return dark ? QColor(0xCC, 0x80, 0xFA) : QColor(0x8E, 0x44, 0xAD); // purple
    case TokenKind::parameter:
    case TokenKind::variable:
        return dark ? QColor(0xFF, 0x9F, 0x0A) : QColor(0x9E, 0x57, 0x00); // orange
    // The only entries with an alpha: 0x99 is 153 of 255 (60%) and 0xC0 is 192 (75%), so the shade
    // seen also depends on the fill behind it.
    case TokenKind::op:
    case TokenKind::cast:
        // The secondary label colour; light at 75% rather than 60%, which read at 3.4:1.
        return dark ? QColor(0xEB, 0xEB, 0xF5, 0x99) : QColor(0x3C, 0x3C, 0x43, 0xC0);
    case TokenKind::metaCommand:
        return dark ? QColor(0xBA, 0x9E, 0x7A) : QColor(0x7F, 0x67, 0x49); // brown
    // Whitespace, dots and brackets end up here, among others. No value means the text colour, and
    // callers then add no range at all.
    default:
        return std::nullopt;
    }
}

namespace {
// Alpha runs from 0 to 255; the fractions noted beside the callers are that value over 255, as 18
// / 255 = 0.07.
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
        // Updated before the checks below can skip the token, so a dot, which has no colour
        // itself, is still seen by the token after it.
        previous = token.kind;
        if (token.kind == TokenKind::keyword) {
            // In `t.select` the word after the dot stays in the text colour, and so does a word
            // the lexer calls a keyword but this dialect's list does not hold.
            if (afterDot || !Keywords::isKeyword(lexer.substring(token.range()), dialect)) {
                continue;
            }
        }
        // Indexed by the enumerator's value, so `other` has to stay the highest one: the array
        // ends there.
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

QString html(const QString& sql, SQLDialect dialect, bool wrap) {
    const auto ranges = formats(sql, dialect);
    QString html;
    qsizetype at = 0;
    // Adds the uncoloured text between `at` and `upTo`, escaped. It relies on ranges in rising
    // order without overlap. For `SELECT 1` with ranges 0..6 and 7..8 it adds nothing, then the
    // blank at 6, then nothing.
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
    // Done once everything is joined: the markup added above holds no line feed, so only those of
    // the SQL become breaks.
    html.replace(u'\n', QStringLiteral("<br>"));
    return (wrap ? QStringLiteral("<span style=\"white-space:pre-wrap\">")
                 : QStringLiteral("<span style=\"white-space:pre\">")) +
           html + QStringLiteral("</span>");
}

void showHtml(QLabel& label, const QString& text, SQLDialect dialect, bool wrap) {
    label.setTextFormat(Qt::RichText);
    label.setWordWrap(wrap);
    // The text is captured by value because the lambda runs again on later palette changes; the
    // label is held by reference and must live as long as the lambda can run.
    drawOnPaletteChange(label, QStringLiteral("veltoSQL"), [&label, text, dialect, wrap] {
        const QString coloured = html(text, dialect, wrap);
        if (label.text() != coloured) {
            label.setText(coloured);
        }
    });
}

void colourOn(QTextDocument& document, SQLDialect dialect, const QColor& behind) {
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    // Setting an empty format over the whole document takes off what an earlier call put there,
    // colour and weight alike. The merges below would leave old colours on text that has none now.
    QTextCharFormat plain;
    plain.clearForeground();
    cursor.setCharFormat(plain);
    for (QTextLayout::FormatRange range : formats(document.toPlainText(), dialect)) {
        if (range.format.hasProperty(QTextFormat::ForegroundBrush)) {
            range.format.setForeground(
                Palette::readable(range.format.foreground().color(), behind));
        }
        cursor.setPosition(range.start);
        cursor.setPosition(range.start + range.length, QTextCursor::KeepAnchor);
        cursor.mergeCharFormat(range.format);
    }
}

} // namespace velto::SQLHighlighter
