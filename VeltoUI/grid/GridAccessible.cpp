/*
 * Answers a screen reader's questions about a grid and tells it when the grid changes. Qt asks
 * factory() for a table's interface; the TableInterface made there hands out CellInterface objects
 * by place, and these look up the table and its coordinator when questioned. In the other
 * direction, watch() ties the table's reader signals to functions that turn them into
 * accessibility events while someone listens. install() has to run before Qt first builds an
 * interface for a table, since cells cast their parent to TableInterface. Focus events name a
 * child by index, so both directions must agree on the order of children.
 */
#include "VeltoUI/grid/GridAccessible.h"

#include "VeltoUI/style/Announcer.h"

#include "VeltoUI/grid/GridCoordinator.h"
#include "VeltoUI/grid/GridDataSource.h"
#include "VeltoUI/grid/GridHeaderView.h"
#include "VeltoUI/grid/GridTableView.h"
#include "VeltoUI/grid/GutterCellView.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>

#include <algorithm>
#include <climits>

namespace velto::GridAccessible {

namespace {

// Made cells are kept so that a reader asking twice gets the same interface; past this many
// they are all let go (a reader walking a long table would otherwise keep every cell).
constexpr int kCellCacheLimit = 4096;

// The value fills the top two bits of the key in cell(), so no more than four kinds fit.
enum class Kind : quint8 { columnHeader, rowHeader, data };

// Table columns that readers see as columns: all but the row numbers, in display order.
QList<int> readerColumns(const GridTableView* table) {
    // A column has three numbers: its place in the source, in the table and in this list. With the
    // table columns row numbers, B, A the result is {1, 2}, so A is table column 2 and reader
    // column 1, whatever its source index. indexOf() on this list converts one way,
    // CellInterface::tableColumn() the other.
    QList<int> out;
    const auto& columns = table->tableColumns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].identifier != GridCoordinator::rowNumberID) {
            out << int(i);
        }
    }
    return out;
}

// -1 means that the table has no row-number column; row headers are then invalid and rows have no
// description.
int gutterColumn(const GridTableView* table) {
    const auto& columns = table->tableColumns();
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (columns[i].identifier == GridCoordinator::rowNumberID) {
            return int(i);
        }
    }
    return -1;
}

// Qt wants int where the products here are 64-bit: 1,000,000 rows of 3,000 columns make
// 3,000,000,000, which is reported as 2,147,483,647.
int clampToInt(qint64 n) {
    return int(std::min<qint64>(n, INT_MAX));
}

class TableInterface;

// One header or data cell. It holds only its place; every answer is read from the table and
// its coordinator when asked, so it is never stale, only invalid once its place is gone.
class CellInterface : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    // A column header carries row -1 and a row header column -1; the cache key leaves room for
    // both.
    CellInterface(GridTableView* table, Kind kind, int row, int column)
        : m_table(table), m_kind(kind), m_row(row), m_column(column) {}

    Kind kind() const { return m_kind; }
    int row() const { return m_row; }
    int column() const { return m_column; } ///< reader column (-1 for a row header)

    // A place can vanish while a reader still holds the cell: the table may be destroyed, which
    // empties the QPointer, or its rows or columns may go. text(), rect(), state() and
    // isSelected() test this before they use the place, because tableColumn() gives -1 for a lost
    // column and that must not index tableColumns().
    bool isValid() const override {
        if (!m_table) {
            return false;
        }
        const int columns = int(readerColumns(m_table).size());
        switch (m_kind) {
        case Kind::columnHeader:
            return m_column >= 0 && m_column < columns;
        case Kind::rowHeader:
            return m_row >= 0 && m_row < m_table->rowCount() && gutterColumn(m_table) >= 0;
        case Kind::data:
            return m_row >= 0 && m_row < m_table->rowCount() && m_column >= 0 && m_column < columns;
        }
        return false;
    }
    // With no QObject of its own a cell cannot be looked up through one; Qt knows it by the id
    // that cell() registers, and it finds its table through parent().
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_table ? QAccessible::queryAccessibleInterface(m_table.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        // Name and Value get the same answer, so a reader hears the content whichever of the two
        // it asks for. Other kinds of text are empty.
        if (t != QAccessible::Name && t != QAccessible::Value) {
            return {};
        }
        if (!isValid()) {
            return {};
        }
        switch (m_kind) {
        case Kind::columnHeader:
            return m_table->tableColumns()[tableColumn()].title;
        case Kind::rowHeader:
            return gutter().accessibilityLabel();
        case Kind::data:
            if (GridCoordinator* c = m_table->gridCoordinator()) {
                const bool rowSelected = m_table->selectedRows().contains(m_row);
                if (const auto view = c->cellView(m_row, tableColumn(), rowSelected)) {
                    return view->accessibilityValue();
                }
            }
            return {};
        }
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        // The header is a widget of its own, so the place is mapped through it and not through the
        // viewport. Row 0 supplies only the left edge and the width; the height is the header's.
        if (m_kind == Kind::columnHeader) {
            QWidget* header = m_table->header();
            const QRect cell = m_table->cellRect(0, tableColumn());
            const QRect r(cell.left(), 0, cell.width(), header->height());
            return QRect(header->mapToGlobal(r.topLeft()), r.size());
        }
        const int column = m_kind == Kind::rowHeader ? gutterColumn(m_table) : tableColumn();
        const QRect r = m_table->cellRect(m_row, column);
        return QRect(m_table->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    QAccessible::Role role() const override {
        switch (m_kind) {
        case Kind::columnHeader:
            return QAccessible::ColumnHeader;
        case Kind::rowHeader:
            return QAccessible::RowHeader;
        case Kind::data:
            return QAccessible::Cell;
        }
        return QAccessible::Cell;
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        // Headers can be neither selected nor focused, so a valid one reports the default state.
        if (m_kind != Kind::data) {
            return s;
        }
        s.selectable = true;
        s.focusable = true;
        s.multiSelectable = true;
        s.selected = isSelected();
        if (GridCoordinator* c = m_table->gridCoordinator()) {
            const auto data = c->columnIndex(tableColumn());
            // The focused cell is focused only while the table itself has focus.
            s.focused = data && m_table->hasFocus() && c->focused() == GridPosition{m_row, *data};
        }
        // Both ends of the visible range are inclusive: with 10 and 30, rows 10 and 30 are on
        // screen while 9 and 31 are not. Without a range every cell is offscreen.
        const auto rows = m_table->visibleRows();
        s.offscreen = !rows || m_row < rows->first || m_row > rows->second;
        return s;
    }

    // The cast is needed because the class has two bases: the void pointer must address the
    // table-cell part, which is the type Qt casts it back to. A bare this would address the other
    // base.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        return nullptr;
    }

    // The table is tested before its coordinator is fetched, as a cell can be asked after its
    // table is gone. Without a coordinator nothing counts as selected.
    bool isSelected() const override {
        GridCoordinator* c = m_table ? m_table->gridCoordinator() : nullptr;
        return m_kind == Kind::data && c && isValid() && c->isCellSelected(m_row, tableColumn());
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    int columnIndex() const override { return m_column; }
    int rowIndex() const override { return m_kind == Kind::columnHeader ? -1 : m_row; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

private:
    // Worked out anew on each call, because the columns may have changed since the last question.
    // The result is -1 for a row header and for a reader column that no longer exists.
    int tableColumn() const { return readerColumns(m_table).value(m_column, -1); }
    GutterCellView gutter() const {
        GutterCellView g;
        GridCoordinator* c = m_table->gridCoordinator();
        // isValid() compared the row with the table's count only, so it is compared with the
        // source's count before the label is read. If there is no source or no such row, the label
        // keeps its default.
        if (GridDataSource* src = c ? c->source() : nullptr; src && m_row < src->rowCount()) {
            g.label = src->rowLabel(m_row);
        }
        return g;
    }

    QPointer<GridTableView> m_table;
    Kind m_kind;
    int m_row;
    int m_column;
};

// The accessible form of one table. It numbers the children and holds the ids of the cells; every
// cell it hands out comes from cell(), so a place keeps one interface for as long as the cache is
// not emptied.
class TableInterface : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TableInterface(GridTableView* table) : QAccessibleWidget(table, QAccessible::Table) {}
    // The cells are registered with Qt by id and hang from no QObject, so they would outlive this
    // interface if they were not deleted here.
    ~TableInterface() override { forgetCells(); }

    GridTableView* view() const { return static_cast<GridTableView*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // Children: the header cells, then the cells row by row.
    int childCount() const override {
        const qint64 columns = columnCount();
        return columns == 0 ? 0 : clampToInt(columns + qint64(rowCount()) * columns);
    }
    QAccessibleInterface* child(int index) const override {
        const int columns = columnCount();
        if (index < 0 || columns == 0) {
            return nullptr;
        }
        if (index < columns) {
            return cell(Kind::columnHeader, -1, index);
        }
        // Reverses indexOfChild(): with 3 columns, index 7 lies 4 past the headers, which gives
        // row 4 / 3 = 1 and column 4 % 3 = 1. The test for zero columns above also keeps this
        // division defined.
        const int i = index - columns;
        return cellAt(i / columns, i % columns);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* c = dynamic_cast<const CellInterface*>(child);
        // A cell of another table has a row and column that would pass for a place here, so its
        // parent is compared as well.
        if (!c || c->parent() != this) {
            return -1;
        }
        const qint64 columns = columnCount();
        switch (c->kind()) {
        case Kind::columnHeader:
            return c->column();
        case Kind::rowHeader:
            // Row headers are reached through childAt() and rowHeaderCells() but are not counted
            // among the children, so they have no index.
            return -1;
        case Kind::data: {
            const qint64 index = columns + qint64(c->row()) * columns + c->column();
            return index > INT_MAX ? -1 : int(index);
        }
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        GridTableView* t = view();
        // The point arrives in screen coordinates, while rows and columns are looked up in those
        // of the viewport.
        const QPoint p = t->viewport()->mapFromGlobal(QPoint(x, y));
        if (!t->viewport()->rect().contains(p)) {
            return nullptr;
        }
        const int row = t->rowAt(p.y());
        const int column = t->columnAt(p.x());
        if (row < 0 || column < 0) {
            return nullptr;
        }
        if (column == gutterColumn(t)) {
            return cell(Kind::rowHeader, row, -1);
        }
        // The column found counts the row numbers and cellAt() does not: with the row numbers
        // first, table column 2 becomes reader column 1.
        return cellAt(row, int(readerColumns(t).indexOf(column)));
    }
    QAccessibleInterface* focusChild() const override {
        GridCoordinator* c = view()->gridCoordinator();
        if (!c || !c->focused() || !view()->hasFocus()) {
            return nullptr;
        }
        // The focus is held as a source column and is translated twice, to a table column and then
        // to a reader column. If the table has no column for it, no child is reported.
        const auto table = c->tableColumnIndex(c->focused()->column);
        if (!table) {
            return nullptr;
        }
        return cellAt(c->focused()->row, int(readerColumns(view()).indexOf(*table)));
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    // Callers rely on -1 being refused here: it is what indexOf() hands over for a column that
    // readers do not see.
    QAccessibleInterface* cellAt(int row, int column) const override {
        if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) {
            return nullptr;
        }
        return cell(Kind::data, row, column);
    }
    int selectedCellCount() const override {
        GridCoordinator* c = view()->gridCoordinator();
        if (!c) {
            return 0;
        }
        const GridSelection& s = c->selection();
        if (const auto* cells = s.asCells()) {
            // The row range is half-open: begin 2 and end 5 with 4 columns make 3 * 4 = 12 cells.
            // For selected rows, below, each row counts with all reader columns.
            return clampToInt(qint64(cells->rows.end - cells->rows.begin) * cells->columns.size());
        }
        return clampToInt(qint64(s.rowIndexes().count()) * columnCount());
    }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        GridCoordinator* c = view()->gridCoordinator();
        if (!c) {
            return out;
        }
        makeRoom(listLimit); // nothing made below may push out what is already listed
        const QList<int> readers = readerColumns(view());
        const GridSelection& s = c->selection();
        auto add = [&](int row, int column) {
            if (out.size() < listLimit && column >= 0) {
                if (QAccessibleInterface* i = cellAt(row, column)) {
                    out << i;
                }
            }
        };
        if (const auto* cells = s.asCells()) {
            QList<int> columns;
            for (const int data : cells->columns) {
                const auto table = c->tableColumnIndex(data);
                // A column without a reader place stays in the list as -1, and add() passes over
                // it.
                columns << (table ? int(readers.indexOf(*table)) : -1);
            }
            for (int row = cells->rows.begin; row < cells->rows.end && out.size() < listLimit;
                 ++row) {
                for (const int column : columns) {
                    add(row, column);
                }
            }
        } else if (const auto* rows = s.asRows()) {
            for (const auto& range : rows->rows.ranges()) {
                // This loop stops at a full list and add() stops within a row: with 3 columns, 333
                // rows give 999 cells and the next row gives only its first.
                for (int row = range.begin; row < range.end && out.size() < listLimit; ++row) {
                    for (int column = 0; column < readers.size(); ++column) {
                        add(row, column);
                    }
                }
            }
        }
        return out;
    }
    QString columnDescription(int column) const override {
        const QList<int> columns = readerColumns(view());
        if (column < 0 || column >= columns.size()) {
            return {};
        }
        return view()->tableColumns()[columns[column]].title;
    }
    QString rowDescription(int row) const override {
        if (gutterColumn(view()) < 0 || row < 0 || row >= rowCount()) {
            return {};
        }
        return cell(Kind::rowHeader, row, -1)->text(QAccessible::Name);
    }
    int selectedColumnCount() const override { return 0; } // the grid selects no columns
    // A block of cells counts as no selected row, however wide it is; selectedRows() and
    // isRowSelected() follow the same rule.
    int selectedRowCount() const override {
        GridCoordinator* c = view()->gridCoordinator();
        return c && c->selection().asRows() ? clampToInt(c->selection().rowIndexes().count()) : 0;
    }
    int columnCount() const override { return int(readerColumns(view()).size()); }
    int rowCount() const override { return view()->rowCount(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override {
        QList<int> out;
        GridCoordinator* c = view()->gridCoordinator();
        if (!c || !c->selection().asRows()) {
            return out;
        }
        for (const auto& range : c->selection().asRows()->rows.ranges()) {
            for (int row = range.begin; row < range.end && out.size() < listLimit; ++row) {
                out << row;
            }
        }
        return out;
    }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int row) const override {
        GridCoordinator* c = view()->gridCoordinator();
        return c && c->selection().asRows() && c->selection().asRows()->rows.contains(row);
    }
    // Selection stays with the user's own gestures and the grid's keys.
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // The kind of change is not examined: whichever it is, all cells are let go and made again on
    // demand.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forgetCells(); }

    // Finds the interface for a place or makes it. The data cell at row 2, column 3 has a key
    // built from kind 2, then 3, then 4. If Qt no longer knows a stored id, the entry is replaced
    // by a new cell. Making one may empty the cache, so a pointer from an earlier call must not be
    // kept across this one unless room was made beforehand, as selectedCells() does.
    QAccessibleInterface* cell(Kind kind, int row, int column) const {
        // Rows and columns from -1 (headers) up fit 31 bits each once shifted by one.
        const quint64 key = (quint64(quint8(kind)) << 62) | (quint64(quint32(row + 1)) << 31) |
                            quint64(quint32(column + 1));
        if (const auto it = m_cells.constFind(key); it != m_cells.constEnd()) {
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) {
                return known;
            }
        }
        // Room is made before the new cell is stored; afterwards, the new cell would be let go
        // with the others.
        makeRoom(1);
        auto* made = new CellInterface(view(), kind, row, column);
        m_cells.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }

    // Let go of every made cell when `n` more would pass the limit.
    void makeRoom(int n) const {
        // With 3,096 cells kept, selectedCells() can add its 1,000 and land exactly on 4,096, so
        // the calls for single cells that follow empty nothing. With 3,097 the cache is emptied at
        // the start.
        if (m_cells.size() + n > kCellCacheLimit) {
            forgetCells();
        }
    }

    // Deleting by id unregisters the interface and destroys it, so pointers handed out earlier are
    // dead afterwards.
    void forgetCells() const {
        for (const QAccessible::Id id : std::as_const(m_cells)) {
            QAccessible::deleteAccessibleInterface(id);
        }
        m_cells.clear();
    }

private:
    // Mutable because Qt's const queries, such as child() and cellAt(), make cells as they go.
    mutable QHash<quint64, QAccessible::Id> m_cells;
};

QList<QAccessibleInterface*> CellInterface::columnHeaderCells() const {
    // The static_cast holds because factory() makes a TableInterface for these tables. A null
    // parent means the table is gone, and it is tested before m_table is used.
    auto* t = static_cast<TableInterface*>(parent());
    if (!t || m_kind != Kind::data) {
        return {};
    }
    return {t->cell(Kind::columnHeader, -1, m_column)};
}

QList<QAccessibleInterface*> CellInterface::rowHeaderCells() const {
    auto* t = static_cast<TableInterface*>(parent());
    if (!t || m_kind != Kind::data || gutterColumn(m_table) < 0) {
        return {};
    }
    return {t->cell(Kind::rowHeader, m_row, -1)};
}

QAccessibleInterface* factory(const QString& className, QObject* object) {
    auto* table = qobject_cast<GridTableView*>(object);
    // Qt tries an object's own class name and then those of its base classes. Answering only to
    // this name lets a factory for a derived table come first, while the derived table still ends
    // up here if there is none.
    if (table && className == QLatin1String(GridTableView::staticMetaObject.className())) {
        return new TableInterface(table);
    }
    return nullptr;
}

} // namespace

void install() {
    // The static initialiser runs once however often install() is called, so the factory is
    // registered a single time.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

using Announcer::announce;
using Announcer::anyoneListens;

void setObserver(void (*observer)(QAccessibleEvent*)) {
    Announcer::setObserver(observer);
}

void tableChanged(GridTableView* table) {
    if (!anyoneListens()) {
        return;
    }
    QAccessibleTableModelChangeEvent event(table, QAccessibleTableModelChangeEvent::ModelReset);
    // Qt hands the change to the table only while a reader listens; the made cells are let
    // go either way (twice is harmless).
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(table)) {
        if (QAccessibleTableInterface* grid = iface->tableInterface()) {
            grid->modelChange(&event);
        }
    }
    announce(event);
}

void focusMoved(GridTableView* table, int row, int dataColumn) {
    // A move in a table without keyboard focus stays silent, as it would tell the reader that the
    // focus is somewhere it is not.
    if (!anyoneListens() || !table->hasFocus()) {
        return;
    }
    GridCoordinator* c = table->gridCoordinator();
    const auto tableColumn = c ? c->tableColumnIndex(dataColumn) : std::nullopt;
    if (!tableColumn) {
        return;
    }
    const QList<int> columns = readerColumns(table);
    // The same arithmetic as in indexOfChild(): with 3 columns, row 1 and the third reader column
    // give 3 + 3 + 2 = 8. It is done in 64 bits, and a result too large for setChild() sends no
    // event.
    const qint64 index =
        columns.size() + qint64(row) * columns.size() + columns.indexOf(*tableColumn);
    if (index > INT_MAX) {
        return;
    }
    QAccessibleEvent event(table, QAccessible::Focus);
    event.setChild(int(index));
    announce(event);
}

void selectionChanged(GridTableView* table) {
    if (!anyoneListens()) {
        return;
    }
    // The event names no cells; a reader that wants them asks the table for its selection.
    QAccessibleEvent event(table, QAccessible::SelectionWithin);
    announce(event);
}

void editingBegan(GridTableView* table, QWidget* editor) {
    // An editor that is not inside this table is ignored. The event goes to the editor itself and
    // not to a child index of the table, unlike in focusMoved().
    if (!anyoneListens() || !editor || !table->isAncestorOf(editor)) {
        return;
    }
    // The field has the focus: a reader reads its name and its cell's column and row.
    QAccessibleEvent focus(editor, QAccessible::Focus);
    announce(focus);
}

// Call it once per table, since a second call would double every announcement. The table is also
// the context object of each connection, so the connections end with it and the captured pointer
// is not used after its death.
void watch(GridTableView* table) {
    QObject::connect(table, &GridTableView::readerTableChanged, table,
                     [table] { tableChanged(table); });
    QObject::connect(table, &GridTableView::readerFocusMoved, table,
                     [table](int row, int dataColumn) { focusMoved(table, row, dataColumn); });
    QObject::connect(table, &GridTableView::readerSelectionChanged, table,
                     [table] { selectionChanged(table); });
    QObject::connect(table, &GridTableView::readerEditingBegan, table,
                     [table](QWidget* editor) { editingBegan(table, editor); });
}

} // namespace velto::GridAccessible
