// The result editor's eligibility, cell reading, edits, undo and value checks. Committing,
// conflicts and the pending-edits answers are in ResultEditorCommit.cpp.

#include "Velto/query/ResultEditor.h"

#include "Velto/query/StatementRun.h"
#include "VeltoCore/session/DatabaseSession.h"

#include "VeltoUI/grid/GridEditing.h"

#include <QCoroTask>
#include <QSet>

namespace velto {

// The factory for editors: it returns null when the result can't be edited, so callers have to
// test the pointer. The editor is built only once a mapping from result columns to catalog columns
// exists, and the other methods rely on that mapping.
std::shared_ptr<ResultEditor>
ResultEditor::makeIfEditable(StatementRun& run, std::shared_ptr<DatabaseSession> session) {
    // Every engine's results qualify the same way: a MongoDB find names its collection in
    // its columns; Redis replies name no table, so they never do.
    if (!session) {
        // Tested first because the mapping below reads the session's catalog.
        return nullptr;
    }
    std::optional<ResultMapping> mapping =
        ResultMapping::make(run.classification(), run.result().columns, session->catalog().get());
    if (!mapping) {
        return nullptr;
    }
    return std::make_shared<ResultEditor>(run, std::move(session), std::move(*mapping));
}

ResultEditor::ResultEditor(StatementRun& run, std::shared_ptr<DatabaseSession> session,
                           ResultMapping mapping)
    : m_session(std::move(session)), m_mapping(std::move(mapping)), m_run(&run) {
    // The pending-edits views read the session's state through this editor only.
    EditSupport::forwardSessionFacts(m_session.get(), this);
}

ResultEditor::~ResultEditor() {
    // Steps left behind would restore into a freed editor.
    if (m_undoManager) {
        m_undoManager->removeAllActions(this);
    }
}

// ---- Setters ----

void ResultEditor::setChanges(ChangeSet changes) {
    // An equal value stops here, so listeners aren't woken for nothing. Otherwise the new value is
    // stored before the signals go out, and a slot that reads the editor sees the new state. Most
    // setters below follow the same pattern.
    if (m_changes == changes) {
        return;
    }
    m_changes = std::move(changes);
    emit changesChanged();
    emit pendingEditsChanged();
}

void ResultEditor::setRejectedValues(QHash<CellRef, RejectedValue> values) {
    if (m_rejectedValues == values) {
        return;
    }
    m_rejectedValues = std::move(values);
    emit rejectedValuesChanged();
    emit pendingEditsChanged();
}

void ResultEditor::setCommitting(bool committing) {
    if (m_isCommitting == committing) {
        return;
    }
    m_isCommitting = committing;
    emit isCommittingChanged();
    emit pendingEditsChanged();
}

void ResultEditor::setCommitFailure(std::optional<CommitFailure> failure) {
    // There is no test for an equal value here, so each call emits, even one that clears a failure
    // that wasn't set. setRowConflict behaves the same way.
    m_commitFailure = std::move(failure);
    emit commitFailureChanged();
    emit pendingEditsChanged();
}

void ResultEditor::setFailedRow(std::optional<int64_t> row) {
    if (m_failedRow == row) {
        return;
    }
    m_failedRow = row;
    // Unlike the setters for changes and failures, this one doesn't emit pendingEditsChanged, so a
    // view of the failed row has to listen to this signal.
    emit failedRowChanged();
}

void ResultEditor::setRefusal(std::optional<QString> refusal) {
    if (m_refusal == refusal) {
        return;
    }
    m_refusal = std::move(refusal);
    emit refusalChanged();
}

void ResultEditor::setShowReview(bool shown) {
    if (m_showReview == shown) {
        return;
    }
    m_showReview = shown;
    emit showReviewChanged();
    emit pendingEditsChanged();
}

void ResultEditor::setCommitRequest(int64_t request) {
    if (m_commitRequest == request) {
        return;
    }
    m_commitRequest = request;
    emit commitRequestChanged();
}

void ResultEditor::setUndoManager(UndoManager* manager) {
    if (m_undoManager.data() == manager) {
        return;
    }
    m_undoManager = manager;
    emit undoManagerChanged();
}

void ResultEditor::setOnCommitted(std::function<void()> action) {
    m_onCommitted = std::move(action);
    emit onCommittedChanged();
}

void ResultEditor::setRowConflict(std::optional<RowConflict> conflict) {
    m_rowConflict = std::move(conflict);
    emit rowConflictChanged();
    emit pendingEditsChanged();
}

void ResultEditor::setShowsConflict(bool shown) {
    if (m_showsConflict == shown) {
        return;
    }
    m_showsConflict = shown;
    emit showsConflictChanged();
}

void ResultEditor::setRebased(QHash<int64_t, RowValues> rebased) {
    if (m_rebased == rebased) {
        return;
    }
    m_rebased = std::move(rebased);
    emit rebasedChanged();
}

void ResultEditor::setRunningChecks(int count) {
    if (m_runningChecks == count) {
        return;
    }
    m_runningChecks = count;
    emit runningChecksChanged();
}

void ResultEditor::bumpRunContent() const {
    if (m_run) {
        m_run->bumpEditedContent();
    }
}

// ---- Rows and columns ----

std::optional<int64_t> ResultEditor::resultRowAt(int64_t displayRow) const {
    // Display rows follow the order on screen, result rows the order in which the rows were
    // loaded; edits are kept by result row. Both numbers are checked, before and after the
    // translation. With 3 rows, display row 3 gives nothing, and so does a translated row outside
    // 0 to 2.
    if (!m_run || displayRow < 0 || displayRow >= m_run->result().rowCount) {
        return std::nullopt;
    }
    const int64_t row = m_run->resultRow(displayRow);
    if (row < 0 || row >= m_run->result().rowCount) {
        return std::nullopt;
    }
    return row;
}

int64_t ResultEditor::displayRowOf(int64_t resultRow) const {
    // The way back from resultRowAt. With an inverse order of [2, 0, 1], result row 0 is shown at
    // display row 2. Without an order, or for a row outside it, the number is returned unchanged.
    if (m_run && m_run->inverseOrder() && resultRow >= 0 &&
        resultRow < m_run->inverseOrder()->size()) {
        return (*m_run->inverseOrder())[resultRow];
    }
    return resultRow;
}

const CatalogColumn* ResultEditor::mappedColumn(int column) const {
    // Null covers two cases: an index out of range, and a result column that belongs to no column
    // of the mapped table. The returned pointer points into m_mapping, so it must not outlive the
    // editor.
    if (column < 0 || column >= m_mapping.columns.size() || !m_mapping.columns[column]) {
        return nullptr;
    }
    return &*m_mapping.columns[column];
}

const CatalogColumn* ResultEditor::writableColumn(int column) const {
    // Reading goes through mappedColumn, while the methods that store new values ask here, so a
    // column that can't be written still shows its value but is skipped by edits.
    const CatalogColumn* mapped = mappedColumn(column);
    return mapped && mapped->isWritable() ? mapped : nullptr;
}

std::optional<QString> ResultEditor::loadedText(int64_t resultRow, int column) const {
    // Takes a result row, not a display row. An empty answer means either a NULL or a position
    // outside the result, so callers who need to tell them apart must check the position first.
    if (!m_run) {
        return std::nullopt;
    }
    const PGStatementResult& result = m_run->result();
    if (resultRow < 0 || resultRow >= result.rowCount || column < 0 ||
        column >= result.columns.size()) {
        return std::nullopt;
    }
    // Rows are stored in chunks; this finds the chunk and the row's index inside it.
    const auto [chunk, inChunk] = result.row(resultRow);
    return chunk->value(inChunk, column);
}

ResultEditor::RowValues ResultEditor::loadedValues(int64_t resultRow) const {
    // Rebased values replace the loaded ones for the whole row; the two are not merged column by
    // column.
    const auto rebased = m_rebased.constFind(resultRow);
    if (rebased != m_rebased.constEnd()) {
        return *rebased;
    }
    RowValues values;
    for (int c = 0; c < m_mapping.columns.size(); ++c) {
        // Result columns without a catalog column are left out, because the values are keyed by
        // catalog column name.
        if (m_mapping.columns[c]) {
            values.insert(m_mapping.columns[c]->name, loadedText(resultRow, c));
        }
    }
    return values;
}

// ---- Reading cells ----

EditValue ResultEditor::cellText(int64_t displayRow, int column) const {
    // A pending edit wins over the loaded value. A position outside the result reads as NULL, so
    // the answer alone doesn't prove that the cell exists.
    const std::optional<int64_t> row = resultRowAt(displayRow);
    if (!row || !m_run || column < 0 || column >= m_run->result().columns.size()) {
        return EditValue::null();
    }
    if (const CatalogColumn* mapped = mappedColumn(column)) {
        if (std::optional<EditValue> pending = m_changes.value(*row, mapped->name)) {
            return *pending;
        }
    }
    const std::optional<QString> loaded = loadedText(*row, column);
    return loaded ? EditValue::fromText(*loaded) : EditValue::null();
}

bool ResultEditor::isCellEdited(int64_t displayRow, int column) const {
    const std::optional<int64_t> row = resultRowAt(displayRow);
    const CatalogColumn* mapped = mappedColumn(column);
    return row && mapped && m_changes.value(*row, mapped->name).has_value();
}

std::optional<QString> ResultEditor::cellProblem(int64_t displayRow, int column) const {
    const std::optional<int64_t> row = resultRowAt(displayRow);
    const CatalogColumn* mapped = mappedColumn(column);
    if (!row || !mapped) {
        return std::nullopt;
    }
    // Only a pending edit can have a problem; a loaded value is never reported.
    const std::optional<EditValue> pending = m_changes.value(*row, mapped->name);
    if (!pending) {
        return std::nullopt;
    }
    if (const std::optional<QString> text = ResultEditor::textOf(*pending)) {
        const auto rejected = m_rejectedValues.constFind(CellRef::loaded(*row, mapped->name));
        // A rejection counts only for the exact text it was given for. If "abc" was refused and
        // the cell now holds "12", the old entry is ignored, and it applies again if an undo
        // brings "abc" back.
        if (rejected != m_rejectedValues.constEnd() && rejected->value == *text) {
            return rejected->message;
        }
        return std::nullopt;
    }
    // NULL never goes through the value check, which takes text, so the NOT NULL rule is applied
    // here. A pending value that is neither text nor NULL has no problem to report.
    if (pending->isNull() && mapped->isNotNull) {
        return EditSupport::notNullText(mapped->name);
    }
    return std::nullopt;
}

std::optional<QList<GridChoice>> ResultEditor::valueChoices(int64_t displayRow, int column) const {
    const std::optional<int64_t> row = resultRowAt(displayRow);
    const CatalogColumn* mapped = mappedColumn(column);
    if (!row || !mapped) {
        return std::nullopt;
    }
    std::optional<QList<GridChoice>> found =
        EditSupport::valueChoices(*mapped, m_session->catalog().get());
    if (!found) {
        return std::nullopt;
    }
    QList<GridChoice> choices = std::move(*found);
    const EditValue current = cellText(displayRow, column);
    const std::optional<QString> currentText = ResultEditor::textOf(current);
    const bool currentIsNull = current.isNull();
    for (GridChoice& choice : choices) {
        // A choice without a value stands for NULL. If the cell holds neither text nor NULL, no
        // choice is selected.
        choice.isSelected = choice.value ? currentText == choice.value : currentIsNull;
    }
    return choices;
}

QList<ResultEditor::Problem> ResultEditor::blockingProblems() const {
    QList<Problem> problems;
    QList<int64_t> rows;
    for (auto it = m_changes.updates.constBegin(); it != m_changes.updates.constEnd(); ++it) {
        rows.append(it.key());
    }
    // Sorted by result row, so the order of the problems doesn't depend on how the container
    // iterates. Within a row they follow the order of the columns.
    std::sort(rows.begin(), rows.end());
    for (int64_t row : rows) {
        // The edits of a row marked for deletion don't block.
        if (m_changes.isDeleted(row)) {
            continue;
        }
        // cellProblem and the reported Problem both work with display rows, while the edits are
        // keyed by result row.
        const int64_t display = displayRowOf(row);
        const auto& edits = m_changes.updates.value(row);
        for (int c = 0; c < m_mapping.columns.size(); ++c) {
            if (!m_mapping.columns[c] || !edits.contains(m_mapping.columns[c]->name)) {
                continue;
            }
            if (std::optional<QString> message = cellProblem(display, c)) {
                problems.append({display, c, *message});
            }
        }
    }
    return problems;
}

QStringList ResultEditor::refusedValueMessages() const {
    QStringList messages;
    for (const Problem& problem : blockingProblems()) {
        messages.append(problem.message);
    }
    return messages;
}

// ---- Editing ----

std::optional<QString> ResultEditor::beginEdit(int64_t displayRow, int column) {
    const std::optional<int64_t> row = resultRowAt(displayRow);
    // A position outside the result gives no text and leaves the refusal as it was; the cases
    // below also set a message that says why.
    if (!row || column < 0 || column >= m_run->result().columns.size()) {
        return std::nullopt;
    }
    const auto refuse = [this](QString text) -> std::optional<QString> {
        setRefusal(std::move(text));
        return std::nullopt;
    };
    if (m_session->isReadOnly()) {
        return refuse(EditSupport::readOnlyText());
    }
    if (m_isCommitting) {
        return refuse(EditSupport::savingText());
    }
    // Asks for the mapped column rather than the writable one, so that the reasons a column can't
    // be edited each get their own message.
    const CatalogColumn* mapped = mappedColumn(column);
    if (!mapped) {
        return refuse(QString::fromUtf8("“") + m_run->result().columns[column].name +
                      QString::fromUtf8("” isn’t a column of ") + m_mapping.relation.name +
                      QString::fromUtf8(" (it’s computed or from another table), so it can’t be "
                                        "edited here."));
    }
    if (mapped->generated) {
        return refuse(EditSupport::generatedColumnText(mapped->name));
    }
    if (mapped->identity == ColumnIdentity::always) {
        return refuse(EditSupport::identityAlwaysText(mapped->name));
    }
    if (m_changes.isDeleted(*row)) {
        return refuse(EditSupport::markedForDeletionText());
    }
    // Past all the checks, so a message from an earlier attempt no longer applies.
    setRefusal(std::nullopt);
    // NULL opens as an empty text. setCellText relies on this: leaving such a cell empty keeps it
    // NULL.
    return ResultEditor::textOf(cellText(displayRow, column)).value_or(QString());
}

void ResultEditor::setCellText(int64_t displayRow, int column, const QString& text) {
    if (!resultRowAt(displayRow) || m_isCommitting || column < 0 ||
        column >= m_run->result().columns.size()) {
        return;
    }
    // Compared with what the cell shows now, pending edit included, so closing the cell editor
    // without typing records nothing.
    const EditValue current = cellText(displayRow, column);
    bool apply = false;
    if (current.isNull()) {
        // An empty text over NULL is taken as no change. Typing "a" applies; leaving the field
        // empty doesn't turn NULL into an empty string.
        apply = !text.isEmpty();
    } else if (const std::optional<QString> currentText = ResultEditor::textOf(current)) {
        apply = *currentText != text;
    } else {
        apply = true; // default: any text replaces it, the empty one too
    }
    if (apply) {
        setCell(displayRow, column, EditValue::fromText(text), QStringLiteral("Edit Cell"));
    }
}

void ResultEditor::setCell(int64_t displayRow, int column, const EditValue& value,
                           const QString& actionName) {
    const std::optional<int64_t> row = resultRowAt(displayRow);
    const CatalogColumn* target = writableColumn(column);
    if (!row || !target) {
        return;
    }
    // Copied because recordChange emits signals before the check below uses the column, and a
    // pointer into the mapping would depend on what the slots do.
    const CatalogColumn columnCopy = *target;
    const std::optional<QString> loaded = loadedText(*row, column);
    recordChange(actionName, [&](ChangeSet& changes) {
        changes.setValue(*row, columnCopy.name, value, loaded);
    });
    // Runs after the change is recorded. Values without a text, such as NULL, start no check.
    if (const std::optional<QString> text = ResultEditor::textOf(value)) {
        checkValue(*row, columnCopy, *text);
    }
}

void ResultEditor::setCellsToNull(const QList<GridPosition>& cells) {
    struct Target {
        int64_t row;
        QString column;
        std::optional<QString> loaded;
    };
    // The targets are gathered first, so the whole selection becomes one recordChange call and one
    // undo step. Cells that are out of range or not writable are dropped without a message.
    QList<Target> targets;
    for (const GridPosition& cell : cells) {
        const std::optional<int64_t> row = resultRowAt(cell.row);
        const CatalogColumn* target = writableColumn(cell.column);
        if (!row || !target || !m_run || cell.column >= m_run->result().columns.size()) {
            continue;
        }
        targets.append({*row, target->name, loadedText(*row, cell.column)});
    }
    if (targets.isEmpty()) {
        return;
    }
    // Named by the cells that are really changed: with three selected and two of them not
    // writable, the step is called "Set Cell to NULL".
    const QString name =
        targets.size() == 1 ? QStringLiteral("Set Cell to NULL") : QStringLiteral("Set NULL");
    recordChange(name, [&](ChangeSet& changes) {
        for (const Target& target : targets) {
            changes.setValue(target.row, target.column, EditValue::null(), target.loaded);
        }
    });
}

void ResultEditor::paste(int64_t firstRow, const QList<int>& columns,
                         const QList<QList<std::optional<QString>>>& lines) {
    if (!m_run) {
        return;
    }
    if (m_session->isReadOnly()) {
        setRefusal(EditSupport::readOnlyText());
        return;
    }
    if (m_isCommitting) {
        setRefusal(EditSupport::savingText());
        return;
    }
    // Comes before recordChange copies the changes, so an edit this call brings in is part of both
    // the copy the paste works on and the undo snapshot.
    GridEditing::postGridEndEditing(m_run.data(), true);
    int skipped = 0;
    int pastEnd = 0;
    struct Noted {
        int64_t row;
        CatalogColumn column;
    };
    QList<Noted> noted;
    recordChange(QStringLiteral("Paste"), [&](ChangeSet& changes) {
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const std::optional<int64_t> row = resultRowAt(firstRow + i);
            if (!row) {
                // Counted once per line, however many values the line holds.
                ++pastEnd;
                continue;
            }
            const QList<std::optional<QString>>& line = lines[i];
            // Values beyond the given columns are ignored and not counted as skipped: with 5
            // values and 3 columns, the last 2 are dropped.
            const qsizetype used = std::min(line.size(), columns.size());
            for (qsizetype j = 0; j < used; ++j) {
                const int column = columns[j];
                const CatalogColumn* target = writableColumn(column);
                // Asks the working copy for the deletion mark, since that is the set being changed
                // here.
                if (!target || column >= m_run->result().columns.size() ||
                    changes.isDeleted(*row)) {
                    ++skipped;
                    continue;
                }
                // A missing value pastes as NULL, while an empty string stays a text.
                const EditValue value = line[j] ? EditValue::fromText(*line[j]) : EditValue::null();
                changes.setValue(*row, target->name, value, loadedText(*row, column));
                noted.append({*row, *target});
            }
        }
    });
    // The checks start only after the whole paste has been applied. The value is read back from
    // m_changes, so a cell that ended without a pending edit isn't checked.
    for (const Noted& cell : noted) {
        const std::optional<EditValue> value = m_changes.value(cell.row, cell.column.name);
        if (value) {
            if (const std::optional<QString> text = ResultEditor::textOf(*value)) {
                checkValue(cell.row, cell.column, *text);
            }
        }
    }
    QStringList parts;
    if (skipped > 0) {
        parts.append(EditSupport::counted(skipped, "cell", "cells") +
                     QString::fromUtf8(" can’t be edited here and kept ") +
                     (skipped == 1 ? QStringLiteral("its") : QStringLiteral("their")) +
                     QStringLiteral(" value"));
    }
    if (pastEnd > 0) {
        parts.append(EditSupport::counted(pastEnd, "line", "lines") +
                     QStringLiteral(" past the last row ") +
                     (pastEnd == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
                     QStringLiteral(" left out"));
    }
    // With nothing skipped this clears an older message. Otherwise the refusal carries a note on a
    // paste that did take place, with the parts joined by a semicolon.
    setRefusal(parts.isEmpty()
                   ? std::nullopt
                   : std::optional<QString>(QStringLiteral("Pasted. ") +
                                            parts.join(QStringLiteral("; ")) + QLatin1Char('.')));
}

void ResultEditor::deleteRows(const GridIndexSet& displayRows) {
    if (!m_run || m_session->isReadOnly() || m_isCommitting) {
        return;
    }
    QSet<int64_t> rows;
    for (const GridIndexSet::Range& range : displayRows.ranges()) {
        // The end of a range is exclusive and both ends are cut to the result. With 3 rows, a
        // range from -2 to 5 visits display rows 0, 1 and 2.
        const int64_t begin = std::max<int64_t>(range.begin, 0);
        const int64_t end = std::min<int64_t>(range.end, m_run->result().rowCount);
        for (int64_t display = begin; display < end; ++display) {
            if (const std::optional<int64_t> row = resultRowAt(display)) {
                rows.insert(*row);
            }
        }
    }
    if (rows.isEmpty()) {
        return;
    }
    const QString name =
        rows.size() == 1 ? QStringLiteral("Delete Row") : QStringLiteral("Delete Rows");
    // The marks are toggled, not set, so the same action on marked rows can take the mark away
    // again. The whole selection is one undo step.
    recordChange(name, [&](ChangeSet& changes) { changes.toggleDeletion(rows); });
}

void ResultEditor::revertCell(int64_t displayRow, int column) {
    const std::optional<int64_t> row = resultRowAt(displayRow);
    // A mapped column is enough here, because reverting only removes a pending value and writes
    // none.
    const CatalogColumn* mapped = mappedColumn(column);
    if (!row || !mapped) {
        return;
    }
    const QString name = mapped->name;
    recordChange(QStringLiteral("Revert Cell"),
                 [&](ChangeSet& changes) { changes.removeValue(*row, name); });
}

// ---- Undo ----

void ResultEditor::recordChange(const QString& actionName,
                                const std::function<void(ChangeSet&)>& mutation) {
    // Every edit method passes through here, so this test alone keeps the changes fixed while a
    // commit runs.
    if (m_isCommitting) {
        return;
    }
    const ChangeSet before = m_changes;
    // The mutation works on a copy, so listeners see one change for the whole action, and the
    // untouched set remains for undo.
    ChangeSet after = m_changes;
    mutation(after);
    // An action that changes nothing leaves no undo step, and it keeps the messages of the last
    // commit.
    if (after == before) {
        return;
    }
    setChanges(std::move(after));
    // The failure, the failed row and the conflict describe the set of changes as it was, so a new
    // edit clears them.
    setCommitFailure(std::nullopt);
    setFailedRow(std::nullopt);
    setRowConflict(std::nullopt);
    // The step holds the state from before the action. Steps keep whole change sets, so restoring
    // one needs no knowledge of what the action did.
    registerUndoStep(before, actionName);
    bumpRunContent();
}

void ResultEditor::registerUndoStep(ChangeSet snapshot, const QString& actionName) {
    EditSupport::registerRestore(m_undoManager.data(), this, std::move(snapshot), actionName,
                                 &ResultEditor::restoreChanges);
}

void ResultEditor::restoreChanges(ChangeSet snapshot, const QString& actionName) {
    if (m_run) {
        GridEditing::postGridEndEditing(m_run.data(), false);
    }
    // The current state is kept before it is replaced and then registered as the next step. Going
    // back from B to A registers B, which is what makes redo work; redo takes this same path and
    // registers A again.
    ChangeSet taken = m_changes;
    setChanges(std::move(snapshot));
    bumpRunContent();
    registerUndoStep(std::move(taken), actionName);
}

// ---- Value checks ----

void ResultEditor::checkValue(int64_t resultRow, const CatalogColumn& column, const QString& text) {
    // The answer may arrive after the editor is gone, so the callback holds a guarded pointer and
    // does nothing once it is null.
    QPointer<ResultEditor> self(this);
    // Counted before the check starts, so the decrement in the callback has its match even if the
    // answer comes at once.
    setRunningChecks(m_runningChecks + 1);
    const QString name = column.name;
    EditSupport::checkValue(this, m_session, text, column.typeName,
                            [self, resultRow, name, text](std::optional<QString> message) {
                                if (self) {
                                    // Answered only once applied: a commit waiting for the
                                    // checks reads the answer.
                                    self->applyCheck(resultRow, name, text, message);
                                    self->setRunningChecks(self->m_runningChecks - 1);
                                }
                            });
}

void ResultEditor::applyCheck(int64_t resultRow, const QString& column, const QString& text,
                              const std::optional<QString>& message) {
    const CellRef ref = CellRef::loaded(resultRow, column);
    QHash<CellRef, RejectedValue> values = m_rejectedValues;
    if (message) {
        // Stored with the refused text, which cellProblem compares with the pending one. One cell
        // has one entry, so a newer refusal replaces the older.
        values.insert(ref, {text, *message});
    } else if (values.contains(ref) && values.value(ref).value == text) {
        // An acceptance removes only a refusal of the same text. If "abc" was refused and "12" is
        // accepted, the entry for "abc" stays, and cellProblem ignores it while the cell holds
        // "12".
        values.remove(ref);
    }
    setRejectedValues(std::move(values));
    if (m_run) {
        // Posted even when the stored refusals didn't change, so the grid is asked to refresh
        // after each answer.
        GridEditing::postGridRefreshCells(m_run.data());
    }
}

} // namespace velto
