#pragma once

// The restore sheet's state and rules, apart from its view: the chosen backup file, what it
// holds and its summary, the restore options, the typed confirmation that a production
// connection asks for (TypedNameConfirmation), and a job that is replaced whenever a file is
// chosen. After a successful restore the session's catalog reloads.

#include "Velto/backup/ToolJob.h"
#include "Velto/backup/ToolLockWait.h"
#include "VeltoCore/tools/BackupFileKind.h"
#include "VeltoCore/tools/BackupOptions.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;

class RestoreSheetModel : public QObject {
    Q_OBJECT
public:
    explicit RestoreSheetModel(std::shared_ptr<DatabaseSession> session, QObject* parent = nullptr);

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    ToolJob* job() const { return m_job; }
    /// Tells the job what the program's server session waits for while it runs.
    ToolLockWait* lockWait() const { return m_lockWait; }
    const std::optional<QString>& file() const { return m_file; }
    BackupFileKind kind() const { return m_kind; }
    const std::optional<QString>& summary() const { return m_summary; }
    /// Why the last file chosen was refused (a FIFO, device or folder); none once a file is
    /// taken.
    const std::optional<QString>& fileError() const { return m_fileError; }
    /// What the summary says of a plain script: how psql runs it and what it refuses.
    static QString plainScriptSummary();
    const RestoreOptions& options() const { return m_options; }
    void setOptions(const RestoreOptions& options);
    const QString& confirmation() const { return m_confirmation; }
    void setConfirmation(const QString& text);

    /// The session's database, else the profile's.
    QString databaseName() const;
    /// "Restore into " + databaseName.
    QString title() const;
    QString connectionName() const;
    bool isReadOnly() const;
    /// Whether the typed confirmation is shown: a file, a production connection, an idle job.
    bool asksConfirmation() const;
    /// "This is a production database. Type “shop” to restore."
    QString confirmationText() const;
    /// "Stopped. Nothing was restored." in one transaction, else what stays.
    QString stoppedText() const;
    bool canRestore() const;
    /// Why Restore can't run whatever the choices: a program missing; none otherwise.
    std::optional<QString> unavailableReason() const;

    /// Takes a chosen file: its kind, summary (an archive's arrives later) and a fresh job.
    /// Returns at once whatever is at the path; what is no regular file is refused, and no
    /// file is chosen then.
    void select(const QString& path);
    /// Starts the restore. Without a connection to hand the programs the job fails with
    /// the session's message.
    void restore();
    void stop();

signals:
    void changed();
    void jobChanged();

private:
    static QCoro::Task<void> summarise(QPointer<RestoreSheetModel> model, QString path, int turn);

    std::shared_ptr<DatabaseSession> m_session;
    std::optional<QString> m_file;
    BackupFileKind m_kind = BackupFileKind::custom;
    std::optional<QString> m_summary;
    std::optional<QString> m_fileError;
    RestoreOptions m_options;
    QString m_confirmation;
    ToolJob* m_job = nullptr;
    ToolLockWait* m_lockWait = nullptr;
    int m_turn = 0; // drops a summary of a file chosen before the current one
};

} // namespace velto
