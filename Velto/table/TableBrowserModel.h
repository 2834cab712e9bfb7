#pragma once

// The model of one table tab: a relation of the window's session shown one page at a
// time, as data (the grid) or as structure. It owns the applied page query, the loaded
// page, the load and count tasks and the view state that must outlive a view rebuild
// (focus, selection, the discard prompt). A QObject on the main thread, held by the
// workspace through std::shared_ptr; every observable field has a getter and a change
// signal, and an equal write is stored silently unless the field is one that notifies
// on every write (result, pendingDiscard).
//
// Tasks: the page load and the exact count are main-thread coroutines that hold the model
// through a QPointer and a cancellation token each; a newer task of a kind cancels the
// older one first, and after every suspension a task stops without touching the model
// when it was cancelled or the model is gone. A cancelled load stops its statement stream
// at once, so the engine abandons (and, outside a transaction, cancels) the statement.
//
// Edit drafts: every change of the change set is kept in the edit-drafts store, so a tab
// that opens the table again (after a quit or a crash) claims the draft before its first
// page loads and places the drafted rows by key once rows arrive (TableDrafts.cpp).
//
// Structure mode and the assistant: the table tab (TableTab.h) makes the AssistantModel and
// the maker of the StructureModel and hands both to the browser, which makes neither. The
// structure model is made on the first switch to structure mode and kept; the assistant
// gets the workspace's open-query action.

#include "ClientCore/TextTrimming.h"
#include "Velto/assistant/AssistantModel.h"
#include "Velto/editing/EditSupport.h"
#include "Velto/editing/RowEditor.h"
#include "Velto/editing/UndoManager.h"
#include "Velto/query/InspectorSource.h"
#include "Velto/structure/StructureModel.h"
#include "Velto/table/DraftRows.h"
#include "Velto/table/EditDrafts.h"
#include "Velto/workspace/TableTabModel.h"

#include "VeltoUI/grid/GridChoice.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridFocusRequest.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"
#include "VeltoUI/grid/GridSelection.h"
#include "VeltoUI/grid/GridSort.h"

#include "ClientCore/BootClock.h"
#include "ClientCore/PGError.h"
#include "ClientCore/PGStatementResult.h"
#include "ClientCore/QueryStream.h"
#include "RedisClient/RedisConnection.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/changes/ChangeDraft.h"
#include "VeltoCore/changes/ChangeSet.h"
#include "VeltoCore/changes/ChangeSetSQL.h"
#include "VeltoCore/changes/CommitFailure.h"
#include "VeltoCore/changes/EditValue.h"
#include "VeltoCore/changes/PendingEditsModel.h"
#include "VeltoCore/changes/RowConflict.h"
#include "VeltoCore/rowformats/CopyFormat.h"
#include "VeltoCore/tablequery/RowLink.h"
#include "VeltoCore/tablequery/TableQuery.h"

#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velto {

class DatabaseSession;
class PerTableStore;
class TableEditingAdapter;
class UserDefaults;

class TableBrowserModel : public QObject,
                          public TableTabModel,
                          public GridDataSource,
                          public RowEditor,
                          public InspectorSource,
                          public AssistantTableTab {
    Q_OBJECT
public:
    /// The state of the page load.
    struct Status {
        enum class Kind { loaded, failed, idle, loading };
        Kind kind = Kind::idle;
        std::chrono::nanoseconds duration{0}; ///< loaded: the load's total time
        std::optional<PGError> error;         ///< failed: the error shown instead of the grid

        static Status loaded(std::chrono::nanoseconds d) { return {Kind::loaded, d, {}}; }
        static Status failed(PGError e) { return {Kind::failed, {}, std::move(e)}; }
        static Status idle() { return {}; }
        static Status loading() { return {Kind::loading, {}, {}}; }
        bool operator==(const Status&) const = default;
    };

    /// Rows per stream batch of a page load.
    static constexpr int kBatchSize = 250;
    /// Later batches reach the grid at most this often while a page streams in.
    static constexpr std::chrono::milliseconds kHandOverInterval{60};
    /// A loaded cell's text is cut at this many UTF-8 bytes for display.
    static constexpr int64_t kCellTextBytes = cellTextBytes;

    /// A tab for `relation` with `filters` applied (and drafted, the filter bar shown when
    /// there are any) and `pageSize` rows per page. Reads the session's catalog for the
    /// columns, keys and types; runs nothing and reads no file: the opener calls reload().
    /// `defaults` receives the page size a tab's page-size control picks (for tabs opened
    /// later); none: UserDefaults::standard().
    TableBrowserModel(std::shared_ptr<DatabaseSession> session, CatalogRelation relation,
                      QList<ColumnFilter> filters, int64_t pageSize,
                      UserDefaults* defaults = nullptr);
    ~TableBrowserModel() override;

    // ---- Observable fields ----
    std::shared_ptr<DatabaseSession> session() const override { return m_session; }
    const CatalogRelation& relation() const override { return m_relation; }
    std::optional<QString> otherDatabase() const override;
    /// A different relation rebuilds the grid columns.
    void setRelation(const CatalogRelation& relation);
    Mode mode() const override { return m_mode; }
    void setMode(Mode mode) override;
    /// View ▸ Data and Structure: sets the mode, and the tab's view brings the keys to that
    /// mode's page whether it was shown already or not (modeChosen).
    void chooseMode(Mode mode);
    const TableQuery& query() const override { return m_query; }
    AssistantModel* assistant() const override { return m_assistant.get(); }
    const PGStatementResult& result() const { return m_result; }
    /// Where the row-address values begin in every row of result (their columns were
    /// taken out of result's column list); none when the page has none.
    const std::optional<int64_t>& addressIndex() const { return m_addressIndex; }
    const Status& status() const { return m_status; }
    int64_t contentToken() const { return m_contentToken; }
    /// Raised with contentToken when other rows are loaded (a page, an order, a reload), not
    /// by an edit of the rows shown: the grid's DataGridView::rowsToken.
    int64_t rowsToken() const { return m_rowsToken; }
    int64_t columnsToken() const { return m_columnsToken; }
    const std::optional<int64_t>& exactCount() const { return m_exactCount; }
    bool isCounting() const { return m_isCounting; }
    const std::optional<BoundStatement>& lastStatement() const { return m_lastStatement; }
    const std::optional<int64_t>& loadedInTransaction() const { return m_loadedInTransaction; }
    /// The stored focus while it lies inside the grid (containsCell); none otherwise.
    std::optional<GridPosition> focused() const override;
    void setFocused(std::optional<GridPosition> position);
    const std::optional<GridPosition>& focusAfterLoad() const { return m_focusAfterLoad; }
    const GridIndexSet& selectedRows() const { return m_selectedRows; }
    void setSelectedRows(GridIndexSet rows);
    const std::optional<GridFocusRequest>& requestedFocus() const { return m_requestedFocus; }
    bool showFilters() const { return m_showFilters; }
    const QList<ColumnFilter>& draftFilters() const { return m_draftFilters; }
    bool draftMatchAll() const { return m_draftMatchAll; }
    bool useRawWhere() const { return m_useRawWhere; }
    const QString& draftRawWhere() const { return m_draftRawWhere; }
    const std::optional<QString>& editNote() const { return m_editNote; }
    /// The command waiting for the user to confirm discarding pending changes.
    const std::function<void()>& pendingDiscard() const { return m_pendingDiscard; }
    const std::optional<int64_t>& discardingCount() const { return m_discardingCount; }
    const std::optional<QString>& discardMessage() const { return m_discardMessage; }
    /// The discard prompt's buttons: "Discard Changes" runs the waiting command, "Keep
    /// Editing" drops it; both clear the prompt.
    void confirmPendingDiscard();
    void cancelPendingDiscard();
    const QUuid& draftID() const { return m_draftID; }
    const std::optional<std::chrono::nanoseconds>& firstRowsLatency() const {
        return m_firstRowsLatency;
    }
    /// Main-thread CPU time from the last reload to its first rows, "%.0f ms"; "-" before.
    const QString& firstRowsCPU() const { return m_firstRowsCPU; }
    const QList<GridColumn>& gridColumnCache() const { return m_gridColumnCache; }
    /// True while a page load or an exact count task exists (finished ones are dropped).
    bool hasLoadTask() const { return bool(m_loadTask); }
    bool hasCountTask() const { return bool(m_countTask); }

    // ---- Loading ----
    /// Cancels a running load and loads the page the query describes; returns at once.
    void reload() override;
    bool isIdle() const override { return m_status.kind == Status::Kind::idle; }
    void cancelTasks() override;
    /// What the tab's page load or commit waits for while a query tab holds the session's
    /// shared connection (a Redis MULTI, a subscription): "Waiting until …". Nothing was
    /// sent for it; it tries again once the hold may have ended. None while nothing waits.
    const std::optional<QString>& waitingFor() const;
    /// Ends the wait: a load ends stopped before any row arrived, a commit with nothing
    /// sent and the changes still pending.
    void stopWaiting();
    /// The relation's row-address columns the page statement appends (PostgreSQL ctid,
    /// SQLite rowid) when its row identity is an address; for MongoDB "__velto_id_type".
    QStringList pageAddressColumns() const;
    /// Reloads a page that was read inside a transaction once that transaction ended
    /// (no pending changes, no load running).
    void reloadAfterTransactionEnd();
    /// The reload command: through the discard guard, then reload.
    void confirmAndReload();
    /// Focuses row n (from 1) of the table: on this page at once, else after loading the
    /// page holding it.
    void goToRow(qint64 n) override;
    /// Starts an exact count of the matching rows on the meta connection; `completion`
    /// runs after a successful count.
    void countRows(std::function<void()> completion = {});
    /// Stops a running count and whatever runs on the meta connection.
    void stopCounting();
    std::optional<RowCount> knownRowCount() const override;

    // ---- Paging (each through the discard guard) ----
    /// Stores n as "pageSize" for new tabs, then loads the first page of n rows.
    void setPageSize(int64_t n);
    void firstPage();
    void previousPage();
    /// Nothing on a short (last) page.
    void nextPage();
    /// Counts first when the total is unknown, then moves once the count arrives.
    void lastPage();

    // ---- Filters and sort ----
    /// The condition whose value field the filter bar should focus (a one-shot request
    /// the bar consumes by setting none).
    const std::optional<quint64>& filterFocus() const { return m_filterFocus; }
    void setFilterFocus(std::optional<quint64> id);
    /// The draft fields the filter bar edits; none of them reloads.
    void setShowFilters(bool on);
    void setDraftFilters(QList<ColumnFilter> filters);
    void setDraftMatchAll(bool on);
    void setUseRawWhere(bool on);
    void setDraftRawWhere(QString text);
    /// Replaces the draft condition with that id by `filter` (nothing when none has it);
    /// a condition that now names the any-column marker with an operator the marker does
    /// not offer takes contains.
    void updateDraftFilter(quint64 id, ColumnFilter filter);
    /// Removes the draft condition with that id.
    void removeDraftFilter(quint64 id);
    /// Appends a new enabled equals condition on `column` with an empty value; its id.
    quint64 appendDraftFilter(const QString& column);
    /// The bar being shown: with no draft condition, adds one on the focused column (else
    /// the first column, else none).
    void prepareDraftFilters();
    /// The find command: shows the bar in condition mode with the keyboard in an
    /// any-column condition (an existing one, a blank one turned into one, or a new one).
    void beginFiltering();
    /// Through the discard guard: copies the drafts into the query, first page, forgets
    /// the count, records the filter among the table's recent filters, reloads.
    void applyFilters();
    /// A recent set into the drafts, then applyFilters; nothing at all when one of its
    /// conditions names a column the query does not have.
    void applyPreset(const QList<ColumnFilter>& filters, bool matchAll,
                     const std::optional<QString>& rawWhere);
    /// Through the discard guard: no filter in drafts or query, the bar hidden; reloads
    /// the first page only when the query was filtered.
    void clearFilters();
    /// Saved filters into drafts and query without reloading (the caller reloads).
    void restoreFilters(const QList<ColumnFilter>& filters, bool matchAll,
                        const std::optional<QString>& rawWhere,
                        const std::optional<QList<SortKey>>& sort, int64_t offset);
    /// Through the discard guard: the grid's sort keys as the query's sort, first page,
    /// reload; the exact count is kept.
    void setSort(const QList<GridSort>& keys);
    /// The query has a raw text that is not empty (spaces count) or an active condition.
    bool hasActiveFilter() const;
    /// 1 when the query has a raw text that is not empty (spaces count), else the number of
    /// its active conditions.
    int activeFilterCount() const override;
    /// The table's recent filter sets, newest first.
    QList<FilterPreset> recentFilters() const;
    /// Forgets the table's recent filter sets.
    void clearRecentFilters();
    /// The recent-filters store; the shared one unless a test gives its own, which must
    /// outlive the model. Its revisionChanged tells that recentFilters may have changed.
    PerTableStore& filterStore() const;
    void setFilterStore(PerTableStore& store);
    /// Adds a condition on the cell's column and loaded value (IS NULL, or IS NOT NULL for
    /// notEquals, when the cell is NULL or not loaded) to the complete draft conditions,
    /// leaves raw mode, shows the bar and applies. A column outside the page does nothing.
    void filterOnCell(int row, int column, FilterOperator op);
    /// filterOnCell with equals, or notEquals when negated.
    void filterByCell(int row, int column, bool negated);
    /// A page cell's loaded text; none for NULL and outside the loaded rows and columns.
    std::optional<QString> loadedCellText(int64_t row, int column) const;
    std::optional<QString> cellFilterText(int row, int column) const {
        return loadedCellText(row, column);
    }
    /// A row's values by column name (none: NULL; a later column of the same name wins).
    /// `loadedOnly`: the loaded values, every column none for a row that is not loaded;
    /// otherwise the values the row now stands for.
    RowLink::RowValues rowValues(int row, bool loadedOnly) const;
    /// A link's label: "schema." unless `currentSchema` is that schema, the relation's
    /// name, and its columns in parentheses: "public.orders (customer_id, region)".
    static QString referenceTitle(const RowLink& link, const std::optional<QString>& currentSchema);

    // ---- Discard guard ----
    /// True when the caller may go on; false when pending changes must be confirmed
    /// first, in which case `retry` runs after "Discard Changes".
    bool confirmDiscard(std::function<void()> retry);
    bool closeWarning(std::function<void()> action) override;
    bool hasUnsavedWork() const override;
    bool hasRowEdits() const override;
    /// The structure model has a draft that differs from what it loaded.
    bool hasStructureEdits() const override;
    /// The structure model, made on the first switch to structure mode; none before, and
    /// none without a maker.
    StructureModel* structure() const { return m_structure.get(); }
    /// Has the maker make the structure model once and gives it the browser's callbacks
    /// (each holds the browser weakly); nothing without a maker.
    void ensureStructure();
    /// Makes the structure model of structure mode for the browser's session and relation.
    using StructureMaker = std::function<std::unique_ptr<StructureModel>(
        std::shared_ptr<DatabaseSession> session, const CatalogRelation& relation)>;
    /// The table tab's maker of the structure model; in structure mode already, it makes it
    /// at once.
    void setStructureMaker(StructureMaker maker);
    /// Takes the table tab's assistant (which reads this browser) and hands it the
    /// open-query action.
    void setAssistant(std::unique_ptr<AssistantModel> assistant);
    int64_t unsavedWorkCount() const;

    // ---- Grid columns ----
    /// Rebuilds the grid columns from the result and the catalog; raises columnsToken
    /// when the list changed.
    void refreshGridColumns();
    /// The relation's catalog column of that exact name.
    std::optional<CatalogColumn> catalogColumn(const QString& name) const;
    /// The result column of the focused cell.
    std::optional<QString> focusedColumnName() const;
    /// The links the cell's column follows to referenced rows, from the row's current
    /// values (pending edits applied, DEFAULT left out; inserted rows too); empty without
    /// a catalog or when the column is no column of the relation.
    QList<RowLink> references(int row, int column) const override;
    /// The links by which other relations reference a loaded row (its loaded values);
    /// empty for inserted rows and without a catalog.
    QList<RowLink> referencedBy(int row) const;
    /// Stands the row as it now is on the server in for a loaded row; an index outside
    /// the page changes nothing.
    void replaceLoadedRow(int64_t index, const PGResultRef& row);
    /// The applied sort as the grid's header indicators.
    QList<GridSort> gridSort() const;

    // ---- Grid source ----
    int rowCount() const override;
    QList<GridColumn> columns() const override { return m_gridColumnCache; }
    GridCell cell(int row, int column) const override;
    GridCellState rowState(int row) const override;
    QString rowLabel(int row) const override;
    QString widestRowLabel() const override;
    std::optional<QString> editText(int row, int column) const override;
    /// The stored layout (storedLayout()).
    std::optional<GridColumnLayout> columnLayout() const override { return storedLayout(); }

    // ---- Copying, catalog refresh, hidden columns ----
    /// What a copy puts on the clipboard: text for other programs, the cells for the grid.
    struct CopiedCells {
        QString text;
        QList<QList<std::optional<QString>>> block; ///< NULL as none
        bool operator==(const CopiedCells&) const = default;
    };
    /// The grid's Copy command: with `rowsOnly` off and `focus` in the one given row, that
    /// one cell (NULL and DEFAULT as the text "NULL"); else the rows as tab-separated values;
    /// nothing for no rows.
    void copy(const GridIndexSet& rows, std::optional<GridPosition> focus, bool rowsOnly = false);
    /// The grid rows (loaded, then inserted; rows past them left out) in `format`, every
    /// result column, a header line unless it is tsv of one given row.
    void copyRows(const GridIndexSet& rows, CopyFormat format);
    /// Rows firstRow up to endRow (excluded, both clamped to the grid) of these result
    /// columns, in the order given, as tab-separated values.
    void copyCells(int firstRow, int endRow, const QList<int>& columns, bool includeHeader);
    /// One result column of every grid row, tab-separated, no header.
    void copyColumn(int column);
    /// What copy, copyRows and copyCells put on the clipboard (none: nothing is copied).
    std::optional<CopiedCells> selectionCopy(const GridIndexSet& rows,
                                             std::optional<GridPosition> focus,
                                             bool rowsOnly = false) const;
    CopiedCells rowsCopy(const GridIndexSet& rows, CopyFormat format) const;
    CopiedCells cellsCopy(int firstRow, int endRow, const QList<int>& columns,
                          bool includeHeader) const;

    /// The catalog's new version of the relation (same oid): follows a new name, drops
    /// what no longer exists and reloads when nothing pending would be lost.
    void updateRelation(const CatalogRelation& relation) override;
    /// Rebuilds the query's columns, keys and column classes from the relation and the
    /// catalog, keeps the sort keys and filters whose columns remain, and reloads a loaded
    /// page when no change is pending.
    void reapplyRelation();
    /// Columns compared as text: json (OID 114), category "X", and on SQL Server text,
    /// ntext and xml.
    static QSet<QString> textCompareColumnNames(const QList<CatalogColumn>& columns,
                                                SQLDialect dialect);
    /// Columns left out of any-column searches: on SQL Server geography, geometry and
    /// image; none elsewhere.
    static QSet<QString> unsearchableColumnNames(const QList<CatalogColumn>& columns,
                                                 SQLDialect dialect);

    /// Shows or hides the filter bar; showing it with no conditions adds one (equals, on
    /// the focused column, else the first column).
    void toggleFilters() override;
    /// The page's result columns, in page order, that the stored layout hides.
    QStringList hiddenColumns() const;
    /// Shows hidden columns again: these, or with none all of them. Nothing happens when
    /// the table has no stored layout; otherwise columnsToken rises.
    void updateHiddenColumns(const std::optional<QStringList>& names = std::nullopt);
    /// The grid's reported layout (order, widths, hidden columns), stored as saveLayout.
    void storeColumnLayout(const GridColumnLayout& layout);

    // ---- Stored column layout ----
    /// The layout the user saved for this table on this connection, or none.
    std::optional<GridColumnLayout> storedLayout() const;
    /// Stores the grid's new layout (an empty one removes the table's entry) and raises
    /// layoutRevision.
    void saveLayout(const GridColumnLayout& layout);
    int64_t layoutRevision() const { return m_layoutRevision; }
    /// The store layouts are kept in; the shared one unless a test gives its own. It must
    /// outlive the model.
    void setLayoutStore(PerTableStore& store);

    // ---- Editing ----
    // Every edit is one change step (performChange): refused silently while the page
    // can't be edited, stored as a whole new change set, one undo step on the window's
    // undo manager under its action name. Refusals are texts in editRefusal, never
    // errors. Grid rows: 0 ..< result rows are the loaded page, the next ones the
    // change set's insertions in order; positions outside the grid are ignored.
    /// The pending edits of this table.
    const ChangeSet& changes() const { return m_changes; }
    /// Stores a different change set (changesChanged, then changesDidChange); an equal one
    /// changes nothing.
    void setChanges(ChangeSet changes);
    bool isCommitting() const { return m_isCommitting; }
    /// Why the last commit saved nothing (notifies on every write).
    const std::optional<CommitFailure>& commitFailure() const { return m_commitFailure; }
    /// The grid row of the statement that failed the last commit.
    const std::optional<int64_t>& failedRow() const { return m_failedRow; }
    /// The changes of a commit whose outcome is unknown (its COMMIT's reply was lost) that
    /// were not found saved: read back by key once the session has reconnected, what stays
    /// unsettled is marked, and a commit that includes any of it asks first.
    const std::optional<ChangeSet>& unsettledChanges() const { return m_unsettled; }
    /// commit() waits for the user: some of the changes may already have been saved.
    bool asksRecommit() const { return m_asksRecommit; }
    /// The question's buttons: "Commit Anyway" commits, "Cancel" drops the question.
    void confirmRecommit();
    void cancelRecommit();
    /// The conflict being resolved (notifies on every write).
    const std::optional<RowConflict>& rowConflict() const { return m_rowConflict; }
    bool showsConflict() const { return m_showsConflict; }
    void setShowsConflict(bool shown);
    /// Why the last edit attempt was refused; the view shows it and may clear it.
    const std::optional<QString>& editRefusal() const { return m_editRefusal; }
    void setEditRefusal(std::optional<QString> refusal);
    /// Each increment asks the tab's view to run commit().
    int64_t commitRequest() const { return m_commitRequest; }
    void requestCommit();
    bool showReview() const { return m_showReview; }
    void setShowReview(bool shown);
    /// Cells whose typed text the server check refused, with the text and the message.
    const QHash<CellRef, RejectedValue>& rejectedValues() const { return m_rejectedValues; }
    /// Loaded values of rows whose edits came from a restored draft: what the edits were
    /// made against, and what the commit matches the rows by.
    const QHash<int64_t, LoadedValues>& restoredBaselines() const { return m_restoredBaselines; }
    /// Drafted rows whose key matched no row of the loaded pages; tried on every new page.
    const QList<ChangeDraft::Row>& unplacedRows() const { return m_unplacedRows; }
    /// The window's undo manager, handed in by the view and held weakly; without one
    /// edits still apply but can't be undone.
    UndoManager* undoManager() const override { return m_undoManager.data(); }
    void setUndoManager(UndoManager* manager) override;
    /// The grid's selection (rows, or a block of cells).
    const GridSelection& gridSelection() const { return m_gridSelection; }
    void setGridSelection(GridSelection selection);
    /// The pending-edits face of this model for the pending-changes bar, the review and
    /// the row-conflict sheet (a QObject of its own: the model is one already). It holds
    /// the model weakly and answers nothing once the model is gone.
    std::shared_ptr<TableEditingAdapter> pendingEdits();

    /// "Saving changes…", "Rows are still loading." or the failed page's text; none when
    /// the loaded page can be edited.
    std::optional<QString> pageBlockReason() const;
    /// Why this table can't be edited at all (relation kind, structure not loaded, no row
    /// identity, a key lost since the page loaded, read-only session, an engine whose
    /// edits are not available); none when it can.
    std::optional<QString> editBlockReason() const;
    bool containsCell(int row, int column) const;
    /// The value the cell stands for now: the pending edit, else the loaded text (NULL for
    /// SQL NULL), for an inserted row its value or DEFAULT; NULL outside the grid.
    EditValue currentValue(int row, int column) const;
    std::optional<CellRef> cellRef(int row, int column) const;
    /// Why the cell's current value can't be saved: NULL in a NOT NULL column, DEFAULT in
    /// an inserted row's NOT NULL column without default, a Redis value shown escaped and
    /// edited out of that form, or a text the check refused.
    std::optional<QString> cellProblem(int row, int column) const;
    /// Why a loaded cell can't be changed in this tab although its column is writable (a
    /// Redis stream's value, a value cut short when it was loaded); none when it can.
    std::optional<QString> lockedCellReason(int row, int column) const;
    /// Why a loaded row can be neither changed nor deleted in this tab (a Redis key whose
    /// name is shown escaped); none when it can.
    std::optional<QString> lockedRowReason(int64_t row) const;
    /// Why Set to NULL would change none of the cells, when it says so.
    std::optional<QString> nullRefusal(const QList<GridPosition>& cells) const;
    /// The value menu (booleans, enumerations, then NULL when nullable) with the current
    /// value selected; none for other columns and outside the grid.
    std::optional<QList<GridChoice>> valueChoices(int row, int column) const override;
    /// The index in result's rows of a column, row-address columns included.
    std::optional<int> resultColumnIndex(const QString& name) const;
    /// The hidden row-address columns the page carries.
    QStringList addressColumnNames() const;
    /// A loaded row's values by column name, address columns included, with a restored
    /// baseline written over them; empty for other rows.
    LoadedValues originalRow(int64_t row) const;
    /// The same without the baseline: the values as the page loaded them.
    LoadedValues loadedRowValues(int64_t row) const;
    /// loadedRowValues over a page's parts, so a snapshot of them answers it on any thread.
    static LoadedValues pageRowValues(const PGStatementResult& page,
                                      const std::optional<int64_t>& addressIndex,
                                      const QStringList& addressNames, int64_t row);

    // ---- Edit drafts (TableDrafts.cpp) ----
    /// The draft store; the shared one unless a test gives its own, which must outlive the
    /// model.
    EditDrafts& draftStore() const;
    void setDraftStore(EditDrafts& store);
    /// The claimed entry waiting to be placed against a loaded page.
    const std::optional<EditDrafts::Entry>& pendingDraft() const { return m_pendingDraft; }
    /// When the draft whose edits were restored was saved.
    const std::optional<QDateTime>& restoredAt() const { return m_restoredAt; }
    /// Writes the tab's entry (the change set, or an empty one, plus the unplaced rows), or
    /// removes it when there is nothing to keep; nothing while a claimed draft waits, or
    /// without a row identity. `flush` writes the store's files at once.
    void saveDraft(bool includeChanges, bool flush);
    /// Once per tab, before the first page statement: claims the table's newest unheld
    /// entry and applies its browse state.
    void lookForDraft();
    /// After a page loaded: places the pending entry's rows (or the unplaced rows) by key,
    /// keeps what was not found and reports the restore in editNote.
    void restoreDraft();
    /// Forgets the pending entry, unplaced rows and restore time, and removes the entry.
    void dropDraft();
    /// Filters the table to the rows with unsaved changes, which are then placed again.
    void showUnplacedRows();
    /// Asks (discardMessage) before throwing the unplaced rows away.
    void discardUnplacedRows();
    /// "today at 09:30", "yesterday at 09:30", or the abbreviated month and day and the time.
    static QString savedTimeLabel(const QDateTime& date, const QDateTime& now);

    /// The grid is about to open its editor: the start text (empty for NULL and DEFAULT),
    /// or none with editRefusal set.
    std::optional<QString> cellEditBlockReason(int row, int column);
    /// "Edit Cell", then the server check of the text.
    void setCellText(int row, int column, const QString& text) override;
    /// "Set Cell to NULL" (fewer than two cells) or "Set NULL" over the writable cells.
    void setCellsToNull(const QList<GridPosition>& cells) override;
    /// setCellsToNull of the selection in the focused column, or of the focused cell; when
    /// none of them would change, editRefusal says why (a locked Redis cell, a key that
    /// already never expires).
    void setSelectionToNull();
    /// "Insert Row" with the values (empty: all DEFAULT); focuses its first writable cell.
    /// Refusals are shown.
    void insertRow(ChangeSet::RowEdits values = {});
    /// One "Insert Row" per row, copying its current values except generated keys.
    void duplicateRows(const GridIndexSet& rows);
    /// "Delete Row"/"Delete Rows": toggles the loaded rows' marks, removes inserted rows.
    void deleteRows(const GridIndexSet& rows) override;
    /// "Discard Changes": drops every pending change (undoable) and the commit failure.
    void discardChanges();
    /// One cell to `value` under `actionName` (the menu's "Set DEFAULT").
    void setCellValue(const QString& actionName, int row, int column, const QString& columnName,
                      EditValue value);
    /// The menu's "Revert Cell": drops a loaded cell's edit, or sets an inserted row's
    /// cell back to DEFAULT.
    void revertCell(const QString& actionName, int row, const QString& columnName);
    /// One undoable change step (see the section's note).
    void performChange(const QString& actionName, const std::function<void(ChangeSet&)>& mutation);
    /// Starts the server check of the cell's text (never cancelled).
    void checkValue(int row, int column);
    /// Value checks still waiting for the server (tests wait on it).
    int runningChecks() const { return m_runningChecks; }

    /// A cell whose value must be fixed before a commit.
    struct PendingProblem {
        int row = 0;
        int column = 0;
        QString message;
        bool operator==(const PendingProblem&) const = default;
    };
    /// Lays `block` onto the grid at `row` through `columnMap` as one "Paste"/"Paste
    /// Value"; rows past the end become inserted rows. The losses go to editNote.
    void paste(int row, int column, const QList<int>& columnMap, const GridClipboard::Block& block);
    /// Pastes the clipboard as new rows after the last one (a header row maps by name).
    void pasteAsNewRows();
    void pasteAsNewRows(const GridClipboard::Block& block);
    QList<PendingProblem> pendingProblems() const;
    /// The statements a commit runs, or why they can't be built.
    PendingEditsModel::Review changeSetSQL() const;
    /// changeSetSQL over a snapshot of the changes and the page taken now; runs on any thread.
    std::function<PendingEditsModel::Review()> changeSetSQLBuilder() const;
    /// Commits the pending changes on the primary in one frame; the future ends when the
    /// outcome (and a conflict's re-read) has been applied. Nothing runs while a commit
    /// runs, with nothing pending, with values to fix or statements that can't be built.
    QFuture<void> commit();
    /// Keep My Changes: re-bases the row's edits on the server's row and commits again.
    void keepMine(const RowConflict& conflict);
    /// Use Their Version / Keep Row: drops the row's changes (undoable).
    void useTheirs(const RowConflict& conflict);

    // ---- The grid's editing (RowEditor) ----
    std::optional<QString> beginCellEdit(GridPosition cell) override {
        return cellEditBlockReason(cell.row, cell.column);
    }
    void storeCellText(GridPosition cell, const QString& text) override {
        setCellText(cell.row, cell.column, text);
    }
    std::optional<QList<GridChoice>> cellChoices(GridPosition cell) const override {
        return valueChoices(cell.row, cell.column);
    }
    void pasteLines(GridPosition at, const QList<int>& columns,
                    const GridClipboard::Block& lines) override {
        paste(at.row, at.column, columns, lines);
    }
    /// Only while the table can be edited (no editBlockReason).
    bool offersPaste() const override { return !editBlockReason(); }

    // ---- The inspector's source (TableInspector.cpp) ----
    // Loaded rows first, then the inserted ones; writers go through the editing above.
    QStringList columnNames() const override;
    /// The relation's catalog column of the result column at that index.
    std::optional<CatalogColumn> catalogColumn(int column) const override;
    EditValue cellText(int row, int column) const override { return currentValue(row, column); }
    /// Every cell of an inserted row; a loaded cell with an update in the change set.
    bool isEdited(int row, int column) const override;
    /// The table and page editable, a writable catalog column, a row not marked deleted.
    bool canEdit(int row, int column) const override;
    void setText(int row, int column, const QString& text) override {
        setCellText(row, column, text);
    }
    void setNull(const QList<GridPosition>& positions) override { setCellsToNull(positions); }
    void setValue(int row, int column, const std::optional<QString>& value) override;
    std::optional<QString> problem(int row, int column) const override {
        return cellProblem(row, column);
    }
    /// referencedBy(row); the column plays no part.
    QList<RowLink> referencedBy(int row, int column) const override;
    /// "New row" for an inserted row, else "Row " and its number in the filtered table.
    QString rowTitle(int row) const override;
    void focusCell(int row, int column) override { requestFocus(row, column); }

    // ---- The workspace's side ----
    void applyTransfer(const TabTransfer& transfer) override;
    void fillTransfer(TabTransfer& transfer) const override;
    void endEditing(bool keep) override;
    void dropUndoActions() override;
    void discardEditDraft() override { dropDraft(); }
    void releaseEditDraft() override;
    void setOnInteraction(std::function<void()> hook) override;
    void setOpenQuery(std::function<void(const QString&, bool)> hook) override;
    void deleteRow(int row) override;
    void insertRowOfTexts(const QMap<QString, QString>& values) override;
    void requestFocus(int row, int column) override;

    // ---- View hooks ----
    /// The note banner's dismiss action.
    void clearEditNote();

    // ---- The menu bar's commands ----
    /// Structure mode: structure edits; data mode: pending changes.
    bool hasUnsavedChanges() const;
    /// Opens the review of the current mode's pending changes: data mode sets showReview,
    /// structure mode the structure model's (nothing without one).
    void reviewChanges();
    /// Data mode: discardChanges(); structure mode: the structure model's.
    void discardCurrentChanges();
    QList<QMetaObject::Connection> followChrome(QObject* receiver,
                                                std::function<void()> changed) override;

signals:
    void relationChanged();
    void modeChanged();
    void modeChosen();
    void queryChanged();
    void resultChanged();
    void addressIndexChanged();
    void statusChanged();
    void contentTokenChanged();
    void columnsTokenChanged();
    void exactCountChanged();
    void isCountingChanged();
    void lastStatementChanged();
    void loadedInTransactionChanged();
    void waitingForChanged();
    void focusedChanged();
    void focusAfterLoadChanged();
    void selectedRowsChanged();
    void requestedFocusChanged();
    void showFiltersChanged();
    /// The user moved on to the next page (the tips count it).
    void turnedPage();
    /// The user began filtering or toggled the filter bar: the filter tip has done its work.
    void filteringStarted();
    /// The review of pending changes opened, of the data or of the structure.
    void reviewOpened();
    void draftFiltersChanged();
    void draftMatchAllChanged();
    void useRawWhereChanged();
    void draftRawWhereChanged();
    void filterFocusChanged();
    void editNoteChanged();
    void changesChanged();
    void isCommittingChanged();
    void commitFailureChanged();
    void failedRowChanged();
    void unsettledChangesChanged();
    void asksRecommitChanged();
    void rowConflictChanged();
    void showsConflictChanged();
    void editRefusalChanged();
    void commitRequestChanged();
    void showReviewChanged();
    void rejectedValuesChanged();
    void undoManagerChanged();
    void gridSelectionChanged();
    void runningChecksChanged();
    void pendingDiscardChanged();
    void discardingCountChanged();
    void discardMessageChanged();
    void firstRowsLatencyChanged();
    void gridColumnCacheChanged();
    void layoutRevisionChanged();
    /// The layouts store changed: storedLayout() may answer differently.
    void storedLayoutChanged();
    void loadTaskChanged();
    void countTaskChanged();
    void unplacedRowsChanged();
    void restoredAtChanged();
    void pendingDraftChanged();

private:
    /// One running task: its cancellation flag and, for a load, the stream it reads.
    struct Task {
        bool cancelled = false;
        std::shared_ptr<QueryStream> stream;
        /// Wakes its wait for the shared connection (nextChance), when it waits.
        std::function<void()> wake;
        /// Marks it cancelled; a load's pending next() then yields nothing, and the engine
        /// abandons the statement (cancelling it on the server outside a transaction).
        void cancel() {
            cancelled = true;
            if (stream) {
                stream->stop();
            }
            if (std::function<void()> waking = std::exchange(wake, nullptr)) {
                waking();
            }
        }
    };
    /// What a wait for `hold` on the session's shared connection says.
    QString waitingText(RedisConnection::UserHold hold) const;
    void setLoadWaiting(std::optional<QString> text);
    void setCommitWaiting(std::optional<QString> text);
    /// Returns at the next chance that the hold has ended: the session's transaction or
    /// connection state changed, a query tab's statement came or went, a second passed, or
    /// `task` was cancelled.
    static QCoro::Task<void> nextChance(std::shared_ptr<DatabaseSession> session,
                                        std::shared_ptr<Task> task);
    friend struct TableLoadAccess;

    template <typename T>
    void store(T& field, T value, void (TableBrowserModel::*changed)());
    void setStatus(Status status);
    void setEditNote(std::optional<QString> note);
    void setRequestedFocus(std::optional<GridFocusRequest> request);
    void setFocusAfterLoad(std::optional<GridPosition> position);
    void setIsCounting(bool on);
    void setExactCount(std::optional<int64_t> count);
    void setPendingDiscard(std::function<void()> action);
    void setUnplacedRows(QList<ChangeDraft::Row> rows);
    void setRestoredAt(std::optional<QDateTime> date);
    void setPendingDraft(std::optional<EditDrafts::Entry> entry);
    /// The identity's column names and whether they are a row address; none without a
    /// catalog or identity.
    std::optional<std::pair<QStringList, bool>> draftIdentity() const;
    /// Hands a copy of the load's accumulated page to the grid; `first` also clears the
    /// page's selection and focus and raises contentToken.
    void publishPage(const PGStatementResult& page, std::optional<int64_t> addressIndex,
                     bool first);
    void applyFocusAfterLoad();
    void logLoaded(std::chrono::nanoseconds total) const;
    void finishLoad(const std::shared_ptr<Task>& task);
    void finishCount(const std::shared_ptr<Task>& task);
    /// The guarded paging step: runs `move` now, or after the user agrees to discard.
    void guarded(void (TableBrowserModel::*command)(), void (TableBrowserModel::*move)());
    void moveToFirstPage();
    void moveToPreviousPage();
    void moveToNextPage();
    void moveToLastPage();
    void setOffset(int64_t offset);
    // footer
    /// Keeps the filters whose column remains (any-column ones always).
    static QList<ColumnFilter> survivingFilters(const QList<ColumnFilter>& filters,
                                                const QSet<QString>& names);

    // editing
    struct EditAccess;
    /// The rows with pending changes.
    int64_t changedRowCount() const;
    /// Drops every pending change (no undo step).
    void clearChanges();
    /// A fresh page: no changes, rejected values, undo steps or failed row.
    void startFreshEdits();
    void changesDidChange();
    /// The pending-edit form of a grid cell, or none to show the loaded cell as it is.
    std::optional<GridCell> editedCell(int row, int column) const;
    /// A loaded cell without an edit: conflict on the row the last commit failed on, and on
    /// an unsettled row.
    GridCellState loadedCellState(int row) const;
    /// Loaded row count; the first inserted row's grid index.
    int64_t loadedRows() const { return m_result.rowCount; }
    /// The relation's catalog column of a result column when it may take a value.
    std::optional<CatalogColumn> writableColumn(int column) const;
    void restoreChanges(ChangeSet snapshot, const QString& actionName);
    void registerUndoStep(ChangeSet snapshot, const QString& actionName);
    void applyCheck(CellRef ref, const QString& text, const std::optional<QString>& message);
    void setCommitting(bool on);
    void setCommitFailure(std::optional<CommitFailure> failure);
    void setFailedRow(std::optional<int64_t> row);
    void setRowConflict(std::optional<RowConflict> conflict);
    void setRejectedValues(QHash<CellRef, RejectedValue> values);
    void setRunningChecks(int count);
    /// commit() once the running value checks have answered.
    void bumpContent();
    void refuse(const QString& text) { setEditRefusal(text); }
    /// Refuses with editBlockReason, else pageBlockReason; whether it refused.
    bool refuseIfBlocked();
    /// The outcome of a commit that saved everything.
    void succeeded();
    /// A commit changes what the applied query matches (an edit can move a row out of the
    /// filter, an insert or a delete changes the total): a count taken before it is taken
    /// again, and none is shown meanwhile.
    void recountAfterCommit();
    /// The outcome of a failed commit; the loaded row whose conflict is to be read back.
    std::optional<int64_t> failed(const CommitFailure& failure,
                                  const QList<ChangeStatement>& statements);
    /// The statement builder of this table; none without a catalog or row identity.
    std::optional<ChangeSetSQL> changeSetBuilder() const;
    /// What the statements are built from, as a snapshot taken now.
    struct StatementInputs;
    std::shared_ptr<const StatementInputs> statementInputs() const;
    /// The statements last built (for the review or a commit) with what they were built from.
    struct BuiltStatements;
    void setUnsettled(std::optional<ChangeSet> changes);
    /// A commit whose outcome is unknown: marks `committed` and reads it back once the
    /// session's reconnect count has passed `reconnects` (its count when the commit began),
    /// finding inserted rows by the keys the server told (`insertedKeys`).
    void awaitReadBack(ChangeSet committed, int64_t reconnects,
                       QMap<int64_t, LoadedValues> insertedKeys);
    /// Starts the read-back when the session has reconnected.
    void readBackIfReconnected();
    /// Whether the pending changes include an unsettled one; of a grid row, for its mark.
    bool touchesUnsettled() const;
    bool isUnsettledRow(int row) const;

    std::shared_ptr<DatabaseSession> m_session;
    UserDefaults* m_defaults;
    CatalogRelation m_relation;
    Mode m_mode = Mode::data;
    TableQuery m_query;
    PGStatementResult m_result;
    std::optional<int64_t> m_addressIndex;
    Status m_status;
    int64_t m_contentToken = 0;
    int64_t m_rowsToken = 1;
    int64_t m_columnsToken = 0;
    std::optional<int64_t> m_exactCount;
    bool m_isCounting = false;
    std::optional<BoundStatement> m_lastStatement;
    std::optional<int64_t> m_loadedInTransaction;
    std::optional<QString> m_loadWaiting;
    std::optional<QString> m_commitWaiting;
    std::shared_ptr<Task> m_commitTask; ///< a commit's wait for the shared connection
    std::optional<GridPosition> m_focused;
    std::optional<GridPosition> m_focusAfterLoad;
    GridIndexSet m_selectedRows;
    std::optional<GridFocusRequest> m_requestedFocus;
    bool m_showFilters = false;
    QList<ColumnFilter> m_draftFilters;
    bool m_draftMatchAll = true;
    bool m_useRawWhere = false;
    QString m_draftRawWhere;
    std::optional<quint64> m_filterFocus;
    PerTableStore* m_filterStore = nullptr;
    std::function<void()> m_onInteraction;
    StructureMaker m_makeStructure;
    std::unique_ptr<StructureModel> m_structure;
    std::function<void(const QString&, bool)> m_openQuery;
    std::optional<QString> m_editNote;
    ChangeSet m_changes;
    bool m_isCommitting = false;
    std::optional<CommitFailure> m_commitFailure;
    std::optional<int64_t> m_failedRow;
    std::optional<ChangeSet> m_unsettled;
    /// The committed changes awaiting their read-back, and the session's reconnect count
    /// when they were committed.
    std::optional<ChangeSet> m_readBackDue;
    QMap<int64_t, LoadedValues> m_readBackKeys;
    int64_t m_reconnectsAtCommit = 0;
    bool m_watchesReconnect = false;
    bool m_asksRecommit = false;
    std::optional<RowConflict> m_rowConflict;
    bool m_showsConflict = false;
    std::optional<QString> m_editRefusal;
    int64_t m_commitRequest = 0;
    bool m_showReview = false;
    QHash<CellRef, RejectedValue> m_rejectedValues;
    QHash<int64_t, LoadedValues> m_restoredBaselines;
    /// The last build's statements: a commit of the same inputs sends them as they are.
    mutable std::shared_ptr<BuiltStatements> m_builtStatements;
    QList<ChangeDraft::Row> m_unplacedRows;
    std::optional<EditDrafts::Entry> m_pendingDraft;
    bool m_lookedForDraft = false;
    std::optional<QDateTime> m_restoredAt;
    EditDrafts* m_drafts = nullptr;
    DraftRows m_draftRows;
    QPointer<UndoManager> m_undoManager;
    GridSelection m_gridSelection;
    int m_runningChecks = 0;
    std::shared_ptr<TableEditingAdapter> m_pendingEdits;
    std::function<void()> m_pendingDiscard;
    std::optional<int64_t> m_discardingCount;
    std::optional<QString> m_discardMessage;
    QUuid m_draftID;
    std::optional<std::chrono::nanoseconds> m_firstRowsLatency;
    QString m_firstRowsCPU = QStringLiteral("-");
    QList<GridColumn> m_gridColumnCache;
    int64_t m_layoutRevision = 0;
    PerTableStore* m_layouts = nullptr;
    QMetaObject::Connection m_layoutsConnection;
    std::shared_ptr<Task> m_loadTask;
    std::shared_ptr<Task> m_countTask;
    std::unique_ptr<AssistantModel> m_assistant;
};

template <typename T>
inline void TableBrowserModel::store(T& field, T value, void (TableBrowserModel::*changed)()) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    (this->*changed)();
}

} // namespace velto
