#pragma once

// What a backup that never finished leaves, and how the next launch finds it. pg_dump
// writes into a partial file beside the chosen one, named ".<name>.velto-partial-XXXXXX",
// which replaces the chosen file only once the dump has finished. While it runs, a record
// in the records folder (one small JSON file per backup) names that partial file: a crash
// or a kill leaves both, and the next launch's sweep removes the partial file and the
// record, and says which backups didn't finish. Every call may block on the disk: never on
// the main thread. Any thread.

#include <QString>
#include <QStringList>

#include <optional>

namespace velto::UnfinishedBackups {

/// Where the records go (the support folder's "unfinished-backups"); none keeps no record,
/// so a dump that is killed leaves its partial file for good (tests of other things).
void setFolder(std::optional<QString> folder);
std::optional<QString> folder();

/// Whether `fileName` names a partial file of a backup to `destinationName` (both file
/// names, no folder).
bool isPartialName(const QString& fileName, const QString& destinationName);

/// A partial file made for one backup, and its record (none without a records folder).
struct Reservation {
    QString partial;
    std::optional<QString> record;
};

/// Makes the partial file beside `destination` (new, 0600) and then its record. Throws
/// PGError (internal, "Couldn’t write in “folder”: …") when the partial file can't be made;
/// a record that can't be written is skipped (the backup still runs).
Reservation reserve(const QString& destination);
/// The dump has ended, whatever its outcome (its partial file renamed or removed): the
/// record goes.
void release(const Reservation& reservation);

/// At launch: for every record, its partial file when it is still there (a regular file,
/// not a link, whose name is the destination's partial name) is removed, then the record.
/// Gives the chosen files of those backups, oldest first, each once; records that can't be
/// read are removed. Later calls find nothing more, so it is said once.
QStringList sweep();

} // namespace velto::UnfinishedBackups
