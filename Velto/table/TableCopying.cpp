// The table tab's copy commands: rows in a copy format, a block of cells, one column and
// the grid's Copy. Cells are copied whole (never the cut display text), pending values
// first; the text and the exact cells go to the clipboard together.

#include "Velto/table/TableBrowserModel.h"

#include "VeltoCore/rowformats/RowFormatter.h"
#include "VeltoUI/grid/GridClipboard.h"

#include <algorithm>

namespace velto {

namespace {

/// NULL, DEFAULT and a cell without a value all copy as the formatter's NULL.
std::optional<QString> copiedText(const EditValue& value) {
    if (value.isText()) {
        return value.text;
    }
    return std::nullopt;
}

} // namespace

TableBrowserModel::CopiedCells TableBrowserModel::rowsCopy(const GridIndexSet& rows,
                                                           CopyFormat format) const {
    QList<ExportColumn> columns;
    columns.reserve(m_result.columns.size());
    for (const PGColumn& column : m_result.columns) {
        const std::optional<CatalogColumn> found = catalogColumn(column.name);
        columns.append({column.name, ValueKind::forColumn(found ? &*found : nullptr)});
    }
    CopiedCells copy;
    const int gridRows = rowCount();
    for (const GridIndexSet::Range& range : rows.ranges()) {
        const int end = std::min(range.end, gridRows);
        for (int row = std::max(range.begin, 0); row < end; ++row) {
            QList<std::optional<QString>> cells;
            cells.reserve(columns.size());
            for (qsizetype c = 0; c < columns.size(); ++c) {
                cells.append(copiedText(currentValue(row, int(c))));
            }
            copy.block.append(std::move(cells));
        }
    }
    // The header choice counts every given row, also those past the grid.
    const bool header = format != CopyFormat::tsv || rows.count() > 1;
    copy.text =
        RowFormatter::format(format, columns, copy.block, header,
                             RowFormatter::TableName{m_relation.schemaName, m_relation.name});
    return copy;
}

TableBrowserModel::CopiedCells TableBrowserModel::cellsCopy(int firstRow, int endRow,
                                                            const QList<int>& columns,
                                                            bool includeHeader) const {
    QList<ExportColumn> exported;
    QList<int> inside;
    for (int c : columns) {
        // A column outside the result is a caller's mistake: it is left out, not a crash.
        if (c < 0 || c >= m_result.columns.size()) {
            continue;
        }
        inside.append(c);
        exported.append({m_result.columns[c].name, ValueKind::text});
    }
    CopiedCells copy;
    const int gridRows = rowCount();
    const int begin = std::clamp(firstRow, 0, gridRows);
    const int end = std::clamp(endRow, 0, gridRows);
    for (int row = begin; row < end; ++row) {
        QList<std::optional<QString>> cells;
        cells.reserve(inside.size());
        for (int c : inside) {
            cells.append(copiedText(currentValue(row, c)));
        }
        copy.block.append(std::move(cells));
    }
    copy.text = RowFormatter::format(CopyFormat::tsv, exported, copy.block, includeHeader);
    return copy;
}

std::optional<TableBrowserModel::CopiedCells>
TableBrowserModel::selectionCopy(const GridIndexSet& rows, std::optional<GridPosition> focus,
                                 bool rowsOnly) const {
    if (!rowsOnly && focus && rows.count() == 1 && rows.first() == focus->row) {
        const std::optional<QString> value = copiedText(currentValue(focus->row, focus->column));
        return CopiedCells{value.value_or(QStringLiteral("NULL")), {{value}}};
    }
    if (rows.isEmpty()) {
        return std::nullopt;
    }
    return rowsCopy(rows, CopyFormat::tsv);
}

void TableBrowserModel::copy(const GridIndexSet& rows, std::optional<GridPosition> focus,
                             bool rowsOnly) {
    if (const auto copied = selectionCopy(rows, focus, rowsOnly)) {
        GridClipboard::copy(copied->text, copied->block);
    }
}

void TableBrowserModel::copyRows(const GridIndexSet& rows, CopyFormat format) {
    const CopiedCells copied = rowsCopy(rows, format);
    GridClipboard::copy(copied.text, copied.block);
}

void TableBrowserModel::copyCells(int firstRow, int endRow, const QList<int>& columns,
                                  bool includeHeader) {
    const CopiedCells copied = cellsCopy(firstRow, endRow, columns, includeHeader);
    GridClipboard::copy(copied.text, copied.block);
}

void TableBrowserModel::copyColumn(int column) {
    if (column < 0 || column >= m_result.columns.size()) {
        return;
    }
    copyCells(0, rowCount(), {column}, false);
}

} // namespace velto
