#pragma once

// The saved queries of each connection: one JSON file per connection profile in the
// application folder ("saved-queries/<profile id>.json"), pretty-printed with sorted keys
// and ISO-8601 dates, written 0600 in the 0700 folder. Names are unique per connection,
// ignoring case. A file that cannot be read is set aside as "corrupt-<seconds>.json" beside
// it and reads as an empty list.
//
// The process keeps each profile's list once it has read or saved it, so a read right after
// a save sees the save. Saves change that list at once and write the file on a pool thread
// (platform/FileWriteQueue.h): the main thread never creates, renames or syncs the file, and
// a newer save's write replaces one still waiting. Writes still queued when the application
// object goes are written then. Main thread.

#include <QDateTime>
#include <QFuture>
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
/// The profile's saved queries in stored order; empty when there is no usable file. The
/// list kept in memory when there is one, else the file, read here and kept.
QList<Query> queries(const QUuid& profileID);
/// The list kept in memory, without touching the file; none until it was read or saved.
std::optional<QList<Query>> kept(const QUuid& profileID);
/// Reads the profile's file on a pool thread and keeps the list, unless one is kept already
/// or a save came meanwhile; then SavedQueryChanges::changed tells the lists that show it.
/// Returns at once; a read already under way is not started again.
void loadLater(const QUuid& profileID);
/// Makes the list the profile's at once, tells SavedQueryChanges, and queues the write of
/// the file. The future finishes once the file holds this list or a newer one, and fails
/// with AppFolderError when that write failed (the list stays in memory; the next save
/// writes it again).
QFuture<void> save(const QList<Query>& queries, const QUuid& profileID);
/// Returns once the profile's queued write is on disk (tests, and readers of the file).
void flush(const QUuid& profileID);
/// `name` when no query of the profile (other than `excluding`) has it ignoring case, else
/// the name followed by a space and the smallest free number from 2.
QString uniqueName(const QString& name, const QUuid& profileID,
                   const std::optional<QUuid>& excluding = std::nullopt);
/// The same over a given list.
QString uniqueName(const QString& name, const QList<Query>& queries,
                   const std::optional<QUuid>& excluding = std::nullopt);
/// Sets the SQL (and the name, made unique, when given) of the query with that id and its
/// update date to now, and saves the list; the save's future. None, saving nothing, when no
/// query of the profile has the id (deleted meanwhile).
std::optional<QFuture<void>> update(const QUuid& id, const QUuid& profileID, const QString& sql,
                                    const std::optional<QString>& name = std::nullopt);

} // namespace SavedQueries

} // namespace velto
