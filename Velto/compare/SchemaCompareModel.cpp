/*
 * Holds the state of one comparison between the session's database and a chosen target, and
 * announces changes by signals. A caller sets the target and then calls compare, which clears old
 * messages and hands a new run to runComparison; stop cancels it. Groups, included differences and
 * counts are not stored but worked out on each call from the differences, the included ids and the
 * filter. The list of server databases loads separately in a coroutine with its own stale-answer
 * check.
 */
#include "Velto/compare/SchemaCompareModel.h"

#include "ClientCore/PGError.h"
#include "Velto/app/AppModel.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QFileInfo>

namespace velto {

// Only the field that belongs to the kind counts, so values left in the others don't make two
// targets differ.
bool SchemaCompareModel::Target::operator==(const Target& other) const {
    if (kind != other.kind) {
        return false;
    }
    switch (kind) {
    case Kind::database:
        return database == other.database;
    case Kind::connection:
        return connection == other.connection;
    case Kind::snapshot:
        return file == other.file;
    }
    return false;
}

size_t qHash(const SchemaCompareModel::Target& target, size_t seed) {
    // Hashes the same fields that operator== compares, as equal targets must hash alike. A new
    // kind has to be added in both places.
    seed = qHashMulti(seed, int(target.kind));
    switch (target.kind) {
    case SchemaCompareModel::Target::Kind::database:
        return qHashMulti(seed, target.database);
    case SchemaCompareModel::Target::Kind::connection:
        return qHashMulti(seed, target.connection);
    case SchemaCompareModel::Target::Kind::snapshot:
        return qHashMulti(seed, target.file);
    }
    return seed;
}

SchemaCompareModel::SchemaCompareModel(std::shared_ptr<DatabaseSession> session, AppModel* app)
    : m_session(std::move(session)), m_app(app) {}

SchemaCompareModel::~SchemaCompareModel() = default;

std::shared_ptr<SchemaCompareModel>
SchemaCompareModel::create(std::shared_ptr<DatabaseSession> session, std::optional<QString> schema,
                           AppModel* app) {
    // The model must be owned by a shared_ptr, because compare, the saves and the database list
    // call shared_from_this or weak_from_this.
    std::shared_ptr<SchemaCompareModel> model(new SchemaCompareModel(std::move(session), app));
    model->setSchema(std::move(schema));
    return model;
}

CompareTabModelFactory SchemaCompareModel::factory() {
    // The factory's callers pass the app first, while create takes it last.
    return [](AppModel* app, const std::shared_ptr<DatabaseSession>& session,
              const std::optional<QString>& schema) -> std::shared_ptr<CompareTabModel> {
        return create(session, schema, app);
    };
}

// ---- Properties ----

void SchemaCompareModel::setSchema(std::optional<QString> schema) {
    // The setters here share one pattern: an equal value does nothing, which also stops two bound
    // views from signalling each other forever, and a new one is stored before the signal so that
    // slots read the new state.
    if (m_schema != schema) {
        m_schema = std::move(schema);
        emit schemaChanged();
    }
}

void SchemaCompareModel::setTarget(std::optional<Target> target) {
    if (m_target != target) {
        m_target = std::move(target);
        emit targetChanged();
    }
}

void SchemaCompareModel::setReversed(bool on) {
    if (m_reversed != on) {
        m_reversed = on;
        emit reversedChanged();
    }
}

void SchemaCompareModel::setPhase(Phase phase) {
    if (m_phase != phase) {
        m_phase = std::move(phase);
        emit phaseChanged();
    }
}

void SchemaCompareModel::setDifferences(QList<SchemaDifference> differences) {
    if (m_differences != differences) {
        m_differences = std::move(differences);
        emit differencesChanged();
    }
}

void SchemaCompareModel::setIncludedSet(QSet<QString> included) {
    // Replaces the whole set, whereas setIncluded below changes only the given ids; both report
    // through includedChanged.
    if (m_included != included) {
        m_included = std::move(included);
        emit includedChanged();
    }
}

void SchemaCompareModel::setSelection(std::optional<QString> id) {
    if (m_selection != id) {
        m_selection = std::move(id);
        emit selectionChanged();
    }
}

void SchemaCompareModel::setFilter(QString filter) {
    if (m_filter != filter) {
        m_filter = std::move(filter);
        emit filterChanged();
    }
}

void SchemaCompareModel::setThisSnapshot(std::optional<SchemaSnapshot> snapshot) {
    if (m_thisSnapshot != snapshot) {
        m_thisSnapshot = std::move(snapshot);
        emit thisSnapshotChanged();
    }
}

void SchemaCompareModel::setOtherSnapshot(std::optional<SchemaSnapshot> snapshot) {
    if (m_otherSnapshot != snapshot) {
        m_otherSnapshot = std::move(snapshot);
        emit otherSnapshotChanged();
    }
}

void SchemaCompareModel::setOtherName(QString name) {
    if (m_otherName != name) {
        m_otherName = std::move(name);
        emit otherNameChanged();
    }
}

void SchemaCompareModel::setShowScript(bool on) {
    if (m_showScript != on) {
        m_showScript = on;
        emit showScriptChanged();
    }
}

void SchemaCompareModel::setSaved(std::optional<SavedFile> saved) {
    if (m_saved != saved) {
        m_saved = std::move(saved);
        emit savedChanged();
    }
}

void SchemaCompareModel::setError(std::optional<QString> message) {
    if (m_error != message) {
        m_error = std::move(message);
        emit errorChanged();
    }
}

// ---- Reading ----

QStringList SchemaCompareModel::schemaChoices() const {
    QStringList names;
    // Without a loaded catalog the list is simply empty.
    if (const auto& catalog = m_session->catalog()) {
        for (const auto& schema : catalog->schemas) {
            // PostgreSQL reserves the pg_ prefix for system schemas, so pg_toast and pg_temp_3 are
            // left out too.
            if (schema.name == QLatin1String("pg_catalog") ||
                schema.name == QLatin1String("information_schema") ||
                schema.name.startsWith(QLatin1String("pg_"))) {
                continue;
            }
            names.append(schema.name);
        }
    }
    return names;
}

QString SchemaCompareModel::targetName(const Target& target) const {
    switch (target.kind) {
    case Target::Kind::database:
        return target.database;
    case Target::Kind::connection:
        if (m_app) {
            // The profile may not be found, or there may be no app to ask; both fall through to
            // the general word.
            if (auto profile = m_app->effectiveProfile(target.connection)) {
                return profile->displayName();
            }
        }
        return QStringLiteral("Connection");
    case Target::Kind::snapshot:
        // Drops only the last suffix: prod.v2.json is shown as prod.v2.
        return QFileInfo(target.file).completeBaseName();
    }
    return QString();
}

QString SchemaCompareModel::thisName() const {
    return m_session->profile().displayName();
}

QList<SchemaCompareModel::Group> SchemaCompareModel::groups() const {
    return DifferenceGroups::groups(m_differences, m_filter);
}

QList<SchemaDifference> SchemaCompareModel::includedDifferences() const {
    // The filter plays no part here: an included difference that the filter hides still goes into
    // the script.
    return DifferenceGroups::includedDifferences(m_differences, m_included);
}

void SchemaCompareModel::setIncluded(const QStringList& ids, bool include) {
    // The set is changed in place, and a whole list of ids gives at most one signal.
    if (DifferenceGroups::setIncluded(m_included, ids, include)) {
        emit includedChanged();
    }
}

int SchemaCompareModel::dataLossCount() const {
    // Counts over all differences, whether included or not.
    return DifferenceGroups::dataLossCount(m_differences);
}

// ---- Running ----

void SchemaCompareModel::compare() {
    // A comparison that is still reading is not restarted; stop has to come first.
    if (!m_target || m_phase.kind == Phase::Kind::reading) {
        return;
    }
    if (m_task) {
        cancelRun(m_task);
    }
    // An earlier error or saved-file note would otherwise seem to belong to the new run.
    setError(std::nullopt);
    setSaved(std::nullopt);
    auto run = std::make_shared<Run>();
    // The counter only goes up, so each run of this model has its own token.
    run->token = ++m_runToken;
    m_task = run;
    const Target target = *m_target;
    runComparison(shared_from_this(), run, target, m_schema, targetName(target), m_reversed);
}

void SchemaCompareModel::stop() {
    if (m_task) {
        // exchange empties m_task before cancelRun starts, so the cancelled run is no longer the
        // current one while it is being cancelled.
        cancelRun(std::exchange(m_task, nullptr));
    }
    // Only an unfinished reading goes back to idle; any other phase is kept.
    if (m_phase.kind == Phase::Kind::reading) {
        setPhase(Phase::idle());
    }
}

QCoro::Task<void> SchemaCompareModel::loadServerDatabases() {
    // The coroutine owns the session but not the model, so a slow server doesn't keep a closed tab
    // alive.
    std::weak_ptr<SchemaCompareModel> weak = weak_from_this();
    auto session = m_session;
    // Reads overlap (each menu opening starts one): only the latest one started is applied, so
    // an older answer landing late never overwrites a newer failure or list.
    const quint64 load = ++m_serverDatabasesLoad;
    QList<DatabaseSession::ServerDatabase> listed;
    // Kept until after the check below, so that a late failure is dropped just like a late list.
    std::optional<QString> failure;
    try {
        listed = co_await session->listDatabases();
    } catch (const PGError& error) {
        failure = error.message;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    auto self = weak.lock();
    // With loads 1 and 2 under way, the counter is 2: answer 1 is dropped whether it lands before
    // or after answer 2.
    if (!self || self->m_serverDatabasesLoad != load) {
        co_return;
    }
    if (failure) {
        // The list keeps its value; the menu says why it may be missing databases.
        if (self->m_serverDatabasesError != failure) {
            self->m_serverDatabasesError = failure;
            emit self->serverDatabasesChanged();
        }
        co_return;
    }
    // Remembered because the error's disappearance must be signalled even when the list itself is
    // unchanged.
    const bool hadError = self->m_serverDatabasesError.has_value();
    self->m_serverDatabasesError.reset();
    const auto& info = session->info();
    QStringList names;
    for (const auto& database : listed) {
        // The session's own database is left out, as comparing it with itself would show nothing;
        // without session info the list stays whole.
        if (info && database.name == info->database) {
            continue;
        }
        names.append(database.name);
    }
    if (self->m_serverDatabases != names || hadError) {
        self->m_serverDatabases = std::move(names);
        emit self->serverDatabasesChanged();
    }
}

QDateTime SchemaCompareModel::now() const {
    // A clock set in m_now takes the place of the system time, which makes the script header and
    // snapshot name repeatable.
    return m_now ? m_now() : QDateTime::currentDateTime();
}

} // namespace velto
