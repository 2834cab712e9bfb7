#pragma once

#include "VeltoUI/connections/ConnectionListItem.h"
#include "VeltoUI/connections/ConnectionSort.h"

#include <variant>

namespace velto {

class ConnectionStore;

/// Builds the rows of the connection outline from the store: favourites and connections
/// headers (only when there is a favourite to show), folders with their connections, then the
/// connections in no folder; filtered by the search text and ordered by the sort.
namespace ConnectionListContent {

inline constexpr const char* favoritesHeaderID = "header:favorites";
inline constexpr const char* connectionsHeaderID = "header:connections";

/// The root rows. The search is used as typed (not trimmed); it matches display names and
/// subtitles of connections and names of folders, case-insensitively.
QList<ConnectionListItemPtr> build(const ConnectionStore& store, const QString& search,
                                   ConnectionSort sort);

/// Connection rows of the profiles in the sort's order (stable: ties keep the given order).
QList<ConnectionListItemPtr> connectionItems(const QList<ConnectionProfile>& profiles,
                                             ConnectionSort sort);

/// Where a row sits: not found, at the top level, or under a parent row.
struct NotFound {};
struct TopLevel {};
using Parent = std::variant<NotFound, TopLevel, ConnectionListItemPtr>;
/// Depth first, each row before its children, rows compared by identity.
Parent parent(const ConnectionListItem* item, const QList<ConnectionListItemPtr>& items);

} // namespace ConnectionListContent

} // namespace velto
