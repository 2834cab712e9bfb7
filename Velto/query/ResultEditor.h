#pragma once

// Makes one statement run's result editable in place when its columns come from exactly one
// table whose rows can be identified: cells are changed, set to NULL, pasted over, reverted,
// rows marked for deletion. Edits collect as pending changes (a ChangeSet keyed by result
// row and catalog column name), are checked against the server's types as they are typed,
// and are committed to the table through the session in one framed commit; a row someone
// else changed meanwhile comes back as a row conflict to resolve.
//
// A QObject on the main thread, owned by its run (StatementRun::editor), which it holds
// unowned: once the run is gone every operation is a no-op. Every operation takes a DISPLAY
// row (after the run's client-side sort) and a result column index; changes, rejected
// values, failedRow, rebased and conflicts hold RESULT rows. Refused edits never throw:
// they set `refusal` and change nothing; rows and columns outside the result are ignored.
// Setters notify only on a real change, except commitFailure, onCommitted and rowConflict,
// which notify on every write. While a commit runs every edit is ignored or refused.

#include "Velto/editing/EditSupport.h"
#include "Velto/editing/RowEditor.h"
#include "Velto/editing/UndoManager.h"
#include "Velto/query/ResultMapping.h"

#include "VeltoUI/grid/GridChoice.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"

#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/ChangeSetSQL.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/EditValue.h"
#include "VeltoCore/changes/PendingValueEdits.h"
#include "VeltoCore/changes/RowConflict.h"
#include "VeltoCore/session/DatabaseSession.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class StatementRun;

class ResultEditor : public PendingValueEdits, public RowConflictResolver, public RowEditor {
    Q_OBJECT
public:
    /// Loaded (or rebased) values of one row: catalog column name → text, none for NULL.
    using RowValues = LoadedValues;
    /// A value that blocks the commit, by display row and result column.
    struct Problem {
        int64_t displayRow = 0;
        int column = 0;
        QString message;
        bool operator==(const Problem&) const = default;
    };

    /// An editor for a finished run's result, or none when it can't be edited (see
    /// ResultMapping::make; the session's loaded catalog decides).
    static std::shared_ptr<ResultEditor> makeIfEditable(StatementRun& run,
                                                        std::shared_ptr<DatabaseSession> session);
    ResultEditor(StatementRun& run, std::shared_ptr<DatabaseSession> session,
                 ResultMapping mapping);
    ~ResultEditor() override;

    // ---- Fixed ----
    std::shared_ptr<DatabaseSession> session() const { return m_session; }
    const CatalogRelation& relation() const { return m_mapping.relation; }
    const QList<CatalogColumn>& tableColumns() const { return m_mapping.tableColumns; }
    const QList<CatalogColumn>& identity() const { return m_mapping.identity; }
    /// Per result column: the table column it edits, or none.
    const QList<std::optional<CatalogColumn>>& mapping() const { return m_mapping.columns; }
    /// The run whose result is edited; null once it is gone.
    StatementRun* run() const { return m_run.data(); }

    // ---- Observable ----
    ChangeSet changes() const override { return m_changes; }
    /// The pending edits without a copy (the grid reads them per cell).
    const ChangeSet& changeSet() const { return m_changes; }
    /// Replaces the pending edits wholesale (no undo step; discarding uses it).
    void setChanges(ChangeSet changes);
    const QHash<CellRef, RejectedValue>& rejectedValues() const { return m_rejectedValues; }
    bool isCommitting() const override { return m_isCommitting; }
    std::optional<CommitFailure> commitFailure() const override { return m_commitFailure; }
    /// The result row of the statement that failed the last commit.
    const std::optional<int64_t>& failedRow() const { return m_failedRow; }
    /// The last refusal or paste summary; the view shows it and may clear it.
    const std::optional<QString>& refusal() const { return m_refusal; }
    void setRefusal(std::optional<QString> refusal);
    bool showReview() const override { return m_showReview; }
    void setShowReview(bool shown) override;
    /// Each increment asks the view that shows the result to call commit().
    int64_t commitRequest() const { return m_commitRequest; }
    /// Asks the view that shows the result to start its commit flow (the save command);
    /// the editor never commits on it by itself.
    void requestCommit() { setCommitRequest(m_commitRequest + 1); }
    /// The window's undo manager, set by the view; held weakly.
    UndoManager* undoManager() const override { return m_undoManager.data(); }
    void setUndoManager(UndoManager* manager) override;
    /// Called after each successful commit (the query tab re-runs the statement).
    const std::function<void()>& onCommitted() const { return m_onCommitted; }
    void setOnCommitted(std::function<void()> action);
    const std::optional<RowConflict>& rowConflict() const { return m_rowConflict; }
    bool showsConflict() const { return m_showsConflict; }
    void setShowsConflict(bool shown);
    /// Loaded values replaced by Keep My Changes, by result row.
    const QHash<int64_t, RowValues>& rebased() const { return m_rebased; }

    // ---- Reading cells ----
    /// The cell's current value: the pending edit first, else the loaded text (null for
    /// NULL); null outside the result.
    EditValue cellText(int64_t displayRow, int column) const;
    bool isCellEdited(int64_t displayRow, int column) const;
    /// A refused text's message, or the NULL-in-NOT-NULL text; none when the cell is fine.
    std::optional<QString> cellProblem(int64_t displayRow, int column) const;
    /// true/false for booleans, an enumeration's labels, then NULL when nullable; none for
    /// other types, unmapped columns and outside the result.
    std::optional<QList<GridChoice>> valueChoices(int64_t displayRow, int column) const;
    /// The rebased values of a result row when there are any, else its loaded values of
    /// every mapped column.
    RowValues loadedValues(int64_t resultRow) const;
    /// Every value that blocks a commit, rows ascending (deleted rows left out): refused
    /// texts and NULLs in NOT NULL columns.
    QList<Problem> blockingProblems() const;
    /// The messages of blockingProblems (the pending-edits bar counts them).
    QStringList refusedValueMessages() const override;
    /// The text of an edit value; none for NULL and default.
    static std::optional<QString> textOf(const EditValue& value) {
        return value.isText() ? std::optional<QString>(value.text) : std::nullopt;
    }

    // ---- Editing (the grid's callbacks and the context menu) ----
    /// The text for the cell editor, or none with `refusal` set (read-only session, commit
    /// running, unmapped, generated or GENERATED ALWAYS column, row marked for deletion).
    std::optional<QString> beginEdit(int64_t displayRow, int column);
    /// The grid's commit of a typed text: "Edit Cell" unless it equals the current value
    /// (an empty text leaves a NULL cell NULL).
    void setCellText(int64_t displayRow, int column, const QString& text);
    /// One undoable edit of one cell, then the value check of a text.
    void setCell(int64_t displayRow, int column, const EditValue& value, const QString& actionName);
    /// "Set Cell to NULL" / "Set NULL" over the editable cells among `cells`.
    void setCellsToNull(const QList<GridPosition>& cells) override;
    /// Pasted lines from `firstRow` into `columns` (none meaning NULL) as one "Paste"; the
    /// summary of skipped cells and lines past the last row goes to `refusal`.
    void paste(int64_t firstRow, const QList<int>& columns,
               const QList<QList<std::optional<QString>>>& lines);
    /// Marks the rows for deletion, or unmarks them when all are marked.
    void deleteRows(const GridIndexSet& displayRows) override;
    /// "Revert Cell": drops the cell's pending edit.
    void revertCell(int64_t displayRow, int column);

    // ---- The grid's editing (RowEditor), by display row ----
    std::optional<QString> beginCellEdit(GridPosition cell) override {
        return beginEdit(cell.row, cell.column);
    }
    void storeCellText(GridPosition cell, const QString& text) override {
        setCellText(cell.row, cell.column, text);
    }
    std::optional<QList<GridChoice>> cellChoices(GridPosition cell) const override {
        return valueChoices(cell.row, cell.column);
    }
    /// Pastes from the position's row into `columns`; its column is not needed.
    void pasteLines(GridPosition at, const QList<int>& columns,
                    const GridClipboard::Block& lines) override {
        paste(at.row, columns, lines);
    }
    /// Always: a result with an editor takes pastes.
    bool offersPaste() const override { return true; }

    // ---- Committing (ResultEditorCommit.cpp) ----
    /// Commits the pending edits; outcomes go to the properties. The future finishes when
    /// the commit (with any conflict load) has ended; nothing runs when there is nothing to
    /// commit, a commit runs already, a value blocks or the statements can't be built.
    QFuture<void> commit();
    /// Re-reads a failed row by its key and records the conflict; finishes when done.
    QFuture<void> loadConflict(int64_t resultRow);
    /// The statements the commit runs, or why they can't be built.
    Review reviewStatements() const override;
    /// The session's engine, transaction indicator and open transaction.
    DatabaseEngine engine() const override;
    CommitFraming transactionIndicator() const override;
    bool isInTransaction() const override;
    void discardChanges() override;
    std::function<void()> resolveConflict() const override;
    void keepMine(const RowConflict& conflict) override;
    void useTheirs(const RowConflict& conflict) override;

    /// Value checks still waiting for the server (tests wait on it).
    int runningChecks() const { return m_runningChecks; }

    // Every change also emits pendingEditsChanged() (the bar's one notification), and so
    // does a change of the session's transaction status, manual-commit mode or profile; the
    // change set emits changesChanged() and showReview showReviewChanged() (both inherited).
signals:
    void rejectedValuesChanged();
    void isCommittingChanged();
    void commitFailureChanged();
    void failedRowChanged();
    void refusalChanged();
    void commitRequestChanged();
    void undoManagerChanged();
    void onCommittedChanged();
    void rowConflictChanged();
    void showsConflictChanged();
    void rebasedChanged();
    void runningChecksChanged();

private:
    struct CommitAccess;

    /// The result row behind a display row; none outside the result.
    std::optional<int64_t> resultRowAt(int64_t displayRow) const;
    int64_t displayRowOf(int64_t resultRow) const;
    /// The editable catalog column of a result column (mapped, not generated, identity not
    /// GENERATED ALWAYS); none otherwise.
    const CatalogColumn* writableColumn(int column) const;
    const CatalogColumn* mappedColumn(int column) const;
    std::optional<QString> loadedText(int64_t resultRow, int column) const;
    /// Applies `mutation` as one undoable change named `actionName`; nothing while a
    /// commit runs or when the change set ends up equal.
    void recordChange(const QString& actionName, const std::function<void(ChangeSet&)>& mutation);
    /// An undo or redo: puts `snapshot` back and registers the opposite step.
    void restoreChanges(ChangeSet snapshot, const QString& actionName);
    void registerUndoStep(ChangeSet snapshot, const QString& actionName);
    void checkValue(int64_t resultRow, const CatalogColumn& column, const QString& text);
    void applyCheck(int64_t resultRow, const QString& column, const QString& text,
                    const std::optional<QString>& message);

    void setRejectedValues(QHash<CellRef, RejectedValue> values);
    void setCommitting(bool committing);
    void setCommitFailure(std::optional<CommitFailure> failure);
    void setFailedRow(std::optional<int64_t> row);
    void setCommitRequest(int64_t request);
    void setRowConflict(std::optional<RowConflict> conflict);
    void setRebased(QHash<int64_t, RowValues> rebased);
    void setRunningChecks(int count);
    void bumpRunContent() const;

    std::shared_ptr<DatabaseSession> m_session;
    ResultMapping m_mapping;
    QPointer<StatementRun> m_run;
    ChangeSet m_changes;
    QHash<CellRef, RejectedValue> m_rejectedValues;
    bool m_isCommitting = false;
    std::optional<CommitFailure> m_commitFailure;
    std::optional<int64_t> m_failedRow;
    std::optional<QString> m_refusal;
    bool m_showReview = false;
    int64_t m_commitRequest = 0;
    QPointer<UndoManager> m_undoManager;
    std::function<void()> m_onCommitted;
    std::optional<RowConflict> m_rowConflict;
    bool m_showsConflict = false;
    QHash<int64_t, RowValues> m_rebased;
    int m_runningChecks = 0;
};

using ResultEditorRef = std::shared_ptr<ResultEditor>;

} // namespace velto
