/*
 * Holds what the import sheet shows and turns it into one import. A worker reads the file's
 * preview, and a second coroutine reads the table's columns when the session's catalog lacks them;
 * each ends by mapping again, so either may arrive first. The plan is derived from the preview and
 * the mapping on demand, and the checks, the messages and the import start from it. Changes, the
 * job's included, reach the view through one signal.
 */
#include "Velto/transfer/ImportCSVSheetModel.h"

#include "ClientCore/PGError.h"
#include "VeltoCore/session/DatabaseSession.h"
#include "VeltoCore/transfer/CSVFieldFilter.h"
#include "VeltoCore/transfer/ImportTarget.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>

namespace velto {

ImportCSVSheetModel::ImportCSVSheetModel(Target target, QObject* parent)
    : QObject(parent), m_target(std::move(target)) {
    // Comes first so that m_job is set from here on: canImport(), stop() and importFile() use it
    // without a null check.
    replaceJob();
    if (m_target.session && !m_target.relation.name.isEmpty() &&
        !ImportTarget::catalogColumns(*m_target.session, m_target.relation)) {
        readColumns(QPointer<ImportCSVSheetModel>(this), m_target.session, m_target.relation);
    }
}

// Static, with a guarded pointer and its own copies, because the sheet can be closed while the
// server answers: the coroutine then still owns its session and relation, and the check after the
// await ends it.
QCoro::Task<void> ImportCSVSheetModel::readColumns(QPointer<ImportCSVSheetModel> self,
                                                   std::shared_ptr<DatabaseSession> session,
                                                   CatalogRelation relation) {
    std::optional<QList<CatalogColumn>> columns;
    std::optional<QString> failure;
    try {
        auto reading = ImportTarget::columns(std::move(session), std::move(relation));
        columns = co_await std::move(reading);
    } catch (...) {
        // The constructor doesn't await this task, so a failure has to be kept as text here;
        // messages() puts it first.
        failure = PGError::from(std::current_exception()).message;
    }
    if (!self) {
        co_return;
    }
    self->m_readColumns = std::move(columns);
    self->m_columnsError = std::move(failure);
    // A preview that came before the columns was mapped against an empty list of names, so the
    // mapping is worked out again.
    self->autoMap();
    emit self->changed();
}

void ImportCSVSheetModel::replaceJob() {
    if (m_job) {
        // Deferred to the event loop, so a job that is replaced while one of its own signals is
        // being handled isn't destroyed under it.
        m_job->deleteLater();
    }
    m_job = new TransferJob(this);
    connect(m_job, &TransferJob::stateChanged, this, &ImportCSVSheetModel::changed);
}

void ImportCSVSheetModel::setHasHeader(bool on) {
    m_hasHeader = on;
    // The suggestions depend on the header names, so switching replaces the choices made by hand
    // too.
    autoMap();
    emit changed();
}

void ImportCSVSheetModel::chooseFile(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    m_file = path;
    m_preview.reset();
    m_readError.reset();
    // canImport() refuses a job that has finished; the next file needs a new one.
    replaceJob();
    loadPreview(std::nullopt);
}

void ImportCSVSheetModel::loadPreview(std::optional<QChar> delimiter) {
    if (!m_file) {
        return;
    }
    m_readingPreview = true;
    // Each read takes the next number. Choose one file (1) and then another (2) before the first
    // is read: result 1 no longer matches and is dropped, and m_readingPreview stays true for read
    // 2.
    readPreview(QPointer<ImportCSVSheetModel>(this), ++m_previewGeneration, *m_file, delimiter);
    emit changed();
}

QCoro::Task<void> ImportCSVSheetModel::readPreview(QPointer<ImportCSVSheetModel> self,
                                                   quint64 generation, QString path,
                                                   std::optional<QChar> delimiter) {
    using Read = std::pair<std::optional<CSVPreview>, std::optional<QString>>;
    // The disk is read on a worker: a first record can run to megabytes. The future is a
    // named value: g++ 12 destroys a temporary of a co_await expression twice, and the
    // callable's copy of the path with it.
    QFuture<Read> reading = QtConcurrent::run([path, delimiter]() -> Read {
        try {
            return {CSVPreview::read(path, delimiter, 5), std::nullopt};
        } catch (const std::exception& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    });
    const Read read = co_await reading;
    if (!self || self->m_previewGeneration != generation) {
        co_return;
    }
    self->m_readingPreview = false;
    self->m_preview = read.first;
    self->m_readError = read.second;
    // After a failed read the old targets stay in m_targets, but without a preview plan() is empty
    // and they go nowhere.
    if (self->m_preview) {
        self->autoMap();
    }
    emit self->changed();
}

void ImportCSVSheetModel::autoMap() {
    std::optional<QStringList> header;
    if (m_hasHeader && m_preview) {
        header = m_preview->header;
    }
    QStringList names;
    for (const CatalogColumn& c : targetColumns()) {
        names << c.name;
    }
    // With the header Name;E-Mail;e-mail;extra and the columns id, name, email, city this gives
    // name, email, none, none: the second e-mail column finds its target taken.
    m_targets = CSVImportPlan::suggestedTargets(header, int(fileColumns().size()), names);
}

void ImportCSVSheetModel::setTarget(int position, std::optional<QString> column) {
    // Fills the gap up to the position: for position 3 in a list of one, three empty targets are
    // added. A column already used elsewhere is accepted here; messages() names it and canImport()
    // refuses it.
    while (m_targets.size() < position + 1) {
        m_targets << std::nullopt;
    }
    m_targets[position] = std::move(column);
    emit changed();
}

QList<CatalogColumn> ImportCSVSheetModel::targetColumns() const {
    QList<CatalogColumn> out;
    if (!m_target.session) {
        return out;
    }
    const std::optional<QList<CatalogColumn>> known =
        ImportTarget::catalogColumns(*m_target.session, m_target.relation);
    // Both sides are const lvalues, so the reference binds to one of them and the list isn't
    // copied.
    const std::optional<QList<CatalogColumn>>& all = known ? known : m_readColumns;
    if (!all) {
        return out;
    }
    for (const CatalogColumn& c : *all) {
        if (c.isWritable()) {
            out << c;
        }
    }
    return out;
}

QStringList ImportCSVSheetModel::fileColumns() const {
    if (!m_preview) {
        return {};
    }
    // The widest of the header and the preview's rows counts. With the header a,b and a row of
    // three fields the names are a, b and Column 3.
    qsizetype n = m_preview->header.size();
    for (const QStringList& row : m_preview->rows) {
        n = std::max(n, row.size());
    }
    QStringList out;
    for (qsizetype i = 0; i < n; ++i) {
        if (m_hasHeader && i < m_preview->header.size()) {
            out << m_preview->header[i];
        } else {
            out << QStringLiteral("Column ") + QString::number(i + 1);
        }
    }
    return out;
}

QString ImportCSVSheetModel::sampleValue(int column) const {
    if (!m_preview) {
        return {};
    }
    if (m_hasHeader) {
        // value() gives an empty string past the end, so a row shorter than the header has an
        // empty example.
        return m_preview->rows.isEmpty() ? QString() : m_preview->rows.front().value(column);
    }
    // The record as it is stored, its spaces kept: only a header's names are trimmed.
    return m_preview->first.value(column);
}

std::optional<CSVImportPlan> ImportCSVSheetModel::plan() const {
    if (!m_preview) {
        return std::nullopt;
    }
    return CSVImportPlan{m_targets, m_preview->delimiter, m_hasHeader};
}

bool ImportCSVSheetModel::canImport() const {
    const auto p = plan();
    // A failed or cancelled job may run again with the same file; a finished one may not. Required
    // columns without a source don't block, they only bring the warning in messages().
    return p && !m_readingPreview && !m_job->isRunning() && m_target.session &&
           !m_target.session->isReadOnly() &&
           m_job->state().kind != TransferJob::State::Kind::finished &&
           !p->importedColumnIndices().isEmpty() && p->duplicateTargets().isEmpty();
}

QString ImportCSVSheetModel::joinedNames(const QStringList& names) {
    if (names.size() <= 1) {
        return names.join(QString());
    }
    // For a, b, c: "a, b", then " and ", then "c". An empty list gives an empty string.
    return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           names.last();
}

QList<std::pair<ImportCSVSheetModel::MessageKind, QString>> ImportCSVSheetModel::messages() const {
    QList<std::pair<MessageKind, QString>> out;
    const auto p = plan();
    if (!p) {
        return out;
    }
    if (m_columnsError) {
        out.append({MessageKind::error, *m_columnsError});
    }
    if (p->importedColumnIndices().isEmpty()) {
        out.append({MessageKind::info, QStringLiteral("Choose where at least one column goes.")});
    }
    if (const QStringList d = p->duplicateTargets(); !d.isEmpty()) {
        out.append({MessageKind::error,
                    QStringLiteral("More than one file column goes into ") + joinedNames(d) +
                        QStringLiteral(". Keep one and leave out the others.")});
    }
    if (const QStringList m = p->missingRequiredColumns(targetColumns()); !m.isEmpty()) {
        const bool one = m.size() == 1;
        out.append({MessageKind::warning,
                    joinedNames(m) + u' ' +
                        (one ? QStringLiteral("needs") : QStringLiteral("need")) +
                        QStringLiteral(" a value (NOT NULL, no default), but nothing goes into ") +
                        (one ? QStringLiteral("it") : QStringLiteral("them")) + u'.'});
    }
    return out;
}

QString ImportCSVSheetModel::transactionNote() const {
    const auto& s = m_target.session;
    const DatabaseEngine engine =
        s ? s->profile().engine() : DatabaseEngine(DatabaseEngine::postgres);
    // Under manual commit the rows wait for the user's commit even when no transaction is open
    // yet, so both cases get the same note.
    const bool yours = s && (s->isInTransaction() || s->manualCommit());
    if (engine == DatabaseEngine::mongodb) {
        return QStringLiteral("Adds the documents 500 at a time. MongoDB has no transaction here, "
                              "so if one fails, the documents added before it stay.");
    }
    if (engine == DatabaseEngine::postgres) {
        return yours ? QStringLiteral("Runs as one COPY in your transaction: if any row fails, "
                                      "nothing is imported and the transaction carries on. The "
                                      "rows are permanent once you commit.")
                     : QStringLiteral("Runs as one COPY: if any row fails, nothing is imported.");
    }
    return yours
               ? QStringLiteral("Runs in your transaction: if any row fails, nothing is imported "
                                "and the transaction carries on. The rows are permanent once "
                                "you commit.")
               : QStringLiteral("Runs in one transaction: if any row fails, nothing is imported.");
}

QString ImportCSVSheetModel::title() const {
    return QStringLiteral("Import into ") + m_target.relation.name;
}

void ImportCSVSheetModel::importFile() {
    const auto p = plan();
    if (!m_file || !p || !m_target.session) {
        return;
    }
    QSet<int> keep;
    for (int i : p->importedColumnIndices()) {
        keep.insert(i);
    }
    // The filter gets the indices that have a target and the preview's column count, so it can
    // tell a field left out on purpose from one beyond the columns.
    const CSVFieldFilter filter(p->delimiter, keep, int(fileColumns().size()));
    QPointer<ImportCSVSheetModel> self(this);
    m_job->startImport(*m_file, *p, m_target.relation, filter, m_target.session, [self] {
        if (self && self->m_target.reloadBrowser) {
            self->m_target.reloadBrowser();
        }
    });
    emit changed();
}

void ImportCSVSheetModel::stop() {
    m_job->cancel();
}

} // namespace velto
