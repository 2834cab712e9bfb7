// Committing a result editor's pending edits, loading and resolving row conflicts, and its
// answers to the pending-edits interfaces.

#include "Velto/query/ResultEditor.h"

#include "Velto/query/StatementRun.h"

#include "VeltoCore/tablequery/TableQuery.h"
#include "VeltoUI/grid/GridEditing.h"

#include "sql/SQLQuote.h"

#include <QCoroTask>
#include <QPromise>

namespace velto {

namespace {

/// SELECT of `columns` from one table, one row by its key values bound as $1, $2, …, at
/// most `limit` rows. Names are quoted for the dialect; values only ever travel as
/// parameters.
BoundStatement rowLookupStatement(const CatalogRelation& relation, const QStringList& columns,
                                  const QList<std::pair<QString, QString>>& key, int limit,
                                  SQLDialect dialect) {
    // Builds the text in two passes: quoted names for the select list, then one condition per key
    // column. The key needs at least one entry, because the WHERE keyword is written regardless.
    QStringList selected;
    for (const QString& column : columns) {
        selected.append(SQLQuote::identifier(column, dialect));
    }
    QStringList conditions;
    BoundStatement statement;
    for (const auto& [name, value] : key) {
        // The value is appended before the size is read, so numbering starts at $1 and each
        // placeholder matches its parameter's position. A key of (id, 7), (region, eu) gives id =
        // $1 AND region = $2 with parameters [7, eu], the names quoted.
        statement.parameters.append(value);
        conditions.append(SQLQuote::identifier(name, dialect) + QStringLiteral(" = $") +
                          QString::number(statement.parameters.size()));
    }
    const QString table = SQLQuote::qualifiedName(relation.schemaName, relation.name, dialect);
    const QString where = conditions.join(QStringLiteral(" AND "));
    if (dialect == SQLDialect::mssql) {
        statement.sql = QStringLiteral("SELECT TOP (%1) %2 FROM %3 WHERE %4")
                            .arg(limit)
                            .arg(selected.join(QStringLiteral(", ")), table, where);
    } else {
        statement.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT %4")
                            .arg(selected.join(QStringLiteral(", ")), table, where)
                            .arg(limit);
    }
    return statement;
}

/// The one document whose _id has the loaded text, read as the catalog types the field.
BoundStatement documentLookupStatement(const ResultMapping& mapping,
                                       const QList<std::pair<QString, QString>>& key) {
    // No column list is set here, so the caller finds fields in the result by name, not by
    // position.
    TableQuery query;
    query.schema = mapping.relation.schemaName;
    query.table = mapping.relation.name;
    query.dialect = SQLDialect::mongodb;
    for (const CatalogColumn& column : mapping.tableColumns) {
        query.fieldTypes.insert(column.name, column.typeName);
    }
    QList<RowKeyValue> keys;
    for (const auto& [name, value] : key) {
        keys.append(RowKeyValue{name, value});
    }
    return query.rowLookupStatement(keys);
}

// Exact, case-sensitive match; the first hit wins. A missing name gives -1, which the conflict
// lookup turns into a NULL value.
qsizetype columnIndex(const PGStatementResult& result, const QString& name) {
    for (qsizetype c = 0; c < result.columns.size(); ++c) {
        if (result.columns[c].name == name) {
            return c;
        }
    }
    return -1;
}

} // namespace

// Nested so that it can reach the editor's private state, and static so that the coroutines hold
// the editor through a QPointer instead of `this`: it may be destroyed while they wait for the
// server.
struct ResultEditor::CommitAccess {
    // Expects a live editor already flagged as committing and a started promise. The arguments are
    // taken by value because they must outlive the caller's frame.
    static QCoro::Task<void> commit(QPointer<ResultEditor> self, QList<ChangeStatement> statements,
                                    CommitFraming framing, std::shared_ptr<QPromise<void>> done) {
        // A reference of its own keeps the session alive should the editor disappear during the
        // wait.
        std::shared_ptr<DatabaseSession> session = self->m_session;
        auto committing = EditSupport::commitOnPrimary(session, statements, framing);
        std::optional<CommitFailure> failure = co_await committing;
        // With the editor gone there is no state left to update, but the future must still finish
        // or its waiters would hang.
        if (!self) {
            done->finish();
            co_return;
        }
        if (!failure) {
            self->setCommitFailure(std::nullopt);
            self->setFailedRow(std::nullopt);
            self->setRebased({});
            if (self->m_undoManager) {
                // Undo steps hold earlier change sets; restoring one after the commit would make
                // saved edits pending again.
                self->m_undoManager->removeAllActions(self.data());
            }
            self->setChanges(ChangeSet());
            self->bumpRunContent();
            if (self->m_onCommitted) {
                // The action may replace the run (and with it this editor): copy it first.
                std::function<void()> committed = self->m_onCommitted;
                // The flag is cleared before the call because `self` may be null afterwards. Only
                // `done`, held by this coroutine, is touched after it.
                self->setCommitting(false);
                committed();
            } else {
                self->setCommitting(false);
            }
            done->finish();
            co_return;
        }
        self->setCommitFailure(*failure);
        // On such engines the statements that ran before the failing one are already stored, so
        // their edits must not be sent again. The trimmed copy is installed only when a notice
        // comes back, and the undo steps go with it because they still contain the saved edits.
        if (EditSupport::savesEachStatement(session->profile().engine())) {
            ChangeSet remaining = self->m_changes;
            std::optional<QString> notice = remaining.removeSavedChanges(*failure, statements);
            if (notice) {
                self->setChanges(std::move(remaining));
                if (self->m_undoManager) {
                    self->m_undoManager->removeAllActions(self.data());
                }
                self->setRefusal(notice);
            }
        }
        // Only update and remove statements carry a result row in their origin. For other kinds
        // failedRow stays empty, and no conflict is looked up.
        std::optional<int64_t> failedRow;
        if (const auto origin = EditSupport::failingOrigin(*failure)) {
            if (origin->kind == ChangeStatement::Origin::Kind::update ||
                origin->kind == ChangeStatement::Origin::Kind::remove) {
                failedRow = origin->value;
            }
        }
        self->setFailedRow(failedRow);
        self->bumpRunContent();
        // The lookup runs while the editor still counts as committing, so the edits can't change
        // underneath it.
        if (failure->kind == CommitFailure::Kind::conflict && failedRow) {
            auto loading = lookUpConflict(self, *failedRow);
            co_await loading;
        }
        // Checked again because the lookup may have waited for the server too.
        if (self) {
            self->setCommitting(false);
        }
        done->finish();
    }

    // Needs a live editor on entry. It gives up silently, leaving rowConflict as it was, when a
    // key value is absent or NULL, the read fails, the editor is gone or several rows match.
    static QCoro::Task<void> lookUpConflict(QPointer<ResultEditor> self, int64_t row) {
        const RowValues loaded = self->loadedValues(row);
        QList<std::pair<QString, QString>> key;
        for (const CatalogColumn& column : self->m_mapping.identity) {
            const auto value = loaded.constFind(column.name);
            // An equality test never matches NULL, so a row with an incomplete key can't be looked
            // up.
            if (value == loaded.constEnd() || !value->has_value()) {
                co_return;
            }
            key.append({column.name, **value});
        }
        QStringList columns;
        // The list keeps result order and doubles as the SELECT list, which is why SQL results can
        // be read by position below.
        for (const std::optional<CatalogColumn>& column : self->m_mapping.columns) {
            if (column) {
                columns.append(column->name);
            }
        }
        std::shared_ptr<DatabaseSession> session = self->m_session;
        const SQLDialect dialect = session->profile().engine().dialect();
        // The row cap has to be above one: with a limit of 1, a key that matches several rows
        // would look unique and pass the check on rowCount.
        const BoundStatement lookup =
            dialect == SQLDialect::mongodb
                ? documentLookupStatement(self->m_mapping, key)
                : rowLookupStatement(self->m_mapping.relation, columns, key, 1000, dialect);
        PGStatementResult result;
        try {
            auto reading = session->readQuery(lookup.sql, lookup.parameters);
            result = co_await reading;
        } catch (...) {
            // The editor may be gone here, so nothing is touched. After a failed commit the
            // failure recorded earlier stays in place.
            co_return;
        }
        if (!self || result.rowCount > 1) {
            co_return;
        }
        RowConflict conflict;
        conflict.id = QUuid::createUuid();
        conflict.row = row;
        conflict.isDeletion = self->m_changes.isDeleted(row);
        conflict.columns = columns;
        conflict.loaded = loaded;
        // With no row found, `current` stays empty, which marks the row as gone from the table;
        // keepMine then has nothing to rebase on.
        if (result.rowCount == 1) {
            const auto [chunk, inChunk] = result.row(0);
            RowValues current;
            for (qsizetype c = 0; c < columns.size(); ++c) {
                // A document comes back with its own fields in its own order: by name.
                const qsizetype at =
                    dialect == SQLDialect::mongodb ? columnIndex(result, columns[c]) : c;
                // A field the document lacks is recorded as NULL. For columns _id, name, city and
                // a document holding name, _id, the positions are 1, 0 and -1, so city becomes
                // NULL.
                current.insert(columns[c], at >= 0 && at < result.columns.size()
                                               ? chunk->value(inChunk, at)
                                               : std::optional<QString>());
            }
            conflict.current = current;
            conflict.currentRow = chunk;
        }
        conflict.edits = self->m_changes.updates.value(row);
        conflict.withoutKey = false;
        // The conflict is stored before it is shown, so a listener to showsConflictChanged already
        // finds it.
        self->setRowConflict(std::move(conflict));
        self->setShowsConflict(true);
    }

    static QCoro::Task<void> loadOnly(QPointer<ResultEditor> self, int64_t row,
                                      std::shared_ptr<QPromise<void>> done) {
        auto loading = lookUpConflict(self, row);
        co_await loading;
        done->finish();
    }
};

PendingEditsModel::Review ResultEditor::reviewStatements() const {
    ChangeSetSQL builder;
    builder.schema = m_mapping.relation.schemaName;
    builder.table = m_mapping.relation.name;
    builder.columns = m_mapping.tableColumns;
    builder.identity = m_mapping.identity;
    builder.detectConflicts = true;
    builder.matchesWholeRow = false;
    builder.dialect = m_session->profile().engine().dialect();
    try {
        // loadedValues prefers rebased values, so after keepMine the statements are built against
        // the re-read row rather than the one first loaded.
        return builder.statements(m_changes, [this](int64_t row) { return loadedValues(row); });
    } catch (const ChangeSetError& error) {
        return error;
    } catch (...) {
        return ChangeSetError::noRowIdentity();
    }
}

DatabaseEngine ResultEditor::engine() const {
    return EditSupport::engineOf(m_session.get());
}

CommitFraming ResultEditor::transactionIndicator() const {
    return EditSupport::transactionIndicatorOf(m_session.get());
}

bool ResultEditor::isInTransaction() const {
    return EditSupport::isInTransaction(m_session.get());
}

QFuture<void> ResultEditor::commit() {
    // Done before m_changes is examined, so that text still open in a cell editor can be part of
    // this commit.
    if (m_run) {
        GridEditing::postGridEndEditing(m_run.data(), true);
    }
    if (m_changes.isEmpty() || m_isCommitting) {
        return QtFuture::makeReadyFuture();
    }
    // A check still under way may yet reject a value, so blockingProblems() would be incomplete at
    // this point.
    if (m_runningChecks > 0) {
        return EditSupport::commitAfterChecks(this);
    }
    const QList<Problem> problems = blockingProblems();
    if (!problems.isEmpty()) {
        setRefusal(QStringLiteral("Fix this value before committing: ") + problems.first().message);
        return QtFuture::makeReadyFuture();
    }
    auto built = reviewStatements();
    if (const ChangeSetError* error = std::get_if<ChangeSetError>(&built)) {
        setRefusal(error->description());
        return QtFuture::makeReadyFuture();
    }
    const CommitFraming framing = m_session->transactionIndicator();
    // Set before the coroutine starts, so a second call returns at the guard above while this
    // commit runs.
    setCommitting(true);
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    // The returned task is dropped; the coroutine runs on by itself and reports its end through
    // `done`.
    CommitAccess::commit(QPointer<ResultEditor>(this),
                         std::get<QList<ChangeStatement>>(std::move(built)), framing, done);
    return finished;
}

QFuture<void> ResultEditor::loadConflict(int64_t resultRow) {
    auto done = std::make_shared<QPromise<void>>();
    done->start();
    QFuture<void> finished = done->future();
    // The future finishes whether or not a conflict was recorded; callers have to look at
    // rowConflict to tell.
    CommitAccess::loadOnly(QPointer<ResultEditor>(this), resultRow, done);
    return finished;
}

void ResultEditor::discardChanges() {
    if (m_run) {
        GridEditing::postGridEndEditing(m_run.data(), false);
    }
    // Going through recordChange makes the discard one undoable step, and it does nothing while a
    // commit runs.
    recordChange(QStringLiteral("Discard Changes"),
                 [](ChangeSet& changes) { changes.removeAll(); });
}

std::function<void()> ResultEditor::resolveConflict() const {
    return rowConflictAction(*this);
}

void ResultEditor::keepMine(const RowConflict& given) {
    // The sheet may hand in the editor's own rowConflict, which the next line clears.
    const RowConflict conflict = given;
    setRowConflict(std::nullopt);
    setShowsConflict(false);
    // The row no longer exists, so there is nothing to rebase on; the pending edits and the commit
    // failure stay as they are.
    if (!conflict.current) {
        return;
    }
    // Only the baseline moves; m_changes is untouched. If city was loaded as Rome, is now Oslo and
    // was edited to Bern, the baseline becomes Oslo and Bern stays pending.
    QHash<int64_t, RowValues> rebased = m_rebased;
    rebased.insert(conflict.row, *conflict.current);
    setRebased(std::move(rebased));
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    bumpRunContent();
    // Comes last so that a commit started in response already sees the new baseline and no old
    // failure.
    requestCommit();
}

void ResultEditor::useTheirs(const RowConflict& given) {
    const RowConflict conflict = given;
    setRowConflict(std::nullopt);
    setShowsConflict(false);
    const int64_t row = conflict.row;
    // Drops the row's pending changes as an undoable step; edits to other rows stay pending.
    recordChange(conflict.isDeletion ? QStringLiteral("Keep Row")
                                     : QStringLiteral("Use Their Version"),
                 [row](ChangeSet& changes) { changes.revertRow(row); });
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    bumpRunContent();
    // The action runs only when no edits are left, since it may replace the editor together with
    // whatever is still pending. It is copied for the same reason, and no member is used after the
    // call.
    if (m_changes.isEmpty() && m_onCommitted) {
        std::function<void()> committed = m_onCommitted;
        committed();
    }
}

} // namespace velto
