/*
 * Turns the store's connections and folders into the tree of immutable rows that the outline
 * shows, and finds a row's parent in that tree. For each place in the store, build() takes the
 * profiles, filters them by the search text and hands them to connectionItems(), which sorts a
 * copy and wraps each profile in a row. Nothing is kept between calls, so a change in the store
 * shows only after another build. The sort's text conversions and the row accessors at the top
 * serve the callers of this code.
 */
#include "VeltoUI/connections/ConnectionListContent.h"

#include "VeltoCore/connections/ConnectionStore.h"

#include "platform/FileBrowserOrder.h"

#include <algorithm>

namespace velto {

std::optional<ConnectionProfile> ConnectionListItem::profile() const {
    if (const auto* c = std::get_if<Connection>(&m_kind)) {
        return c->profile;
    }
    return std::nullopt;
}

std::optional<ConnectionFolder> ConnectionListItem::folder() const {
    if (const auto* f = std::get_if<Folder>(&m_kind)) {
        return f->folder;
    }
    return std::nullopt;
}

// Inverse of rawValue(), found by comparing against each case's text. The match is exact: "name"
// gives the name sort, while "Name" or an empty text gives none, and the caller picks the
// fallback.
std::optional<ConnectionSort> ConnectionSort::fromRawValue(const QString& raw) {
    for (ConnectionSort sort : allCases()) {
        if (sort.rawValue() == raw) {
            return sort;
        }
    }
    return std::nullopt;
}

QString ConnectionSort::rawValue() const {
    switch (case_) {
    case manual:
        return QStringLiteral("manual");
    case name:
        return QStringLiteral("name");
    case recent:
        return QStringLiteral("recent");
    }
    return QStringLiteral("manual");
}

QString ConnectionSort::title() const {
    switch (case_) {
    case manual:
        return QStringLiteral("Manual");
    case name:
        return QStringLiteral("Name");
    case recent:
        return QStringLiteral("Last Connected");
    }
    return QStringLiteral("Manual");
}

namespace ConnectionListContent {

namespace {

// Row ids join a kind prefix and this upper-case form without braces, so a folder and a connection
// can't share a row id even if their UUIDs were equal.
QString canonical(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

bool contains(const QString& text, const QString& search) {
    // Case-insensitive under the locale's case folding; accents and marks count.
    return text.contains(search, Qt::CaseInsensitive);
}

bool matches(const ConnectionProfile& profile, const QString& search) {
    return contains(profile.displayName(), search) || contains(profile.subtitle(), search);
}

// Takes its list by value, so removing entries leaves the caller's list as it was. An empty search
// keeps every profile.
QList<ConnectionProfile> filtered(QList<ConnectionProfile> profiles, const QString& search) {
    if (!search.isEmpty()) {
        profiles.removeIf([&](const ConnectionProfile& p) { return !matches(p, search); });
    }
    return profiles;
}

} // namespace

QList<ConnectionListItemPtr> connectionItems(const QList<ConnectionProfile>& profiles,
                                             ConnectionSort sort) {
    QList<ConnectionProfile> ordered = profiles;
    // The manual sort has no branch: the profiles stay in the order they were given, which is what
    // lets a position in the list stand for a position in the store.
    if (sort == ConnectionSort::name) {
        const QCollator collator = fileBrowserCollator();
        std::stable_sort(ordered.begin(), ordered.end(),
                         [&](const ConnectionProfile& a, const ConnectionProfile& b) {
                             return collator.compare(a.displayName(), b.displayName()) < 0;
                         });
    } else if (sort == ConnectionSort::recent) {
        std::stable_sort(ordered.begin(), ordered.end(),
                         [](const ConnectionProfile& a, const ConnectionProfile& b) {
                             // Never connected counts as the earliest date: last.
                             if (!a.lastConnectedAt || !b.lastConnectedAt) {
                                 // With one date missing, the dated profile goes first; with both
                                 // missing this is false in either direction, so the two tie and
                                 // the stable sort keeps their given order.
                                 return a.lastConnectedAt.has_value() &&
                                        !b.lastConnectedAt.has_value();
                             }
                             return *a.lastConnectedAt > *b.lastConnectedAt;
                         });
    }
    QList<ConnectionListItemPtr> rows;
    rows.reserve(ordered.size());
    for (const ConnectionProfile& p : ordered) {
        rows.append(std::make_shared<const ConnectionListItem>(
            QStringLiteral("connection:") + canonical(p.id), ConnectionListItem::Connection{p},
            p.displayName(), QList<ConnectionListItemPtr>{}));
    }
    return rows;
}

QList<ConnectionListItemPtr> build(const ConnectionStore& store, const QString& search,
                                   ConnectionSort sort) {
    const bool searching = !search.isEmpty();
    const QList<ConnectionListItemPtr> favorites = connectionItems(
        filtered(store.profilesInPlace(ConnectionStore::Favorites{}), search), sort);

    QList<ConnectionListItemPtr> connections;
    for (const ConnectionFolder& folder : store.folders()) {
        QList<ConnectionProfile> kept = store.profilesInPlace(ConnectionStore::Folder{folder.id});
        // A folder whose own name matches keeps all its connections. Searching "prod", a folder
        // "Production" with three connections shows all three, whatever they are called; a folder
        // "Home" shows just its matching ones and is left out when it has none. Without a search,
        // empty folders stay.
        if (searching && !contains(folder.name, search)) {
            kept = filtered(kept, search);
            if (kept.isEmpty()) {
                continue;
            }
        }
        connections.append(std::make_shared<const ConnectionListItem>(
            QStringLiteral("folder:") + canonical(folder.id), ConnectionListItem::Folder{folder},
            folder.name, connectionItems(kept, sort)));
    }
    connections +=
        connectionItems(filtered(store.profilesInPlace(ConnectionStore::Unfiled{}), search), sort);

    // Without a favourite to show, folders and loose connections are the root rows themselves. A
    // search that hides the last favourite therefore also moves them up one level.
    if (favorites.isEmpty()) {
        return connections;
    }
    return {
        std::make_shared<const ConnectionListItem>(QString::fromLatin1(favoritesHeaderID),
                                                   ConnectionListItem::Header{},
                                                   QStringLiteral("Favorites"), favorites),
        std::make_shared<const ConnectionListItem>(QString::fromLatin1(connectionsHeaderID),
                                                   ConnectionListItem::Header{},
                                                   QStringLiteral("Connections"), connections),
    };
}

Parent parent(const ConnectionListItem* item, const QList<ConnectionListItemPtr>& items) {
    // An explicit stack keeps deep trees off the call stack; rows are visited in order.
    struct Frame {
        const QList<ConnectionListItemPtr>* rows;
        qsizetype next;
        ConnectionListItemPtr owner;
    };
    QList<Frame> stack{{&items, 0, nullptr}};
    while (!stack.isEmpty()) {
        Frame& top = stack.last();
        if (top.next >= top.rows->size()) {
            stack.removeLast();
            continue;
        }
        // The position advances before any descent, so this frame resumes at the next sibling once
        // the children are done. The row is a reference into the caller's tree, not into the
        // stack, so it stays valid when the append below moves the frames; `top` does not and must
        // not be used after it.
        const ConnectionListItemPtr& row = (*top.rows)[top.next++];
        if (row.get() == item) {
            if (top.owner) {
                return top.owner;
            }
            return TopLevel{};
        }
        if (!row->children().isEmpty()) {
            stack.append({&row->children(), 0, row});
        }
    }
    return NotFound{};
}

} // namespace ConnectionListContent

} // namespace velto
