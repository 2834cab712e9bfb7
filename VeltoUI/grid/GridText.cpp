#include "VeltoUI/grid/GridText.h"

#include <QTextBoundaryFinder>

namespace velto::GridText {

QString singleLinePreview(const QString& text) {
    constexpr int kLimit = 300;
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), kLimit * 2) + 1);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    int shown = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start) {
            end = text.size(); // no further boundary: take the rest as one character
        }
        if (shown == kLimit) {
            out += u'…';
            return out;
        }
        const QStringView ch = QStringView(text).mid(start, end - start);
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
