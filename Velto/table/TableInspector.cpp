// The table tab as the inspector's source. Reads and writes go through the model's own
// editing (currentValue, setCellText, setCellsToNull, cellProblem), so an edit made in the
// inspector is the same change step, undo entry and value check as one made in the grid.

#include "Velto/table/TableBrowserModel.h"

#include <QLocale>

namespace velto {

std::optional<GridPosition> TableBrowserModel::focused() const {
    if (!m_focused || !containsCell(m_focused->row, m_focused->column)) {
        return std::nullopt;
    }
    return m_focused;
}

QStringList TableBrowserModel::columnNames() const {
    QStringList names;
    names.reserve(m_result.columns.size());
    for (const PGColumn& column : m_result.columns) {
        names.append(column.name);
    }
    return names;
}

std::optional<CatalogColumn> TableBrowserModel::catalogColumn(int column) const {
    if (column < 0 || column >= m_result.columns.size()) {
        return std::nullopt;
    }
    return catalogColumn(m_result.columns[column].name);
}

bool TableBrowserModel::isEdited(int row, int column) const {
    if (!containsCell(row, column)) {
        return false;
    }
    if (row >= loadedRows()) {
        return true;
    }
    return m_changes.value(row, m_result.columns[column].name).has_value();
}

bool TableBrowserModel::canEdit(int row, int column) const {
    if (!containsCell(row, column) || editBlockReason() || pageBlockReason() ||
        !writableColumn(column)) {
        return false;
    }
    return row >= loadedRows() || !m_changes.isDeleted(row);
}

void TableBrowserModel::setValue(int row, int column, const std::optional<QString>& value) {
    if (value) {
        setCellText(row, column, *value);
    } else {
        setCellsToNull({GridPosition{row, column}});
    }
}

QList<RowLink> TableBrowserModel::referencedBy(int row, int /*column*/) const {
    return referencedBy(row);
}

QString TableBrowserModel::rowTitle(int row) const {
    if (row >= loadedRows()) {
        return QStringLiteral("New row");
    }
    return QStringLiteral("Row ") + QLocale().toString(qlonglong(m_query.offset + row + 1));
}

} // namespace velto
