#pragma once

#include <QString>
#include <QStringView>

namespace velto {

/// True for the line-break characters: line feed, vertical tab, form feed, carriage return,
/// U+0085, U+2028 and U+2029.
inline bool isLineBreak(char16_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

/// True when the text holds a line-break character.
inline bool containsLineBreak(QStringView text) {
    for (const QChar c : text) {
        if (isLineBreak(c.unicode())) {
            return true;
        }
    }
    return false;
}

/// The text without leading and trailing whitespace characters (Unicode white space, line
/// breaks included: tab, line feed, carriage return, U+0085, U+00A0, U+2028, …).
QString trimmingWhitespace(QStringView text);

} // namespace velto
