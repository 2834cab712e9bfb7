#pragma once

// Version strings in numeric order: runs of ASCII digits compare as numbers, so 1.10 comes
// after 1.9 and 1.10.2 after 1.10; other characters compare one by one. A leading "v" is
// not part of the version ("v1.0" is 1.0), and zero parts at the end of the numbers add
// nothing ("1.10.0" is 1.10, "2.0.0b1" is 2b1). A release is newer than its pre-releases:
// where one version goes on past the other, it is newer only when what follows is another
// number ("1.10.2", "1.102"); any other tail ("-beta1", "b2", " rc") marks a pre-release,
// older than the release. Only ASCII digits are digits: another script's digits compare as
// characters. QCollator's numeric mode is not used: without ICU's locale data it falls back
// to plain text order.

#include <QString>

namespace velto {

namespace VersionOrder {
inline bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

/// The version without a leading "v" and without the zero parts that end its leading run
/// of numbers (the first number always stays).
inline QString significant(const QString& version) {
    qsizetype start = 0;
    if (version.size() > 1 && (version[0] == u'v' || version[0] == u'V') && isDigit(version[1])) {
        start = 1;
    }
    // The end of the leading numbers, and of the last of them that isn't zero.
    qsizetype i = start;
    qsizetype kept = start;
    bool first = true;
    while (i < version.size() && isDigit(version[i])) {
        bool zero = true;
        for (; i < version.size() && isDigit(version[i]); ++i) {
            zero = zero && version[i] == u'0';
        }
        if (first || !zero) {
            kept = i;
        }
        first = false;
        if (i + 1 < version.size() && version[i] == u'.' && isDigit(version[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return version.mid(start, kept - start) + version.mid(i);
}
} // namespace VersionOrder

/// Negative, zero or positive as `version` is lower than, equal to or higher than `other`.
inline int compareVersions(const QString& version, const QString& other) {
    using VersionOrder::isDigit;
    const QString a = VersionOrder::significant(version);
    const QString b = VersionOrder::significant(other);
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
