#pragma once

// The unsaved state of the table tabs of every connection profile: each entry is one
// tab's browse state and pending row edits (a ChangeDraft), so a tab that opens the table
// again after a quit or a crash finds its edits. Entries live in memory and are mirrored
// to one compact JSON array per profile, "edits/<PROFILE-ID>.json" in the application
// folder, written 0600 (inside the 0700 folder: the file holds the user's row values) a
// second after the last save, and at once by flush.
//
// Hazards: a file that does not decode, or cannot be read, is moved aside as
// "<PROFILE-ID>.unreadable-<seconds>.json" and the profile starts empty; when it cannot be
// moved, the profile is never written, so no entry of it is lost to an overwrite. A FIFO
// or device at the path is neither read, moved nor replaced. No operation reports an
// error. Main thread only.

#include "VeltoCore/changes/ChangeDraft.h"
#include "VeltoCore/tablequery/ColumnFilter.h"
#include "VeltoCore/tablequery/SortKey.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class BootTimer;

class EditDrafts : public QObject {
    Q_OBJECT
public:
    /// One table tab's draft.
    struct Entry {
        QUuid id;
        QString schema;
        QString table;
        QDateTime savedAt; ///< UTC, whole seconds in the file
        QList<ColumnFilter> filters;
        bool matchAll = true;
        std::optional<QString> rawWhere;
        QList<SortKey> sort;
        int64_t offset = 0;
        ChangeDraft draft;

        bool operator==(const Entry&) const = default;
    };

    /// A burst of saves writes a profile's file once, this long after the last.
    static constexpr std::chrono::seconds kWriteDelay{1};
    /// Entries older than this when a file is read are dropped.
    static constexpr std::chrono::seconds kMaxAge{7'776'000};

    /// Answers whether a profile's drafts may go to disk (false for connections that are
    /// not saved, and databases derived from them).
    using KeepsOnDisk = std::function<bool(const QUuid& key)>;

    /// A store over `directory` (made when first written); every profile is kept on disk
    /// until setKeepsOnDisk says otherwise.
    explicit EditDrafts(QString directory, QObject* parent = nullptr);
    ~EditDrafts() override;

    /// The application's store: the folder "edits" of the application folder.
    static EditDrafts& shared();

    const QString& directory() const { return m_directory; }
    void setKeepsOnDisk(KeepsOnDisk keeps) { m_keepsOnDisk = std::move(keeps); }
    /// The drafts file of a profile.
    QString fileURL(const QUuid& key) const;

    /// The profile's entries by id; its file is read on the first request of this run.
    QHash<QUuid, Entry> entries(const QUuid& key);
    /// Holds the entry's id, stores it (replacing one with the same id) and schedules the
    /// profile's write.
    void save(const Entry& entry, const QUuid& key);
    /// Releases the id; removes its entry and schedules a write only when there was one.
    void remove(const QUuid& id, const QUuid& key);
    /// The newest unheld entry of exactly that schema and table, now held; it stays stored.
    std::optional<Entry> take(const QUuid& key, const QString& schema, const QString& table);
    /// Entries an open tab owns now.
    const QSet<QUuid>& held() const { return m_held; }
    /// The tab no longer owns the id (its entry stays).
    void release(const QUuid& id) { m_held.remove(id); }
    /// Restarts the profile's wait of kWriteDelay, after which its file is written.
    void scheduleWrite(const QUuid& key);
    bool hasPendingWrite(const QUuid& key) const { return m_pendingWrites.contains(key); }
    /// Writes every profile with a pending write now.
    void flush();
    /// Writes (or, with no entries, deletes) the profile's file from memory now.
    void write(const QUuid& key);
    /// The profile's connection was deleted: its entries, pending write and file go.
    void forget(const QUuid& key);

    /// The file's text: a compact array ordered by savedAt, oldest first.
    static QByteArray encode(QList<Entry> entries);
    /// Throws (a std::exception) for anything but an array of complete entries.
    static QList<Entry> decode(const QByteArray& bytes);

private:
    QHash<QUuid, Entry>& cached(const QUuid& key);

    QString m_directory;
    QHash<QUuid, QHash<QUuid, Entry>> m_cache;
    QSet<QUuid> m_held;
    QHash<QUuid, std::shared_ptr<BootTimer>> m_pendingWrites;
    /// Profiles whose file could not be read or set aside: never written in this run.
    QSet<QUuid> m_blocked;
    KeepsOnDisk m_keepsOnDisk;
};

} // namespace velto
