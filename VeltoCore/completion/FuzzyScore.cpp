#include "VeltoCore/completion/FuzzyScore.h"

#include <QList>

namespace velto {

std::optional<int> fuzzyScore(const QString& query, const QString& candidate) {
    const QList<uint> needle = query.toLower().toUcs4();
    if (needle.isEmpty()) {
        return 0;
    }
    const QList<uint> haystack = candidate.toLower().toUcs4();
    int score = 0;
    qsizetype next = 0;
    qsizetype previous = -2;
    for (qsizetype j = 0; j < haystack.size() && next < needle.size(); ++j) {
        if (haystack[j] != needle[next]) {
            continue;
        }
        score += 1;
        if (j == previous + 1) {
            score += 3;
        }
        if (j == 0) {
            score += 6;
        } else if (haystack[j - 1] == u'_' || haystack[j - 1] == u'.') {
            score += 4;
        }
        previous = j;
        ++next;
    }
    if (next < needle.size()) {
        return std::nullopt;
    }
    if (haystack.size() == needle.size()) {
        score += 10;
    }
    return score - static_cast<int>(haystack.size() / 8);
}

} // namespace velto
