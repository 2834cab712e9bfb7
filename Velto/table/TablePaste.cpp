// Pasting a block of cells onto a table tab's grid, over loaded rows and as new rows.

#include "Velto/table/TableBrowserModel.h"

namespace velto {

// Writes the block as one change step, then checks the written texts, notes what was left out and
// focuses the last pasted row. Entry k of columnMap is the grid column for the k-th value of each
// block row.
void TableBrowserModel::paste(int row, int column, const QList<int>& columnMap,
                              const GridClipboard::Block& block) {
    if (refuseIfBlocked() || row < 0) {
        return;
    }
    endEditing(true);
    // A block starts inside the grid or right after its last row, never further down:
    // rows past the end become inserted rows one by one.
    const int64_t start = std::min<int64_t>(row, loadedRows() + m_changes.insertions.size());
    const int64_t firstLength = block.isEmpty() ? 0 : block.first().size();
    const QString name = int64_t(block.size()) * firstLength < 2 ? QStringLiteral("Paste Value")
                                                                 : QStringLiteral("Paste");

    // Resolved before the step: the catalog does not change while it runs.
    QList<std::optional<CatalogColumn>> targets;
    // Stays parallel to columnMap: targets[k] belongs to columnMap[k], and an empty entry means
    // that the column cannot be written.
    for (int index : columnMap) {
        targets.append(writableColumn(index));
    }
    int64_t skippedCells = 0;
    int64_t skippedColumns = 0;
    QList<GridPosition> written;
    const int64_t loaded = loadedRows();
    performChange(name, [&](ChangeSet& changes) {
        for (qsizetype i = 0; i < block.size(); ++i) {
            const int64_t t = start + i;
            const QList<std::optional<QString>>& values = block[i];
            // Takes the widest row, not a sum: with three mapped columns, rows of five and four
            // values count as two columns left out.
            skippedColumns = std::max<int64_t>(skippedColumns, values.size() - columnMap.size());
            // With 100 loaded rows and a block of three starting at index 99, the first row
            // changes a loaded row, and 100 and 101 are each inserted when reached.
            if (t >= loaded + changes.insertions.size()) {
                changes.insertRow({});
            }
            // A row shorter than the map leaves its remaining cells untouched.
            const qsizetype used = std::min(values.size(), columnMap.size());
            for (qsizetype k = 0; k < used; ++k) {
                const int target = columnMap[k];
                const std::optional<CatalogColumn>& writable = targets[k];
                // The column range is tested before the cell is looked up. Deleted and locked
                // cells are checked only for loaded rows, as inserted ones have no loaded cell.
                if (target < 0 || target >= m_result.columns.size() || !writable ||
                    (t < loaded && (changes.isDeleted(t) || lockedCellReason(t, target)))) {
                    ++skippedCells;
                    continue;
                }
                // A missing value becomes NULL, while an empty text stays an empty text.
                const EditValue value =
                    values[k] ? EditValue::fromText(*values[k]) : EditValue::null();
                if (t < loaded) {
                    // A loaded row is addressed by its index and passes its loaded text along; an
                    // inserted row is addressed by its id, found at t - loaded.
                    changes.setValue(t, writable->name, value, loadedCellText(t, target));
                } else {
                    changes.setInsertedValue(changes.insertions[t - loaded].id, writable->name,
                                             value);
                }
                written.append(GridPosition{int(t), target});
            }
        }
    });
    // Runs after the step, so currentValue sees the finished changes. NULLs have no text to check.
    for (const GridPosition& cell : written) {
        if (currentValue(cell.row, cell.column).isText()) {
            checkValue(cell.row, cell.column);
        }
    }

    QStringList parts;
    if (skippedCells >= 1) {
        parts.append(EditSupport::counted(skippedCells, "cell", "cells") +
                     QString::fromUtf8(" can’t be edited and kept ") +
                     (skippedCells == 1 ? QStringLiteral("its") : QStringLiteral("their")) +
                     QStringLiteral(" value"));
    }
    if (skippedColumns >= 1) {
        parts.append(EditSupport::counted(skippedColumns, "column", "columns") +
                     QStringLiteral(" past the last one ") +
                     (skippedColumns == 1 ? QStringLiteral("was") : QStringLiteral("were")) +
                     QStringLiteral(" left out"));
    }
    setEditNote(parts.isEmpty()
                    ? std::nullopt
                    : std::optional<QString>(QStringLiteral("Pasted. ") +
                                             parts.join(QStringLiteral("; ")) + QLatin1Char('.')));

    // Counted again because the paste may have added rows. It is -1 when the grid has no rows, and
    // then no focus is requested.
    const int64_t lastRow = loadedRows() + m_changes.insertions.size() - 1;
    const int64_t blockEnd = block.isEmpty() ? start : start + block.size() - 1;
    const int64_t focusRow = std::min(lastRow, blockEnd);
    if (focusRow >= 0) {
        setRequestedFocus(GridFocusRequest::make(GridPosition{int(focusRow), column}));
    }
}

void TableBrowserModel::pasteAsNewRows() {
    const std::optional<GridClipboard::Block> block = GridClipboard::read();
    if (block) {
        pasteAsNewRows(*block);
    }
}

void TableBrowserModel::pasteAsNewRows(const GridClipboard::Block& given) {
    if (given.isEmpty()) {
        return;
    }
    GridClipboard::Block block = given;
    QList<int> map;
    for (int c = 0; c < m_result.columns.size(); ++c) {
        map.append(c);
    }
    const auto columnNamed = [this](const QString& name) -> std::optional<int> {
        for (int c = 0; c < m_result.columns.size(); ++c) {
            if (m_result.columns[c].name.compare(name, Qt::CaseInsensitive) == 0) {
                return c;
            }
        }
        return std::nullopt;
    };
    const QList<std::optional<QString>>& first = block.first();
    bool header = !first.isEmpty();
    // The first row is a header only if every value names a column, ignoring case. A single NULL
    // or unknown name makes it data, and the values then go to the columns in grid order.
    for (const std::optional<QString>& value : first) {
        header = header && value && columnNamed(*value);
    }
    if (header) {
        map.clear();
        for (const std::optional<QString>& value : first) {
            map.append(*columnNamed(*value));
        }
        // Removed from the local copy; the caller's block is left as it was.
        block.removeFirst();
    }
    if (block.isEmpty()) {
        return;
    }
    // Starts right after the last inserted row, so no existing row is overwritten. A header naming
    // the third and first columns gives the map 2, 0 and puts the focus in column 2.
    paste(int(loadedRows() + m_changes.insertions.size()), map.isEmpty() ? 0 : map.first(), map,
          block);
}

} // namespace velto
