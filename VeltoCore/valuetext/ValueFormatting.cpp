/*
 * Turns raw values into display text, with no state shared between the functions. The JSON and hex
 * functions check the shape of their input as they go and return none where it doesn't fit, so a
 * caller gets a whole result or nothing. The count and duration functions have a text for any
 * input: they choose the unit from the unrounded value, then round within that unit.
 */
#include "VeltoCore/valuetext/ValueFormatting.h"

#include "ClientCore/HexDigit.h"

#include <QStringList>

#include <charconv>
#include <cmath>

namespace velto::ValueFormatting {

// Works on characters and never parses values, so numbers, escapes and member order stay exactly
// as written; only the whitespace outside strings is replaced.
std::optional<QString> prettyJSON(const QString& text, const QString& indentUnit) {
    qsizetype start = 0;
    while (start < text.size() && text[start].isSpace()) {
        ++start;
    }
    if (start == text.size() || (text[start] != u'{' && text[start] != u'[')) {
        return std::nullopt;
    }
    QString out;
    out.reserve(text.size() * 2);
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    // A bracket inside a string never gets here, so after ["{" it is still the quote, and the next
    // closer goes on a line of its own.
    QChar last; // last non-whitespace character outside strings (an opening quote counts)
    auto newline = [&](int level) {
        out += u'\n';
        for (int i = 0; i < level; ++i) {
            out += indentUnit;
        }
    };
    for (const QChar c : text) {
        if (inString) {
            out += c;
            // The character after a backslash is taken without a look at it, so \" doesn't end the
            // string, and in "\\" the second backslash doesn't escape the closing quote.
            if (escaped) {
                escaped = false;
            } else if (c == u'\\') {
                escaped = true;
            } else if (c == u'"') {
                inString = false;
            }
            continue;
        }
        if (c == u'"') {
            out += c;
            inString = true;
            last = c;
        } else if (c == u'{' || c == u'[') {
            out += c;
            newline(depth + 1);
            ++depth;
            last = c;
        } else if (c == u'}' || c == u']') {
            depth = std::max(0, depth - 1);
            if (last == u'{' || last == u'[') {
                // An empty container: takes back the line break and indent its opener has just
                // written, so "{ }" becomes "{}".
                while (!out.isEmpty() && (out.back() == u' ' || out.back() == u'\n')) {
                    out.chop(1);
                }
            } else {
                newline(depth);
            }
            out += c;
            last = c;
        } else if (c == u',') {
            out += c;
            newline(depth);
            last = c;
        } else if (c == u':') {
            out += QStringLiteral(": ");
            last = c;
        } else if (c.isSpace()) {
            continue;
        } else {
            out += c;
            last = c;
        }
    }
    // An open string or a level left open means the text was cut short: {"a": {"b": 1} ends with
    // depth 1.
    if (inString || depth != 0) {
        return std::nullopt;
    }
    return out;
}

std::optional<QString> hexText(const QString& text, int bytesPerLine, qsizetype byteLimit) {
    if (!text.startsWith(QStringLiteral("\\x")) || bytesPerLine < 1 || byteLimit < 0) {
        return std::nullopt;
    }
    const qsizetype digits = text.size() - 2;
    if (digits % 2 != 0) {
        return std::nullopt;
    }
    const qsizetype total = digits / 2;
    // Digits are decoded only up to the limit, so the work for a huge value is bounded by
    // byteLimit and not by its length.
    const qsizetype shown = std::min(total, byteLimit);
    QByteArray bytes;
    bytes.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        const int hi = hexDigitValue(text[2 + 2 * i].unicode());
        const int lo = hexDigitValue(text[3 + 2 * i].unicode());
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        bytes.push_back(char(hi << 4 | lo));
    }
    if (bytes.isEmpty()) {
        return QStringLiteral("(empty)");
    }
    static const char hex[] = "0123456789abcdef";
    // Two digits for each byte and a space between neighbours: 16 bytes take 16 * 3 - 1 = 47
    // columns.
    const qsizetype hexWidth = qsizetype(bytesPerLine) * 3 - 1;
    QStringList lines;
    for (qsizetype offset = 0; offset < bytes.size(); offset += bytesPerLine) {
        const qsizetype n = std::min<qsizetype>(bytesPerLine, bytes.size() - offset);
        QString line = QStringLiteral("%1").arg(offset, 8, 16, QChar(u'0'));
        line += QStringLiteral("  ");
        QString hexPart;
        QString chars;
        for (qsizetype i = 0; i < n; ++i) {
            // char may be signed; without the cast a byte from 0x80 up could give a negative index
            // into hex.
            const auto b = static_cast<unsigned char>(bytes[offset + i]);
            if (i > 0) {
                hexPart += u' ';
            }
            hexPart += QChar(hex[b >> 4]);
            hexPart += QChar(hex[b & 15]);
            chars += (b >= 32 && b <= 126) ? QChar(b) : QChar(u'.');
        }
        // A short last line is padded to full width, so its characters stay in the same column as
        // those above.
        line += hexPart.leftJustified(hexWidth, u' ');
        line += QStringLiteral("  ");
        line += chars;
        lines.push_back(line);
    }
    if (total > byteLimit) {
        lines.push_back(QStringLiteral("… %1 more bytes").arg(total - byteLimit));
    }
    return lines.join(u'\n');
}

QString abbreviatedCount(std::int64_t count) {
    // The most negative value has no positive twin; its magnitude as a double is
    // still exact (2^63), so it simply shows as -9223372037B.
    const double magnitude = std::fabs(static_cast<double>(count));
    if (magnitude < 1000) {
        return QString::number(count);
    }
    double scaled = 0;
    char suffix = 'B';
    if (magnitude < 1'000'000) {
        scaled = magnitude / 1000;
        suffix = 'K';
    } else if (magnitude < 1'000'000'000) {
        scaled = magnitude / 1'000'000;
        suffix = 'M';
    } else {
        scaled = magnitude / 1'000'000'000;
    }
    // std::to_chars formats as printf does in the C locale; printf itself would
    // follow LC_NUMERIC and could write a decimal comma.
    char buffer[64];
    // One decimal below 10, none from there on: 1500 gives "1.5" and 12345 gives "12". The choice
    // precedes rounding, so 9960 is 9.96, written "10.0", and loses its ".0" below to become 10K.
    const int precision = scaled < 10 ? 1 : 0;
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, scaled, std::chars_format::fixed, precision);
    QString text = error == std::errc() ? QString::fromLatin1(buffer, end - buffer)
                                        : QString::number(scaled, 'f', precision);
    if (text.endsWith(QLatin1String(".0"))) {
        text.chop(2);
    }
    // The scaled text comes from the magnitude, so the sign is put back here.
    return (count < 0 ? QStringLiteral("-") : QString()) + text + QLatin1Char(suffix);
}

QString formatElapsed(std::chrono::nanoseconds duration) {
    const double ms = std::chrono::duration<double, std::milli>(duration).count();
    // The test is on the unrounded value: 0.9 ms shows as "<1 ms", not as "1 ms". Zero lands here
    // too.
    if (ms < 1) {
        return QStringLiteral("<1 ms");
    }
    if (ms < 1000) {
        // 999.6 ms rounds to 1000 ms, still under a second of the clock.
        return QString::number(static_cast<int64_t>(std::llround(ms))) + QStringLiteral(" ms");
    }
    return QString::asprintf("%.2f s", ms / 1000.0);
}

} // namespace velto::ValueFormatting
