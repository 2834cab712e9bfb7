#pragma once

// Version strings in numeric order: runs of ASCII digits compare as numbers, so 1.10 comes
// after 1.9 and 1.10.2 after 1.10; other characters compare one by one. A release is newer
// than its pre-releases: where one version goes on past the other, it is newer only when
// what follows is another number ("1.10.2", "1.102"); any other tail ("-beta1", "b2", " rc")
// marks a pre-release, older than the release. Only ASCII digits are digits: another
// script's digits compare as characters. QCollator's numeric mode is not used: without
// ICU's locale data it falls back to plain text order.

#include <QString>

namespace velto {

namespace VersionOrder {
inline bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}
} // namespace VersionOrder

/// Negative, zero or positive as `a` is lower than, equal to or higher than `b`.
inline int compareVersions(const QString& a, const QString& b) {
    using VersionOrder::isDigit;
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Leading zeros don't count; then the longer run is the bigger number.
            while (i < a.size() && a[i] == u'0') {
                ++i;
            }
            while (j < b.size() && b[j] == u'0') {
                ++j;
            }
            qsizetype ei = i;
            qsizetype ej = j;
            while (ei < a.size() && isDigit(a[ei])) {
                ++ei;
            }
            while (ej < b.size() && isDigit(b[ej])) {
                ++ej;
            }
            if (ei - i != ej - j) {
                return ei - i < ej - j ? -1 : 1;
            }
            for (; i < ei; ++i, ++j) {
                if (a[i] != b[j]) {
                    return a[i] < b[j] ? -1 : 1;
                }
            }
            continue;
        }
        if (a[i] != b[j]) {
            return a[i] < b[j] ? -1 : 1;
        }
        ++i;
        ++j;
    }
    // One is a prefix of the other: the longer is newer when it goes on with a number.
    const auto tail = [](const QString& s, qsizetype at) {
        const bool number =
            isDigit(s[at]) || (s[at] == u'.' && at + 1 < s.size() && isDigit(s[at + 1]));
        return number ? 1 : -1;
    };
    if (i < a.size()) {
        return tail(a, i);
    }
    return j < b.size() ? -tail(b, j) : 0;
}

} // namespace velto
