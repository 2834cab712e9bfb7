/*
 * Works out where cells go in rows for a given width and applies the answer to the layout's items.
 * measure() turns the items into Cell values, index for index, and placements() hands these to a
 * Placer that serves a single run. That run settles the column widths first, then queues cells
 * with place() and closes each row with endRow(), which moves the running y down. The size queries
 * read only the resulting size, while setGeometry() turns the placements into item rectangles.
 * Placements name cells by index, so the item list must stay unchanged between measuring and
 * applying.
 */
#include "Velto/table/FilterLines.h"

#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace velto {

namespace {

const char* const kEmptyCellProperty = "veltoEmptyCell";

// A default-made Cell, such as measure() yields for a hidden item, has no height function. Calling
// an empty std::function would throw, so such a cell counts as 0 high.
qreal heightOf(const FilterLines::Cell& cell, std::optional<qreal> width) {
    return cell.height ? cell.height(width) : 0;
}

/// The computation of one pass, row by row.
class Placer {
public:
    // Only references are kept, so both arguments must outlive the run. m_y and m_result
    // accumulate, so each run needs a fresh Placer.
    Placer(const FilterLines::Parameters& p, const QList<FilterLines::Cell>& cells)
        : m_p(p), m_cells(cells) {}

    FilterLines::Result run(std::optional<qreal> proposed) {
        const int columns = std::max(1, m_p.columns);
        // Clamping keeps the column indexes below valid: with 3 columns, a flexible of 5 becomes
        // 2.
        const int flexible = std::clamp(m_p.flexible, 0, columns - 1);
        const int n = int(m_cells.size());
        // K is the index of the trailing controls and so also the number of cells before them.
        // With 10 cells, 4 columns and a match cell, K is 8, L is 2, the lines are cells 0 to 3
        // and 4 to 7, and the match cell is 9.
        const int K = n - 1 - (m_p.hasMatch ? 1 : 0);
        if (K < 0) {
            // Not even the trailing controls: nothing to place.
            const qreal width = proposed && std::isfinite(*proposed) ? *proposed : 0;
            return {{}, QSizeF(width, 0)};
        }
        const int L = K / columns;

        // Natural widths.
        const qreal controlsWidth = ideal(K);
        const qreal matchWidth = m_p.hasMatch ? ideal(K + 1) : 0;
        const qreal trailingWidth = std::max(controlsWidth, matchWidth);
        m_widths.assign(size_t(columns), 0);
        for (int k = 0; k < columns; ++k) {
            if (k == flexible) {
                // The flexible column's own contents are not measured, so a long value there
                // cannot push the line into shrinking or wrapping.
                m_widths[size_t(k)] = m_p.flexibleMinimum;
                continue;
            }
            for (int l = 0; l < L; ++l) {
                m_widths[size_t(k)] = std::max(m_widths[size_t(k)], ideal(l * columns + k));
            }
        }
        // Kept because shrink() changes m_widths in place and wrapped mode may need the unshrunk
        // width again.
        const std::vector<qreal> natural = m_widths;

        // Available width.
        const qreal naturalWidth = span(0, columns) + m_p.spacing + trailingWidth;
        const qreal F = proposed && std::isfinite(*proposed) ? *proposed : naturalWidth;

        // Trailing controls inline or below.
        const bool isInline = L >= (m_p.hasMatch ? 2 : 1) && naturalWidth <= F;
        const qreal linesWidth = isInline ? F - m_p.spacing - trailingWidth : F;

        // Shrinking.
        const bool narrows = m_p.narrowing && *m_p.narrowing >= 0 && *m_p.narrowing < columns;
        if (narrows) {
            // With widths 100 and 60 and spacing 8 the span is 168; for 150 available, the
            // overflow of 18 takes a narrowing first column to 82, if narrowest allows it.
            shrink(*m_p.narrowing, span(0, columns) - linesWidth);
        }

        if (m_p.wraps && span(0, columns) > linesWidth) {
            // Wrapped mode.
            if (narrows && *m_p.narrowing < flexible) {
                // The first row of a wrapped line holds only the columns before the flexible one,
                // so the width lost to the full line is given back and the column shrinks again
                // only as far as this shorter row requires.
                m_widths[size_t(*m_p.narrowing)] = natural[size_t(*m_p.narrowing)];
                shrink(*m_p.narrowing, span(0, flexible) - F);
            }
            for (int l = 0; l < L; ++l) {
                const int first = l * columns;
                if (!m_result.placements.isEmpty()) {
                    // The extra 4 sets separate lines further apart than the two rows of one line,
                    // which get plain spacing.
                    m_y += m_p.spacing + 4;
                }
                qreal x = 0;
                for (int k = 0; k < flexible; ++k) {
                    place(first + k, x, FilterLines::Anchor::leading, m_widths[size_t(k)]);
                    x += m_widths[size_t(k)] + m_p.spacing;
                }
                // A blank flexible cell needs no room, so the line stays on one row if the columns
                // on either side of it fit. With 100 before it, 30 after it and spacing 8, that
                // takes a width of 138.
                const bool oneRow =
                    m_cells[first + flexible].empty &&
                    F >= span(0, flexible) + m_p.spacing + span(flexible + 1, columns);
                if (oneRow) {
                    // The blank cell still gets a placement, at width 0, so that setGeometry()
                    // collapses it instead of leaving its old rectangle.
                    place(first + flexible, span(0, flexible), FilterLines::Anchor::leading, 0.0);
                    x = F - span(flexible + 1, columns);
                    for (int k = flexible + 1; k < columns; ++k) {
                        place(first + k, x, FilterLines::Anchor::leading, m_widths[size_t(k)]);
                        x += m_widths[size_t(k)] + m_p.spacing;
                    }
                    endRow();
                    continue;
                }
                endRow();
                m_y += m_p.spacing;
                x = m_widths[0] + m_p.spacing;
                for (int k = flexible; k < columns; ++k) {
                    qreal width = m_widths[size_t(k)];
                    if (k == flexible) {
                        // The flexible cell takes what the columns to its right and their gaps
                        // leave: with F 300, x 108, one column of 30 after it and spacing 8, it
                        // gets 154. At the floor of 0 the row can run past F.
                        width = std::max<qreal>(0, k == columns - 1 ? F - x
                                                                    : F - x - span(k + 1, columns) -
                                                                          m_p.spacing);
                    }
                    place(first + k, x, FilterLines::Anchor::leading, width);
                    x += width + m_p.spacing;
                }
                endRow();
            }
        } else {
            // Normal mode.
            for (int l = 0; l < L; ++l) {
                const int first = l * columns;
                if (!m_result.placements.isEmpty()) {
                    m_y += m_p.spacing;
                }
                qreal x = 0;
                for (int k = 0; k < columns; ++k) {
                    qreal width = m_widths[size_t(k)];
                    if (k == flexible) {
                        // Measured against linesWidth rather than F, so inline controls keep their
                        // strip at the right on every line, including lines that have none.
                        width = std::max<qreal>(0, k == columns - 1
                                                       ? linesWidth - x
                                                       : linesWidth - x - span(k + 1, columns) -
                                                             m_p.spacing);
                    }
                    place(first + k, x, FilterLines::Anchor::leading, width);
                    x += width + m_p.spacing;
                }
                if (isInline && l == 0) {
                    // No width is proposed, so the controls keep their ideal width and end at F.
                    place(K, F, FilterLines::Anchor::trailing, std::nullopt);
                }
                if (isInline && m_p.hasMatch && l == 1) {
                    place(K + 1, F, FilterLines::Anchor::trailing, std::nullopt);
                }
                endRow();
            }
        }

        // Trailing rows.
        if (!isInline) {
            // endRow() adds no gap of its own, so the gap goes in before a row, and only if
            // something is already placed. Without any lines the controls start at y 0.
            const auto gap = [this] {
                if (!m_result.placements.isEmpty()) {
                    m_y += m_p.spacing;
                }
            };
            // Both trailing cells share a row if they fit with a gap between them, the match cell
            // at the left and the controls at the right; otherwise the match cell gets the row
            // above.
            if (m_p.hasMatch && F >= controlsWidth + matchWidth + m_p.spacing) {
                gap();
                place(K + 1, 0, FilterLines::Anchor::leading, std::nullopt);
                place(K, F, FilterLines::Anchor::trailing, std::nullopt);
                endRow();
            } else if (m_p.hasMatch) {
                gap();
                place(K + 1, 0, FilterLines::Anchor::leading, std::nullopt);
                endRow();
                gap();
                place(K, F, FilterLines::Anchor::trailing, std::nullopt);
                endRow();
            } else {
                gap();
                place(K, F, FilterLines::Anchor::trailing, std::nullopt);
                endRow();
            }
        }
        m_result.size = QSizeF(F, m_y);
        return m_result;
    }

private:
    qreal ideal(int index) const { return m_cells[index].idealWidth; }

    /// span(a, b): the working widths of columns a..<b and the gaps between them.
    qreal span(int a, int b) const {
        qreal sum = 0;
        for (int k = a; k < b; ++k) {
            sum += m_widths[size_t(k)];
        }
        return sum + std::max(b - a - 1, 0) * m_p.spacing;
    }

    void shrink(int column, qreal overflow) {
        if (overflow <= 0) {
            return;
        }
        qreal& w = m_widths[size_t(column)];
        // The inner min stops a column already below narrowest from being widened. With narrowest
        // 80, a width of 120 and an overflow of 100 give 80, while a width of 60 stays 60.
        w = std::max(std::min(m_p.narrowest, w), w - overflow);
    }

    // The middle is left at 0 here, since the row's height is known only once its last cell is
    // queued; endRow() fills it in.
    void place(int index, qreal x, FilterLines::Anchor anchor, std::optional<qreal> width) {
        m_row.append(FilterLines::Placement{index, x, anchor, width, 0});
    }

    /// Centres the row's cells on its middle and moves below it.
    void endRow() {
        qreal height = 0;
        for (const FilterLines::Placement& p : m_row) {
            // Heights are asked for at the placed width, so the widths must be final before a row
            // is closed.
            height = std::max(height, heightOf(m_cells[p.index], p.width));
        }
        for (FilterLines::Placement& p : m_row) {
            p.middle = m_y + height / 2;
            m_result.placements.append(p);
        }
        m_row.clear();
        m_y += height;
    }

    const FilterLines::Parameters& m_p;
    const QList<FilterLines::Cell>& m_cells;
    // The flexible column's entry holds its minimum, not the width it is finally placed with.
    std::vector<qreal> m_widths;
    QList<FilterLines::Placement> m_row;
    FilterLines::Result m_result;
    qreal m_y = 0;
};

} // namespace

FilterLines::Result FilterLines::placements(const Parameters& parameters, const QList<Cell>& cells,
                                            std::optional<qreal> proposedWidth) {
    return Placer(parameters, cells).run(proposedWidth);
}

FilterLines::FilterLines(Parameters parameters, QWidget* parent)
    : QLayout(parent), m_parameters(parameters) {}

// The layout owns its items but not the widgets in them, so deleting an item leaves its widget
// alone. takeAt() returns null once the list is empty, which ends the loop.
FilterLines::~FilterLines() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FilterLines::setParameters(Parameters parameters) {
    m_parameters = parameters;
    invalidate();
}

// Stored as a dynamic property, which measure() reads afresh on each pass. The widget must not be
// null here, whereas isEmptyCell() accepts null for items that hold no widget.
void FilterLines::setEmptyCell(QWidget* widget, bool empty) {
    widget->setProperty(kEmptyCellProperty, empty);
}

bool FilterLines::isEmptyCell(const QWidget* widget) {
    return widget && widget->property(kEmptyCellProperty).toBool();
}

void FilterLines::addItem(QLayoutItem* item) {
    m_items.append(item);
    invalidate();
}

QLayoutItem* FilterLines::itemAt(int index) const {
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

// Ownership of the returned item passes to the caller.
QLayoutItem* FilterLines::takeAt(int index) {
    if (index < 0 || index >= m_items.size()) {
        return nullptr;
    }
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<FilterLines::Cell> FilterLines::measure() const {
    QList<Cell> cells;
    cells.reserve(m_items.size());
    for (QLayoutItem* item : m_items) {
        Cell cell;
        if (item->isEmpty()) {
            // A hidden item still takes its slot; skipping it would shift the later cells into the
            // wrong columns.
            cells.append(cell);
            continue;
        }
        cell.idealWidth = item->sizeHint().width();
        cell.empty = isEmptyCell(item->widget());
        // The function captures the raw item pointer, so the cells must not outlive the items.
        cell.height = [item](std::optional<qreal> width) -> qreal {
            if (width && item->hasHeightForWidth()) {
                return item->heightForWidth(int(std::lround(*width)));
            }
            return item->sizeHint().height();
        };
        cells.append(cell);
    }
    return cells;
}

QSize FilterLines::sizeHint() const {
    const QMargins m = contentsMargins();
    const QSizeF size = placements(m_parameters, measure(), std::nullopt).size;
    // Rounded up, so that a fractional size never yields a hint too small for the cells.
    return QSize(int(std::ceil(size.width())) + m.left() + m.right(),
                 int(std::ceil(size.height())) + m.top() + m.bottom());
}

QSize FilterLines::minimumSize() const {
    // Everything but the trailing controls can shrink to nothing; they keep their width.
    const QMargins m = contentsMargins();
    const QList<Cell> cells = measure();
    qreal width = 0;
    for (int i = std::max(0, int(cells.size()) - (m_parameters.hasMatch ? 2 : 1)); i < cells.size();
         ++i) {
        width = std::max(width, cells[i].idealWidth);
    }
    // The height belongs to this narrowest width, where lines may be wrapped.
    const QSizeF size = placements(m_parameters, cells, width).size;
    return QSize(int(std::ceil(width)) + m.left() + m.right(),
                 int(std::ceil(size.height())) + m.top() + m.bottom());
}

int FilterLines::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    const qreal inner = std::max(0, width - m.left() - m.right());
    return int(std::ceil(placements(m_parameters, measure(), inner).size.height())) + m.top() +
           m.bottom();
}

void FilterLines::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const QRect inner = rect.marginsRemoved(contentsMargins());
    const QList<Cell> cells = measure();
    const Result result = placements(m_parameters, cells, qreal(inner.width()));
    for (const Placement& p : result.placements) {
        QLayoutItem* item = m_items[p.index];
        const qreal width = p.width ? *p.width : cells[p.index].idealWidth;
        // Uses p.width, as endRow() did, and not the resolved width, so the height matches the one
        // the row was sized with.
        const qreal height = heightOf(cells[p.index], p.width);
        // A trailing x is the right edge: x 300 and width 80 give a left of 220.
        const qreal left = p.anchor == Anchor::leading ? p.x : p.x - width;
        item->setGeometry(QRect(inner.x() + int(std::lround(left)),
                                inner.y() + int(std::lround(p.middle - height / 2)),
                                int(std::lround(width)), int(std::lround(height))));
    }
}

} // namespace velto
