/*
 * Draws the grid and handles its input from computed geometry instead of a widget per cell: column
 * edges are running sums in m_lefts, rows share one height, and the scroll bar values map both to
 * the viewport. Changes to columns or sizes rebuild the edges first, then the scroll ranges that
 * depend on them, then request a repaint. Painting asks the coordinator and its source for the
 * visible cells. Mouse presses are offered to the coordinator first, and the ones it declines
 * select rows. The coordinator may be null, which leaves plain row backgrounds.
 */
#include "VeltoUI/grid/GridTableView.h"

#include "VeltoUI/grid/GridColors.h"
#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridHeaderView.h"
#include "VeltoUI/grid/GutterCellView.h"
#include "VeltoUI/style/Palette.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace velto {

// pixel is one device pixel in logical units, so the separator stays one physical pixel wide. An
// emphasized row already has its accent fill from paintRows, so the tint is left out and the line
// turns to translucent white.
void GutterCellView::paint(QPainter& p, const QRectF& b, const QPalette& palette,
                           qreal pixel) const {
    using GridColors::selectedText;
    using Palette::withAlpha;
    if (!emphasized) {
        p.fillRect(b, withAlpha(Palette::quaternary(palette), 0.06));
    }
    p.fillRect(QRectF(b.right() - pixel, b.top(), pixel, b.height()),
               emphasized ? withAlpha(Qt::white, 0.25) : Palette::separator(palette));
    const qreal h = std::ceil(1.25 * style.fontSize);
    // Padding is 4 on the left and 6 on the right; a cell narrower than 10 gets an empty text
    // rectangle.
    const QRectF r(b.left() + 4, b.top() + (b.height() - h) / 2, std::max<qreal>(0, b.width() - 10),
                   h);
    QFont f = style.font(isRowSelected ? QFont::DemiBold : QFont::Normal, style.fontSize - 1.5);
    p.setFont(f);
    p.setPen(emphasized ? selectedText(palette) : Palette::tertiary(palette));
    p.drawText(r, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

namespace {

// Fusion paints a scroll bar with gradients and full-length lines, and the raster engine
// splits long lines across Qt's GUI thread pool; waiting for those threads on a busy machine
// made the bar the slowest part of a scroll step. The grid's bars are flat: a groove, a
// handle and the style's own arrows, with the style's geometry for hit testing.
class FlatScrollBarStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) {
            QProxyStyle::drawComplexControl(control, option, painter, widget);
            return;
        }
        const QPalette& palette = option->palette;
        painter->fillRect(option->rect, palette.color(QPalette::Window));
        const bool horizontal = bar->orientation == Qt::Horizontal;
        // The rectangles come from the base style, so what is drawn matches what a click hits.
        const QRect groove = subControlRect(control, bar, SC_ScrollBarGroove, widget);
        const QRect edge = horizontal ? QRect(groove.left(), groove.top(), groove.width(), 1)
                                      : QRect(groove.left(), groove.top(), 1, groove.height());
        painter->fillRect(edge, palette.color(QPalette::Mid));
        // With nothing to scroll there is no handle, just the groove.
        if (bar->maximum > bar->minimum) {
            const QRect handle =
                subControlRect(control, bar, SC_ScrollBarSlider, widget).adjusted(2, 2, -2, -2);
            const bool pressed =
                (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
            painter->fillRect(handle, palette.color(pressed ? QPalette::Dark : QPalette::Mid));
        }
        const std::pair<SubControl, PrimitiveElement> arrows[] = {
            {SC_ScrollBarSubLine, horizontal ? PE_IndicatorArrowLeft : PE_IndicatorArrowUp},
            {SC_ScrollBarAddLine, horizontal ? PE_IndicatorArrowRight : PE_IndicatorArrowDown},
        };
        for (const auto& [part, arrow] : arrows) {
            const QRect r = subControlRect(control, bar, part, widget);
            if (r.isValid()) {
                QStyleOption arrowOption(*option);
                arrowOption.rect = r.adjusted(3, 3, -3, -3);
                proxy()->drawPrimitive(arrow, &arrowOption, painter, widget);
            }
        }
    }
};

} // namespace

GridTableView::GridTableView(QWidget* parent) : QAbstractScrollArea(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::NoFrame);
    setAccessibleName(QStringLiteral("Data grid"));
    viewport()->setAutoFillBackground(true);
    // Qt does not clear an opaque widget before a paint, so paintRows has to fill its whole clip
    // first.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    m_header = new GridHeaderView(this);
    // The top margin moves the viewport down; resizeEvent puts the header in the strip this frees.
    setViewportMargins(0, headerHeight(), 0, 0);
    verticalScrollBar()->setSingleStep(m_rowHeight);
    horizontalScrollBar()->setSingleStep(20);
    auto* barStyle = new FlatScrollBarStyle(); // over the application's style
    // setStyle takes no ownership, so the grid becomes the style's parent and frees it. One style
    // serves both bars.
    barStyle->setParent(this);
    verticalScrollBar()->setStyle(barStyle);
    horizontalScrollBar()->setStyle(barStyle);
    // Even without columns this gives m_lefts its single 0, which contentWidth() reads through
    // back().
    recomputeLefts();
}

GridTableView::~GridTableView() = default;

void GridTableView::setGridCoordinator(GridCoordinator* coordinator) {
    m_coordinator = coordinator;
}

int GridTableView::headerHeight() const {
    return QFontMetrics(GridHeaderView::titleFont()).height() + 10;
}

// Entry i is the left edge of column i and the extra last entry is the total width: widths 50 and
// 70 give 0, 50, 120. It must run after a change of width or order, before hit testing, painting
// or updateScrollBars().
void GridTableView::recomputeLefts() {
    m_lefts.assign(m_columns.size() + 1, 0);
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        m_lefts[i + 1] = m_lefts[i] + m_columns[i].width;
    }
}

void GridTableView::setColumns(QList<Column> columns) {
    m_columns = std::move(columns);
    if (m_highlightedColumn >= columnCount()) {
        m_highlightedColumn = -1;
    }
    recomputeLefts();
    updateScrollBars();
    viewport()->update();
    m_header->update();
    emit readerTableChanged();
}

// Tells the coordinator nothing, unlike userResizeColumn, which wraps it.
void GridTableView::setColumnWidth(int column, double width) {
    if (column < 0 || column >= columnCount()) {
        return;
    }
    Column& c = m_columns[column];
    // std::clamp needs a lower bound that is not above the upper one, so a maximum below the
    // minimum counts as the minimum: bounds 56 and 40 give 56.
    c.width = std::clamp(width, c.minWidth, std::max(c.minWidth, c.maxWidth));
    recomputeLefts();
    updateScrollBars();
    viewport()->update();
    m_header->update();
}

// Stores the limits without touching the width; they take effect at the next setColumnWidth().
void GridTableView::setColumnBounds(int column, double minWidth, double maxWidth) {
    if (column < 0 || column >= columnCount()) {
        return;
    }
    m_columns[column].minWidth = minWidth;
    m_columns[column].maxWidth = maxWidth;
}

void GridTableView::userResizeColumn(int column, double width) {
    if (column < 0 || column >= columnCount() || !m_columns[column].userResizable) {
        return;
    }
    setColumnWidth(column, width);
    if (m_coordinator) {
        m_coordinator->columnDidResize(column, true);
    }
}

// Returns true only when the order changed, which the header relies on to follow the dragged
// column. The coordinator can refuse before anything is touched and hears of the move once the
// edges are rebuilt. The total width stays the same, so the scroll ranges need no update.
bool GridTableView::userMoveColumn(int from, int to) {
    if (from < 0 || to < 0 || from >= columnCount() || to >= columnCount() || from == to) {
        return false;
    }
    if (m_coordinator && !m_coordinator->shouldReorderColumn(from, to)) {
        return false;
    }
    m_columns.move(from, to);
    recomputeLefts();
    viewport()->update();
    m_header->update();
    if (m_coordinator) {
        m_coordinator->columnsDidMove(true);
    }
    return true;
}

void GridTableView::setRowHeight(int height) {
    // Row lookups divide by this height, so it must not reach 0.
    m_rowHeight = std::max(1, height);
    verticalScrollBar()->setSingleStep(m_rowHeight);
    updateScrollBars();
    viewport()->update();
}

void GridTableView::setRowCount(int rows) {
    m_rowCount = std::max(0, rows);
    // Rows that are gone leave the selection. The coordinator gets no selection callback from
    // here, in contrast to selectRows().
    m_selectedRows.removeRange(m_rowCount, std::numeric_limits<int>::max());
    updateScrollBars();
    viewport()->update();
    emit readerTableChanged();
}

void GridTableView::noteNumberOfRowsChanged(int rows) {
    setRowCount(rows);
}

void GridTableView::reloadData() {
    viewport()->update();
    m_header->update();
    emit readerTableChanged();
}

// Replaces the selection with the given rows, cut to those that exist. The coordinator is told
// after the new set is in place, and just when it differs, so a callback that sets the same rows
// again ends there.
void GridTableView::selectRows(const GridIndexSet& rows) {
    GridIndexSet clipped = rows;
    clipped.removeRange(m_rowCount, std::numeric_limits<int>::max());
    clipped.removeRange(std::numeric_limits<int>::min(), 0);
    const bool changed = clipped != m_selectedRows;
    m_selectedRows = std::move(clipped);
    viewport()->update();
    if (changed && m_coordinator) {
        m_coordinator->tableViewSelectionDidChange();
    }
}

void GridTableView::selectAllRows() {
    selectRows(GridIndexSet::range(0, m_rowCount));
}

// Maps a viewport y to a row, or -1 outside the rows. Scrolled by 100 with rows of 22, y 50 gives
// 150 / 22 = row 6. The sum is 64-bit because the scroll value can be near the int limit.
int GridTableView::rowAt(int y) const {
    const qint64 content = qint64(y) + verticalScrollBar()->value();
    // Division rounds toward zero, so without this test a point just above the content would hit
    // row 0.
    if (content < 0) {
        return -1;
    }
    const qint64 row = content / m_rowHeight;
    return row < m_rowCount ? int(row) : -1;
}

int GridTableView::columnAt(int x) const {
    const double content = x + horizontalScrollBar()->value();
    if (content < 0 || m_columns.isEmpty() || content >= m_lefts.back()) {
        return -1;
    }
    // The first edge beyond the point ends the wanted column. With edges 0, 50, 120, a point at 50
    // finds 120 at index 2 and gives column 1: a shared edge belongs to the column on its right.
    auto it = std::upper_bound(m_lefts.begin(), m_lefts.end(), content);
    return int(it - m_lefts.begin()) - 1;
}

// Clamps its argument, so a caller may pass columnCount() to get the right edge of the last
// column, as the header does with i + 1.
double GridTableView::columnLeft(int column) const {
    return m_lefts[std::clamp<size_t>(size_t(std::max(0, column)), 0, m_lefts.size() - 1)];
}

double GridTableView::contentWidth() const {
    return m_lefts.back();
}

QRect GridTableView::cellRect(int row, int column) const {
    if (column < 0 || column >= columnCount()) {
        return {};
    }
    const int x = int(std::lround(m_lefts[column])) - horizontalScrollBar()->value();
    // Both edges are rounded on their own and then subtracted, so neighbours meet without gaps:
    // edges 0, 33.4 and 66.8 give widths 33 and 34.
    const int w = int(std::lround(m_lefts[column + 1])) - int(std::lround(m_lefts[column]));
    const qint64 y = qint64(row) * m_rowHeight - verticalScrollBar()->value();
    return QRect(x, int(y), w, m_rowHeight);
}

// Counts the whole rows that fit, whether or not there is data to fill them; visibleRows()
// includes partly shown ones.
int GridTableView::visibleRowCount() const {
    return std::max(0, viewport()->height() / m_rowHeight);
}

// First and last row that show at least partly, both inclusive. Scrolled to 30 in a viewport of
// 100 with rows of 22, that is 30 / 22 = 1 and 129 / 22 = 5.
std::optional<std::pair<int, int>> GridTableView::visibleRows() const {
    if (m_rowCount == 0) {
        return std::nullopt;
    }
    const int top = verticalScrollBar()->value();
    const int first = top / m_rowHeight;
    const int last = std::min(m_rowCount - 1, (top + viewport()->height() - 1) / m_rowHeight);
    if (first > last) {
        return std::nullopt;
    }
    return std::pair{first, last};
}

std::optional<std::pair<int, int>> GridTableView::visibleColumns() const {
    if (m_columns.isEmpty()) {
        return std::nullopt;
    }
    const int first = columnAt(0);
    if (first < 0) {
        return std::nullopt;
    }
    int last = columnAt(viewport()->width() - 1);
    // No column at the viewport's right edge means the columns end before it.
    if (last < 0) {
        last = columnCount() - 1;
    }
    return std::pair{first, last};
}

// Scrolls by the least amount: a row above goes to the top edge, a row below to the bottom edge.
// Row 10 of height 22 ends at 242, so a viewport of 200 scrolled to 0 moves to 42.
void GridTableView::scrollRowToVisible(int row) {
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    const qint64 top = qint64(row) * m_rowHeight;
    const int v = verticalScrollBar()->value();
    if (top < v) {
        verticalScrollBar()->setValue(int(top));
    } else if (top + m_rowHeight > v + viewport()->height()) {
        verticalScrollBar()->setValue(int(top + m_rowHeight - viewport()->height()));
    }
}

void GridTableView::scrollColumnToVisible(int column) {
    if (column < 0 || column >= columnCount()) {
        return;
    }
    const int left = int(m_lefts[column]);
    const int right = int(std::ceil(m_lefts[column + 1]));
    const int h = horizontalScrollBar()->value();
    if (left < h) {
        horizontalScrollBar()->setValue(left);
    } else if (right > h + viewport()->width()) {
        // A column wider than the viewport is shown from its left edge: left 300, right 900 and a
        // viewport of 400 give min(300, 500) = 300.
        horizontalScrollBar()->setValue(std::min(left, right - viewport()->width()));
    }
}

QPoint GridTableView::scrollOrigin() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The bars clamp to their current ranges, so columns and row count must be set before an origin is
// restored.
void GridTableView::setScrollOrigin(QPoint origin) {
    horizontalScrollBar()->setValue(origin.x());
    verticalScrollBar()->setValue(origin.y());
}

void GridTableView::updateScrollBars() {
    const qint64 total = qint64(m_rowCount) * m_rowHeight;
    const int page = viewport()->height();
    // Paging moves one row less than the viewport's height, so a row of context stays in view.
    verticalScrollBar()->setPageStep(std::max(1, page - m_rowHeight));
    // 1000 rows of 22 in a viewport of 600 give a maximum of 21400, which puts the last row at the
    // bottom edge. The product is 64-bit and capped at INT_MAX, since the bar's range is in ints.
    verticalScrollBar()->setRange(0, int(std::clamp<qint64>(total - page, 0, INT_MAX)));
    horizontalScrollBar()->setPageStep(std::max(1, viewport()->width()));
    horizontalScrollBar()->setRange(
        0, std::max(0, int(std::ceil(contentWidth())) - viewport()->width()));
}

void GridTableView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    const QRect vr = viewport()->geometry();
    // The header is a child of the grid, not of the viewport, so it is placed by hand in the
    // margin and follows the viewport's width.
    m_header->setGeometry(vr.left(), vr.top() - headerHeight(), vr.width(), headerHeight());
    updateScrollBars();
}

// Qt calls this when a bar's value changes. The viewport is repainted at the new offset instead of
// shifting pixels. An open editor is a real widget and has to be moved to its cell; its position
// holds a data column, which tableColumnIndex turns into an index into m_columns.
void GridTableView::scrollContentsBy(int, int) {
    viewport()->update();
    m_header->update();
    if (m_coordinator && m_coordinator->editor()) {
        if (auto p = m_coordinator->editingPosition()) {
            if (auto t = m_coordinator->tableColumnIndex(p->column)) {
                m_coordinator->editor()->setGeometry(cellRect(p->row, *t));
            }
        }
    }
}

void GridTableView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    paintRows(p, e->rect());
}

void GridTableView::paintRows(QPainter& p, const QRect& clip) {
    const QPalette& pal = palette();
    p.fillRect(clip, pal.color(QPalette::Base));
    const auto rows = visibleRows();
    const auto cols = visibleColumns();
    if (!rows || !cols) {
        return;
    }
    // Without a native window to ask, a device ratio of 2 is assumed.
    const qreal pixel =
        1.0 /
        (window() && window()->windowHandle() ? window()->windowHandle()->devicePixelRatio() : 2.0);
    GridCoordinator* c = m_coordinator;
    const bool cellsMode = !c || c->mode() == GridCoordinator::SelectionMode::cells;
    const QColor alternate = pal.color(QPalette::AlternateBase);
    const QColor accent = Palette::accent(pal);
    const int xOffset = horizontalScrollBar()->value();
    // The rows-mode highlight ends with the last column rather than at the viewport's edge.
    const double right = std::min<double>(contentWidth() - xOffset, viewport()->width());
    GutterCellView gutter;
    if (c) {
        gutter.style = c->style();
    }
    GridDataSource* src = c ? c->source() : nullptr;
    // Taken once before the loop, as rowIndexes() builds a new set at each call.
    const GridIndexSet selectedInRowsMode =
        c && !cellsMode ? c->selection().rowIndexes() : GridIndexSet{};
    for (int row = rows->first; row <= rows->second; ++row) {
        // Column 0 exists here because visibleColumns() returned a value; cellRect is used for its
        // y alone.
        const QRect rowRect(0, cellRect(row, 0).top(), viewport()->width(), m_rowHeight);
        if (!rowRect.intersects(clip)) {
            continue;
        }
        const bool selected = m_selectedRows.contains(row);
        if (row % 2 == 1) {
            p.fillRect(rowRect, alternate);
        }
        if (selected) {
            // In cells mode a selected row gets a faint tint over its stripe; in rows mode a solid
            // accent covers the stripe.
            if (cellsMode) {
                p.fillRect(rowRect, Palette::withAlpha(accent, 0.06));
            } else {
                p.fillRect(QRectF(rowRect.left(), rowRect.top(), right, rowRect.height()), accent);
            }
        }
        if (!c || !src) {
            continue;
        }
        const GridCellState rowState = src->rowState(row);
        for (int col = cols->first; col <= cols->second; ++col) {
            const QRect r = cellRect(row, col);
            if (!r.intersects(clip)) {
                continue;
            }
            if (m_columns[col].identifier == GridCoordinator::rowNumberID) {
                // The table's row count is set separately from the source's, so a row drawn here
                // may already be gone from the source.
                if (row >= src->rowCount()) {
                    continue;
                }
                gutter.label = src->rowLabel(row);
                // The bold label follows the coordinator's selection, the emphasized colours the
                // table's own m_selectedRows.
                gutter.isRowSelected = !cellsMode && selectedInRowsMode.contains(row);
                gutter.emphasized = selected && !cellsMode;
                gutter.paint(p, r, pal, pixel);
                continue;
            }
            if (auto view = c->cellView(row, col, selected, rowState)) {
                view->paint(p, r, pal, pixel);
            }
        }
    }
}

// ------------------------------------------------------------------ events

void GridTableView::gutterPress(int row, Qt::KeyboardModifiers mods) {
    if (row < 0) {
        return;
    }
    GridIndexSet rows;
    // Shift spans from the anchor, which stays put so that further Shift clicks pivot on it:
    // anchor 3 and row 7 give [3, 8), then row 1 gives [1, 4).
    if ((mods & Qt::ShiftModifier) && m_gutterAnchorRow >= 0) {
        rows = GridIndexSet::range(std::min(row, m_gutterAnchorRow),
                                   std::max(row, m_gutterAnchorRow) + 1);
    } else if (mods & Qt::ControlModifier) {
        // Toggles one row in the current selection and makes it the anchor, even when the click
        // removed it.
        rows = m_selectedRows;
        if (rows.contains(row)) {
            rows.remove(row);
        } else {
            rows.insert(row);
        }
        m_gutterAnchorRow = row;
    } else {
        rows.insert(row);
        m_gutterAnchorRow = row;
    }
    selectRows(rows);
}

void GridTableView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(e);
        return;
    }
    const QPoint pos = e->position().toPoint();
    const int row = rowAt(pos.y());
    const int col = columnAt(pos.x());
    // The coordinator gets the first say, also when row or col is -1. True means it took the
    // press, and later moves then go to mouseDragged().
    if (m_coordinator && m_coordinator->mouseDown(row, col, e->modifiers(), 1)) {
        m_drag = Drag::cells;
        return;
    }
    setFocus(Qt::MouseFocusReason);
    if (row >= 0) {
        gutterPress(row, e->modifiers());
        m_drag = Drag::gutter;
    } else {
        selectRows({}); // a click below the last row
    }
}

void GridTableView::mouseMoveEvent(QMouseEvent* e) {
    if (!(e->buttons() & Qt::LeftButton) || m_drag == Drag::none) {
        return;
    }
    const QPoint pos = e->position().toPoint();
    // Drags outside the area autoscroll by a row or a column.
    if (pos.y() < 0) {
        // The bars move before the row is looked up, so a drag reaches the rows just scrolled into
        // view. Each mouse move scrolls one step.
        verticalScrollBar()->setValue(verticalScrollBar()->value() - m_rowHeight);
    } else if (pos.y() >= viewport()->height()) {
        verticalScrollBar()->setValue(verticalScrollBar()->value() + m_rowHeight);
    }
    if (pos.x() < 0) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() - 20);
    } else if (pos.x() >= viewport()->width()) {
        horizontalScrollBar()->setValue(horizontalScrollBar()->value() + 20);
    }
    int row = rowAt(pos.y());
    if (row < 0) {
        // Outside the rows the nearest one is used: row 0 above the content, the last row below
        // it. Below an empty grid this gives -1, which the gutter branch rejects.
        row = pos.y() + verticalScrollBar()->value() < 1 ? 0 : m_rowCount - 1;
    }
    if (m_drag == Drag::gutter) {
        if (m_gutterAnchorRow >= 0 && row >= 0) {
            selectRows(GridIndexSet::range(std::min(row, m_gutterAnchorRow),
                                           std::max(row, m_gutterAnchorRow) + 1));
        }
        return;
    }
    int col = columnAt(pos.x());
    if (col < 0) {
        col = pos.x() < 0 ? 0 : columnCount() - 1;
    }
    if (m_coordinator) {
        m_coordinator->mouseDragged(row, col);
    }
}

void GridTableView::mouseReleaseEvent(QMouseEvent* e) {
    m_drag = Drag::none;
    QAbstractScrollArea::mouseReleaseEvent(e);
}

// Qt sends this in place of the second press, so the click count of 2 is passed from here. m_drag
// is not set, so moves before the release do nothing.
void GridTableView::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !m_coordinator) {
        return;
    }
    const QPoint pos = e->position().toPoint();
    m_coordinator->mouseDown(rowAt(pos.y()), columnAt(pos.x()), e->modifiers(), 2);
}

bool GridTableView::canCopy() const {
    return m_coordinator && m_coordinator->canCopy();
}

bool GridTableView::canPaste() const {
    return m_coordinator && m_coordinator->canPaste();
}

void GridTableView::copy() {
    if (canCopy()) {
        m_coordinator->copySelection();
    }
}

void GridTableView::paste() {
    if (canPaste()) {
        m_coordinator->pasteClipboard();
    }
}

void GridTableView::selectAll() {
    if (m_coordinator) {
        selectAllRows();
    }
}

bool GridTableView::event(QEvent* e) {
    // Keep Tab inside the grid, and claim the edit shortcuts before window actions do.
    if (e->type() == QEvent::ShortcutOverride && m_coordinator) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Accepting the override makes Qt deliver the keys as an ordinary key press, which
        // keyPressEvent handles.
        if (k == QKeySequence::Copy || k == QKeySequence::Paste || k == QKeySequence::SelectAll) {
            e->accept();
            return true;
        }
    }
    // Handled here because QWidget::event() uses Tab to change focus before keyPressEvent sees it.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Ctrl+Tab goes on to the window, which selects the next tab with it.
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) &&
            !(k->modifiers() & Qt::ControlModifier)) {
            // Shift+Tab can arrive as Backtab or as Tab with Shift held.
            const bool back = k->key() == Qt::Key_Backtab || (k->modifiers() & Qt::ShiftModifier);
            // An unchanged anchor after the key press shows that Tab had nowhere to go. An open
            // editor is checked as well, so that focus is not pulled away from a cell being
            // edited.
            const auto before = m_coordinator ? m_coordinator->anchor() : std::nullopt;
            keyPressEvent(k);
            // Past the first or last column (or in a grid without cells) Tab leaves the grid
            // for the next pane, so the keyboard never gets stuck in it; the selection stays.
            if (m_coordinator && m_coordinator->anchor() == before &&
                !m_coordinator->editingPosition()) {
                focusNextPrevChild(!back);
            }
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

// The standard edit keys are matched first, then the coordinator's keyDown() is asked, and
// unclaimed keys reach the base class.
void GridTableView::keyPressEvent(QKeyEvent* e) {
    if (m_coordinator) {
        if (e == QKeySequence::Copy) {
            m_coordinator->copySelection();
            return;
        }
        if (e == QKeySequence::Paste) {
            m_coordinator->pasteClipboard();
            return;
        }
        if (e == QKeySequence::SelectAll) {
            selectAllRows();
            return;
        }
        if (m_coordinator->keyDown(e)) {
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(e);
}

void GridTableView::contextMenuEvent(QContextMenuEvent* e) {
    if (!m_coordinator) {
        return;
    }
    // A menu opened from the keyboard has no mouse position to resolve, so the coordinator gets -1
    // for both.
    const int row = e->reason() == QContextMenuEvent::Mouse ? rowAt(e->pos().y()) : -1;
    const int col = e->reason() == QContextMenuEvent::Mouse ? columnAt(e->pos().x()) : -1;
    if (QMenu* menu = m_coordinator->contextMenu(row, col)) {
        // popup() returns at once, so the menu deletes itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(e->globalPos());
    }
}

void GridTableView::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
}

void GridTableView::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

} // namespace velto
