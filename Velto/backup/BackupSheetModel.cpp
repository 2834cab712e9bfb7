/*
 * Keeps the choices for one backup and turns them into a pg_dump run on a job it reuses. Setters
 * store a value and emit changed(), as do changes of the job's or the session's state, so a
 * listener can read the model again. The format and the two leave-out choices also go to the user
 * defaults, from which the constructor restores them. startBackup() freezes the current choices
 * with options() and hands them to the job; it checks the connection but not the other conditions,
 * so callers ask canBackUp() first.
 */
#include "Velto/backup/BackupSheetModel.h"

#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/tools/PGTools.h"
#include "platform/FileNames.h"
#include "platform/UserDefaults.h"

#include <QPointer>

#include <algorithm>

namespace velto {

namespace {

// Keys under which the choices outlive the sheet: renaming one makes the stored choice fall back
// to its default.
const QString kFormat = QStringLiteral("backupFormat");
const QString kNoOwner = QStringLiteral("backupNoOwner");
const QString kNoPrivileges = QStringLiteral("backupNoPrivileges");

} // namespace

BackupSheetModel::BackupSheetModel(std::shared_ptr<DatabaseSession> session, QString selectedSchema,
                                   BackupRequest request, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_session(std::move(session)), m_selectedSchema(std::move(selectedSchema)),
      m_request(std::move(request)), m_defaults(defaults), m_job(new ToolJob(this)),
      m_lockWait(new ToolLockWait(m_session, QStringLiteral("Velto backup"), this)) {
    // The members are set directly, not through the setters, so loading neither writes the
    // defaults back nor emits. A stored format that formatFromRaw() doesn't know becomes custom.
    if (const auto raw = m_defaults.stringValue(kFormat)) {
        m_format = BackupOptions::formatFromRaw(*raw).value_or(BackupOptions::Format::custom);
    }
    m_noOwner = m_defaults.boolValue(kNoOwner).value_or(false);
    m_noPrivileges = m_defaults.boolValue(kNoPrivileges).value_or(false);
    // canBackUp() depends on both the job's and the session's state, so either change has to reach
    // the listeners.
    connect(m_job, &ToolJob::stateChanged, this, &BackupSheetModel::changed);
    connect(m_session.get(), &DatabaseSession::stateChanged, this, &BackupSheetModel::changed);
}

// Emits even when the value is the same, like the other setters: a view that writes its controls
// back on changed() must block their signals, or the two call each other without end.
void BackupSheetModel::setFormat(BackupOptions::Format format) {
    m_format = format;
    m_defaults.set(kFormat, BackupOptions::rawValue(format).toStdString());
    emit changed();
}

void BackupSheetModel::setNoOwner(bool on) {
    m_noOwner = on;
    m_defaults.set(kNoOwner, on);
    emit changed();
}

void BackupSheetModel::setNoPrivileges(bool on) {
    m_noPrivileges = on;
    m_defaults.set(kNoPrivileges, on);
    emit changed();
}

// Not kept in the defaults, unlike the format: a new model starts again with everything.
void BackupSheetModel::setContents(BackupOptions::Contents contents) {
    m_contents = contents;
    emit changed();
}

void BackupSheetModel::setClean(bool on) {
    m_clean = on;
    emit changed();
}

void BackupSheetModel::setOnlySchemas(bool on) {
    m_onlySchemas = on;
    emit changed();
}

// Ticks stay in the set while "only schemas" is off; options() just leaves them out until it is on
// again.
void BackupSheetModel::setSchemaTicked(const QString& schema, bool on) {
    if (on) {
        m_schemas.insert(schema);
    } else {
        m_schemas.remove(schema);
    }
    emit changed();
}

QString BackupSheetModel::subject() const {
    if (m_request.tables.size() == 1) {
        return m_request.tables.first().name;
    }
    if (m_request.tables.size() > 1) {
        return QString::number(m_request.tables.size()) + QStringLiteral(" tables");
    }
    // The name the session reports wins; the profile's is the fallback while there is no session
    // info.
    if (const auto& info = m_session->info()) {
        return info->database;
    }
    return m_session->profile().database;
}

QString BackupSheetModel::title() const {
    return QStringLiteral("Back Up ") + subject();
}

QString BackupSheetModel::connectionName() const {
    return m_session->profile().displayName();
}

QString BackupSheetModel::tablesText() const {
    QStringList names;
    for (const auto& t : m_request.tables) {
        names << t.schema + u'.' + t.name;
    }
    return names.join(QStringLiteral(", "));
}

// Empty while the session has no catalog, so nothing can be preselected then either.
QStringList BackupSheetModel::schemaChoices() const {
    QStringList names;
    if (const auto& catalog = m_session->catalog()) {
        for (const auto& schema : catalog->schemas) {
            if (schema.name != u"pg_catalog" && schema.name != u"information_schema") {
                names << schema.name;
            }
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces earlier ticks. If the selected schema isn't offered, the set ends up empty, and with
// "only schemas" on canBackUp() then says no.
void BackupSheetModel::preselectSchemas() {
    m_schemas.clear();
    if (schemaChoices().contains(m_selectedSchema)) {
        m_schemas.insert(m_selectedSchema);
    }
    emit changed();
}

BackupOptions BackupSheetModel::options() const {
    BackupOptions o;
    o.format = m_format;
    o.contents = m_contents;
    o.tables = m_request.tables;
    o.noOwner = m_noOwner;
    o.noPrivileges = m_noPrivileges;
    o.clean = m_clean;
    // A request's tables take precedence over ticked schemas. The sort is needed because a QSet
    // has no stable order: the same ticks give the same list each time.
    if (m_request.tables.isEmpty() && m_onlySchemas) {
        o.schemas = QStringList(m_schemas.begin(), m_schemas.end());
        std::sort(o.schemas.begin(), o.schemas.end());
    }
    return o;
}

// The date is UTC, so it can differ from the user's: 23:30 on 1 March at UTC-5 gives 2024-03-02.
QString BackupSheetModel::suggestedFileName(const QDateTime& now) const {
    // The subject is the server's name for the database or table: it makes no folder.
    return FileNames::safeFileName(subject(), u' ' + now.toUTC().date().toString(Qt::ISODate) +
                                                  u'.' + BackupOptions::fileExtension(m_format));
}

bool BackupSheetModel::canBackUp() const {
    if (m_job->isRunning() || !PGTools::isAvailable() ||
        m_session->state().kind != DatabaseSession::State::Kind::connected) {
        return false;
    }
    // "Only schemas" with none ticked would give options() an empty list, the same as a backup of
    // the whole database, so it is refused.
    return !(m_request.tables.isEmpty() && m_onlySchemas && m_schemas.isEmpty());
}

std::optional<QString> BackupSheetModel::unavailableReason() const {
    return PGTools::missingToolMessage(PGTool::dump);
}

void BackupSheetModel::startBackup(const QString& path) {
    const std::optional<PGToolConnection> connection = m_session->toolConnection("backup");
    if (!connection) {
        // Used to end in nothing at all: the sheet sat there as if the button were dead.
        const auto& error = m_session->state().error;
        m_job->fail(error ? error->message : QStringLiteral("Not connected"));
        return;
    }
    m_destination = path;
    // Forgets the temporary file of the previous attempt; otherwise sizedFile() would report it
    // until the new run names its own.
    m_writing.reset();
    emit changed();
    // A copy, captured by value below: choices changed after the start don't reach this dump.
    const BackupOptions options = this->options();
    QPointer<BackupSheetModel> self(this);
    const auto writing = [self](const QString& temporary) {
        if (self) {
            self->m_writing = temporary;
            emit self->changed();
        }
    };
    m_job->start(
        [options, path, connection = *connection, writing](ToolJob::LineHandler lines,
                                                           std::shared_ptr<ToolStop> stop) {
            return PGTools::dump(options, path, connection, std::move(lines), std::move(stop),
                                 writing);
        },
        {});
    m_lockWait->watch(m_job);
}

// Falls back to the chosen file before the temporary one is named and once the run has ended;
// m_writing keeps its old value then, so the running check matters. Empty before the first start.
std::optional<QString> BackupSheetModel::sizedFile() const {
    return m_job->isRunning() && m_writing ? m_writing : m_destination;
}

void BackupSheetModel::stop() {
    m_job->stop();
}

} // namespace velto
