#include "VeltoUI/grid/GridText.h"

#include <QTextBoundaryFinder>

namespace velto::GridText {

QString singleLinePreview(const QString& text) {
    constexpr int kLimit = 300;
    // The finder reads every character it is given: only a head of a long text, which
    // holds the 300 characters shown unless they're unusually long clusters.
    constexpr qsizetype kHead = kLimit * 8;
    const bool cut = text.size() > kHead;
    const QStringView head = cut ? QStringView(text).first(kHead) : QStringView(text);
    QString out;
    out.reserve(std::min<qsizetype>(head.size(), kLimit * 2) + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, head.data(), head.size());
    qsizetype start = 0;
    int shown = 0;
    while (start < head.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) {
            end = head.size(); // no further boundary: take the rest as one character
        }
        // A cut head's last cluster may go on past it.
        if (shown == kLimit || (cut && end >= head.size())) {
            out += u'…';
            return out;
        }
        const QStringView ch = head.mid(start, end - start);
        if (ch == u"\n" || ch == u"\r" || ch == u"\r\n") {
            out += u'↵';
        } else if (ch == u"\t") {
            out += u'⇥';
        } else if (ch == QChar(0)) {
            // Drawn it would be nothing at all, and the value would look cut.
            out += u'␀';
        } else {
            out += ch;
        }
        ++shown;
        start = end;
    }
    return out;
}

} // namespace velto::GridText
