#pragma once

// The callbacks through which a grid reports to its owner, all on the main thread. An
// absent callback turns its feature off (no editing, no paste, no menu); never an error.

#include "VeltoUI/grid/GridChoice.h"
#include "VeltoUI/grid/GridColumnLayout.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"
#include "VeltoUI/grid/GridSelection.h"
#include "VeltoUI/grid/GridSort.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace velto {

struct GridActions {
    /// The user changed the sort keys.
    std::function<void(const QList<GridSort>&)> sort;
    /// The focused cell changed (absent: none focused).
    std::function<void(std::optional<GridPosition>)> focus;
    /// The selected rows changed.
    std::function<void(const GridIndexSet&)> selection;
    /// A cell was activated (double click).
    std::function<void(GridPosition)> activate;
    /// Copy asked: the selected rows and the focused cell, if any.
    std::function<void(const GridIndexSet&, std::optional<GridPosition>)> copy;
    /// Delete these rows.
    std::function<void(const GridIndexSet&)> deleteRows;
    /// The context menu for a click on this cell and these rows. The grid takes the menu
    /// (a new, parentless QMenu), shows it and deletes it; nullptr: no menu.
    std::function<QMenu*(std::optional<GridPosition>, const GridIndexSet&)> menu;
    /// May this cell be edited, and with which starting text (absent: refused).
    std::function<std::optional<QString>(GridPosition)> beginEdit;
    /// Store the edited text in the cell.
    std::function<void(GridPosition, const QString&)> commitEdit;
    /// The cell's choice menu (absent: the cell has none).
    std::function<std::optional<QList<GridChoice>>(GridPosition)> choices;
    /// A choice was picked: its value (absent when the entry has none).
    std::function<void(GridPosition, const std::optional<QString>&)> choose;
    /// The selection (rows or block) changed.
    std::function<void(const GridSelection&)> selectionChanged;
    /// Copy this block: half-open row range, source column indexes in display order.
    std::function<void(GridIndexSet::Range, const QList<int>&)> copyCells;
    /// Paste rows of values from the position into these columns (absent text: NULL).
    std::function<void(GridPosition, const QList<int>&,
                       const QList<QList<std::optional<QString>>>&)>
        paste;
    /// The user moved, resized, hid or showed columns; store the layout.
    std::function<void(const GridColumnLayout&)> layoutChanged;
};

} // namespace velto
