// The structure model as the pending-changes bar and the review read it, and its commit:
// the refusals, the run through the session phase by phase, and what a failure points at.

#include "Velto/structure/StructureModel.h"

#include "VeltoUI/grid/GridEditing.h"

#include "VeltoCore/session/DatabaseSession.h"

#include <QCoroTask>

namespace velto {

namespace {

using Phase = StructureSQL::Statement::Phase;
using Target = StructureSQL::Statement::Target;

QStringList textsOf(const QList<StructureSQL::Statement>& list, Phase phase) {
    QStringList texts;
    for (const StructureSQL::Statement& statement : list) {
        if (statement.phase == phase) {
            texts.append(statement.sql);
        }
    }
    return texts;
}

} // namespace

DatabaseEngine StructureModel::engine() const {
    return m_session->profile().engine();
}

CommitFraming StructureModel::transactionIndicator() const {
    return m_session->transactionIndicator();
}

bool StructureModel::isInTransaction() const {
    return m_session->isInTransaction();
}

// A changed name and a changed comment count as one change together, each added or differing
// column as one, and each index or constraint that is new or dropped as one, even if it is both. A
// rename with two edited columns and a new index gives 1 + 2 + 1 = 4. A missing comment equals an
// empty one.
int64_t StructureModel::changeCount() const {
    // Every reader of the pending-changes bar asks after each change: count once per change.
    if (m_cachedChangeCount && m_cachedChangeCount->first == m_contentToken) {
        return m_cachedChangeCount->second;
    }
    int64_t count = 0;
    if (m_draft.name != m_original.name ||
        m_draft.comment.value_or(QString()) != m_original.comment.value_or(QString())) {
        count = 1;
    }
    for (const ColumnDesign& column : m_draft.columns) {
        const ColumnDesign* loaded = loadedColumn(column.id);
        if (!loaded || !(*loaded == column)) {
            ++count;
        }
    }
    for (const IndexDesign& index : m_draft.indexes) {
        if (index.isNew() || index.isDropped) {
            ++count;
        }
    }
    for (const ConstraintDesign& constraint : m_draft.constraints) {
        if (constraint.isNew() || constraint.isDropped) {
            ++count;
        }
    }
    m_cachedChangeCount = {m_contentToken, count};
    return count;
}

std::optional<QString> StructureModel::blockingMessage() const {
    const QList<StructureSQL::Problem> list = problems();
    if (list.isEmpty()) {
        return std::nullopt;
    }
    if (list.size() == 1) {
        return list.first().message;
    }
    return QString::number(list.size()) + QStringLiteral(" problems to fix. First: ") +
           list.first().message;
}

void StructureModel::setShowReview(bool shown) {
    if (m_showReview == shown) {
        return;
    }
    m_showReview = shown;
    emit showReviewChanged();
    emit changed();
    emit pendingEditsChanged();
}

PendingEditsModel::Review StructureModel::reviewStatements() const {
    QList<ChangeStatement> list;
    const QList<StructureSQL::Statement> all = statements();
    for (int i = 0; i < all.size(); ++i) {
        if (all[i].phase != Phase::transaction) {
            continue;
        }
        ChangeStatement change;
        // The origin is the position in the full statements() list, not in this one: after two
        // statements of another phase, the first one listed here has origin 2. commit() reads a
        // failure's origin as an index into its full run in the same way.
        change.origin = ChangeStatement::Origin::structure(i);
        change.statement = BoundStatement{all[i].sql, {}};
        list.append(change);
    }
    return list;
}

QStringList StructureModel::preTransactionStatements() const {
    return textsOf(statements(), Phase::beforeTransaction);
}

QStringList StructureModel::postCommitStatements() const {
    return textsOf(statements(), Phase::afterCommit);
}

QStringList StructureModel::finalStatements() const {
    return textsOf(statements(), Phase::cleanup);
}

bool StructureModel::isAtomic() const {
    const SQLDialect d = m_relation.dialect;
    return d == SQLDialect::postgres || d == SQLDialect::sqlite || d == SQLDialect::mssql;
}

QString StructureModel::commitNote() const {
    switch (m_relation.dialect) {
    case SQLDialect::postgres:
        return QString::fromUtf8("If any statement fails, none of them are applied. Changing a "
                                 "column’s type or adding NOT NULL rewrites or scans the table, "
                                 "which locks it while it runs.");
    case SQLDialect::sqlite:
        // Statements ahead of the transaction are taken as the sign that the table has to be
        // rebuilt.
        if (!preTransactionStatements().isEmpty()) {
            return QString::fromUtf8(
                "SQLite can’t make these changes in place, so the table is rebuilt: copied into "
                "a new one with the changes, which then takes its place with its indexes and "
                "triggers. If any statement fails, none of them are applied.");
        }
        return QStringLiteral("If any statement fails, none of them are applied.");
    case SQLDialect::mysql:
        return QString::fromUtf8("MySQL makes the changes in one ALTER TABLE: if it fails, none "
                                 "are made. It can’t be undone once it succeeds, and it may copy "
                                 "the table while it runs.");
    case SQLDialect::mongodb:
        return QStringLiteral("MongoDB makes each change separately: if one fails, the ones "
                              "before it are kept. Building an index on a big collection takes "
                              "a while, but reads and writes carry on meanwhile.");
    case SQLDialect::mssql:
        return QString::fromUtf8(
            "If any statement fails, none of them are applied. Changing a column’s type or "
            "adding NOT NULL checks or rewrites the table, which locks it while it runs; so does "
            "building an index.");
    default:
        return QString();
    }
}

// commit() asks this after problems() and before anything is sent; nullopt lets it go on. The
// checks for one dialect come first, for their more precise messages, and the last one catches
// remaining changes that produce no statement. A design being created passes all three.
std::optional<QString> StructureModel::uncarriedReason() const {
    // What no generator writes a statement for would otherwise vanish at the reload after
    // the commit, as if it had been saved.
    if (m_relation.dialect == SQLDialect::mongodb && !m_isCreating) {
        // The loop below finds added and altered columns, but not one missing from the draft;
        // comparing the sizes covers that.
        bool fieldsChanged =
            m_draft.name != m_original.name ||
            m_draft.comment.value_or(QString()) != m_original.comment.value_or(QString()) ||
            m_draft.columns.size() != m_original.columns.size();
        for (const ColumnDesign& column : m_draft.columns) {
            const ColumnDesign* loaded = loadedColumn(column.id);
            fieldsChanged = fieldsChanged || !loaded || !(*loaded == column);
        }
        if (fieldsChanged) {
            return QString::fromUtf8(
                "MongoDB can’t save these changes: a collection’s name and fields aren’t "
                "changed through its structure, only its indexes. Discard the other changes to "
                "go on.");
        }
    }
    if (m_relation.dialect == SQLDialect::mysql && !m_isCreating) {
        for (const ColumnDesign& column : m_draft.columns) {
            const ColumnDesign* loaded = loadedColumn(column.id);
            // Refuses just a column that was generated when loaded and still is. A dropped one
            // passes, which leaves open the way out that the message suggests.
            if (loaded && !column.isDropped && column.generated && loaded->generated &&
                StructureSQL::trimmedText(column.defaultExpression) !=
                    StructureSQL::trimmedText(loaded->defaultExpression)) {
                return QString::fromUtf8("“") + column.name +
                       QString::fromUtf8("” is generated, and MySQL can’t change its expression "
                                         "here. Drop the column and add it again instead.");
            }
        }
    }
    if (!m_isCreating && hasChanges() && statements().isEmpty()) {
        return QString::fromUtf8("No statement makes these changes on this server, so nothing "
                                 "would be saved. Discard them to go on.");
    }
    return std::nullopt;
}

QCoro::Task<void> StructureModel::reloadAfterCommit() {
    // The model may be destroyed while the coroutine is suspended. The QPointer then turns null
    // and is tested after the await, before any member is used; the local shared_ptr keeps the
    // session alive for the reload itself.
    QPointer<StructureModel> self(this);
    std::shared_ptr<DatabaseSession> session = m_session;
    auto reloading = session->reloadCatalog();
    co_await std::move(reloading);
    if (!self) {
        co_return;
    }
    const std::shared_ptr<const Catalog> catalog = session->catalog();
    if (!catalog) {
        co_return;
    }
    // Looked up by oid, since the commit may have changed the name. Without a catalog or a
    // matching relation the model keeps its present design.
    const auto found = catalog->relations.constFind(m_relation.oid);
    if (found == catalog->relations.constEnd()) {
        co_return;
    }
    store(m_relation, *found);
    reset(TableDesign::from(*found, *catalog));
}

namespace {

// Parameters, not captures: the coroutine outlives the call that starts it.
QCoro::Task<std::optional<CommitFailure>> runChange(std::shared_ptr<DatabaseSession> session,
                                                    QList<StructureSQL::Statement> list,
                                                    CommitFraming framing) {
    // Turns exceptions into a value, so commit() can branch on the outcome: nullopt means success,
    // a CommitFailure comes through as thrown, and a PGError is wrapped as a transaction failure.
    // Other exception types still propagate to the awaiting coroutine.
    std::optional<CommitFailure> failure;
    try {
        auto applying = session->applyStructureChanges(std::move(list), framing);
        co_await std::move(applying);
    } catch (const CommitFailure& thrown) {
        failure = thrown;
    } catch (const PGError& error) {
        failure = CommitFailure::transaction(error);
    }
    co_return failure;
}

} // namespace

QCoro::Task<void> StructureModel::commit() {
    QPointer<StructureModel> self(this);
    GridEditing::postGridEndEditing(this, true);
    // m_isCommitting stays true while the run below is suspended, so a second call in that time
    // returns here and can't send the statements twice.
    if (!hasChanges() || m_isCommitting) {
        co_return;
    }
    if (hasDataChanges && hasDataChanges()) {
        setRefusal(QStringLiteral("Commit or discard the unsaved changes in Data first: they "
                                  "were made against the current columns."));
        co_return;
    }
    const QList<StructureSQL::Problem> list = problems();
    if (!list.isEmpty()) {
        const StructureSQL::Problem& first = list.first();
        setRefusal(QStringLiteral("Fix this before committing: ") + first.message);
        if (first.target.kind == Target::Kind::column) {
            // A negative row means there is nothing to focus; the refusal is then shown without a
            // change of section.
            const int row = rowOf(first.target.id);
            if (row >= 0) {
                setSection(Section::columns);
                setRequestedFocus(GridFocusRequest::make(GridPosition{row, 0}));
            }
        }
        co_return;
    }
    if (std::optional<QString> reason = uncarriedReason()) {
        setRefusal(reason);
        co_return;
    }
    QList<StructureSQL::Statement> run = statements();
    // For an existing table uncarriedReason() has already refused changes without statements, so
    // just a design being created gets here with changes pending.
    if (run.isEmpty()) {
        reset(m_draft);
        co_return;
    }
    const CommitFraming indicator = m_session->transactionIndicator();
    // Set after the last refusal, so none of the early returns leaves it on. Each return below
    // with the model still alive turns it off again.
    setCommitting(true);
    if (m_isCreating) {
        const QString trimmed = m_draft.name.trimmed();
        // The statements above were built from the untrimmed name, so they are made again
        // afterwards. The draft has to keep the trimmed name too: with " orders " typed, the
        // lookup after the reload asks for "orders".
        if (trimmed != m_draft.name) {
            m_draft.name = trimmed;
            bump();
        }
        run = statements();
    }
    std::shared_ptr<DatabaseSession> session = m_session;
    // The list is passed as a copy, because a failure's origin is looked up in run further down.
    auto running = runChange(session, run, indicator);
    const std::optional<CommitFailure> failure = co_await std::move(running);
    // If the model is gone by now, the run has still taken place; just its outcome goes
    // unreported.
    if (!self) {
        co_return;
    }

    if (m_isCreating) {
        if (!failure) {
            auto reloading = session->reloadCatalog();
            co_await std::move(reloading);
            if (!self) {
                co_return;
            }
            if (const std::shared_ptr<const Catalog> catalog = session->catalog()) {
                // Found by the schema and name in the draft. If the catalog doesn't list it,
                // onCreated isn't called and the commit simply ends.
                if (std::optional<CatalogRelation> created =
                        catalog->relationNamed(m_draft.schema, m_draft.name)) {
                    if (onCreated) {
                        onCreated(*created);
                    }
                }
            }
        } else {
            setCommitFailure(failure);
            bump();
        }
        setCommitting(false);
        co_return;
    }

    if (!failure) {
        removeUndoSteps();
        auto reloading = reloadAfterCommit();
        co_await std::move(reloading);
        if (!self) {
            co_return;
        }
        // Called once the reload has finished, so the callback can read the reloaded design, but
        // while the model still counts as committing.
        if (onCommitted) {
            onCommitted();
        }
        setCommitting(false);
        co_return;
    }
    const std::optional<ChangeStatement::Origin> origin = EditSupport::failingOrigin(*failure);
    // The value indexes run, so its range is checked before use. A failure without an origin, of
    // another kind or out of range can't be tied to a statement and falls through to the end,
    // where it is reported without a target or a change of section.
    if (origin && origin->kind == ChangeStatement::Origin::Kind::structure && origin->value >= 0 &&
        origin->value < run.size()) {
        const StructureSQL::Statement& failed = run[int(origin->value)];
        // With statements 0 and 1 in the transaction and 2 after it, a failure at 2 comes here:
        // the first two are saved, so the model reloads as after a success and the failure becomes
        // a notice. A failure at 0 goes on below, where the design isn't reloaded.
        if (failed.phase == Phase::afterCommit) {
            // The transaction committed; only index builds after it failed.
            removeUndoSteps();
            auto reloading = reloadAfterCommit();
            co_await std::move(reloading);
            if (!self) {
                co_return;
            }
            if (onCommitted) {
                onCommitted();
            }
            // Set after the reload, so nothing done there can clear the notice.
            setNotice(QString::fromUtf8(
                          "The other changes were saved, but the index couldn’t be built. A "
                          "failed concurrent build leaves an INVALID index behind: drop it and "
                          "try again. The server said: ") +
                      failure->message());
            setCommitting(false);
            co_return;
        }
        setCommitFailure(failure);
        m_failedTarget = failed.target;
        switch (failed.target.kind) {
        case Target::Kind::index:
            setSection(Section::indexes);
            break;
        case Target::Kind::constraint:
            setSection(Section::constraints);
            break;
        // The braces give row a scope of its own; without them the jump to the next case would
        // cross its initialisation, which doesn't compile.
        case Target::Kind::column: {
            setSection(Section::columns);
            const int row = rowOf(failed.target.id);
            if (row >= 0) {
                setRequestedFocus(GridFocusRequest::make(GridPosition{row, 0}));
            }
            break;
        }
        // A failure of the table as a whole points at no section, so the current one stays.
        case Target::Kind::table:
            break;
        }
        bump();
        setCommitting(false);
        co_return;
    }
    setCommitFailure(failure);
    bump();
    setCommitting(false);
}

} // namespace velto
