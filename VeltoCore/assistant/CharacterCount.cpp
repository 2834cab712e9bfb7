/*
 * Counts and cuts text by grapheme cluster, so a cut never splits a character the user sees as
 * one. Both functions first scan for text where each code unit is its own cluster and answer that
 * from its size; other text is walked with a boundary finder.
 */
#include "VeltoCore/assistant/CharacterCount.h"

#include <QTextBoundaryFinder>

namespace velto::CharacterCount {

namespace {

// Below U+0300 no code unit combines with its neighbour, except CR LF, which is one cluster.
bool isSimple(QStringView text) {
    for (QChar c : text) {
        if (c.unicode() >= 0x300 || c == u'\r') {
            return false;
        }
    }
    return true;
}

} // namespace

qsizetype of(QStringView text) {
    if (isSimple(text)) {
        return text.size();
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    while (finder.toNextBoundary() > 0) {
        ++count;
    }
    return count;
}

// The marker comes on top of the limit: "abcd" cut at 3 gives "abc…", while "abc" comes back
// whole.
QString cut(QStringView text, qsizetype limit, QStringView marker) {
    if (isSimple(text)) {
        if (text.size() <= limit) {
            return text.toString();
        }
        QString result = text.first(limit).toString();
        result += marker;
        return result;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) {
            return text.toString();
        }
        end = next;
        ++count;
    }
    // Exactly `limit` clusters were passed, so only text beyond them earns the marker.
    if (end >= text.size() || finder.toNextBoundary() < 0) {
        return text.toString();
    }
    QString result = text.first(end).toString();
    result += marker;
    return result;
}

} // namespace velto::CharacterCount
