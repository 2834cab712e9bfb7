#pragma once

#include "ClientCore/TextTrimming.h"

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

} // namespace velto
