/*
 * Paints the column titles and turns mouse input into column changes, but holds no column data:
 * widths, order and titles are read from GridTableView, and the horizontal scroll offset is
 * subtracted from its content positions. A press chooses a drag state, moves turn it into a resize
 * or a reorder, and a release that is still a plain press goes to the coordinator as a click.
 * Resizes and reorders go through the table's userResizeColumn and userMoveColumn, which report
 * them to the coordinator. Without a coordinator the titles are still painted, with no sort marks
 * and no menu.
 */
#include "VeltoUI/grid/GridHeaderView.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/style/Palette.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QToolTip>

#include <cmath>

namespace velto {

namespace {

// Pixels to either side of a column edge that still grab it, inclusive: an edge at 100 is hit from
// 96 to 104.
constexpr int kDividerSlop = 4;
// Travel in pixels that turns a press into a column move. A click that slips by 5 still sorts.
constexpr int kMoveThreshold = 6;

// Small vector stand-ins for the system symbols (no symbol font on the desktop).
QSizeF chevronSize() {
    return QSizeF(9, 6);
}

// The outline is inset by 1 so that the round-capped stroke, 1.6 wide, stays inside r.
void drawChevron(QPainter& p, const QRectF& r, bool up, const QColor& color) {
    QPainterPath path;
    if (up) {
        path.moveTo(r.left() + 1, r.bottom() - 1);
        path.lineTo(r.center().x(), r.top() + 1);
        path.lineTo(r.right() - 1, r.bottom() - 1);
    } else {
        path.moveTo(r.left() + 1, r.top() + 1);
        path.lineTo(r.center().x(), r.bottom() - 1);
        path.lineTo(r.right() - 1, r.top() + 1);
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(path);
    p.restore();
}

// "key.fill" and "arrow.up.right", 9 points.
void drawKeyMark(QPainter& p, const QRectF& r, bool foreign, const QColor& color) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    if (!foreign) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        const qreal d = r.height() * 0.55;
        p.drawEllipse(QRectF(r.left(), r.center().y() - d / 2, d, d));
        p.fillRect(QRectF(r.left() + d * 0.8, r.center().y() - 1, r.width() - d * 0.8, 2), color);
        p.fillRect(QRectF(r.right() - 2.5, r.center().y(), 1.5, 2.5), color);
        p.setBrush(Qt::NoBrush);
    } else {
        p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.right() - 1, r.top() + 1));
        p.drawLine(QPointF(r.right() - 5, r.top() + 1), QPointF(r.right() - 1, r.top() + 1));
        p.drawLine(QPointF(r.right() - 1, r.top() + 1), QPointF(r.right() - 1, r.top() + 5));
    }
    p.restore();
}

} // namespace

GridHeaderView::GridHeaderView(GridTableView* table) : QWidget(table), m_table(table) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QFont GridHeaderView::titleFont() {
    // The desktop's small size: a point under the general font.
    QFont f = QGuiApplication::font();
    // A font sized in pixels reports a point size of -1; the floor of 9 covers that case too.
    f.setPointSizeF(std::max<qreal>(f.pointSizeF() - 1, 9));
    f.setWeight(QFont::DemiBold);
    return f;
}

// Draws into a transparent image just large enough for its content: 9 by 6 without a priority,
// otherwise the number, a gap of 2 and the chevron, in the taller of the two heights.
QImage GridHeaderView::sortIndicator(bool ascending, std::optional<int> priority,
                                     const QPalette& palette) {
    const QColor color = Palette::secondary(palette);
    const QSizeF symbol = chevronSize();
    QFont f = QGuiApplication::font();
    f.setPointSizeF(9);
    f.setWeight(QFont::DemiBold);
    const QFontMetricsF fm(f);
    const QString number = priority ? QString::number(*priority) : QString();
    const qreal textW = priority ? std::ceil(fm.horizontalAdvance(number)) : 0;
    const qreal textH = priority ? std::ceil(fm.height()) : 0;
    const QSize size(int(priority ? textW + 2 + symbol.width() : symbol.width()),
                     int(std::max(symbol.height(), textH)));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    if (priority) {
        p.setFont(f);
        p.setPen(color);
        p.drawText(QRectF(0, 0, textW, size.height()), Qt::AlignLeft | Qt::AlignVCenter, number);
    }
    drawChevron(p,
                QRectF(size.width() - symbol.width(), (size.height() - symbol.height()) / 2,
                       symbol.width(), symbol.height()),
                ascending, color);
    return image;
}

int GridHeaderView::columnAt(int x) const {
    return m_table->columnAt(x);
}

// Returns the column whose right edge is near x, so a drag changes the column left of the divider,
// or -1. The scan runs from the left and passes over columns the user can't resize; where two
// edges are in reach, the left one wins.
int GridHeaderView::dividerAt(int x) const {
    const int offset = m_table->horizontalScrollBar()->value();
    for (int i = 0; i < m_table->columnCount(); ++i) {
        const double edge = m_table->columnLeft(i + 1) - offset;
        if (std::abs(edge - x) <= kDividerSlop && m_table->tableColumns()[i].userResizable) {
            return i;
        }
    }
    return -1;
}

void GridHeaderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Window));
    const int offset = m_table->horizontalScrollBar()->value();
    const QFont font = titleFont();
    const QColor sep = Palette::separator(pal);
    GridCoordinator* c = m_table->gridCoordinator();
    for (int i = 0; i < m_table->columnCount(); ++i) {
        const auto& col = m_table->tableColumns()[i];
        const QRectF cell(m_table->columnLeft(i) - offset, 0, col.width, height());
        if (cell.right() < 0 || cell.left() > width()) {
            continue;
        }
        if (i == m_table->highlightedColumn()) {
            p.fillRect(cell, Palette::withAlpha(Palette::label(pal), 0.05));
        }
        p.fillRect(QRectF(cell.right() - 1, 4, 1, cell.height() - 8), sep);
        QRectF text = cell.adjusted(6, 0, -6, 0);
        const auto state = c ? c->sortState(i) : std::nullopt;
        if (state) {
            const QImage image = sortIndicator(state->ascending, state->priority, pal);
            // The 8 is 6 of padding at the right plus a gap of 2 before the title: the image ends
            // at cell.right() - 6 and the title stops 2 short of the image.
            const qreal reserve = image.width() + 8;
            p.drawImage(QPointF(cell.right() - reserve + 2,
                                std::round(cell.center().y() - image.height() / 2.0)),
                        image);
            text.setRight(std::max(text.left(), cell.right() - reserve));
        }
        if (col.column.isKey || col.column.isForeignKey) {
            // A column that is both kinds of key gets the key mark, not the arrow.
            drawKeyMark(p, QRectF(text.left(), cell.center().y() - 4.5, 9, 9), !col.column.isKey,
                        Palette::secondary(pal));
            text.setLeft(text.left() + 9 + QFontMetricsF(font).horizontalAdvance(u' '));
        }
        p.setFont(font);
        p.setPen(Palette::label(pal));
        // In a narrow column the key mark can push the left edge of the text past the right one,
        // hence the floor of 0 for the eliding width.
        const QString title = QFontMetricsF(font).elidedText(col.title, Qt::ElideRight,
                                                             std::max<qreal>(0, text.width()));
        p.drawText(text,
                   (col.column.alignment == GridColumn::Alignment::trailing ? Qt::AlignRight
                                                                            : Qt::AlignLeft) |
                       Qt::AlignVCenter | Qt::TextSingleLine,
                   title);
    }
    p.fillRect(QRectF(0, height() - 1, width(), 1), sep);
}

void GridHeaderView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        return;
    }
    const int x = int(e->position().x());
    m_pressX = x;
    // Kept from the press because the sort is decided on release, when Shift may already be up.
    m_pressMods = e->modifiers();
    // Dividers are tested before columns, since a point near a divider usually lies over a column
    // as well and would otherwise start a press.
    if (int d = dividerAt(x); d >= 0) {
        m_drag = Drag::resize;
        m_column = d;
        m_startWidth = m_table->tableColumns()[d].width;
        return;
    }
    m_column = columnAt(x);
    m_drag = m_column >= 0 ? Drag::press : Drag::none;
}

void GridHeaderView::mouseMoveEvent(QMouseEvent* e) {
    const int x = int(e->position().x());
    if (m_drag == Drag::none) {
        setCursor(dividerAt(x) >= 0 ? Qt::SplitHCursor : Qt::ArrowCursor);
        return;
    }
    if (m_drag == Drag::resize) {
        // Computed from the width at the press, not from the previous move, so clamping does not
        // build up an error: start width 100, pressed at 200, now at 230 gives 130.
        m_table->userResizeColumn(m_column, m_startWidth + (x - m_pressX));
        return;
    }
    if (m_drag == Drag::press && std::abs(x - m_pressX) >= kMoveThreshold) {
        m_drag = Drag::move;
    }
    if (m_drag == Drag::move) {
        const int target = columnAt(x);
        // After a successful move the dragged column sits at target, so m_column has to follow it.
        // A refused move leaves m_column as it was, and the next event may try again.
        if (target >= 0 && target != m_column && m_table->userMoveColumn(m_column, target)) {
            m_column = target;
        }
    }
}

void GridHeaderView::mouseReleaseEvent(QMouseEvent*) {
    // A press that became a move or a resize has another state by now and does not sort.
    if (m_drag == Drag::press && m_column >= 0) {
        const auto& col = m_table->tableColumns()[m_column];
        if (col.sortable && m_table->gridCoordinator()) {
            m_table->gridCoordinator()->headerClicked(col.identifier,
                                                      m_pressMods & Qt::ShiftModifier);
        }
    }
    m_drag = Drag::none;
    m_column = -1;
}

void GridHeaderView::contextMenuEvent(QContextMenuEvent* e) {
    GridCoordinator* c = m_table->gridCoordinator();
    if (!c) {
        return;
    }
    // The column is -1 when the click lies right of the last one. popup() returns at once, so the
    // menu has to free itself on close.
    QMenu* menu = c->headerMenu(columnAt(e->pos().x()));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(e->globalPos());
}

bool GridHeaderView::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const int col = columnAt(help->pos().x());
        if (col >= 0) {
            QToolTip::showText(help->globalPos(), m_table->tableColumns()[col].toolTip, this);
        } else {
            QToolTip::hideText();
        }
        // Returning true keeps the base class from handling the event with the widget's own tool
        // tip.
        return true;
    }
    return QWidget::event(e);
}

} // namespace velto
