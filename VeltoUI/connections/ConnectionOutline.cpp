/*
 * Shows the connection rows in a tree widget and turns clicks, keys and drags into store changes
 * or callbacks. The owner passes a description to apply(), which rebuilds the tree when the
 * content key differs and then sets the selection; m_rowItems links each tree row to its list
 * item. User actions don't edit the tree's structure: they change the store or call back, and the
 * rows follow with the next description. While m_isUpdating is set, selection and expansion
 * signals come from the code itself and are not reported. Drags pass through ConnectionDrop, both
 * while hovering and on the drop.
 */
#include "VeltoUI/connections/ConnectionOutline.h"

#include "VeltoCore/connections/ConnectionStore.h"
#include "VeltoUI/connections/ConnectionCells.h"
#include "VeltoUI/style/RowColours.h"
#include "platform/Logging.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QWindow>

namespace velto {

namespace {

// Heights in pixels, given to the rows as size hints. They differ by kind, which is why the
// constructor turns uniform row heights off.
constexpr int kHeaderHeight = 26;
constexpr int kFolderHeight = 30;
constexpr int kConnectionHeight = 54;

// Reverses the joining done in dragData(). A type the drag doesn't carry yields empty data and so
// an empty list.
QStringList idsIn(const QMimeData& data, const char* type) {
    const QString text = QString::fromUtf8(data.data(QString::fromLatin1(type)));
    return text.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

ConnectionOutline::ConnectionOutline(ConnectionStore& store, QWidget* parent)
    : QTreeWidget(parent), m_store(store) {
    setColumnCount(1);
    setHeaderHidden(true);
    setIndentation(14);
    setRootIsDecorated(true);
    setUniformRowHeights(false);
    setAnimated(false);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // A double-click opens a connection instead, see mouseDoubleClickEvent().
    setExpandsOnDoubleClick(false);
    // Qt's item editor stays out of the way: a folder is renamed in its cell widget, through
    // beginRename().
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Connections"));
    viewport()->setAutoFillBackground(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
    // The rows' widgets take their row's colours: the selection's, or its quiet grey without
    // focus.
    RowColours::follow(*this);

    // These signals also fire for changes made in code, so both handlers check m_isUpdating before
    // they report anything.
    connect(this, &QTreeWidget::itemSelectionChanged, this, [this] { userSelectionChanged(); });
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* row) { userExpanded(row, true); });
    connect(this, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* row) { userExpanded(row, false); });
}

// ---- Applying a description ----

void ConnectionOutline::apply(const Description& description) {
    m_description = description;
    m_hasDescription = true;
    // The key alone decides whether the rows are rebuilt. New items under an unchanged key are not
    // taken over, so the key must change whenever the rows should; an equal key keeps the scroll
    // position, folder selection and any cell being edited. The other fields of the description,
    // such as canReorder, count at once.
    if (!m_contentKey || *m_contentKey != description.contentKey) {
        m_contentKey = description.contentKey;
        m_items = description.items;
        reload();
    }
    applySelection(description.selection, false);
    if (description.renamingFolder) {
        // The request is taken once, after this update.
        const QUuid id = *description.renamingFolder;
        // A zero timer fires once control is back in the event loop, so the rename starts outside
        // the caller's update. The stored request is cleared and reported as taken before editing
        // begins. With `this` as context, the call is dropped if the outline is destroyed first.
        QTimer::singleShot(0, this, [this, id] {
            m_description.renamingFolder.reset();
            if (renameTaken) {
                renameTaken();
            }
            beginRename(id);
        });
    }
}

void ConnectionOutline::reload() {
    // Clearing and refilling the tree changes selection and expansion; the flag keeps that from
    // being written to the store or reported as the user's doing.
    m_isUpdating = true;
    clear();
    // The keys are pointers to rows that clear() has just deleted, and a new row could get the
    // same address, so the map is emptied before any row is made.
    m_rowItems.clear();
    for (const ConnectionListItemPtr& item : std::as_const(m_items)) {
        makeRow(item, nullptr);
    }
    // Expansion comes before selection because walk() enters expanded rows only: a selected
    // connection inside a folder is found only once that folder is open.
    restoreExpansion(nullptr, m_hasDescription && m_description.expandsAll);
    applySelection(m_hasDescription ? m_description.selection : QSet<QUuid>{}, true);
    m_isUpdating = false;
}

// Adds a row for the item and, by recursion, for its children; a null parent means the top level.
// Rows are appended in item order, so a child index in the tree is the same index in the item's
// children. Drops depend on that, since they pass tree positions to ConnectionDrop::resolve().
QTreeWidgetItem* ConnectionOutline::makeRow(const ConnectionListItemPtr& item,
                                            QTreeWidgetItem* parent) {
    auto* row = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
    m_rowItems.insert(row, item);
    QWidget* cell = nullptr;
    if (item->isHeader()) {
        // No disclosure triangle (see drawBranches): a header that hid its indicator through
        // the item's policy would also hide its children from the view.
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsDropEnabled);
        row->setSizeHint(0, QSize(1, kHeaderHeight));
        auto* header = new ConnectionHeaderCell(item->title());
        header->setAccessibleName(item->title());
        cell = header;
    } else if (const auto folder = item->folder()) {
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                      Qt::ItemIsDropEnabled);
        // An empty folder shows its triangle too, so it still looks like a folder and not like a
        // leaf.
        row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        row->setSizeHint(0, QSize(1, kFolderHeight));
        auto* folderCell = new ConnectionFolderCell;
        // The count is taken from the store, not from the child rows, which a search may have
        // thinned out: with 2 of 8 connections shown, the cell is still given 8.
        folderCell->configure(
            *folder, int(m_store.profilesInPlace(ConnectionStore::Folder{folder->id}).size()));
        cell = folderCell;
    } else if (const auto profile = item->profile()) {
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled |
                      Qt::ItemIsDropEnabled);
        row->setSizeHint(0, QSize(1, kConnectionHeight));
        auto* connectionCell = new ConnectionCell;
        connectionCell->configure(*profile);
        // Mouse events pass through the cell to the view beneath, which then selects, drags and
        // opens the row as if no widget covered it.
        connectionCell->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->setToolTip(0, connectionCell->toolTip());
        cell = connectionCell;
    }
    if (cell) {
        // The row's cell is a widget: its title is what assistive technology reads.
        row->setData(0, Qt::AccessibleTextRole, item->title());
        if (item->isHeader()) {
            cell->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        // The tree takes ownership of the cell and deletes it along with the row, so no pointer to
        // a cell may be kept past a reload.
        setItemWidget(row, 0, cell);
    }
    for (const ConnectionListItemPtr& child : item->children()) {
        makeRow(child, row);
    }
    return row;
}

// Opens folders that the store has marked as expanded, or every folder when `expandsAll` is set.
// Headers are opened in any case and are the only rows descended into, because folders sit either
// at the top level or right below a header.
void ConnectionOutline::restoreExpansion(QTreeWidgetItem* parent, bool expandsAll) {
    const int count = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = parent ? parent->child(i) : topLevelItem(i);
        const ConnectionListItemPtr item = itemFor(row);
        if (!item) {
            continue;
        }
        if (const auto folder = item->folder()) {
            if (expandsAll || folder->isExpanded) {
                row->setExpanded(true);
            }
        } else if (item->isHeader()) {
            row->setExpanded(true);
            restoreExpansion(row, expandsAll);
        }
    }
}

// ---- Rows ----

ConnectionListItemPtr ConnectionOutline::itemFor(const QTreeWidgetItem* row) const {
    // Null for a null row as well as for one not in the map, so callers can pass the result of
    // itemAt() or currentItem() unchecked.
    return row ? m_rowItems.value(row) : nullptr;
}

// Visits rows from top to bottom, a parent before its children, and skips what lies below a
// collapsed row; the collapsed row itself is visited. The child count is read once per level, so
// `visit` must not add or remove rows.
void ConnectionOutline::walk(QTreeWidgetItem* parent,
                             const std::function<void(QTreeWidgetItem*)>& visit) const {
    const int count = parent ? parent->childCount() : topLevelItemCount();
    for (int i = 0; i < count; ++i) {
        QTreeWidgetItem* row = parent ? parent->child(i) : topLevelItem(i);
        visit(row);
        if (row->isExpanded()) {
            walk(row, visit);
        }
    }
}

// The first match from the top wins. Null if no reachable row shows the folder, for instance when
// a search has filtered it out.
QTreeWidgetItem* ConnectionOutline::rowForFolder(const QUuid& id) const {
    QTreeWidgetItem* found = nullptr;
    walk(nullptr, [&](QTreeWidgetItem* row) {
        const auto item = itemFor(row);
        if (!found && item && item->folder() && item->folder()->id == id) {
            found = row;
        }
    });
    return found;
}

// Also null for a connection whose folder is collapsed, because walk() does not go in there.
QTreeWidgetItem* ConnectionOutline::rowForConnection(const QUuid& id) const {
    QTreeWidgetItem* found = nullptr;
    walk(nullptr, [&](QTreeWidgetItem* row) {
        const auto item = itemFor(row);
        if (!found && item && item->profile() && item->profile()->id == id) {
            found = row;
        }
    });
    return found;
}

ConnectionCell* ConnectionOutline::connectionCell(const QTreeWidgetItem* row) const {
    // The cast gives null when the row holds another kind of cell, so callers can use the result
    // as a test for a connection row. The const_cast is needed because itemWidget() takes a
    // non-const row.
    return dynamic_cast<ConnectionCell*>(itemWidget(const_cast<QTreeWidgetItem*>(row), 0));
}

ConnectionFolderCell* ConnectionOutline::folderCell(const QTreeWidgetItem* row) const {
    return dynamic_cast<ConnectionFolderCell*>(itemWidget(const_cast<QTreeWidgetItem*>(row), 0));
}

// ---- Selection ----

QSet<QUuid> ConnectionOutline::selectedConnectionIDs() const {
    QSet<QUuid> ids;
    for (const QTreeWidgetItem* row : selectedItems()) {
        if (const auto item = itemFor(row); item && item->profile()) {
            ids.insert(item->profile()->id);
        }
    }
    return ids;
}

// Counts rows of any kind: a folder selected together with a connection gives null. Headers can't
// be selected, so the result is a folder or a connection.
ConnectionListItemPtr ConnectionOutline::singleSelectedItem() const {
    const auto rows = selectedItems();
    return rows.size() == 1 ? itemFor(rows.first()) : nullptr;
}

void ConnectionOutline::applySelection(const QSet<QUuid>& ids, bool force) {
    // Leaving early when the connections already agree also preserves a selected folder. With just
    // a folder selected and an empty set wanted, both sides are empty and the folder stays
    // selected; clearing would drop it on each update.
    if (!force && selectedConnectionIDs() == ids) {
        return;
    }
    // The earlier value is put back instead of false, because reload() calls this while its own
    // update is still running.
    const bool was = m_isUpdating;
    m_isUpdating = true;
    clearSelection();
    walk(nullptr, [&](QTreeWidgetItem* row) {
        const auto item = itemFor(row);
        if (item && item->profile() && ids.contains(item->profile()->id)) {
            row->setSelected(true);
        }
    });
    m_isUpdating = was;
    refreshHighlights();
}

void ConnectionOutline::userSelectionChanged() {
    // Comes before the check below, since selections made in code need their cells recoloured too.
    refreshHighlights();
    if (m_isUpdating || !m_hasDescription) {
        return;
    }
    const QSet<QUuid> ids = selectedConnectionIDs();
    if (ids != m_description.selection) {
        // Stored before the callback, so an apply() with the same ids from inside it finds nothing
        // to change and the exchange ends there. The comparison above also keeps a change among
        // folders alone from being reported.
        m_description.selection = ids;
        if (selectionChanged) {
            selectionChanged(ids);
        }
    }
}

void ConnectionOutline::refreshHighlights() {
    // The highlight is the focused selection's: without focus a selected row is the quiet
    // grey, and its texts keep their own colours.
    const bool focused = hasFocus();
    // Cells are touched only when their state differs, which spares repaints on the frequent calls
    // from selection and focus changes.
    walk(nullptr, [&](QTreeWidgetItem* row) {
        if (ConnectionCell* cell = connectionCell(row)) {
            const bool highlighted = focused && row->isSelected();
            if (cell->highlighted() != highlighted) {
                cell->setHighlighted(highlighted);
            }
        }
    });
}

void ConnectionOutline::userExpanded(QTreeWidgetItem* row, bool expanded) {
    if (m_isUpdating) {
        return;
    }
    const auto item = itemFor(row);
    if (item && item->isHeader() && !expanded) {
        // Headers don't collapse.
        row->setExpanded(true);
        return;
    }
    // While the description expands everything, the open state on screen is not the user's own
    // choice, so folding a folder then leaves its stored state alone.
    if (!m_hasDescription || m_description.expandsAll || !item || !item->folder()) {
        return;
    }
    m_store.setFolderExpanded(item->folder()->id, expanded);
}

// ---- Opening, deleting, renaming ----

void ConnectionOutline::openSelection() {
    const auto single = singleSelectedItem();
    if (single && single->folder()) {
        beginRename(single->folder()->id);
        return;
    }
    QSet<QUuid> ids = selectedConnectionIDs();
    // With nothing selected at all, the row with the keyboard focus stands in. A selection made up
    // of several folders doesn't fall back to it.
    if (ids.isEmpty() && selectedItems().isEmpty()) {
        if (const auto focused = itemFor(currentItem()); focused && focused->profile()) {
            ids.insert(focused->profile()->id);
        }
    }
    if (ids.size() == 1 && m_hasDescription && onOpen) {
        onOpen(*ids.begin());
    }
}

// Opens the one selected connection, or else the one connection on show, and tells the caller
// whether it did. With none selected and three shown it returns false; with one shown it opens
// that one. Connections in collapsed folders aren't counted, and one id shown in two rows counts
// once.
bool ConnectionOutline::openSelectedOrOnlyMatch() {
    if (!m_hasDescription || !onOpen) {
        return false;
    }
    QSet<QUuid> ids = selectedConnectionIDs();
    if (ids.size() != 1) {
        ids.clear();
        walk(nullptr, [&](QTreeWidgetItem* row) {
            const auto item = itemFor(row);
            if (item && item->profile() && !row->isHidden()) {
                ids.insert(item->profile()->id);
            }
        });
    }
    if (ids.size() != 1) {
        return false;
    }
    onOpen(*ids.begin());
    return true;
}

void ConnectionOutline::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    // Losing the focus changes no selection, so no selection signal would take the highlight off
    // the cells.
    refreshHighlights();
}

void ConnectionOutline::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    refreshHighlights();
    // Tabbing into the list selects the row it lands on, so Return and the menus act on it.
    const bool byKeyboard =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    // A click does its own selecting, and an existing selection is left as it is.
    if (!byKeyboard || !selectedItems().isEmpty()) {
        return;
    }
    // The current row is preferred, so tabbing back returns to the same place. If it is missing,
    // hidden or a header, the first shown folder or connection is taken; a list without one
    // selects nothing.
    QTreeWidgetItem* row = currentItem();
    const auto isRow = [this](QTreeWidgetItem* r) {
        const auto item = itemFor(r);
        return r && !r->isHidden() && item && !item->isHeader();
    };
    if (!isRow(row)) {
        row = nullptr;
        walk(nullptr, [&](QTreeWidgetItem* r) {
            if (!row && isRow(r)) {
                row = r;
            }
        });
    }
    if (row) {
        // m_isUpdating is not set here, so this selection is reported to the owner like one made
        // with the mouse.
        setCurrentItem(row);
        row->setSelected(true);
    }
}

// A single folder is deleted in the store directly, and a failure is only logged, leaving the
// folder where it was. Connections go to the owner through onDelete, in no particular order since
// they come from a set. In a mixed selection the folders are left out.
void ConnectionOutline::deleteSelection() {
    if (!m_hasDescription) {
        return;
    }
    const auto single = singleSelectedItem();
    if (single && single->folder()) {
        try {
            m_store.deleteFolder(single->folder()->id);
        } catch (const std::exception& error) {
            qCWarning(Logging::category("Welcome")) << "Couldn't delete a folder:" << error.what();
        }
        return;
    }
    const QSet<QUuid> ids = selectedConnectionIDs();
    if (!ids.isEmpty() && onDelete) {
        onDelete(QList<QUuid>(ids.begin(), ids.end()));
    }
}

// Does nothing if the folder has no row on show. The folder becomes the sole selection and is
// scrolled into view before its cell starts editing.
void ConnectionOutline::beginRename(const QUuid& folderID) {
    QTreeWidgetItem* row = rowForFolder(folderID);
    if (!row) {
        return;
    }
    clearSelection();
    row->setSelected(true);
    // NoUpdate moves the current row without touching the selection set just above.
    setCurrentItem(row, 0, QItemSelectionModel::NoUpdate);
    scrollToItem(row);
    ConnectionFolderCell* cell = folderCell(row);
    if (!cell) {
        return;
    }
    cell->beginEditing([this, folderID, cell](const QString& text) {
        // An unchanged name doesn't reach the store, so leaving the editor without a change writes
        // nothing.
        if (text != cell->originalName() && m_hasDescription) {
            try {
                m_store.renameFolder(folderID, text);
            } catch (const std::exception& error) {
                qCWarning(Logging::category("Welcome"))
                    << "Couldn't rename a folder:" << error.what();
            }
        }
        // The name shown is read back from the store, not taken from the typed text. If renaming
        // "Servers" to "Hosts" throws, the cell shows "Servers" again; if the folder has gone
        // meanwhile, the original name stands.
        QString shown = cell->originalName();
        if (m_hasDescription) {
            for (const ConnectionFolder& folder : m_store.folders()) {
                if (folder.id == folderID) {
                    shown = folder.name;
                    break;
                }
            }
        }
        cell->showName(shown);
        // Returns the keyboard to the list. This focus reason isn't a Tab, so focusInEvent()
        // doesn't select a row on its own.
        setFocus(Qt::OtherFocusReason);
    });
}

// ---- Keys and mouse ----

void ConnectionOutline::keyPressEvent(QKeyEvent* event) {
    // Return and Delete are consumed even when there is nothing to act on; the other keys, such as
    // the arrows, keep the tree's own behaviour.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openSelection();
        event->accept();
        return;
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        deleteSelection();
        event->accept();
        return;
    default:
        QTreeWidget::keyPressEvent(event);
    }
}

QMenu* ConnectionOutline::contextMenuAt(const QPoint& viewportPos) {
    if (!m_hasDescription || !menu) {
        return nullptr;
    }
    QTreeWidgetItem* row = itemAt(viewportPos);
    const ConnectionListItemPtr item = itemFor(row);
    // A row outside the selection becomes the whole selection, so the menu acts on what was
    // clicked. On a row already selected, the selection stays and the menu can apply to all of it.
    if (row && item && !item->isHeader() && !row->isSelected()) {
        clearSelection();
        row->setSelected(true);
    }
    // Headers and the empty area both pass null, which asks the owner for the menu that belongs to
    // no row.
    return menu(item && !item->isHeader() ? item : nullptr);
}

void ConnectionOutline::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* shown = contextMenuAt(event->pos());
    if (!shown) {
        return;
    }
    // popup() returns at once, so the menu has to delete itself on closing. The `menu` callback
    // must therefore return a heap-allocated menu that it doesn't own or reuse.
    shown->setAttribute(Qt::WA_DeleteOnClose);
    shown->popup(event->globalPos());
}

void ConnectionOutline::mousePressEvent(QMouseEvent* event) {
    const bool extending = event->modifiers().testAnyFlags(Qt::ShiftModifier | Qt::ControlModifier);
    // With Shift or Control held, a press on the empty area goes to the base class, so that a
    // selection being extended isn't cleared by a near miss.
    if (!extending && !itemAt(event->position().toPoint()) && window()) {
        // The empty part of the list moves the window like a title bar.
        setFocus(Qt::MouseFocusReason);
        clearSelection();
        // Any button clears the selection, but only the left one moves the window. windowHandle()
        // is null until the window has a native counterpart.
        if (event->button() == Qt::LeftButton && window()->windowHandle()) {
            window()->windowHandle()->startSystemMove();
        }
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

// The base class isn't called: connections open, while folders and headers merely consume the
// event.
void ConnectionOutline::mouseDoubleClickEvent(QMouseEvent* event) {
    QTreeWidgetItem* row = itemAt(event->position().toPoint());
    if (!row) {
        // The title bar's double-click: zoom.
        const bool extending =
            event->modifiers().testAnyFlags(Qt::ShiftModifier | Qt::ControlModifier);
        if (QWidget* w = window(); w && w->isWindow() && !extending) {
            w->isMaximized() ? w->showNormal() : w->showMaximized();
        }
        event->accept();
        return;
    }
    const auto item = itemFor(row);
    if (item && item->profile() && m_hasDescription && onOpen) {
        onOpen(item->profile()->id);
    }
    event->accept();
}

// Leaves the branch area of headers blank; their children are still drawn, as only the painting is
// skipped.
void ConnectionOutline::drawBranches(QPainter* painter, const QRect& rect,
                                     const QModelIndex& index) const {
    const auto item = itemFor(itemFromIndex(index));
    if (item && item->isHeader()) {
        return;
    }
    QTreeWidget::drawBranches(painter, rect, index);
}

// ---- Drag and drop ----

QStringList ConnectionOutline::mimeTypes() const {
    // Qt's own drag checks in the base class ask for these types, so they have to be the ones
    // dragData() writes.
    return {QString::fromLatin1(connectionType), QString::fromLatin1(folderType)};
}

Qt::DropActions ConnectionOutline::supportedDropActions() const {
    return Qt::MoveAction;
}

// Fills one type for connections and one for folders, leaving headers out; null means there is
// nothing to drag. When both are selected both types are set, and ConnectionDrop::draggedFrom()
// then takes the first folder alone.
QMimeData* ConnectionOutline::dragData(const QList<QTreeWidgetItem*>& rows) const {
    QStringList connections;
    QStringList folders;
    for (const QTreeWidgetItem* row : rows) {
        const auto item = itemFor(row);
        if (!item) {
            continue;
        }
        if (const auto profile = item->profile()) {
            connections << profile->id.toString(QUuid::WithoutBraces);
        } else if (const auto folder = item->folder()) {
            folders << folder->id.toString(QUuid::WithoutBraces);
        }
    }
    if (connections.isEmpty() && folders.isEmpty()) {
        return nullptr;
    }
    auto* data = new QMimeData;
    // One UUID per line: several rows drag as several ids.
    if (!connections.isEmpty()) {
        data->setData(QString::fromLatin1(connectionType), connections.join(u'\n').toUtf8());
    }
    if (!folders.isEmpty()) {
        data->setData(QString::fromLatin1(folderType), folders.join(u'\n').toUtf8());
    }
    return data;
}

void ConnectionOutline::startDrag(Qt::DropActions) {
    // Not the base class's: after a move it removes the dragged rows itself, and the rows
    // must only ever follow the store.
    QMimeData* data = dragData(selectedItems());
    if (!data) {
        return;
    }
    auto* drag = new QDrag(this);
    // The drag takes ownership of the data.
    drag->setMimeData(data);
    // Runs until the drag ends. The result isn't needed, because an accepted drop has already
    // changed the store in acceptDrop().
    drag->exec(Qt::MoveAction);
}

QMimeData* ConnectionOutline::mimeData(const QList<QTreeWidgetItem*>& items) const {
    return dragData(items);
}

// Hovering and dropping both come through here, so the cursor's answer and the actual drop follow
// the same rules. A null parent has no item and stands for the top level. The rows handed over are
// m_items, the very objects that itemFor() returns, as rows are compared by identity.
std::optional<ConnectionDrop> ConnectionOutline::proposedDrop(const QMimeData& data,
                                                              QTreeWidgetItem* parent,
                                                              int childIndex) const {
    const auto dragged =
        ConnectionDrop::draggedFrom(idsIn(data, folderType), idsIn(data, connectionType));
    if (!dragged) {
        return std::nullopt;
    }
    const bool canReorder = m_hasDescription && m_description.canReorder;
    return ConnectionDrop::resolve(*dragged, itemFor(parent), childIndex, m_items, canReorder);
}

// Returns whether the store was asked to make the change; the tree itself is not altered here.
bool ConnectionOutline::acceptDrop(const QMimeData& data, QTreeWidgetItem* parent, int childIndex) {
    const auto drop = proposedDrop(data, parent, childIndex);
    if (!drop || !m_hasDescription) {
        return false;
    }
    ConnectionDrop::accept(*drop, m_store);
    return true;
}

// Translates Qt's indicator into a parent row and a child index, with -1 meaning onto the row. For
// the second child of a folder, index 1, the result is (folder, 1) above it, (folder, 2) below it
// and (that row, -1) on it. Empty space means the end of the top level. The indicator is the one
// left by the last base dragMoveEvent(), so that must have run first.
std::pair<QTreeWidgetItem*, int> ConnectionOutline::dropTarget(const QPoint& pos) const {
    QTreeWidgetItem* row = itemAt(pos);
    if (!row || dropIndicatorPosition() == QAbstractItemView::OnViewport) {
        return {nullptr, topLevelItemCount()};
    }
    QTreeWidgetItem* parent = row->parent();
    const int index = parent ? parent->indexOfChild(row) : indexOfTopLevelItem(row);
    switch (dropIndicatorPosition()) {
    case QAbstractItemView::OnItem:
        return {row, -1};
    case QAbstractItemView::AboveItem:
        return {parent, index};
    case QAbstractItemView::BelowItem:
        return {parent, index + 1};
    case QAbstractItemView::OnViewport:
        break;
    }
    return {nullptr, topLevelItemCount()};
}

void ConnectionOutline::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasFormat(QString::fromLatin1(connectionType)) ||
        event->mimeData()->hasFormat(QString::fromLatin1(folderType))) {
        // The base class starts its drag state here; the action is then set to a move whatever it
        // chose.
        QTreeWidget::dragEnterEvent(event);
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    event->ignore();
}

void ConnectionOutline::dragMoveEvent(QDragMoveEvent* event) {
    // The base class places the indicator; whether the drop is taken is the drop model's.
    QTreeWidget::dragMoveEvent(event);
    const auto [parent, index] = dropTarget(event->position().toPoint());
    // Overrides the base class's answer in both directions, since it knows nothing of the sort
    // order or of which rows may go where.
    if (proposedDrop(*event->mimeData(), parent, index)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void ConnectionOutline::dropEvent(QDropEvent* event) {
    // The base dropEvent() is not called, so the position still comes from the indicator of the
    // last move.
    const auto [parent, index] = dropTarget(event->position().toPoint());
    if (acceptDrop(*event->mimeData(), parent, index)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
    // The rows come back with the caller's next content; Qt must not move them itself.
    stopAutoScroll();
    // Ends the dragging state that the base class would otherwise have reset in its own drop
    // handling; the repaint then clears the indicator.
    setState(QAbstractItemView::NoState);
    viewport()->update();
}

} // namespace velto
