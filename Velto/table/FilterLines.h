#pragma once

// The layout of the filter bar's cells: a flat sequence of lines of `columns` cells each,
// then one cell of trailing controls, then (with hasMatch) one match cell. The cells of all
// lines share column widths; the flexible column takes the free width of a row, the
// narrowing column shrinks (not below `narrowest`) when space is short, the trailing
// controls sit at the right end of the first line when they fit there, and with `wraps`
// a line that still does not fit breaks into two rows, the second indented past the first
// column. A cell marks itself as a blank placeholder with setEmptyCell.
//
// Both passes (size hint / height for width, and setGeometry) run the same pure
// computation, placements(), over the cells' measurements; nothing is cached.

#include <QLayout>
#include <QList>
#include <QSizeF>

#include <functional>
#include <optional>

class QWidget;

namespace velto {

class FilterLines : public QLayout {
    Q_OBJECT
public:
    struct Parameters {
        int columns = 1;              ///< cells per line; at least 1
        int flexible = 0;             ///< the column that takes the free width; in 0..<columns
        qreal flexibleMinimum = 0;    ///< the flexible column's width in the natural width
        std::optional<int> narrowing; ///< the column that may shrink; none: no shrinking
        qreal narrowest = 0;   ///< the shrinking column goes no narrower (unless it is already)
        bool wraps = false;    ///< a line may break into two rows
        bool hasMatch = false; ///< the last cell is a match cell after the trailing controls
        qreal spacing = 8;     ///< between cells, and the base gap between rows
    };

    /// One cell's measurements: its width for no proposal, its height for a proposed width
    /// (none: its own width), and whether it is a blank placeholder.
    struct Cell {
        qreal idealWidth = 0;
        std::function<qreal(std::optional<qreal>)> height;
        bool empty = false;
    };

    enum class Anchor {
        leading, ///< x is the cell's left edge
        trailing ///< x is the cell's right edge
    };

    struct Placement {
        int index = 0;
        qreal x = 0;
        Anchor anchor = Anchor::leading;
        std::optional<qreal> width; ///< the width proposed to the cell; none: its own
        qreal middle = 0;           ///< the cell's vertical centre from the layout's top
        bool operator==(const Placement&) const = default;
    };

    struct Result {
        QList<Placement> placements; ///< in placing order
        QSizeF size;
    };

    /// Where every cell goes for a proposed width (none or infinite: the natural width).
    static Result placements(const Parameters& parameters, const QList<Cell>& cells,
                             std::optional<qreal> proposedWidth);

    explicit FilterLines(Parameters parameters, QWidget* parent = nullptr);
    ~FilterLines() override;

    const Parameters& parameters() const { return m_parameters; }
    void setParameters(Parameters parameters);

    /// The layout value of a cell: true for the blank cell in place of a value field.
    static void setEmptyCell(QWidget* widget, bool empty);
    static bool isEmptyCell(const QWidget* widget);

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    /// The items' measurements; hidden items count as empty zero-size cells.
    QList<Cell> measure() const;

    Parameters m_parameters;
    QList<QLayoutItem*> m_items;
};

} // namespace velto
