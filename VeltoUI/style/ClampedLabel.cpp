/*
 * Lays a message out with QTextLayout, keeps the lines that fit and paints them itself, while the
 * QLabel base holds the whole text. lines() decides the breaks and the cut; painting, height and
 * the tooltip's cut check go through it with the width from textWidth(), so the height asked for
 * matches what is drawn. Nothing is cached: each call lays the text out again.
 */
#include "VeltoUI/style/ClampedLabel.h"

#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>

namespace velto {

namespace {

// Line breaks of the message stay breaks; the layout knows them as line separators.
QString forLayout(QString text) {
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

QString trimmedEnd(QString text) {
    while (!text.isEmpty() && (text.back().isSpace() || text.back() == QChar::LineSeparator)) {
        text.chop(1);
    }
    return text;
}

} // namespace

ClampedLabel::ClampedLabel(const QString& text, int maxLines, int maxWidth, QWidget* parent)
    : QLabel(parent), m_maxLines(std::max(1, maxLines)), m_maxWidth(maxWidth) {
    setTextFormat(Qt::PlainText);
    // It draws its lines cut with "…" and keeps the whole text in its tooltip.
    setProperty("elides", true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMessage(text);
}

QStringList ClampedLabel::lines(const QString& text, const QFont& font, int width, int maxLines,
                                bool* cut, bool keepWords) {
    const QString laid = forLayout(text);
    QTextLayout layout(laid, font);
    QTextOption option;
    option.setWrapMode(keepWords ? QTextOption::WordWrap
                                 : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList out;
    bool more = false;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(std::max(1, width));
        // One line beyond the limit is laid out only to learn that the message goes on; it is
        // never kept. `maxLines` must be at least 1, as out.last() below needs a line; the
        // constructor sees to that for the label's own calls.
        if (out.size() == maxLines) {
            more = true;
            break;
        }
        out.append(laid.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    const QFontMetrics metrics(font);
    if (more) {
        // The last line shown takes the rest of the message, cut to the width.
        qsizetype start = 0;
        // The lines still have their trailing spaces and separators here, so their sizes add up to
        // an offset in `laid`: "one " and "two " put the third line at 8. Trimming them earlier
        // would shift it.
        for (qsizetype i = 0; i + 1 < out.size(); ++i) {
            start += out[i].size();
        }
        QString rest = laid.mid(start);
        rest.replace(QChar::LineSeparator, QLatin1Char(' '));
        QString last = metrics.elidedText(rest.simplified(), Qt::ElideRight, std::max(1, width));
        // With one line, "Done\nSee log" becomes "Done See log", which may fit whole; it then gets
        // its "…" here, and is cut again if that makes it too wide.
        if (!last.endsWith(QChar(0x2026))) {
            // The rest fits after an explicit break: the cut still shows.
            last = metrics.elidedText(trimmedEnd(last) + QChar(0x2026), Qt::ElideRight,
                                      std::max(1, width));
        }
        out.last() = last;
    }
    for (QString& line : out) {
        line = trimmedEnd(line);
        if (keepWords && metrics.horizontalAdvance(line) > width) {
            // A word wider than the line.
            line = metrics.elidedText(line, Qt::ElideRight, std::max(1, width));
            // Counts as cut even when no line was dropped, so the tooltip still gives the whole
            // word.
            more = true;
        }
    }
    if (cut) {
        *cut = more;
    }
    return out;
}

// Use this rather than the inherited setText(), which doesn't work the tooltip out again.
void ClampedLabel::setMessage(const QString& text) {
    QLabel::setText(text);
    updateGeometry();
    updateToolTip();
    update();
}

void ClampedLabel::setKeepsWords(bool keeps) {
    m_keepsWords = keeps;
    updateGeometry();
    updateToolTip();
    update();
}

QStringList ClampedLabel::shownLines() const {
    return lines(text(), font(), textWidth(width()), m_maxLines, nullptr, m_keepsWords);
}

bool ClampedLabel::isCut() const {
    bool cut = false;
    lines(text(), font(), textWidth(width()), m_maxLines, &cut, m_keepsWords);
    return cut;
}

// m_maxWidth bounds the whole label, margins included: at width 400, a maximum of 300 and side
// margins of 8, the text gets 284.
int ClampedLabel::textWidth(int width) const {
    const QMargins m = contentsMargins();
    return std::max(1, std::min(width, m_maxWidth) - m.left() - m.right() - 2 * margin());
}

QSize ClampedLabel::sizeHint() const {
    const QMargins m = contentsMargins();
    // The width of the message on a single line, its breaks counted as spaces; the spare pixel
    // leaves room for rounding.
    const int ideal = fontMetrics().horizontalAdvance(forLayout(text()).simplified()) + 1 +
                      m.left() + m.right() + 2 * margin();
    const int width = std::min(ideal, m_maxWidth);
    return {width, heightForWidth(width)};
}

QSize ClampedLabel::minimumSizeHint() const {
    const int width = std::min(m_maxWidth, fontMetrics().averageCharWidth() * 16);
    return {width, heightForWidth(width)};
}

int ClampedLabel::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const auto shown = lines(text(), font(), textWidth(width), m_maxLines, nullptr, m_keepsWords);
    const int count = int(std::max<qsizetype>(1, shown.size()));
    // Uses the same line step as paintEvent(); the two must change together or the last line is
    // clipped.
    return count * fontMetrics().lineSpacing() + m.top() + m.bottom() + 2 * margin();
}

void ClampedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QFontMetrics metrics = fontMetrics();
    int baseline = area.top() + metrics.ascent();
    // Swaps left and right in a right-to-left layout, unless the alignment is absolute. The
    // vertical part is not used: lines start at the top.
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    for (const QString& line : shownLines()) {
        int x = area.left();
        if (align & Qt::AlignHCenter) {
            x += (area.width() - metrics.horizontalAdvance(line)) / 2;
        } else if (align & Qt::AlignRight) {
            x = area.right() + 1 - metrics.horizontalAdvance(line);
        }
        painter.drawText(QPoint(x, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

void ClampedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    // A new width can change whether the message is cut.
    updateToolTip();
}

void ClampedLabel::updateToolTip() {
    setToolTip(isCut() ? text() : QString());
}

} // namespace velto
