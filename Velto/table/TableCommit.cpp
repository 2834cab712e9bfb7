// Committing a table tab's pending changes, reading a conflicting row back, and the two
// ways out of a conflict.
//
// The commit is a main-thread coroutine that holds the model through a QPointer: a tab
// closed while its statements run drops the outcome. isCommitting is set before the first
// suspension and cleared only after the outcome (and a conflict's re-read) was applied,
// so no edit and no second commit can start in between.

#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/changes/ChangeSetSQL.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QPromise>

namespace velto {

struct TableBrowserModel::EditAccess {
    using Model = TableBrowserModel;

    static QCoro::Task<void> commit(QPointer<Model> model, std::shared_ptr<DatabaseSession> session,
                                    QList<ChangeStatement> statements, CommitFraming framing,
                                    std::shared_ptr<QPromise<void>> done) {
        auto committing = EditSupport::commitOnPrimary(session, statements, framing);
        std::optional<CommitFailure> failure = co_await committing;
        if (!model) {
            done->finish();
            co_return;
        }
        if (!failure) {
            model->succeeded();
            done->finish();
            co_return;
        }
        const std::optional<int64_t> conflictRow = model->failed(*failure, statements);
        if (conflictRow) {
            auto reading = loadConflict(model, session, *conflictRow);
            co_await reading;
        }
        if (model) {
            model->setCommitting(false);
        }
        done->finish();
    }

    static QCoro::Task<void> loadConflict(QPointer<Model> model,
                                          std::shared_ptr<DatabaseSession> session, int64_t row) {
        const auto& catalog = session->catalog();
        if (!catalog) {
            co_return;
        }
        const std::optional<RowIdentity> identity = catalog->rowIdentity(model->m_relation.oid);
        if (!identity) {
            co_return;
        }
        RowConflict conflict;
        conflict.row = row;
        conflict.isDeletion = model->m_changes.isDeleted(row);
        for (const PGColumn& column : model->m_result.columns) {
            conflict.columns.append(column.name);
        }
        conflict.loaded = model->originalRow(row);
        conflict.edits = model->m_changes.updates.value(row);
        if (identity->kind == RowIdentity::Kind::address) {
            // A changed row has a new address: it can't be found again.
            conflict.withoutKey = true;
            model->setRowConflict(std::move(conflict));
            model->setShowsConflict(true);
            co_return;
        }
        QList<RowKeyValue> keys;
        for (const CatalogColumn& column : identity->columns) {
            const auto value = conflict.loaded.constFind(column.name);
            if (value == conflict.loaded.constEnd() || !value->has_value()) {
                co_return; // a key without a value can't find the row
            }
            keys.append(RowKeyValue{column.name, **value});
        }
        const QStringList address = model->addressColumnNames();
        const BoundStatement lookup = model->m_query.rowLookupStatement(keys, address);
        PGStatementResult read;
        try {
            auto reading = session->readQuery(lookup.sql, StatementParameters(lookup.parameters));
            read = co_await reading;
        } catch (...) {
            co_return;
        }
        if (!model || read.rowCount > 1) {
            co_return;
        }
        QStringList readNames;
        for (const PGColumn& column : read.columns) {
            readNames.append(column.name);
        }
        if (readNames != conflict.columns && readNames != conflict.columns + address) {
            co_return;
        }
        if (read.rowCount == 1) {
            const auto [chunk, index] = read.row(0);
            LoadedValues current;
            for (qsizetype c = 0; c < conflict.columns.size(); ++c) {
                current.insert(conflict.columns[c], chunk->value(index, int(c)));
            }
            conflict.current = current;
            conflict.currentRow = chunk; // the one row read
        }
        // The edits may have moved on while the row was read.
        conflict.isDeletion = model->m_changes.isDeleted(row);
        conflict.edits = model->m_changes.updates.value(row);
        model->setRowConflict(std::move(conflict));
        model->setShowsConflict(true);
    }
};

// ---- Problems and statements ----

QList<TableBrowserModel::PendingProblem> TableBrowserModel::pendingProblems() const {
    QList<PendingProblem> problems;
    for (auto it = m_changes.updates.constBegin(); it != m_changes.updates.constEnd(); ++it) {
        const int64_t row = it.key();
        if (row < 0 || row >= loadedRows() || m_changes.isDeleted(row)) {
            continue;
        }
        for (int c = 0; c < m_result.columns.size(); ++c) {
            if (!it->contains(m_result.columns[c].name)) {
                continue;
            }
            if (std::optional<QString> message = cellProblem(int(row), c)) {
                problems.append({int(row), c, *message});
            }
        }
    }
    for (qsizetype i = 0; i < m_changes.insertions.size(); ++i) {
        const int row = int(loadedRows() + i);
        for (int c = 0; c < m_result.columns.size(); ++c) {
            if (std::optional<QString> message = cellProblem(row, c)) {
                problems.append({row, c, *message});
            }
        }
    }
    return problems;
}

PendingEditsModel::Review TableBrowserModel::changeSetSQL() const {
    const auto& catalog = m_session->catalog();
    if (!catalog) {
        return ChangeSetError::noRowIdentity();
    }
    const std::optional<RowIdentity> identity = catalog->rowIdentity(m_relation.oid);
    if (!identity) {
        return ChangeSetError::noRowIdentity();
    }
    ChangeSetSQL builder;
    builder.schema = m_relation.schemaName;
    builder.table = m_relation.name;
    builder.columns = catalog->columns.value(m_relation.oid);
    builder.identity = identity->columns;
    builder.detectConflicts = true;
    builder.matchesWholeRow = identity->kind == RowIdentity::Kind::address;
    builder.dialect = m_session->profile().engine().dialect();
    try {
        return builder.statements(m_changes, [this](int64_t row) { return originalRow(row); });
    } catch (const ChangeSetError& error) {
        return error;
    } catch (...) {
        // MongoDB and Redis have no builder here; their sessions refuse editing first.
        return ChangeSetError::noRowIdentity();
    }
}

// ---- Commit ----

QFuture<void> TableBrowserModel::commit() {
    endEditing(true);
    if (m_changes.isEmpty() || m_isCommitting) {
        return QtFuture::makeReadyFuture();
    }
    const QList<PendingProblem> problems = pendingProblems();
    if (!problems.isEmpty()) {
        if (problems.size() == 1) {
            refuse(QStringLiteral("Fix this value before committing: ") + problems.first().message);
        } else {
            refuse(QString::number(problems.size()) +
                   QStringLiteral(" values need fixing before committing. First: ") +
                   problems.first().message);
        }
        setRequestedFocus(
            GridFocusRequest::make(GridPosition{problems.first().row, problems.first().column}));
        return QtFuture::makeReadyFuture();
    }
    PendingEditsModel::Review built = changeSetSQL();
    if (const ChangeSetError* error = std::get_if<ChangeSetError>(&built)) {
        refuse(error->description());
        return QtFuture::makeReadyFuture();
    }
    const CommitFraming expected = m_session->transactionIndicator();
    setCommitting(true);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    EditAccess::commit(QPointer<TableBrowserModel>(this), m_session,
                       std::get<QList<ChangeStatement>>(std::move(built)), expected, done);
    return finished;
}

void TableBrowserModel::succeeded() {
    clearChanges();
    m_restoredBaselines.clear();
    setRejectedValues({});
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    dropUndoActions();
    bumpContent();
    reload();
    setCommitting(false);
}

std::optional<int64_t> TableBrowserModel::failed(const CommitFailure& failure,
                                                 const QList<ChangeStatement>& statements) {
    setCommitFailure(failure);
    if (EditSupport::savesEachStatement(m_session->profile().engine())) {
        ChangeSet remaining = m_changes;
        if (std::optional<QString> note = remaining.removeSavedChanges(failure, statements)) {
            setChanges(std::move(remaining));
            dropUndoActions();
            setEditNote(note);
        }
    }
    std::optional<int64_t> row;
    const std::optional<ChangeStatement::Origin> origin = EditSupport::failingOrigin(failure);
    if (origin) {
        using Kind = ChangeStatement::Origin::Kind;
        if (origin->kind == Kind::update || origin->kind == Kind::remove) {
            row = origin->value;
        } else if (origin->kind == Kind::insert) {
            for (qsizetype i = 0; i < m_changes.insertions.size(); ++i) {
                if (m_changes.insertions[i].id == origin->value) {
                    row = loadedRows() + i;
                    break;
                }
            }
        }
    }
    setFailedRow(row);
    bumpContent();
    if (failure.kind == CommitFailure::Kind::conflict && row && *row < loadedRows() &&
        (origin->kind == ChangeStatement::Origin::Kind::update ||
         origin->kind == ChangeStatement::Origin::Kind::remove)) {
        return row;
    }
    return std::nullopt;
}

// ---- Conflicts ----

void TableBrowserModel::keepMine(const RowConflict& given) {
    // The sheet may hand in this model's own rowConflict, which the next line clears.
    const RowConflict conflict = given;
    setRowConflict(std::nullopt);
    setShowsConflict(false);
    if (!conflict.currentRow) {
        return; // the row is gone from the server: the edits stay pending
    }
    replaceLoadedRow(conflict.row, conflict.currentRow);
    m_restoredBaselines.remove(conflict.row);
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    bumpContent();
    requestCommit();
}

void TableBrowserModel::useTheirs(const RowConflict& given) {
    const RowConflict conflict = given;
    setRowConflict(std::nullopt);
    setShowsConflict(false);
    if (conflict.currentRow) {
        replaceLoadedRow(conflict.row, conflict.currentRow);
        m_restoredBaselines.remove(conflict.row);
    }
    const int64_t row = conflict.row;
    performChange(conflict.isDeletion ? QStringLiteral("Keep Row")
                                      : QStringLiteral("Use Their Version"),
                  [row](ChangeSet& changes) { changes.revertRow(row); });
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    bumpContent();
    if (!conflict.currentRow && m_changes.isEmpty()) {
        reload();
    }
}

} // namespace velto
