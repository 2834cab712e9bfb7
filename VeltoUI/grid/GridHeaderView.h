#pragma once

// The grid's column header: titles with key marks and the grid's own sort indicator (a
// chevron, with the key's number when two or more keys sort), divider drags that resize,
// header drags that move columns, clicks that sort and the secondary-click menu.

#include "VeltoUI/grid/GridColumn.h"

#include <QImage>
#include <QWidget>

#include <optional>

namespace velto {

class GridTableView;

class GridHeaderView : public QWidget {
    Q_OBJECT
public:
    explicit GridHeaderView(GridTableView* table);

    /// The indicator image for a sort direction and optional priority (device ratio 1).
    static QImage sortIndicator(bool ascending, std::optional<int> priority,
                                const QPalette& palette);
    /// Header text font: the small system size, semibold.
    static QFont titleFont();

    int columnAt(int x) const;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool event(QEvent* e) override;

private:
    int dividerAt(int x) const;
    GridTableView* m_table;
    enum class Drag { none, resize, move, press };
    Drag m_drag = Drag::none;
    int m_column = -1;
    int m_pressX = 0;
    double m_startWidth = 0;
    Qt::KeyboardModifiers m_pressMods;
};

} // namespace velto
