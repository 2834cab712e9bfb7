#pragma once

// UTF-8 bytes as text. Qt's fromUtf8 drops a leading byte-order mark; at the start of a
// value (a cell, a CSV field) it is the value's own U+FEFF, and goes on with it.

#include <QByteArrayView>
#include <QChar>
#include <QString>

namespace velto {

/// The bytes decoded, invalid sequences as U+FFFD, a leading U+FEFF kept.
inline QString utf8Text(QByteArrayView bytes) {
    QString text = QString::fromUtf8(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text.prepend(QChar(0xFEFF));
    }
    return text;
}

} // namespace velto
