#pragma once

#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoUI/connections/ConnectionListItem.h"

#include <QUuid>

#include <optional>
#include <variant>

namespace velto {

/// Where a drag of connections or a folder lands in the connection outline, and the store
/// change that accepting it makes.
struct ConnectionDrop {
    /// Drag types: one item per row, holding the row's id as UUID text.
    static constexpr const char* connectionType = "com.dunfeltix.velto.connection";
    static constexpr const char* folderType = "com.dunfeltix.velto.connection-folder";

    struct Connections {
        QList<QUuid> ids;
        bool operator==(const Connections&) const = default;
    };
    struct Folder {
        QUuid id;
        bool operator==(const Folder&) const = default;
    };
    using Dragged = std::variant<Connections, Folder>;

    struct MoveConnections {
        QList<QUuid> ids;
        ConnectionStore::Place place;
        std::optional<QUuid> before;
        bool operator==(const MoveConnections&) const = default;
    };
    struct MoveFolder {
        QUuid id;
        std::optional<QUuid> before;
        bool operator==(const MoveFolder&) const = default;
    };
    using Action = std::variant<MoveConnections, MoveFolder>;

    ConnectionListItemPtr item; ///< the row the drop goes into; none: the top level
    int index = -1;             ///< child position of the indicator; -1: onto `item`
    Action action;

    /// Rows compare by identity.
    bool operator==(const ConnectionDrop& other) const {
        return item.get() == other.item.get() && index == other.index && action == other.action;
    }

    /// The drop for the outline's proposal (parent row, child index; -1: onto the row), over
    /// the root rows shown. `canReorder` is true only under the manual sort with no search.
    /// None only for a drag of no connections.
    static std::optional<ConnectionDrop>
    resolve(const Dragged& dragged, const ConnectionListItemPtr& proposedItem,
            int proposedChildIndex, const QList<ConnectionListItemPtr>& items, bool canReorder);

    /// Reads dragged content back from the ids of a drag: the first folder alone when any,
    /// else every connection in order; texts that are no UUID are skipped. None when empty.
    static std::optional<Dragged> draggedFrom(const QStringList& folderIDs,
                                              const QStringList& connectionIDs);

    /// Makes the store change of an accepted drop.
    static void accept(const ConnectionDrop& drop, ConnectionStore& store);
};

} // namespace velto
