/*
 * Works out where dragged folders or connections land in the connection list, then carries out the
 * move. draggedFrom() reads the ids, resolve() combines them with the proposed row and child index
 * into a drop, and accept() applies that drop to the store. The store gets the `before` id of the
 * action, not the drop's index; an empty one names no neighbour. Rows are compared by pointer, so
 * the proposed row must come from the same `items`.
 */
#include "VeltoUI/connections/ConnectionDrop.h"

#include "VeltoUI/connections/ConnectionListContent.h"
#include "platform/Logging.h"

namespace velto {

namespace {

ConnectionListItemPtr connectionsHeader(const QList<ConnectionListItemPtr>& items) {
    for (const auto& row : items) {
        if (row->id() == QLatin1String(ConnectionListContent::connectionsHeaderID)) {
            return row;
        }
    }
    return nullptr;
}

bool isFolder(const ConnectionListItemPtr& row) {
    return std::holds_alternative<ConnectionListItem::Folder>(row->kind());
}

std::optional<ConnectionDrop> resolveFolder(const QUuid& dragged,
                                            const ConnectionListItemPtr& proposed, int childIndex,
                                            const QList<ConnectionListItemPtr>& items) {
    const ConnectionListItemPtr header = connectionsHeader(items);
    const QList<ConnectionListItemPtr>& level = header ? header->children() : items;
    QList<ConnectionListItemPtr> folders;
    for (const auto& row : level) {
        if (isFolder(row)) {
            folders.append(row);
        }
    }
    const int n = int(folders.size());
    auto positionOf = [&](const ConnectionListItem* row) -> int {
        for (int i = 0; i < n; ++i) {
            if (folders[i].get() == row) {
                return i;
            }
        }
        return -1;
    };
    // `t` is a position among the folders alone and starts at the end. A child index past the last
    // folder is cut to `n`; a drop on a folder takes that folder's position, and a drop on a row
    // inside a folder takes the position of the folder around it.
    int t = n;
    if (proposed && proposed == header && childIndex >= 0) {
        t = std::min(childIndex, n);
    } else if (proposed) {
        if (const int own = positionOf(proposed.get()); own >= 0) {
            t = own;
        } else {
            const auto owner = ConnectionListContent::parent(proposed.get(), items);
            const auto* row = std::get_if<ConnectionListItemPtr>(&owner);
            const int at = row ? positionOf(row->get()) : -1;
            t = at >= 0 ? at : n;
        }
    } else if (!header && childIndex >= 0) {
        t = std::min(childIndex, n);
    }
    std::optional<QUuid> before;
    // The dragged folder can't be its own successor, so it is passed over: with folders A, B, C,
    // dragging B to 1 finds C, and the order stays the same.
    for (int i = t; i < n; ++i) {
        const QUuid id = folders[i]->folder()->id;
        if (id != dragged) {
            before = id;
            break;
        }
    }
    return ConnectionDrop{header, t, ConnectionDrop::MoveFolder{dragged, before}};
}

std::optional<ConnectionDrop>
resolveConnections(const QList<QUuid>& ids, const ConnectionListItemPtr& proposed, int childIndex,
                   const QList<ConnectionListItemPtr>& items, bool canReorder) {
    if (ids.isEmpty()) {
        return std::nullopt;
    }
    ConnectionListItemPtr target;
    int index = childIndex;
    if (proposed && proposed->profile()) {
        const ConnectionListContent::Parent owner =
            ConnectionListContent::parent(proposed.get(), items);
        const QList<ConnectionListItemPtr>* siblings = nullptr;
        if (const auto* row = std::get_if<ConnectionListItemPtr>(&owner)) {
            target = *row;
            siblings = &target->children();
        } else if (std::holds_alternative<ConnectionListContent::TopLevel>(owner)) {
            siblings = &items;
        }
        // For a connection row the proposed child index is replaced by the row's own position
        // among its siblings, so the dragged connections land ahead of it. It stays -1 when no
        // siblings are found.
        index = -1;
        if (siblings) {
            for (qsizetype i = 0; i < siblings->size(); ++i) {
                if ((*siblings)[i] == proposed) {
                    index = int(i);
                    break;
                }
            }
        }
    } else if (proposed) {
        target = proposed;
    }
    const ConnectionListItemPtr header = connectionsHeader(items);
    if (!target && header) {
        // With the header present, connections go into a section rather than the top level. A gap
        // below the first row means the connections section, any other drop the first row.
        // items.first() exists, because the header was found in `items`.
        if (index > 0) {
            target = header;
        } else {
            target = items.first();
        }
        index = -1;
    }
    ConnectionStore::Place place = ConnectionStore::Unfiled{};
    const QList<ConnectionListItemPtr>& children = target ? target->children() : items;
    if (target && target->id() == QLatin1String(ConnectionListContent::favoritesHeaderID)) {
        place = ConnectionStore::Favorites{};
    } else if (target && target->folder()) {
        place = ConnectionStore::Folder{target->folder()->id};
    } else if (index >= 0) {
        // Unfiled connections are listed after the folders: never between them.
        int folderRows = 0;
        for (const auto& row : children) {
            folderRows += isFolder(row) ? 1 : 0;
        }
        index = std::max(index, folderRows);
    }
    // Clearing the index also leaves `before` empty: the connections still change place but get no
    // chosen position there.
    if (!canReorder) {
        index = -1;
    }
    std::optional<QUuid> before;
    if (index >= 0) {
        // Rows being moved can't mark the position: dragging a and b to index 0 of a, b, c gives
        // c. Rows without a profile are passed over too, and an index at or past the end finds
        // nothing.
        for (qsizetype i = std::min<qsizetype>(index, children.size()); i < children.size(); ++i) {
            if (const auto profile = children[i]->profile();
                profile && !ids.contains(profile->id)) {
                before = profile->id;
                break;
            }
        }
    }
    return ConnectionDrop{target, index, ConnectionDrop::MoveConnections{ids, place, before}};
}

} // namespace

std::optional<ConnectionDrop> ConnectionDrop::resolve(const Dragged& dragged,
                                                      const ConnectionListItemPtr& proposedItem,
                                                      int proposedChildIndex,
                                                      const QList<ConnectionListItemPtr>& items,
                                                      bool canReorder) {
    if (const auto* folder = std::get_if<Folder>(&dragged)) {
        return resolveFolder(folder->id, proposedItem, proposedChildIndex, items);
    }
    return resolveConnections(std::get<Connections>(dragged).ids, proposedItem, proposedChildIndex,
                              items, canReorder);
}

std::optional<ConnectionDrop::Dragged>
ConnectionDrop::draggedFrom(const QStringList& folderIDs, const QStringList& connectionIDs) {
    // The first readable folder id wins, and the connection ids are then ignored.
    // QUuid::fromString() gives a null id for text it can't parse, so such entries are skipped.
    for (const QString& text : folderIDs) {
        const QUuid id = QUuid::fromString(text);
        if (!id.isNull()) {
            return Folder{id};
        }
    }
    QList<QUuid> ids;
    for (const QString& text : connectionIDs) {
        const QUuid id = QUuid::fromString(text);
        if (!id.isNull()) {
            ids.append(id);
        }
    }
    if (ids.isEmpty()) {
        return std::nullopt;
    }
    return Connections{ids};
}

void ConnectionDrop::accept(const ConnectionDrop& drop, ConnectionStore& store) {
    // Store failures are not shown: the list keeps reflecting the store.
    try {
        if (const auto* folder = std::get_if<MoveFolder>(&drop.action)) {
            store.moveFolder(folder->id, folder->before);
            return;
        }
        const auto& move = std::get<MoveConnections>(drop.action);
        store.move(move.ids, move.place, move.before);
        // Comes after the move, so a folder is not expanded when move() throws.
        if (const auto* folder = std::get_if<ConnectionStore::Folder>(&move.place)) {
            store.setFolderExpanded(folder->id, true);
        }
    } catch (const std::exception& error) {
        qCWarning(Logging::category("Welcome")) << "Couldn't move:" << error.what();
    }
}

} // namespace velto
