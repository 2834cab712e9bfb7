#pragma once

// Trimming text. White space is meant in the Unicode sense (the White_Space property, line
// breaks included): QChar::isSpace is that set, and every member lies in the BMP, so testing
// single code units never splits a surrogate pair. The narrower sets below (blanks, space
// separators) lie in the BMP too.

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

/// The text without the characters at either end for which `trimmed` holds; a view into
/// `text`.
template <typename Predicate>
QStringView trimmingEnds(QStringView text, Predicate trimmed) {
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && trimmed(text[from])) {
        ++from;
    }
    while (to > from && trimmed(text[to - 1])) {
        --to;
    }
    return text.sliced(from, to - from);
}

/// A space or a tab.
inline bool isSpaceOrTab(QChar c) {
    return c == u' ' || c == u'\t';
}

/// A tab or a space separator (no-break and other wide spaces too, never a line break).
inline bool isSpaceSeparatorOrTab(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

/// The text without the spaces and tabs at either end; line breaks and other white space
/// stay. What a one-line field of a sheet takes as typed.
inline QString trimmingBlanks(QStringView text) {
    return trimmingEnds(text, isSpaceOrTab).toString();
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
