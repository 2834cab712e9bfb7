#pragma once

// The grid every tabular screen embeds. DataGridView is the value an owner builds anew on
// each render; DataGridHost is the widget that is created once with the first value and
// given each later one through updateView(), keeping one GridCoordinator for its life.
//
// Hazards: the source is held by identity and read only on the main thread. A source
// destroyed while shown is never read again (its lifetime token), but its grid shows no
// rows until the owner hands it a new one.

#include "VeltoUI/grid/GridActions.h"
#include "VeltoUI/grid/GridChangedRows.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridFocusRequest.h"
#include "VeltoUI/grid/GridSort.h"
#include "VeltoUI/grid/GridStyle.h"

#include <QMargins>
#include <QWidget>

#include <optional>

namespace velto {

class GridCoordinator;
class GridTableView;

struct DataGridView {
    GridDataSource* source = nullptr; ///< compared by identity
    qint64 contentToken = 0;          ///< changes whenever rows or cell contents change
    qint64 columnsToken = 0;          ///< changes whenever the column list changes
    QList<GridSort> sort;
    GridStyle style;
    GridActions actions;
    std::optional<GridFocusRequest> requestedFocus;
    QMargins contentInsets;
    /// Optional: with it the automatic widths read only these rows again after a change to
    /// contentToken; absent, or since another token, every measured row is read again.
    std::optional<GridChangedRows> changedRows;
    /// Optional: changes whenever the grid is handed other rows (another page, another order,
    /// rows read again); a change of contentToken under the same value is the user's edit of
    /// the rows shown, after which the columns keep their widths. A column that widened to an
    /// edited value moved the next double-click at the same place into its neighbour. Zero:
    /// every change of content may widen the columns.
    qint64 rowsToken = 0;
};

class DataGridHost : public QWidget {
    Q_OBJECT
public:
    explicit DataGridHost(const DataGridView& first, QWidget* parent = nullptr);
    ~DataGridHost() override;

    /// Each later render: applies changed insets, then the coordinator's update pass. (Not
    /// QWidget::update, which repaints.)
    void updateView(const DataGridView& value);

    GridCoordinator& coordinator() { return *m_coordinator; }
    GridTableView& table() { return *m_table; }

private:
    GridCoordinator* m_coordinator;
    GridTableView* m_table;
    QMargins m_insets;
};

} // namespace velto
