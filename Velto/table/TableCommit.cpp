// Committing a table tab's pending changes, reading a conflicting row back, and the two
// ways out of a conflict.
//
// The commit is a main-thread coroutine that holds the model through a QPointer: a tab
// closed while its statements run drops the outcome. isCommitting is set before the first
// suspension and cleared only after the outcome (and a conflict's re-read) was applied,
// so no edit and no second commit can start in between.

#include "Velto/table/TableBrowserModel.h"

#include "RedisClient/RedisConnection.h"
#include "VeltoCore/catalog/Catalog.h"
#include "VeltoCore/changes/ChangeSetSQL.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>
#include <QPromise>

#include <algorithm>
#include <mutex>
#include <utility>

namespace velto {

// The coroutines are static and take the model as a QPointer, so no frame relies on a this that a
// closed tab has deleted. After a co_await the pointer has to be tested again before the model is
// used. Being nested, the struct can reach the model's private members.
struct TableBrowserModel::EditAccess {
    using Model = TableBrowserModel;

    // Sends the statements in a loop: a connection held by the user means waiting and sending
    // again, any other result leaves the loop. Each co_return finishes done first, also when the
    // model is gone, so whoever waits on the future from commit() is released.
    static QCoro::Task<void> commit(QPointer<Model> model, std::shared_ptr<DatabaseSession> session,
                                    QList<ChangeStatement> statements, CommitFraming framing,
                                    std::shared_ptr<QPromise<void>> done) {
        // Taken before the first suspension: what this commit sends, and the reconnects so far.
        const ChangeSet committed = model->m_changes;
        const int64_t reconnects = session->reconnectCount();
        // Shared with the model through m_commitTask, so the wait can be cancelled from outside.
        // The local pointer keeps the flag readable after the wait, whatever the model did with
        // its own.
        auto task = std::make_shared<Model::Task>();
        model->m_commitTask = task;
        std::optional<CommitFailure> failure;
        for (;;) {
            auto committing = EditSupport::commitOnPrimary(session, statements, framing);
            failure = co_await committing;
            if (!model) {
                done->finish();
                co_return;
            }
            // Only a failure of kind transaction is asked for a hold. Success and all other
            // failures give nullopt and end the loop.
            const std::optional<RedisConnection::UserHold> hold =
                failure && failure->kind == CommitFailure::Kind::transaction
                    ? RedisConnection::userHold(failure->error)
                    : std::nullopt;
            if (!hold) {
                break;
            }
            // Refused before anything was sent: a query tab's transaction or subscription
            // holds the shared connection. The commit waits for it, then runs as framed then.
            model->setCommitWaiting(model->waitingText(*hold));
            auto waiting = Model::nextChance(session, task);
            co_await std::move(waiting);
            if (!model) {
                done->finish();
                co_return;
            }
            // Neither succeeded() nor failed() runs on this path, so the waiting text, the task
            // and the committing flag are reset here. m_changes is left as it is.
            if (task->cancelled) {
                model->setCommitWaiting(std::nullopt);
                model->m_commitTask.reset();
                model->setEditNote(QStringLiteral(
                    "The commit was stopped before anything was sent: the changes are still "
                    "pending."));
                model->setCommitting(false);
                done->finish();
                co_return;
            }
            // A transaction may have begun or ended during the wait, so the framing is read again,
            // while the statements are sent as first built.
            framing = session->transactionIndicator();
        }
        model->setCommitWaiting(std::nullopt);
        model->m_commitTask.reset();
        if (!failure) {
            model->succeeded();
            done->finish();
            co_return;
        }
        const std::optional<int64_t> conflictRow = model->failed(*failure, statements);
        // The read-back gets the copy taken before sending, not m_changes, because failed() may
        // already have changed the pending set.
        if (failure->kind == CommitFailure::Kind::outcomeUnknown) {
            model->awaitReadBack(committed, reconnects, failure->insertedKeys);
        }
        if (conflictRow) {
            auto reading = loadConflict(model, session, *conflictRow);
            co_await reading;
        }
        // loadConflict() suspends as well, so the tab may have closed since the last test.
        if (model) {
            model->setCommitting(false);
        }
        done->finish();
    }

    // After a reconnect: which of the committed changes the server holds. The ones found
    // are dropped from the pending changes unless edited since; the rest stay marked.
    static QCoro::Task<void> readBack(QPointer<Model> model,
                                      std::shared_ptr<DatabaseSession> session, ChangeSet committed,
                                      QMap<int64_t, LoadedValues> insertedKeys) {
        // Without a catalog or a row identity there is no builder, and nothing is asked. saved
        // then stays empty and every committed change remains unsettled.
        const std::optional<ChangeSetSQL> builder = model->changeSetBuilder();
        std::optional<CommitReadBack> asked;
        if (builder) {
            asked = builder->readBack(
                committed, [&model](int64_t row) { return model->originalRow(row); }, insertedKeys);
        }
        QList<ChangeStatement::Origin> saved;
        bool read = !asked; // with nothing to ask, nothing was left unread
        if (asked) {
            try {
                auto reading = session->readQuery(asked->statement.sql,
                                                  StatementParameters(asked->statement.parameters));
                const PGStatementResult result = co_await reading;
                saved = asked->saved(result);
                read = true;
            } catch (...) {
                // Unread: everything stays unsettled, and the note says so.
            }
        }
        if (!model || !model->m_unsettled) {
            co_return; // a fresh page, or a commit the user confirmed, took over
        }
        settle(*model, committed, saved, read);
    }

    // Takes the saved changes out of two sets: remaining is what is still pending, unsettled is
    // what was committed but not found. If edits to rows 4 and 7 were committed and only row 4 is
    // found, row 7 stays both pending and marked.
    static void settle(Model& model, const ChangeSet& committed,
                       const QList<ChangeStatement::Origin>& saved, bool read) {
        ChangeSet remaining = model.m_changes;
        const qsizetype found = remaining.removeChanges(saved, committed);
        ChangeSet unsettled = committed;
        unsettled.removeChanges(saved, committed);
        model.setCommitFailure(std::nullopt);
        if (remaining.isEmpty()) {
            model.setUnsettled(std::nullopt);
            model.succeeded();
            model.setEditNote(QStringLiteral("Reconnected. The changes were found saved."));
            return;
        }
        // An undo step recorded earlier could bring a change the server already holds back into
        // the pending set, so the steps go together with the changes.
        if (found > 0) {
            model.setChanges(std::move(remaining));
            model.dropUndoActions();
        }
        model.setUnsettled(unsettled.isEmpty() ? std::nullopt
                                               : std::optional<ChangeSet>(unsettled));
        QString note = QStringLiteral("Reconnected. ");
        if (!read) {
            note += QString::fromUtf8("The rows couldn’t be read back, so Velto can’t tell "
                                      "whether the marked changes were saved. Check them before "
                                      "committing them again.");
        } else if (unsettled.isEmpty()) {
            // Everything committed was found, yet something is still pending: that part was edited
            // or added after the commit was sent.
            note += QStringLiteral("The committed changes were found saved.");
        } else {
            if (found > 0) {
                note += EditSupport::counted(found, "change was", "changes were") +
                        QStringLiteral(" found saved. ");
            }
            note += QString::fromUtf8("Velto can’t tell whether the marked changes were saved. "
                                      "Check them before committing them again.");
        }
        if (found > 0) {
            note += QStringLiteral(" Until the page reloads, rows found saved show the values "
                                   "that were loaded.");
        }
        model.setEditNote(note);
        model.bumpContent();
    }

    // A document read on its own has its own fields in its own order: laid out as the
    // page's row, by name, so Keep My Changes can put it in the page. A field the page
    // shows and the document lacks is NULL, as on the page.
    static PGResultRef documentInPageLayout(const Model& model, int64_t row,
                                            const PGStatementResult& read) {
        // The page may have been replaced by a shorter one while the document was read. The null
        // result makes loadConflict() stop without opening the sheet.
        if (row < 0 || row >= model.m_result.rowCount) {
            return nullptr;
        }
        const auto [pageChunk, pageIndex] = model.m_result.row(row);
        const QList<PGColumn> layout = pageChunk->columns();
        const auto [chunk, index] = read.row(0);
        QList<PGCellText> cells;
        for (const PGColumn& column : layout) {
            PGCellText cell;
            // Looked up by name for each page column. A page with _id, name, age and a document
            // with age, _id give the cells _id, NULL, age; a field the page does not show is left
            // out.
            for (qsizetype c = 0; c < read.columns.size(); ++c) {
                if (read.columns[c].name == column.name) {
                    cell = chunk->value(index, int(c));
                    break;
                }
            }
            cells.append(cell);
        }
        return PGResult::fromRows(layout, {cells});
    }

    // A co_return before setRowConflict() opens no sheet, and the failure and failed row set by
    // failed() stay as they are. Reading zero rows is not such a case: the sheet opens with
    // currentRow empty, which keepMine() and useTheirs() take to mean that the row is gone.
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
        // These are the loaded values, not the edited ones, and the key below is taken from them.
        // If id 5 was edited to 9, the server still has to be asked for id 5.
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
        // With more than one match there is no telling which row was edited, so nothing is
        // offered.
        if (!model || read.rowCount > 1) {
            co_return;
        }
        QStringList readNames;
        for (const PGColumn& column : read.columns) {
            readNames.append(column.name);
        }
        const bool documents = model->m_query.dialect == SQLDialect::mongodb;
        // The values are taken by position below, so names and order must both match. A page
        // showing id, name accepts id, name, with or without the address columns at the end; a
        // renamed or added column ends the attempt. Documents are exempt because they are laid out
        // by name.
        if (!documents && readNames != conflict.columns &&
            readNames != conflict.columns + address) {
            co_return;
        }
        if (read.rowCount == 1) {
            auto [chunk, index] = read.row(0);
            if (documents) {
                chunk = documentInPageLayout(*model, row, read);
                index = 0;
                if (!chunk) {
                    co_return;
                }
            }
            LoadedValues current;
            for (qsizetype c = 0; c < conflict.columns.size(); ++c) {
                current.insert(conflict.columns[c], chunk->value(index, int(c)));
            }
            // Set only when a row was found. The values are there to compare, while currentRow is
            // the chunk that replaceLoadedRow() later puts into the page.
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
    // Updated rows are collected before added ones, and commit() moves the focus to the first
    // entry. An updated row is checked only in its edited columns, an added row in every column.
    QList<PendingProblem> problems;
    for (auto it = m_changes.updates.constBegin(); it != m_changes.updates.constEnd(); ++it) {
        const int64_t row = it.key();
        // An edit on a row that is also marked deleted does not hold up the commit, nor does one
        // whose row is outside the loaded page.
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
        // Added rows follow the loaded ones in the grid: with 50 loaded rows, the insertion at
        // index 1 is row 51.
        const int row = int(loadedRows() + i);
        for (int c = 0; c < m_result.columns.size(); ++c) {
            if (std::optional<QString> message = cellProblem(row, c)) {
                problems.append({row, c, *message});
            }
        }
    }
    return problems;
}

// Gives nullopt without a catalog or a row identity. readBack() then asks nothing, and
// StatementInputs::build() answers with noRowIdentity.
std::optional<ChangeSetSQL> TableBrowserModel::changeSetBuilder() const {
    const auto& catalog = m_session->catalog();
    if (!catalog) {
        return std::nullopt;
    }
    const std::optional<RowIdentity> identity = catalog->rowIdentity(m_relation.oid);
    if (!identity) {
        return std::nullopt;
    }
    ChangeSetSQL builder;
    builder.schema = m_relation.schemaName;
    builder.table = m_relation.name;
    builder.columns = catalog->columns.value(m_relation.oid);
    builder.identity = identity->columns;
    builder.detectConflicts = true;
    // Set only when rows are told apart by their address, which changes when the row does, and not
    // by key columns.
    builder.matchesWholeRow = identity->kind == RowIdentity::Kind::address;
    builder.dialect = m_session->profile().engine().dialect();
    builder.insertKeys = ChangeSetSQL::insertKeysFor(builder.dialect, m_session->info());
    return builder;
}

// Values only: the page's chunks are shared and immutable, the rest is copied.
struct TableBrowserModel::StatementInputs {
    std::optional<ChangeSetSQL> builder;
    ChangeSet changes;
    PGStatementResult page;
    std::optional<int64_t> addressIndex;
    QStringList addressNames;
    QHash<int64_t, LoadedValues> baselines;

    // Copies of one another share their containers' data, so this is quick when they are.
    bool operator==(const StatementInputs& other) const {
        // Decides whether statements already built may be reused. A field added to this struct has
        // to be compared here too, or a commit could send statements built from older values.
        return builder == other.builder && changes == other.changes &&
               page.rowCount == other.page.rowCount && page.chunks == other.page.chunks &&
               page.replacements == other.page.replacements && page.columns == other.page.columns &&
               addressIndex == other.addressIndex && addressNames == other.addressNames &&
               baselines == other.baselines;
    }

    // Works only on the copies in this struct, so it can run away from the main thread. Errors are
    // returned as a value of the Review and do not leave as exceptions.
    PendingEditsModel::Review build() const {
        if (!builder) {
            return ChangeSetError::noRowIdentity();
        }
        // As originalRow: the loaded values with a restored baseline written over them.
        const auto original = [this](int64_t row) {
            // The baseline wins column by column: if the page has Ann and the baseline has Anna,
            // the original is Anna. Columns without a baseline keep the page's value.
            LoadedValues values = pageRowValues(page, addressIndex, addressNames, row);
            const auto baseline = baselines.constFind(row);
            if (baseline != baselines.constEnd()) {
                for (auto it = baseline->constBegin(); it != baseline->constEnd(); ++it) {
                    values.insert(it.key(), it.value());
                }
            }
            return values;
        };
        try {
            return builder->statements(changes, original);
        } catch (const ChangeSetError& error) {
            return error;
        } catch (...) {
            // MongoDB and Redis have no builder here; their sessions refuse editing first.
            return ChangeSetError::noRowIdentity();
        }
    }
};

// Filled on whichever thread builds; read on the main thread.
struct TableBrowserModel::BuiltStatements {
    // Set before the object is handed to anyone who builds and not changed afterwards, so it is
    // read without the lock. Only review is written by one thread and read by another.
    std::shared_ptr<const StatementInputs> inputs;
    std::mutex lock;
    std::optional<PendingEditsModel::Review> review;

    // Empty when the inputs have changed, when the dialect is MongoDB, or when no build has
    // finished yet. In each case changeSetSQL() builds for itself.
    std::optional<PendingEditsModel::Review> reviewFor(const StatementInputs& now) {
        // A new document's ObjectId is made at each build: MongoDB builds afresh.
        if (!(*inputs == now) || (now.builder && now.builder->dialect == SQLDialect::mongodb)) {
            return std::nullopt;
        }
        std::lock_guard guard(lock);
        return review;
    }
    PendingEditsModel::Review build() {
        // Built outside the lock, so a reviewFor() on the main thread does not wait for a long
        // build.
        PendingEditsModel::Review built = inputs->build();
        std::lock_guard guard(lock);
        review = built;
        return built;
    }
};

std::shared_ptr<const TableBrowserModel::StatementInputs>
TableBrowserModel::statementInputs() const {
    return std::make_shared<const StatementInputs>(StatementInputs{
        changeSetBuilder(), m_changes, m_result, m_addressIndex,
        m_addressIndex ? addressColumnNames() : QStringList(), m_restoredBaselines});
}

PendingEditsModel::Review TableBrowserModel::changeSetSQL() const {
    std::shared_ptr<const StatementInputs> inputs = statementInputs();
    // The review built these already: a commit of what it showed doesn't build them again.
    if (m_builtStatements) {
        if (std::optional<PendingEditsModel::Review> built =
                m_builtStatements->reviewFor(*inputs)) {
            return std::move(*built);
        }
    }
    // A new object replaces the old one, because a function returned by changeSetSQLBuilder() may
    // still hold the old one and fill it later.
    m_builtStatements = std::make_shared<BuiltStatements>();
    m_builtStatements->inputs = std::move(inputs);
    return m_builtStatements->build();
}

// Only the snapshot is taken here; the statements are built when the returned function is called.
// It captures the shared object and not this, so it can outlive the tab. Storing the same object
// in m_builtStatements lets a later commit pick up the result.
std::function<PendingEditsModel::Review()> TableBrowserModel::changeSetSQLBuilder() const {
    auto built = std::make_shared<BuiltStatements>();
    built->inputs = statementInputs();
    m_builtStatements = built;
    return [built]() -> PendingEditsModel::Review { return built->build(); };
}

// ---- Commit ----

QFuture<void> TableBrowserModel::commit() {
    // Comes before the test for changes, so that a value still in an open cell editor can count as
    // one.
    endEditing(true);
    // The returned future tells that the attempt is over, not that it succeeded. Having nothing to
    // commit, a refusal and a question to the user all give a finished one.
    if (m_changes.isEmpty() || m_isCommitting) {
        return QtFuture::makeReadyFuture();
    }
    if (m_runningChecks > 0) {
        return EditSupport::commitAfterChecks(this);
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
        // The count in the message covers all problems, but only the first one is focused.
        setRequestedFocus(
            GridFocusRequest::make(GridPosition{problems.first().row, problems.first().column}));
        return QtFuture::makeReadyFuture();
    }
    PendingEditsModel::Review built = changeSetSQL();
    m_builtStatements.reset(); // they go to the commit; a commit again builds afresh
    if (const ChangeSetError* error = std::get_if<ChangeSetError>(&built)) {
        refuse(error->description());
        return QtFuture::makeReadyFuture();
    }
    // Asked last, so a commit that would be refused anyway raises no question. confirmRecommit()
    // clears the unsettled set and calls commit() again, which then gets past this test.
    if (touchesUnsettled()) {
        store(m_asksRecommit, true, &TableBrowserModel::asksRecommitChanged);
        return QtFuture::makeReadyFuture();
    }
    const CommitFraming expected = m_session->transactionIndicator();
    setCommitting(true);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    // The Task is not kept: a QCoro coroutine starts at once and runs on without it. The promise
    // in done is what links it to the caller.
    EditAccess::commit(QPointer<TableBrowserModel>(this), m_session,
                       std::get<QList<ChangeStatement>>(std::move(built)), expected, done);
    return finished;
}

void TableBrowserModel::succeeded() {
    // Has to come before saveDraft(), or the stored entry would still hold changes the server
    // already has.
    clearChanges();
    // The entry goes (or keeps only the unplaced rows) on disk at once.
    saveDraft(false, true);
    m_restoredBaselines.clear();
    setRejectedValues({});
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    dropUndoActions();
    bumpContent();
    reload();
    recountAfterCommit();
    // Comes last, so the flag still bars edits while the old state is cleared and the reload is
    // started.
    setCommitting(false);
}

void TableBrowserModel::recountAfterCommit() {
    // Counts again only if there was an exact count before. The old number is cleared first, as
    // the commit may have added or removed rows.
    if (!m_exactCount) {
        return;
    }
    setExactCount(std::nullopt);
    countRows();
}

// Records the failure and gives a row only if its conflict can be read back: a conflict on an
// update or deletion of a loaded row. An empty result does not mean no row is marked, since
// setFailedRow() also marks rows that failed for other reasons.
std::optional<int64_t> TableBrowserModel::failed(const CommitFailure& failure,
                                                 const QList<ChangeStatement>& statements) {
    // This tab reads the rows back itself (awaitReadBack), and its failure says so.
    setCommitFailure(failure.kind == CommitFailure::Kind::outcomeUnknown ? failure.readingBack()
                                                                         : failure);
    // Such an engine may have kept some statements before the failure. Their changes leave the
    // pending set, or the next commit would send them again. The work is done on a copy, so
    // without a note the model's changes stay untouched.
    if (EditSupport::savesEachStatement(m_session->profile().engine())) {
        ChangeSet remaining = m_changes;
        if (std::optional<QString> note = remaining.removeSavedChanges(failure, statements)) {
            setChanges(std::move(remaining));
            dropUndoActions();
            setEditNote(note);
            recountAfterCommit();
        }
    }
    std::optional<int64_t> row;
    const std::optional<ChangeStatement::Origin> origin = EditSupport::failingOrigin(failure);
    if (origin) {
        using Kind = ChangeStatement::Origin::Kind;
        if (origin->kind == Kind::update || origin->kind == Kind::remove) {
            row = origin->value;
        } else if (origin->kind == Kind::insert) {
            // For an insertion the origin holds an id, not a row. Its place is looked up only now,
            // because the removal above may have shifted it: with 50 loaded rows and the insertion
            // at index 0, the row is 50. An id no longer in the list leaves row empty.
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
    // Reading origin is valid here because row is set only when there is an origin.
    if (failure.kind == CommitFailure::Kind::conflict && row && *row < loadedRows() &&
        (origin->kind == ChangeStatement::Origin::Kind::update ||
         origin->kind == ChangeStatement::Origin::Kind::remove)) {
        return row;
    }
    return std::nullopt;
}

// ---- A commit whose outcome is unknown ----

void TableBrowserModel::setUnsettled(std::optional<ChangeSet> changes) {
    // An equal set stops here, so the signal and the redraw come only with a real change.
    if (m_unsettled == changes) {
        return;
    }
    m_unsettled = std::move(changes);
    emit unsettledChangesChanged();
    bumpContent(); // the marks
}

void TableBrowserModel::awaitReadBack(ChangeSet committed, int64_t reconnects,
                                      QMap<int64_t, LoadedValues> insertedKeys) {
    setUnsettled(committed);
    m_readBackDue = std::move(committed);
    m_readBackKeys = std::move(insertedKeys);
    m_reconnectsAtCommit = reconnects;
    // Connected once for the life of the model. A second commit with an unknown outcome would
    // otherwise add the same connections again and run the slot several times per signal.
    if (!m_watchesReconnect) {
        m_watchesReconnect = true;
        for (auto signal :
             {&DatabaseSession::reconnectCountChanged, &DatabaseSession::isReconnectingChanged,
              &DatabaseSession::stateChanged}) {
            connect(m_session.get(), signal, this, &TableBrowserModel::readBackIfReconnected);
        }
    }
    // The reconnect may already be complete by now. No further signal would follow, so the
    // conditions are also tested right away.
    readBackIfReconnected();
}

// Runs for each of the three signals, as the conditions may come true in any order. If the count
// was 2 at the commit, it must reach 3, with a primary present and the session connected and no
// longer reconnecting.
void TableBrowserModel::readBackIfReconnected() {
    // The lost primary's reconnect raises the count; until then a read would fail or go to
    // the connection that was lost.
    if (!m_readBackDue || m_session->reconnectCount() <= m_reconnectsAtCommit ||
        m_session->isReconnecting() || !m_session->primary() ||
        m_session->state().kind != DatabaseSession::State::Kind::connected) {
        return;
    }
    // Taken out before the read starts, so the next signal finds nothing due and one unknown
    // outcome is read back once.
    ChangeSet committed = std::move(*m_readBackDue);
    m_readBackDue.reset();
    EditAccess::readBack(QPointer<TableBrowserModel>(this), m_session, std::move(committed),
                         std::exchange(m_readBackKeys, {}));
}

// Compares rows, not values: if an edit to row 4 is unsettled, a later edit to another column of
// row 4 still raises the question. Changes only to other rows go through without it.
bool TableBrowserModel::touchesUnsettled() const {
    if (!m_unsettled) {
        return false;
    }
    for (auto it = m_changes.updates.cbegin(); it != m_changes.updates.cend(); ++it) {
        if (m_unsettled->updates.contains(it.key())) {
            return true;
        }
    }
    for (const ChangeSet::RowKey row : m_changes.deletions) {
        if (m_unsettled->deletions.contains(row)) {
            return true;
        }
    }
    for (qsizetype i = 0; i < m_changes.insertions.size(); ++i) {
        if (isUnsettledRow(int(loadedRows() + i))) {
            return true;
        }
    }
    return false;
}

bool TableBrowserModel::isUnsettledRow(int row) const {
    if (!m_unsettled || row < 0) {
        return false;
    }
    // The row must be in both sets, so reverting a change also takes its mark away, although the
    // committed copy still lists it.
    if (row < loadedRows()) {
        return (m_unsettled->updates.contains(row) && m_changes.updates.contains(row)) ||
               (m_unsettled->deletions.contains(row) && m_changes.isDeleted(row));
    }
    const qsizetype index = row - loadedRows();
    if (index >= m_changes.insertions.size()) {
        return false;
    }
    // Matched by id, because removing an earlier added row shifts the positions of those after it
    // while the committed copy keeps the old order.
    const int64_t id = m_changes.insertions[index].id;
    return std::any_of(m_unsettled->insertions.cbegin(), m_unsettled->insertions.cend(),
                       [id](const ChangeSet::InsertedRow& inserted) { return inserted.id == id; });
}

void TableBrowserModel::confirmRecommit() {
    store(m_asksRecommit, false, &TableBrowserModel::asksRecommitChanged);
    // The user takes them for unsaved now; a read-back still to come must not drop them.
    m_readBackDue.reset();
    // Must be cleared before commit(), whose touchesUnsettled() would otherwise ask the same
    // question again.
    setUnsettled(std::nullopt);
    commit();
}

// Only the question goes away. The marks and a read-back still due stay, so a reconnect can settle
// the changes later.
void TableBrowserModel::cancelRecommit() {
    store(m_asksRecommit, false, &TableBrowserModel::asksRecommitChanged);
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
    // The server's row becomes the loaded one while the edits stay pending over it, so the new
    // statements are built against current values and not those that caused the conflict.
    replaceLoadedRow(conflict.row, conflict.currentRow);
    // A restored baseline is written over the loaded values when statements are built. Left in
    // place, it would hide the row just put in and bring the old values back.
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
    // Without a current row the page keeps its loaded values, and only the pending change is
    // dropped below.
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
    // The row is gone from the server, so a reload takes it off the page. With other changes
    // pending the page stays as it is, since they refer to rows by their place in it.
    if (!conflict.currentRow && m_changes.isEmpty()) {
        reload();
    }
}

} // namespace velto
