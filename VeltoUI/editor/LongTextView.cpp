#include "VeltoUI/editor/LongTextView.h"

#include "VeltoUI/editor/SQLEditorController.h"
#include "VeltoUI/editor/SQLTextView.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace velto {
namespace {

constexpr int kMargin = 6; // as the editable view's document margin

// True for an empty run too. Only such runs may be drawn in one call, since each unit is then one
// visible character filling exactly one cell.
bool plainAscii(QStringView run) {
    return std::all_of(run.begin(), run.end(),
                       [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7f; });
}

// Tabs, line ends and other controls take one blank cell.
QChar shown(QChar c) {
    return c.unicode() < 0x20 || c.unicode() == 0x7f ? QChar(u' ') : c;
}

} // namespace

LongTextView::LongTextView(QWidget* parent) : QAbstractScrollArea(parent) {
    setAccessibleName(QStringLiteral("SQL editor"));
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
}

// A null controller is accepted: the view is then named for the postgres dialect and reports its
// selections to nobody.
void LongTextView::setController(SQLEditorController* controller) {
    m_controller = controller;
    setAccessibleName(
        editorAccessibleName(controller ? controller->dialect() : SQLDialect::postgres));
}

// The controller may be gone already, in which case the QPointer reads null. One that shows
// another view by now is left alone, or that view would lose its connection.
LongTextView::~LongTextView() {
    if (m_controller && m_controller->textView() == this) {
        m_controller->detachView(this);
    }
}

// The length is compared first because it costs nothing, while the second test has to read the
// text.
bool LongTextView::isNeededFor(QStringView text) {
    return text.size() > largeTextLimit || SQLTextView::hasLongLineAtOnce(text);
}

// At least 1, because the result is used as a divisor for columns and hit testing.
qreal LongTextView::cellWidth() const {
    return std::max<qreal>(1, QFontMetricsF(font()).horizontalAdvance(QLatin1Char('M')));
}

int LongTextView::lineHeight() const {
    return std::max(1, fontMetrics().lineSpacing());
}

// The scroll bars count cells and lines, not pixels, so their values serve directly as indexes.
qsizetype LongTextView::firstColumn() const {
    return horizontalScrollBar()->value();
}

qsizetype LongTextView::firstLine() const {
    return verticalScrollBar()->value();
}

qsizetype LongTextView::lineOf(qsizetype offset) const {
    const auto after = std::upper_bound(m_lineStarts.begin(), m_lineStarts.end(), offset);
    return std::max<qsizetype>(0, (after - m_lineStarts.begin()) - 1);
}

qsizetype LongTextView::lineEnd(qsizetype line) const {
    // The line's last unit, before its line feed.
    return line + 1 < lineCount() ? m_lineStarts[size_t(line + 1)] - 1 : m_text.size();
}

// One pass finds every line feed. "a\nbcd" gives the starts {0, 2} and a longest line of 3; a text
// ending in a line feed gets an empty last line.
void LongTextView::setSurfaceText(const QString& text) {
    m_text = text;
    m_lineStarts.assign(1, 0);
    m_longest = 0;
    for (qsizetype from = 0;;) {
        const qsizetype feed = m_text.indexOf(u'\n', from);
        const qsizetype end = feed < 0 ? m_text.size() : feed;
        m_longest = std::max(m_longest, end - from);
        if (feed < 0) {
            break;
        }
        from = feed + 1;
        m_lineStarts.push_back(from);
    }
    // Old offsets may lie outside the new text, so the selection and the error mark go before
    // anything can paint or scroll with them.
    m_anchor = m_caret = 0;
    m_error.reset();
    updateScrollBars();
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
    viewport()->update();
    // Uses the longest line just measured over the whole text. The callback comes last, when text,
    // line starts, selection and scroll position already agree with each other.
    if (m_text.size() <= largeTextLimit && m_longest <= SQLTextView::longLineLimit &&
        onTextFitsEditor) {
        onTextFitsEditor();
    }
}

TextRange LongTextView::surfaceSelection() const {
    return {std::min(m_anchor, m_caret), std::max(m_anchor, m_caret)};
}

// The upper end is clamped to no less than the anchor, so a reversed range becomes an empty
// selection at its lower end.
void LongTextView::select(TextRange range) {
    m_anchor = std::clamp<qsizetype>(range.lower, 0, m_text.size());
    m_caret = std::clamp<qsizetype>(range.upper, m_anchor, m_text.size());
    // The start is revealed second and so wins when both ends do not fit in the viewport.
    reveal(m_caret);
    reveal(m_anchor);
    viewport()->update();
    selectionDidChange();
}

void LongTextView::selectAndReveal(TextRange range) {
    select(range);
    focusSurface();
}

void LongTextView::focusSurface() {
    setFocus(Qt::OtherFocusReason);
}

void LongTextView::setErrorMark(std::optional<TextRange> range) {
    m_error = range;
    if (range) {
        reveal(range->lower);
    }
    viewport()->update();
}

// Without a selection the clipboard keeps what it holds.
void LongTextView::copy() {
    const TextRange selection = surfaceSelection();
    if (selection.length() > 0) {
        QApplication::clipboard()->setText(m_text.mid(selection.lower, selection.length()));
    }
}

// Does not go through moveCaret, so the view stays where it is scrolled instead of jumping to the
// end of the text.
void LongTextView::selectAll() {
    m_anchor = 0;
    m_caret = m_text.size();
    viewport()->update();
    selectionDidChange();
}

// Reports only while the controller still has this view as its own; otherwise it would overwrite
// the selection of the view that took over. The selection is stored before the callback runs, so a
// listener reading it from the controller gets the new one.
void LongTextView::selectionDidChange() {
    if (m_controller && m_controller->textView() == this) {
        m_controller->storeSelection(surfaceSelection());
        if (m_controller->onSelectionChange) {
            m_controller->onSelectionChange();
        }
    }
}

// Must run after each change of text, size or font: reveal and the page keys read the visible rows
// and columns back from the page steps set here. With a longest line of 100 and 80 columns the
// maximum is 21, which shows columns 21 to 100, the last being the caret's place after the text.
void LongTextView::updateScrollBars() {
    const QSize area = viewport()->size();
    const int columns = std::max(1, int((area.width() - 2 * kMargin) / cellWidth()));
    const int rows = std::max(1, (area.height() - 2 * kMargin) / lineHeight());
    // One cell to spare, so the caret after the last character shows.
    horizontalScrollBar()->setRange(0, int(std::max<qsizetype>(0, m_longest + 1 - columns)));
    horizontalScrollBar()->setPageStep(columns);
    horizontalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setRange(0, int(std::max<qsizetype>(0, lineCount() - rows)));
    verticalScrollBar()->setPageStep(rows);
    verticalScrollBar()->setSingleStep(1);
}

void LongTextView::reveal(qsizetype offset) {
    const qsizetype line = lineOf(offset);
    const qsizetype column = offset - m_lineStarts[size_t(line)];
    const int rows = verticalScrollBar()->pageStep();
    if (line < firstLine() || line >= firstLine() + rows) {
        verticalScrollBar()->setValue(int(std::max<qsizetype>(0, line - rows / 3)));
    }
    const int columns = horizontalScrollBar()->pageStep();
    if (column < firstColumn() || column >= firstColumn() + columns) {
        horizontalScrollBar()->setValue(int(std::max<qsizetype>(0, column - columns / 3)));
    }
}

// A point above or below the text falls on a line out of sight or on the nearest existing one,
// which lets a drag past the edge scroll through moveCaret.
qsizetype LongTextView::offsetAt(QPoint point) const {
    const qsizetype line = std::clamp<qsizetype>(firstLine() + (point.y() - kMargin) / lineHeight(),
                                                 0, lineCount() - 1);
    const qsizetype start = m_lineStarts[size_t(line)];
    // Rounds to the nearest cell border, so a click on the right half of a character puts the
    // caret after it: 17 pixels past the margin with 10-pixel cells give column 2.
    const qsizetype column =
        firstColumn() + qsizetype(std::lround(std::max(0, point.x() - kMargin) / cellWidth()));
    qsizetype offset = std::min(start + column, lineEnd(line));
    // Never between the halves of a surrogate pair.
    if (offset > start && offset < m_text.size() && m_text[offset].isLowSurrogate()) {
        --offset;
    }
    return offset;
}

// Callers may pass offsets outside the text, such as -1 from the left key at the start. Without
// extend the anchor follows and the selection becomes empty.
void LongTextView::moveCaret(qsizetype offset, bool extend) {
    m_caret = std::clamp<qsizetype>(offset, 0, m_text.size());
    if (!extend) {
        m_anchor = m_caret;
    }
    reveal(m_caret);
    viewport()->update();
    selectionDidChange();
}

void LongTextView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool whole = event->modifiers() & Qt::ControlModifier;
    const qsizetype line = lineOf(m_caret);
    const qsizetype column = m_caret - m_lineStarts[size_t(line)];
    // Keeps the column where the target line is long enough: from column 12 to a line of 5 units,
    // the caret lands at its end. Targets beyond the first or last line are clamped to it.
    auto onLine = [&](qsizetype target) {
        target = std::clamp<qsizetype>(target, 0, lineCount() - 1);
        return std::min(m_lineStarts[size_t(target)] + column, lineEnd(target));
    };
    const int rows = verticalScrollBar()->pageStep();
    switch (event->key()) {
    case Qt::Key_Left:
        // Steps over both halves of a surrogate pair at once, as does the right key, so the caret
        // does not stop inside a character. At a line start it goes to the end of the line above,
        // the line feed being one unit.
        moveCaret(m_caret - (m_caret > 1 && m_text[m_caret - 1].isLowSurrogate() ? 2 : 1), extend);
        return;
    case Qt::Key_Right:
        moveCaret(m_caret + (m_caret < m_text.size() && m_text[m_caret].isHighSurrogate() ? 2 : 1),
                  extend);
        return;
    case Qt::Key_Up:
        moveCaret(onLine(line - 1), extend);
        return;
    case Qt::Key_Down:
        moveCaret(onLine(line + 1), extend);
        return;
    case Qt::Key_PageUp:
        moveCaret(onLine(line - rows), extend);
        return;
    case Qt::Key_PageDown:
        moveCaret(onLine(line + rows), extend);
        return;
    case Qt::Key_Home:
        moveCaret(whole ? 0 : m_lineStarts[size_t(line)], extend);
        return;
    case Qt::Key_End:
        moveCaret(whole ? m_text.size() : lineEnd(line), extend);
        return;
    default:
        // Nothing is typed into a read-only text; the keys go on to the window's shortcuts.
        QAbstractScrollArea::keyPressEvent(event);
    }
}

void LongTextView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // Marks a drag that began in this view; moves without it do not select.
    m_selecting = true;
    moveCaret(offsetAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void LongTextView::mouseMoveEvent(QMouseEvent* event) {
    if (m_selecting && (event->buttons() & Qt::LeftButton)) {
        moveCaret(offsetAt(event->position().toPoint()), true);
    }
}

void LongTextView::mouseReleaseEvent(QMouseEvent* event) {
    m_selecting = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void LongTextView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    updateScrollBars();
}

void LongTextView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    // A new font changes cell width and line height, hence how many columns and rows fit.
    if (event->type() == QEvent::FontChange) {
        updateScrollBars();
        viewport()->update();
    }
}

void LongTextView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update(); // the caret shows only with focus
}

void LongTextView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void LongTextView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setFont(font());
    const qreal cell = cellWidth();
    const int height = lineHeight();
    const int ascent = fontMetrics().ascent();
    // Two extra, for the cells and rows cut at the viewport's edges.
    const qsizetype columns = qsizetype(viewport()->width() / cell) + 2;
    const qsizetype rows = viewport()->height() / height + 2;
    const TextRange selection = surfaceSelection();
    const QPalette& colours = palette();
    QColor errorColour(0xd7, 0x3a, 0x49);
    errorColour.setAlphaF(0.25f);

    // Draws units [from, to) of the text in their cells, starting at the cell of `from`.
    auto drawRun = [&](qsizetype lineStart, qsizetype from, qsizetype to, qreal y) {
        const qreal x = kMargin + qreal(from - lineStart - firstColumn()) * cell;
        const QStringView run = QStringView(m_text).mid(from, to - from);
        if (plainAscii(run)) {
            painter.drawText(QPointF(x, y + ascent), run.toString());
            return;
        }
        // Each unit is placed on its own cell, because a glyph from a fallback font may have
        // another width and would shift all that follow. A surrogate pair is drawn once at its
        // first cell and takes up two.
        for (qsizetype i = 0; i < run.size(); ++i) {
            const bool pair = run[i].isHighSurrogate() && i + 1 < run.size();
            const QString glyph = pair ? run.mid(i, 2).toString() : QString(shown(run[i]));
            painter.drawText(QPointF(x + qreal(i) * cell, y + ascent), glyph);
            i += pair ? 1 : 0;
        }
    };

    for (qsizetype row = 0; row < rows; ++row) {
        const qsizetype line = firstLine() + row;
        if (line >= lineCount()) {
            break;
        }
        const qreal y = kMargin + qreal(row * height);
        const qsizetype lineStart = m_lineStarts[size_t(line)];
        const qsizetype end = lineEnd(line);
        qsizetype from = std::min(lineStart + firstColumn(), end);
        // A pair cut at the left edge is drawn whole, one cell early.
        if (from > lineStart && from < end && m_text[from].isLowSurrogate()) {
            --from;
        }
        const qsizetype to = std::min(from + columns, end);
        auto cellRect = [&](qsizetype a, qsizetype b) {
            return QRectF(kMargin + qreal(a - lineStart - firstColumn()) * cell, y,
                          qreal(b - a) * cell, height);
        };
        // Filled before the selection and the text, so both appear over it.
        if (m_error) {
            const qsizetype a = std::max(from, m_error->lower);
            const qsizetype b = std::min(to, m_error->upper);
            if (a < b) {
                painter.fillRect(cellRect(a, b), errorColour);
            }
        }
        // The selection, with the line feed it takes as one cell.
        const qsizetype selFrom = std::max(from, selection.lower);
        const qsizetype selTo = std::min(std::min(to, end + 1), selection.upper);
        painter.setPen(colours.color(QPalette::Text));
        // The line is drawn in three runs, as the selected part needs its own pen: for units 0 to
        // 10 with 3 to 6 selected, these are 0 to 3, 3 to 6 and 6 to 10. The fill precedes the
        // text it lies behind.
        if (selFrom < selTo) {
            painter.fillRect(cellRect(selFrom, selTo), colours.color(QPalette::Highlight));
            drawRun(lineStart, from, selFrom, y);
            painter.setPen(colours.color(QPalette::HighlightedText));
            drawRun(lineStart, selFrom, std::min(selTo, end), y);
            painter.setPen(colours.color(QPalette::Text));
            drawRun(lineStart, std::min(selTo, end), to, y);
        } else {
            drawRun(lineStart, from, to, y);
        }
        // The upper bound is inclusive, so the caret also shows after the last character of a
        // line.
        if (hasFocus() && m_caret >= from && m_caret <= to && lineOf(m_caret) == line) {
            const qreal x = cellRect(m_caret, m_caret).left();
            painter.fillRect(QRectF(x, y, 1, height), colours.color(QPalette::Text));
        }
    }
}

} // namespace velto
