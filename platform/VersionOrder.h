#pragma once

// Version strings in numeric order: runs of digits compare as numbers, so 1.10 comes after
// 1.9 and 1.10.2 after 1.10.

#include <QCollator>
#include <QLocale>
#include <QString>

namespace velto {

/// Negative, zero or positive as `a` is lower than, equal to or higher than `b`.
inline int compareVersions(const QString& a, const QString& b) {
    QCollator collator{QLocale::c()};
    collator.setNumericMode(true);
    return collator.compare(a, b);
}

} // namespace velto
