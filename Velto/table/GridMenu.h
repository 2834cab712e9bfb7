#pragma once

// The table grid's context menu as data: which items, in which order, with which titles
// and key equivalents, worked out from what was clicked and the table's state. The view
// turns the list into a ClosureMenu whose items call the model (TableBrowserView::
// gridMenu); keeping the choice apart lets it be tested as a table.

#include "VeltoCore/rowformats/CopyFormat.h"
#include "VeltoCore/tablequery/RowLink.h"

#include "VeltoUI/grid/GridIndexSet.h"

#include <QList>
#include <QString>

#include <optional>

namespace velto::GridMenu {

/// What an item does.
enum class Command {
    none, ///< a submenu's title item
    copyCells,
    copyCellsWithNames,
    copyValue,
    copyColumn,
    copyRows, ///< `format` says in which format
    filterEquals,
    filterNotEquals,
    openLink, ///< `link` indexes outgoing, or incoming when `incoming` is set
    paste,
    pasteAsNewRows,
    setNull,
    setDefault,
    revertCell,
    duplicateRows,
    deleteRows,
    showInspector,
    insertRow,
};

struct Item {
    bool separator = false;
    QString title;
    QString key; ///< one lower-case letter, or empty
    Command command = Command::none;
    CopyFormat format = CopyFormat::tsv;
    int link = -1;
    bool incoming = false;
    QList<Item> submenu;
    /// One of the link items (referenceItems), separator included.
    bool isLink = false;
    bool operator==(const Item&) const = default;

    static Item line() {
        Item i;
        i.separator = true;
        return i;
    }
};

/// What the menu is built from.
struct Facts {
    bool noCell = false; ///< the click hit no data cell and no cell has focus
    int row = 0;
    int column = 0;
    QString columnName;
    int selectedRows = 0; ///< n: the grid's selected rows after it selected the clicked one
    /// The grid's selection when it is a block of more than one cell: rows × columns.
    std::optional<std::pair<int, int>> block;
    /// The cell's loaded text; none for NULL.
    std::optional<QString> cellText;
    QList<RowLink> outgoing;
    QList<RowLink> incoming;
    std::optional<QString> currentSchema;
    bool editingAllowed = false;
    bool canPaste = false;
    /// The cells Set to NULL would act on in the clicked column.
    int nullCells = 0;
    bool insertedRow = false; ///< the row is an inserted one (after the loaded rows)
    bool cellIsDefault = false;
    bool cellHasEdit = false; ///< a loaded row with a pending edit of this column
    /// Every selected row is a loaded row marked for deletion (and there is one).
    bool allMarkedForDeletion = false;
};

/// The items in menu order; empty when there is nothing to offer.
QList<Item> items(const Facts& facts);

/// The link items: a separator, one "Open Referenced Row in …" per outgoing link and a
/// "Rows Referencing This Row" submenu of the incoming ones; nothing without links.
QList<Item> referenceItems(const QList<RowLink>& outgoing, const QList<RowLink>& incoming,
                           const std::optional<QString>& currentSchema);
/// What the filter items show of a cell: "NULL", else the first 30 characters of its
/// one-line preview.
QString shownValue(const std::optional<QString>& text);

} // namespace velto::GridMenu
