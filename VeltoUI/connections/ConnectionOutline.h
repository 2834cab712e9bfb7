#pragma once

#include "VeltoUI/connections/ConnectionDrop.h"
#include "VeltoUI/connections/ConnectionListItem.h"

#include <QHash>
#include <QSet>
#include <QTreeWidget>
#include <QUuid>

#include <functional>
#include <optional>

class QMenu;

namespace velto {

class ConnectionCell;
class ConnectionFolderCell;
class ConnectionStore;

/// The list of saved connections in the welcome window: section headers, folders and
/// connections drawn with their cells; selection, opening, deleting, inline folder renames
/// and drag and drop (resolved by ConnectionDrop, written to the store). Rows are rebuilt
/// only when the content key changes; selection and expansion survive through ids and the
/// store's folder flags. Main thread.
class ConnectionOutline : public QTreeWidget {
public:
    /// What the caller shows; applied with `apply`.
    struct Description {
        QList<ConnectionListItemPtr> items;
        qint64 contentKey = 0;
        bool canReorder = false;
        /// Every folder open, and expanding or collapsing is not stored (while searching).
        bool expandsAll = false;
        QSet<QUuid> selection;
        /// A folder whose name is to be edited in its row; `renameTaken` reports that it
        /// was taken.
        std::optional<QUuid> renamingFolder;
    };

    /// The drag types and their one UUID per line.
    static constexpr const char* connectionType = ConnectionDrop::connectionType;
    static constexpr const char* folderType = ConnectionDrop::folderType;

    explicit ConnectionOutline(ConnectionStore& store, QWidget* parent = nullptr);

    /// The caller's handlers. `selectionChanged` gets the selected connection ids when the
    /// user changes them; `menu` the clicked row (none for a header or empty space) and
    /// returns a menu the outline shows and then deletes (none: no menu).
    std::function<void(QSet<QUuid>)> selectionChanged;
    std::function<void()> renameTaken;
    std::function<void(QUuid)> onOpen;
    std::function<void(QList<QUuid>)> onDelete;
    std::function<QMenu*(ConnectionListItemPtr)> menu;

    /// Applies a description: reloads on a new content key, then the selection, then a
    /// rename request (deferred to the next turn of the event loop).
    void apply(const Description& description);
    const Description& description() const { return m_description; }
    bool hasDescription() const { return m_hasDescription; }

    /// The row's list item (none for rows this outline didn't make).
    ConnectionListItemPtr itemFor(const QTreeWidgetItem* row) const;
    /// The first visible row of the folder, or of the connection.
    QTreeWidgetItem* rowForFolder(const QUuid& id) const;
    QTreeWidgetItem* rowForConnection(const QUuid& id) const;
    ConnectionCell* connectionCell(const QTreeWidgetItem* row) const;
    ConnectionFolderCell* folderCell(const QTreeWidgetItem* row) const;

    QSet<QUuid> selectedConnectionIDs() const;
    /// The one selected row's item; none unless exactly one row is selected.
    ConnectionListItemPtr singleSelectedItem() const;
    /// Return: rename a single selected folder, or open a single selected connection (with
    /// nothing selected, the connection row that has the keyboard focus).
    void openSelection();
    /// Return in the search field: the single selected connection, else the only connection
    /// the list shows. False when neither is there.
    bool openSelectedOrOnlyMatch();
    /// Delete: a single selected folder goes at once; otherwise onDelete with the connections.
    void deleteSelection();
    void beginRename(const QUuid& folderID);
    /// The menu for a click at a viewport position (selecting an unselected row first).
    QMenu* contextMenuAt(const QPoint& viewportPos);

    /// The drag content of rows, as the outline writes it.
    QMimeData* dragData(const QList<QTreeWidgetItem*>& rows) const;
    /// The drop for dragged data over a parent row (none: the top level) at a child index
    /// (-1: onto the row); none when nothing can be dropped there.
    std::optional<ConnectionDrop> proposedDrop(const QMimeData& data, QTreeWidgetItem* parent,
                                               int childIndex) const;
    /// Accepts a drop: the store changes, the rows follow with the caller's next content.
    bool acceptDrop(const QMimeData& data, QTreeWidgetItem* parent, int childIndex);

protected:
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    Qt::DropActions supportedDropActions() const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect,
                      const QModelIndex& index) const override;

private:
    void reload();
    QTreeWidgetItem* makeRow(const ConnectionListItemPtr& item, QTreeWidgetItem* parent);
    void restoreExpansion(QTreeWidgetItem* parent, bool expandsAll);
    void applySelection(const QSet<QUuid>& ids, bool force);
    void userSelectionChanged();
    void userExpanded(QTreeWidgetItem* row, bool expanded);
    void refreshHighlights();
    /// The parent row and child index Qt's drop indicator points at.
    std::pair<QTreeWidgetItem*, int> dropTarget(const QPoint& pos) const;
    void walk(QTreeWidgetItem* parent, const std::function<void(QTreeWidgetItem*)>& visit) const;

    ConnectionStore& m_store;
    Description m_description;
    bool m_hasDescription = false;
    std::optional<qint64> m_contentKey;
    QList<ConnectionListItemPtr> m_items;
    QHash<const QTreeWidgetItem*, ConnectionListItemPtr> m_rowItems;
    bool m_isUpdating = false;
};

} // namespace velto
