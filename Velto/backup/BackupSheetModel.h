#pragma once

// The backup sheet's state and rules, apart from its view: what is backed up (the whole
// database, some schemas, or the tables of a request), the format and options (format and
// the two leave-out choices kept in the user defaults), and the sheet's one job, reused
// for every attempt. pg_dump writes beside the chosen file and replaces it only when it
// finished, so a failed or stopped backup never takes away a file the user had.

#include "Velto/backup/ToolJob.h"
#include "Velto/backup/ToolLockWait.h"
#include "VeltoCore/tools/BackupOptions.h"
#include "VeltoCore/tools/BackupRequest.h"

#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class UserDefaults;

class BackupSheetModel : public QObject {
    Q_OBJECT
public:
    BackupSheetModel(std::shared_ptr<DatabaseSession> session, QString selectedSchema,
                     BackupRequest request, UserDefaults& defaults, QObject* parent = nullptr);

    const BackupRequest& request() const { return m_request; }
    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    ToolJob* job() const { return m_job; }
    /// Tells the job what pg_dump's server session waits for while it runs.
    ToolLockWait* lockWait() const { return m_lockWait; }

    BackupOptions::Format format() const { return m_format; }
    void setFormat(BackupOptions::Format format);
    bool noOwner() const { return m_noOwner; }
    void setNoOwner(bool on);
    bool noPrivileges() const { return m_noPrivileges; }
    void setNoPrivileges(bool on);
    BackupOptions::Contents contents() const { return m_contents; }
    void setContents(BackupOptions::Contents contents);
    bool clean() const { return m_clean; }
    void setClean(bool on);
    bool onlySchemas() const { return m_onlySchemas; }
    void setOnlySchemas(bool on);
    const QSet<QString>& schemas() const { return m_schemas; }
    void setSchemaTicked(const QString& schema, bool on);
    std::optional<QString> destination() const { return m_destination; }
    /// The file whose size the status shows: pg_dump's temporary file while it runs.
    std::optional<QString> sizedFile() const;

    /// The table's name for one table, "3 tables" for more, else the database's name.
    QString subject() const;
    /// "Back Up " + subject.
    QString title() const;
    /// The profile's display name.
    QString connectionName() const;
    /// "schema.table, …" of the request.
    QString tablesText() const;
    /// The catalog's schemas without pg_catalog and information_schema, sorted.
    QStringList schemaChoices() const;
    /// When shown: the workspace's selected schema ticked, when it is offered.
    void preselectSchemas();
    BackupOptions options() const;
    /// subject, the UTC date of `now` and the format's extension: "orders 2024-03-01.dump";
    /// a "/" or ":" in a name becomes "-", so it names no folder.
    QString suggestedFileName(const QDateTime& now = QDateTime::currentDateTimeUtc()) const;
    bool canBackUp() const;
    /// Why Back Up can't run whatever the choices: a program missing; none otherwise.
    std::optional<QString> unavailableReason() const;
    /// Starts pg_dump into `path` (the save panel's answer). Without a connection to hand
    /// the program the job fails with the session's message.
    void startBackup(const QString& path);
    void stop();

signals:
    void changed();

private:
    std::shared_ptr<DatabaseSession> m_session;
    QString m_selectedSchema;
    BackupRequest m_request;
    UserDefaults& m_defaults;
    BackupOptions::Format m_format = BackupOptions::Format::custom;
    bool m_noOwner = false;
    bool m_noPrivileges = false;
    BackupOptions::Contents m_contents = BackupOptions::Contents::everything;
    bool m_clean = false;
    bool m_onlySchemas = false;
    QSet<QString> m_schemas;
    ToolJob* m_job = nullptr;
    ToolLockWait* m_lockWait = nullptr;
    std::optional<QString> m_destination;
    std::optional<QString> m_writing;
};

} // namespace velto
