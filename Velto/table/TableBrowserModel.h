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
// Not here yet: pending edits and their drafts (the change model), the structure editor
// and the assistant. Until the change model lands every tab has no pending changes, so the
// discard guard and the close warning let every command through.

#include "Velto/workspace/TableTabModel.h"

#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridFocusRequest.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridPosition.h"
#include "VeltoUI/grid/GridSort.h"

#include "PGClient/common/BootClock.h"
#include "PGClient/common/PGError.h"
#include "PGClient/common/PGStatementResult.h"
#include "PGClient/common/QueryStream.h"
#include "VeltoCore/catalog/CatalogColumn.h"
#include "VeltoCore/catalog/CatalogRelation.h"
#include "VeltoCore/catalog/RowLink.h"
#include "VeltoCore/changes/BoundStatement.h"
#include "VeltoCore/changes/EditValue.h"
#include "VeltoCore/rowformats/CopyFormat.h"
#include "VeltoCore/tablequery/TableQuery.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

class DatabaseSession;
class PerTableStore;
class UserDefaults;

class TableBrowserModel : public QObject, public TableTabModel, public GridDataSource {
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
    static constexpr int64_t kCellTextBytes = 1200;

    /// A tab for `relation` with `filters` applied (and drafted, the filter bar shown when
    /// there are any) and `pageSize` rows per page. Reads the session's catalog for the
    /// columns, keys and types; runs nothing and reads no file: the opener calls reload().
    /// `defaults` receives the page size a tab's page-size control picks (for tabs opened
    /// later); none: UserDefaults::standard().
    TableBrowserModel(std::shared_ptr<DatabaseSession> session, CatalogRelation relation,
                      QList<ColumnFilter> filters, int64_t pageSize,
                      UserDefaults* defaults = nullptr);
    ~TableBrowserModel() override;

    /// The factory the workspace makes table tabs with: page size from the display
    /// settings' "pageSize".
    static TableTabModelFactory factory();

    // ---- Observable fields ----
    const std::shared_ptr<DatabaseSession>& session() const { return m_session; }
    const CatalogRelation& relation() const override { return m_relation; }
    /// A different relation rebuilds the grid columns.
    void setRelation(const CatalogRelation& relation) override;
    Mode mode() const override { return m_mode; }
    void setMode(Mode mode) override;
    const TableQuery& query() const { return m_query; }
    const PGStatementResult& result() const { return m_result; }
    /// Where the row-address values begin in every row of result (their columns were
    /// taken out of result's column list); none when the page has none.
    const std::optional<int64_t>& addressIndex() const { return m_addressIndex; }
    const Status& status() const { return m_status; }
    int64_t contentToken() const { return m_contentToken; }
    int64_t columnsToken() const { return m_columnsToken; }
    const std::optional<int64_t>& exactCount() const { return m_exactCount; }
    bool isCounting() const { return m_isCounting; }
    const std::optional<BoundStatement>& lastStatement() const { return m_lastStatement; }
    const std::optional<int64_t>& loadedInTransaction() const { return m_loadedInTransaction; }
    const std::optional<GridPosition>& focused() const { return m_focused; }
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

    // ---- Discard guard ----
    /// True when the caller may go on; false when pending changes must be confirmed
    /// first, in which case `retry` runs after "Discard Changes".
    bool confirmDiscard(std::function<void()> retry);
    bool closeWarning(std::function<void()> action) override;
    bool hasUnsavedWork() const override;
    bool hasRowEdits() const override;
    bool hasStructureEdits() const override { return false; }
    int64_t unsavedWorkCount() const;

    // ---- Grid columns ----
    /// Rebuilds the grid columns from the result and the catalog; raises columnsToken
    /// when the list changed.
    void refreshGridColumns();
    /// The relation's catalog column of that exact name.
    std::optional<CatalogColumn> catalogColumn(const QString& name) const;
    /// The result column of the focused cell.
    std::optional<QString> focusedColumnName() const;
    /// The rows a cell's foreign keys point at, from the row's loaded values; empty
    /// outside the page, without a catalog, or for a column that is no column of the
    /// relation.
    QList<RowLink> references(int row, int column) const;
    /// The rows of other relations whose foreign keys point at a loaded row.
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
    void updateRelation(const CatalogRelation& relation);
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
    void toggleFilters();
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

    // ---- The workspace's side ----
    void applyTransfer(const TabTransfer& transfer) override;
    void fillTransfer(TabTransfer& transfer) const override;
    void endEditing(bool keep) override;
    void dropUndoActions() override {}
    void discardEditDraft() override {}
    void setOnInteraction(std::function<void()> hook) override;
    void setOpenQuery(std::function<void(const QString&, bool)> hook) override;

signals:
    void relationChanged();
    void modeChanged();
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
    void focusedChanged();
    void focusAfterLoadChanged();
    void selectedRowsChanged();
    void requestedFocusChanged();
    void showFiltersChanged();
    void draftFiltersChanged();
    void draftMatchAllChanged();
    void useRawWhereChanged();
    void draftRawWhereChanged();
    void editNoteChanged();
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

protected:
    /// The rows with pending changes; none until the change model lands. The seam the
    /// editing side fills in (tests stand in for it).
    virtual int64_t changedRowCount() const { return 0; }
    /// Drops every pending change (no undo step).
    virtual void clearChanges() {}

private:
    /// One running task: its cancellation flag and, for a load, the stream it reads.
    struct Task {
        bool cancelled = false;
        std::shared_ptr<QueryStream> stream;
        /// Marks it cancelled; a load's pending next() then yields nothing, and the engine
        /// abandons the statement (cancelling it on the server outside a transaction).
        void cancel() {
            cancelled = true;
            if (stream) {
                stream->stop();
            }
        }
    };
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
    /// Hands a copy of the load's accumulated page to the grid; `first` also clears the
    /// page's selection and focus and raises contentToken.
    void publishPage(const PGStatementResult& page, std::optional<int64_t> addressIndex,
                     bool first);
    void applyFocusAfterLoad();
    /// A loaded row's values by column name (none: NULL).
    RowLink::RowValues loadedRowValues(int row) const;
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
    /// A grid cell's value as the copy commands take it: the pending edit of a loaded cell,
    /// else its loaded value in full; for an inserted row the insertion's value. Outside
    /// the grid: NULL.
    virtual EditValue valueToCopy(int row, int column) const;
    /// Keeps the filters whose column remains (any-column ones always).
    static QList<ColumnFilter> survivingFilters(const QList<ColumnFilter>& filters,
                                                const QSet<QString>& names);

    std::shared_ptr<DatabaseSession> m_session;
    UserDefaults* m_defaults;
    CatalogRelation m_relation;
    Mode m_mode = Mode::data;
    TableQuery m_query;
    PGStatementResult m_result;
    std::optional<int64_t> m_addressIndex;
    Status m_status;
    int64_t m_contentToken = 0;
    int64_t m_columnsToken = 0;
    std::optional<int64_t> m_exactCount;
    bool m_isCounting = false;
    std::optional<BoundStatement> m_lastStatement;
    std::optional<int64_t> m_loadedInTransaction;
    std::optional<GridPosition> m_focused;
    std::optional<GridPosition> m_focusAfterLoad;
    GridIndexSet m_selectedRows;
    std::optional<GridFocusRequest> m_requestedFocus;
    bool m_showFilters = false;
    QList<ColumnFilter> m_draftFilters;
    bool m_draftMatchAll = true;
    bool m_useRawWhere = false;
    QString m_draftRawWhere;
    std::function<void()> m_onInteraction;
    std::function<void(const QString&, bool)> m_openQuery;
    std::optional<QString> m_editNote;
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
