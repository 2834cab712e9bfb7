/*
 * Keeps the choices for one restore and turns them into a ToolJob run. select() settles the file
 * and its kind and swaps in a fresh job; restore() copies the choices into the operation it gives
 * that job, then has the lock watcher follow it. Setters, the job and the session all end in
 * changed(), after which a view asks the const methods again. canRestore() is the gate for
 * callers: restore() itself stops only for a missing file or connection.
 */
#include "Velto/backup/RestoreSheetModel.h"

#include "VeltoCore/connections/TypedNameConfirmation.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tools/ArchiveSummary.h"
#include "VeltoCore/tools/PGTools.h"
#include "platform/LocalFile.h"

#include <QCoreApplication>

namespace velto {

// The lock watcher finds the program's server session by the application name given here, so the
// program has to connect under the same name or its waits go unseen. Both helpers are children of
// the model and die with it.
RestoreSheetModel::RestoreSheetModel(std::shared_ptr<DatabaseSession> session, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_job(new ToolJob(this)),
      m_lockWait(new ToolLockWait(m_session, QStringLiteral("Velto restore"), this)) {
    connect(m_job, &ToolJob::stateChanged, this, &RestoreSheetModel::changed);
    // Neither signal alters a member here, but canRestore() and databaseName() read the session
    // directly, so their answers may have changed.
    connect(m_session.get(), &DatabaseSession::isReadOnlyChanged, this,
            &RestoreSheetModel::changed);
    connect(m_session.get(), &DatabaseSession::stateChanged, this, &RestoreSheetModel::changed);
}

void RestoreSheetModel::setOptions(const RestoreOptions& options) {
    m_options = options;
    emit changed();
}

void RestoreSheetModel::setConfirmation(const QString& text) {
    m_confirmation = text;
    emit changed();
}

QString RestoreSheetModel::databaseName() const {
    if (const auto& info = m_session->info()) {
        return info->database;
    }
    return m_session->profile().database;
}

QString RestoreSheetModel::title() const {
    return QStringLiteral("Restore into ") + databaseName();
}

QString RestoreSheetModel::connectionName() const {
    return m_session->profile().displayName();
}

bool RestoreSheetModel::isReadOnly() const {
    return m_session->isReadOnly();
}

bool RestoreSheetModel::asksConfirmation() const {
    // The prompt goes away once a run starts, and returns with the idle job that select() creates.
    return !isReadOnly() && m_file &&
           TypedNameConfirmation(m_session->profile().environment).isAsked() &&
           m_job->state().kind == ToolJob::State::Kind::idle;
}

QString RestoreSheetModel::confirmationText() const {
    return TypedNameConfirmation(m_session->profile().environment)
        .prompt(databaseName(), QStringLiteral("database"), QStringLiteral("restore"));
}

QString RestoreSheetModel::stoppedText() const {
    // Interrupting a single transaction makes the server roll all of it back; without one, each
    // statement already committed stays.
    return m_options.singleTransaction
               ? QStringLiteral("Stopped. Nothing was restored.")
               : QStringLiteral(
                     "Stopped. Anything dropped or restored before then stays as it is.");
}

bool RestoreSheetModel::canRestore() const {
    // Only a running job blocks another run: after a finish, a failure or a stop the same file can
    // be restored again.
    if (!m_file || m_job->isRunning() || isReadOnly() || !PGTools::isAvailable()) {
        return false;
    }
    return TypedNameConfirmation(m_session->profile().environment)
        .accepts(m_confirmation, databaseName());
}

std::optional<QString> RestoreSheetModel::unavailableReason() const {
    return PGTools::missingToolMessage(PGTool::restore);
}

QString RestoreSheetModel::plainScriptSummary() {
    // psql runs the script restricted: a backslash command could run a program here.
    return QStringLiteral("A SQL script: psql runs it, stopping at the first error. Its own "
                          "commands (\\connect, \\!, \\i …) are refused.");
}

void RestoreSheetModel::select(const QString& path) {
    // Without blocking, and only a regular file: a FIFO chosen here held the window in open().
    const LocalFile::Read head = LocalFile::head(path, BackupFileKinds::kHeadBytes);
    if (head.outcome == LocalFile::Outcome::notRegular) {
        // No file is left chosen, so canRestore() is false and restore() returns at once; the kind
        // goes back to its initial value.
        m_file.reset();
        m_kind = BackupFileKind::custom;
        m_summary.reset();
        m_fileError = LocalFile::failureMessage(path, head.outcome, head.error);
    } else {
        // An unreadable file is taken as a script, and the restore says what is wrong.
        m_file = path;
        m_kind = BackupFileKinds::fromHead(head.bytes);
        m_fileError.reset();
        if (m_kind == BackupFileKind::plain) {
            m_summary = plainScriptSummary();
        } else {
            m_summary.reset();
        }
    }
    // Disconnected first, so that the old run's later state changes don't emit changed() for the
    // newly chosen file. Deletion is deferred, so views still holding the old pointer can let go
    // of it on jobChanged().
    m_job->disconnect(this);
    m_job->deleteLater(); // a run of the old job ends on its own; its lines are dropped
    m_job = new ToolJob(this);
    connect(m_job, &ToolJob::stateChanged, this, &RestoreSheetModel::changed);
    // Numbers the choice. If file A got turn 1 and file B turn 2, A's late summary finds m_turn at
    // 2 and is dropped.
    const int turn = ++m_turn;
    // Sent before changed(), so a view can move to the new job before it reads the state again.
    emit jobChanged();
    emit changed();
    if (m_file && m_kind != BackupFileKind::plain) {
        summarise(QPointer<RestoreSheetModel>(this), path, turn);
    }
}

// Static, with its arguments by value: the coroutine can outlive both the model and the caller's
// path while it is suspended.
QCoro::Task<void> RestoreSheetModel::summarise(QPointer<RestoreSheetModel> model, QString path,
                                               int turn) {
    const std::optional<QString> summary = co_await ArchiveSummary::archiveSummary(path);
    if (model && model->m_turn == turn) {
        model->m_summary = summary;
        emit model->changed();
    }
}

void RestoreSheetModel::restore() {
    if (!m_file) {
        return;
    }
    const std::optional<PGToolConnection> connection = m_session->toolConnection("restore");
    if (!connection) {
        const auto& error = m_session->state().error;
        m_job->fail(error ? error->message : QStringLiteral("Not connected"));
        return;
    }
    // The run works on copies, so a file or option chosen while it is on doesn't reach into it. A
    // server version of 0 means the session has no info.
    const QString file = *m_file;
    const BackupFileKind kind = m_kind;
    const RestoreOptions options = m_options;
    const int64_t version = m_session->info() ? m_session->info()->serverVersion : 0;
    // The finish callback holds the session weakly, so a long run doesn't keep it alive just to
    // reload its catalog.
    std::weak_ptr<DatabaseSession> weak = m_session;
    m_job->start(
        [file, kind, options, connection = *connection, version](ToolJob::LineHandler lines,
                                                                 std::shared_ptr<ToolStop> stop) {
            return PGTools::restore(file, kind, options, connection, version, std::move(lines),
                                    std::move(stop));
        },
        [weak] {
            if (const auto session = weak.lock()) {
                QCoro::connect(session->reloadCatalog(), QCoreApplication::instance(), [] {});
            }
        });
    // Must follow start(): watch() ignores a job that isn't running, and start() sets that state
    // before it returns.
    m_lockWait->watch(m_job);
}

void RestoreSheetModel::stop() {
    m_job->stop();
}

} // namespace velto
