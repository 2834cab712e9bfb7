#pragma once

// The saved queries of each connection: one JSON file per connection profile in the
// application folder ("saved-queries/<profile id>.json"), pretty-printed with sorted keys
// and ISO-8601 dates, written 0600 in the 0700 folder. Names are unique per connection,
// ignoring case. A file that cannot be read is set aside as "corrupt-<seconds>.json" beside
// it and reads as an empty list. Main thread; every operation is synchronous.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

namespace SavedQueries {

/// One saved query of a connection.
struct Query {
    QUuid id;
    QString name;
    QString sql;
    QDateTime createdAt;
    QDateTime updatedAt;
    bool operator==(const Query&) const = default;
};

/// The file of a profile's saved queries; nothing is checked or created.
QString fileURL(const QUuid& profileID);
/// The profile's saved queries in stored order; empty when there is no usable file.
QList<Query> queries(const QUuid& profileID);
/// Replaces the profile's file with the list. Throws AppFolderError when it cannot write.
void save(const QList<Query>& queries, const QUuid& profileID);
/// `name` when no query of the profile (other than `excluding`) has it ignoring case, else
/// the name followed by a space and the smallest free number from 2.
QString uniqueName(const QString& name, const QUuid& profileID,
                   const std::optional<QUuid>& excluding = std::nullopt);
/// The same over a given list.
QString uniqueName(const QString& name, const QList<Query>& queries,
                   const std::optional<QUuid>& excluding = std::nullopt);
/// Sets the SQL (and the name, made unique, when given) of the query with that id and its
/// update date to now, and writes the list. False, writing nothing, when no query of the
/// profile has the id (deleted meanwhile). Throws AppFolderError when it cannot write.
bool update(const QUuid& id, const QUuid& profileID, const QString& sql,
            const std::optional<QString>& name = std::nullopt);

} // namespace SavedQueries

} // namespace velto
