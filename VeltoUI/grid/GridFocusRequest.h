#pragma once

// An owner's request that the grid move keyboard focus to a cell (and select a block).
// Every request carries a new id: two requests for one cell are two requests, and the grid
// handles each id once.

#include "VeltoUI/grid/GridPosition.h"

#include <QUuid>

#include <optional>

namespace velto {

struct GridFocusRequest {
    GridPosition position;              ///< focus and scroll here
    std::optional<GridPosition> extent; ///< opposite corner of a block to select, if any
    QUuid id;
    bool edits = false; ///< the cell opens its editor once focused (a new row's name)

    static GridFocusRequest make(GridPosition position,
                                 std::optional<GridPosition> extent = std::nullopt) {
        return GridFocusRequest{position, extent, QUuid::createUuid()};
    }
    /// Focuses the cell and starts editing it, so typing goes into the cell.
    static GridFocusRequest editing(GridPosition position) {
        return GridFocusRequest{position, std::nullopt, QUuid::createUuid(), true};
    }

    bool operator==(const GridFocusRequest&) const = default;
};

} // namespace velto
