#pragma once

// One numeric column of every kind of cell a server or a replaced row can put there, for
// the tests that check query results and table pages order it alike.

#include "ClientCore/PGResult.h"

#include <QList>
#include <QString>

#include <algorithm>

namespace velto::test {

/// Cells of an int4 column: numbers in several spellings, texts that only look like
/// numbers, NaN, NULL, an empty text, and a few beyond ASCII.
inline QList<PGCellText> mixedNumericCells() {
    return {QString("10"),
            QString("9"),
            QString("1x"),
            QString("abc"),
            QString("NaN"),
            QString("-0"),
            QString("0"),
            QString(" 5"),
            QString("1.0"),
            QString("1"),
            QString("inf"),
            QString("-inf"),
            std::nullopt,
            QString(""),
            QString("1e2"),
            QString("100"),
            QString("B"),
            QString("a"),
            QString("0x10"),
            QString("+3"),
            QString("1,5"),
            QString("9"),
            std::nullopt,
            QString::fromUtf16(u"\u0663"),
            QString::fromUtf16(u"\uFFFD"),
            QString::fromUtf16(u"\U0001F600"),
            QString("nan")};
}

/// The same cells in ascending order: numbers by value (equal values by text), then every
/// other text in scalar order, then NULLs.
inline QList<PGCellText> mixedNumericCellsAscending() {
    return {QString("-inf"),
            QString("-0"),
            QString("0"),
            QString("1"),
            QString("1.0"),
            QString("+3"),
            QString("9"),
            QString("9"),
            QString("10"),
            QString("0x10"),
            QString("100"),
            QString("1e2"),
            QString("inf"),
            QString(""),
            QString(" 5"),
            QString("1,5"),
            QString("1x"),
            QString("B"),
            QString("NaN"),
            QString("a"),
            QString("abc"),
            QString("nan"),
            QString::fromUtf16(u"\u0663"),
            QString::fromUtf16(u"\uFFFD"),
            QString::fromUtf16(u"\U0001F600"),
            std::nullopt,
            std::nullopt};
}

/// Descending is the ascending order turned round.
inline QList<PGCellText> mixedNumericCellsDescending() {
    QList<PGCellText> cells = mixedNumericCellsAscending();
    std::reverse(cells.begin(), cells.end());
    return cells;
}

} // namespace velto::test
