#pragma once

// The application folder (~/.local/share/Velto) and the private way of writing into it:
// folders are created 0700 and files 0600, because the folder holds the user's
// connections, queries and history.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace velto {

/// A folder or file of the application folder that could not be made or written.
struct AppFolderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

namespace AppPaths {

/// The folder "Velto" in the user's data folder ($XDG_DATA_HOME, else ~/.local/share).
/// Not created here.
QString supportDirectory();

/// Creates the folder and every missing parent with mode 0700; an existing folder is kept
/// as it is. Throws AppFolderError.
void createPrivateDirectory(const QString& path);

/// Writes the whole file atomically (a temporary file replaces it in one step) with mode
/// 0600, after creating its folder with createPrivateDirectory. The old file stays as it was
/// when anything fails. Throws AppFolderError.
///
/// A file of the app's own is written at its own path. Any of them (the defaults, the
/// connections, saved queries, drafts, open tabs, trusted roots…) may be a symbolic link to
/// a regular file of this user, as dotfile setups make them: the link is kept and its
/// target replaced. A link to anything else (a device, a FIFO, a folder, another user's
/// file, or nothing) is set aside as "link-<name>" beside it, untouched, and a new file is
/// written in its place.
void writePrivateFile(const QString& path, const QByteArray& data);
/// As writePrivateFile, but the caller does not wait for the disk: the new file is in place
/// (and read back) when this returns, and a pool thread syncs it and its folder afterwards.
/// A sync took up to a tenth of a second on a busy disk, too long for the main thread; a
/// power cut before it may lose the new contents. For small files that are cheap to lose.
void writePrivateFileSyncingLater(const QString& path, const QByteArray& data);

/// Renames the entry at `path` (a link as the link itself) beside it as `prefix` + its
/// name, adding a time and a number until that name is free, so an earlier one is never
/// replaced. Returns the new path; throws AppFolderError when the rename fails.
QString setAside(const QString& path, const QString& prefix);

/// Creates a new file with mode 0600 holding data; never replaces anything. Returns false
/// when something already exists at the path. Throws AppFolderError on other failures,
/// after removing the partial file it made.
bool createPrivateFile(const QString& path, const QByteArray& data);

} // namespace AppPaths

} // namespace velto
