/*
 * Gives Qt's table, list and tree views an accessible interface of their own, made by a factory
 * that install() registers. The view's interface numbers its children (headers, cells, then marked
 * widgets over the rows) and makes a cell interface when one is asked for, keeping its id so the
 * next request finds it. Cells hold only a place in the model; they read text, state and geometry
 * from the view, and go back to the view's interface for their row and header cells. The view's
 * interface deletes its cells when the model changes, when too many are kept and when it is itself
 * destroyed.
 */
#include "VeltoUI/controls/ItemViewAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>
#include <QHeaderView>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTableView>
#include <QTreeView>

#include <functional>

namespace velto::ItemViewAccessible {

namespace {

// Made cells are kept so that a reader asking twice gets the same interface; past this many
// they are all let go (a reader walking a long table would otherwise keep every cell).
constexpr int kCellCacheLimit = 4096;

// The kind decides which half of a cell's address counts: an item has a model index and section
// -1, a header cell has a section and an invalid index, the corner has neither.
enum class Kind : quint8 { corner, columnHeader, rowHeader, item };

// Also decides the role of the view's cells, through CellInterface::role(). Whatever is neither
// tree nor list, null included, counts as a table.
QAccessible::Role viewRole(const QAbstractItemView* view) {
    if (qobject_cast<const QTreeView*>(view)) {
        return QAccessible::Tree;
    }
    if (qobject_cast<const QListView*>(view)) {
        return QAccessible::List;
    }
    return QAccessible::Table;
}

// Null for a list. It is the header's existence that counts in the child numbering, not whether it
// is shown: a table with its header hidden keeps the same child numbers.
QHeaderView* columnHeader(const QAbstractItemView* view) {
    if (const auto* table = qobject_cast<const QTableView*>(view)) {
        return table->horizontalHeader();
    }
    if (const auto* tree = qobject_cast<const QTreeView*>(view)) {
        return tree->header();
    }
    return nullptr;
}

QHeaderView* rowHeader(const QAbstractItemView* view) {
    if (const auto* table = qobject_cast<const QTableView*>(view)) {
        return table->verticalHeader();
    }
    return nullptr;
}

// A tree's shown rows in order (column 0), as its focus notices count them.
void walkShownRows(const QTreeView* tree, const QModelIndex& parent,
                   const std::function<bool(const QModelIndex&)>& visit) {
    // The tree must have a model: rowCount() and indexAt() check for one before they come here.
    const QAbstractItemModel* model = tree->model();
    const int rows = model->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        // Skipped before the look at its children, so a hidden row takes its whole branch out of
        // the count.
        if (tree->isRowHidden(row, parent)) {
            continue;
        }
        const QModelIndex index = model->index(row, 0, parent);
        if (!visit(index)) {
            return;
        }
        if (tree->isExpanded(index)) {
            bool stopped = false;
            // A false from `visit` ends only the innermost loop, so `stopped` carries it up
            // through each level. Without it, a search that ended inside a branch would go on with
            // the rows after that branch.
            walkShownRows(tree, index, [&](const QModelIndex& i) {
                stopped = !visit(i);
                return !stopped;
            });
            if (stopped) {
                return;
            }
        }
    }
}

// One cell, header cell or the table's corner. It holds its model index (or header section);
// every answer is read from the view when asked.
class CellInterface : public QAccessibleInterface,
                      public QAccessibleTableCellInterface,
                      public QAccessibleActionInterface {
public:
    CellInterface(QAbstractItemView* view, Kind kind, const QModelIndex& index, int section)
        : m_view(view), m_kind(kind), m_index(index), m_section(section) {}

    Kind kind() const { return m_kind; }
    QModelIndex index() const { return m_index; }
    int section() const { return m_section; }

    // A cell can outlast what it stands for. A header cell's section may lie past the end once the
    // model has shrunk, an item's persistent index turns invalid when its row is removed, and
    // after the view is given another model the index still belongs to the old one, which the
    // model comparison catches.
    bool isValid() const override {
        if (!m_view || !m_view->model()) {
            return false;
        }
        const QAbstractItemModel* model = m_view->model();
        switch (m_kind) {
        case Kind::corner:
            return true;
        case Kind::columnHeader:
            return m_section >= 0 && m_section < model->columnCount(m_view->rootIndex());
        case Kind::rowHeader:
            return m_section >= 0 && m_section < model->rowCount(m_view->rootIndex());
        case Kind::item:
            return m_index.isValid() && m_index.model() == model;
        }
        return false;
    }
    // A cell has no QObject behind it, so no object's destruction removes its interface:
    // ViewInterface::forgetCells() does that.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return m_view ? QAccessible::queryAccessibleInterface(m_view.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // An empty accessible text falls back to the displayed text, for items and headers alike.
    // Kinds of text other than name and description come back empty.
    QString text(QAccessible::Text t) const override {
        if (!isValid() || m_kind == Kind::corner) {
            return {};
        }
        const QAbstractItemModel* model = m_view->model();
        if (m_kind == Kind::item) {
            if (t == QAccessible::Name) {
                const QString name = model->data(m_index, Qt::AccessibleTextRole).toString();
                return name.isEmpty() ? model->data(m_index, Qt::DisplayRole).toString() : name;
            }
            if (t == QAccessible::Description) {
                return model->data(m_index, Qt::AccessibleDescriptionRole).toString();
            }
            return {};
        }
        const Qt::Orientation o = m_kind == Kind::columnHeader ? Qt::Horizontal : Qt::Vertical;
        if (t == QAccessible::Name) {
            const QString name = model->headerData(m_section, o, Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? model->headerData(m_section, o, Qt::DisplayRole).toString()
                                  : name;
        }
        if (t == QAccessible::Description) {
            return model->headerData(m_section, o, Qt::AccessibleDescriptionRole).toString();
        }
        return {};
    }
    // Writing the name edits the model's data itself, in the edit role that setData() takes by
    // default, so only an editable item accepts it.
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Name && isValid() && m_kind == Kind::item &&
            (m_index.flags() & Qt::ItemIsEditable)) {
            m_view->model()->setData(m_index, text);
        }
    }

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        switch (m_kind) {
        case Kind::corner:
            return {};
        case Kind::columnHeader:
        case Kind::rowHeader: {
            QHeaderView* header =
                m_kind == Kind::columnHeader ? columnHeader(m_view) : rowHeader(m_view);
            if (!header) {
                return {};
            }
            // Screen coordinates: a header starting at x 200 with a section 80 wide at viewport
            // position 120 gives a rectangle from x 320, 80 wide and as high as the header. The
            // viewport position already takes scrolling into account, and is negative for a
            // section scrolled off to the left.
            const QPoint origin = header->mapToGlobal(QPoint(0, 0));
            const int at = header->sectionViewportPosition(m_section);
            const int size = header->sectionSize(m_section);
            return m_kind == Kind::columnHeader
                       ? QRect(origin.x() + at, origin.y(), size, header->height())
                       : QRect(origin.x(), origin.y() + at, header->width(), size);
        }
        case Kind::item: {
            // visualRect() answers in viewport coordinates, hence the mapping through the viewport
            // and not the view. A null rectangle is passed on unmapped, and state() then reports
            // the item as invisible.
            const QRect r = m_view->visualRect(m_index);
            return r.isNull() ? QRect()
                              : QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
        }
        }
        return {};
    }

    QAccessible::Role role() const override {
        switch (m_kind) {
        case Kind::corner:
            return QAccessible::Pane;
        case Kind::columnHeader:
            return QAccessible::ColumnHeader;
        case Kind::rowHeader:
            return QAccessible::RowHeader;
        case Kind::item:
            break;
        }
        switch (viewRole(m_view)) {
        case QAccessible::Tree:
            return QAccessible::TreeItem;
        case QAccessible::List:
            return QAccessible::ListItem;
        default:
            return QAccessible::Cell;
        }
    }

    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) {
            s.invalid = true;
            return s;
        }
        if (m_kind != Kind::item) {
            return s;
        }
        // The test is against the whole view's frame on the screen. An empty rect() intersects
        // nothing, so an item without a place on the screen counts as invisible too.
        const QRect shown(m_view->mapToGlobal(QPoint(0, 0)), m_view->size());
        s.invisible = !shown.intersects(rect());
        const QItemSelectionModel* selection = m_view->selectionModel();
        s.selected = selection && selection->isSelected(m_index);
        // The current index is the focused item only while the view itself has focus.
        s.focused = selection && m_view->hasFocus() && selection->currentIndex() == m_index;
        const Qt::ItemFlags flags = m_index.flags();
        s.checkable = flags.testFlag(Qt::ItemIsUserCheckable);
        // An item that has no check state at all gives an invalid variant; the isValid() tests
        // keep it from being read as a state of 0.
        const QVariant check = m_index.data(Qt::CheckStateRole);
        s.checked = check.isValid() && check.toInt() == Qt::Checked;
        s.checkStateMixed = check.isValid() && check.toInt() == Qt::PartiallyChecked;
        s.disabled = !flags.testFlag(Qt::ItemIsEnabled);
        if (flags.testFlag(Qt::ItemIsSelectable)) {
            s.selectable = true;
            s.focusable = true;
            s.multiSelectable = m_view->selectionMode() == QAbstractItemView::MultiSelection;
            s.extSelectable = m_view->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        if (const auto* tree = qobject_cast<const QTreeView*>(m_view)) {
            s.expandable = m_view->model()->hasChildren(m_index);
            s.expanded = tree->isExpanded(m_index);
        }
        return s;
    }

    // The caller gets a void pointer and casts it to the interface it asked for, so each branch
    // must first convert to exactly that base: with several bases they lie at different addresses
    // within the object.
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableCellInterface && m_kind != Kind::corner) {
            return static_cast<QAccessibleTableCellInterface*>(this);
        }
        if (t == QAccessible::ActionInterface && m_kind == Kind::item) {
            return static_cast<QAccessibleActionInterface*>(this);
        }
        return nullptr;
    }

    // QAccessibleTableCellInterface
    bool isSelected() const override {
        return m_kind == Kind::item && isValid() && m_view->selectionModel() &&
               m_view->selectionModel()->isSelected(m_index);
    }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    // -1 where there is no column: the corner and the row headers.
    int columnIndex() const override {
        switch (m_kind) {
        case Kind::columnHeader:
            return m_section;
        case Kind::item:
            return m_index.column();
        default:
            return -1;
        }
    }
    int rowIndex() const override;
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override { return parent(); }

    // QAccessibleActionInterface: toggle selects or deselects the item as a click would.
    QStringList actionNames() const override {
        return m_index.flags().testFlag(Qt::ItemIsSelectable) ? QStringList{toggleAction()}
                                                              : QStringList{};
    }
    // Goes through the selection model, which knows nothing of the view's selection mode or
    // behaviour, so both are applied here. In single selection, selecting clears the rest first;
    // in the other modes it adds to what is selected.
    void doAction(const QString& name) override {
        if (name != toggleAction() || !isValid() || !m_view->selectionModel() ||
            m_view->selectionMode() == QAbstractItemView::NoSelection) {
            return;
        }
        QItemSelectionModel::SelectionFlags how =
            isSelected() ? QItemSelectionModel::Deselect
            : m_view->selectionMode() == QAbstractItemView::SingleSelection
                ? QItemSelectionModel::ClearAndSelect
                : QItemSelectionModel::Select;
        // Where the view selects whole rows, toggling the cell in column 2 of row 5 selects or
        // deselects all of row 5; without the flag that one cell alone would change.
        if (m_view->selectionBehavior() == QAbstractItemView::SelectRows) {
            how |= QItemSelectionModel::Rows;
        } else if (m_view->selectionBehavior() == QAbstractItemView::SelectColumns) {
            how |= QItemSelectionModel::Columns;
        }
        m_view->selectionModel()->select(m_index, how);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A guarded pointer, null once the view is destroyed; isValid() looks at it before anything
    // else is read.
    QPointer<QAbstractItemView> m_view;
    Kind m_kind;
    // Persistent, so the cell stays with its item when rows are inserted or removed above it.
    QPersistentModelIndex m_index;
    int m_section;
};

// The interface of the view itself. Its methods speak of a reader's rows and columns, which for a
// tree are its shown rows counted from the top across all levels; indexAt() and rowOf() translate
// to and from model indexes. For tables and lists the two countings agree.
class ViewInterface : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit ViewInterface(QAbstractItemView* view) : QAccessibleWidget(view, viewRole(view)) {}
    // The cells are registered with Qt one by one and would stay there without their view, so they
    // go with it.
    ~ViewInterface() override { forgetCells(); }

    QAbstractItemView* view() const { return static_cast<QAbstractItemView*>(widget()); }
    QTreeView* tree() const { return qobject_cast<QTreeView*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) {
            return static_cast<QAccessibleTableInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // A combo box's drop-down list belongs to the combo box, not to its popup frame.
    QAccessibleInterface* parent() const override {
        QObject* up = view()->parent();
        // The popup frame's class is private to Qt, so it is told by its name; its parent is the
        // combo box.
        if (up && qstrcmp(up->metaObject()->className(), "QComboBoxPrivateContainer") == 0) {
            return QAccessible::queryAccessibleInterface(up->parent());
        }
        return QAccessibleWidget::parent();
    }

    // The numbering of Qt's focus notices: tables lead with the corner and a row header per
    // row, tables and trees with a header row; then the cells row by row.
    int leadColumns() const { return rowHeader(view()) ? 1 : 0; }
    int leadRows() const { return columnHeader(view()) ? 1 : 0; }
    // Children per line, row header included: a table of three columns has a stride of 4, a tree
    // of three columns 3.
    int stride() const { return columnCount() + (tree() ? 0 : leadColumns()); }

    // The headers count even without rows: an empty table of three columns has (0 + 1) × 4 = 4
    // cells. Without columns there are none, which also keeps child() from dividing by a stride of
    // 0.
    int cellCount() const {
        if (!view()->model() || columnCount() == 0) {
            return 0;
        }
        return (rowCount() + leadRows()) * stride();
    }

    // What lies over the rows and says something of them (an empty table's state, with its
    // button): read after the cells, where a reader walking the table finds it.
    QList<QWidget*> overRows() const {
        QList<QWidget*> found;
        for (QObject* child : view()->viewport()->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // Only direct children of the viewport that carry the property count, so other widgets
            // placed there stay out. isHidden() asks whether the widget itself was hidden, not
            // whether its window is on the screen now.
            if (w && !w->isHidden() && w->property(ItemViewAccessible::readOverRows).toBool()) {
                found.append(w);
            }
        }
        return found;
    }

    int childCount() const override { return cellCount() + int(overRows().size()); }

    QAccessibleInterface* child(int logical) const override {
        const int cells = cellCount();
        if (logical >= cells) {
            const QList<QWidget*> over = overRows();
            const qsizetype at = logical - cells;
            return at < over.size() ? QAccessible::queryAccessibleInterface(over[at]) : nullptr;
        }
        if (!view()->model() || logical < 0) {
            return nullptr;
        }
        int row = logical / stride();
        int column = logical % stride();
        if (!tree() && leadColumns()) {
            if (column == 0) {
                return row == 0 && leadRows() ? cell(Kind::corner, {}, -1)
                                              : cell(Kind::rowHeader, {}, row - leadRows());
            }
            --column;
        }
        if (leadRows()) {
            if (row == 0) {
                return cell(Kind::columnHeader, {}, column);
            }
            --row;
        }
        return cellAt(row, column);
    }

    // The inverse of child(), and the two must change together: the cell at row 0, column 1 of
    // that table gives (0 + 1) × 4 + 1 + 1 = 6. Another view's cell, a cell no longer valid and an
    // item under a collapsed branch all give -1.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* c = dynamic_cast<const CellInterface*>(child);
        if (!c) {
            const qsizetype at =
                child ? overRows().indexOf(qobject_cast<QWidget*>(child->object())) : -1;
            return at < 0 ? -1 : cellCount() + int(at);
        }
        if (!c->isValid() || c->parent() != this) {
            return -1;
        }
        const int lead = tree() ? 0 : leadColumns();
        switch (c->kind()) {
        case Kind::corner:
            return 0;
        case Kind::columnHeader:
            return c->section() + lead;
        case Kind::rowHeader:
            return (c->section() + leadRows()) * stride();
        case Kind::item: {
            const int row = c->rowIndex();
            return row < 0 ? -1 : (row + leadRows()) * stride() + c->index().column() + lead;
        }
        }
        return -1;
    }

    // indexAt() wants viewport coordinates, while readers ask in screen coordinates. Only items
    // are found this way; a point over none of them gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint at = view()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = view()->indexAt(at);
        return index.isValid() ? itemCell(index) : nullptr;
    }

    // Follows the same rule as the focused state in CellInterface::state(): the current item, and
    // only while the view has the focus.
    QAccessibleInterface* focusChild() const override {
        if (!view()->hasFocus() || !view()->selectionModel()) {
            return nullptr;
        }
        const QModelIndex current = view()->selectionModel()->currentIndex();
        return current.isValid() ? itemCell(current) : nullptr;
    }

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        const QModelIndex index = indexAt(row, column);
        return index.isValid() ? itemCell(index) : nullptr;
    }
    int selectedCellCount() const override { return int(selectedIndexes().size()); }
    QList<QAccessibleInterface*> selectedCells() const override {
        QList<QAccessibleInterface*> out;
        for (const QModelIndex& index : selectedIndexes()) {
            out << itemCell(index);
        }
        return out;
    }
    QString columnDescription(int column) const override {
        return view()->model() ? view()->model()->headerData(column, Qt::Horizontal).toString()
                               : QString();
    }
    QString rowDescription(int row) const override {
        return view()->model() && !tree()
                   ? view()->model()->headerData(row, Qt::Vertical).toString()
                   : QString();
    }
    int selectedColumnCount() const override { return int(selectedColumns().size()); }
    int selectedRowCount() const override { return int(selectedRows().size()); }
    int columnCount() const override {
        const QAbstractItemModel* model = view()->model();
        return model ? model->columnCount(view()->rootIndex()) : 0;
    }
    int rowCount() const override {
        const QAbstractItemModel* model = view()->model();
        if (!model) {
            return 0;
        }
        // A tree's model knows only the children of one parent, so the shown rows are counted by
        // walking them. Two top rows, the first expanded with three children, make 5. The walk is
        // repeated at every call, and childCount(), child() and indexOfChild() all come through
        // here.
        if (QTreeView* t = tree()) {
            int rows = 0;
            walkShownRows(t, t->rootIndex(), [&](const QModelIndex&) {
                ++rows;
                return true;
            });
            return rows;
        }
        return model->rowCount(view()->rootIndex());
    }
    QList<int> selectedColumns() const override {
        QList<int> out;
        if (QItemSelectionModel* s = view()->selectionModel()) {
            // Lists only columns selected over their full length; selectedRows() does the same for
            // full rows. Single selected cells show up in selectedCells() alone.
            for (const QModelIndex& index : s->selectedColumns()) {
                out << index.column();
            }
        }
        return out;
    }
    QList<int> selectedRows() const override {
        QList<int> out;
        if (QItemSelectionModel* s = view()->selectionModel()) {
            for (const QModelIndex& index : s->selectedRows()) {
                out << rowOf(index);
            }
        }
        return out;
    }
    bool isColumnSelected(int column) const override {
        QItemSelectionModel* s = view()->selectionModel();
        return s && s->isColumnSelected(column, view()->rootIndex());
    }
    bool isRowSelected(int row) const override {
        QItemSelectionModel* s = view()->selectionModel();
        const QModelIndex index = indexAt(row, 0);
        // The index's own row and parent are used because a tree's reader row is no model row:
        // with the first of two top rows expanded over three children, reader row 3 is row 2 under
        // that first row.
        return s && index.isValid() && s->isRowSelected(index.row(), index.parent());
    }
    bool selectRow(int row) override { return selectLine(indexAt(row, 0), true, true); }
    bool selectColumn(int column) override { return selectLine(indexAt(0, column), false, true); }
    bool unselectRow(int row) override { return selectLine(indexAt(row, 0), true, false); }
    bool unselectColumn(int column) override {
        return selectLine(indexAt(0, column), false, false);
    }
    // Whatever changed, all cells go: a section or row number may now stand for something else.
    // They are made again as they are asked for.
    void modelChange(QAccessibleTableModelChangeEvent*) override { forgetCells(); }

    // The model index at a reader's row (a tree's shown row) and column.
    QModelIndex indexAt(int row, int column) const {
        const QAbstractItemModel* model = view()->model();
        if (!model || row < 0 || column < 0 || column >= columnCount()) {
            return {};
        }
        if (QTreeView* t = tree()) {
            QModelIndex found;
            int at = 0;
            walkShownRows(t, t->rootIndex(), [&](const QModelIndex& index) {
                // The walk hands out column 0 only, so it stops at the wanted row and the sibling
                // in `column` is taken from there. A row past the last one leaves `found` invalid.
                if (at++ == row) {
                    found = index;
                    return false;
                }
                return true;
            });
            return found.isValid() ? found.siblingAtColumn(column) : QModelIndex();
        }
        return model->index(row, column, view()->rootIndex());
    }

    // A reader's row of `index`: its row, or its place among a tree's shown rows (-1: hidden).
    int rowOf(const QModelIndex& index) const {
        QTreeView* t = tree();
        if (!t) {
            return index.row();
        }
        // The walk passes column 0 indexes, so an index in another column would never match. If
        // the row is hidden or lies in a collapsed branch, the walk ends without a match and the
        // answer is -1.
        const QModelIndex first = index.siblingAtColumn(0);
        int at = 0;
        int found = -1;
        walkShownRows(t, t->rootIndex(), [&](const QModelIndex& shown) {
            if (shown == first) {
                found = at;
                return false;
            }
            ++at;
            return true;
        });
        return found;
    }

    QAccessibleInterface* itemCell(const QModelIndex& index) const {
        return cell(Kind::item, index, -1);
    }

    // The one place where cells are made. It gives back the kept interface for the same kind,
    // index and section if Qt still has it and it is still valid, and otherwise makes and
    // registers a new one under that key.
    QAccessibleInterface* cell(Kind kind, const QModelIndex& index, int section) const {
        const Key key{kind, QPersistentModelIndex(index), section};
        if (const auto it = m_cells.constFind(key); it != m_cells.constEnd()) {
            if (QAccessibleInterface* known = QAccessible::accessibleInterface(*it)) {
                if (known->isValid()) {
                    return known;
                }
            }
        }
        // Cleared before the new cell is made, so the one returned is never among those deleted.
        if (m_cells.size() >= kCellCacheLimit) {
            forgetCells();
        }
        auto* made = new CellInterface(view(), kind, index, section);
        // Registering hands the interface to Qt, which owns it from then on. Only the id is kept
        // here, so an interface that Qt has already deleted is looked up as null and not through a
        // dangling pointer.
        m_cells.insert(key, QAccessible::registerAccessibleInterface(made));
        return made;
    }

private:
    struct Key {
        Kind kind;
        // Persistent like the cell's own index, so an entry keeps to its item when rows move.
        QPersistentModelIndex index;
        int section;
        bool operator==(const Key&) const = default;
    };
    friend size_t qHash(const Key& key, size_t seed) {
        return qHashMulti(seed, int(key.kind), key.index, key.section);
    }

    QModelIndexList selectedIndexes() const {
        QItemSelectionModel* s = view()->selectionModel();
        return s ? s->selectedIndexes() : QModelIndexList{};
    }

    // Serves all four select and unselect calls; `row` says whether the line through `index` is a
    // row or a column. It refuses a row where the view selects only columns, and a column where it
    // selects only rows. True means that the request reached the selection model, not that the
    // selection changed.
    bool selectLine(const QModelIndex& index, bool row, bool select) {
        QItemSelectionModel* s = view()->selectionModel();
        const auto mode = view()->selectionMode();
        const auto behaviour = view()->selectionBehavior();
        if (!s || !index.isValid() || mode == QAbstractItemView::NoSelection ||
            behaviour == (row ? QAbstractItemView::SelectColumns : QAbstractItemView::SelectRows)) {
            return false;
        }
        QItemSelectionModel::SelectionFlags how =
            row ? QItemSelectionModel::Rows : QItemSelectionModel::Columns;
        how |= !select                                      ? QItemSelectionModel::Deselect
               : mode == QAbstractItemView::SingleSelection ? QItemSelectionModel::ClearAndSelect
                                                            : QItemSelectionModel::Select;
        s->select(index, how);
        return true;
    }

    void forgetCells() const {
        for (const QAccessible::Id id : std::as_const(m_cells)) {
            QAccessible::deleteAccessibleInterface(id);
        }
        m_cells.clear();
    }

    // Mutable because the const queries, child() and cellAt() among them, fill it as they answer.
    mutable QHash<Key, QAccessible::Id> m_cells;
};

// Defined after ViewInterface because it calls its members. The static cast relies on cells being
// made only by ViewInterface::cell(), so that the interface Qt gives for their view is a
// ViewInterface.
int CellInterface::rowIndex() const {
    switch (m_kind) {
    case Kind::rowHeader:
        return m_section;
    case Kind::item:
        if (auto* t = static_cast<ViewInterface*>(parent()); t && isValid()) {
            return t->rowOf(m_index);
        }
        return -1;
    default:
        return -1;
    }
}

// One header cell, the one over the item's column, from the same cache child() uses, so a reader
// meets the same interface by either way. Empty for lists and for cells that are headers
// themselves.
QList<QAccessibleInterface*> CellInterface::columnHeaderCells() const {
    auto* t = static_cast<ViewInterface*>(parent());
    if (!t || m_kind != Kind::item || !columnHeader(m_view)) {
        return {};
    }
    return {t->cell(Kind::columnHeader, {}, m_index.column())};
}

// Only tables have row headers, so trees and lists answer with an empty list.
QList<QAccessibleInterface*> CellInterface::rowHeaderCells() const {
    auto* t = static_cast<ViewInterface*>(parent());
    if (!t || m_kind != Kind::item || !rowHeader(m_view)) {
        return {};
    }
    return {t->cell(Kind::rowHeader, {}, m_index.row())};
}

// Answers for Qt's own view classes, asked after any subclass's name: a factory for a
// subclass (the grid's) is asked first and keeps it.
QAccessibleInterface* factory(const QString& className, QObject* object) {
    static const QStringList names = {QStringLiteral("QTableView"), QStringLiteral("QListView"),
                                      QStringLiteral("QTreeView")};
    auto* view = qobject_cast<QAbstractItemView*>(object);
    // The name is compared as well as the type: a QHeaderView is a QAbstractItemView too, but none
    // of its class names is listed, so it gets null here and is left to other factories.
    if (view && names.contains(className)) {
        return new ViewInterface(view);
    }
    return nullptr;
}

} // namespace

void install() {
    // The static's initializer runs on the first call only, so the factory is registered once
    // however often install() is called.
    static const bool installed = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)installed;
}

} // namespace velto::ItemViewAccessible
