#pragma once

// White space in the Unicode sense (the White_Space property, line breaks included):
// QChar::isSpace is that set, and every member lies in the BMP, so testing single code
// units never splits a surrogate pair.

#include <QString>
#include <QStringView>

#include <cstdint>

namespace velto {

/// The most of a cell's text, in UTF-8 bytes, that a result grid shows; an engine that
/// has to cut a value it can't hold whole cuts it here.
inline constexpr int64_t cellTextBytes = 1200;

/// The text without leading and trailing white space.
inline QString trimmingWhitespace(QStringView text) {
    return text.trimmed().toString();
}

/// The text without white space at its end.
inline QString trimmingTrailingWhitespace(QStringView text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) {
        --end;
    }
    return text.left(end).toString();
}

} // namespace velto
