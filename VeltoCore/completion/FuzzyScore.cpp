#include "VeltoCore/completion/FuzzyScore.h"

#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace velto {

namespace {

// Plain ASCII without a carriage return: every character is its own cluster, NFC is the
// identity and lower-casing is per letter. Completion scores thousands of these per key.
bool isSimple(const QString& text) {
    return std::all_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() < 0x80 && c != u'\r'; });
}

// Full lower-casing can undo composition (and NFC can meet new pairs), so normalise again.
QStringList clusters(const QString& text) {
    const QString folded = text.normalized(QString::NormalizationForm_C)
                               .toLower()
                               .normalized(QString::NormalizationForm_C);
    QStringList out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, folded);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        if (end > start) {
            out.append(folded.mid(start, end - start));
        }
        start = end;
    }
    return out;
}

template <typename Sequence, typename IsWordBreak>
std::optional<int64_t> score(const Sequence& needle, const Sequence& haystack,
                             IsWordBreak isWordBreak) {
    if (needle.isEmpty()) {
        return 0;
    }
    int64_t s = 0;
    qsizetype next = 0;
    qsizetype previous = -2;
    for (qsizetype j = 0; j < haystack.size() && next < needle.size(); ++j) {
        if (haystack[j] != needle[next]) {
            continue;
        }
        s += 1;
        if (j == previous + 1) {
            s += 3;
        }
        if (j == 0) {
            s += 6;
        } else if (isWordBreak(haystack[j - 1])) {
            s += 4;
        }
        previous = j;
        ++next;
    }
    if (next < needle.size()) {
        return std::nullopt;
    }
    if (haystack.size() == needle.size()) {
        s += 10;
    }
    return s - int64_t(haystack.size() / 8);
}

} // namespace

std::optional<int64_t> fuzzyScore(const QString& query, const QString& candidate) {
    if (isSimple(query) && isSimple(candidate)) {
        return score(query.toLower(), candidate.toLower(),
                     [](QChar c) { return c == u'_' || c == u'.'; });
    }
    return score(clusters(query), clusters(candidate), [](const QString& c) {
        return c == QLatin1String("_") || c == QLatin1String(".");
    });
}

} // namespace velto
