#pragma once

// The model of one schema compare tab: what the window's database (this side) is compared
// with, the direction, the progress and result of the latest comparison, the included
// differences, and the files the tab reads and writes. Main thread only.
//
// Hazard: a comparison keeps the model alive until it has closed every connection and the
// session it opened, also after the tab closed. Each run carries a token: a stopped run that
// ends late writes nothing over a newer run.

#include "Velto/workspace/CompareTabModel.h"
#include "VeltoCore/schemadiff/DifferenceGroups.h"
#include "VeltoCore/schemadiff/SchemaSnapshot.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace velto {

class AppModel;
class DatabaseConnection;
class DatabaseSession;

class SchemaCompareModel : public QObject,
                           public CompareTabModel,
                           public std::enable_shared_from_this<SchemaCompareModel> {
    Q_OBJECT
public:
    /// What this side is compared with.
    struct Target {
        enum class Kind { database, connection, snapshot };
        Kind kind = Kind::database;
        QString database; ///< database: another database on this server
        QUuid connection; ///< connection: a saved connection profile
        QString file;     ///< snapshot: the path of a snapshot file

        static Target ofDatabase(QString name) { return {Kind::database, std::move(name), {}, {}}; }
        static Target ofConnection(QUuid id) { return {Kind::connection, {}, id, {}}; }
        static Target ofSnapshot(QString path) { return {Kind::snapshot, {}, {}, std::move(path)}; }
        /// Same case and equal payload.
        bool operator==(const Target& other) const;
    };

    /// Progress of the latest comparison.
    struct Phase {
        enum class Kind { idle, reading, compared, failed };
        Kind kind = Kind::idle;
        QString text; ///< reading: the progress text; failed: the message

        static Phase idle() { return {}; }
        static Phase reading(QString text) { return {Kind::reading, std::move(text)}; }
        static Phase compared() { return {Kind::compared, {}}; }
        static Phase failed(QString message) { return {Kind::failed, std::move(message)}; }
        bool operator==(const Phase&) const = default;
    };

    using Group = DifferenceGroup;

    /// Made only through create(): a run holds the model by its shared pointer.
    static std::shared_ptr<SchemaCompareModel> create(std::shared_ptr<DatabaseSession> session,
                                                      std::optional<QString> schema, AppModel* app);
    /// The workspace's factory.
    static CompareTabModelFactory factory();
    ~SchemaCompareModel() override;

    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    AppModel* app() const { return m_app; }

    // ---- Observable properties; an equal value notifies no one ----
    const std::optional<QString>& schema() const override { return m_schema; }
    void setSchema(std::optional<QString> schema) override;
    const std::optional<Target>& target() const { return m_target; }
    void setTarget(std::optional<Target> target);
    bool reversed() const { return m_reversed; }
    void setReversed(bool on);
    const Phase& phase() const { return m_phase; }
    const QList<SchemaDifference>& differences() const { return m_differences; }
    void setDifferences(QList<SchemaDifference> differences);
    const QSet<QString>& included() const { return m_included; }
    void setIncludedSet(QSet<QString> included);
    const std::optional<QString>& selection() const { return m_selection; }
    void setSelection(std::optional<QString> id);
    const QString& filter() const { return m_filter; }
    void setFilter(QString filter);
    const std::optional<SchemaSnapshot>& thisSnapshot() const { return m_thisSnapshot; }
    const std::optional<SchemaSnapshot>& otherSnapshot() const { return m_otherSnapshot; }
    const QString& otherName() const { return m_otherName; }
    bool showScript() const { return m_showScript; }
    void setShowScript(bool on);
    const std::optional<QString>& error() const { return m_error; }
    void setError(std::optional<QString> message);
    /// The file the last Save a Snapshot… or Save Migration… wrote, and the words that say
    /// so; none until one is saved, and again once a compare starts.
    struct SavedFile {
        QString path;
        QString text; ///< "Snapshot saved as “shop 2024-03-01.json” in ~/Documents"
        bool operator==(const SavedFile&) const = default;
    };
    const std::optional<SavedFile>& saved() const { return m_saved; }
    void setSaved(std::optional<SavedFile> saved);
    /// `what` ("Snapshot", "Migration") saved as the file's name, in its folder (the home
    /// folder written "~").
    static QString savedText(const QString& what, const QString& path);
    const QStringList& serverDatabases() const { return m_serverDatabases; }
    /// Why the last listing of the server's databases failed; none after a success.
    const std::optional<QString>& serverDatabasesError() const { return m_serverDatabasesError; }

    /// Installed by the workspace; not observable.
    void setOpenQuery(OpenQuery action) override { m_openQuery = std::move(action); }
    const OpenQuery& openQuery() const { return m_openQuery; }

    // ---- Reading ----
    /// The session catalog's schema names without pg_catalog, information_schema and pg_*.
    QStringList schemaChoices() const;
    /// A database's name, a connection's display name ("Connection" when it is gone), a
    /// snapshot file's name without its extension.
    QString targetName(const Target& target) const;
    /// This window's profile's display name.
    QString thisName() const;
    /// The sections of the list with the filter applied.
    QList<Group> groups() const;
    QList<SchemaDifference> includedDifferences() const;
    /// Adds (include) or removes the ids, as one change.
    void setIncluded(const QStringList& ids, bool include);
    int dataLossCount() const;

    // ---- Running ----
    /// Starts a comparison with the target; nothing without one or while reading.
    void compare();
    /// Cancels the running comparison, ending its connect to the other side at once; a
    /// reading phase becomes idle.
    void stop() override;
    /// True from compare() until the run has closed everything it opened.
    bool isRunning() const { return m_running > 0; }
    /// Fills serverDatabases; a failure keeps the list and is kept in serverDatabasesError.
    QCoro::Task<void> loadServerDatabases();

    // ---- Names, script and files ----
    /// The side the migration changes, and the side whose schema it copies.
    QString changedName() const;
    QString matchedName() const;
    /// The changed side's profile when it is a live database; none for a snapshot file.
    std::optional<QUuid> changedProfileID();
    /// The script of the included differences, with its two header lines.
    QString migrationScript() const;
    /// Opens the script in a query tab of the changed side. Runs nothing.
    void openMigration();
    /// A save panel, then the script as UTF-8; a failure sets error.
    void saveMigration();
    /// This side's snapshot (a fresh one when no comparison read it) through a save panel.
    QCoro::Task<void> saveSnapshot();
    /// An open panel; a chosen file becomes the target and is compared at once.
    void openSnapshot();

    /// "migrate-" + the changed name + ".sql", and the display name + UTC date + ".json",
    /// through FileNames::safeFileName.
    QString proposedMigrationName() const;
    QString proposedSnapshotName() const;

    /// The wall clock of the script header and the snapshot name; tests set it.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

signals:
    void schemaChanged();
    void targetChanged();
    void reversedChanged();
    void phaseChanged();
    void differencesChanged();
    void includedChanged();
    void selectionChanged();
    void filterChanged();
    void thisSnapshotChanged();
    void otherSnapshotChanged();
    void otherNameChanged();
    void showScriptChanged();
    void errorChanged();
    void savedChanged();
    void serverDatabasesChanged();
    /// A run ended and closed what it opened.
    void runEnded();

private:
    struct Run {
        quint64 token = 0;
        bool cancelled = false;
        /// The other side's session once made: a stop disconnects it at once, which ends a
        /// connect (and its SSH tunnel start) still under way.
        std::shared_ptr<DatabaseSession> otherSession;
    };
    /// Marks the run cancelled and disconnects its other session.
    static void cancelRun(const std::shared_ptr<Run>& run);
    struct Cancelled {};

    SchemaCompareModel(std::shared_ptr<DatabaseSession> session, AppModel* app);

    void setPhase(Phase phase);
    void setThisSnapshot(std::optional<SchemaSnapshot> snapshot);
    void setOtherSnapshot(std::optional<SchemaSnapshot> snapshot);
    void setOtherName(QString name);
    /// True while no newer run has started.
    bool isLatest(const Run& run) const { return run.token == m_runToken; }
    QDateTime now() const;

    static QCoro::Task<void> runComparison(std::shared_ptr<SchemaCompareModel> self,
                                           std::shared_ptr<Run> run, Target target,
                                           std::optional<QString> schema, QString otherName,
                                           bool reversed);
    struct OtherSide {
        std::shared_ptr<DatabaseSession> session;
        std::shared_ptr<DatabaseConnection> connection;
    };
    /// Opens the other side; the session is handed back in `made` (and the run) as soon as
    /// it exists, so a failure or a stop afterwards still finds it to disconnect.
    QCoro::Task<OtherSide> openOtherSide(Target target, QString otherName,
                                         std::shared_ptr<DatabaseSession>* made,
                                         std::shared_ptr<Run> run);
    void finish(const std::shared_ptr<Run>& run, SchemaSnapshot thisSide, SchemaSnapshot other,
                QString otherName, bool reversed);

    std::shared_ptr<DatabaseSession> m_session;
    AppModel* m_app = nullptr;
    std::optional<QString> m_schema;
    std::optional<Target> m_target;
    bool m_reversed = false;
    Phase m_phase;
    QList<SchemaDifference> m_differences;
    QSet<QString> m_included;
    std::optional<QString> m_selection;
    QString m_filter;
    std::optional<SchemaSnapshot> m_thisSnapshot;
    std::optional<SchemaSnapshot> m_otherSnapshot;
    QString m_otherName;
    bool m_showScript = false;
    std::optional<QString> m_error;
    std::optional<SavedFile> m_saved;
    std::shared_ptr<Run> m_task;
    OpenQuery m_openQuery;
    QStringList m_serverDatabases;
    std::optional<QString> m_serverDatabasesError;
    quint64 m_serverDatabasesLoad = 0; ///< the latest read of the list started
    quint64 m_runToken = 0;
    int m_running = 0;
    std::function<QDateTime()> m_now;
};

size_t qHash(const SchemaCompareModel::Target& target, size_t seed = 0);

} // namespace velto
