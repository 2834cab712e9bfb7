/*
 * Converts between a server's bytes and QString without losing bytes that are no text. Decoding
 * turns such a byte into a lone low surrogate, and encoding looks for lone surrogates and writes
 * the byte back, so both sides must agree on the range U+DC80–U+DCFF. A second pair of functions
 * rewrites lone surrogates as ordinary characters and back, for carriers that accept only valid
 * text.
 */
#include "ClientCore/WireText.h"

#include "ClientCore/UTF8Text.h"

#include <QChar>

#include <array>

namespace velto {
namespace {

// A noncharacter, so ordinary text hardly ever holds it; where it does occur it is doubled, which
// keeps the escaping reversible.
constexpr char16_t kEscape = 0xFDD0;
constexpr char16_t kEscapedBase = 0xE000; // U+D800–U+DFFF escaped as U+E000–U+E7FF

// Windows-1252 at 0x80–0x9F; MySQL's latin1 keeps the five unassigned bytes as C1 controls.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Expects a surrogate at `i` to give a useful answer: a high one is alone unless a low one
// follows, a low one unless a high one comes before. Any other character gives false.
bool isLoneAt(QStringView text, qsizetype i) {
    const QChar c = text[i];
    if (c.isHighSurrogate()) {
        return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
    }
    return c.isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate());
}

// The length of the valid UTF-8 sequence at `at`, 0 when the byte there starts none.
qsizetype validSequence(const unsigned char* s, qsizetype at, qsizetype n, char32_t& point) {
    // `point` is meaningful only when the result is not 0, since it is already being filled in
    // when a later check fails.
    const unsigned char b = s[at];
    qsizetype length = 0;
    char32_t min = 0;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
        point = b & 0x1F;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        point = b & 0x0F;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        point = b & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the input counts as invalid, and this check also keeps the
    // loop below inside the buffer.
    if (at + length > n) {
        return 0;
    }
    for (qsizetype k = 1; k < length; ++k) {
        const unsigned char next = s[at + k];
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        point = (point << 6) | (next & 0x3F);
    }
    // Rejects what the lead byte alone can't: E0 80 80 gives 0, below the minimum 0x800, so it is
    // overlong; F4 90 80 80 gives 0x110000, past the last code point; ED A0 80 gives the surrogate
    // 0xD800.
    if (point < min || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return 0;
    }
    return length;
}

QString decodeUtf8(QByteArrayView bytes) {
    if (bytes.isValidUtf8()) {
        return utf8Text(bytes);
    }
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    QString text;
    text.reserve(n);
    for (qsizetype i = 0; i < n;) {
        if (s[i] < 0x80) {
            text += QChar(char16_t(s[i]));
            ++i;
            continue;
        }
        char32_t point = 0;
        const qsizetype length = validSequence(s, i, n, point);
        if (length == 0) {
            // Only one byte is consumed, and the scan tries again at the next. E2 82 41 becomes
            // U+DCE2, U+DC82 and "A", so encoding restores the same three bytes.
            text += QChar(char16_t(0xDC00 | s[i]));
            ++i;
            continue;
        }
        if (point >= 0x10000) {
            text += QChar(QChar::highSurrogate(point));
            text += QChar(QChar::lowSurrogate(point));
        } else {
            text += QChar(char16_t(point));
        }
        i += length;
    }
    return text;
}

std::optional<unsigned char> mysqlLatin1Byte(char16_t u) {
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
        return static_cast<unsigned char>(u);
    }
    // The table's index is the byte's offset from 0x80: U+20AC is found at 0 and gives 0x80.
    // U+0080 is not in the table and has no byte.
    for (std::size_t k = 0; k < kWindows1252High.size(); ++k) {
        if (kWindows1252High[k] == u) {
            return static_cast<unsigned char>(0x80 + k);
        }
    }
    return std::nullopt;
}

} // namespace

QString decodeKeepingBytes(QByteArrayView bytes, WireEncoding encoding) {
    switch (encoding) {
    case WireEncoding::utf8:
        return decodeUtf8(bytes);
    case WireEncoding::latin1:
        return QString::fromLatin1(bytes);
    case WireEncoding::mysqlLatin1: {
        // Latin-1 decoding keeps each byte's value as the code unit, so only 0x80–0x9F needs
        // replacing from the table.
        QString text = QString::fromLatin1(bytes);
        for (QChar& c : text) {
            if (c.unicode() >= 0x80 && c.unicode() <= 0x9F) {
                c = QChar(kWindows1252High[c.unicode() - 0x80]);
            }
        }
        return text;
    }
    }
    return QString();
}

std::optional<QByteArray> encodeKeepingBytes(QStringView text, WireEncoding encoding,
                                             char32_t* unsent) {
    // Without lone surrogates Qt's encoder gives the right bytes; with one, the loop below must
    // cut the text around it.
    if (encoding == WireEncoding::utf8 && !holdsLoneSurrogate(text)) {
        return text.toUtf8();
    }
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype runStart = 0; // UTF-8: the start of the run not yet encoded
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        const bool lone = QChar::isSurrogate(u) && isLoneAt(text, i);
        if (encoding == WireEncoding::utf8) {
            if (!lone) {
                continue;
            }
            // The run before the lone surrogate is encoded whole, which keeps surrogate pairs
            // together. "a", U+DCFF, "b" comes out as 61 FF 62.
            out += text.sliced(runStart, i - runStart).toUtf8();
            runStart = i + 1;
            if (u >= 0xDC80 && u <= 0xDCFF) {
                out += char(u & 0xFF);
            } else {
                out += "\xEF\xBF\xBD";
            }
            continue;
        }
        // Comes before the lookup, where a code unit this high has no byte and would fail the
        // whole text.
        if (lone && u >= 0xDC80 && u <= 0xDCFF) {
            out += char(u & 0xFF);
            continue;
        }
        std::optional<unsigned char> byte;
        if (encoding == WireEncoding::latin1) {
            if (u <= 0xFF) {
                byte = static_cast<unsigned char>(u);
            }
        } else {
            byte = mysqlLatin1Byte(u);
        }
        // The first character without a byte ends the encoding, and the partial output is dropped.
        // For a proper pair, `unsent` receives the full code point instead of its first half.
        if (!byte) {
            if (unsent) {
                *unsent = QChar::isHighSurrogate(u) && !lone
                              ? QChar::surrogateToUcs4(u, text[i + 1].unicode())
                              : char32_t(u);
            }
            return std::nullopt;
        }
        out += char(*byte);
    }
    if (encoding == WireEncoding::utf8) {
        // The text after the last lone surrogate has not been written by the loop.
        out += text.sliced(runStart).toUtf8();
    }
    return out;
}

bool holdsLoneSurrogate(QStringView text) {
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!text[i].isSurrogate()) {
            continue;
        }
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            // Steps over the low half too, which would otherwise be taken for a lone one.
            ++i;
            continue;
        }
        return true;
    }
    return false;
}

QString escapeLoneSurrogates(const QString& text) {
    if (!text.contains(QChar(kEscape)) && !holdsLoneSurrogate(text)) {
        return text;
    }
    QString out;
    out.reserve(text.size() + 16);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u == kEscape) {
            out += QChar(kEscape);
            out += QChar(kEscape);
        } else if (QChar::isSurrogate(u) && isLoneAt(text, i)) {
            out += QChar(kEscape);
            // Shifts the 0x800 surrogates into the private-use area: U+DCFF is 0x4FF past U+D800
            // and becomes U+E4FF.
            out += QChar(char16_t(kEscapedBase + (u - 0xD800)));
        } else {
            out += QChar(u);
        }
    }
    return out;
}

QString unescapeLoneSurrogates(const QString& text) {
    if (!text.contains(QChar(kEscape))) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A marker at the very end, or before a character that escaping never puts there, falls
        // through and is kept as it stands.
        if (u == kEscape && i + 1 < text.size()) {
            const char16_t next = text[i + 1].unicode();
            if (next == kEscape) {
                out += QChar(kEscape);
                ++i;
                continue;
            }
            if (next >= kEscapedBase && next < kEscapedBase + 0x800) {
                out += QChar(char16_t(0xD800 + (next - kEscapedBase)));
                ++i;
                continue;
            }
        }
        out += QChar(u);
    }
    return out;
}

} // namespace velto
