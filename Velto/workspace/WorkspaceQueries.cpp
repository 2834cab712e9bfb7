// Query tabs of a workspace window: making their models with the window's hooks, opening
// new, file and saved-query tabs, the query drafts of the connection, saved-query renames
// and deletions, and SQL that the assistant or a comparison opens.

#include "Velto/app/AppModel.h"
#include "Velto/query/QueryDrafts.h"
#include "Velto/query/SQLFileText.h"
#include "Velto/workspace/WorkspaceModel.h"
#include "VeltoCore/savedqueries/SavedQueries.h"
#include "platform/LocalFile.h"
#include "platform/Logging.h"
#include "sql/StatementSplitter.h"
#include "sql/analysis/StatementClassifier.h"

#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QSet>
#include <QUrl>
#include <QtConcurrent>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace velto {

namespace {

// The same bound as a query file named at launch; a bigger one is no script to edit.
constexpr qint64 kMaxSQLFileBytes = 64 * 1024 * 1024;

const QLoggingCategory& lcWorkspace() {
    return Logging::category("Workspace");
}

// A saved query's write lands on a pool thread; its failure is logged then, as it was when
// the write was the caller's. The watcher goes with `owner`.
void logSavedQueryFailure(QObject* owner, QFuture<void> written, const char* what) {
    auto* watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcher<void>::finished, owner, [watcher, what] {
        watcher->deleteLater();
        try {
            watcher->future().waitForFinished();
        } catch (const std::exception& error) {
            qCWarning(lcWorkspace) << what << error.what();
        }
    });
    watcher->setFuture(written);
}

QString lastPathComponent(const QString& path) {
    return QFileInfo(path).fileName();
}

struct SQLFileRead {
    LocalFile::Outcome outcome = LocalFile::Outcome::ok;
    QString error;
    QString text;
};

// Any thread.
SQLFileRead readSQLFile(const QString& path, SQLDialect dialect) {
    LocalFile::Read read = LocalFile::read(path, kMaxSQLFileBytes);
    if (read.outcome != LocalFile::Outcome::ok) {
        return {read.outcome, read.error, QString()};
    }
    // Every character as the file holds it, line ends included, and its bytes that aren't
    // text kept: the tab runs and saves what the file held.
    return {LocalFile::Outcome::ok, QString(), SQLFileText::read(read.bytes, dialect)};
}

// Whether the engine's session can be moved away from the profile's database by what a tab
// runs (a `USE` in MariaDB/MySQL and SQL Server, `use` in the MongoDB shell); its
// connection records where it is from the server's own reports (session tracking, the
// database ENVCHANGE) or, for MongoDB, which has no session database, from its shell.
bool followsSessionDatabase(DatabaseEngine engine) {
    return engine == DatabaseEngine::mysql || engine == DatabaseEngine::mssql ||
           engine == DatabaseEngine::mongodb;
}

// The entries of a `SHOW search_path` answer ("\"$user\", public", quoted names with their
// quotes doubled), unquoted, in order.
QStringList searchPathEntries(const QString& text) {
    QStringList entries;
    QString entry;
    bool quoted = false;
    bool inQuotes = false;
    const auto flush = [&] {
        const QString name = quoted ? entry : entry.trimmed();
        if (!name.isEmpty()) {
            entries.append(name);
        }
        entry.clear();
        quoted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                entry += c;
                ++i;
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                entry += c;
            }
        } else if (c == u'"') {
            inQuotes = true;
            quoted = true;
            entry.clear();
        } else if (c == u',') {
            flush();
        } else if (!quoted && !c.isSpace()) {
            entry += c;
        }
    }
    flush();
    return entries;
}

QString firstCell(const PGStatementResult& result) {
    if (result.rowCount < 1 || result.columns.isEmpty()) {
        return {};
    }
    const auto [chunk, index] = result.row(0);
    return chunk ? chunk->value(index, 0).value_or(QString()) : QString();
}

struct SessionPathRead {
    QStringList entries;
    QString role; ///< "none" while no SET ROLE is in force
    QString user; ///< the session user
};

// On the held primary: nothing but SHOW, which takes no snapshot (a repeatable-read
// transaction the user began keeps the one its own first query takes) and, in a block the
// user opened, can't fail it. A failed block takes nothing but its end: read after that.
QCoro::Task<std::optional<SessionPathRead>> readPathHeld(std::shared_ptr<DatabaseConnection> held) {
    auto asking = held->transactionStatus();
    const PGTransactionStatus status = co_await std::move(asking);
    if (status != PGTransactionStatus::idle && status != PGTransactionStatus::inTransaction) {
        co_return std::nullopt;
    }
    auto reading =
        held->queryAll(QStringLiteral("SHOW search_path; SHOW role; SHOW session_authorization"));
    const QList<PGStatementResult> results = co_await std::move(reading);
    if (results.size() != 3) {
        co_return std::nullopt;
    }
    co_return SessionPathRead{searchPathEntries(firstCell(results[0])), firstCell(results[1]),
                              firstCell(results[2])};
}

} // namespace

QueryDrafts::FileText WorkspaceModel::readQueryFile(const QString& path, SQLDialect dialect) {
    SQLFileRead read = readSQLFile(path, dialect);
    if (read.outcome == LocalFile::Outcome::ok) {
        return {std::move(read.text), QString()};
    }
    return {std::nullopt, read.outcome == LocalFile::Outcome::tooLarge
                              ? QStringLiteral("the file is larger than 64 MB")
                              : LocalFile::failureMessage(path, read.outcome, read.error)};
}

// ---- The database the statements run in ----

std::optional<QStringList> WorkspaceModel::namePath() const {
    switch (m_session->profile().engine()) {
    case DatabaseEngine::postgres:
        return m_sessionSearchPath;
    case DatabaseEngine::mysql:
    case DatabaseEngine::mongodb:
        if (m_sessionDatabase) {
            return QStringList{*m_sessionDatabase};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

QCoro::Task<void> WorkspaceModel::readSessionSearchPath(QPointer<WorkspaceModel> self) {
    const std::shared_ptr<DatabaseSession> session = self->m_session;
    const std::shared_ptr<DatabaseConnection> primary = session->primary();
    if (session->profile().engine() != DatabaseEngine::postgres || !primary) {
        co_return;
    }
    std::optional<SessionPathRead> read;
    try {
        auto body = [](std::shared_ptr<DatabaseConnection> held) {
            return readPathHeld(std::move(held));
        };
        auto reading = primary->withExclusiveSection(body);
        read = co_await std::move(reading);
    } catch (const std::exception& error) {
        // Unread, completion keeps the path it had.
        qCInfo(lcWorkspace()) << "Couldn't read the session's search path:" << error.what();
        co_return;
    }
    if (!self || self->m_session != session || session->primary() != primary || !read) {
        co_return;
    }
    const bool roleSet = !read->role.isEmpty() && read->role != u"none";
    const QString user = roleSet ? read->role : read->user;
    const std::shared_ptr<const Catalog>& catalog = session->catalog();
    QStringList path;
    for (const QString& entry : std::as_const(read->entries)) {
        if (entry == u"$user") {
            // As the server does: only where that schema exists.
            if (!user.isEmpty() && (!catalog || catalog->schemaNamed(user))) {
                path.append(user);
            }
        } else if (entry != u"pg_temp" && !path.contains(entry)) {
            path.append(entry);
        }
    }
    self->setSessionSearchPath(path, roleSet ? read->role : QString());
}

QString WorkspaceModel::displayName() const {
    const ConnectionProfile& profile = m_session->profile();
    if (!m_sessionDatabase) {
        return profile.displayName();
    }
    if (profile.name.isEmpty() && !profile.service) {
        ConnectionProfile moved = profile;
        moved.database = *m_sessionDatabase;
        return moved.displayName();
    }
    return profile.displayName() + QStringLiteral(" · ") + *m_sessionDatabase;
}

QCoro::Task<void> WorkspaceModel::readSessionDatabase(QPointer<WorkspaceModel> self) {
    const std::shared_ptr<DatabaseSession> session = self->m_session;
    const std::shared_ptr<DatabaseConnection> primary = session->primary();
    if (!followsSessionDatabase(session->profile().engine()) || !primary) {
        co_return;
    }
    std::optional<QString> database;
    try {
        // Sends nothing: the connection keeps what the server last reported.
        auto reading = primary->sessionInfo();
        const std::optional<PGSessionInfo> info = co_await std::move(reading);
        if (info && !info->database.isEmpty()) {
            database = info->database;
        }
    } catch (const std::exception& error) {
        // Unread, the window keeps naming what it named.
        qCInfo(lcWorkspace()) << "Couldn't read the session's database:" << error.what();
        co_return;
    }
    if (!self || self->m_session != session || session->primary() != primary || !database) {
        co_return;
    }
    // Moved is where the connection went after it opened: a profile that names no database
    // opens in the login's default, which the window doesn't name. SQL Server's names compare
    // without case, and it reports them as stored.
    const std::optional<PGSessionInfo>& opened = session->info();
    const QString start =
        opened && !opened->database.isEmpty() ? opened->database : session->profile().database;
    const Qt::CaseSensitivity cases = session->profile().engine() == DatabaseEngine::mssql
                                          ? Qt::CaseInsensitive
                                          : Qt::CaseSensitive;
    self->setSessionDatabase(database->compare(start, cases) == 0 ? std::optional<QString>()
                                                                  : database);
}

// ---- Models and placing ----

std::shared_ptr<QueryEditorModel>
WorkspaceModel::makeQueryModel(const QUuid& id, const QString& title, const QString& text) {
    auto model = std::make_shared<QueryEditorModel>(id, m_session, title, text);
    QPointer<WorkspaceModel> self(this);
    model->onDraftChange = [self] {
        if (self) {
            self->scheduleDraftSave();
        }
    };
    model->showInspector = [self] {
        if (self) {
            self->setInspectorShown(true);
        }
    };
    model->openRows = [self](const RowLink& link) {
        if (self) {
            self->openTable(link.relation, true, link.filters);
        }
    };
    model->currentSchema = [self]() -> std::optional<QString> {
        if (!self) {
            return std::nullopt;
        }
        return self->selectedSchema();
    };
    model->sessionDatabase = [self]() -> std::optional<QString> {
        return self ? self->sessionDatabase() : std::nullopt;
    };
    model->sessionNamePath = [self]() -> std::optional<QStringList> {
        return self ? self->namePath() : std::nullopt;
    };
    model->showSession = [self](int32_t processID) {
        if (self) {
            self->showSession(processID);
        }
    };
    model->recordHistory = m_env.recordHistory;
    // Every tab's statements share the window's primary connection: a `USE` in one moves
    // them all, however it was written, and after each run the window names where they now
    // go, as the connection heard it from the server.
    if (followsSessionDatabase(m_session->profile().engine())) {
        QPointer<QueryEditorModel> tab(model.get());
        connect(model.get(), &QueryEditorModel::isRunningChanged, this, [self, tab] {
            if (self && tab && !tab->isRunning()) {
                readSessionDatabase(self);
            }
        });
    }
    // Any statement may move PostgreSQL's path or role (SET, RESET, set_config in a
    // function, DISCARD ALL): read after every run, which costs one round trip.
    if (m_session->profile().engine() == DatabaseEngine::postgres) {
        QPointer<QueryEditorModel> tab(model.get());
        connect(model.get(), &QueryEditorModel::isRunningChanged, this, [self, tab] {
            if (self && tab && !tab->isRunning()) {
                readSessionSearchPath(self);
            }
        });
    }
    model->tipActedOn = [self](const char* tip) {
        if (self) {
            self->tipActedOn(tip);
        }
    };
    model->assistant().tipActedOn = [self] {
        if (self) {
            self->tipActedOn("AssistantTip");
        }
    };
    return model;
}

void WorkspaceModel::insertQueryTab(const std::shared_ptr<QueryEditorModel>& model) {
    auto tab = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
    insertTab(positionAfterSelection(), tab);
    selectTab(tab);
    saveQueryDrafts();
}

std::shared_ptr<QueryEditorModel> WorkspaceModel::newQueryTab(const QString& text) {
    QSet<QString> taken;
    for (const auto& t : m_tabs) {
        if (auto q = t->query()) {
            taken.insert(q->title());
        }
    }
    QString title;
    for (int n = 1;; ++n) {
        title = QStringLiteral("Query ") + QString::number(n);
        if (!taken.contains(title)) {
            break;
        }
    }
    auto model = makeQueryModel(QUuid::createUuid(), title, text);
    auto tab = std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model});
    insertTab(positionAfterSelection(), tab);
    tipEvent("openedTab");
    selectTab(tab);
    saveQueryDrafts();
    return model;
}

std::shared_ptr<WorkspaceTab> WorkspaceModel::findQueryTab(const QuerySource& source) const {
    for (const auto& t : m_tabs) {
        if (auto q = t->query(); q && q->source() == source) {
            return t;
        }
    }
    return nullptr;
}

// A file on its way to a tab.
struct WorkspaceModel::OpeningFile {
    QString path;
    QUrl url;
    QFuture<SQLFileRead> read;
};

void WorkspaceModel::openFile(const QString& path) {
    const QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    auto opening = std::make_shared<OpeningFile>();
    opening->path = path;
    opening->url = url;
    if (auto existing = findQueryTab(QuerySource::file(url))) {
        if (m_openingFiles.isEmpty()) {
            selectTab(existing);
            return;
        }
        opening->read = QtFuture::makeReadyFuture(SQLFileRead{}); // selected in its turn
    }
    for (const auto& earlier : std::as_const(m_openingFiles)) {
        if (!opening->read.isValid() && earlier->url == url) {
            opening->read = earlier->read; // on its way already: selected again when placed
        }
    }
    if (!opening->read.isValid()) {
        // Reading and decoding megabytes would hold the window for frames.
        opening->read =
            QtConcurrent::run(&readSQLFile, path, m_session->profile().engine().dialect());
        auto* watcher = new QFutureWatcher<SQLFileRead>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, &WorkspaceModel::placeReadFiles);
        connect(watcher, &QFutureWatcherBase::finished, watcher, &QObject::deleteLater);
        watcher->setFuture(opening->read);
    }
    m_openingFiles.append(opening);
}

void WorkspaceModel::placeReadFiles() {
    // In the order asked for, each as if opened alone: a file read sooner waits for those
    // asked for before it.
    while (!m_openingFiles.isEmpty() && m_openingFiles.front()->read.isFinished()) {
        const std::shared_ptr<OpeningFile> opening = m_openingFiles.takeFirst();
        const SQLFileRead read = opening->read.result();
        const QString& path = opening->path;
        if (auto existing = findQueryTab(QuerySource::file(opening->url))) {
            selectTab(existing);
            continue;
        }
        if (read.outcome != LocalFile::Outcome::ok) {
            const QString reason = read.outcome == LocalFile::Outcome::tooLarge
                                       ? QStringLiteral("the file is larger than 64 MB")
                                       : read.error;
            setSchemaError(QStringLiteral("Couldn’t open “") + lastPathComponent(path) +
                           QStringLiteral("”: ") + reason);
            continue;
        }
        auto model = makeQueryModel(QUuid::createUuid(), lastPathComponent(path), read.text);
        model->setSource(QuerySource::file(opening->url));
        model->setSavedText(read.text);
        insertQueryTab(model);
        if (m_env.noteRecentDocument) {
            m_env.noteRecentDocument(path);
        }
    }
}

void WorkspaceModel::openSavedQuery(const QUuid& id) {
    if (auto existing = findQueryTab(QuerySource::saved(id))) {
        selectTab(existing);
        return;
    }
    const QList<SavedQueries::Query> queries = SavedQueries::queries(profileID());
    const auto found = std::find_if(queries.begin(), queries.end(),
                                    [&](const SavedQueries::Query& q) { return q.id == id; });
    if (found == queries.end()) {
        return;
    }
    auto model = makeQueryModel(QUuid::createUuid(), found->name, found->sql);
    model->setSource(QuerySource::saved(id));
    model->setSavedText(found->sql);
    insertQueryTab(model);
}

// ---- Drafts ----

void WorkspaceModel::scheduleDraftSave() {
    if (m_draftSaveTask) {
        m_draftSaveTask->cancel();
    }
    m_draftSavePending = true;
    QPointer<WorkspaceModel> self(this);
    m_draftSaveTask = m_clock.after(std::chrono::seconds(1), [self] {
        if (!self) {
            return;
        }
        self->m_draftSavePending = false;
        self->saveQueryDrafts();
    });
}

void WorkspaceModel::saveQueryDrafts() {
    if (isEphemeral()) {
        return;
    }
    const QDateTime stamp = now();
    QList<QueryDrafts::Draft> mine;
    QSet<QUuid> mineIDs;
    for (const auto& t : m_tabs) {
        auto q = t->query();
        if (!q) {
            continue;
        }
        // The text as pieces: the writer thread makes it whole, not the window's.
        mine.append(
            {q->id(), q->title(), q->editor().snapshot(), stamp, q->source(), q->savedText()});
        mineIDs.insert(q->id());
    }
    // Drafts of the connection's other windows stay; one this window owned and no longer
    // shows (closed, moved away) goes.
    QList<QueryDrafts::Draft> kept;
    for (const QueryDrafts::Draft& d : QueryDrafts::kept(profileID())) {
        if (!m_ownedDraftIDs.contains(d.id) && !mineIDs.contains(d.id)) {
            kept.append(d);
        }
    }
    // Encoding a few megabytes of SQL takes longer than a frame: a writer thread does it.
    QueryDrafts::saveLater(kept + mine, profileID());
    m_ownedDraftIDs = std::move(mineIDs);
}

void WorkspaceModel::restoreDrafts() {
    restoreDrafts(QueryDrafts::load(profileID()));
}

void WorkspaceModel::restoreDrafts(const QList<QueryDrafts::Draft>& drafts) {
    for (const QueryDrafts::Draft& d : drafts) {
        if (d.text.isEmpty()) {
            continue;
        }
        auto model = makeQueryModel(d.id, d.title, d.text.toString());
        m_tabs.append(std::make_shared<WorkspaceTab>(WorkspaceTab::Content{model}));
        emit tabsChanged();
        scheduleTabsSave();
        m_ownedDraftIDs.insert(d.id);
    }
}

// ---- Saved queries ----

void WorkspaceModel::setRenamingQuery(std::optional<QUuid> id) {
    if (m_renamingQuery != id) {
        m_renamingQuery = id;
        emit renamingQueryChanged();
    }
}

void WorkspaceModel::setDeletingQuery(std::optional<QUuid> id) {
    if (m_deletingQuery != id) {
        m_deletingQuery = id;
        emit deletingQueryChanged();
    }
}

void WorkspaceModel::renameSavedQuery(const QUuid& id, const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        return;
    }
    QString title = trimmed;
    const QList<SavedQueries::Query> queries = SavedQueries::queries(profileID());
    const auto found = std::find_if(queries.begin(), queries.end(),
                                    [&](const SavedQueries::Query& q) { return q.id == id; });
    if (found != queries.end()) {
        if (std::optional<QFuture<void>> written =
                SavedQueries::update(id, profileID(), found->sql, trimmed)) {
            logSavedQueryFailure(this, std::move(*written), "Couldn't rename the saved query:");
        }
        for (const SavedQueries::Query& q : SavedQueries::queries(profileID())) {
            if (q.id == id) {
                title = q.name;
            }
        }
    }
    for (const auto& t : m_tabs) {
        if (auto q = t->query(); q && q->source() == QuerySource::saved(id)) {
            q->setTitle(title);
        }
    }
    saveQueryDrafts();
}

void WorkspaceModel::deleteSavedQuery(const QUuid& id) {
    QList<SavedQueries::Query> queries = SavedQueries::queries(profileID());
    const auto removed = std::remove_if(queries.begin(), queries.end(),
                                        [&](const SavedQueries::Query& q) { return q.id == id; });
    if (removed != queries.end()) {
        queries.erase(removed, queries.end());
        logSavedQueryFailure(this, SavedQueries::save(queries, profileID()),
                             "Couldn't delete the saved query:");
    }
    for (const auto& t : m_tabs) {
        if (auto q = t->query(); q && q->source() == QuerySource::saved(id)) {
            q->setSource(std::nullopt);
            q->setSavedText(std::nullopt);
        }
    }
    saveQueryDrafts();
}

// ---- SQL opened by others ----

void WorkspaceModel::openAssistantQuery(const QString& sql, bool run) {
    auto model = newQueryTab(sql);
    if (!run) {
        return;
    }
    // SQL written by the assistant never runs on its own: the user confirms it first, and
    // its destructive statements are named on every connection, not only on staging and
    // production.
    QStringList reasons;
    const SQLDialect dialect = model->dialect();
    const SQLModes modes = m_session->sqlModes();
    for (const SQLStatement& statement : StatementSplitter::split(sql, dialect, modes)) {
        const auto classification = StatementClassifier::classify(statement.text, dialect, modes);
        if (classification.destructiveReason) {
            reasons.append(*classification.destructiveReason);
        }
    }
    const ConnectionEnvironment environment = m_session->profile().environment;
    if (!reasons.isEmpty() && (environment == ConnectionEnvironment::production ||
                               environment == ConnectionEnvironment::staging)) {
        model->run(true); // the tab asks about them itself here
        return;
    }
    if (reasons.isEmpty()) {
        reasons.append(QStringLiteral("This SQL was written by the assistant."));
    }
    QPointer<QueryEditorModel> target(model.get());
    model->setPendingConfirmation(QueryEditorModel::PendingConfirmation{reasons, [target] {
                                                                            if (target) {
                                                                                target->run(true);
                                                                            }
                                                                        }});
}

void WorkspaceModel::openQueryForConnection(const QUuid& connectionID, const QString& title,
                                            const QString& sql) {
    if (connectionID == profileID()) {
        newQueryTab(sql)->setTitle(title);
        return;
    }
    TabTransfer transfer;
    transfer.kind = TabTransfer::Kind::query;
    transfer.tabID = QUuid::createUuid();
    transfer.sourceWindowID = QUuid::createUuid();
    transfer.sourceProfileID = connectionID;
    transfer.title = title;
    transfer.sql = sql;
    AppModel* app = m_env.app;
    if (!app) {
        return;
    }
    for (WorkspaceHandle* handle : app->liveWorkspaces()) {
        auto* other = qobject_cast<WorkspaceModel*>(handle);
        if (other && other->profileID() == connectionID) {
            other->acceptTransfer(transfer, 0, true);
            if (app->openWindowAction) {
                if (auto window = app->existingWindow(connectionID)) {
                    app->openWindowAction(*window);
                }
            }
            return;
        }
    }
    if (!app->openWindowAction) {
        return;
    }
    app->openWindowAction(app->prepareTransfer(transfer));
}

} // namespace velto
