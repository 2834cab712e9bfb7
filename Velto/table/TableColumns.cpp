// The filter bar toggle and the hidden columns of a table tab. Hidden columns are no field
// of the model: they live in the table's stored column layout.

#include "Velto/table/TableBrowserModel.h"

#include "VeltoUI/grid/GridColumnLayout.h"

namespace velto {

void TableBrowserModel::toggleFilters() {
    emit filteringStarted();
    store(m_showFilters, !m_showFilters, &TableBrowserModel::showFiltersChanged);
    if (m_showFilters) {
        // The bar never opens empty: one condition on the column the user is looking at.
        prepareDraftFilters();
    }
}

QStringList TableBrowserModel::hiddenColumns() const {
    const std::optional<GridColumnLayout> layout = storedLayout();
    if (!layout || layout->hidden.isEmpty()) {
        return {};
    }
    // Names the layout hides but the page does not have are no column to show again.
    QStringList names;
    for (const PGColumn& column : m_result.columns) {
        if (layout->hidden.contains(column.name)) {
            names.append(column.name);
        }
    }
    return names;
}

void TableBrowserModel::updateHiddenColumns(const std::optional<QStringList>& names) {
    std::optional<GridColumnLayout> layout = storedLayout();
    if (!layout) {
        return;
    }
    if (names) {
        for (const QString& name : *names) {
            layout->hidden.remove(name);
        }
    } else {
        layout->hidden.clear();
    }
    saveLayout(*layout);
    ++m_columnsToken;
    emit columnsTokenChanged();
}

void TableBrowserModel::storeColumnLayout(const GridColumnLayout& layout) {
    saveLayout(layout);
}

} // namespace velto
