/*
 * Paints line numbers beside a text view from an ascending table of the offsets at which lines
 * start. The table is built by a full scan the first time it is needed, or handed in ready-made,
 * and is then patched in place on each edit. Line lookups are binary searches in it, and its size
 * also sets how wide the ruler wants to be. Edits must therefore reach the table before the next
 * refresh or paint, or numbers and width come out stale.
 */
#include "VeltoUI/editor/LineNumberRuler.h"

#include "VeltoUI/editor/SQLTextView.h"

#include <QPainter>
#include <QTextBlock>

#include <algorithm>

namespace velto {

LineNumberRuler::LineNumberRuler(SQLTextView* view) : QWidget(view), m_view(view) {}

// Eight pixels per digit plus 18 of padding, with room for at least two digits: 99 lines give 34,
// 100 give 42.
int LineNumberRuler::thicknessFor(qsizetype lines) {
    int digits = 1;
    for (qsizetype n = lines; n >= 10; n /= 10) {
        ++digits;
    }
    return std::max(2, digits) * 8 + 18;
}

const std::vector<qsizetype>& LineNumberRuler::currentLineStarts() {
    if (m_lineStartsValid) {
        return m_lineStarts;
    }
    // Offset 0 starts a line even in an empty text, so the table has at least one entry: "a\nb"
    // gives 0 and 2.
    m_lineStarts.assign(1, 0);
    const qsizetype length = m_view->textLength();
    constexpr qsizetype chunk = 8192;
    for (qsizetype from = 0; from < length; from += chunk) {
        const QString piece = m_view->textBetween(from, std::min(length, from + chunk));
        for (qsizetype i = 0; i < piece.size(); ++i) {
            if (piece[i] == u'\n') {
                m_lineStarts.push_back(from + i + 1);
            }
        }
    }
    m_lineStartsValid = true;
    return m_lineStarts;
}

qsizetype LineNumberRuler::lineNumber(qsizetype offset) {
    const auto& starts = currentLineStarts();
    if (starts.empty()) {
        return 1;
    }
    const auto after = std::upper_bound(starts.begin(), starts.end(), offset);
    return std::max<qsizetype>(1, after - starts.begin());
}

void LineNumberRuler::textEdited(qsizetype location, qsizetype removed, qsizetype added) {
    if (!m_lineStartsValid) {
        return; // computed in full when next needed
    }
    // Reads the added text back from the view, so the edit must already be in the document.
    textEdited(location, removed, m_view->textBetween(location, location + added));
}

void LineNumberRuler::textEdited(qsizetype location, qsizetype removed, QStringView addedText) {
    if (!m_lineStartsValid) {
        return; // computed in full when next needed
    }
    const qsizetype added = addedText.size();
    const qsizetype delta = added - removed;
    const qsizetype newEnd = location + added;
    const qsizetype oldEnd = newEnd - delta;
    // Starts after `location` and up to `oldEnd` came from removed line feeds. With starts 0, 3,
    // 6, removing the line feed at 2 drops 3 and shifts 6 to 5.
    const auto first = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), location);
    const auto after = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), oldEnd);
    std::vector<qsizetype> inserted;
    for (qsizetype j = 0; j < added; ++j) {
        const QChar c = addedText[j];
        if (c == u'\n') { // the document's only line end: it draws the text's others
            inserted.push_back(location + j + 1);
        }
    }
    // In place: a keystroke in a text of 300,000 lines shifts the tail and copies nothing.
    for (auto it = after; it != m_lineStarts.end(); ++it) {
        *it += delta;
    }
    // With equal counts, as when typing a letter within a line, the vector keeps its size and no
    // tail moves.
    if (after - first == qsizetype(inserted.size())) {
        std::copy(inserted.begin(), inserted.end(), first);
    } else {
        const auto at = m_lineStarts.erase(first, after);
        m_lineStarts.insert(at, inserted.begin(), inserted.end());
    }
    if (m_lineStarts.empty() || m_lineStarts.front() != 0) {
        m_lineStarts.insert(m_lineStarts.begin(), 0);
    }
}

// The starts must be ascending and begin with 0; width and drawing stay as they are until
// `refresh()`.
void LineNumberRuler::setLineStarts(std::vector<qsizetype> starts) {
    m_lineStarts = std::move(starts);
    m_lineStartsValid = true;
    m_pendingLines = 0;
}

void LineNumberRuler::setPendingLines(qsizetype lines) {
    m_pendingLines = lines;
    refresh();
}

void LineNumberRuler::refresh() {
    // A pending count can only widen the ruler, never narrow it below what the table needs.
    const int wanted =
        thicknessFor(std::max(m_pendingLines, static_cast<qsizetype>(currentLineStarts().size())));
    if (std::abs(wanted - m_thickness) > 0) {
        m_thickness = wanted;
        emit thicknessChanged();
    }
    update();
}

void LineNumberRuler::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base).darker(103));
    QFont font = m_view->font();
    font.setPointSizeF(std::max(9.0, font.pointSizeF() - 2));
    painter.setFont(font);
    const qsizetype caretLine = lineNumber(m_view->selectedRange().lower);
    const QColor current = palette().color(QPalette::Text);
    QColor other = current;
    other.setAlphaF(0.3f);

    QTextBlock block = m_view->firstShownBlock();
    // Looked up once for the first shown block, then counted up block by block.
    qsizetype number = lineNumber(block.position());
    const qsizetype length = m_view->textLength();
    const QFontMetrics metrics(font);
    while (block.isValid()) {
        const QRectF r = m_view->blockRect(block);
        if (r.top() > height()) {
            break;
        }
        // The empty line after a final line feed has no number (an empty text shows 1).
        const bool trailingEmpty = !block.next().isValid() && block.length() <= 1 &&
                                   block.position() > 0 && block.position() >= length;
        if (!trailingEmpty) {
            const QString label = QString::number(number);
            painter.setPen(number == caretLine ? current : other);
            const int lineHeight = metrics.height();
            const qreal y = r.top() + (lineHeight - metrics.height()) / 2.0;
            painter.drawText(QRectF(0, y, m_thickness - 8, lineHeight),
                             Qt::AlignRight | Qt::AlignVCenter, label);
        }
        block = block.next();
        ++number;
    }
}

} // namespace velto
