#pragma once

// What the inspector panel reads and edits of the focused cell and its row, whatever tab
// shows it (a query tab, a table tab). Cells are (row, column) in the tab grid's terms: the
// displayed row and an index into columnNames(). A cell outside the grid is no error:
// writers change nothing and cellText() answers NULL. Main thread only; nothing here waits
// or throws.
//
// Not a QObject: conformers are the tabs' observable models themselves, and the panel
// follows their own change signals.

#include "VeltoUI/grid/GridChoice.h"
#include "VeltoUI/grid/GridPosition.h"

#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/changes/EditValue.h"
#include "VeltoCore/tablequery/RowLink.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class InspectorSource {
public:
    virtual ~InspectorSource() = default;

    /// 0. The tab's session (the engine and the live value check).
    virtual std::shared_ptr<DatabaseSession> session() const = 0;
    /// 1. The grid's focused cell while it lies inside the current rows and columns.
    virtual std::optional<GridPosition> focused() const = 0;
    /// 2. The grid's column names in display order.
    virtual QStringList columnNames() const = 0;
    /// 3. The catalog column behind a grid column; none out of range or for no table column.
    virtual std::optional<CatalogColumn> catalogColumn(int column) const = 0;
    /// 4. The cell as it now stands: a pending edit first; NULL outside the grid.
    virtual EditValue cellText(int row, int column) const = 0;
    /// 5. Whether the cell holds a pending value.
    virtual bool isEdited(int row, int column) const = 0;
    /// 6. Whether the inspector may change the cell (nullability is not looked at).
    virtual bool canEdit(int row, int column) const = 0;
    /// 7. Records the text as the cell's pending value.
    virtual void setText(int row, int column, const QString& text) = 0;
    /// 8. Sets every given cell to NULL as one change.
    virtual void setNull(const QList<GridPosition>& positions) = 0;
    /// 9. The value menu's choices; none when the cell takes free text.
    virtual std::optional<QList<GridChoice>> valueChoices(int row, int column) const = 0;
    /// 10. Sets the cell to the text, or to NULL for none.
    virtual void setValue(int row, int column, const std::optional<QString>& value) = 0;
    /// 11. What is wrong with the cell's current value; none when it is fine.
    virtual std::optional<QString> problem(int row, int column) const = 0;
    /// 12. The rows this cell's value points to through its foreign keys.
    virtual QList<RowLink> references(int row, int column) const = 0;
    /// 13. The rows of other tables whose foreign keys reference this row (loaded values).
    virtual QList<RowLink> referencedBy(int row, int column) const = 0;
    /// 14. The heading of the row part.
    virtual QString rowTitle(int row) const = 0;
    /// 15. Asks the grid to move its keyboard focus to the cell.
    virtual void focusCell(int row, int column) = 0;
};

} // namespace velto
