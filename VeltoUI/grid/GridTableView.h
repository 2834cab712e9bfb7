#pragma once

// The grid's table: a scroll area that paints only the rows and columns in view, straight
// from the source through its coordinator (no widget or object per row or cell), with a
// header of its own above. It keeps what a table keeps (columns with widths, row count,
// selected rows, scroll position) and hands every decision to its GridCoordinator; without
// one it is an inert table.

#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridIndexSet.h"

#include <QAbstractScrollArea>
#include <QPointer>

#include <optional>

namespace velto {

class GridCoordinator;
class GridHeaderView;

class GridTableView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Column {
        QString identifier;
        QString title;
        QString toolTip;
        double minWidth = 56;
        double maxWidth = 4000;
        double width = 56;
        bool userResizable = true;
        bool sortable = false;
        GridColumn column; ///< what the header shows (key marks, alignment)
    };

    explicit GridTableView(QWidget* parent = nullptr);
    ~GridTableView() override;

    void setGridCoordinator(GridCoordinator* coordinator);

    // The Edit menu's commands, as a text widget offers them.
    Q_INVOKABLE bool canCopy() const;
    Q_INVOKABLE bool canPaste() const;
public slots:
    void copy();
    void paste();
    void selectAll();

public:
    GridCoordinator* gridCoordinator() const { return m_coordinator; }
    GridHeaderView* header() const { return m_header; }

    // columns (display order)
    void setColumns(QList<Column> columns);
    const QList<Column>& tableColumns() const { return m_columns; }
    int columnCount() const { return int(m_columns.size()); }
    /// Width clamped to the column's bounds; reports no resize.
    void setColumnWidth(int column, double width);
    void setColumnBounds(int column, double minWidth, double maxWidth);
    /// A user drag of a divider (the header calls it; tests too).
    void userResizeColumn(int column, double width);
    /// A user drag of a header; the coordinator may refuse.
    bool userMoveColumn(int from, int to);
    void setHighlightedColumn(int column) { m_highlightedColumn = column; }
    int highlightedColumn() const { return m_highlightedColumn; }

    // rows
    void setRowHeight(int height);
    int rowHeight() const { return m_rowHeight; }
    void setRowCount(int rows); ///< reloads
    int rowCount() const { return m_rowCount; }
    void noteNumberOfRowsChanged(int rows);
    void reloadData();

    // row selection (tells the coordinator at once, as the platform's table does)
    const GridIndexSet& selectedRows() const { return m_selectedRows; }
    void selectRows(const GridIndexSet& rows);
    void selectAllRows();
    void deselectAll() { selectRows({}); }

    // geometry, in viewport coordinates
    int rowAt(int y) const;    ///< -1 outside the rows
    int columnAt(int x) const; ///< -1 outside the columns
    QRect cellRect(int row, int column) const;
    double columnLeft(int column) const;
    double contentWidth() const;
    int visibleRowCount() const;
    std::optional<std::pair<int, int>> visibleRows() const;    ///< [first, last]
    std::optional<std::pair<int, int>> visibleColumns() const; ///< [first, last]
    void scrollRowToVisible(int row);
    void scrollColumnToVisible(int column);
    QPoint scrollOrigin() const;
    void setScrollOrigin(QPoint origin);
    int headerHeight() const;

signals:
    // What screen readers are told (GridAccessible::watch passes them on): the rows or
    // columns changed, the focused cell moved to a data column, the selection changed, a
    // cell's editor opened (and has the focus).
    void readerTableChanged();
    void readerFocusMoved(int row, int dataColumn);
    void readerSelectionChanged();
    void readerEditingBegan(QWidget* editor);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool event(QEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class GridHeaderView;
    void updateScrollBars();
    void recomputeLefts();
    void paintRows(QPainter& p, const QRect& clip);
    void gutterPress(int row, Qt::KeyboardModifiers mods);

    QPointer<GridCoordinator> m_coordinator;
    GridHeaderView* m_header = nullptr;
    QList<Column> m_columns;
    std::vector<double> m_lefts; // left edge of each column, plus the total at the end
    int m_rowHeight = 22;
    int m_rowCount = 0;
    GridIndexSet m_selectedRows;
    int m_highlightedColumn = -1;
    enum class Drag { none, cells, gutter };
    Drag m_drag = Drag::none;
    int m_gutterAnchorRow = -1;
};

} // namespace velto
