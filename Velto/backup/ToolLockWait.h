#pragma once

// What a client program's server session waits for while its job runs: pg_dump held behind
// another session's lock showed "Starting…" and a growing count of seconds, nothing more.
// Every two seconds it reads, on the session's meta connection, whether a server session of
// the program (its application name, this user and database, begun since the run started)
// waits for a lock, on what and behind whom, and hands the words to the job. Main thread.

#include "Velto/backup/ToolJob.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QTimer;

namespace velto {

class DatabaseSession;

class ToolLockWait : public QObject {
    Q_OBJECT
public:
    /// `applicationName`: the name the program's connection carries ("Velto backup").
    ToolLockWait(std::shared_ptr<DatabaseSession> session, QString applicationName,
                 QObject* parent = nullptr);

    /// Watches the run of `job` that has just started, until it ends.
    void watch(ToolJob* job);

    /// "Waiting for “orders”, locked by process 4242 (psql)": the relation (none: "Waiting
    /// for a lock held by …"), the first holder's process id and application name (empty:
    /// left out); `ownTransaction`: the holder is the window's own open transaction
    /// ("… locked by your open transaction").
    static QString waitText(const std::optional<QString>& relation,
                            const std::optional<qint64>& holder, const QString& holderName,
                            bool ownTransaction);
    /// The poll's period; two seconds unless a test shortens it.
    std::chrono::milliseconds period{2000};

private:
    static QCoro::Task<void> poll(QPointer<ToolLockWait> self, QPointer<ToolJob> job, int64_t run);
    void stopWatching();

    std::shared_ptr<DatabaseSession> m_session;
    QString m_applicationName;
    QPointer<ToolJob> m_job;
    QTimer* m_timer = nullptr;
    int64_t m_run = 0;              ///< raised by every watch; a poll of an older one is dropped
    bool m_polling = false;         ///< a read is on its way
    std::optional<QString> m_since; ///< the server's time the run began at, less a margin
};

} // namespace velto
