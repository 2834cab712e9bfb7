#pragma once

// Owner of all grid state: the columns as built, widths and layout, the sort shown in the
// header, selection and focus, the open cell editor and the remembered scroll positions.
// It answers the table's questions (which text, which state, which mark for a cell) and
// turns the table's events into GridActions calls. Main thread only.
//
// Two column coordinates never mix: table column indexes (display order; the row-number
// column "velto.rownumber" is table column 0 when shown) for anchor and extent, data column
// indexes (into columns()) for focus, GridSelection and every callback.

#include "VeltoUI/grid/DataGridView.h"
#include "VeltoUI/grid/GridCellEditor.h"
#include "VeltoUI/grid/GridCellView.h"
#include "VeltoUI/grid/GridColumnLayout.h"
#include "VeltoUI/grid/GridSelection.h"

#include <QHash>
#include <QMenu>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <limits>
#include <map>
#include <memory>
#include <optional>

class QKeyEvent;

namespace velto {

class GridTableView;

class GridCoordinator : public QObject {
    Q_OBJECT
public:
    enum class SelectionMode { rows, cells };
    struct TableCell {
        int row = 0;
        int column = 0; ///< table column
        bool operator==(const TableCell&) const = default;
    };
    struct SortState {
        bool ascending = true;
        std::optional<int> priority; ///< from 1, only with two or more keys
        bool operator==(const SortState&) const = default;
    };

    static inline const QString rowNumberID = QStringLiteral("velto.rownumber");
    static constexpr double maxColumnWidth = 4000;
    static constexpr int measuredRowLimit = 60;
    static constexpr int columnBuffer = 3;

    explicit GridCoordinator(QObject* parent = nullptr);
    ~GridCoordinator() override;

    void setTable(GridTableView* table);
    GridTableView* table() const { return m_table; }

    // --- update pass
    void update(const DataGridView& value, bool initial);
    /// `changed`: the rows whose texts changed since the last content token, when known.
    void reload(qint64 contentToken, qint64 columnsToken, const QList<GridSort>& sort, bool force,
                const std::optional<GridChangedRows>& changed = std::nullopt);
    void applyStyle(const GridStyle& previous);
    void prepareForNewSource();
    void restoreScrollOrigin();
    /// After the table's row count changed: a vertical position (`before`) that the rows
    /// can't reach yet, and a focused cell held for rows still to come, are taken again
    /// once the rows are there, unless the user scrolled or chose a cell meanwhile.
    void keepPlace(int before);
    bool focusCell(int row, int dataColumn);
    void updateGutterWidth();

    // --- columns, widths and layout
    void rebuildColumns(const QList<GridColumn>& columns);
    /// `widenOnly`: measures the rows shown now whatever was measured before, and only
    /// widens (new content of a page change or a sort).
    /// `rows`: only these of the measured rows are read again (with widenOnly, when the
    /// others were measured before and are unchanged).
    void measureColumnWidths(bool widenOnly = false, const QList<int>* rows = nullptr);
    void rebuildDisplayIndex();
    void columnsDidMove(bool byUser);
    void columnDidResize(int tableColumn, bool byUser);
    bool shouldReorderColumn(int from, int to) const;
    void setColumnHidden(const QString& id, bool hidden);
    void rebuildFromLayout(bool keepCurrentOrder);
    void resetWidthsAndOrder();
    struct MenuEntry {
        GridColumn column;
        bool shown = false;
    };
    QList<MenuEntry> columnMenuEntries() const;
    static QStringList mergedOrder(const QStringList& current, const QStringList& stored);
    void applySortIndicators();
    std::optional<SortState> sortState(int tableColumn) const;

    // --- header menu and sort
    QMenu* headerMenu(int tableColumn);
    void sortBy(const QString& id, bool ascending);
    void addSortKey(const QString& id, bool ascending);
    void removeSortKey(int index);
    void clearSort();
    /// A click on a sortable header (Shift adds, flips or removes a key).
    void headerClicked(const QString& id, bool shift);

    // --- selection and focus
    std::optional<int> columnIndex(int tableColumn) const;
    std::optional<int> tableColumnIndex(int dataColumn) const;
    QList<int> columnIndexes(int from, int through) const;
    int firstDataTableColumn() const;
    void selectCell(int row, int tableColumn, bool extending);
    void setFocused(std::optional<GridPosition> position, bool scroll);
    void syncTableRows();
    void selectBlockRows();
    void selectBlockColumns();
    void publishSelection();
    bool isCellSelected(int row, int tableColumn) const;
    void reconcileSelection();
    GridCellView::Mark cellMark(int row, int tableColumn) const;
    /// The table's row selection changed (by the user, or by syncTableRows).
    void tableViewSelectionDidChange();

    // --- editing
    bool beginEditing(int row, int dataColumn, std::optional<QString> typed = std::nullopt);
    void finishEditing(std::optional<QString> text, GridCellEditor::Movement movement);
    void commitEditing();
    void cancelEditing();
    void doubleClicked(int row, int tableColumn);

    // --- copy, paste, delete, context menu
    void copySelection();
    void pasteClipboard();
    void deleteSelectedRows();
    QMenu* contextMenu(int row, int tableColumn);
    bool canCopy() const;
    bool canPaste() const;

    // --- table events
    /// A press on a data cell; false when the table should handle it (gutter, no row).
    bool mouseDown(int row, int tableColumn, Qt::KeyboardModifiers modifiers, int clickCount);
    void mouseDragged(int row, int tableColumn);
    /// True when the key was consumed.
    bool keyDown(QKeyEvent* event);

    // --- what the table draws
    GridDataSource* source() const;
    int rowCount() const { return m_rowCount; }
    const QList<GridColumn>& columns() const { return m_columns; }
    const GridStyle& style() const { return m_style; }
    const GridActions& actions() const { return m_actions; }
    SelectionMode mode() const { return m_mode; }
    std::optional<TableCell> anchor() const { return m_anchor; }
    std::optional<TableCell> extent() const { return m_extent; }
    std::optional<GridPosition> focused() const { return m_focused; }
    const GridSelection& selection() const { return m_selection; }
    const GridColumnLayout& layout() const { return m_layout; }
    const QSet<QString>& userSizedColumns() const { return m_userSizedColumns; }
    const QList<GridSort>& appliedSort() const { return m_appliedSort; }
    int measuredRows() const { return m_measuredRows; }
    GridCellEditor* editor() const { return m_editor; }
    std::optional<GridPosition> editingPosition() const { return m_editingPosition; }
    /// The cell view for a data cell of the table; absent for the gutter or a missing cell.
    /// `rowState` spares a second question to the source when the caller has it.
    std::optional<GridCellView> cellView(int row, int tableColumn, bool rowSelected,
                                         std::optional<GridCellState> rowState = {}) const;

private:
    void onEndEditing(const GridDataSource* source, bool keep);
    void onRefreshCells(const GridDataSource* source);
    void moveFrom(int dRow, int dColumn, bool extending, bool toEdgeRow, bool toEdgeColumn);
    void startMove();
    void addSortItems(const QString& id, QMenu* menu);
    void sortChanged();

    QPointer<GridTableView> m_table;
    GridDataSource* m_source = nullptr;
    std::weak_ptr<const void> m_sourceLifetime;
    GridActions m_actions;
    GridStyle m_style;
    qint64 m_contentToken = std::numeric_limits<qint64>::min();
    qint64 m_columnsToken = std::numeric_limits<qint64>::min();
    /// The owner's rowsToken of the last update, and whether this update's new content is an
    /// edit of the same rows (DataGridView::rowsToken).
    qint64 m_rowsToken = 0;
    bool m_contentIsAnEdit = false;
    int m_rowCount = 0;
    QList<GridColumn> m_columns;
    QHash<QString, int> m_columnIndexByID;
    QList<GridSort> m_appliedSort;
    QSet<QString> m_userSizedColumns;
    GridColumnLayout m_layout;
    int m_measuredRows = 0;
    // Widths of cell texts in the style's font: an edit changes one row, and shaping the
    // same texts again on every content change was most of the edit.
    QHash<QString, double> m_textWidths;
    bool m_isApplyingWidths = false;
    bool m_isApplyingSort = false;
    std::optional<GridPosition> m_focused;
    QHash<QString, int> m_displayIndexByID;
    QSet<QUuid> m_handledFocusRequests;
    SelectionMode m_mode = SelectionMode::cells;
    std::optional<TableCell> m_anchor;
    std::optional<TableCell> m_extent;
    bool m_isSyncingSelection = false;
    GridSelection m_selection = GridSelection::empty();
    QPointer<GridCellEditor> m_editor;
    std::optional<GridPosition> m_editingPosition;
    // Where the user was before the rows shrank (a page's first rows of a reload): the
    // vertical position wanted and the one the fewer rows allowed, and the focused cell.
    struct HeldOrigin {
        int wanted = 0;
        int reached = 0;
    };
    struct HeldFocus {
        GridPosition focused;
        std::optional<TableCell> anchor;
        std::optional<TableCell> extent;
        SelectionMode mode = SelectionMode::cells;
    };
    std::optional<HeldOrigin> m_heldOrigin;
    std::optional<HeldFocus> m_heldFocus;
    // Weak keys: an origin is dropped once its source is gone.
    std::map<std::weak_ptr<const void>, QPoint, std::owner_less<std::weak_ptr<const void>>>
        m_scrollOrigins;
};

} // namespace velto
