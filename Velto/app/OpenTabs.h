#pragma once

// The tabs of the open workspace windows, kept per connection profile for the next launch:
// "tabs/<PROFILE-ID>.json" in the application folder, holding per window id the window's
// tabs, its selected tab and the time of its last write. Main thread only, but for
// readStored(); files are encoded and written on a writer thread (FileWriteQueue.h), and
// the store keeps the last map of each profile, so a save needs no read. No operation
// reports a failure (they are logged).
//
// Hazard: restoring takes the entries of earlier windows, but they stay in the file until a
// window of this run has written its own entry for the profile, so a crash during restore
// loses nothing; they are dropped by that write.

#include "Velto/app/TabTransfer.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace velto {

class OpenTabs {
public:
    /// The saved state of one window.
    struct Window {
        QList<TabTransfer> tabs; ///< left to right
        std::optional<QUuid> selectedTabID;
        QDateTime updatedAt; ///< written in whole seconds, UTC
    };
    /// One profile's file: window id → window.
    using File = QMap<QUuid, Window>;

    /// Files in the folder (created 0700 on the first write).
    explicit OpenTabs(QString folder);
    /// Waits for the writes still queued.
    ~OpenTabs();
    OpenTabs(const OpenTabs&) = delete;
    OpenTabs& operator=(const OpenTabs&) = delete;
    /// The one store of the process, on "tabs" in the application folder.
    static OpenTabs& shared();

    /// "<folder>/<PROFILE-ID>.json". Pure.
    QString fileURL(const QUuid& profileID) const;

    /// The profile's entries as on disk; a missing, unreadable or undecodable file is an
    /// empty map (and an undecodable one is left where it is).
    File read(const QUuid& profileID) const;
    /// The map last saved or taken in this run; read() when there is none yet.
    File current(const QUuid& profileID) const;

    /// Writes the whole map atomically, compact JSON, 0600. Entries taken by take() are
    /// dropped from it once the map holds an entry of another window. A file on disk that
    /// cannot be decoded is set aside as "unreadable-<name>" first, never overwritten.
    void save(File file, const QUuid& profileID);
    /// save() with the encoding and writing left to a writer thread: returns at once, and a
    /// later save of the profile supersedes this one if it has not begun.
    void saveLater(File file, const QUuid& profileID);
    /// Returns once the profile's queued write is on disk.
    void flush(const QUuid& profileID) const;

    /// The saved windows of the profile not yet taken in this run, oldest updatedAt first.
    /// The file itself is not changed (see the hazard above); an undecodable file is set
    /// aside and restores nothing.
    QList<Window> take(const QUuid& profileID);
    /// The profile's file as take() finds it; absent when there is nothing to restore (an
    /// undecodable file is set aside here). Any thread, so a start can read off the main
    /// thread and take on it.
    /// `setAsideAs`, when given, gets the name the undecodable file now has.
    std::optional<File> readStored(const QUuid& profileID, QString* setAsideAs = nullptr) const;
    /// take() of what readStored() found.
    QList<Window> take(const QUuid& profileID, std::optional<File> stored);

    /// Compact JSON: {"windows": {"<WINDOW-ID>": {"tabs": […], "selectedTabID": …,
    /// "updatedAt": "2024-01-31T13:05:09Z"}}}.
    static QByteArray encode(const File& file);
    /// Absent when the bytes are not such a document (a window without "tabs" or
    /// "updatedAt", a tab record that does not decode, …).
    static std::optional<File> decode(const QByteArray& bytes);

private:
    enum class Load { missing, unreadable, undecodable, ok };
    Load load(const QUuid& profileID, File& out) const;
    /// The file's new name; empty when it could not be moved.
    QString setAside(const QString& path) const;
    // On the writer thread.
    void write(const QString& path, const File& file) const;

    QString m_folder;
    // Per profile: the map last saved or taken, what the file holds once writes are done.
    mutable QHash<QUuid, File> m_kept;
    // Per profile: the window ids handed out by take() that are still in the file.
    QHash<QUuid, QSet<QUuid>> m_taken;
};

} // namespace velto
