#pragma once

#include "VeltoCore/completion/CompletionItem.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>

namespace velto {

class BootTimer;

/// How often the user accepted each completion item, per connection profile, mirrored to
/// "completion-usage.json" in the application folder: one object from profile id (upper-case
/// UUID text) to an object from usage key ("kind|lower-cased label") to a count. Main thread.
///
/// Writes are batched: a counted acceptance (re)starts a 2-second delay on the boot clock and
/// one write follows the last of a burst. Counts still pending when the application quits (or
/// the store is destroyed) are written then, not lost. A missing, oversized or undecodable
/// file reads as no counts and is overwritten by the next write.
class CompletionUsage : public QObject {
    Q_OBJECT
public:
    /// A store over the file at `path` (read on first use) with the given write delay.
    explicit CompletionUsage(QString path,
                             std::chrono::milliseconds writeDelay = std::chrono::seconds(2),
                             QObject* parent = nullptr);
    ~CompletionUsage() override;

    /// The application's store over the file in AppPaths::supportDirectory(), made on first use.
    static CompletionUsage& shared();

    /// The item's usage key: kind name, "|", label lower-cased.
    static QString usageKey(const CompletionItem& item);
    /// A profile id as the file writes it.
    static QString profileKey(const QUuid& profileID);

    /// How often the item was accepted on the profile; 0 when never.
    int count(const CompletionItem& item, const QUuid& profileID);
    /// Counts one acceptance (keywords and snippets are not counted) and schedules the write.
    /// A profile that grows past 400 keys keeps its 300 most used.
    void record(const CompletionItem& item, const QUuid& profileID);
    /// Writes a pending change now; nothing when none is pending.
    void flush();
    /// True while a write waits for its delay.
    bool hasPendingWrite() const;

signals:
    /// After each write attempt of the file.
    void wrote();

private:
    void load();
    void persist();

    QString m_path;
    std::chrono::milliseconds m_writeDelay;
    QHash<QString, QHash<QString, int>> m_counts;
    bool m_loaded = false;
    std::unique_ptr<BootTimer> m_pendingWrite;
};

} // namespace velto
