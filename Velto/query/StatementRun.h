#pragma once

// One statement of a query tab's run: its text and where it stood in the editor, how it
// is sent (bound parameters, plan framing, a plan prefix), its status and timing, and what
// the server returned (columns, row batches, the command, notices, a plan). It is also the
// data source of the grid that shows its result, and keeps that result's presentation
// state (client-side sort, found cells, grid columns).
//
// A QObject on the main thread, shared by the tab's run list (std::shared_ptr); moving a
// tab's results to another tab moves these objects, never copies. Every setter of a value
// that compares stores an equal value silently. Hazards: the result keeps the engine's row
// chunks, which are immutable and shared, so background work (sort, find) reads a copy of
// the result value and never locks; only the main thread writes.

#include "ClientCore/TextTrimming.h"
#include "VeltoUI/grid/GridClipboard.h"
#include "VeltoUI/grid/GridColumn.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridIndexSet.h"
#include "VeltoUI/grid/GridSort.h"

#include "VeltoCore/rowformats/CopyFormat.h"
#include "VeltoCore/rowformats/ExportColumn.h"
#include "VeltoCore/rowformats/ValueKind.h"
#include "VeltoCore/tablequery/RowLink.h"

#include "ClientCore/BootClock.h"
#include "ClientCore/DatabaseConnection.h"
#include "ClientCore/PGError.h"
#include "ClientCore/PGNotice.h"
#include "ClientCore/PGStatementResult.h"
#include "sql/SQLDialect.h"
#include "sql/TextRange.h"
#include "sql/analysis/QueryParameters.h"
#include "sql/analysis/StatementClassification.h"

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace velto {

/// A parsed plan (the plan model's own type); the run only holds it.
struct ExplainResult;
/// The editor of a result that maps to one table; the run owns it.
class ResultEditor;
struct Catalog;

class StatementRun : public QObject, public GridDataSource {
    Q_OBJECT
public:
    struct Status {
        enum class Kind { done, failed, queued, running, cancelled, skipped };
        Kind kind = Kind::queued;
        std::chrono::nanoseconds duration{0}; ///< done only
        std::optional<PGError> error;         ///< failed only

        static Status done(std::chrono::nanoseconds d) { return {Kind::done, d, std::nullopt}; }
        static Status failed(PGError e) { return {Kind::failed, {}, std::move(e)}; }
        static Status queued() { return {}; }
        static Status running() { return {Kind::running, {}, std::nullopt}; }
        static Status cancelled() { return {Kind::cancelled, {}, std::nullopt}; }
        static Status skipped() { return {Kind::skipped, {}, std::nullopt}; }
        bool operator==(const Status&) const = default;
    };
    enum class Framing { open, close };

    /// What recognises plans in a completed result; the plan model installs its parsers
    /// here. Each may be empty (no plan is then recognised of that kind).
    struct PlanReaders {
        /// PostgreSQL EXPLAIN (FORMAT JSON) text; null when it does not parse.
        std::function<std::shared_ptr<const ExplainResult>(const QString&)> postgresJSON;
        /// SQL Server ShowPlanXML text; null when it does not parse.
        std::function<std::shared_ptr<const ExplainResult>(const QString&)> showPlanXML;
        /// SQLite, then MySQL plan rows reshaped into one "QUERY PLAN" text column.
        std::function<std::optional<PGStatementResult>(const PGStatementResult&)> reshape;
    };
    /// The readers every run uses; empty until the plan model installs them.
    static PlanReaders& planReaders();

    /// Rows kept per result; further rows are only counted.
    static constexpr int64_t kRowCap = 100000;
    /// Rows asked per batch.
    static constexpr int kBatchSize = 500;
    /// A cell's display text is cut at this many UTF-8 bytes.
    static constexpr int64_t kCellTextBytes = cellTextBytes;

    /// The run of one statement: `index` is its 1-based number (plan framing uses 0 and 2),
    /// `sqlPrefix` the Unicode scalars the system put before the statement. Classified at
    /// once in `dialect`, or by `classification` when given (plan runs classify the
    /// statement without its prefix).
    StatementRun(int64_t index, QString sql, TextRange editorRange, SQLDialect dialect,
                 int64_t sqlPrefix = 0,
                 std::optional<StatementClassification> classification = std::nullopt);
    ~StatementRun() override;

    // ---- Fixed ----
    const QUuid& id() const { return m_id; }
    int64_t index() const { return m_index; }
    const QString& sql() const { return m_sql; }
    TextRange editorRange() const { return m_editorRange; }
    int64_t sqlPrefix() const { return m_sqlPrefix; }
    const StatementClassification& classification() const { return m_classification; }
    SQLDialect dialect() const { return m_dialect; }
    int64_t part() const { return m_part; }
    /// `sql` without its first `sqlPrefix` Unicode scalars (empty when shorter).
    QString statementBody() const;
    /// `sql`'s first `sqlPrefix` Unicode scalars.
    QString prefixText() const;

    // ---- Observable ----
    bool isHidden() const { return m_isHidden; }
    void setHidden(bool hidden);
    bool runsAfterFailure() const { return m_runsAfterFailure; }
    void setRunsAfterFailure(bool on);
    const std::optional<Framing>& framing() const { return m_framing; }
    void setFraming(std::optional<Framing> framing);
    const std::optional<QString>& executedSQL() const { return m_executedSQL; }
    void setExecutedSQL(std::optional<QString> sql);
    /// The text sent: executedSQL when present, else sql.
    QString textToSend() const { return m_executedSQL.value_or(m_sql); }
    const Status& status() const { return m_status; }
    void setStatus(Status status);
    const std::shared_ptr<const ExplainResult>& plan() const { return m_plan; }
    const PGStatementResult& result() const { return m_result; }
    const std::optional<PGCommandResult>& command() const { return m_command; }
    const QList<PGNotice>& notices() const { return m_notices; }
    int64_t droppedRows() const { return m_droppedRows; }
    int64_t contentToken() const { return m_contentToken; }
    int64_t columnsToken() const { return m_columnsToken; }
    const QList<GridColumn>& gridColumnCache() const { return m_gridColumnCache; }
    BootInstant started() const { return m_started; }
    void setStarted(BootInstant instant) { m_started = instant; }
    /// Another tab's statement this one waits for on the shared connection.
    struct Waiting {
        QString tab;
        bool listens = false; ///< that statement holds the connection until it is stopped
        bool operator==(const Waiting&) const = default;
    };
    const std::optional<Waiting>& waitingFor() const { return m_waitingFor; }
    /// Sets what it waits for; when a wait ends, `started` becomes now, so that its time
    /// counts from when it ran.
    void setWaitingFor(std::optional<Waiting> waiting);
    const QList<GridSort>& sort() const { return m_sort; }
    const std::optional<QList<int64_t>>& order() const { return m_order; }
    const std::optional<QList<int64_t>>& inverseOrder() const { return m_inverseOrder; }
    const std::optional<QueryParameters::Bound>& bound() const { return m_bound; }
    const std::optional<QueryParameters::Values>& boundValues() const { return m_boundValues; }
    const QSet<int64_t>& foundCells() const { return m_foundCells; }
    /// A different set raises contentToken.
    void setFoundCells(QSet<int64_t> cells);
    /// The found-cell code of a result cell: row << 20 | column.
    static int64_t foundCellCode(int64_t resultRow, int64_t column) {
        return (resultRow << 20) | column;
    }
    /// Raises contentToken (the grid reloads its rows) and rowsToken.
    void bumpContent();
    /// Raises contentToken alone: the user edited the rows shown (the result editor), and the
    /// grid's columns keep their widths.
    void bumpEditedContent();
    /// The grid's DataGridView::rowsToken: raised when the rows change other than by an edit.
    int64_t rowsToken() const { return m_rowsToken; }
    /// Makes the result editable when it maps to one table; attached by the tab model
    /// once the run is done. The run owns it; the editor holds the run unowned.
    const std::shared_ptr<ResultEditor>& editor() const { return m_editor; }
    void setEditor(std::shared_ptr<ResultEditor> editor);

    // ---- Filling the result (the run task) ----
    /// Replaces the result's columns (rows stay) and rebuilds the grid columns.
    void setColumns(QList<PGColumn> columns);
    /// Builds gridColumnCache from the result's columns (kept when equal) and raises
    /// columnsToken. Ids are unique: a repeated name gets "#n", n counting up from the
    /// column's index past every name and id already used.
    void rebuildGridColumns();
    /// Stores one batch under the row cap: a batch that would cross it is cut, the rest of
    /// it and any later batch only counted in droppedRows. The first stored batch raises
    /// contentToken.
    void appendRows(const PGResultRef& batch);
    void addNotice(PGNotice notice);
    /// Sets command, recognises a plan, corrects droppedRows from the command's row count,
    /// becomes done with the time since started, raises contentToken and sorts again.
    void complete(const QString& tag, std::optional<int64_t> rows);
    /// The next result of the same statement: same index, sql, editor range and dialect,
    /// classified again, part + 1, running, started now, hidden and runsAfterFailure as
    /// this part (so a framing statement's extra result never shows as a chip).
    std::shared_ptr<StatementRun> makeNextPart() const;

    // ---- Parameters ----
    /// Binds the body with QueryParameters::bind; when the text changed or values
    /// resulted, sets bound, boundValues and executedSQL (prefix + bound text).
    void bind(const QueryParameters::Values& values);
    /// bound's values when present and not empty, else none.
    StatementParameters boundParameters() const;

    // ---- Reading ----
    /// A server error position (Unicode scalars from 1 in the sent text) as a UTF-16
    /// offset in the statement as written; none inside the prefix or past the end.
    std::optional<qsizetype> errorPositionOffset(int64_t position) const;
    /// The statement for exporting its rows: with bound parameters, the bound text with
    /// its values written in as literals of `dialect`; else the body.
    QString exportSQL(SQLDialect dialect) const;
    /// The chip's label.
    QString chipTitle() const;
    /// The name shown under a column title for a PostgreSQL type OID.
    static QString typeName(uint32_t oid);

    /// The result row shown at a displayed row.
    int64_t resultRow(int64_t displayRow) const;
    /// The loaded values of a displayed row, one per result column (none for NULL).
    QList<std::optional<QString>> rowValues(int64_t displayRow) const;
    /// A cell as the grid shows it, by displayed row: the result editor's pending value when
    /// the cell is edited (none for a pending NULL or default), else the loaded text; none
    /// for NULL or outside the result.
    std::optional<QString> valueText(int64_t displayRow, int64_t column) const;
    /// The loaded text of a cell by displayed row, whatever an editor holds; none for NULL
    /// or outside the result.
    std::optional<QString> loadedValue(int64_t displayRow, int64_t column) const;
    /// Catalog column name → value of a displayed row, over the result columns of table
    /// `tableOID` the catalog knows: the editor's pending values unless `loadedOnly` (a
    /// pending default leaves its column out); an entry without a value is NULL. Empty
    /// outside the result.
    QHash<QString, std::optional<QString>> columnValues(uint32_t tableOID, int64_t displayRow,
                                                        const Catalog* catalog,
                                                        bool loadedOnly) const;
    /// Table OID and column number behind a result column; none when it has none.
    std::optional<std::pair<uint32_t, int16_t>> sourceColumn(int64_t column) const;
    /// The rows a cell points to through the foreign keys of its column's table, from the
    /// row's values with pending edits applied; none without a catalog or a table origin.
    QList<RowLink> references(const Catalog* catalog, int64_t displayRow, int64_t column) const;
    /// The rows of other tables whose foreign keys reference the cell's row as loaded; none
    /// without a catalog or a table origin, and for a row past the loaded ones.
    QList<RowLink> referencedBy(const Catalog* catalog, int64_t displayRow, int64_t column) const;

    // ---- Copying rows out ----
    /// What a copy puts on the clipboard: text for other programs, the cells for the grid.
    struct Copy {
        QString text;
        GridClipboard::Block block;
        bool operator==(const Copy&) const = default;
    };
    /// How cells of a type are written where a copy format has types: 16 boolean, 114 and
    /// 3802 json, the numeric types number, anything else text.
    static ValueKind valueKind(uint32_t oid);
    /// One column per result column, in result order: its name and the kind of its type.
    QList<ExportColumn> exportColumns() const;
    /// The displayed rows (ascending; those at or past the row count, or negative, left
    /// out) in `format`, with a header line, INSERT naming the placeholder table_name. Always
    /// the loaded values, whatever a result editor holds.
    QString formattedRows(const GridIndexSet& rows, CopyFormat format) const;
    /// What formattedRows reads, as the run holds it now, taken without copying a row: the
    /// result's chunks are shared and immutable, so it holds still while rows stream in or
    /// the grid is sorted again.
    struct RowsSnapshot {
        PGStatementResult result;
        std::optional<QList<int64_t>> order;
        QList<ExportColumn> columns;
        GridIndexSet rows;
    };
    RowsSnapshot rowsSnapshot(const GridIndexSet& rows) const;
    /// formattedRows of a snapshot, on any thread.
    static QString formattedRows(const RowsSnapshot& rows, CopyFormat format);
    /// formattedRows as the text, and the same rows cell by cell (copiedValue) as the block.
    Copy rowsCopy(const GridIndexSet& rows, CopyFormat format) const;
    /// No result editor edits: every copied cell is the loaded value.
    bool copiesLoadedValues() const;
    /// A block of cells: the range limited to the result, the columns in the order given,
    /// as tab-separated text (all of kind text, names first when `withHeader`) and as the
    /// block. Columns outside the result are a caller's bug and are left out.
    Copy selectionCopy(GridIndexSet::Range rows, const QList<int>& columns, bool withHeader) const;
    /// Puts rowsCopy on the clipboard: at once for a few rows or while a result editor holds
    /// edits, else built off the main thread from a snapshot of the result and put there
    /// when done, unless the clipboard changed or another such copy began meanwhile.
    void copyRows(const GridIndexSet& rows, CopyFormat format) const;
    /// Puts selectionCopy on the clipboard.
    void copySelection(GridIndexSet::Range rows, const QList<int>& columns, bool withHeader) const;
    /// A cell as the copy commands read it, by displayed row: the value of a result editor's
    /// pending edit (none for a pending NULL or default), else the loaded value; none for
    /// NULL.
    std::optional<QString> copiedValue(int64_t displayRow, int64_t column) const;

    // ---- Client-side sort ----
    /// Stores the keys and orders the rows in the background by those that match a grid
    /// column; no usable key shows the result order. A newer sort replaces an older one.
    void applySort(QList<GridSort> keys);
    /// The sort in progress, for tests that wait for it.
    QFuture<void> sortFinished() const { return m_sortDone; }

    // ---- GridDataSource ----
    int rowCount() const override;
    QList<GridColumn> columns() const override;
    GridCell cell(int row, int column) const override;
    GridCellState rowState(int row) const override;
    std::optional<QString> editText(int row, int column) const override;

signals:
    void hiddenChanged();
    void runsAfterFailureChanged();
    void framingChanged();
    void executedSQLChanged();
    void statusChanged();
    void planChanged();
    void resultChanged();
    void commandChanged();
    void noticesChanged();
    void droppedRowsChanged();
    void contentTokenChanged();
    void columnsTokenChanged();
    void gridColumnCacheChanged();
    void sortChanged();
    void orderChanged();
    void boundChanged();
    void foundCellsChanged();
    void editorChanged();
    void waitingForChanged();

private:
    void setOrder(std::optional<QList<int64_t>> order);
    /// The loaded cell at a result row inside the result, cut and formatted for display.
    GridCell resultCell(int64_t resultRow, int column) const;
    void recognisePlan();

    QUuid m_id;
    int64_t m_index;
    QString m_sql;
    TextRange m_editorRange;
    int64_t m_sqlPrefix;
    StatementClassification m_classification;
    bool m_isHidden = false;
    bool m_runsAfterFailure = false;
    std::optional<Framing> m_framing;
    std::optional<QString> m_executedSQL;
    Status m_status;
    std::shared_ptr<const ExplainResult> m_plan;
    PGStatementResult m_result;
    std::optional<PGCommandResult> m_command;
    QList<PGNotice> m_notices;
    int64_t m_droppedRows = 0;
    int64_t m_contentToken = 0;
    int64_t m_rowsToken = 1;
    int64_t m_columnsToken = 0;
    QList<GridColumn> m_gridColumnCache;
    BootInstant m_started;
    std::optional<Waiting> m_waitingFor;
    QList<GridSort> m_sort;
    std::optional<QList<int64_t>> m_order;
    std::optional<QList<int64_t>> m_inverseOrder;
    int64_t m_part = 1;
    SQLDialect m_dialect;
    std::optional<QueryParameters::Bound> m_bound;
    std::optional<QueryParameters::Values> m_boundValues;
    QSet<int64_t> m_foundCells;
    std::shared_ptr<ResultEditor> m_editor;
    uint64_t m_sortTicket = 0; ///< raised by every sort; only the latest applies its order
    QFuture<void> m_sortDone;
    std::shared_ptr<std::atomic<uint64_t>> m_sortLatest =
        std::make_shared<std::atomic<uint64_t>>(0);
};

using StatementRunRef = std::shared_ptr<StatementRun>;

} // namespace velto
