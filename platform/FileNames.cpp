#include "platform/FileNames.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace velto::FileNames {

namespace {

bool onlyDots(const QString& text) {
    for (const QChar c : text) {
        if (c != u'.') {
            return false;
        }
    }
    return true;
}

// The longest prefix of `text` that ends on a grapheme boundary and takes at most `budget`
// bytes of UTF-8: a cut inside an accented letter or an emoji would show a stray mark.
// Qt 6.4 reports some boundaries between the halves of a surrogate pair (after a Devanagari
// letter, say): those are no boundaries, and a piece that holds half a pair encodes as a
// replacement mark rather than its four bytes, so only whole prefixes are measured.
qsizetype fittingPrefix(const QString& text, qsizetype budget) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype fits = 0;
    for (qsizetype next = finder.toNextBoundary(); next != -1; next = finder.toNextBoundary()) {
        if (next < text.size() && text[next].isLowSurrogate() && text[next - 1].isHighSurrogate()) {
            continue;
        }
        if (QStringView(text).left(next).toUtf8().size() > budget) {
            break;
        }
        fits = next;
    }
    return fits;
}

} // namespace

QString safeFileName(const QString& name, const QString& ending) {
    const qsizetype budget = kMaxNameBytes - ending.toUtf8().size();
    // Every UTF-16 unit takes at least one byte: past the budget (and a character more, for
    // the boundary after the last one that fits) the rest can't be kept, so a hostile name
    // of megabytes costs no more than a short one.
    const qsizetype enough = std::max<qsizetype>(budget, 0) + 4;
    QString out;
    out.reserve(std::min(name.size(), enough));
    for (qsizetype i = 0; i < name.size() && out.size() < enough; ++i) {
        const QChar c = name[i];
        if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, name[i + 1]);
            if (QChar::category(code) != QChar::Other_Format) {
                out += c;
                out += name[i + 1];
            }
            ++i;
        } else if (c.isSurrogate() || c == u'/' || c == u':' ||
                   c.category() == QChar::Other_Control) {
            out += u'-';
        } else if (c.category() != QChar::Other_Format) {
            out += c;
        }
    }
    if (out.toUtf8().size() > budget) {
        out.truncate(fittingPrefix(out, std::max<qsizetype>(budget, 0)));
    }
    if (onlyDots(out)) {
        out = QStringLiteral("Untitled");
    }
    return out + ending;
}

} // namespace velto::FileNames
