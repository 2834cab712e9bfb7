#pragma once

// Per-table values of one kind (grid column layouts, recent filters) kept as JSON files in
// one folder of the application-support folder: one file per connection profile, named by
// the profile id's upper-case text and ".json", holding an object from table key (the
// relation's quoted name) to value. Each profile's object is decoded once and cached;
// a change is written 0.6 s after the last one as a whole file, 0600 in the 0700
// application folder, pretty-printed with sorted keys. A missing or undecodable file counts
// as empty; an undecodable one is set aside as "unreadable-…" before the first write
// replaces it, never deleted. The writes and removals run on FileWriteQueue's threads, one
// after another per file; flush() waits for them.
// A QObject on the main thread.

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class BootTimer;

class PerTableStore : public QObject {
    Q_OBJECT
public:
    /// Sets within this long of each other cost one write, this long after the last.
    static constexpr std::chrono::milliseconds kWriteDelay{600};
    /// Answers whether a profile's values may go to disk (false for unsaved connections).
    using KeepsOnDisk = std::function<bool(const QUuid& profileID)>;

    /// A store over `directory` (made when first written).
    explicit PerTableStore(QString directory, QObject* parent = nullptr);
    ~PerTableStore() override;

    /// The shared layouts store: the folder "layouts" of the support folder; it writes what
    /// is pending when the application quits.
    static PerTableStore& layouts();

    const QString& directory() const { return m_directory; }
    /// The table's value, or none; reads the profile's file when not cached.
    std::optional<nlohmann::json> value(const QUuid& profileID, const QString& tableKey);
    /// Sets (or, with none, removes) the table's value, advances revision and schedules
    /// the profile's write. Reports no failure.
    void setValue(const QUuid& profileID, const QString& tableKey,
                  std::optional<nlohmann::json> value);
    /// Raised by every setValue.
    int64_t revision() const { return m_revision; }
    /// Writes every scheduled profile now, and returns once they are written.
    void flush();
    void setKeepsOnDisk(KeepsOnDisk keeps) { m_keepsOnDisk = std::move(keeps); }
    /// The profile's connection was deleted: its values, pending write and file go.
    void forget(const QUuid& profileID);

signals:
    void revisionChanged();

private:
    QString pathOf(const QUuid& profileID) const;
    nlohmann::json& entries(const QUuid& profileID);
    void write(const QUuid& profileID);

    QString m_directory;
    QHash<QUuid, nlohmann::json> m_cache;
    // Profiles whose file did not decode: set aside before writing. Shared with the writes
    // still queued, which may outlive the store.
    struct Unreadable {
        QMutex mutex;
        QSet<QUuid> profiles;
    };
    std::shared_ptr<Unreadable> m_unreadable;
    QSet<QUuid> m_notRegular; ///< profiles whose path holds a FIFO or device: never written
    QHash<QUuid, std::shared_ptr<BootTimer>> m_pendingWrites;
    KeepsOnDisk m_keepsOnDisk;
    int64_t m_revision = 0;
};

} // namespace velto
