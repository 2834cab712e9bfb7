/*
 * Builds the grid's context menu as a plain list of items from a set of facts, without touching
 * the grid or the model. items() walks through the groups in a fixed order and leaves out entries
 * that the facts rule out, taking the link group whole from referenceItems(). Each entry carries a
 * command plus, where needed, a copy format or a link index for whoever carries it out. Separators
 * are added along with the groups they introduce, so an absent group leaves no doubled line.
 */
#include "Velto/table/GridMenu.h"

#include "Velto/table/TableBrowserModel.h"

#include "VeltoUI/grid/GridText.h"

namespace velto {

namespace {

// The other fields keep their defaults, so callers set format, link or submenu afterwards.
GridMenu::Item item(QString title, QString key, GridMenu::Command command) {
    GridMenu::Item i;
    i.title = std::move(title);
    i.key = std::move(key);
    i.command = command;
    return i;
}

QString count(qint64 n) {
    return QString::number(n);
}

} // namespace

// The text is flattened to one line before it is cut. left() counts UTF-16 units, so a character
// outside the basic plane uses two of the 30.
QString GridMenu::shownValue(const std::optional<QString>& text) {
    if (!text) {
        return QStringLiteral("NULL");
    }
    return GridText::singleLinePreview(*text).left(30);
}

QList<GridMenu::Item> GridMenu::referenceItems(const QList<RowLink>& outgoing,
                                               const QList<RowLink>& incoming,
                                               const std::optional<QString>& currentSchema) {
    QList<Item> out;
    // Returning before the separator is added keeps a row without links from showing an empty
    // group.
    if (outgoing.isEmpty() && incoming.isEmpty()) {
        return out;
    }
    out.append(Item::line());
    // A lone link over a single column is clear from the table's name. With several links, or a
    // key of several columns, the fuller title is used for every outgoing entry to tell them
    // apart.
    const bool plainName = outgoing.size() == 1 && outgoing.first().columns.size() == 1;
    for (int i = 0; i < outgoing.size(); ++i) {
        const QString target = plainName
                                   ? outgoing[i].relation.name
                                   : TableBrowserModel::referenceTitle(outgoing[i], currentSchema);
        Item open = item(QStringLiteral("Open Referenced Row in ") + target, {}, Command::openLink);
        open.link = i;
        out.append(open);
    }
    if (!incoming.isEmpty()) {
        Item referencing = item(QStringLiteral("Rows Referencing This Row"), {}, Command::none);
        for (int i = 0; i < incoming.size(); ++i) {
            Item open = item(TableBrowserModel::referenceTitle(incoming[i], currentSchema), {},
                             Command::openLink);
            // Indexes start again at 0 for the incoming list, so link 0 is ambiguous without the
            // incoming flag.
            open.link = i;
            open.incoming = true;
            referencing.submenu.append(open);
        }
        out.append(referencing);
    }
    // Only the top-level entries are marked; those inside the submenu keep isLink false.
    for (Item& i : out) {
        i.isLink = true;
    }
    return out;
}

QList<GridMenu::Item> GridMenu::items(const Facts& f) {
    QList<Item> out;
    const int n = f.selectedRows;
    if (!f.noCell) {
        // 1. The selection or the value.
        if (f.block) {
            // The product is widened before multiplying, as a large selection can exceed int:
            // 100000 rows by 50000 columns is 5000000000 cells. This entry and Copy Value share
            // the key "c", which works because only one of them is in the menu.
            out.append(item(QStringLiteral("Copy ") +
                                count(qint64(f.block->first) * f.block->second) +
                                QStringLiteral(" Cells"),
                            QStringLiteral("c"), Command::copyCells));
            out.append(item(QStringLiteral("Copy Cells with Column Names"), {},
                            Command::copyCellsWithNames));
        } else {
            out.append(item(QStringLiteral("Copy Value"), QStringLiteral("c"), Command::copyValue));
        }
        // 2. and 3.
        out.append(item(QStringLiteral("Copy Column “") + f.columnName + QStringLiteral("”"), {},
                        Command::copyColumn));
        // A count of 0 also gets the singular title, here and in the duplicate and delete entries.
        out.append(item(n < 2 ? QStringLiteral("Copy Row")
                              : QStringLiteral("Copy ") + count(n) + QStringLiteral(" Rows"),
                        {}, Command::copyRows));
        // 4. Copy As.
        Item copyAs = item(QStringLiteral("Copy As"), {}, Command::none);
        // These reuse copyRows and differ only in format; the plain Copy Row entry above keeps the
        // default, tsv.
        for (const CopyFormat format : CopyFormat::allCases()) {
            Item one = item(format.title(), {}, Command::copyRows);
            one.format = format;
            copyAs.submenu.append(one);
        }
        out.append(copyAs);
        // 5. and 6. The filters.
        out.append(Item::line());
        // The shortened text serves the titles only. The items do not carry the filter value, so
        // whoever runs the command must take it from the cell.
        const QString shown = shownValue(f.cellText);
        out.append(item(QStringLiteral("Filter: ") + f.columnName + QStringLiteral(" = ") + shown,
                        {}, Command::filterEquals));
        out.append(item(QStringLiteral("Filter: ") + f.columnName + QStringLiteral(" ≠ ") + shown,
                        {}, Command::filterNotEquals));
        // 7. The links.
        out.append(referenceItems(f.outgoing, f.incoming, f.currentSchema));
        // 8. Editing.
        if (f.editingAllowed) {
            out.append(Item::line());
            if (f.canPaste) {
                out.append(item(QStringLiteral("Paste"), QStringLiteral("v"), Command::paste));
                out.append(item(QStringLiteral("Paste as New Rows"), {}, Command::pasteAsNewRows));
            }
            out.append(item(f.nullCells < 2 ? QStringLiteral("Set to NULL")
                                            : QStringLiteral("Set Cells to NULL"),
                            {}, Command::setNull));
            // DEFAULT is offered only for a row still to be inserted, and Revert Cell only for a
            // loaded one, so the two never appear together.
            if (f.insertedRow && !f.cellIsDefault) {
                out.append(item(QStringLiteral("Set to DEFAULT"), {}, Command::setDefault));
            }
            if (!f.insertedRow && f.cellHasEdit) {
                out.append(item(QStringLiteral("Revert Cell"), {}, Command::revertCell));
            }
            out.append(item(n < 2
                                ? QStringLiteral("Duplicate Row")
                                : QStringLiteral("Duplicate ") + count(n) + QStringLiteral(" Rows"),
                            QStringLiteral("d"), Command::duplicateRows));
            QString deletion;
            // Tested before the count, so several marked rows also read "Undo Delete". The command
            // is deleteRows under either title, so its handler must decide the direction from the
            // rows' state.
            if (f.allMarkedForDeletion) {
                deletion = QStringLiteral("Undo Delete");
            } else if (n < 2) {
                deletion = QStringLiteral("Delete Row");
            } else {
                deletion = QStringLiteral("Delete ") + count(n) + QStringLiteral(" Rows");
            }
            out.append(item(deletion, {}, Command::deleteRows));
        }
        // 9.
        out.append(Item::line());
        out.append(item(QStringLiteral("Show in Inspector"), {}, Command::showInspector));
    }
    // 10. With or without a cell.
    if (f.editingAllowed) {
        // Outside the cell block, so a click on empty grid space still offers this one entry when
        // editing is allowed; otherwise the list comes back empty.
        out.append(item(QStringLiteral("Insert Row"), QStringLiteral("i"), Command::insertRow));
    }
    return out;
}

} // namespace velto
